// Helpers of the .xz tests: sample inputs of several kinds, decoding into a
// fresh sink, running the xz tool on files in a temporary folder, and a
// builder for hand-made .xz streams whose fields a test can set at will.
#pragma once

#include "codecs/Checksums.h"
#include "codecs/CodecErrors.h"
#include "codecs/Xz.h"
#include "common/Endian.h"

#include "SeededSamples.h"
#include "TestFolder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace ferro::testing::xz {

using namespace ferro::codecs;

enum class Kind { random, text, runs };

inline Bytes sample(Kind kind, std::size_t n, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    static const char* const words[] = {"lock ", "the ", "file ", "archive ", "password\n", "xz ", "chunk ", "0x1F "};
    if (kind == Kind::random)
        return ferro::testing::randomBytes(n, rng);
    if (kind == Kind::text)
        return ferro::testing::wordSalad(words, n, rng);
    // Runs of one of four byte values.
    Bytes out;
    out.reserve(n);
    while (out.size() < n) {
        const std::uint8_t b = static_cast<std::uint8_t>(rng() % 4);
        for (std::size_t i = rng() % 5000; i > 0 && out.size() < n; --i)
            out.push_back(b);
    }
    return out;
}

inline Bytes decodeAll(ByteView xz, std::optional<std::int64_t> max = std::nullopt)
{
    MemorySource source(xz);
    MemorySink sink;
    decodeXz(source, sink, max);
    return sink.take();
}

inline Bytes encodeAll(ByteView data)
{
    MemorySource source(data);
    MemorySink sink;
    encodeXz(source, sink);
    return sink.take();
}

// The message of the ArchiveFormatException a call raises, or "" when none.
template <class F>
std::string failureOf(F&& f)
{
    try {
        f();
    } catch (const ArchiveFormatException& e) {
        return e.what();
    }
    return "";
}

using ferro::testing::TempDir;

inline void writeFile(const std::filesystem::path& path, ByteView bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; returns its exit status.
inline int shell(const std::string& command)
{
    const int status = std::system(("{ " + command + "; } >/dev/null 2>&1").c_str());
    return status == -1 ? -1 : WEXITSTATUS(status);
}

inline bool haveTool(const std::string& name)
{
    return shell("command -v " + name) == 0;
}

inline void putVli(Bytes& out, std::uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v) | 0x80);
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

inline void putLe32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A one-stream .xz file with at most one block, built field by field.
struct CraftedStream {
    std::uint8_t checkId = 4;
    bool hasBlock = true;
    Bytes filters = {0x21, 0x01, 0x16};  // Filter Flags as written
    unsigned filterCount = 1;
    std::uint8_t blockFlagsExtra = 0;                       // OR-ed into the Block Flags
    Bytes lzma2 = {0x01, 0x00, 0x02, 'a', 'b', 'c', 0x00};  // "abc" then the end marker
    std::uint64_t uncompressedSize = 3;                     // as the index records it
    bool checkRight = true;
    std::size_t checkKeep = SIZE_MAX;  // cut the check field (and all after it) to this many bytes

    Bytes build() const
    {
        Bytes out = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 0x00, checkId};
        putLe32(out, updateCrc32(ByteView(out).subspan(6, 2)));
        Bytes index = {0x00};
        if (hasBlock) {
            Bytes header = {0x00, static_cast<std::uint8_t>((filterCount - 1) | blockFlagsExtra)};
            header.insert(header.end(), filters.begin(), filters.end());
            while ((header.size() + 4) % 4 != 0)
                header.push_back(0);
            header[0] = static_cast<std::uint8_t>((header.size() + 4) / 4 - 1);
            putLe32(header, updateCrc32(header));
            const std::size_t blockStart = out.size();
            out.insert(out.end(), header.begin(), header.end());
            out.insert(out.end(), lzma2.begin(), lzma2.end());
            const std::size_t unpadded = out.size() - blockStart;
            while (out.size() % 4 != 0)
                out.push_back(0);
            Bytes check = checkValue();
            if (!checkRight && !check.empty())
                check[0] ^= 1;
            if (checkKeep < check.size()) {
                out.insert(out.end(), check.begin(), check.begin() + static_cast<std::ptrdiff_t>(checkKeep));
                return out;
            }
            out.insert(out.end(), check.begin(), check.end());
            putVli(index, 1);
            putVli(index, unpadded + check.size());
            putVli(index, uncompressedSize);
        } else {
            putVli(index, 0);
        }
        while (index.size() % 4 != 0)
            index.push_back(0);
        putLe32(index, updateCrc32(index));
        out.insert(out.end(), index.begin(), index.end());
        Bytes footer;
        putLe32(footer, static_cast<std::uint32_t>(index.size() / 4 - 1));
        footer.push_back(0);
        footer.push_back(checkId);
        Bytes crc;
        putLe32(crc, updateCrc32(footer));
        out.insert(out.end(), crc.begin(), crc.end());
        out.insert(out.end(), footer.begin(), footer.end());
        out.push_back('Y');
        out.push_back('Z');
        return out;
    }

private:
    // The check of "abc" (the only content a crafted block decodes to here).
    Bytes checkValue() const
    {
        const Bytes abc = {'a', 'b', 'c'};
        Bytes v;
        if (checkId == 1) {
            putLe32(v, updateCrc32(abc));
        } else if (checkId == 4) {
            v.resize(8);
            storeLe64(v.data(), updateCrc64(abc));
        } else if (checkId == 10) {
            const auto d = Sha256::digest(abc);
            v.assign(d.begin(), d.end());
        } else {
            v.assign(checkId == 0 ? 0 : std::size_t{4} << ((checkId - 1) / 3), 0);
        }
        return v;
    }
};

}  // namespace ferro::testing::xz
