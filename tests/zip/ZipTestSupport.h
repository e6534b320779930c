// Helpers of the ZIP tests: a builder for hand-made archives (to place any
// field where a test needs it), little-endian access, and running tools.
#pragma once

#include "TestFolder.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/CodecErrors.h"
#include "zip/Archive.h"

namespace ferro::testing::zip {

using namespace ferro::zip;

// Appends the low 16 bits of v, low byte first, and drops the rest: 0x12345 appends 45 23. A size
// passed in is therefore written modulo 65536.
inline void put16(Bytes& b, std::uint32_t v)
{
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
inline void put32(Bytes& b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// The low half goes first, so the eight bytes as a whole are little-endian.
inline void put64(Bytes& b, std::uint64_t v)
{
    put32(b, static_cast<std::uint32_t>(v));
    put32(b, static_cast<std::uint32_t>(v >> 32));
}
inline void putText(Bytes& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
}
// Uses at(), so an offset past the end throws std::out_of_range and the test fails there instead
// of comparing stray memory.
inline std::uint16_t get16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
inline std::uint32_t get32(const Bytes& b, std::size_t at)
{
    // The cast keeps the shift unsigned; a high half of 0x8000 or more would otherwise be shifted
    // as a signed int.
    return get16(b, at) | static_cast<std::uint32_t>(get16(b, at + 2)) << 16;
}
inline Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}
inline std::shared_ptr<const Bytes> sharedOf(const std::string& s)
{
    return std::make_shared<const Bytes>(bytesOf(s));
}

// One entry of a hand-made archive. Fields are written as given, so tests can
// make them inconsistent on purpose.
struct RawEntry {
    std::string name;  // raw name bytes of both headers
    Bytes data;        // stored bytes after the local header
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    // Since 0xFFFFFFFF selects data.size(), that literal ZIP64 marker cannot be written through
    // this field or the next.
    std::uint32_t compressedSize = 0xFFFFFFFF;    // 0xFFFFFFFF: data.size()
    std::uint32_t uncompressedSize = 0xFFFFFFFF;  // 0xFFFFFFFF: data.size()
    std::uint16_t versionMadeBy = 20;
    std::uint32_t externalAttributes = 0;
    Bytes localExtra;
    Bytes centralExtra;
    Bytes afterData;  // e.g. a data descriptor
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0x21;  // 1980-01-01
    // Zeroes CRC and both sizes in the local header only; the central header keeps them. It
    // neither sets flag bit 3 nor adds a descriptor, so a test that wants a streamed entry fills
    // flags and afterData itself.
    bool localSizesZero = false;
};

// Builds local headers, data, central directory and end record.
inline Bytes buildRawZip(const std::vector<RawEntry>& entries, const std::string& comment = "")
{
    Bytes out;
    std::vector<std::uint32_t> offsets;
    for (const auto& e : entries) {
        const std::uint32_t csize = e.compressedSize == 0xFFFFFFFF ? e.data.size() : e.compressedSize;
        const std::uint32_t usize = e.uncompressedSize == 0xFFFFFFFF ? e.data.size() : e.uncompressedSize;
        // Taken before the signature is appended, because the central header must point at the
        // first byte of the local header.
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, e.method);
        put16(out, e.dosTime);
        put16(out, e.dosDate);
        put32(out, e.localSizesZero ? 0 : e.crc);
        put32(out, e.localSizesZero ? 0 : csize);
        put32(out, e.localSizesZero ? 0 : usize);
        put16(out, e.name.size());
        put16(out, e.localExtra.size());
        putText(out, e.name);
        out.insert(out.end(), e.localExtra.begin(), e.localExtra.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
        out.insert(out.end(), e.afterData.begin(), e.afterData.end());
    }
    const std::uint32_t start = out.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        put32(out, 0x02014B50);
        put16(out, e.versionMadeBy);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, e.method);
        put16(out, e.dosTime);
        put16(out, e.dosDate);
        put32(out, e.crc);
        put32(out, e.compressedSize == 0xFFFFFFFF ? e.data.size() : e.compressedSize);
        put32(out, e.uncompressedSize == 0xFFFFFFFF ? e.data.size() : e.uncompressedSize);
        put16(out, e.name.size());
        put16(out, e.centralExtra.size());
        // Comment length, starting disk and internal attributes, all zero; these 6 bytes put the
        // external attributes at offset 38 of the central header.
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, e.externalAttributes);
        put32(out, offsets[i]);
        putText(out, e.name);
        out.insert(out.end(), e.centralExtra.begin(), e.centralExtra.end());
    }
    // Must be computed before the end record is appended, or its bytes would count as part of the
    // central directory.
    const std::uint32_t size = out.size() - start;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    // The count is written twice, for this disk and for the whole archive, which are equal in a
    // single-disk archive.
    put16(out, entries.size());
    put16(out, entries.size());
    put32(out, size);
    put32(out, start);
    put16(out, comment.size());
    putText(out, comment);
    return out;
}

// With duplicate names the first entry wins. The pointer refers into the given archive, so that
// archive must outlive its use.
inline const ArchiveEntry* entryNamed(const Archive& archive, const std::string& name)
{
    for (const auto& e : archive)
        if (e.name == name)
            return &e;
    return nullptr;
}

inline std::vector<std::string> namesOf(const Archive& archive)
{
    std::vector<std::string> names;
    for (const auto& e : archive)
        names.push_back(e.name);
    return names;
}

inline std::string contentText(ArchiveEntry& entry)
{
    auto bytes = readContent(entry);
    return std::string(bytes->begin(), bytes->end());
}

// The ferro-codec tool of this build, or empty when it was not built.
inline std::string ferroCodecTool()
{
    const std::string tool = std::string(FERRO_BIN_DIR) + "/ferro-codec";
    return std::filesystem::exists(tool) ? tool : std::string();
}

// The message reading the entry's content is refused with; empty when the
// content reads.
inline std::string contentRefusal(ArchiveEntry& entry)
{
    // Only ArchiveFormatException becomes text; an exception of another type passes through and
    // fails the calling test.
    try {
        readContent(entry);
    } catch (const codecs::ArchiveFormatException& e) {
        return e.what();
    }
    return {};
}

using ferro::testing::TempDir;

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the bytes unformatted, so whitespace is kept. A file that
    // cannot be opened gives an empty result.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct CommandResult {
    int status = -1;
    std::string output;  // stdout and stderr
};

inline CommandResult run(const std::string& command)
{
    CommandResult result;
    // The appended redirection binds to the last simple command only, so in "a; b" just the stderr
    // of b is captured.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    // Reads until end of file before pclose, so a command with much output does not block on a
    // full pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, n);
    // This is the wait status, not the plain exit code: on Linux, exit code 1 arrives as 256.
    // Comparing with 0 is still a valid success test.
    result.status = pclose(pipe);
    return result;
}

inline bool haveTool(const std::string& name)
{
    // run() adds its redirection after this one, so both streams end in /dev/null and only the
    // status matters.
    return run("command -v " + name + " >/dev/null").status == 0;
}

// A path as one word of a shell command.
inline std::string quoted(const std::filesystem::path& p)
{
    return "'" + p.string() + "'";
}

// Skips the rest of a test whose tool is not installed.
#define REQUIRE_TOOL(name)                                                                                             \
    if (!::ferro::testing::zip::haveTool(name))                                                                        \
    GTEST_SKIP() << name << " is not installed"

}  // namespace ferro::testing::zip
