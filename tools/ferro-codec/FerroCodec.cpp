// ferro-codec: drives the codec library and the ZIP reader and writer from the
// command line, for tests, fuzz seeds and benchmarks.
//
//   ferro-codec zip-list ARCHIVE
//   ferro-codec zip-test ARCHIVE        (decodes every entry, checks sizes and CRCs)
//   ferro-codec zip-write [--method M] OUT FILE...   (M: none, deflate, xz, bzip2, zstd)
//   ferro-codec encode METHOD [--level N] < in > out
//   ferro-codec decode METHOD [--max N] < in > out
// METHOD: deflate, zstd, xz, bzip2.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "codecs/Bzip2.h"
#include "codecs/CodecErrors.h"
#include "codecs/Deflate.h"
#include "codecs/Xz.h"
#include "codecs/Zstd.h"
#include "core/LockPlaintext.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

namespace {

using ferro::Bytes;

int usage()
{
    std::cerr << "usage: ferro-codec zip-list ARCHIVE\n"
                 "       ferro-codec zip-test ARCHIVE\n"
                 "       ferro-codec zip-write [--method none|deflate|xz|bzip2|zstd] OUT FILE...\n"
                 "       ferro-codec encode METHOD [--level N] < in > out\n"
                 "       ferro-codec decode METHOD [--max N] < in > out\n"
                 "METHOD: deflate, zstd, xz, bzip2\n";
    return 2;
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes readStdin()
{
    Bytes data;
    std::uint8_t buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
        data.insert(data.end(), buffer, buffer + n);
    return data;
}

void writeStdout(ferro::codecs::ByteView bytes)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        throw std::runtime_error("write failed");
    std::fflush(stdout);
}

// Names may hold any byte; control characters and backslashes are escaped so
// that one entry stays one tab-separated line.
std::string printable(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int zipList(const std::string& path)
{
    auto bytes = std::make_shared<const Bytes>(readFile(path));
    ferro::zip::Archive archive = ferro::zip::readZip(bytes);
    for (const auto& entry : archive) {
        std::uint64_t stored = 0;
        if (const auto* ref = std::get_if<ferro::zip::ZipEntryRef>(&entry.source); ref && *ref)
            stored = (*ref)->compressedSize;
        const std::time_t t = static_cast<std::time_t>(entry.lastModTime());
        std::tm tm{};
#ifdef _WIN32
        gmtime_s(&tm, &t);
#else
        gmtime_r(&t, &tm);
#endif
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
        char crc[16] = "-";
        if (entry.crc32)
            std::snprintf(crc, sizeof crc, "%08x", *entry.crc32);
        std::printf("%s\t%s\t%llu\t%llu\t%s\t%o\t%s%s%s\n", printable(entry.name).c_str(),
                    ferro::zip::compressionName(entry.compression.value_or(ferro::zip::CompressionType::none)),
                    static_cast<unsigned long long>(entry.size), static_cast<unsigned long long>(stored), crc,
                    entry.mode, when, entry.isSymlink() ? "\t-> " : "",
                    entry.isSymlink() ? printable(*entry.symlinkTarget).c_str() : "");
    }
    return 0;
}

// Decodes every file entry with size and CRC checks.
int zipTest(const std::string& path)
{
    auto bytes = std::make_shared<const Bytes>(readFile(path));
    ferro::zip::Archive archive = ferro::zip::readZip(bytes, {.strict = true, .verify = true});
    int failures = 0;
    for (auto& entry : archive) {
        if (!entry.isFile)
            continue;
        try {
            ferro::zip::readContent(entry);
            std::printf("%s\tOK\n", entry.name.c_str());
        } catch (const std::exception& e) {
            std::printf("%s\t%s\n", entry.name.c_str(), e.what());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

// Without a method the archive is the lock plaintext (deflate level 1); with
// one, every file entry asks for that compression.
int zipWrite(const std::string& out, const std::vector<std::string>& inputs,
             std::optional<ferro::zip::CompressionType> method)
{
    std::vector<ferro::core::ChosenFile> files;
    for (const auto& path : inputs)
        files.push_back(
            {std::filesystem::path(path).filename().string(), std::make_shared<const Bytes>(readFile(path))});
    Bytes zip;
    if (!method) {
        zip = ferro::core::buildLockPlaintext(files);
    } else {
        ferro::zip::Archive archive;
        std::vector<std::string> used;
        for (const auto& file : files) {
            used.push_back(ferro::core::uniqueEntryName(file.name, used));
            ferro::zip::ArchiveEntry entry(used.back(), file.bytes->size(), ferro::zip::BytesContent{file.bytes}, true,
                                           0644);
            entry.compression = *method;
            archive.addEntry(entry);
        }
        zip = ferro::zip::writeZip(archive);
    }
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
    if (!file)
        throw std::runtime_error("cannot write " + out);
    return 0;
}

int codec(bool encode, const std::string& method, std::optional<int> level, std::optional<std::int64_t> max)
{
    using namespace ferro::codecs;
    Bytes input = readStdin();
    MemorySource source{ByteView(input)};
    MemorySink sink;
    if (method == "deflate") {
        if (encode)
            deflateRaw(source, sink, level.value_or(6));
        else
            inflateRaw(source, sink, max);
    } else if (method == "zstd") {
        if (encode)
            encodeZstd(source, sink, level);
        else
            decodeZstd(source, sink, max);
    } else if (method == "xz") {
        if (encode)
            encodeXz(source, sink);
        else
            decodeXz(source, sink, max);
    } else if (method == "bzip2") {
        if (encode)
            encodeBzip2(source, sink);
        else if (!decodeBzip2(source, sink, max))
            throw ArchiveFormatException("Invalid bzip2 data");
    } else {
        std::cerr << "ferro-codec: unknown method " << method << "\n";
        return 2;
    }
    writeStdout(sink.bytes());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    try {
        if (args[0] == "zip-list" && args.size() == 2)
            return zipList(args[1]);
        if (args[0] == "zip-test" && args.size() == 2)
            return zipTest(args[1]);
        if (args[0] == "zip-write") {
            std::optional<ferro::zip::CompressionType> method;
            std::size_t at = 1;
            if (args.size() > 2 && args[1] == "--method") {
                static const std::pair<const char*, ferro::zip::CompressionType> methods[] = {
                    {"none", ferro::zip::CompressionType::none},
                    {"deflate", ferro::zip::CompressionType::deflate},
                    {"xz", ferro::zip::CompressionType::xz},
                    {"bzip2", ferro::zip::CompressionType::bzip2},
                    {"zstd", ferro::zip::CompressionType::zstd}};
                for (const auto& [name, type] : methods)
                    if (args[2] == name)
                        method = type;
                if (!method) {
                    std::cerr << "ferro-codec: unknown method " << args[2] << "\n";
                    return 2;
                }
                at = 3;
            }
            if (args.size() < at + 2)
                return usage();
            return zipWrite(args[at], {args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end()}, method);
        }
        if ((args[0] == "encode" || args[0] == "decode") && args.size() >= 2) {
            std::optional<int> level;
            std::optional<std::int64_t> max;
            for (std::size_t i = 2; i < args.size(); ++i) {
                if (args[i] == "--level" && i + 1 < args.size())
                    level = std::stoi(args[++i]);
                else if (args[i] == "--max" && i + 1 < args.size())
                    max = std::stoll(args[++i]);
                else
                    return usage();
            }
            return codec(args[0] == "encode", args[1], level, max);
        }
        return usage();
    } catch (const std::exception& e) {
        std::cerr << "ferro-codec: " << e.what() << "\n";
        return 1;
    }
}
