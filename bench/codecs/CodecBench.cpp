// Our checksums and raw DEFLATE glue beside the reference libraries, measured
// in the same run. Benchmarks come in pairs "<name>/ours" and "<name>/<peer>";
// after the run a table prints our throughput as a ratio of the peer's.
#include "codecs/Checksums.h"
#include "codecs/Deflate.h"
#include "SeededSamples.h"

#include <benchmark/benchmark.h>
#include <lzma.h>
#include <openssl/sha.h>
#include <xxhash.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>

using namespace ferro::codecs;

namespace {

// Runs checksums, hashes, and raw DEFLATE in both directions through ferro::codecs and through a
// reference library on identical input. Inputs are generated from fixed seeds on first use and
// kept, so both sides of a pair read the same bytes. Each benchmark passes its operation to
// throughput, which times it and records the bytes. main registers the pairs by name, and
// RatioReporter gathers the rates and divides ours by the peer's at the end.
Bytes randomBytes(std::size_t n)
{
    std::mt19937_64 rng(42);
    return ferro::testing::randomBytes(n, rng);
}

// Text-like data that compresses about 3:1 at level 1, like typical documents.
Bytes compressibleBytes(std::size_t n)
{
    static const char* const words[] = {"the ",   "locked ", "file ", "archive ", "password ", "of ",    "and ",
                                        "entry ", "\n",      "data ", "2026 ",    "report ",   "value ", "a "};
    // The fixed seed gives the same text in every run, so rates of different runs stay comparable.
    std::mt19937 rng(7);
    return ferro::testing::wordText(words, n, rng);
}

// 1 MiB, made on the first call. The benchmarks fetch it before they enter throughput, so making
// it is not timed.
const Bytes& hashInput()
{
    static const Bytes data = randomBytes(1 << 20);
    return data;
}

const Bytes& deflateInput()
{
    static const Bytes data = compressibleBytes(16 << 20);
    return data;
}

// Everything f does is timed, including what it allocates; setup belongs before the call. bytes is
// what one call of f handles, and for both DEFLATE directions that is the uncompressed size.
template <class F>
void throughput(benchmark::State& state, std::size_t bytes, F&& f)
{
    for (auto _ : state)
        f();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void Crc32_ours(benchmark::State& s)
{
    const auto& d = hashInput();
    // DoNotOptimize makes the result count as used; without it the compiler could drop the
    // computation.
    throughput(s, d.size(), [&] { benchmark::DoNotOptimize(updateCrc32(d)); });
}
void Crc32_zlib(benchmark::State& s)
{
    const auto& d = hashInput();
    throughput(s, d.size(), [&] { benchmark::DoNotOptimize(crc32(0, d.data(), static_cast<uInt>(d.size()))); });
}
void Crc64_ours(benchmark::State& s)
{
    const auto& d = hashInput();
    throughput(s, d.size(), [&] { benchmark::DoNotOptimize(updateCrc64(d)); });
}
void Crc64_liblzma(benchmark::State& s)
{
    const auto& d = hashInput();
    throughput(s, d.size(), [&] { benchmark::DoNotOptimize(lzma_crc64(d.data(), d.size(), 0)); });
}
void Sha256_ours(benchmark::State& s)
{
    const auto& d = hashInput();
    throughput(s, d.size(), [&] { benchmark::DoNotOptimize(Sha256::digest(d)); });
}
void Sha256_openssl(benchmark::State& s)
{
    const auto& d = hashInput();
    std::uint8_t out[SHA256_DIGEST_LENGTH];
    throughput(s, d.size(), [&] {
        SHA256(d.data(), d.size(), out);
        benchmark::DoNotOptimize(out);
    });
}
void Xxh64_ours(benchmark::State& s)
{
    const auto& d = hashInput();
    throughput(s, d.size(), [&] { benchmark::DoNotOptimize(Xxh64::hash(d)); });
}
void Xxh64_libxxhash(benchmark::State& s)
{
    const auto& d = hashInput();
    throughput(s, d.size(), [&] { benchmark::DoNotOptimize(XXH64(d.data(), d.size(), 0)); });
}

void DeflateRawLevel1_ours(benchmark::State& s)
{
    const auto& d = deflateInput();
    // Source and sink are made anew in each iteration, so their cost counts. For 16 MiB of input
    // the sink is given 8 MiB, more than the roughly 3:1 output takes.
    throughput(s, d.size(), [&] {
        MemorySource source(d);
        MemorySink sink(d.size() / 2);
        deflateRaw(source, sink, 1);
        benchmark::DoNotOptimize(sink.length());
    });
}
// One zlib call (deflate or inflate) over all of in into out, as a program
// that has the whole input in memory makes it; returns the bytes written.
uLong zlibFinish(z_stream& z, ByteView in, Bytes& out, int (*step)(z_streamp, int))
{
    // zlib declares next_in without const by default, though it does not write to the input. The
    // sizes below are cast to 32-bit uInt, so inputs must stay under 4 GiB.
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    step(&z, Z_FINISH);
    return z.total_out;
}

void DeflateRawLevel1_zlib(benchmark::State& s)
{
    // zlib called directly: one deflate over the whole input into one buffer.
    const auto& d = deflateInput();
    // With room for the worst case, a single call with Z_FINISH can complete the stream.
    Bytes out(compressBound(static_cast<uLong>(d.size())));
    throughput(s, d.size(), [&] {
        z_stream z{};
        // Negative window bits select raw DEFLATE with a 32 KiB window and no zlib header or
        // checksum, to match deflateRaw. Init and end stay inside the timed part because a program
        // pays for them with each stream.
        deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        benchmark::DoNotOptimize(zlibFinish(z, d, out, deflate));
        deflateEnd(&z);
    });
}

const Bytes& deflatedInput()
{
    // Compressed once by our own encoder; both inflate benchmarks then decode this same stream.
    static const Bytes data = [] {
        MemorySource source(deflateInput());
        MemorySink sink;
        deflateRaw(source, sink, 1);
        return sink.take();
    }();
    return data;
}

void InflateRaw_ours(benchmark::State& s)
{
    const auto& c = deflatedInput();
    throughput(s, deflateInput().size(), [&] {
        benchmark::DoNotOptimize(inflateBytes(c, static_cast<std::int64_t>(deflateInput().size())).size());
    });
}
void InflateRaw_zlib(benchmark::State& s)
{
    const auto& c = deflatedInput();
    // Exactly the plain size, since the stream is known to come from deflateInput. It is reused
    // across iterations.
    Bytes out(deflateInput().size());
    throughput(s, deflateInput().size(), [&] {
        // Zeroing the struct matters: inflateInit2 reads the allocator and input fields, and null
        // allocators select zlib's own.
        z_stream z{};
        inflateInit2(&z, -15);
        benchmark::DoNotOptimize(zlibFinish(z, c, out, inflate));
        inflateEnd(&z);
    });
}

// Console output as usual, plus "ours / peer" ratios of bytes per second.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            // Takes plain runs that have a byte rate and skips aggregates. The key is the bare
            // function name, so settings the library adds to the full name, such as a minimum
            // time, do not disturb the search for "/ours".
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                m_rates[run.run_name.function_name] = it->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %12s %12s %8s\n", "benchmark", "ours MB/s", "peer MB/s", "ratio");
        for (const auto& [name, rate] : m_rates) {
            const auto slash = name.find("/ours");
            if (slash == std::string::npos)
                continue;
            // "Crc32/ours" gives "Crc32", and any other name that starts with "Crc32/" is its
            // peer. The slash in the comparison keeps a longer base name from matching, and
            // peerName != name keeps ours from being paired with itself.
            const std::string base = name.substr(0, slash);
            for (const auto& [peerName, peerRate] : m_rates) {
                if (peerName.rfind(base + "/", 0) == 0 && peerName != name)
                    std::printf("%-22s %12.0f %12.0f %8.2f  (vs %s)\n", base.c_str(), rate / 1e6, peerRate / 1e6,
                                rate / peerRate, peerName.substr(base.size() + 1).c_str());
            }
        }
    }

private:
    std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv)
{
    // The part before the slash must be the same on both sides, and our side must end in "/ours",
    // or RatioReporter prints no row.
    const std::pair<const char*, void (*)(benchmark::State&)> pairs[] = {
        {"Crc32/ours", Crc32_ours},
        {"Crc32/zlib", Crc32_zlib},
        {"Crc64/ours", Crc64_ours},
        {"Crc64/liblzma", Crc64_liblzma},
        {"Sha256/ours", Sha256_ours},
        {"Sha256/openssl", Sha256_openssl},
        {"Xxh64/ours", Xxh64_ours},
        {"Xxh64/libxxhash", Xxh64_libxxhash},
        {"DeflateRawLevel1/ours", DeflateRawLevel1_ours},
        {"DeflateRawLevel1/zlib", DeflateRawLevel1_zlib},
        {"InflateRaw/ours", InflateRaw_ours},
        {"InflateRaw/zlib", InflateRaw_zlib},
    };
    for (const auto& [name, fn] : pairs) {
        auto* b = benchmark::RegisterBenchmark(name, fn);
        b->Unit(benchmark::kMillisecond);
        // "flate" occurs in both "DeflateRaw" and "InflateRaw". These work on 16 MiB per iteration
        // instead of 1 MiB, so they get at least two seconds to collect enough iterations.
        if (std::string(name).find("flate") != std::string::npos)
            b->MinTime(2.0);
    }
    benchmark::Initialize(&argc, argv);
    // Passed by pointer, so it must live until RunSpecifiedBenchmarks returns; that call also
    // triggers Finalize and with it the ratio table.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
