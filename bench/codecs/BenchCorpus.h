// What the codec benchmarks share: the benchmark corpus (where it lies and
// which files it holds), whole-file reads and writes, a sink into a reused
// buffer the caller owns, and the run that ends in the paired report.
#pragma once

#include "../age/PairedReporter.h"

#include "codecs/ByteSink.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace ferro::bench {

// The corpus scripts/bench-corpus makes: each kind of content, then all of them in one tar.
inline const char* const kCorpusFiles[] = {"prose.txt", "source.txt", "markup.xml", "tables.txt",
                                           "code.x86",  "fonts.ttf",  "mixed.tar"};

// FERRO_BENCH_CORPUS when set, else the folder the build was configured with
// (FERRO_BENCH_CORPUS_DIR): by default the cache scripts/bench-corpus fills.
inline std::filesystem::path corpusDir()
{
    if (const char* env = std::getenv("FERRO_BENCH_CORPUS"); env && *env)
        return env;
    return FERRO_BENCH_CORPUS_DIR;
}

inline Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& path, ByteView bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies into one buffer that is reused (and so already faulted in) from
// iteration to iteration, as a peer's output buffer is.
class BufferSink final : public codecs::ByteSink {
public:
    explicit BufferSink(Bytes& buffer) : m_buffer(buffer) {}
    void writeBytes(ByteView bytes) override
    {
        if (bytes.size() > m_buffer.size() - m_length)
            throw std::runtime_error("benchmark buffer too small");
        std::memcpy(m_buffer.data() + m_length, bytes.data(), bytes.size());
        m_length += bytes.size();
    }
    std::uint64_t length() const override { return m_length; }
    ByteView readBack(std::int64_t, std::optional<std::int64_t>) const override { return {}; }

private:
    Bytes& m_buffer;
    std::size_t m_length = 0;
};

// Runs what was registered (after benchmark::Initialize) and prints each of
// ours beside its peer.
inline int runPaired()
{
    PairedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace ferro::bench
