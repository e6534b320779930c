// Fuzzes the ZIP reader's structure parsing, lenient and strict: no crash, no
// sanitizer report, and the lenient parse never raises a format error.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codecs/CodecErrors.h"
#include "zip/ZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ferro;
    const std::span<const std::uint8_t> input(data, size);
    std::size_t lenientCount = 0;
    try {
        zip::Archive lenient = zip::readZip(input);
        lenientCount = lenient.count();
        for (const auto& entry : lenient) {
            // Touch every field a listing shows.
            volatile std::size_t n = entry.name.size() + (entry.isFile ? 1 : 0);
            (void)n;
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
