// Seeded sample inputs for the codec tests: the same seed gives the same
// bytes on every machine, so a failure reproduces.
#pragma once

#include "common/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <random>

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

}  // namespace ferro::testing
