// zstd encoding beside libzstd (ZSTD_compress2 at the same level, one
// thread) in the same run: every file of the benchmark corpus (scripts/bench-corpus)
// and the whole mixed.tar at levels -5, -1, 1, 2, 3, 5, 7, 9, 12, 13, 16, 17,
// 18, 19 and 22, and two degenerate inputs, 256 MiB of zeros and one 44-byte
// line repeated 100,000 times, at the same levels. Both write into a buffer
// allocated and touched before timing. After the usual tables a summary
// lists, per case, both sizes and speeds.
//
// libzstd's context is reused from frame to frame, so from the second frame
// on it skips clearing its tables; ours are built for every frame. For the
// degenerate inputs, where that setup is most of the work, libzstd also runs
// with a new context per frame (ZSTD_compress, as one call to compress one
// input does), shown as a second ratio.
//
// --levels=A,B,... runs only those levels. --memory runs each case once in a
// child process instead of timing it and reports the memory each encoder
// made resident beyond its input and output (peak RSS over the RSS at the
// start, once free heap pages are returned). Corpus folder: $FERRO_BENCH_CORPUS,
// else the cache scripts/bench-corpus fills.
#include "BenchCorpus.h"

#include "codecs/Zstd.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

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

const std::vector<int> kDefaultLevels = {-5, -1, 1, 2, 3, 5, 7, 9, 12, 13, 16, 17, 18, 19, 22};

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
        bool header = false;
        for (const auto& [name, s] : g_sizes) {
            const auto fresh = g_throughput.find("PeerLibzstdNewContext/zstd-encode/" + name);
            if (fresh == g_throughput.end())
                continue;
            if (!header) {
                std::printf("\n%-28s %10s %16s %16s %9s %9s\n", "input/level", "ours MB/s", "lib reused MB/s",
                            "lib new MB/s", "vs reused", "vs new");
                header = true;
            }
            const double ours = g_throughput["Ours/zstd-encode/" + name];
            const double reused = g_throughput["PeerLibzstd/zstd-encode/" + name];
            std::printf("%-28s %10.1f %16.1f %16.1f %8.2fx %8.2fx\n", name.c_str(), ours / 1e6, reused / 1e6,
                        fresh->second / 1e6, reused > 0 ? ours / reused : 0.0,
                        fresh->second > 0 ? ours / fresh->second : 0.0);
        }
    }
};

// Parses --levels=A,B,... (removing it from argv); the default set otherwise.
std::vector<int> takeLevels(int& argc, char** argv)
{
    std::vector<int> levels = kDefaultLevels;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--levels=", 0) != 0)
            continue;
        levels.clear();
        std::size_t at = 9;
        while (at < arg.size()) {
            std::size_t used = 0;
            levels.push_back(std::stoi(arg.substr(at), &used));
            at += used + 1;
        }
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        --i;
    }
    return levels;
}

bool takeFlag(int& argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) != 0)
            continue;
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        return true;
    }
    return false;
}

// One line of /proc/self/status ("VmRSS:", "VmHWM:"), in KiB.
long statusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string name;
    long value = 0;
    while (status >> name) {
        if (name == key) {
            status >> value;
            return value;
        }
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

// Runs encode once in a child: the peak RSS beyond the RSS it started with,
// in KiB (-1 when the child failed). The high-water mark is reset first, so
// the inherited input and output pages count only as far as they were
// resident already.
template <typename Encode>
long residentGrowthKiB(Encode encode)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        malloc_trim(0);  // free heap pages would otherwise serve the encoder unseen
        {
            std::ofstream("/proc/self/clear_refs") << "5";
        }
        const long before = statusKiB("VmRSS:");
        encode();
        const long growth = statusKiB("VmHWM:") - before;
        const bool sent = write(fds[1], &growth, sizeof growth) == sizeof growth;
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    long growth = -1;
    if (child < 0 || read(fds[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    close(fds[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return growth;
}

void reportMemory(const std::vector<std::shared_ptr<Input>>& inputs, const std::vector<int>& levels, Bytes& out)
{
    std::printf("%-28s %12s %12s %7s\n", "input/level", "ours MiB", "libzstd MiB", "ratio");
    for (const auto& input : inputs) {
        for (int level : levels) {
            const long ours = residentGrowthKiB([&] {
                MemorySource source{ByteView(input->content)};
                BufferSink sink(out);
                encodeZstd(source, sink, level);
            });
            const long peer = residentGrowthKiB([&] {
                ZSTD_CCtx* cctx = ZSTD_createCCtx();
                ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
                ZSTD_compress2(cctx, out.data(), out.size(), input->content.data(), input->content.size());
                ZSTD_freeCCtx(cctx);
            });
            const std::string name = input->name + "/L" + std::to_string(level);
            std::printf("%-28s %12.1f %12.1f %6.2fx\n", name.c_str(), ours / 1024.0, peer / 1024.0,
                        peer > 0 ? double(ours) / double(peer) : 0.0);
            std::fflush(stdout);
        }
    }
}

void registerCase(const std::shared_ptr<Input>& input, int level, bool newContextPeer, Bytes& out)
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
    if (!newContextPeer)
        return;
    benchmark::RegisterBenchmark(
        ("PeerLibzstdNewContext/zstd-encode/" + name).c_str(),
        [input, level, &out](benchmark::State& state) {
            for (auto _ : state) {
                const std::size_t size =
                    ZSTD_compress(out.data(), out.size(), input->content.data(), input->content.size(), level);
                if (ZSTD_isError(size))
                    state.SkipWithError(ZSTD_getErrorName(size));
            }
            state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input->content.size()));
        })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<int> levels = takeLevels(argc, argv);
    const bool memory = takeFlag(argc, argv, "--memory");
    benchmark::Initialize(&argc, argv);
    const fs::path corpus = corpusDir();
    if (!fs::exists(corpus / "mixed.tar")) {
        std::cerr << "no benchmark corpus in " << corpus << " (scripts/bench-corpus makes it)\n";
        return 1;
    }
    std::vector<std::shared_ptr<Input>> inputs;
    for (const char* file : kCorpusFiles)
        inputs.push_back(std::make_shared<Input>(Input{file, readFile(corpus / file)}));
    const std::size_t degenerateFrom = inputs.size();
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
    if (memory) {
        reportMemory(inputs, levels, out);
        return 0;
    }
    for (std::size_t i = 0; i < inputs.size(); ++i)
        for (int level : levels)
            registerCase(inputs[i], level, i >= degenerateFrom, out);

    EncodeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
