// .xz decoding beside liblzma on the benchmark corpus, one core, same run:
// each file and the tar, compressed once with liblzma at preset 6 (what
// `xz -6` writes; cached beside the build) and decoded whole into a reused
// buffer by both. Then our writer's throughput, and the peak memory of each
// decoder (measured in a child process, output not held) against the bound
// 1.25 x dictionary + 2 MiB.
//
// The corpus folder: FERRO_BENCH_CORPUS, else the cache scripts/bench-corpus fills.
#include "codecs/Xz.h"

#include "BenchCorpus.h"

#include <benchmark/benchmark.h>
#include <lzma.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ferro::codecs;
using namespace ferro::bench;
namespace fs = std::filesystem;

namespace {

Bytes liblzmaCompress(const Bytes& data)
{
    Bytes out(lzma_stream_buffer_bound(data.size()));
    std::size_t size = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &size,
                                out.size()) != LZMA_OK)
        std::abort();
    out.resize(size);
    return out;
}

struct Sample {
    std::string name;
    Bytes plain;
    Bytes xz;
};

std::vector<Sample>& samples()
{
    static std::vector<Sample> all = [] {
        std::vector<Sample> out;
        const fs::path cache = fs::path(FERRO_BENCH_CACHE_DIR);
        fs::create_directories(cache);
        for (const char* name : kCorpusFiles) {
            const fs::path source = corpusDir() / name;
            if (!fs::exists(source)) {
                std::fprintf(stderr, "xz bench: %s is missing\n", source.c_str());
                continue;
            }
            Sample s{name, readFile(source), {}};
            const fs::path cached = cache / (std::string(name) + ".6.xz");
            if (fs::exists(cached) && fs::last_write_time(cached) > fs::last_write_time(source)) {
                s.xz = readFile(cached);
            } else {
                s.xz = liblzmaCompress(s.plain);
                writeFile(cached, s.xz);
            }
            out.push_back(std::move(s));
        }
        return out;
    }();
    return all;
}

// Counts and drops: for the memory figures, where output must not be held.
class CountingSink final : public ByteSink {
public:
    void writeBytes(ByteView bytes) override { m_length += bytes.size(); }
    std::uint64_t length() const override { return m_length; }
    ByteView readBack(std::int64_t, std::optional<std::int64_t>) const override { return {}; }

private:
    std::uint64_t m_length = 0;
};

void decodeOurs(benchmark::State& state, const Sample* s)
{
    Bytes out(s->plain.size() + 64);
    for (auto _ : state) {
        MemorySource source(s->xz);
        BufferSink sink(out);
        decodeXz(source, sink);
        if (sink.length() != s->plain.size())
            state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->plain.size()));
}

void decodeLiblzma(benchmark::State& state, const Sample* s)
{
    Bytes out(s->plain.size() + 64);
    for (auto _ : state) {
        std::uint64_t memlimit = UINT64_MAX;
        std::size_t inPos = 0, outPos = 0;
        if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, s->xz.data(), &inPos, s->xz.size(), out.data(), &outPos,
                                      out.size()) != LZMA_OK ||
            outPos != s->plain.size())
            state.SkipWithError("liblzma failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->plain.size()));
}

void encodeOurs(benchmark::State& state, const Sample* s)
{
    Bytes out(s->plain.size() + s->plain.size() / 1000 + 4096);
    for (auto _ : state) {
        MemorySource source(s->plain);
        BufferSink sink(out);
        encodeXz(source, sink);
        benchmark::DoNotOptimize(sink.length());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->plain.size()));
}

std::uint64_t statusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
    return 0;
}

// Reads a file with one allocation of its exact size, so that reading leaves
// no freed buffers behind for a decoder to reuse unseen.
Bytes readExactly(const fs::path& path)
{
    Bytes data(fs::file_size(path));
    std::ifstream(path, std::ios::binary)
        .read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
}

void decodeWithLiblzmaStreaming(const Bytes& xz)
{
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&strm, UINT64_MAX, 0) != LZMA_OK)
        throw std::runtime_error("liblzma cannot start a decoder");
    std::vector<std::uint8_t> out(1 << 16);
    strm.next_in = xz.data();
    strm.avail_in = xz.size();
    lzma_ret rc;
    do {
        strm.next_out = out.data();
        strm.avail_out = out.size();
        rc = lzma_code(&strm, LZMA_FINISH);
    } while (rc == LZMA_OK);
    lzma_end(&strm);
}

// In a fresh process (this program started with --peak-memory): the growth of
// the peak resident size while one decoder decodes the file, output dropped.
int measurePeak(const std::string& decoder, const fs::path& file)
{
    const Bytes xz = readExactly(file);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = statusKiB("VmRSS:");
    if (decoder == "ours") {
        MemorySource source(xz);
        CountingSink sink;
        decodeXz(source, sink);
    } else {
        decodeWithLiblzmaStreaming(xz);
    }
    const std::uint64_t peak = statusKiB("VmHWM:");
    std::printf("%llu\n", static_cast<unsigned long long>((peak > before ? peak - before : 0) * 1024));
    return 0;
}

std::uint64_t peakGrowth(const std::string& decoder, const fs::path& file)
{
    const std::string command =
        "'" + fs::read_symlink("/proc/self/exe").string() + "' --peak-memory " + decoder + " '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    unsigned long long bytes = 0;
    if (!pipe || std::fscanf(pipe, "%llu", &bytes) != 1)
        bytes = 0;
    if (pipe)
        pclose(pipe);
    return bytes;
}

// The LZMA2 dictionary of the first block: its header's flags say which of
// the two sizes come before the filter flags.
std::uint64_t dictionaryOf(const Bytes& xz)
{
    std::size_t at = 12 + 2;
    const std::uint8_t flags = xz.at(12 + 1);
    for (int size = 0; size < ((flags >> 6 & 1) + (flags >> 7 & 1)); ++size)
        while (xz.at(at++) & 0x80) {}
    // x86 filter first?
    if (xz.at(at) == 0x04)
        at += 2 + xz.at(at + 1);
    const std::uint8_t byte = xz.at(at + 2);  // ID 0x21, size 1, the dictionary byte
    return std::uint64_t(2 | (byte & 1)) << (byte / 2 + 11);
}

void printMemory()
{
    std::printf("\n%-12s %10s %12s %14s %14s %12s\n", "file", "dict MiB", "bound MiB", "ours peak MiB", "liblzma MiB",
                "within bound");
    for (const Sample& s : samples()) {
        const fs::path cached = fs::path(FERRO_BENCH_CACHE_DIR) / (s.name + ".6.xz");
        const std::uint64_t ours = peakGrowth("ours", cached);
        const std::uint64_t theirs = peakGrowth("liblzma", cached);
        const double dict = static_cast<double>(dictionaryOf(s.xz));
        const double bound = 1.25 * dict + 2 * 1048576.0;
        std::printf("%-12s %10.1f %12.1f %14.1f %14.1f %12s\n", s.name.c_str(), dict / 1048576, bound / 1048576,
                    ours / 1048576.0, theirs / 1048576.0, ours <= bound ? "yes" : "NO");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--peak-memory")
        return measurePeak(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    // Memory first, while the parent holds nothing but the samples.
    printMemory();
    for (const Sample& s : samples()) {
        benchmark::RegisterBenchmark(("Ours/XzDecode/" + s.name).c_str(), decodeOurs, &s)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PeerLiblzma/XzDecode/" + s.name).c_str(), decodeLiblzma, &s)
            ->Unit(benchmark::kMillisecond);
    }
    for (const Sample& s : samples())
        benchmark::RegisterBenchmark(("XzEncode/" + s.name).c_str(), encodeOurs, &s)->Unit(benchmark::kMillisecond);
    return runPaired();
}
