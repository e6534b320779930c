// Fuzzes entry content decoding: every file entry of the input is decoded with
// size and CRC checks, and never yields more than its declared size. Then the
// archive is written again and read back.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codecs/CodecErrors.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

namespace {
// Declared sizes above this are skipped to stay within the fuzzer's memory.
constexpr std::uint64_t kMaxDeclaredBytes = 64u << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ferro;
    zip::Archive archive;
    try {
        archive = zip::readZip(std::span<const std::uint8_t>(data, size), {.verify = true});
    } catch (const codecs::ArchiveFormatException&) {
        return 0;
    }
    bool allRead = true;
    for (auto& entry : archive) {
        if (!entry.isFile || entry.size > kMaxDeclaredBytes) {
            allRead = allRead && !entry.isFile;
            continue;
        }
        try {
            const auto content = zip::readContent(entry);
            if (content->size() > entry.size) std::abort();
        } catch (const codecs::ArchiveFormatException&) {
            allRead = false;
        }
    }
    if (!allRead) return 0;
    try {
        const zip::Bytes rewritten = zip::writeZip(archive, {.threads = 1});
        zip::Archive back = zip::readZip(rewritten, {.strict = true, .verify = true});
        if (back.count() != archive.count()) std::abort();
        for (std::size_t i = 0; i < back.count(); ++i) {
            if (!back[i].isFile) continue;
            if (*zip::readContent(back[i]) != *zip::readContent(archive[i])) std::abort();
        }
    } catch (const codecs::ArchiveFormatException&) {
    }
    return 0;
}
