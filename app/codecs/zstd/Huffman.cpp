// Huffman trees and streams of zstd literals (RFC 8878, section 4.2). Streams
// are decoded through a table of 2^tableLog cells indexed by the next tableLog
// bits; four streams are decoded interleaved while all of them are long enough
// to reload without looking at their start, then each is finished carefully.
#include "codecs/zstd/Huffman.h"

#include "codecs/CodecErrors.h"
#include "codecs/Require.h"
#include "codecs/zstd/BitReader.h"
#include "codecs/zstd/Fse.h"
#include "codecs/zstd/Tables.h"

#include <bit>
#include <string>

namespace ferro::codecs::zstd {

namespace {

using Fail = ZstdHuffmanException;

// Weights of the FSE-compressed form: two states take turns on one bitstream
// until a state update runs past its start; the other state then gives the
// last weight.
unsigned decodeFseWeights(ByteView region, std::uint8_t* weights)
{
    FseDistribution distribution;
    const std::size_t used = readFseDistribution(region, kHuffmanWeightsMaxSymbol, kHuffmanWeightsMaxLog, distribution);
    const ByteView stream = region.subspan(used);
    require<Fail>(!stream.empty() && stream.back() != 0, "Weight bitstream is empty or unterminated");
    FseCell cells[1u << kHuffmanWeightsMaxLog];
    buildFseTable(distribution, cells);

    BackwardBitReader bits;
    BackwardBitReader::Pad pad;
    bits.init(stream.data(), stream.size(), pad);
    const unsigned log = distribution.accuracyLog;
    unsigned state[2];
    state[0] = static_cast<unsigned>(bits.read(log));
    state[1] = static_cast<unsigned>(bits.read(log));
    bits.reload();
    require<Fail>(!bits.overflowed(), "Weight bitstream lacks its two initial states");

    unsigned count = 0;
    auto emit = [&](unsigned s) {
        require<Fail>(count < kHuffmanMaxWeights, "Too many weights");
        weights[count++] = cells[s].symbol;
    };
    for (unsigned turn = 0;; turn ^= 1) {
        const FseCell& cell = cells[state[turn]];
        emit(state[turn]);
        state[turn] = cell.newStateBase + static_cast<unsigned>(bits.read(cell.nbBits));
        bits.reload();
        if (bits.overflowed()) {
            emit(state[turn ^ 1]);
            break;
        }
    }
    return count;
}

void buildTable(std::uint8_t* weights, unsigned count, HuffmanTable& table)
{
    require<Fail>(count >= 1 && count <= kHuffmanMaxWeights,
                  [&] { return "Weight count " + std::to_string(count) + " is out of range"; });
    std::uint32_t sum = 0;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned w = weights[i];
        require<Fail>(w <= kHuffmanMaxTableLog,
                      [&] { return "Weight " + std::to_string(w) + " exceeds the longest code allowed"; });
        if (w)
            sum += 1u << (w - 1);
    }
    require<Fail>(sum != 0, "Every weight is zero");
    const unsigned tableLog = static_cast<unsigned>(std::bit_width(sum));
    require<Fail>(tableLog <= kHuffmanMaxTableLog,
                  [&] { return "Table log " + std::to_string(tableLog) + " is too large"; });
    // The last symbol's weight is implied: it completes the sum to 2^tableLog.
    const std::uint32_t rest = (1u << tableLog) - sum;
    require<Fail>(std::has_single_bit(rest), "Weights do not complete a Huffman tree");
    weights[count] = static_cast<std::uint8_t>(std::bit_width(rest));
    const unsigned symbols = count + 1;

    unsigned perWeight[kHuffmanMaxTableLog + 1] = {};
    for (unsigned s = 0; s < symbols; ++s)
        ++perWeight[weights[s]];
    require<Fail>(perWeight[1] >= 2 && perWeight[1] % 2 == 0, [&] {
        return "A complete tree needs an even count of two or more longest codes, not " + std::to_string(perWeight[1]);
    });
    // Codes are ordered by weight, then symbol: weight-1 symbols take the
    // lowest cells, one cell each; weight w takes 2^(w-1) cells.
    std::uint32_t start[kHuffmanMaxTableLog + 2] = {};
    std::uint32_t position = 0;
    for (unsigned w = 1; w <= tableLog; ++w) {
        start[w] = position;
        position += perWeight[w] << (w - 1);
    }
    require<Fail>(position == 1u << tableLog, "Weights do not fill the table exactly");
    for (unsigned s = 0; s < symbols; ++s) {
        const unsigned w = weights[s];
        if (!w)
            continue;
        const HuffmanCell cell{static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(tableLog + 1 - w)};
        const std::uint32_t n = 1u << (w - 1);
        for (std::uint32_t i = 0; i < n; ++i)
            table.cells[start[w] + i] = cell;
        start[w] += n;
    }
    table.tableLog = tableLog;
}

struct StreamMessages {
    const char* shorter;
    const char* notAtEnd;
};
constexpr StreamMessages kOneStream{"Stream is shorter than its literals", "Stream length does not match its literals"};
constexpr StreamMessages kFastStreams{"A stream is shorter than its literals", "A stream was not consumed to its end"};

inline void decodeSymbol(const HuffmanCell* cells, unsigned tableLog, BackwardBitReader& bits, std::uint8_t*& out)
{
    const HuffmanCell cell = cells[bits.peekIndex(tableLog)];
    *out++ = cell.symbol;
    bits.skip(cell.nbBits);
}

// For loops that reloaded within the last 57 bits.
inline void decodeSymbolFast(const HuffmanCell* cells, unsigned tableLog, BackwardBitReader& bits, std::uint8_t*& out)
{
    const HuffmanCell cell = cells[bits.peekIndexFast(tableLog)];
    *out++ = cell.symbol;
    bits.skip(cell.nbBits);
}

// Decodes the rest of a stream up to `end`, reloading before every symbol so
// that the stream's start is never passed unnoticed, and checks that the
// stream is used up exactly.
void finishStream(const HuffmanTable& table, BackwardBitReader bits, std::uint8_t* out, std::uint8_t* end,
                  const StreamMessages& messages)
{
    const unsigned tableLog = table.tableLog;
    while (bits.farFromStart() && end - out >= 4) {
        bits.reload();
        decodeSymbolFast(table.cells, tableLog, bits, out);
        decodeSymbolFast(table.cells, tableLog, bits, out);
        decodeSymbolFast(table.cells, tableLog, bits, out);
        decodeSymbolFast(table.cells, tableLog, bits, out);
    }
    while (out < end) {
        bits.reload();
        decodeSymbol(table.cells, tableLog, bits, out);
    }
    bits.reload();
    require<Fail>(!bits.overflowed(), messages.shorter);
    require<Fail>(bits.finished(), messages.notAtEnd);
}

}  // namespace

std::size_t readHuffmanTree(ByteView bytes, HuffmanTable& table)
{
    require<Fail>(!bytes.empty(), "Tree description is empty");
    const unsigned header = bytes[0];
    std::uint8_t weights[kHuffmanMaxWeights + 1];
    unsigned count = 0;
    std::size_t size = 0;
    if (header < 128) {
        size = 1 + header;
        require<Fail>(bytes.size() >= size, "Compressed weights are truncated");
        count = decodeFseWeights(bytes.subspan(1, header), weights);
    } else {
        count = header - 127;
        size = 1 + (count + 1) / 2;
        require<Fail>(bytes.size() >= size, "Direct weights are truncated");
        for (unsigned i = 0; i < count; ++i) {
            const std::uint8_t pair = bytes[1 + i / 2];
            weights[i] = i % 2 == 0 ? pair >> 4 : pair & 15;
        }
    }
    buildTable(weights, count, table);
    return size;
}

void decodeHuffmanStream(const HuffmanTable& table, ByteView stream, std::size_t count, std::uint8_t* out)
{
    if (stream.size() >= 8)
        require<Fail>(stream.back() != 0, "Stream ends in a zero byte");
    else
        require<Fail>(!stream.empty() && stream.back() != 0, "Stream is empty or unterminated");
    BackwardBitReader bits;
    BackwardBitReader::Pad pad;
    bits.init(stream.data(), stream.size(), pad);
    if (count == 0)
        require<Fail>(bits.finished(), "Stream owes no symbol but carries bits");
    finishStream(table, bits, out, out + count, kOneStream);
}

void decodeHuffmanFourStreams(const HuffmanTable& table, ByteView streams, std::size_t count, std::uint8_t* out)
{
    // The caller checked the jump table: three nonzero sizes that leave a
    // nonempty fourth stream.
    ByteView stream[4];
    std::size_t at = 6;
    for (int k = 0; k < 3; ++k) {
        const std::size_t size = static_cast<std::size_t>(streams[2 * k] | streams[2 * k + 1] << 8);
        stream[k] = streams.subspan(at, size);
        at += size;
    }
    stream[3] = streams.subspan(at);

    const std::size_t quarter = (count + 3) / 4;
    require<Fail>(3 * quarter <= count, "Stream split does not add up");
    std::uint8_t* begin[4] = {out, out + quarter, out + 2 * quarter, out + 3 * quarter};
    std::uint8_t* end[4] = {begin[1], begin[2], begin[3], out + count};

    const bool allLong =
        stream[0].size() >= 8 && stream[1].size() >= 8 && stream[2].size() >= 8 && stream[3].size() >= 8;
    if (!allLong) {
        for (int k = 0; k < 4; ++k) {
            require<Fail>(!stream[k].empty() && stream[k].back() != 0, "Stream is empty or unterminated");
            BackwardBitReader bits;
            BackwardBitReader::Pad pad;
            bits.init(stream[k].data(), stream[k].size(), pad);
            if (begin[k] == end[k])
                require<Fail>(bits.finished(), "Stream owes no symbol but carries bits");
            finishStream(table, bits, begin[k], end[k], kOneStream);
        }
        return;
    }
    for (int k = 0; k < 4; ++k)
        require<Fail>(stream[k].back() != 0, "Stream ends in a zero byte");
    // An empty fourth share with 8 or more bytes of stream always carries bits.
    require<Fail>(end[3] != begin[3], "Stream owes no symbol but carries bits");
    // All four streams hold 8 bytes or more, so no pad is used.
    BackwardBitReader b0, b1, b2, b3;
    BackwardBitReader::Pad unused;
    b0.init(stream[0].data(), stream[0].size(), unused);
    b1.init(stream[1].data(), stream[1].size(), unused);
    b2.init(stream[2].data(), stream[2].size(), unused);
    b3.init(stream[3].data(), stream[3].size(), unused);
    std::uint8_t* o0 = begin[0];
    std::uint8_t* o1 = begin[1];
    std::uint8_t* o2 = begin[2];
    std::uint8_t* o3 = begin[3];
    const HuffmanCell* cells = table.cells;
    const unsigned tableLog = table.tableLog;
    // After a reload at most 7 bits are used, and 5 codes take at most 55.
    while (b0.farFromStart() && b1.farFromStart() && b2.farFromStart() && b3.farFromStart() && end[3] - o3 >= 5) {
        b0.reload();
        b1.reload();
        b2.reload();
        b3.reload();
        for (int i = 0; i < 5; ++i) {
            decodeSymbolFast(cells, tableLog, b0, o0);
            decodeSymbolFast(cells, tableLog, b1, o1);
            decodeSymbolFast(cells, tableLog, b2, o2);
            decodeSymbolFast(cells, tableLog, b3, o3);
        }
    }
    finishStream(table, b0, o0, end[0], kFastStreams);
    finishStream(table, b1, o1, end[1], kFastStreams);
    finishStream(table, b2, o2, end[2], kFastStreams);
    finishStream(table, b3, o3, end[3], kFastStreams);
}

}  // namespace ferro::codecs::zstd
