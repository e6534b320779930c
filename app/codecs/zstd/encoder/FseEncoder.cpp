// FSE on the encoding side: count normalisation (with a slower, fairer
// fallback when rounding overshoots), table descriptions, encoding tables
// spread exactly as the decoder spreads them, and bit costs.
#include "codecs/zstd/encoder/FseEncoder.h"

#include "codecs/CodecErrors.h"
#include "codecs/Require.h"

#include <algorithm>
#include <bit>
#include <string>

namespace ferro::codecs::zstd {

namespace {

// Position of the highest set bit, so 8 gives 3. Zero has none, and the result then wraps to the
// largest unsigned value.
unsigned highBit(std::uint64_t v)
{
    return static_cast<unsigned>(std::bit_width(v)) - 1;
}

// The smallest log that can give every symbol of the alphabet a cell.
unsigned minimumLog(std::size_t total, unsigned maxSymbol)
{
    // For 1000 samples and a largest symbol of 35 this gives 10 and 7, so the answer is 7, or 128
    // cells for at most 36 symbols. With maxSymbol 0 the wrapped highBit plus 2 comes out as 1.
    const unsigned fromTotal = highBit(total) + 1;
    const unsigned fromSymbols = highBit(maxSymbol) + 2;
    return std::min(fromTotal, fromSymbols);
}

[[noreturn]] void accuracyTooSmall(unsigned log, unsigned maxSymbol)
{
    fail<ZstdFseEncoderException>("Accuracy of " + std::to_string(log) + " is too small for " +
                                  std::to_string(maxSymbol + 1) + " symbols");
}

// The fallback when plain rounding hands the largest symbol too many points
// to take back: rare symbols get 1 (or -1) first, the rest is shared out in
// proportion with the rounding carried from symbol to symbol.
void normalizeFair(std::int16_t* norm, unsigned log, const std::uint32_t* counts, std::size_t total, unsigned maxSymbol,
                   std::int16_t lowProbability)
{
    // Outside the range of real results, which start at -1, so the later passes can tell which
    // symbols still wait for a share.
    constexpr std::int16_t unassigned = -2;
    std::uint32_t assigned = 0;
    const std::uint64_t lowThreshold = total >> log;
    // One and a half cells' worth of occurrences: a count above lowThreshold but within this still
    // gets a single cell.
    std::uint64_t lowOne = (static_cast<std::uint64_t>(total) * 3) >> (log + 1);
    std::uint64_t left = total;

    for (unsigned s = 0; s <= maxSymbol; ++s) {
        if (counts[s] == 0) {
            norm[s] = 0;
        } else if (counts[s] <= lowThreshold) {
            norm[s] = lowProbability;
            ++assigned;
            left -= counts[s];
        } else if (counts[s] <= lowOne) {
            norm[s] = 1;
            ++assigned;
            left -= counts[s];
        } else {
            norm[s] = unassigned;
        }
    }
    std::uint32_t toShare = (1u << log) - assigned;
    if (toShare == 0)
        return;

    // left / toShare is the number of occurrences each remaining cell now stands for. When that
    // exceeds lowOne, the limit is raised to one and a half times the new figure and the waiting
    // symbols are tested again.
    if (left / toShare > lowOne) {
        // Shares would be large enough that symbols near lowOne round to 0.
        lowOne = (left * 3) / (toShare * 2);
        for (unsigned s = 0; s <= maxSymbol; ++s) {
            if (norm[s] == unassigned && counts[s] <= lowOne) {
                norm[s] = 1;
                ++assigned;
                left -= counts[s];
            }
        }
        toShare = (1u << log) - assigned;
    }

    if (assigned == maxSymbol + 1) {
        // Every symbol took a minimal share: the most frequent gets the rest.
        unsigned best = 0;
        for (unsigned s = 1; s <= maxSymbol; ++s)
            if (counts[s] > counts[best])
                best = s;
        norm[best] = static_cast<std::int16_t>(norm[best] + static_cast<std::int16_t>(toShare));
        return;
    }

    if (left == 0) {
        // Only small symbols: hand the points out round-robin.
        for (unsigned s = 0; toShare > 0; s = (s + 1) % (maxSymbol + 1)) {
            // Symbols at 0 or -1 are passed over: the first do not occur, and the second must stay
            // at exactly one cell.
            if (norm[s] > 0) {
                --toShare;
                ++norm[s];
            }
        }
        return;
    }

    const unsigned stepLog = 62 - log;
    // Just under half a cell in fixed point. It enters both the step and the starting point, so
    // the running sum ends just short of toShare + 1 and the shares add up to toShare exactly.
    const std::uint64_t mid = (std::uint64_t{1} << (stepLog - 1)) - 1;
    const std::uint64_t step = ((std::uint64_t{1} << stepLog) * toShare + mid) / left;
    std::uint64_t running = mid;
    for (unsigned s = 0; s <= maxSymbol; ++s) {
        if (norm[s] != unassigned)
            continue;
        const std::uint64_t end = running + counts[s] * step;
        // The share is the number of whole cells crossed by this symbol's stretch of the running
        // sum. With 5 cells for counts 3 and 1 the step is about 1.375: the sum goes from 0.5 to
        // 4.6 and then to just under 6, giving shares of 4 and 1.
        const auto weight = static_cast<std::uint32_t>((end >> stepLog) - (running >> stepLog));
        if (weight < 1)
            accuracyTooSmall(log, maxSymbol);
        norm[s] = static_cast<std::int16_t>(weight);
        running = end;
    }
}

}  // namespace

// Picks a table log from the sample count, the alphabet and the caller's ceiling. The minimum is
// applied after the ceiling, so the result can exceed maxLog when the alphabet needs more cells.
unsigned fseOptimalLog(unsigned maxLog, std::size_t total, unsigned maxSymbol, unsigned minus)
{
    unsigned log = maxLog;
    // Few samples do not justify a large table. For 300 samples and minus 2 this is 8 - 2 = 6; a
    // largest symbol of 35 then raises it to 7 below.
    const int fromSource = static_cast<int>(highBit(total - 1)) - static_cast<int>(minus);
    if (fromSource < static_cast<int>(log))
        log = static_cast<unsigned>(std::max(fromSource, 0));
    log = std::max(log, minimumLog(total, maxSymbol));
    return std::clamp(log, kFseMinLog, kFseMaxLogAllowed);
}

// Scales the counts to shares whose absolute values add up to 1 << log. The counts up to maxSymbol
// must add up to total, which must not be 0 because it is a divisor.
void normalizeCounts(std::int16_t* norm, unsigned log, const std::uint32_t* counts, std::size_t total,
                     unsigned maxSymbol, bool lowProbability)
{
    if (log < minimumLog(total, maxSymbol))
        accuracyTooSmall(log, maxSymbol);

    // Below 8 cells, rounding up needs a larger remainder: rare symbols lose
    // less by rounding down than frequent ones gain.
    static constexpr std::uint32_t roundUpThreshold[8] = {0, 473195, 504333, 520860, 550000, 700000, 750000, 830000};
    const std::int16_t lowValue = lowProbability ? -1 : 1;
    const unsigned scale = 62 - log;
    // A 62-bit fixed-point reciprocal of total: no count exceeds total, so counts[s] * step stays
    // within 64 bits, and shifting by scale leaves whole cells.
    const std::uint64_t step = (std::uint64_t{1} << 62) / total;
    // One 2^20th of a cell, the unit of roundUpThreshold. A share of 1 is rounded up once its
    // remainder passes 473195 / 2^20, about 0.45 of a cell.
    const std::uint64_t vStep = std::uint64_t{1} << (scale - 20);
    const std::uint64_t lowThreshold = total >> log;
    int stillToShare = 1 << log;
    unsigned largest = 0;
    int largestShare = 0;

    for (unsigned s = 0; s <= maxSymbol; ++s) {
        if (counts[s] == 0) {
            norm[s] = 0;
            continue;
        }
        // A symbol worth no more than one cell still needs one, or it could not be coded. Marked
        // as -1 it also uses up one cell.
        if (counts[s] <= lowThreshold) {
            norm[s] = lowValue;
            --stillToShare;
            continue;
        }
        const std::uint64_t scaled = counts[s] * step;
        auto share = static_cast<int>(scaled >> scale);
        // With 100 samples in 32 cells, a count of 5 is worth 1.6 cells and becomes 2, while a
        // count of 40 is worth 12.8 and stays at 12, since shares from 8 up are only truncated.
        if (share < 8) {
            const std::uint64_t restToBeat = vStep * roundUpThreshold[share];
            share += (scaled - (static_cast<std::uint64_t>(share) << scale)) > restToBeat ? 1 : 0;
        }
        if (share > largestShare) {
            largestShare = share;
            largest = s;
        }
        norm[s] = static_cast<std::int16_t>(share);
        stillToShare -= share;
    }
    // The largest symbol absorbs the rounding error in either direction, unless that would cost it
    // half its share or more. With a share of 10, an overshoot of 4 leaves it 6, but an overshoot
    // of 5 goes to the fallback.
    if (-stillToShare >= (norm[largest] >> 1))
        normalizeFair(norm, log, counts, total, maxSymbol, lowValue);
    else
        norm[largest] = static_cast<std::int16_t>(norm[largest] + stillToShare);
}

// Returns the bytes written, or 0 when capacity runs out. The absolute values in norm must add up
// to 1 << log; anything else ends in an exception.
std::size_t writeFseDescription(std::uint8_t* out, std::size_t capacity, const std::int16_t* norm, unsigned maxSymbol,
                                unsigned log)
{
    const int tableSize = 1 << log;
    int remaining = tableSize + 1;  // points left + 1, as the decoder's limit
    int threshold = tableSize;
    unsigned nbBits = log + 1;
    // The description opens with the log in 4 bits, stored relative to the minimum, hence count
    // starting at 4.
    std::uint64_t bits = log - kFseMinLog;
    unsigned count = 4;
    std::size_t written = 0;
    bool previousZero = false;
    unsigned symbol = 0;

    // Moves whole bytes out, lowest bits first, until fewer than keep + 8 bits are pending. This
    // keeps the 64-bit accumulator from overflowing between symbols.
    const auto drain = [&](unsigned keep) {
        while (count >= keep + 8) {
            if (written >= capacity)
                return false;
            out[written++] = static_cast<std::uint8_t>(bits);
            bits >>= 8;
            count -= 8;
        }
        return true;
    };

    while (symbol <= maxSymbol && remaining > 1) {
        if (previousZero) {
            // Further zero probabilities as 2-bit repeat flags, 3 meaning "three more, and go on".
            unsigned start = symbol;
            while (symbol <= maxSymbol && norm[symbol] == 0)
                ++symbol;
            if (symbol > maxSymbol)
                break;
            // The first zero of a run was written as an ordinary value; only those after it are
            // counted here. Seven more zeros become the flags 3, 3, 1.
            while (symbol >= start + 3) {
                start += 3;
                bits |= std::uint64_t{3} << count;
                count += 2;
                if (!drain(16))
                    return 0;
            }
            bits |= static_cast<std::uint64_t>(symbol - start) << count;
            count += 2;
        }
        const int probability = norm[symbol++];
        // Values below lowCount take one bit less, because remaining rules out part of the nbBits
        // range. At log 5 the first lowCount is 63 - 33 = 30: values up to 29 take 5 bits, 30 and
        // 31 take 6, and 32 and 33 are moved to 62 and 63 so that their low five bits stay
        // distinct from the short codes.
        const int lowCount = (2 * threshold - 1) - remaining;
        remaining -= probability < 0 ? -probability : probability;
        // The shift by one makes room for -1, which is written as 0; a zero probability is
        // therefore 1.
        int value = probability + 1;
        if (value >= threshold)
            value += lowCount;
        bits |= static_cast<std::uint64_t>(value) << count;
        count += nbBits;
        count -= value < lowCount ? 1 : 0;
        previousZero = value == 1;
        // Must come before the loop below, which would never end on a negative remaining once
        // threshold has reached 0.
        if (remaining < 1)
            fail<ZstdFseEncoderException>("Probabilities overshoot the table size");
        // Later values cannot exceed what is left, so the field narrows with it: at log 5, a first
        // probability of 20 leaves 13, and threshold drops from 32 to 8 and nbBits from 6 to 4.
        while (remaining < threshold) {
            --nbBits;
            threshold >>= 1;
        }
        if (!drain(16))
            return 0;
    }
    if (remaining != 1)
        fail<ZstdFseEncoderException>("Probabilities do not add up to the table");
    if (!drain(0))
        return 0;
    if (count > 0) {
        if (written >= capacity)
            return 0;
        out[written++] = static_cast<std::uint8_t>(bits);
    }
    return written;
}

// Expects norm to fill the table exactly. The cells are spread first, then each symbol's states
// are gathered into a contiguous run, and last the per-symbol numbers for stepping through that
// run are derived.
void buildFseEncodeTable(FseEncodeTable& table, const std::int16_t* norm, unsigned maxSymbol, unsigned log)
{
    const unsigned tableSize = 1u << log;
    const unsigned mask = tableSize - 1;
    std::uint8_t spread[1u << kFseEncodeMaxLog];
    std::uint32_t start[kFseEncodeMaxSymbols + 1];

    // Where each symbol's states begin; "less than 1" symbols take one cell
    // at the top of the table, as the decoder places them.
    unsigned high = tableSize - 1;
    start[0] = 0;
    for (unsigned s = 0; s <= maxSymbol; ++s) {
        if (norm[s] == -1) {
            start[s + 1] = start[s] + 1;
            spread[high--] = static_cast<std::uint8_t>(s);
        } else {
            start[s + 1] = start[s] + static_cast<std::uint32_t>(norm[s]);
        }
    }
    // The step is odd from 16 cells up, so it shares no factor with the table size and the walk
    // visits each cell once before returning to 0. For 32 cells it is 23: 0, 23, 14, 5 and so on.
    const unsigned step = (tableSize >> 1) + (tableSize >> 3) + 3;
    unsigned position = 0;
    for (unsigned s = 0; s <= maxSymbol; ++s) {
        for (int i = 0; i < norm[s]; ++i) {
            spread[position] = static_cast<std::uint8_t>(s);
            do
                position = (position + step) & mask;
            while (position > high);
        }
    }
    require<ZstdFseException>(position == 0, "Table spread did not return to its start");

    // A symbol's states, in table order, follow each other in `states`.
    std::uint32_t next[kFseEncodeMaxSymbols];
    std::copy(start, start + maxSymbol + 1, next);
    // States are kept as tableSize + cell, in the range from tableSize to 2 * tableSize - 1, which
    // the deltaBits arithmetic below relies on.
    for (unsigned cell = 0; cell < tableSize; ++cell)
        table.states[next[spread[cell]]++] = static_cast<std::uint16_t>(tableSize + cell);

    for (unsigned s = 0; s <= maxSymbol; ++s) {
        FseEncodeTable::Symbol& out = table.symbols[s];
        const int p = norm[s];
        if (p == 0) {
            // Never coded; the cost function recognises the bit count.
            out.deltaBits = ((log + 1) << 16) - tableSize;
            out.findState = 0;
        } else if (p == -1 || p == 1) {
            // A single cell costs the full log bits from any state. It is handled apart because p
            // - 1 would be 0 below, which has no highest bit.
            out.deltaBits = (log << 16) - tableSize;
            out.findState = static_cast<std::int32_t>(start[s]) - 1;
        } else {
            // Adding deltaBits to a state and shifting right by 16 gives the bits to emit. For p =
            // 3 at log 5, maxBitsOut is 4 and minStatePlus 48: states from 48 emit 4 bits, lower
            // ones 3. The shifted state then lies in 3 to 5, and findState maps it onto the
            // symbol's three entries.
            const unsigned maxBitsOut = log - highBit(static_cast<unsigned>(p - 1));
            const std::uint32_t minStatePlus = static_cast<std::uint32_t>(p) << maxBitsOut;
            out.deltaBits = (maxBitsOut << 16) - minStatePlus;
            out.findState = static_cast<std::int32_t>(start[s]) - p;
        }
    }
    for (unsigned s = maxSymbol + 1; s < kFseEncodeMaxSymbols; ++s)
        table.symbols[s] = {0, ((log + 1) << 16) - tableSize};
    table.log = log;
    table.maxSymbol = maxSymbol;
}

void buildFseRleTable(FseEncodeTable& table, unsigned symbol)
{
    table.states[0] = 0;
    table.states[1] = 0;
    for (auto& s : table.symbols)
        s = {0, 1u << 16};  // any other symbol: costs "one bit" at log 0, i.e. unusable
    // A zero deltaBits makes the repeated symbol cost no bits at all.
    table.symbols[symbol] = {0, 0};
    table.log = 0;
    table.maxSymbol = symbol;
}

// The average cost of a symbol in 256ths of a bit, taken over the table's states; a symbol without
// a cell is charged log + 1 bits.
std::uint32_t fseSymbolCost(const FseEncodeTable& table, unsigned symbol)
{
    constexpr unsigned accuracy = 8;
    if (table.log == 0)
        return symbol == table.maxSymbol ? 0 : 1u << accuracy;
    if (symbol > table.maxSymbol)
        return (table.log + 1) << accuracy;
    const std::uint32_t deltaBits = table.symbols[symbol].deltaBits;
    const std::uint32_t minBits = deltaBits >> 16;
    const std::uint32_t threshold = (minBits + 1) << 16;
    const std::uint32_t tableSize = 1u << table.log;
    // How far the point where the longer code starts lies above the lowest state. For p = 3 at log
    // 5 it is 48 - 32 = 16, half the table, so the cost is 4 * 256 - 128 = 896, or 3.5 bits.
    const std::uint32_t fromThreshold = threshold - (deltaBits + tableSize);
    const std::uint32_t scaled = (fromThreshold << accuracy) >> table.log;
    return ((minBits + 1) << accuracy) - scaled;
}

// Needs at least 2 symbols, or 3 when count is odd, since both states are started from symbols
// before the main loop.
std::size_t encodeFseTwoStates(std::uint8_t* out, std::size_t capacity, const std::uint8_t* symbols, std::size_t count,
                               const FseEncodeTable& table)
{
    // The decoder takes even symbols from the first state and odd ones from
    // the second, so the stream is written from the end with the states'
    // first use being their starting point.
    BitWriter bits(out, out + capacity);
    FseState even;
    FseState odd;
    std::size_t i = count;
    // An odd count ends on an even index, so the even state starts first and encodes one extra
    // symbol. For 5 symbols, 4 and 3 start the states and 2 is encoded, leaving whole pairs for
    // the loop.
    if (count % 2 == 1) {
        even.init(table, symbols[--i]);
        odd.init(table, symbols[--i]);
        even.encode(bits, symbols[--i]);
        bits.flush();
    } else {
        odd.init(table, symbols[--i]);
        even.init(table, symbols[--i]);
    }
    while (i > 0) {
        odd.encode(bits, symbols[--i]);
        even.encode(bits, symbols[--i]);
        bits.flush();
    }
    // The stream is read backwards, so the state written last, the even one, is the first the
    // decoder loads.
    odd.flush(bits);
    even.flush(bits);
    return bits.finishBackward();
}

}  // namespace ferro::codecs::zstd
