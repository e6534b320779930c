// Feeding a block-at-a-time hash from pieces of any size: SHA-256 works on
// 64-byte blocks and XXH64 on 32-byte stripes, and both keep a partial block
// between calls.
#pragma once

#include "common/Bytes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ferro::codecs::detail {

// Completes the partial block (used bytes of pending) from bytes, then hands
// every whole block to blocks(pointer, count) and keeps the rest in pending.
template <std::size_t N, typename Blocks>
inline void feedWholeBlocks(std::array<std::uint8_t, N>& pending, std::size_t& used, ByteView bytes, Blocks&& blocks)
{
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    if (used > 0) {
        const std::size_t take = std::min(n, N - used);
        std::memcpy(pending.data() + used, p, take);
        used += take;
        p += take;
        n -= take;
        if (used < N)
            return;
        blocks(pending.data(), std::size_t{1});
        used = 0;
    }
    if (n >= N) {
        blocks(p, n / N);
        p += n / N * N;
        n %= N;
    }
    if (n > 0) {
        std::memcpy(pending.data(), p, n);
        used = n;
    }
}

}  // namespace ferro::codecs::detail
