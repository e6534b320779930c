// The forward Burrows-Wheeler transform of the bzip2 encoder: sorts the
// rotations of a block. Rows of equal rotations (periodic blocks) come out in
// an order that depends on the sorting method, and that order decides the
// origin pointer, so the sort follows the reference encoder's two methods
// step for step:
//  - the main sort: a radix sort on two bytes, then a three-way string
//    quicksort and shell sort per bucket, with sorted buckets reused to derive
//    others and a rank cache ("quadrant") that shortens later comparisons; its
//    comparisons are counted against a budget of (work factor - 1) / 3 per byte;
//  - the fallback sort: prefix doubling (Manber-Myers) with a randomised
//    three-way quicksort per bucket, for blocks under 10000 bytes and for
//    blocks where the main sort ran out of budget.
#pragma once

#include <cstdint>
#include <vector>

namespace ferro::codecs::bzip2 {

class BlockSorter {
public:
    // Bytes past the end of a block that the main sort uses (a copy of its
    // start); the caller's block buffer must have them.
    static constexpr std::uint32_t kOvershootBytes = 34;

    // Sorts the rotations of block[0..length) (length > 0) into order[0..length)
    // (the start index of each row) and returns the row that holds rotation 0.
    // block[length .. length + kOvershootBytes) is overwritten.
    std::uint32_t sort(std::uint8_t* block, std::uint32_t length, std::uint32_t* order);

    // For tests: whether the last sort was done by the fallback method.
    bool usedFallback() const { return m_usedFallback; }

private:
    bool mainSort(std::uint8_t* block, std::uint32_t length, std::uint32_t* order, std::int32_t& budget);
    void fallbackSort(const std::uint8_t* block, std::uint32_t length, std::uint32_t* order);

    std::vector<std::uint16_t> m_quadrant;
    std::vector<std::uint32_t> m_buckets;  // 65537 two-byte bucket starts
    std::vector<std::uint32_t> m_classes;  // fallback: bucket of each suffix
    std::vector<std::uint32_t> m_heads;    // fallback: bit set at each bucket start
    bool m_usedFallback = false;
};

}  // namespace ferro::codecs::bzip2
