// Inputs the codec tests of several formats draw alike: incompressible bytes
// and word salad, each from a caller's generator so a seed replays them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace codec_test {

inline std::vector<std::uint8_t> randomBytes(std::size_t n, std::mt19937& rng)
{
    std::vector<std::uint8_t> out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

// Words drawn at random from the list until n bytes; with noiseOneIn set, a
// word is followed by one random byte once in that many.
template <std::size_t N>
std::vector<std::uint8_t> wordSalad(std::size_t n, const char* const (&words)[N], std::mt19937& rng,
                                    unsigned noiseOneIn = 0)
{
    std::vector<std::uint8_t> out;
    out.reserve(n);
    while (out.size() < n) {
        for (const char* p = words[rng() % N]; *p && out.size() < n; ++p)
            out.push_back(static_cast<std::uint8_t>(*p));
        if (noiseOneIn != 0 && rng() % noiseOneIn == 0)
            out.push_back(static_cast<std::uint8_t>(rng()));
    }
    out.resize(n);
    return out;
}

}  // namespace codec_test
