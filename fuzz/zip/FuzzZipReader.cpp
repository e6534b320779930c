// Fuzzes the ZIP reader's structure parsing, lenient and strict: no crash, no
// sanitizer report, and the lenient parse never raises a format error. The
// name walk of a listing never raises, stops when asked, and names every
// entry the lenient parse lists.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>

#include "codecs/CodecErrors.h"
#include "zip/ZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ferro;
    const std::span<const std::uint8_t> input(data, size);
    std::set<std::pair<std::string, bool>> walked;
    zip::forEachEntryName(input, [&](const std::string& name, bool isFile) {
        walked.emplace(name, isFile);
        return true;
    });
    std::size_t visits = 0;
    zip::forEachEntryName(input, [&](const std::string&, bool) { return ++visits < 1; });
    if (visits > 1) std::abort();
    std::size_t lenientCount = 0;
    try {
        zip::Archive lenient = zip::readZip(input);
        lenientCount = lenient.count();
        for (const auto& entry : lenient) {
            // Touch every field a listing shows.
            volatile std::size_t n = entry.name.size() + (entry.isFile ? 1 : 0);
            (void)n;
            if (!walked.count({entry.name, entry.isFile})) std::abort();
        }
    } catch (const codecs::OutputLimitException&) {
    } catch (const codecs::ArchivePasswordException&) {
        // Only symbolic link targets are read while listing; these may raise.
    }
    try {
        zip::Archive strict = zip::readZip(input, {.strict = true, .verify = true});
        // Whatever a strict parse accepts, the lenient parse must list too.
        if (strict.count() > lenientCount) std::abort();
    } catch (const codecs::ArchiveFormatException&) {
    }
    return 0;
}
