// Sequence tables and the sequence loop. Each sequence is decoded from the
// three FSE states and executed at once: its literals and its match are copied
// 16 bytes at a time into the window's workspace, whose spare bytes absorb the
// overshoot.
#include "codecs/zstd/Sequences.h"

#include "codecs/CodecErrors.h"
#include "codecs/MatchCopy.h"
#include "codecs/Require.h"
#include "codecs/zstd/BitReader.h"
#include "codecs/zstd/Fse.h"
#include "codecs/zstd/Tables.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace ferro::codecs::zstd {

namespace {

using Fail = ZstdSequencesException;

enum class TableMode { predefined = 0, rle = 1, fse = 2, repeat = 3 };

struct CodeInfo {
    unsigned maxSymbol;
    unsigned maxLog;
};
constexpr CodeInfo kCodes[3] = {
    {kLiteralsLengthMaxSymbol, kLiteralsLengthMaxLog},
    {kOffsetMaxSymbol, kOffsetMaxLog},
    {kMatchLengthMaxSymbol, kMatchLengthMaxLog},
};

SequenceCell cellFor(int code, unsigned symbol)
{
    switch (code) {
    case SequencesState::literalsLength:
        return {kLiteralsLengthBaseline[symbol], 0, 0, kLiteralsLengthExtraBits[symbol]};
    case SequencesState::matchLength:
        return {kMatchLengthBaseline[symbol], 0, 0, kMatchLengthExtraBits[symbol]};
    default:
        // Offset code N: Offset_Value = (1 << N) + N extra bits.
        return {1u << symbol, 0, 0, static_cast<std::uint8_t>(symbol)};
    }
}

void buildSequenceTable(int code, const FseDistribution& distribution, SequenceTable& table)
{
    FseCell cells[1u << kFseMaxLog];
    buildFseTable(distribution, cells);
    const unsigned size = 1u << distribution.accuracyLog;
    for (unsigned i = 0; i < size; ++i) {
        SequenceCell c = cellFor(code, cells[i].symbol);
        c.newStateBase = cells[i].newStateBase;
        c.nbBits = cells[i].nbBits;
        table.cells[i] = c;
    }
    table.accuracyLog = distribution.accuracyLog;
}

template <std::size_t N>
FseDistribution distributionOf(const std::array<std::int16_t, N>& probabilities, unsigned log)
{
    FseDistribution d;
    for (std::size_t i = 0; i < N; ++i)
        d.probability[i] = probabilities[i];
    d.symbolCount = N;
    d.accuracyLog = log;
    return d;
}

// The predefined tables, built on first use and only read afterwards.
const SequenceTable* predefinedTables()
{
    static const auto tables = [] {
        auto t = std::make_unique<SequenceTable[]>(3);
        buildSequenceTable(SequencesState::literalsLength,
                           distributionOf(kLiteralsLengthDefault, kLiteralsLengthDefaultLog), t[0]);
        buildSequenceTable(SequencesState::offset, distributionOf(kOffsetDefault, kOffsetDefaultLog), t[1]);
        buildSequenceTable(SequencesState::matchLength, distributionOf(kMatchLengthDefault, kMatchLengthDefaultLog),
                           t[2]);
        return t;
    }();
    return tables.get();
}

// Reads one code's table by its mode; returns the bytes it took.
std::size_t readTable(int code, TableMode mode, ByteView rest, SequencesState& state)
{
    switch (mode) {
    case TableMode::predefined:
        state.table[code] = &predefinedTables()[code];
        return 0;
    case TableMode::rle: {
        require<Fail>(!rest.empty(), "RLE table symbol is missing");
        const unsigned symbol = rest[0];
        require<Fail>(symbol <= kCodes[code].maxSymbol,
                      [&] { return "RLE table symbol " + std::to_string(symbol) + " is too large"; });
        SequenceTable& table = state.own[code];
        table.accuracyLog = 0;
        table.cells[0] = cellFor(code, symbol);
        state.table[code] = &table;
        return 1;
    }
    case TableMode::fse: {
        FseDistribution distribution;
        const std::size_t used = readFseDistribution(rest, kCodes[code].maxSymbol, kCodes[code].maxLog, distribution);
        buildSequenceTable(code, distribution, state.own[code]);
        state.table[code] = &state.own[code];
        return used;
    }
    case TableMode::repeat:
        require<Fail>(state.table[code] != nullptr, "Repeat mode with no table to repeat");
        return 0;
    }
    return 0;
}

// A match that starts in the history left by a recycle and may run on into
// the current fill, which follows the history in the output.
void copyFromHistory(const BlockTarget& t, std::size_t position, std::size_t offset, std::size_t length)
{
    const std::size_t behind = offset - position;  // bytes before position 0
    const std::size_t history = t.historyEnd > t.historyFloor ? t.historyEnd - t.historyFloor : 0;
    require<Fail>(behind <= history, [&] {
        return "Match offset " + std::to_string(offset) + " reaches before the start of the output";
    });
    const std::size_t fromHistory = std::min(length, behind);
    std::memcpy(t.base + position, t.base + t.historyEnd - behind, fromHistory);
    if (length > fromHistory)
        copyMatchWide(t.base + position + fromHistory, position + fromHistory, length - fromHistory);
}

}  // namespace

std::size_t decodeSequences(ByteView section, const std::uint8_t* literals, std::size_t literalCount,
                            SequencesState& state, const BlockTarget& target)
{
    const std::size_t size = section.size();
    require<Fail>(size != 0, "Sequences section is empty");
    const std::uint8_t* s = section.data();
    std::size_t count;
    std::size_t pos;
    if (s[0] < 128) {
        count = s[0];
        pos = 1;
    } else if (s[0] < 255) {
        require<Fail>(size >= 2, "Sequence count is truncated");
        count = (std::size_t(s[0] - 128) << 8) + s[1];
        pos = 2;
    } else {
        require<Fail>(size >= 3, "Sequence count is truncated");
        count = s[1] + (std::size_t(s[2]) << 8) + 0x7F00;
        pos = 3;
    }

    std::uint8_t* const base = target.base;
    const std::size_t start = target.start;
    const std::size_t limit = start + target.blockMax;
    if (count == 0) {
        require<Fail>(pos == size, "Extraneous data present in the sequences section");
        require<Fail>(literalCount <= target.blockMax, "Block output is larger than a block");
        std::memcpy(base + start, literals, literalCount);
        return literalCount;
    }

    require<Fail>(pos < size, "Compression modes byte is missing");
    const unsigned modes = s[pos++];
    require<Fail>((modes & 3) == 0, "Reserved bits in the compression modes");
    pos += readTable(SequencesState::literalsLength, static_cast<TableMode>(modes >> 6 & 3), section.subspan(pos), state);
    pos += readTable(SequencesState::offset, static_cast<TableMode>(modes >> 4 & 3), section.subspan(pos), state);
    pos += readTable(SequencesState::matchLength, static_cast<TableMode>(modes >> 2 & 3), section.subspan(pos), state);
    require<Fail>(pos < size, "Sequence bitstream is missing");
    const ByteView stream = section.subspan(pos);
    require<Fail>(stream.back() != 0, "Bitstream ends in a zero byte");

    BackwardBitReader bits;
    BackwardBitReader::Pad pad;
    bits.init(stream.data(), stream.size(), pad);
    const SequenceTable& llTable = *state.table[SequencesState::literalsLength];
    const SequenceTable& ofTable = *state.table[SequencesState::offset];
    const SequenceTable& mlTable = *state.table[SequencesState::matchLength];
    // Initial states in the order literal lengths, offsets, match lengths.
    unsigned llState = static_cast<unsigned>(bits.read(llTable.accuracyLog));
    unsigned ofState = static_cast<unsigned>(bits.read(ofTable.accuracyLog));
    unsigned mlState = static_cast<unsigned>(bits.read(mlTable.accuracyLog));
    bits.reload();

    // Locals, not the frame state: stores of output bytes may alias memory,
    // and would force these to be reloaded after every copy.
    std::size_t rep[3] = {state.repeatOffsets[0], state.repeatOffsets[1], state.repeatOffsets[2]};
    const SequenceCell* const llCells = llTable.cells;
    const SequenceCell* const ofCells = ofTable.cells;
    const SequenceCell* const mlCells = mlTable.cells;

    // Sequences are decoded kAhead ahead of their execution, and the source
    // of each match is prefetched when it is decoded: with large windows the
    // match sources lie far back and would otherwise miss the cache one by one.
    struct Decoded {
        std::size_t literalLength, matchLength, offset;
    };
    constexpr std::size_t kAhead = 8;
    Decoded ahead[kAhead];
    std::size_t decodedEnd = start;  // output position after the decoded sequences
    std::size_t next = 0;             // sequences decoded so far
    auto decodeNext = [&]() -> Decoded {
        const SequenceCell ll = llCells[llState];
        const SequenceCell of = ofCells[ofState];
        const SequenceCell ml = mlCells[mlState];
        // Extra bits in the order offset, match length, literal length; then
        // the state updates in the order literal lengths, match lengths,
        // offsets (none after the last sequence). After a reload at most 7
        // bits are used, so up to 57 more fit in the container.
        const std::size_t offsetValue = of.baseValue + bits.read(of.extraBits);
        const std::size_t matchLength = ml.baseValue + bits.read(ml.extraBits);
        if (of.extraBits + ml.extraBits + ll.extraBits + ll.nbBits + ml.nbBits + of.nbBits > 56)
            bits.reload();
        const std::size_t literalLength = ll.baseValue + bits.read(ll.extraBits);
        if (++next < count) {
            llState = ll.newStateBase + static_cast<unsigned>(bits.read(ll.nbBits));
            mlState = ml.newStateBase + static_cast<unsigned>(bits.read(ml.nbBits));
            ofState = of.newStateBase + static_cast<unsigned>(bits.read(of.nbBits));
        }
        bits.reload();
        require<Fail>(!bits.overflowed(), "Sequence bitstream was not fully consumed");

        std::size_t offset;
        if (offsetValue > 3) {
            offset = offsetValue - 3;
            rep[2] = rep[1];
            rep[1] = rep[0];
            rep[0] = offset;
        } else {
            // Repeat offsets; with no literals before the match the codes
            // shift by one, and the last one means "first repeat minus one".
            const std::size_t index = offsetValue - 1 + (literalLength == 0 ? 1 : 0);
            if (index == 0) {
                offset = rep[0];
            } else {
                offset = index == 3 ? rep[0] - 1 : rep[index];
                require<Fail>(offset != 0, "Repeat offset underflows");
                if (index != 1)
                    rep[2] = rep[1];
                rep[1] = rep[0];
                rep[0] = offset;
            }
        }
        decodedEnd += literalLength;
        if (offset <= decodedEnd && decodedEnd <= limit)
            __builtin_prefetch(base + decodedEnd - offset);
        decodedEnd += matchLength;
        return {literalLength, matchLength, offset};
    };

    const std::uint8_t* lit = literals;
    const std::uint8_t* const litEnd = literals + literalCount;
    std::size_t p = start;
    const std::size_t firstBatch = std::min(count, kAhead);
    for (std::size_t i = 0; i < firstBatch; ++i)
        ahead[i] = decodeNext();
    for (std::size_t i = 0; i < count; ++i) {
        const Decoded d = ahead[i % kAhead];
        if (next < count)
            ahead[i % kAhead] = decodeNext();
        const std::size_t literalLength = d.literalLength;
        const std::size_t matchLength = d.matchLength;
        const std::size_t offset = d.offset;
        require<Fail>(literalLength <= static_cast<std::size_t>(litEnd - lit) && literalLength <= limit - p &&
                          matchLength <= limit - p - literalLength,
                      "Sequences ran past the block");
        copyLiteralsWide(base + p, lit, literalLength);
        p += literalLength;
        lit += literalLength;
        if (offset <= p) [[likely]]
            copyMatchWide(base + p, offset, matchLength);
        else
            copyFromHistory(target, p, offset, matchLength);
        p += matchLength;
    }
    require<Fail>(bits.finished(), "Sequence bitstream was not fully consumed");
    state.repeatOffsets[0] = rep[0];
    state.repeatOffsets[1] = rep[1];
    state.repeatOffsets[2] = rep[2];

    const std::size_t rest = static_cast<std::size_t>(litEnd - lit);
    require<Fail>(rest <= limit - p, "Block output is larger than a block");
    std::memcpy(base + p, lit, rest);
    p += rest;
    return p - start;
}

}  // namespace ferro::codecs::zstd
