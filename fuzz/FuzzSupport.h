// What the codec fuzz targets share: the check that turns a broken property
// into a crash report, input read in odd-sized steps, an output cap chosen by
// the input's first bytes, and byte comparison of results.
#pragma once

#include "SteppedSource.h"

#include "codecs/ByteSource.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace ferro::fuzz {

using testing::SteppedSource;

// Ends the run where libFuzzer records the input when a property fails.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Read steps that divide no block or buffer size, so piece boundaries land
// in odd places.
inline constexpr std::size_t kTrickleStep = 333;

// An input whose first two bytes choose the output cap (up to 64 KiB) and
// whose rest is the stream; nullopt when it is shorter than that.
struct CappedStream {
    std::int64_t cap;
    codecs::ByteView stream;
};

inline std::optional<CappedStream> cappedStream(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return std::nullopt;
    return CappedStream{data[0] | data[1] << 8, codecs::ByteView(data + 2, size - 2)};
}

inline bool sameBytes(codecs::ByteView a, codecs::ByteView b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace ferro::fuzz
