// Fuzzes the ZIP reader's structure parsing, lenient and strict, and the two
// names-only listings: no crash, no sanitizer report, the lenient parse never
// raises a format error, the names listing agrees with it entry by entry, and
// the name walk stops when asked and gives the parse's names in its order.
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <span>
#include <string>

#include "codecs/CodecErrors.h"
#include "zip/ZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ferro;
    const std::span<const std::uint8_t> input(data, size);
    // Neither raises anything of the archive family, even for a link whose
    // target cannot be read.
    const zip::Archive lenient = zip::readZip(input);
    const std::vector<zip::ZipEntryName> names = zip::listZipEntryNames(input);
    if (names.size() != lenient.count())
        std::abort();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].name != lenient[i].name || names[i].isFile != lenient[i].isFile)
            std::abort();

    // The walk gives the same names in the same order; only the kind of a name
    // that a later record changes is the first record's.
    std::vector<std::string> walked;
    zip::forEachEntryName(input, [&](const std::string& name, bool) {
        walked.push_back(name);
        return true;
    });
    std::size_t visits = 0;
    zip::forEachEntryName(input, [&](const std::string&, bool) { return ++visits < 1; });
    if (visits > 1)
        std::abort();
    if (walked.size() != lenient.count())
        std::abort();
    for (std::size_t i = 0; i < walked.size(); ++i)
        if (walked[i] != lenient[i].name)
            std::abort();
    try {
        zip::Archive strict = zip::readZip(input, {.strict = true, .verify = true});
        // Whatever a strict parse accepts, the lenient parse must list too.
        if (strict.count() > lenient.count())
            std::abort();
    } catch (const codecs::ArchiveFormatException&) {
    }
    return 0;
}
