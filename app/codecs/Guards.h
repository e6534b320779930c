// The guards every decoder runs inside: guardDecode turns any failure of a
// decoder body into one of the library's exceptions (or a plain "invalid"
// answer), withOutputLimit caps the decoded output, and prefixCodecError maps a
// foreign failure of an encoder into the family.
//
// Decoders apply withOutputLimit to the caller's sink first and run guardDecode
// inside it, so an output-limit failure always wins over whatever the codec
// raised after it.
#pragma once

#include "codecs/ByteSink.h"
#include "codecs/CodecErrors.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ferro::codecs {

// Runs body, which returns true for valid, complete data and false for data it
// found invalid without raising. Returns true or false, or raises:
//   - body false + throwOnInvalid: ArchiveFormatException "Invalid <label> data";
//   - anything that is not a format, range/index or type error passes unchanged,
//     as do OutputLimitException and ArchivePasswordException;
//   - plain ArchiveFormatException and the zstd classes: unchanged with
//     throwOnInvalid, else false;
//   - IntegrityException: unchanged with throwOnInvalid && keepIntegrityErrors,
//     re-raised as plain ArchiveFormatException with throwOnInvalid alone, else
//     false;
//   - any other format, range/index or type error: ArchiveFormatException
//     "Invalid <label> data: <its text>" with throwOnInvalid, else false.
bool guardDecode(std::string_view label, bool keepIntegrityErrors, bool throwOnInvalid,
                 const std::function<bool()>& body);

// Runs body(sink), capped at maxOutputSize bytes when one is given (absent: no
// cap; negative: ArgumentError "maxOutputSize" / "is negative"). When the cap
// was passed, an OutputLimitException is raised after the body returns or
// raises, even when the body swallowed the first one.
template <class Body>
auto withOutputLimit(ByteSink& sink, std::optional<std::int64_t> maxOutputSize, Body&& body) -> decltype(body(sink))
{
    if (!maxOutputSize)
        return body(sink);
    if (*maxOutputSize < 0)
        throw ArgumentError("maxOutputSize", "is negative");
    LimitSink limited(sink, static_cast<std::uint64_t>(*maxOutputSize));
    try {
        if constexpr (std::is_void_v<decltype(body(limited))>) {
            body(limited);
            if (limited.exceeded())
                throw OutputLimitException(limited.limitMessage());
        } else {
            auto result = body(limited);
            if (limited.exceeded())
                throw OutputLimitException(limited.limitMessage());
            return result;
        }
    } catch (const OutputLimitException&) {
        throw;
    } catch (...) {
        if (limited.exceeded())
            throw OutputLimitException(limited.limitMessage());
        throw;
    }
}

// The text to show a person for a codec failure, in the terms of the data's
// format: a failure of the family gives its bare message (no zstd class
// name), a raw DEFLATE failure names DEFLATE rather than the library that
// decodes it ("Invalid DEFLATE data: invalid block type"); anything else
// gives what() unchanged. The exceptions themselves keep their texts.
std::string failureText(const std::exception& failure);

// The one classification of what decoding bad data can raise: the text of a
// format error (the library's own family included), a range or index error or
// a type error (bad_cast, bad_variant_access, bad_optional_access); nullopt for
// anything else, which is not about the data and passes on unchanged.
// guardDecode, prefixCodecError and the decoders that name their format in a
// message all map failures through this.
std::optional<std::string> dataErrorText(const std::exception_ptr& failure);

// An exception of the library's family comes back as it is; a foreign format,
// range/index or type error becomes ArchiveFormatException prefix + its text;
// anything else comes back as it is.
std::exception_ptr prefixCodecError(std::exception_ptr failure, std::string_view prefix);

}  // namespace ferro::codecs
