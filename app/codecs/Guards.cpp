// The decode guard, the encoder error mapping and the classification of
// failures both share.
#include "codecs/Guards.h"

#include <any>
#include <optional>
#include <typeinfo>
#include <variant>

namespace ferro::codecs {

// Sorts exceptions into data errors and everything else, so that bad input is reported in one
// form. dataErrorText rethrows the failure to learn its type and returns its text, or nothing for
// other kinds such as bad_alloc. guardDecode and prefixCodecError both rely on that answer: text
// is wrapped in an ArchiveFormatException, while a failure without text travels on unchanged.
// failureText turns a caught exception into a message.
std::optional<std::string> dataErrorText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const FormatError& e) {
        return std::string(e.what());
    } catch (const std::out_of_range& e) {
        return std::string(e.what());
    } catch (const std::range_error& e) {
        return std::string(e.what());
    } catch (const std::bad_cast& e) {
        return std::string(e.what());
    } catch (const std::bad_variant_access& e) {
        return std::string(e.what());
    } catch (const std::bad_optional_access& e) {
        return std::string(e.what());
    } catch (...) {
        return std::nullopt;
    }
}

bool guardDecode(std::string_view label, bool keepIntegrityErrors, bool throwOnInvalid,
                 const std::function<bool()>& body)
{
    try {
        // The handlers below go from derived to base: behind the ArchiveFormatException one, limit
        // and password errors would become a plain false when throwOnInvalid is off.
        if (body())
            return true;
    } catch (const OutputLimitException&) {
        throw;
    } catch (const ArchivePasswordException&) {
        throw;
    } catch (const IntegrityException& e) {
        if (!throwOnInvalid)
            return false;
        if (keepIntegrityErrors)
            throw;
        throw ArchiveFormatException(e.message());
    } catch (const ArchiveFormatException&) {
        // Plain ArchiveFormatException and the zstd classes.
        if (!throwOnInvalid)
            return false;
        throw;
    } catch (...) {
        const auto text = dataErrorText(std::current_exception());
        if (!text)
            throw;
        if (!throwOnInvalid)
            return false;
        throw ArchiveFormatException("Invalid " + std::string(label) + " data: " + *text);
    }
    // Reached when body returned false without throwing, so there is no detail to add.
    if (throwOnInvalid)
        throw ArchiveFormatException("Invalid " + std::string(label) + " data");
    return false;
}

std::string failureText(const std::exception& failure)
{
    // message() lacks the class name that what() adds for the zstd errors.
    const auto* family = dynamic_cast<const ArchiveFormatException*>(&failure);
    if (!family)
        return failure.what();
    // The raw DEFLATE guard's label names the platform library.
    constexpr std::string_view kInflate = "Invalid zlib data";
    const std::string& text = family->message();
    // "Invalid zlib data: corrupt data" becomes "Invalid DEFLATE data: corrupt data".
    if (text.starts_with(kInflate))
        return "Invalid DEFLATE data" + text.substr(kInflate.size());
    return text;
}

std::exception_ptr prefixCodecError(std::exception_ptr failure, std::string_view prefix)
{
    // Rethrowing a null exception_ptr is undefined, so null goes straight back.
    if (!failure)
        return failure;
    try {
        std::rethrow_exception(failure);
    } catch (const ArchiveFormatException&) {
        return failure;
    } catch (...) {
    }
    const auto text = dataErrorText(failure);
    if (!text)
        return failure;
    // With the prefix "bzip2: ", an out_of_range saying "bad index" becomes "bzip2: bad index".
    return std::make_exception_ptr(ArchiveFormatException(std::string(prefix) + *text));
}

}  // namespace ferro::codecs
