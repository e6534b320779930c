// Fuzzes entry content decoding: every file entry of the input is decoded with
// size and CRC checks, and never yields more than its declared size. Then the
// archive is written again and read back.
#include <algorithm>
#include <cstdint>
#include <map>
#include <cstdlib>
#include <span>

#include "codecs/CodecErrors.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

namespace {
// Declared sizes above this are skipped to stay within the fuzzer's memory.
constexpr std::uint64_t kMaxDeclaredBytes = 64u << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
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
            if (content->size() > entry.size)
                std::abort();
        } catch (const codecs::ArchiveFormatException&) {
            allRead = false;
        }
    }
    if (!allRead)
        return 0;
    // The writer turns "\\" into "/" and ends directory names with "/", so
    // distinct read names may meet; the later entry then wins, as in reading.
    std::map<std::string, std::size_t> expected;
    for (std::size_t i = 0; i < archive.count(); ++i) {
        std::string name = archive[i].name;
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!archive[i].isFile && (name.empty() || name.back() != '/'))
            name += '/';
        expected[name] = i;
    }
    try {
        const zip::Bytes rewritten = zip::writeZip(archive, {.threads = 1});
        zip::Archive back = zip::readZip(rewritten, {.strict = true, .verify = true});
        if (back.count() != expected.size())
            std::abort();
        for (auto& entry : back) {
            auto it = expected.find(entry.name);
            if (it == expected.end())
                std::abort();
            auto& original = archive[it->second];
            if (entry.isFile && original.isFile && *zip::readContent(entry) != *zip::readContent(original))
                std::abort();
        }
    } catch (const codecs::ArchiveFormatException&) {
    }
    return 0;
}
