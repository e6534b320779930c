// Sequences sections. Each of the three code streams picks its table by
// estimated cost: the fast strategies use quick rules (predefined tables for
// few or flat sequences), the others compare the bit cost of the predefined
// table, the previous one and a new one with its description.
#include "codecs/zstd/encoder/SequencesEncoder.h"

#include "codecs/CodecErrors.h"
#include "codecs/Require.h"
#include "codecs/zstd/Format.h"
#include "codecs/zstd/Tables.h"
#include "codecs/zstd/encoder/LengthCodes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace ferro::codecs::zstd {

namespace {

constexpr std::size_t kInfiniteCost = std::numeric_limits<std::size_t>::max();
// Offsets codes above this have no predefined probability.
constexpr unsigned kPredefinedMaxOffsetCode = 28;
// Bits of the three states together, and what a flush leaves at most.
constexpr unsigned kStateBits = kLiteralsLengthMaxLog + kMatchLengthMaxLog + kOffsetMaxLog;

// -log2(i / 256) in 1/256 bits, the cost of a symbol of probability i/256.
const std::array<std::uint32_t, 256>& inverseProbabilityCost()
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (unsigned i = 1; i < 256; ++i)
            t[i] = static_cast<std::uint32_t>(std::floor(-std::log2(i / 256.0) * 256.0 + 1e-9));
        return t;
    }();
    return table;
}

// What one of the three code streams needs to know.
struct CodeKind {
    const std::int16_t* defaultNorm;
    unsigned defaultMax;
    unsigned defaultLog;
    unsigned maxLog;
    const FseEncodeTable* defaultTable;
};

struct PredefinedTables {
    FseEncodeTable literalLengths;
    FseEncodeTable offsets;
    FseEncodeTable matchLengths;
};

const PredefinedTables& predefinedTables()
{
    static const PredefinedTables tables = [] {
        PredefinedTables t;
        buildFseEncodeTable(t.literalLengths, kLiteralsLengthDefault.data(), kLiteralsLengthDefault.size() - 1,
                            kLiteralsLengthDefaultLog);
        buildFseEncodeTable(t.offsets, kOffsetDefault.data(), kOffsetDefault.size() - 1, kOffsetDefaultLog);
        buildFseEncodeTable(t.matchLengths, kMatchLengthDefault.data(), kMatchLengthDefault.size() - 1,
                            kMatchLengthDefaultLog);
        return t;
    }();
    return tables;
}

// Bits (rounded down) of coding the counts with a fixed distribution.
std::size_t crossEntropyCost(const std::int16_t* norm, unsigned log, const std::uint32_t* counts, unsigned max)
{
    const auto& inverse = inverseProbabilityCost();
    const unsigned shift = 8 - log;
    std::size_t cost = 0;
    for (unsigned s = 0; s <= max; ++s) {
        const unsigned p = norm[s] == -1 ? 1u : static_cast<unsigned>(norm[s]);
        cost += static_cast<std::size_t>(counts[s]) * inverse[(p << shift) & 0xFF];
    }
    return cost >> 8;
}

// Bits of coding the counts with an existing table, infinite when it lacks a symbol.
std::size_t tableCost(const FseEncodeTable& table, const std::uint32_t* counts, unsigned max)
{
    if (max > table.maxSymbol)
        return kInfiniteCost;
    const std::uint32_t badCost = (table.log + 1) << 8;
    std::size_t cost = 0;
    for (unsigned s = 0; s <= max; ++s) {
        if (counts[s] == 0)
            continue;
        const std::uint32_t bits = fseSymbolCost(table, s);
        if (bits >= badCost)
            return kInfiniteCost;
        cost += static_cast<std::size_t>(counts[s]) * bits;
    }
    return cost >> 8;
}

// Bits of coding the counts with their own ideal distribution.
std::size_t entropyCost(const std::uint32_t* counts, unsigned max, std::size_t total)
{
    const auto& inverse = inverseProbabilityCost();
    std::size_t cost = 0;
    for (unsigned s = 0; s <= max; ++s) {
        if (counts[s] == 0)
            continue;
        unsigned p = static_cast<unsigned>((256 * static_cast<std::uint64_t>(counts[s])) / total);
        if (p == 0)
            p = 1;
        cost += static_cast<std::size_t>(counts[s]) * inverse[p & 0xFF];
    }
    return cost >> 8;
}

std::size_t descriptionCost(const std::uint32_t* counts, unsigned max, std::size_t total, unsigned maxLog)
{
    const unsigned log = fseOptimalLog(maxLog, total, max);
    std::int16_t norm[kFseEncodeMaxSymbols];
    normalizeCounts(norm, log, counts, total, max, total >= 2048);
    std::uint8_t scratch[512];
    return writeFseDescription(scratch, sizeof scratch, norm, max, log);
}

TableMode chooseMode(const std::uint32_t* counts, unsigned max, std::uint32_t mostFrequent, std::size_t total,
                     const CodeKind& kind, const FseEncodeTable& previous, TableRepeat& repeatMode, bool defaultAllowed,
                     Strategy strategy)
{
    if (mostFrequent == total) {
        repeatMode = TableRepeat::none;
        // Up to two sequences cost less with the predefined table than with an RLE byte.
        return defaultAllowed && total <= 2 ? TableMode::predefined : TableMode::rle;
    }
    if (strategy < Strategy::lazy) {
        if (defaultAllowed) {
            if (repeatMode == TableRepeat::valid && total < 1000)
                return TableMode::repeat;
            const std::size_t mult = 10 - static_cast<std::size_t>(strategy) - 1;
            const std::size_t dynamicMin = ((std::size_t{1} << kind.defaultLog) * mult) >> 3;
            if (total < dynamicMin || mostFrequent < (total >> (kind.defaultLog - 1))) {
                repeatMode = TableRepeat::none;
                return TableMode::predefined;
            }
        }
    } else {
        const std::size_t basicCost =
            defaultAllowed ? crossEntropyCost(kind.defaultNorm, kind.defaultLog, counts, max) : kInfiniteCost;
        const std::size_t repeatCost =
            repeatMode != TableRepeat::none ? tableCost(previous, counts, max) : kInfiniteCost;
        const std::size_t newCost =
            (descriptionCost(counts, max, total, kind.maxLog) << 3) + entropyCost(counts, max, total);
        if (basicCost <= repeatCost && basicCost <= newCost) {
            repeatMode = TableRepeat::none;
            return TableMode::predefined;
        }
        if (repeatCost <= newCost)
            return TableMode::repeat;
    }
    repeatMode = TableRepeat::check;
    return TableMode::fse;
}

// Sets up `next` for the chosen mode and writes what the mode needs into out
// (the RLE byte or the table description): returns the bytes written, or
// false when they do not fit.
bool buildTable(std::uint8_t* out, std::size_t capacity, TableMode mode, const std::uint8_t* codes, std::size_t total,
                std::uint32_t* counts, unsigned max, const CodeKind& kind, const FseEncodeTable& previous,
                FseEncodeTable& next, std::size_t& written)
{
    written = 0;
    switch (mode) {
    case TableMode::rle:
        if (capacity < 1)
            return false;
        buildFseRleTable(next, codes[0]);
        out[0] = codes[0];
        written = 1;
        return true;
    case TableMode::repeat:
        std::memcpy(&next, &previous, sizeof next);
        return true;
    case TableMode::predefined:
        std::memcpy(&next, kind.defaultTable, sizeof next);
        return true;
    case TableMode::fse: {
        const unsigned log = fseOptimalLog(kind.maxLog, total, max);
        // The last sequence's code starts the state without costing bits.
        std::size_t counted = total;
        if (counts[codes[total - 1]] > 1) {
            --counts[codes[total - 1]];
            --counted;
        }
        for (unsigned s = 0; s <= max; ++s)
            require<ZstdSequencesEncoderException>(counts[s] != counted, "One code takes every sequence");
        std::int16_t norm[kFseEncodeMaxSymbols];
        normalizeCounts(norm, log, counts, counted, max, counted >= 2048);
        written = writeFseDescription(out, capacity, norm, max, log);
        if (written == 0)
            return false;
        buildFseEncodeTable(next, norm, max, log);
        return true;
    }
    }
    return false;
}

// Step 1: each sequence's three codes, and how often each code occurs.
struct CodeCounts {
    std::uint32_t literalLengths[kFseEncodeMaxSymbols] = {};
    std::uint32_t offsets[kFseEncodeMaxSymbols] = {};
    std::uint32_t matchLengths[kFseEncodeMaxSymbols] = {};
};

void countCodes(const std::vector<Sequence>& sequences, SequenceCodes& codes, CodeCounts& counts)
{
    const std::size_t count = sequences.size();
    if (codes.literalLengths.size() < count)
        codes.reserve(count);
    std::uint8_t* llCodes = codes.literalLengths.data();
    std::uint8_t* ofCodes = codes.offsets.data();
    std::uint8_t* mlCodes = codes.matchLengths.data();
    std::uint32_t* llCounts = counts.literalLengths;
    std::uint32_t* ofCounts = counts.offsets;
    std::uint32_t* mlCounts = counts.matchLengths;
    for (std::size_t i = 0; i < count; ++i) {
        const Sequence& s = sequences[i];
        const auto ll = static_cast<std::uint8_t>(literalLengthCodeOf(s.literalLength));
        const auto of = static_cast<std::uint8_t>(highBit32(s.offsetValue));
        const auto ml = static_cast<std::uint8_t>(matchLengthCodeOf(s.matchLength - 3));
        llCodes[i] = ll;
        ofCodes[i] = of;
        mlCodes[i] = ml;
        ++llCounts[ll];
        ++ofCounts[of];
        ++mlCounts[ml];
    }
}

// Step 2: the modes byte and, for each code stream, the table it chose by
// cost (an RLE byte or a description where the mode needs one); `next` gets
// the tables. Returns the bytes written, 0 when they do not fit;
// lastDescription is where the last description starts, if any.
std::size_t writeTables(std::uint8_t* out, std::size_t capacity, const SequenceCodes& codes, CodeCounts& counts,
                        std::size_t count, const SequenceTables& previous, SequenceTables& next, Strategy strategy,
                        const std::uint8_t*& lastDescription)
{
    const PredefinedTables& defaults = predefinedTables();
    const CodeKind kinds[3] = {
        {kLiteralsLengthDefault.data(), kLiteralsLengthMaxSymbol, kLiteralsLengthDefaultLog, kLiteralsLengthMaxLog,
         &defaults.literalLengths},
        {kOffsetDefault.data(), kOffsetDefault.size() - 1, kOffsetDefaultLog, kOffsetMaxLog, &defaults.offsets},
        {kMatchLengthDefault.data(), kMatchLengthMaxSymbol, kMatchLengthDefaultLog, kMatchLengthMaxLog,
         &defaults.matchLengths},
    };
    std::uint32_t* codeCounts[3] = {counts.literalLengths, counts.offsets, counts.matchLengths};
    const std::uint8_t* codeStreams[3] = {codes.literalLengths.data(), codes.offsets.data(), codes.matchLengths.data()};
    const FseEncodeTable* previousTables[3] = {&previous.literalLengths, &previous.offsets, &previous.matchLengths};
    FseEncodeTable* nextTables[3] = {&next.literalLengths, &next.offsets, &next.matchLengths};
    TableRepeat repeats[3] = {previous.literalLengthsRepeat, previous.offsetsRepeat, previous.matchLengthsRepeat};

    std::uint8_t* op = out;
    std::uint8_t* modes = op++;
    std::uint8_t modeByte = 0;
    for (int k = 0; k < 3; ++k) {
        unsigned max = 0;
        std::uint32_t mostFrequent = 0;
        for (unsigned s = 0; s < kFseEncodeMaxSymbols; ++s) {
            if (codeCounts[k][s]) {
                max = s;
                mostFrequent = std::max(mostFrequent, codeCounts[k][s]);
            }
        }
        const bool defaultAllowed = k != 1 || max <= kPredefinedMaxOffsetCode;
        const TableMode mode = chooseMode(codeCounts[k], max, mostFrequent, count, kinds[k], *previousTables[k],
                                          repeats[k], defaultAllowed, strategy);
        const std::size_t room = capacity - static_cast<std::size_t>(op - out);
        std::size_t written = 0;
        if (!buildTable(op, room, mode, codeStreams[k], count, codeCounts[k], max, kinds[k], *previousTables[k],
                        *nextTables[k], written))
            return 0;
        if (mode == TableMode::fse)
            lastDescription = op;
        op += written;
        modeByte = static_cast<std::uint8_t>(modeByte | tableModeBits(mode, k));
    }
    *modes = modeByte;
    next.literalLengthsRepeat = repeats[0];
    next.offsetsRepeat = repeats[1];
    next.matchLengthsRepeat = repeats[2];
    return static_cast<std::size_t>(op - out);
}

// Step 3: the bitstream into [out, end), last sequence first (the decoder
// reads it from the end). Returns its size, 0 when it does not fit.
std::size_t writeBitstream(std::uint8_t* out, std::uint8_t* end, const std::vector<Sequence>& sequences,
                           const SequenceCodes& codes, const SequenceTables& tables)
{
    const std::uint8_t* llCodes = codes.literalLengths.data();
    const std::uint8_t* ofCodes = codes.offsets.data();
    const std::uint8_t* mlCodes = codes.matchLengths.data();
    BitWriter bits(out, end);
    FseState llState;
    FseState ofState;
    FseState mlState;
    std::size_t i = sequences.size() - 1;
    mlState.init(tables.matchLengths, mlCodes[i]);
    ofState.init(tables.offsets, ofCodes[i]);
    llState.init(tables.literalLengths, llCodes[i]);
    bits.addMasked(sequences[i].literalLength, kLiteralsLengthExtraBits[llCodes[i]]);
    bits.addMasked(sequences[i].matchLength - 3, kMatchLengthExtraBits[mlCodes[i]]);
    bits.addMasked(sequences[i].offsetValue, ofCodes[i]);
    bits.flush();
    while (i-- > 0) {
        const Sequence& s = sequences[i];
        const unsigned llCode = llCodes[i];
        const unsigned ofCode = ofCodes[i];
        const unsigned mlCode = mlCodes[i];
        const unsigned llBits = kLiteralsLengthExtraBits[llCode];
        const unsigned mlBits = kMatchLengthExtraBits[mlCode];
        const unsigned extra = llBits + mlBits + ofCode;
        ofState.encode(bits, ofCode);
        mlState.encode(bits, mlCode);
        llState.encode(bits, llCode);
        // At most 7 + kStateBits bits are held here; flush when the extra
        // bits could overfill the 64-bit accumulator.
        if (extra >= 64 - 7 - kStateBits)
            bits.flush();
        bits.addMasked(s.literalLength, llBits);
        bits.addMasked(s.matchLength - 3, mlBits);
        if (extra > 56)
            bits.flush();
        bits.addMasked(s.offsetValue, ofCode);
        bits.flush();
    }
    mlState.flush(bits);
    ofState.flush(bits);
    llState.flush(bits);
    return bits.finishBackward();
}

}  // namespace

void SequenceCodes::reserve(std::size_t sequences)
{
    literalLengths.resize(sequences);
    offsets.resize(sequences);
    matchLengths.resize(sequences);
}

std::size_t encodeSequences(std::uint8_t* out, std::size_t capacity, const std::vector<Sequence>& sequences,
                            const SequenceTables& previous, SequenceTables& next, Strategy strategy,
                            SequenceCodes& codes)
{
    const std::size_t count = sequences.size();
    if (capacity < kMaxSequenceCountBytes + 1)
        return 0;
    std::uint8_t* op = out + writeSequenceCount(out, count);
    if (count == 0) {
        // No tables are sent; later blocks keep the previous ones.
        std::memcpy(&next, &previous, sizeof next);
        return static_cast<std::size_t>(op - out);
    }

    CodeCounts counts;
    countCodes(sequences, codes, counts);
    const std::uint8_t* lastDescription = nullptr;
    const std::size_t tables = writeTables(op, capacity - static_cast<std::size_t>(op - out), codes, counts, count,
                                           previous, next, strategy, lastDescription);
    if (tables == 0)
        return 0;
    op += tables;
    const std::size_t stream = writeBitstream(op, out + capacity, sequences, codes, next);
    if (stream == 0)
        return 0;
    op += stream;
    // Some older decoders misread a table description that has fewer than
    // four bytes from its start to the end of the section.
    if (lastDescription != nullptr && op - lastDescription < 4)
        return 0;
    return static_cast<std::size_t>(op - out);
}

}  // namespace ferro::codecs::zstd
