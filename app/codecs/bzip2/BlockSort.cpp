// Rotation sorting of the bzip2 encoder (see BlockSort.h). Index variables are
// signed where the algorithms step below a range's start.
#include "codecs/bzip2/BlockSort.h"

#include "codecs/CodecErrors.h"
#include "common/Endian.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace ferro::codecs::bzip2 {

namespace {

constexpr std::uint32_t kMainSortMinBytes = 10000;
constexpr std::int32_t kWorkFactor = 30;

// Main sort: buckets are sorted by two bytes; the quicksort hands ranges to
// the shell sort when they are small or it has compared this many bytes.
constexpr std::int32_t kRadixDepth = 2;
constexpr std::int32_t kQuickSortDepth = 12;
constexpr std::int32_t kQuickSortSmallRange = 20;
constexpr std::int32_t kStackSize = 100;
constexpr std::uint32_t kBucketSorted = 1u << 21;  // flag bit in a bucket start

// Fallback sort: ranges below this size go to insertion sort.
constexpr std::int32_t kFallbackSmallRange = 10;

[[noreturn]] void cannotCode()
{
    throw ArchiveFormatException("bzip2: a block could not be coded");
}

// ---- main sort -----------------------------------------------------------

// Whether the rotation at a sorts after the one at b. Twelve bytes are
// compared directly; after that the cached ranks break ties too: byte k, then
// rank k, then byte k + 1 and so on, eight bytes per step, each step charged
// to the budget. Rotations equal all the way round compare as not greater.
// Eight bytes (and eight ranks) are compared per load; the first difference
// in that order decides, as if they were compared one by one.
inline bool rotationAfter(std::uint32_t a, std::uint32_t b, const std::uint8_t* block, const std::uint16_t* quadrant,
                          std::uint32_t length, std::int32_t& budget)
{
    {
        const std::uint64_t x = loadBe64(block + a), y = loadBe64(block + b);
        if (x != y)
            return x > y;
        const std::uint32_t x4 = loadBe32(block + a + 8), y4 = loadBe32(block + b + 8);
        if (x4 != y4)
            return x4 > y4;
        a += 12;
        b += 12;
    }
    std::int32_t left = static_cast<std::int32_t>(length) + 8;
    do {
        const std::uint64_t x = loadBe64(block + a), y = loadBe64(block + b);
        // Index of the first differing byte, 8 when none.
        const int byteAt = x == y ? 8 : std::countl_zero(x ^ y) >> 3;
        int rankAt = 8;
        if constexpr (std::endian::native == std::endian::little) {
            for (int half = 0; half < 2; ++half) {
                std::uint64_t qa, qb;
                std::memcpy(&qa, quadrant + a + 4 * half, 8);
                std::memcpy(&qb, quadrant + b + 4 * half, 8);
                if (qa != qb) {
                    rankAt = 4 * half + (std::countr_zero(qa ^ qb) >> 4);
                    break;
                }
            }
        } else {
            for (int k = 0; k < 8 && rankAt == 8; ++k)
                if (quadrant[a + k] != quadrant[b + k])
                    rankAt = k;
        }
        if (byteAt <= rankAt && byteAt < 8)
            return block[a + byteAt] > block[b + byteAt];
        if (rankAt < 8)
            return quadrant[a + rankAt] > quadrant[b + rankAt];
        a += 8;
        b += 8;
        if (a >= length)
            a -= length;
        if (b >= length)
            b -= length;
        left -= 8;
        --budget;
    } while (left >= 0);
    return false;
}

constexpr std::array<std::int32_t, 14> kShellGaps = {1,    4,    13,    40,    121,    364,    1093,
                                                     3280, 9841, 29524, 88573, 265720, 797161, 2391484};

// Shell sort of order[lo..hi] on the bytes from depth on.
void shellSort(std::uint32_t* order, const std::uint8_t* block, const std::uint16_t* quadrant, std::uint32_t length,
               std::int32_t lo, std::int32_t hi, std::int32_t depth, std::int32_t& budget)
{
    const std::int32_t count = hi - lo + 1;
    if (count < 2)
        return;
    int g = 0;
    while (kShellGaps[g] < count)
        ++g;
    for (--g; g >= 0; --g) {
        const std::int32_t h = kShellGaps[g];
        for (std::int32_t i = lo + h; i <= hi;) {
            // Three insertions between budget checks.
            for (int rep = 0; rep < 3 && i <= hi; ++rep, ++i) {
                const std::uint32_t v = order[i];
                std::int32_t j = i;
                while (rotationAfter(order[j - h] + depth, v + depth, block, quadrant, length, budget)) {
                    order[j] = order[j - h];
                    j -= h;
                    if (j <= lo + h - 1)
                        break;
                }
                order[j] = v;
            }
            if (budget < 0)
                return;
        }
    }
}

inline std::uint8_t medianOf3(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    if (a > b)
        std::swap(a, b);
    if (b > c) {
        b = c;
        if (a > b)
            b = a;
    }
    return b;
}

template <class T>
inline void swapRanges(T* v, std::int32_t p1, std::int32_t p2, std::int32_t n)
{
    for (; n > 0; --n)
        std::swap(v[p1++], v[p2++]);
}

struct Range {
    std::int32_t lo, hi, depth;
    std::int32_t size() const { return hi - lo; }
};

// Three-way radix quicksort (Bentley and Sedgewick) of order[lo..hi], whose
// rotations agree on their first `depth` bytes.
void quickSort(std::uint32_t* order, const std::uint8_t* block, const std::uint16_t* quadrant, std::uint32_t length,
               std::int32_t lo0, std::int32_t hi0, std::int32_t depth0, std::int32_t& budget)
{
    std::array<Range, kStackSize> stack;
    int top = 0;
    stack[top++] = {lo0, hi0, depth0};
    while (top > 0) {
        if (top >= kStackSize - 2)
            cannotCode();
        const Range r = stack[--top];
        const std::int32_t lo = r.lo, hi = r.hi, d = r.depth;
        if (hi - lo < kQuickSortSmallRange || d > kRadixDepth + kQuickSortDepth) {
            shellSort(order, block, quadrant, length, lo, hi, d, budget);
            if (budget < 0)
                return;
            continue;
        }
        const std::int32_t pivot =
            medianOf3(block[order[lo] + d], block[order[hi] + d], block[order[(lo + hi) >> 1] + d]);

        // Partition into  = | < | unknown | > | =  and then move the equal
        // ends to the middle.
        std::int32_t ltLo = lo, unLo = lo, unHi = hi, gtHi = hi;
        for (;;) {
            for (; unLo <= unHi; ++unLo) {
                const std::int32_t c = block[order[unLo] + d] - pivot;
                if (c == 0) {
                    std::swap(order[unLo], order[ltLo]);
                    ++ltLo;
                    continue;
                }
                if (c > 0)
                    break;
            }
            for (; unLo <= unHi; --unHi) {
                const std::int32_t c = block[order[unHi] + d] - pivot;
                if (c == 0) {
                    std::swap(order[unHi], order[gtHi]);
                    --gtHi;
                    continue;
                }
                if (c < 0)
                    break;
            }
            if (unLo > unHi)
                break;
            std::swap(order[unLo], order[unHi]);
            ++unLo;
            --unHi;
        }
        if (gtHi < ltLo) {
            // All equal at this depth: look one byte further.
            stack[top++] = {lo, hi, d + 1};
            continue;
        }
        std::int32_t n = std::min(ltLo - lo, unLo - ltLo);
        swapRanges(order, lo, unLo - n, n);
        std::int32_t m = std::min(hi - gtHi, gtHi - unHi);
        swapRanges(order, unLo, hi - m + 1, m);
        n = lo + unLo - ltLo - 1;
        m = hi - (gtHi - unHi) + 1;

        // Push the largest part first so the smallest is sorted next.
        std::array<Range, 3> parts = {Range{lo, n, d}, Range{m, hi, d}, Range{n + 1, m - 1, d + 1}};
        if (parts[0].size() < parts[1].size())
            std::swap(parts[0], parts[1]);
        if (parts[1].size() < parts[2].size())
            std::swap(parts[1], parts[2]);
        if (parts[0].size() < parts[1].size())
            std::swap(parts[0], parts[1]);
        for (const Range& p : parts)
            stack[top++] = p;
    }
}

// ---- fallback sort -------------------------------------------------------

// Insertion sort of map[lo..hi] by class, first with stride 4.
void fallbackInsertionSort(std::uint32_t* map, const std::uint32_t* classes, std::int32_t lo, std::int32_t hi)
{
    if (lo == hi)
        return;
    if (hi - lo > 3) {
        for (std::int32_t i = hi - 4; i >= lo; --i) {
            const std::uint32_t v = map[i];
            const std::uint32_t c = classes[v];
            std::int32_t j = i + 4;
            for (; j <= hi && c > classes[map[j]]; j += 4)
                map[j - 4] = map[j];
            map[j - 4] = v;
        }
    }
    for (std::int32_t i = hi - 1; i >= lo; --i) {
        const std::uint32_t v = map[i];
        const std::uint32_t c = classes[v];
        std::int32_t j = i + 1;
        for (; j <= hi && c > classes[map[j]]; ++j)
            map[j - 1] = map[j];
        map[j - 1] = v;
    }
}

// Three-way quicksort of map[lo..hi] by class, with the pivot position
// chosen by a small linear congruential generator.
void fallbackQuickSort(std::uint32_t* map, const std::uint32_t* classes, std::int32_t lo0, std::int32_t hi0)
{
    std::array<std::pair<std::int32_t, std::int32_t>, kStackSize> stack;
    int top = 0;
    std::uint32_t random = 0;
    stack[top++] = {lo0, hi0};
    while (top > 0) {
        if (top >= kStackSize - 1)
            cannotCode();
        const auto [lo, hi] = stack[--top];
        if (hi - lo < kFallbackSmallRange) {
            fallbackInsertionSort(map, classes, lo, hi);
            continue;
        }
        random = (random * 7621 + 1) % 32768;
        const std::uint32_t at = random % 3 == 0 ? lo : random % 3 == 1 ? (lo + hi) >> 1 : hi;
        const std::uint32_t pivot = classes[map[at]];

        std::int32_t ltLo = lo, unLo = lo, unHi = hi, gtHi = hi;
        for (;;) {
            for (; unLo <= unHi; ++unLo) {
                const std::uint32_t c = classes[map[unLo]];
                if (c == pivot) {
                    std::swap(map[unLo], map[ltLo]);
                    ++ltLo;
                    continue;
                }
                if (c > pivot)
                    break;
            }
            for (; unLo <= unHi; --unHi) {
                const std::uint32_t c = classes[map[unHi]];
                if (c == pivot) {
                    std::swap(map[unHi], map[gtHi]);
                    --gtHi;
                    continue;
                }
                if (c < pivot)
                    break;
            }
            if (unLo > unHi)
                break;
            std::swap(map[unLo], map[unHi]);
            ++unLo;
            --unHi;
        }
        if (gtHi < ltLo)
            continue;
        std::int32_t n = std::min(ltLo - lo, unLo - ltLo);
        swapRanges(map, lo, unLo - n, n);
        std::int32_t m = std::min(hi - gtHi, gtHi - unHi);
        swapRanges(map, unLo, hi - m + 1, m);
        n = lo + unLo - ltLo - 1;
        m = hi - (gtHi - unHi) + 1;
        if (n - lo > hi - m) {
            stack[top++] = {lo, n};
            stack[top++] = {m, hi};
        } else {
            stack[top++] = {m, hi};
            stack[top++] = {lo, n};
        }
    }
}

}  // namespace

std::uint32_t BlockSorter::sort(std::uint8_t* block, std::uint32_t length, std::uint32_t* order)
{
    m_usedFallback = true;
    if (length < kMainSortMinBytes) {
        fallbackSort(block, length, order);
    } else {
        std::int32_t budget = static_cast<std::int32_t>(length) * ((kWorkFactor - 1) / 3);
        if (mainSort(block, length, order, budget) && budget >= 0)
            m_usedFallback = false;
        else
            fallbackSort(block, length, order);
    }
    for (std::uint32_t row = 0; row < length; ++row)
        if (order[row] == 0)
            return row;
    cannotCode();
}

bool BlockSorter::mainSort(std::uint8_t* block, std::uint32_t length, std::uint32_t* order, std::int32_t& budget)
{
    m_quadrant.assign(length + kOvershootBytes, 0);
    m_buckets.assign(65537, 0);
    std::uint16_t* const quadrant = m_quadrant.data();
    std::uint32_t* const bucket = m_buckets.data();
    const auto n = static_cast<std::int32_t>(length);

    // Count the two-byte prefixes of all rotations (the last wraps round).
    for (std::int32_t i = 0; i < n; ++i)
        ++bucket[block[i] << 8 | block[i + 1 < n ? i + 1 : 0]];
    for (std::uint32_t i = 0; i < kOvershootBytes; ++i)
        block[length + i] = block[i % length];
    for (int i = 1; i <= 65536; ++i)
        bucket[i] += bucket[i - 1];
    // Place them, highest start first, so each bucket lists its rotations in
    // increasing start order; bucket[p] ends up at the start of bucket p.
    for (std::int32_t i = n - 1; i >= 0; --i) {
        const std::uint32_t pair = block[i] << 8 | block[i + 1];
        order[--bucket[pair]] = static_cast<std::uint32_t>(i);
    }

    auto bigSize = [&](int b) { return bucket[(b + 1) << 8] - bucket[b << 8]; };
    auto startOf = [&](int pair) { return static_cast<std::int32_t>(bucket[pair] & ~kBucketSorted); };

    // Big buckets (by first byte) are processed from the smallest up; a shell
    // sort with gaps 121, 40, 13, 4, 1 fixes that order, ties included.
    std::array<int, 256> running;
    for (int i = 0; i < 256; ++i)
        running[i] = i;
    for (int h : {121, 40, 13, 4, 1}) {
        for (int i = h; i <= 255; ++i) {
            const int v = running[i];
            int j = i;
            while (bigSize(running[j - h]) > bigSize(v)) {
                running[j] = running[j - h];
                j -= h;
                if (j <= h - 1)
                    break;
            }
            running[j] = v;
        }
    }

    std::array<bool, 256> bigDone{};
    std::array<std::int32_t, 256> copyStart;
    std::array<std::int32_t, 256> copyEnd;
    for (int i = 0; i < 256; ++i) {
        const int ss = running[i];

        // Sort the small buckets [ss, j] not yet known to be sorted.
        for (int j = 0; j < 256; ++j) {
            if (j == ss)
                continue;
            const int sb = ss << 8 | j;
            if (!(bucket[sb] & kBucketSorted)) {
                const std::int32_t lo = startOf(sb);
                const std::int32_t hi = startOf(sb + 1) - 1;
                if (hi > lo) {
                    quickSort(order, block, quadrant, length, lo, hi, kRadixDepth, budget);
                    if (budget < 0)
                        return false;
                }
            }
            bucket[sb] |= kBucketSorted;
        }
        if (bigDone[ss])
            cannotCode();

        // The now sorted big bucket ss gives the order of every small bucket
        // [t, ss]: scanning it in order and prepending each rotation's
        // preceding byte fills them from both ends, [ss, ss] included.
        for (int j = 0; j < 256; ++j) {
            copyStart[j] = startOf(j << 8 | ss);
            copyEnd[j] = startOf((j << 8 | ss) + 1) - 1;
        }
        for (std::int32_t j = startOf(ss << 8); j < copyStart[ss]; ++j) {
            const std::int32_t k = order[j] == 0 ? n - 1 : static_cast<std::int32_t>(order[j]) - 1;
            const std::uint8_t c = block[k];
            if (!bigDone[c])
                order[copyStart[c]++] = static_cast<std::uint32_t>(k);
        }
        for (std::int32_t j = startOf((ss + 1) << 8) - 1; j > copyEnd[ss]; --j) {
            const std::int32_t k = order[j] == 0 ? n - 1 : static_cast<std::int32_t>(order[j]) - 1;
            const std::uint8_t c = block[k];
            if (!bigDone[c])
                order[copyEnd[c]--] = static_cast<std::uint32_t>(k);
        }
        if (!(copyStart[ss] - 1 == copyEnd[ss] || (copyStart[ss] == 0 && copyEnd[ss] == n - 1)))
            cannotCode();
        for (int j = 0; j < 256; ++j)
            bucket[j << 8 | ss] |= kBucketSorted;

        // Cache each rotation's rank within big bucket ss (scaled to 16 bits)
        // for later comparisons; the last bucket needs none.
        bigDone[ss] = true;
        if (i < 255) {
            const std::int32_t bbStart = startOf(ss << 8);
            const std::int32_t bbSize = startOf((ss + 1) << 8) - bbStart;
            int shift = 0;
            while ((bbSize >> shift) > 65534)
                ++shift;
            for (std::int32_t j = bbSize - 1; j >= 0; --j) {
                const std::uint32_t at = order[bbStart + j];
                const auto rank = static_cast<std::uint16_t>(j >> shift);
                quadrant[at] = rank;
                if (at < kOvershootBytes)
                    quadrant[at + length] = rank;
            }
        }
    }
    return true;
}

void BlockSorter::fallbackSort(const std::uint8_t* block, std::uint32_t length, std::uint32_t* order)
{
    const auto n = static_cast<std::int32_t>(length);
    m_classes.resize(length);
    m_heads.assign(length / 32 + 4, 0);
    std::uint32_t* const classes = m_classes.data();
    std::uint32_t* const heads = m_heads.data();
    auto setHead = [heads](std::int32_t i) { heads[i >> 5] |= 1u << (i & 31); };
    auto clearHead = [heads](std::int32_t i) { heads[i >> 5] &= ~(1u << (i & 31)); };
    auto isHead = [heads](std::int32_t i) { return (heads[i >> 5] >> (i & 31)) & 1u; };

    // Bucket by first byte, each bucket in decreasing start order.
    std::array<std::int32_t, 257> start{};
    for (std::int32_t i = 0; i < n; ++i)
        ++start[block[i]];
    for (int b = 1; b < 257; ++b)
        start[b] += start[b - 1];
    for (std::int32_t i = 0; i < n; ++i)
        order[--start[block[i]]] = static_cast<std::uint32_t>(i);
    for (int b = 0; b < 256; ++b)
        setHead(start[b]);
    // Alternating marks past the end stop the bucket scans below.
    for (std::int32_t i = 0; i < 32; ++i) {
        setHead(n + 2 * i);
        clearHead(n + 2 * i + 1);
    }

    // Each round sorts every unfinished bucket by the class of the suffix h
    // further on, doubling the sorted prefix length.
    for (std::int32_t h = 1;; h *= 2) {
        std::int32_t head = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            if (isHead(i))
                head = i;
            std::int32_t k = static_cast<std::int32_t>(order[i]) - h;
            if (k < 0)
                k += n;
            classes[k] = static_cast<std::uint32_t>(head);
        }

        std::int32_t unfinished = 0;
        std::int32_t r = -1;
        for (;;) {
            // Next bucket [l, r] of more than one entry.
            std::int32_t k = r + 1;
            while (isHead(k) && (k & 31))
                ++k;
            if (isHead(k)) {
                while (heads[k >> 5] == 0xFFFFFFFFu)
                    k += 32;
                while (isHead(k))
                    ++k;
            }
            const std::int32_t l = k - 1;
            if (l >= n)
                break;
            while (!isHead(k) && (k & 31))
                ++k;
            if (!isHead(k)) {
                while (heads[k >> 5] == 0)
                    k += 32;
                while (!isHead(k))
                    ++k;
            }
            r = k - 1;
            if (r >= n)
                break;
            if (r > l) {
                unfinished += r - l + 1;
                fallbackQuickSort(order, classes, l, r);
                std::uint32_t previous = ~0u;
                for (std::int32_t i = l; i <= r; ++i) {
                    const std::uint32_t c = classes[order[i]];
                    if (c != previous) {
                        setHead(i);
                        previous = c;
                    }
                }
            }
        }
        if (h * 2 > n || unfinished == 0)
            break;
    }
}

}  // namespace ferro::codecs::bzip2
