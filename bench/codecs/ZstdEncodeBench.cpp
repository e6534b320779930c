// zstd encoding beside libzstd (ZSTD_compress2 at the same level, one
// thread) in the same run: every file of the benchmark corpus (make-corpus)
// and the whole mixed.tar at levels -5, -1, 1, 2, 3, 5, 7, 9 and 12, and two
// degenerate inputs, 256 MiB of zeros and one 44-byte line repeated 100,000
// times, at the same levels. Both write into a buffer allocated and touched
// before timing. After the usual tables a summary lists, per case, both
// sizes and speeds. Corpus folder: $FERRO_BENCH_CORPUS, else the one found
// beside the checkout.
#include "BenchCorpus.h"

#include "codecs/Zstd.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace ferro::codecs;
using namespace ferro::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kLevels[] = {-5, -1, 1, 2, 3, 5, 7, 9, 12};

struct Input {
    std::string name;
    Bytes content;
};

struct Sizes {
    std::size_t ours = 0;
    std::size_t peer = 0;
    std::size_t content = 0;
};

std::map<std::string, Sizes> g_sizes;        // by "<input>/L<level>"
std::map<std::string, double> g_throughput;  // by benchmark name, bytes per second

// The paired table, then sizes and speeds side by side.
class EncodeReporter : public ferro::bench::PairedReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto bytes = run.counters.find("bytes_per_second");
            if (bytes == run.counters.end())
                continue;
            std::string name = run.benchmark_name();
            name = name.substr(0, name.find("/min_time"));
            g_throughput[name] = double(bytes->second);
        }
        PairedReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        PairedReporter::Finalize();
        std::printf("\n%-28s %12s %12s %8s %10s %10s %7s\n", "input/level", "ours", "libzstd", "size", "ours MB/s",
                    "lib MB/s", "speed");
        for (const auto& [name, s] : g_sizes) {
            if (s.ours == 0 && s.peer == 0)
                continue;  // filtered out
            const double ours = g_throughput["Ours/zstd-encode/" + name];
            const double peer = g_throughput["PeerLibzstd/zstd-encode/" + name];
            std::printf("%-28s %12zu %12zu %+7.2f%% %10.1f %10.1f %6.2fx\n", name.c_str(), s.ours, s.peer,
                        s.peer ? 100.0 * (double(s.ours) / double(s.peer) - 1) : 0.0, ours / 1e6, peer / 1e6,
                        peer > 0 ? ours / peer : 0.0);
        }
    }
};

void registerCase(const std::shared_ptr<Input>& input, int level, Bytes& out)
{
    const std::string name = input->name + "/L" + std::to_string(level);
    g_sizes[name].content = input->content.size();
    benchmark::RegisterBenchmark(("Ours/zstd-encode/" + name).c_str(),
                                 [input, level, name, &out](benchmark::State& state) {
                                     std::size_t size = 0;
                                     for (auto _ : state) {
                                         MemorySource source{ByteView(input->content)};
                                         BufferSink sink(out);
                                         encodeZstd(source, sink, level);
                                         size = sink.length();
                                     }
                                     g_sizes[name].ours = size;
                                     state.SetBytesProcessed(
                                         static_cast<std::int64_t>(state.iterations() * input->content.size()));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
    benchmark::RegisterBenchmark(
        ("PeerLibzstd/zstd-encode/" + name).c_str(),
        [input, level, name, &out](benchmark::State& state) {
            ZSTD_CCtx* cctx = ZSTD_createCCtx();
            ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
            std::size_t size = 0;
            for (auto _ : state) {
                size = ZSTD_compress2(cctx, out.data(), out.size(), input->content.data(), input->content.size());
                if (ZSTD_isError(size))
                    state.SkipWithError(ZSTD_getErrorName(size));
            }
            ZSTD_freeCCtx(cctx);
            g_sizes[name].peer = size;
            state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input->content.size()));
        })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const fs::path corpus = corpusDir();
    if (!fs::exists(corpus / "mixed.tar")) {
        std::cerr << "no benchmark corpus in " << corpus << " (build it with make-corpus)\n";
        return 1;
    }
    std::vector<std::shared_ptr<Input>> inputs;
    for (const char* file : kCorpusFiles)
        inputs.push_back(std::make_shared<Input>(Input{file, readFile(corpus / file)}));
    inputs.push_back(std::make_shared<Input>(Input{"zeros-256MiB", Bytes(std::size_t(256) << 20, 0)}));
    const std::string line = "The quick brown fox jumps over the lazy dog\n";  // 44 bytes
    auto lines = std::make_shared<Input>(Input{"line44x100000", {}});
    lines->content.reserve(line.size() * 100000);
    for (int i = 0; i < 100000; ++i)
        lines->content.insert(lines->content.end(), line.begin(), line.end());
    inputs.push_back(lines);

    std::size_t largest = 0;
    for (const auto& input : inputs)
        largest = std::max(largest, ZSTD_compressBound(input->content.size()));
    static Bytes out;
    out.assign(largest, 1);  // touched before any timing
    for (const auto& input : inputs)
        for (int level : kLevels)
            registerCase(input, level, out);

    EncodeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
