// ferro-codec: drives the codec library and the ZIP reader and writer from the
// command line, for tests, fuzz seeds and benchmarks.
//
//   ferro-codec zip-list ARCHIVE
//   ferro-codec zip-test [--max-total N] ARCHIVE
//       decodes every entry as a stream and checks its size and CRC; one line
//       per entry, and the run fails when any entry could not be tested or the
//       entries decode to more than N bytes in all (default 16 GiB)
//   ferro-codec zip-write [--method M] OUT FILE...   (M: none, deflate, xz, bzip2, zstd)
//   ferro-codec encode METHOD [--level N] < in > out
//   ferro-codec decode METHOD [--max N] < in > out
// METHOD: deflate, zstd, xz, bzip2. encode and decode write their output in
// pieces as it is made, so memory follows the codec's window, not the output.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "codecs/ByteSink.h"
#include "codecs/Bzip2.h"
#include "codecs/CodecErrors.h"
#include "codecs/Deflate.h"
#include "codecs/Guards.h"
#include "codecs/Xz.h"
#include "codecs/Zstd.h"
#include "core/LockPlaintext.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

namespace {

using ferro::Bytes;

// What zip-test decodes in one run at most, unless --max-total says otherwise.
constexpr std::uint64_t kDefaultTestTotalBytes = 16ull << 30;

int usage()
{
    std::cerr << "usage: ferro-codec zip-list ARCHIVE\n"
                 "       ferro-codec zip-test [--max-total BYTES] ARCHIVE   (default 17179869184, 16 GiB)\n"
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
        // A method the reader does not know shows as its number, not as "none".
        std::string method = ferro::zip::compressionName(entry.compression.value_or(ferro::zip::CompressionType::none));
        if (const auto* ref = std::get_if<ferro::zip::ZipEntryRef>(&entry.source); ref && *ref && (*ref)->unknownMethod)
            method = "method-" + std::to_string(*(*ref)->unknownMethod);
        std::printf("%s\t%s\t%llu\t%llu\t%s\t%o\t%s%s%s\n", printable(entry.name).c_str(), method.c_str(),
                    static_cast<unsigned long long>(entry.size), static_cast<unsigned long long>(stored), crc,
                    entry.mode, when, entry.isSymlink() ? "\t-> " : "",
                    entry.isSymlink() ? printable(*entry.symlinkTarget).c_str() : "");
    }
    return 0;
}

// Decodes every file entry as a stream, with size and CRC checks, and prints
// each entry's outcome. The archive must be whole: an end record, and a
// central directory in the clear with every entry it declares. Entries are
// read leniently, so that one damaged or unsupported entry is reported by
// itself and does not hide the others; any entry not tested fails the run.
int zipTest(const std::string& path, std::uint64_t maxTotal)
{
    using namespace ferro::codecs;
    auto bytes = std::make_shared<const Bytes>(readFile(path));
    ferro::zip::checkZipDirectory(*bytes);
    ferro::zip::Archive archive = ferro::zip::readZip(bytes, {.strict = false, .verify = true});
    std::uint64_t total = 0;
    std::size_t tested = 0, failed = 0;
    for (auto& entry : archive) {
        if (!entry.isFile)
            continue;
        std::string outcome = "OK";
        const auto* ref = std::get_if<ferro::zip::ZipEntryRef>(&entry.source);
        if (!ref || !*ref) {
            outcome = "not read from the archive";
        } else if (!(*ref)->storedData) {
            outcome = "zip: local header of " + entry.name + " is damaged";
        } else {
            // Nothing is kept: the decoded bytes pass through the CRC check
            // and are dropped, a piece at a time.
            ChunkSink discard([](ByteView) {});
            LimitSink budget(discard, maxTotal - total);
            try {
                ferro::zip::readEntryContentInto(**ref, budget);
            } catch (const std::exception& e) {
                outcome = failureText(e);
            }
            total += budget.count();
            if (budget.exceeded()) {
                std::printf("%s\tnot finished\n", printable(entry.name).c_str());
                std::fflush(stdout);
                throw OutputLimitException("the entries decode to more than the " + std::to_string(maxTotal) +
                                           " bytes a run may test (--max-total)");
            }
        }
        ++tested;
        if (outcome != "OK")
            ++failed;
        std::printf("%s\t%s\n", printable(entry.name).c_str(), printable(outcome).c_str());
    }
    std::fflush(stdout);
    if (failed > 0) {
        std::cerr << "ferro-codec: " << failed << " of " << tested << " entries could not be tested or failed\n";
        return 1;
    }
    return 0;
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

// Hands every piece to standard output as the codec makes it.
class StdoutSink {
public:
    StdoutSink() : m_chunks([](ferro::codecs::ByteView piece) { writeStdout(piece); }) {}
    ferro::codecs::ByteSink& sink() { return m_chunks; }
    void finish()
    {
        m_chunks.flush();
        if (std::fflush(stdout) != 0)
            throw std::runtime_error("write failed");
    }

private:
    ferro::codecs::ChunkSink m_chunks;
};

// Feeds standard input to a stream encoder a piece at a time.
void encodeStdin(ferro::codecs::StreamEncoder& encoder)
{
    std::vector<std::uint8_t> buffer(ferro::codecs::kPieceBytes);
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), stdin)) > 0;)
        encoder.add(ferro::codecs::ByteView(buffer.data(), n));
    if (std::ferror(stdin))
        throw std::runtime_error("read failed");
    encoder.close();
}

int encode(const std::string& method, std::optional<int> level)
{
    using namespace ferro::codecs;
    StdoutSink out;
    if (method == "deflate") {
        DeflateStreamEncoder encoder(out.sink(), level.value_or(6));
        encodeStdin(encoder);
    } else if (method == "xz") {
        XzStreamEncoder encoder(out.sink());
        encodeStdin(encoder);
    } else if (method == "bzip2") {
        Bzip2StreamEncoder encoder(out.sink());
        encodeStdin(encoder);
    } else if (method == "zstd") {
        // A zstd frame states its content size up front: the input is read whole.
        Bytes input = readStdin();
        MemorySource source{ByteView(input)};
        encodeZstd(source, out.sink(), level);
    } else {
        std::cerr << "ferro-codec: unknown method " << method << "\n";
        return 2;
    }
    out.finish();
    return 0;
}

// The compressed input is read whole; the output goes out as it is decoded.
int decode(const std::string& method, std::optional<std::int64_t> max)
{
    using namespace ferro::codecs;
    if (method != "deflate" && method != "zstd" && method != "xz" && method != "bzip2") {
        std::cerr << "ferro-codec: unknown method " << method << "\n";
        return 2;
    }
    Bytes input = readStdin();
    MemorySource source{ByteView(input)};
    StdoutSink out;
    // Under a cap the decoders hand on every block as soon as it is decoded;
    // without --max the cap is one no output reaches.
    const std::int64_t cap = max.value_or(std::numeric_limits<std::int64_t>::max());
    if (method == "deflate")
        inflateRaw(source, out.sink(), cap);
    else if (method == "zstd")
        decodeZstd(source, out.sink(), cap);
    else if (method == "xz")
        decodeXz(source, out.sink(), cap);
    else if (const auto wrong = decodeBzip2Explained(source, out.sink(), cap))
        throw ArchiveFormatException("Invalid bzip2 data: " + *wrong);
    out.finish();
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
            return zipTest(args[1], kDefaultTestTotalBytes);
        if (args[0] == "zip-test" && args.size() == 4 && args[1] == "--max-total")
            return zipTest(args[3], std::stoull(args[2]));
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
            return args[0] == "encode" ? encode(args[1], level) : decode(args[1], max);
        }
        return usage();
    } catch (const std::exception& e) {
        std::cerr << "ferro-codec: " << ferro::codecs::failureText(e) << "\n";
        return 1;
    }
}
