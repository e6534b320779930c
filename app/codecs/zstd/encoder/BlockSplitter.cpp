// Where to cut a full block before compressing it: one block's literals and
// sequences share one set of entropy tables, so a block whose content changes
// character halfway is better cut at the change. The cut is found from
// fingerprints, sampled histograms of short byte strings, compared by their
// normalised difference.
#include "codecs/zstd/encoder/MatchFinder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace ferro::codecs::zstd {

namespace {

constexpr std::size_t kFullBlockBytes = 128 * 1024;
constexpr std::size_t kChunkBytes = 8 * 1024;
constexpr std::size_t kBorderBytes = 512;
constexpr int kMaxFingerprintLog = 10;

// Two fingerprints differ when their distance reaches (14 + penalty) / 16 of
// the product of their sample counts.
constexpr std::uint64_t kThresholdRate = 16;
constexpr std::uint64_t kThresholdBase = kThresholdRate - 2;
constexpr int kInitialPenalty = 3;

struct Fingerprint {
    std::array<std::uint32_t, std::size_t{1} << kMaxFingerprintLog> events{};
    std::uint64_t count = 0;
};

// Histogram size for efforts 1 to 4; recordChunk holds their sampling steps.
constexpr int kChunkLogs[] = {8, 9, 10, 10};

template <int Log>
std::uint32_t bucketAt(const std::uint8_t* p)
{
    // Each sample is the pair of bytes at a position; at 8 bits just the first byte.
    if constexpr (Log == 8) {
        return p[0];
    } else {
        const std::uint32_t pair = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
        return (pair * 0x9E3779B9u) >> (32 - Log);
    }
}

// Shifts up to this far are tried as a chunk's period; candidates at most
// kPeriodTries, so that data which almost repeats costs little.
constexpr std::size_t kMaxPeriod = 512;
constexpr int kPeriodTries = 4;

// A shift d at which the chunk repeats itself (p[k] == p[k + d] throughout),
// or 0 when none of the first candidates holds.
std::size_t findPeriod(const std::uint8_t* p, std::size_t size)
{
    if (size < 4 * kMaxPeriod)
        return 0;
    std::uint64_t head = 0;
    std::memcpy(&head, p, sizeof head);
    int tries = 0;
    for (std::size_t d = 1; d <= kMaxPeriod && tries < kPeriodTries; ++d) {
        std::uint64_t at = 0;
        std::memcpy(&at, p + d, sizeof at);
        if (at != head)
            continue;
        if (std::memcmp(p, p + d, size - d) == 0)
            return d;
        ++tries;
    }
    return 0;
}

// Samples lie on one grid of the given step across the whole block, whatever
// the chunk: restarting the grid at each chunk would sample periodic data at
// a different phase in every chunk (a 44-byte record under an 11-byte step)
// and cut it at every chunk for no gain.
template <std::size_t Step, int Log>
void record(Fingerprint& fp, const std::uint8_t* block, std::size_t offset, std::size_t size)
{
    constexpr std::size_t kBuckets = std::size_t{1} << Log;
    const std::uint8_t* const p = block + offset;
    const std::size_t limit = size - 1;
    std::size_t i = (Step - offset % Step) % Step;
    std::uint64_t count = 0;
    if constexpr (Step == 1) {
        static_assert(kBuckets == detail::kPairBuckets);
        detail::countPairs(p, size, fp.events.data());
        count = limit;
    } else {
        std::fill_n(fp.events.begin(), kBuckets, 0u);
        for (; i < limit; i += Step) {
            ++fp.events[bucketAt<Log>(p + i)];
            ++count;
        }
    }
    fp.count = count;
}

void recordChunk(int effort, Fingerprint& fp, const std::uint8_t* block, std::size_t offset)
{
    switch (effort) {
    case 1:
        record<43, 8>(fp, block, offset, kChunkBytes);
        break;
    case 2:
        record<11, 9>(fp, block, offset, kChunkBytes);
        break;
    case 3:
        record<5, 10>(fp, block, offset, kChunkBytes);
        break;
    default:
        record<1, 10>(fp, block, offset, kChunkBytes);
        break;
    }
}

// Sum over the buckets of |a[i] * b.count - b[i] * a.count|. Counts are at
// most those of 15 chunks against one, so every product fits 31 bits and the
// sum 32: the loop runs on 32-bit lanes, which the compiler vectorises.
static_assert((kFullBlockBytes / kChunkBytes - 1) * kChunkBytes * kChunkBytes * 2 < (std::uint64_t{1} << 32));

template <int Log>
std::uint64_t distanceOver(const Fingerprint& a, const Fingerprint& b)
{
    const auto aCount = static_cast<std::uint32_t>(a.count);
    const auto bCount = static_cast<std::uint32_t>(b.count);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < (std::size_t{1} << Log); ++i) {
        const auto d = static_cast<std::int32_t>(a.events[i] * bCount - b.events[i] * aCount);
        sum += static_cast<std::uint32_t>(d < 0 ? -d : d);
    }
    return sum;
}

std::uint64_t distance(const Fingerprint& a, const Fingerprint& b, int log)
{
    switch (log) {
    case 8:
        return distanceOver<8>(a, b);
    case 9:
        return distanceOver<9>(a, b);
    default:
        return distanceOver<10>(a, b);
    }
}

bool differ(const Fingerprint& reference, const Fingerprint& next, int penalty, int log)
{
    const std::uint64_t scale = reference.count * next.count;
    const std::uint64_t threshold = scale * (kThresholdBase + static_cast<std::uint64_t>(penalty)) / kThresholdRate;
    return distance(reference, next, log) >= threshold;
}

// Grows a fingerprint chunk by chunk and cuts before the first chunk that
// differs from everything before it; the bar lowers as the evidence grows.
std::size_t splitByChunks(const std::uint8_t* block, int effort)
{
    const int log = kChunkLogs[effort - 1];
    Fingerprint past;
    Fingerprint next;
    recordChunk(effort, past, block, 0);
    int penalty = kInitialPenalty;
    for (std::size_t pos = kChunkBytes; pos + kChunkBytes <= kFullBlockBytes; pos += kChunkBytes) {
        recordChunk(effort, next, block, pos);
        if (differ(past, next, penalty, log))
            return pos;
        for (std::size_t i = 0; i < (std::size_t{1} << log); ++i)
            past.events[i] += next.events[i];
        past.count += next.count;
        if (penalty > 0)
            --penalty;
    }
    return kFullBlockBytes;
}

void byteHistogram(Fingerprint& fp, const std::uint8_t* p)
{
    for (std::size_t i = 0; i < kBorderBytes; ++i)
        ++fp.events[p[i]];
    fp.count = kBorderBytes;
}

// The cheap variant: compare the block's first and last 512 bytes; when they
// differ, the middle 512 bytes tell whether the change lies nearer the start,
// the end, or the middle.
std::size_t splitFromBorders(const std::uint8_t* block)
{
    Fingerprint head;
    Fingerprint tail;
    byteHistogram(head, block);
    byteHistogram(tail, block + kFullBlockBytes - kBorderBytes);
    if (!differ(head, tail, 0, 8))
        return kFullBlockBytes;

    Fingerprint middle;
    byteHistogram(middle, block + kFullBlockBytes / 2 - kBorderBytes / 2);
    const std::uint64_t fromHead = distance(head, middle, 8);
    const std::uint64_t fromTail = distance(tail, middle, 8);
    const std::uint64_t undecided = kBorderBytes * kBorderBytes / 3;
    const std::uint64_t gap = fromHead > fromTail ? fromHead - fromTail : fromTail - fromHead;
    if (gap < undecided)
        return kFullBlockBytes / 2;
    return fromHead > fromTail ? kFullBlockBytes / 4 : kFullBlockBytes / 4 * 3;
}

}  // namespace

namespace detail {

void countPairsEveryByte(const std::uint8_t* p, std::size_t size, std::uint32_t* events)
{
    // Eight histograms side by side, so that a run of equal samples does not
    // wait on its own counter. A chunk's counts fit 16 bits.
    constexpr std::size_t kLanes = 8;
    static_assert(kChunkBytes <= 0xFFFF);
    std::array<std::array<std::uint16_t, kPairBuckets>, kLanes> lanes{};
    const std::size_t limit = size - 1;
    std::size_t i = 0;
    for (; i + kLanes <= limit; i += kLanes)
        for (std::size_t lane = 0; lane < kLanes; ++lane)
            ++lanes[lane][bucketAt<kMaxFingerprintLog>(p + i + lane)];
    for (; i < limit; ++i)
        ++lanes[0][bucketAt<kMaxFingerprintLog>(p + i)];
    for (std::size_t b = 0; b < kPairBuckets; ++b) {
        std::uint32_t sum = 0;
        for (std::size_t lane = 0; lane < kLanes; ++lane)
            sum += lanes[lane][b];
        events[b] = sum;
    }
}

void countPairs(const std::uint8_t* p, std::size_t size, std::uint32_t* events)
{
    const std::size_t period = findPeriod(p, size);
    if (period == 0) {
        countPairsEveryByte(p, size, events);
        return;
    }
    // The pair at position i equals the pair at i mod period, so each of the
    // first period positions stands for every position of its residue.
    const std::size_t pairs = size - 1;
    std::fill_n(events, kPairBuckets, 0u);
    for (std::size_t j = 0; j < period; ++j)
        events[bucketAt<kMaxFingerprintLog>(p + j)] += static_cast<std::uint32_t>((pairs - 1 - j) / period + 1);
}

}  // namespace detail

std::size_t chooseBlockSize(const std::uint8_t* block, std::size_t size, int effort)
{
    if (size < kFullBlockBytes)
        return size;
    if (effort <= 0)
        return splitFromBorders(block);
    return splitByChunks(block, effort > 4 ? 4 : effort);
}

}  // namespace ferro::codecs::zstd
