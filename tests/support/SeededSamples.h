// Seeded sample inputs for the tests and benchmarks: the same seed gives the
// same bytes on every machine, so a failure reproduces.
#pragma once

#include "common/Bytes.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>

namespace ferro::testing {

// n incompressible bytes, the low byte of each draw from a caller's
// generator, so further draws from it continue the same sequence.
template <std::uniform_random_bit_generator Engine>
Bytes randomBytes(std::size_t n, Engine& rng)
{
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

// n incompressible bytes from a generator of their own.
inline Bytes randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    return randomBytes(n, rng);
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

// Words drawn at random until n bytes; with noiseOneIn set, a word is followed
// by one random byte once in that many (text with binary specks).
inline Bytes wordSalad(std::span<const char* const> words, std::size_t n, std::mt19937& rng, unsigned noiseOneIn = 0)
{
    Bytes out;
    out.reserve(n);
    while (out.size() < n) {
        for (const char* p = words[rng() % words.size()]; *p && out.size() < n; ++p)
            out.push_back(static_cast<std::uint8_t>(*p));
        if (noiseOneIn != 0 && rng() % noiseOneIn == 0)
            out.push_back(static_cast<std::uint8_t>(rng()));
    }
    out.resize(n);
    return out;
}

}  // namespace ferro::testing
