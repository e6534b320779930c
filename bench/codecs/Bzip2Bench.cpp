// bzip2 beside libbz2 in the same run, one core, on the benchmark corpus
// (each file and mixed.tar): decoding the reference's level-9 stream, and
// encoding at level 9, where both sides must write the same bytes (checked
// before timing). Pairs are named "Ours/..." and "PeerLibbz2/..."; the table
// at the end gives our speed as a ratio of libbz2's.
//
// The corpus folder: FERRO_BENCH_CORPUS, else the cache scripts/bench-corpus fills.
#include "codecs/Bzip2.h"

#include "BenchCorpus.h"

#include <benchmark/benchmark.h>
#include <bzlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace ferro::codecs;
using namespace ferro::bench;

namespace {

struct Sample {
    Bytes plain;
    Bytes compressed;  // libbz2 at level 9
};

Bytes libbz2Compress(const Bytes& data, Bytes& out)
{
    bz_stream s{};
    BZ2_bzCompressInit(&s, 9, 0, 0);
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    s.avail_in = static_cast<unsigned>(data.size());
    s.next_out = reinterpret_cast<char*>(out.data());
    s.avail_out = static_cast<unsigned>(out.size());
    while (s.avail_in > 0)
        BZ2_bzCompress(&s, BZ_RUN);
    while (BZ2_bzCompress(&s, BZ_FINISH) != BZ_STREAM_END) {}
    const std::size_t n = s.total_out_lo32 | std::size_t{s.total_out_hi32} << 32;
    BZ2_bzCompressEnd(&s);
    return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

// Loaded on first use and kept for the run.
const Sample* sample(const std::string& name)
{
    static std::map<std::string, Sample> cache;
    if (auto it = cache.find(name); it != cache.end())
        return &it->second;
    if (!std::filesystem::exists(corpusDir() / name))
        return nullptr;
    Sample s;
    s.plain = readFile(corpusDir() / name);
    Bytes out(s.plain.size() + s.plain.size() / 50 + 4096);
    s.compressed = libbz2Compress(s.plain, out);
    return &cache.emplace(name, std::move(s)).first->second;
}

void setBytes(benchmark::State& state, const Sample& s)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.plain.size()));
    state.counters["ratio"] = double(s.plain.size()) / double(s.compressed.size());
}

void decodeOurs(benchmark::State& state, const std::string& name)
{
    const Sample* s = sample(name);
    if (!s)
        return state.SkipWithError("corpus file missing");
    for (auto _ : state) {
        MemorySource source(s->compressed);
        MemorySink sink(s->plain.size());
        if (!decodeBzip2(source, sink))
            return state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(sink.length());
    }
    setBytes(state, *s);
}

void decodePeer(benchmark::State& state, const std::string& name)
{
    const Sample* s = sample(name);
    if (!s)
        return state.SkipWithError("corpus file missing");
    Bytes out(s->plain.size());
    for (auto _ : state) {
        auto length = static_cast<unsigned>(out.size());
        if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &length,
                                       const_cast<char*>(reinterpret_cast<const char*>(s->compressed.data())),
                                       static_cast<unsigned>(s->compressed.size()), 0, 0) != BZ_OK)
            return state.SkipWithError("libbz2 failed");
        benchmark::DoNotOptimize(length);
    }
    setBytes(state, *s);
}

// Our encoding of the sample, into a sink with room for libbz2's stream.
MemorySink encodedByUs(const Sample& s)
{
    MemorySource source(s.plain);
    MemorySink sink(s.compressed.size() + 4096);
    encodeBzip2(source, sink);
    return sink;
}

void encodeOurs(benchmark::State& state, const std::string& name)
{
    const Sample* s = sample(name);
    if (!s)
        return state.SkipWithError("corpus file missing");
    // Timed only once it is known to write what libbz2 writes.
    if (encodedByUs(*s).take() != s->compressed)
        return state.SkipWithError("output differs from libbz2");
    for (auto _ : state)
        benchmark::DoNotOptimize(encodedByUs(*s).length());
    setBytes(state, *s);
}

void encodePeer(benchmark::State& state, const std::string& name)
{
    const Sample* s = sample(name);
    if (!s)
        return state.SkipWithError("corpus file missing");
    Bytes out(s->compressed.size() + 4096);
    for (auto _ : state)
        benchmark::DoNotOptimize(libbz2Compress(s->plain, out).size());
    setBytes(state, *s);
}

}  // namespace

int main(int argc, char** argv)
{
    using Body = void (*)(benchmark::State&, const std::string&);
    struct Pair {
        const char* op;
        Body ours;
        Body peer;
    };
    const Pair pairs[] = {{"Decode", decodeOurs, decodePeer}, {"Encode", encodeOurs, encodePeer}};
    for (const char* file : kCorpusFiles) {
        const std::string f = file;
        for (const Pair& p : pairs) {
            for (auto [side, fn] : {std::pair{"Ours", p.ours}, std::pair{"PeerLibbz2", p.peer}}) {
                benchmark::RegisterBenchmark((std::string(side) + "/Bzip2" + p.op + "/" + f).c_str(),
                                             [fn, f](benchmark::State& st) { fn(st, f); })
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1)
                    ->Repetitions(3)
                    ->ReportAggregatesOnly(true);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    return runPaired();
}
