// Generated inputs for the zstd tests. Each kind steers the codecs to other
// block and section shapes, so the decoder and encoder tests draw from one
// generator.
#pragma once

#include "SeededSamples.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

namespace ferro::testing::zstd {

using Bytes = std::vector<std::uint8_t>;

enum class Kind { random, text, runs, periodic, skewed };

inline const char* const kKindNames[] = {"random", "text", "runs", "periodic", "skewed"};

inline void PrintTo(Kind kind, std::ostream* os)
{
    *os << kKindNames[static_cast<int>(kind)];
}

// Inputs that steer the encoder to different block and section shapes:
// incompressible bytes (raw blocks, sampled literals), word salad (Huffman
// literals, FSE tables), long runs (RLE blocks and literals, long matches),
// short periods (repeat offsets, overlapping matches), and bytes with
// Fibonacci-like frequencies (Huffman codes that need length limiting).
inline Bytes input(Kind kind, std::size_t n, std::mt19937& rng)
{
    static const char* const words[] = {"lock ",   "file ",  "archive ", "password ", "\n",  "zstd ",
                                        "window ", "frame ", "block ",   "the ",      "of ", "sequence "};
    if (kind == Kind::random)
        return ferro::testing::randomBytes(n, rng);
    if (kind == Kind::text)
        return ferro::testing::wordSalad(words, n, rng, 20);
    Bytes out;
    out.reserve(n);
    while (out.size() < n) {
        switch (kind) {
        case Kind::runs:
            out.insert(out.end(), std::min<std::size_t>(n - out.size(), rng() % 5000), rng() % 4 ? 0 : rng());
            break;
        case Kind::periodic: {
            const std::size_t period = 1 + rng() % 12;
            Bytes unit(period);
            for (auto& b : unit)
                b = static_cast<std::uint8_t>(rng());
            for (std::size_t i = 0, len = rng() % 3000; i < len && out.size() < n; ++i)
                out.push_back(unit[i % period]);
            break;
        }
        case Kind::skewed: {
            // Symbol k with probability about 2^-k: a Huffman tree 20+ deep.
            const std::uint32_t r = rng() | 1u << 24;
            out.push_back(static_cast<std::uint8_t>(std::countr_zero(r) * 7 + 1));
            break;
        }
        default:
            break;
        }
    }
    out.resize(n);
    return out;
}

}  // namespace ferro::testing::zstd
