// zstd decoding beside libzstd in the same run, one thread: every file of the
// benchmark corpus (scripts/bench-corpus) and the whole mixed.tar, each compressed by
// libzstd at levels 1, 3, 9 and 19, plus 256 MiB of zeros at level 19 (long
// overlapping matches at short offsets). Both decoders write into a buffer
// allocated and touched before timing. Frames are made once and kept in
// $FERRO_BENCH_CACHE (default /tmp/ferro-zstd-bench) because level 19 is slow.
// Corpus folder: $FERRO_BENCH_CORPUS, else the cache scripts/bench-corpus fills.
#include "BenchCorpus.h"

#include "codecs/Zstd.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace ferro::codecs;
using namespace ferro::bench;
namespace fs = std::filesystem;

namespace {

std::string env(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

Bytes compress(const Bytes& content, int level)
{
    Bytes frame(ZSTD_compressBound(content.size()));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);  // as the zstd tool writes by default
    const std::size_t n = ZSTD_compress2(cctx, frame.data(), frame.size(), content.data(), content.size());
    ZSTD_freeCCtx(cctx);
    if (ZSTD_isError(n))
        throw std::runtime_error(ZSTD_getErrorName(n));
    frame.resize(n);
    return frame;
}

struct Case {
    std::string name;
    Bytes frame;
    std::size_t contentSize;
};

// The frame of `name` at `level`, from the cache or made now.
Bytes frameFor(const std::string& name, int level, const std::function<Bytes()>& content)
{
    const fs::path cache = env("FERRO_BENCH_CACHE", "/tmp/ferro-zstd-bench");
    fs::create_directories(cache);
    const fs::path file = cache / (name + ".L" + std::to_string(level) + ".zst");
    if (fs::exists(file))
        return readFile(file);
    std::cerr << "making " << file << "\n";
    Bytes frame = compress(content(), level);
    writeFile(file, frame);
    return frame;
}

void registerCase(const std::shared_ptr<Case>& c, Bytes& out)
{
    benchmark::RegisterBenchmark(("Ours/zstd/" + c->name).c_str(),
                                 [c, &out](benchmark::State& state) {
                                     for (auto _ : state) {
                                         MemorySource source{ByteView(c->frame)};
                                         BufferSink sink(out);
                                         decodeZstd(source, sink);
                                         if (sink.length() != c->contentSize)
                                             state.SkipWithError("wrong size");
                                     }
                                     state.SetBytesProcessed(
                                         static_cast<std::int64_t>(state.iterations() * c->contentSize));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark(
        ("PeerLibzstd/zstd/" + c->name).c_str(),
        [c, &out](benchmark::State& state) {
            ZSTD_DCtx* dctx = ZSTD_createDCtx();
            for (auto _ : state) {
                const std::size_t n =
                    ZSTD_decompressDCtx(dctx, out.data(), out.size(), c->frame.data(), c->frame.size());
                if (n != c->contentSize)
                    state.SkipWithError("wrong size");
            }
            ZSTD_freeDCtx(dctx);
            state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->contentSize));
        })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const fs::path corpus = corpusDir();
    if (!fs::exists(corpus / "mixed.tar")) {
        std::cerr << "no benchmark corpus in " << corpus << " (scripts/bench-corpus makes it)\n";
        return 1;
    }
    static Bytes out;
    std::vector<std::shared_ptr<Case>> cases;
    std::size_t largest = 0;
    for (const char* file : kCorpusFiles) {
        const Bytes content = readFile(corpus / file);
        for (int level : {1, 3, 9, 19}) {
            auto c = std::make_shared<Case>();
            c->name = std::string(file) + "/L" + std::to_string(level);
            c->frame = frameFor(file, level, [&] { return content; });
            c->contentSize = content.size();
            // Check once that we decode what was compressed.
            Bytes check(content.size());
            MemorySource source{ByteView(c->frame)};
            BufferSink sink(check);
            decodeZstd(source, sink);
            if (check != content) {
                std::cerr << "decoded " << c->name << " differs from its content\n";
                return 1;
            }
            largest = std::max(largest, content.size());
            cases.push_back(c);
        }
    }
    const std::size_t zeros = std::size_t(256) << 20;
    auto z = std::make_shared<Case>();
    z->name = "zeros-256MiB/L19";
    z->frame = frameFor("zeros-256MiB", 19, [&] { return Bytes(zeros, 0); });
    z->contentSize = zeros;
    cases.push_back(z);
    largest = std::max(largest, zeros);

    out.assign(largest, 1);  // touched before any timing
    for (const auto& c : cases)
        registerCase(c, out);
    return runPaired();
}
