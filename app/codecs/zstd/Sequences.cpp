// Sequence tables and the sequence loop. Each sequence is decoded from the
// three FSE states and executed at once: its literals and its match are copied
// 16 bytes at a time into the window's workspace, whose spare bytes absorb the
// overshoot.
#include "codecs/zstd/Sequences.h"

#include "codecs/CodecErrors.h"
#include "codecs/MatchCopy.h"
#include "codecs/Require.h"
#include "codecs/zstd/BitReader.h"
#include "codecs/zstd/Format.h"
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

// Whether the offset table sends a fair share of matches beyond what the
// cache holds (codes of 20 and up: a mebibyte or more back).
bool farOffsetsCommon(const SequenceTable& table)
{
    constexpr unsigned kFarCode = 20;
    const unsigned size = 1u << table.accuracyLog;
    unsigned far = 0;
    for (unsigned i = 0; i < size; ++i)
        far += table.cells[i].extraBits >= kFarCode;
    // At least 1 in 32 states.
    return far * 32 >= size;
}

// A match that starts in the history left by a recycle and may run on into
// the current fill, which follows the history in the output.
void copyFromHistory(const BlockTarget& t, std::size_t position, std::size_t offset, std::size_t length)
{
    const std::size_t behind = offset - position;  // bytes before position 0
    const std::size_t history = t.historyEnd > t.historyFloor ? t.historyEnd - t.historyFloor : 0;
    require<Fail>(behind <= history,
                  [&] { return "Match offset " + std::to_string(offset) + " reaches before the start of the output"; });
    const std::size_t fromHistory = std::min(length, behind);
    std::memcpy(t.base + position, t.base + t.historyEnd - behind, fromHistory);
    if (length > fromHistory)
        copyMatchWide(t.base + position + fromHistory, position + fromHistory, length - fromHistory);
}

struct Decoded {
    std::size_t literalLength, matchLength, offset;
};

struct SequenceCells {
    const SequenceCell* ll;
    const SequenceCell* of;
    const SequenceCell* ml;
};

// Everything the sequence loop updates, in one small value that the loops
// copy into locals: output bytes are stored through byte pointers, which may
// alias any memory whose address was taken, and state kept there would be
// reloaded after every copy.
struct SequenceLoop {
    BackwardBitReader bits;
    unsigned llState, ofState, mlState;
    std::size_t rep0, rep1, rep2;
    std::uint8_t* base;
    std::size_t p;      // output position in the window array
    std::size_t limit;  // end of the block's room
    const std::uint8_t* lit;
    const std::uint8_t* litEnd;
};

// Decodes one sequence and resolves its offset. `updateStates` is false for
// the last sequence, after which the states are not updated.
[[gnu::always_inline]] inline Decoded decodeSequence(SequenceLoop& s, const SequenceCells& cells, bool updateStates)
{
    const SequenceCell ll = cells.ll[s.llState];
    const SequenceCell of = cells.of[s.ofState];
    const SequenceCell ml = cells.ml[s.mlState];
    // Extra bits in the order offset, match length, literal length; then the
    // state updates in the order literal lengths, match lengths, offsets.
    // After a reload at most 7 bits are used, so up to 57 more fit in the
    // container.
    const std::size_t offsetValue = of.baseValue + s.bits.read(of.extraBits);
    const std::size_t matchLength = ml.baseValue + s.bits.read(ml.extraBits);
    if (of.extraBits + ml.extraBits + ll.extraBits + ll.nbBits + ml.nbBits + of.nbBits > 56)
        s.bits.reload();
    const std::size_t literalLength = ll.baseValue + s.bits.read(ll.extraBits);
    if (updateStates) {
        s.llState = ll.newStateBase + static_cast<unsigned>(s.bits.read(ll.nbBits));
        s.mlState = ml.newStateBase + static_cast<unsigned>(s.bits.read(ml.nbBits));
        s.ofState = of.newStateBase + static_cast<unsigned>(s.bits.read(of.nbBits));
    }
    s.bits.reload();
    require<Fail>(!s.bits.overflowed(), "Sequence bitstream was not fully consumed");

    std::size_t offset;
    if (offsetValue > 3) {
        offset = offsetValue - 3;
        s.rep2 = s.rep1;
        s.rep1 = s.rep0;
        s.rep0 = offset;
    } else {
        // Repeat offsets; with no literals before the match the codes shift
        // by one, and the last one means "first repeat minus one".
        const std::size_t index = offsetValue - 1 + (literalLength == 0 ? 1 : 0);
        if (index == 0) {
            offset = s.rep0;
        } else {
            if (index == 1) {
                offset = s.rep1;
            } else {
                offset = index == 2 ? s.rep2 : s.rep0 - 1;
                s.rep2 = s.rep1;
            }
            require<Fail>(offset != 0, "Repeat offset underflows");
            s.rep1 = s.rep0;
            s.rep0 = offset;
        }
    }
    return {literalLength, matchLength, offset};
}

[[gnu::always_inline]] inline void executeSequence(SequenceLoop& s, const Decoded& d, const BlockTarget& target)
{
    require<Fail>(d.literalLength <= static_cast<std::size_t>(s.litEnd - s.lit) && d.literalLength <= s.limit - s.p &&
                      d.matchLength <= s.limit - s.p - d.literalLength,
                  "Sequences ran past the block");
    copyLiteralsWide(s.base + s.p, s.lit, d.literalLength);
    s.p += d.literalLength;
    s.lit += d.literalLength;
    if (d.offset <= s.p) [[likely]]
        copyMatchWide(s.base + s.p, d.offset, d.matchLength);
    else
        copyFromHistory(target, s.p, d.offset, d.matchLength);
    s.p += d.matchLength;
}

// Match sources mostly near (in cache): each sequence is executed as soon as
// it is decoded.
void runSequences(SequenceLoop& loop, const SequenceCells& cells, std::size_t count, const BlockTarget& target)
{
    SequenceLoop s = loop;
    for (std::size_t i = 1; i < count; ++i)
        executeSequence(s, decodeSequence(s, cells, true), target);
    executeSequence(s, decodeSequence(s, cells, false), target);
    loop = s;
}

// Far match sources would miss the cache one by one: sequences are decoded
// kAhead ahead of their execution and each source is prefetched when decoded.
void runSequencesPrefetching(SequenceLoop& loop, const SequenceCells& cells, std::size_t count,
                             const BlockTarget& target)
{
    constexpr std::size_t kAhead = 8;
    SequenceLoop s = loop;
    Decoded ahead[kAhead];
    std::size_t decodedEnd = s.p;  // output position after the decoded sequences
    std::size_t decoded = 0;
    auto decodeAndPrefetch = [&]() {
        ++decoded;
        const Decoded d = decodeSequence(s, cells, decoded < count);
        decodedEnd += d.literalLength;
        if (d.offset <= decodedEnd && decodedEnd <= s.limit)
            __builtin_prefetch(s.base + decodedEnd - d.offset);
        decodedEnd += d.matchLength;
        return d;
    };
    const std::size_t firstBatch = std::min(count, kAhead);
    for (std::size_t i = 0; i < firstBatch; ++i)
        ahead[i] = decodeAndPrefetch();
    for (std::size_t i = 0; i < count; ++i) {
        const Decoded d = ahead[i % kAhead];
        if (decoded < count)
            ahead[i % kAhead] = decodeAndPrefetch();
        executeSequence(s, d, target);
    }
    loop = s;
}

}  // namespace

std::size_t decodeSequences(ByteView section, const std::uint8_t* literals, std::size_t literalCount,
                            SequencesState& state, const BlockTarget& target)
{
    const std::size_t size = section.size();
    require<Fail>(size != 0, "Sequences section is empty");
    const std::uint8_t* s = section.data();
    std::size_t pos = sequenceCountBytes(s[0]);
    require<Fail>(size >= pos, "Sequence count is truncated");
    const std::size_t count = readSequenceCount(s);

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
    for (const int code : {SequencesState::literalsLength, SequencesState::offset, SequencesState::matchLength})
        pos += readTable(code, readTableMode(static_cast<std::uint8_t>(modes), code), section.subspan(pos), state);
    require<Fail>(pos < size, "Sequence bitstream is missing");
    const ByteView stream = section.subspan(pos);
    require<Fail>(stream.back() != 0, "Bitstream ends in a zero byte");

    SequenceLoop loop;
    BackwardBitReader::Pad pad;
    loop.bits.init(stream.data(), stream.size(), pad);
    const SequenceTable& llTable = *state.table[SequencesState::literalsLength];
    const SequenceTable& ofTable = *state.table[SequencesState::offset];
    const SequenceTable& mlTable = *state.table[SequencesState::matchLength];
    // Initial states in the order literal lengths, offsets, match lengths.
    loop.llState = static_cast<unsigned>(loop.bits.read(llTable.accuracyLog));
    loop.ofState = static_cast<unsigned>(loop.bits.read(ofTable.accuracyLog));
    loop.mlState = static_cast<unsigned>(loop.bits.read(mlTable.accuracyLog));
    loop.bits.reload();
    loop.rep0 = state.repeatOffsets[0];
    loop.rep1 = state.repeatOffsets[1];
    loop.rep2 = state.repeatOffsets[2];
    loop.base = base;
    loop.p = start;
    loop.limit = limit;
    loop.lit = literals;
    loop.litEnd = literals + literalCount;
    const SequenceCells cells{llTable.cells, ofTable.cells, mlTable.cells};

    if (farOffsetsCommon(ofTable))
        runSequencesPrefetching(loop, cells, count, target);
    else
        runSequences(loop, cells, count, target);

    require<Fail>(loop.bits.finished(), "Sequence bitstream was not fully consumed");
    state.repeatOffsets[0] = loop.rep0;
    state.repeatOffsets[1] = loop.rep1;
    state.repeatOffsets[2] = loop.rep2;

    const std::uint8_t* const lit = loop.lit;
    const std::uint8_t* const litEnd = loop.litEnd;
    std::size_t p = loop.p;
    const std::size_t rest = static_cast<std::size_t>(litEnd - lit);
    require<Fail>(rest <= limit - p, "Block output is larger than a block");
    std::memcpy(base + p, lit, rest);
    p += rest;
    return p - start;
}

}  // namespace ferro::codecs::zstd
