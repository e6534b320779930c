// Seeded sample inputs for the codec tests and benchmarks: the same seed
// gives the same bytes on every machine, so a failure reproduces.
#pragma once

#include "common/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>

namespace ferro::testing {

// n incompressible bytes.
inline Bytes randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

// n bytes of text drawn from words, with a digit before about one word in
// sixteen: compressible like ordinary documents.
inline Bytes wordText(std::span<const char* const> words, std::size_t n, std::mt19937& rng)
{
    Bytes out;
    out.reserve(n);
    while (out.size() < n) {
        if (rng() % 16 == 0)
            out.push_back(static_cast<std::uint8_t>('0' + rng() % 10));
        for (const char* p = words[rng() % words.size()]; *p && out.size() < n; ++p)
            out.push_back(static_cast<std::uint8_t>(*p));
    }
    return out;
}

}  // namespace ferro::testing
