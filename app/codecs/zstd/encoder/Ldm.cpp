// Long-distance matching: a gear rolling hash picks content-defined positions
// (about one in 2^hashRateLog); each is fingerprinted by the XXH64 of the
// minMatch bytes before it and kept in a bucketed table that forgets the
// oldest entry of a full bucket. A position whose fingerprint is found again
// yields a match, extended both ways and verified byte by byte.
#include "codecs/zstd/encoder/Ldm.h"

#include "codecs/Checksums.h"
#include "codecs/zstd/encoder/MatchFinderCommon.h"

#include <algorithm>
#include <array>

namespace ferro::codecs::zstd {

namespace {

// The gear table: one fixed pseudo-random 64-bit value per byte.
constexpr std::array<std::uint64_t, 256> makeGearTable()
{
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x6A09E667F3BCC908ull;
    for (auto& value : table) {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        value = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> kGear = makeGearTable();

// Positions are gathered this many at a time before they are looked up, so
// the entries inside a just-found match near the batch's end still get in.
constexpr unsigned kBatch = 64;

std::uint64_t gearStep(std::uint64_t rolling, std::uint8_t byte)
{
    return (rolling << 1) + kGear[byte];
}

// The hash's bit n depends on the last n + 1 bytes: the mask takes
// hashRateLog bits as high as a fingerprint's length allows.
std::uint64_t stopMask(const LdmParameters& params)
{
    const int maxBits = std::min(params.minMatch, 64);
    const std::uint64_t ones = (std::uint64_t{1} << params.hashRateLog) - 1;
    if (params.hashRateLog > 0 && params.hashRateLog <= maxBits)
        return ones << (maxBits - params.hashRateLog);
    return ones;
}

}  // namespace

LdmParameters ldmParameters(const CompressionParameters& params)
{
    LdmParameters ldm;
    if (params.strategy < Strategy::btopt || params.windowLog < 27)
        return ldm;
    // Stronger strategies sample more densely, keep more entries per
    // bucket and accept shorter matches.
    const int strength = static_cast<int>(params.strategy) + 1;
    ldm.enabled = true;
    ldm.windowLog = params.windowLog;
    ldm.hashRateLog = 7 - strength / 3;
    ldm.hashLog = std::clamp(params.windowLog - ldm.hashRateLog, 6, 30);
    ldm.minMatch = params.strategy >= Strategy::btultra ? 32 : 64;
    ldm.bucketSizeLog = std::min(std::clamp(strength, 3, 8), ldm.hashLog);
    return ldm;
}

// An entry is a position and the upper half of its fingerprint (the lower
// half chose the bucket). The halves lie in two arrays: a lookup scans a
// whole bucket's checksums, and only a match reads a position.
struct LongDistanceMatcher::Table {
    explicit Table(const LdmParameters& params)
        : positions(std::size_t{1} << params.hashLog),
          checksums(std::size_t{1} << params.hashLog),
          next(std::size_t{1} << (params.hashLog - params.bucketSizeLog))
    {
    }
    detail::ZeroedTable<std::uint32_t> positions;
    detail::ZeroedTable<std::uint32_t> checksums;
    // Per bucket: the slot the next entry overwrites.
    detail::ZeroedTable<std::uint8_t> next;
};

LongDistanceMatcher::LongDistanceMatcher(const LdmParameters& params)
    : m_params(params), m_table(std::make_unique<Table>(params))
{
}

LongDistanceMatcher::~LongDistanceMatcher() = default;

void LongDistanceMatcher::findMatches(const BlockWindow& window, std::vector<LongMatch>& out)
{
    out.clear();
    const std::uint8_t* const base = window.base;
    const std::uint32_t start = window.blockStart;
    const std::uint32_t end = window.blockEnd;
    const auto minMatch = static_cast<std::uint32_t>(m_params.minMatch);
    if (end - start < minMatch + detail::kHashReadBytes)
        return;
    const std::uint32_t limit = end - static_cast<std::uint32_t>(detail::kHashReadBytes);
    const std::uint32_t lowest = detail::lowestMatchIndex(window);
    const std::uint64_t mask = stopMask(m_params);
    const int bucketLog = m_params.bucketSizeLog;
    const std::uint32_t bucketMask = (std::uint32_t{1} << (m_params.hashLog - bucketLog)) - 1;
    const std::uint32_t slotMask = (std::uint32_t{1} << bucketLog) - 1;
    std::uint32_t* const positions = m_table->positions.data();
    std::uint32_t* const checksums = m_table->checksums.data();
    std::uint8_t* const next = m_table->next.data();

    auto insert = [&](std::uint32_t bucket, std::uint32_t position, std::uint32_t checksum) {
        std::uint8_t& slot = next[bucket];
        const std::size_t at = (std::size_t{bucket} << bucketLog) + slot;
        positions[at] = position;
        checksums[at] = checksum;
        slot = static_cast<std::uint8_t>((slot + 1) & slotMask);
    };

    // Each block starts the hash afresh: its first minMatch bytes are never
    // a fingerprint's end, and no match reaches back before the block.
    std::uint64_t rolling = 0xFFFFFFFFull;
    for (std::uint32_t p = start; p < start + minMatch; ++p)
        rolling = gearStep(rolling, base[p]);
    std::uint32_t ip = start + minMatch;
    std::uint32_t anchor = start;
    std::uint32_t ends[kBatch];

    while (ip < limit) {
        unsigned count = 0;
        std::uint32_t fed = ip;
        while (fed < limit && count < kBatch) {
            rolling = gearStep(rolling, base[fed++]);
            if ((rolling & mask) == 0)
                ends[count++] = fed;
        }
        std::uint32_t resume = fed;
        for (unsigned i = 0; i < count; ++i) {
            const std::uint32_t split = ends[i] - minMatch;
            const std::uint64_t fingerprint = Xxh64::hash(ByteView(base + split, minMatch));
            const auto bucket = static_cast<std::uint32_t>(fingerprint) & bucketMask;
            const auto checksum = static_cast<std::uint32_t>(fingerprint >> 32);
            if (split < anchor) {
                // Inside the last match: remembered, not searched.
                insert(bucket, split, checksum);
                continue;
            }
            std::size_t bestLength = 0;
            std::uint32_t bestForward = 0;
            std::uint32_t bestBackward = 0;
            std::uint32_t bestSource = 0;
            const std::size_t first = std::size_t{bucket} << bucketLog;
            for (std::uint32_t s = 0; s <= slotMask; ++s) {
                if (checksums[first + s] != checksum)
                    continue;
                const std::uint32_t candidate = positions[first + s];
                if (candidate < lowest || candidate >= split)
                    continue;
                const auto forward =
                    static_cast<std::uint32_t>(detail::countMatch(base + split, base + candidate, base + end));
                if (forward < minMatch)
                    continue;
                std::uint32_t backward = 0;
                while (split - backward > anchor && candidate - backward > lowest &&
                       base[split - backward - 1] == base[candidate - backward - 1])
                    ++backward;
                if (forward + backward > bestLength) {
                    bestLength = forward + backward;
                    bestForward = forward;
                    bestBackward = backward;
                    bestSource = candidate;
                }
            }
            insert(bucket, split, checksum);
            if (bestLength == 0)
                continue;
            out.push_back(LongMatch{split - bestBackward, bestForward + bestBackward, split - bestSource});
            anchor = split + bestForward;
            if (anchor > fed) {
                // A match past everything hashed so far is a long repeat:
                // fingerprinting each of its repetitions again gains nothing.
                for (std::uint32_t p = anchor - minMatch; p < anchor; ++p)
                    rolling = gearStep(rolling, base[p]);
                resume = anchor;
                break;
            }
        }
        ip = resume;
    }
}

void LongDistanceMatcher::shift(std::uint32_t delta)
{
    detail::shiftPositions(m_table->positions.data(), m_table->positions.size(), delta);
}

}  // namespace ferro::codecs::zstd
