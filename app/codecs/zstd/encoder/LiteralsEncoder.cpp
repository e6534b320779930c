// Literals sections. Huffman coding is tried only when it can pay: enough
// literals, no sign of incompressible bytes, and a gain over raw of at least
// (size >> minGainLog) + 2 bytes; otherwise the bytes go raw or as one RLE byte.
#include "codecs/zstd/encoder/LiteralsEncoder.h"

#include "codecs/zstd/Format.h"
#include "codecs/zstd/encoder/FseEncoder.h"
#include "common/Endian.h"

#include <algorithm>
#include <cstring>

namespace ferro::codecs::zstd {

namespace {

// The type's bits of a literals section header.
constexpr std::uint32_t kRaw = static_cast<std::uint32_t>(LiteralsType::raw);
constexpr std::uint32_t kRle = static_cast<std::uint32_t>(LiteralsType::rle);
constexpr std::uint32_t kCompressed = static_cast<std::uint32_t>(LiteralsType::compressed);
constexpr std::uint32_t kTreeless = static_cast<std::uint32_t>(LiteralsType::treeless);

// Incompressible-looking blocks are sampled at both ends first.
constexpr std::size_t kSampleBytes = 4096;
// With 40960 or more literals the two 4096-byte samples cannot overlap, and they read at most a
// fifth of the bytes.
constexpr std::size_t kSampleMinLiterals = 10 * kSampleBytes;

// 64 up to the lazy strategies, then halved with each optimal one: 32 for
// btopt, 16 for btultra, 8 for btultra2.
std::size_t minLiteralsToCompress(Strategy strategy)
{
    // The cap of 3 on the shift is what holds every strategy below btopt at 8 << 3 = 64.
    return std::size_t{8} << std::min(static_cast<int>(Strategy::btultra2) - static_cast<int>(strategy), 3);
}

// Also the fallback for each failed attempt in encodeLiterals: it rewrites out from its first
// byte, so a half-written Huffman body there does no harm.
std::size_t writeRawLiterals(std::uint8_t* out, std::size_t capacity, const std::uint8_t* src, std::size_t size)
{
    // The size gets 5 bits in one byte, 12 bits in two or 20 bits in three, hence the steps after
    // 31 and 4095.
    const std::size_t header = 1 + (size > 31 ? 1 : 0) + (size > 4095 ? 1 : 0);
    if (header + size > capacity)
        return 0;
    const auto n = static_cast<std::uint32_t>(size);
    switch (header) {
    case 1:
        // The one-byte form is marked by a zero in bit 2 alone, so the size can start at bit 3;
        // the longer forms use bits 2 and 3 and start it at bit 4.
        out[0] = static_cast<std::uint8_t>(kRaw | n << 3);
        break;
    case 2:
        storeLe16(out, static_cast<std::uint16_t>(kRaw | 1u << 2 | n << 4));
        break;
    default: {
        const std::uint32_t v = kRaw | 3u << 2 | n << 4;
        out[0] = static_cast<std::uint8_t>(v);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v >> 16);
        break;
    }
    }
    // An empty section may come with a null src, which memcpy must not be given even for zero
    // bytes.
    if (size > 0)
        std::memcpy(out + header, src, size);
    return header + size;
}

std::size_t writeRleLiterals(std::uint8_t* out, std::size_t capacity, std::uint8_t byte, std::size_t size)
{
    const std::size_t header = 1 + (size > 31 ? 1 : 0) + (size > 4095 ? 1 : 0);
    if (header + 1 > capacity)
        return 0;
    const auto n = static_cast<std::uint32_t>(size);
    const std::uint32_t v = header == 1 ? (kRle | n << 3)
        : header == 2                   ? (kRle | 1u << 2 | n << 4)
                                        : (kRle | 3u << 2 | n << 4);
    // Low byte first, the same order storeLe16 gives the raw header.
    for (std::size_t i = 0; i < header; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    out[header] = byte;
    return header + 1;
}

// The largest single byte count of a sample.
std::uint32_t largestCount(const std::uint8_t* src, std::size_t size)
{
    std::uint32_t counts[256] = {};
    for (std::size_t i = 0; i < size; ++i)
        ++counts[src[i]];
    return *std::max_element(counts, counts + 256);
}

}  // namespace

void countBytes(const std::uint8_t* src, std::size_t size, ByteHistogram& histogram)
{
    // Four tables so that runs of one byte do not serialise on one counter.
    std::uint32_t tables[4][256];
    std::memset(tables, 0, sizeof tables);
    std::size_t i = 0;
    // Each table takes two bytes of every eight, four apart, so neighbouring equal bytes land on
    // different counters.
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t v = loadLe64(src + i);
        ++tables[0][v & 0xFF];
        ++tables[1][v >> 8 & 0xFF];
        ++tables[2][v >> 16 & 0xFF];
        ++tables[3][v >> 24 & 0xFF];
        ++tables[0][v >> 32 & 0xFF];
        ++tables[1][v >> 40 & 0xFF];
        ++tables[2][v >> 48 & 0xFF];
        ++tables[3][v >> 56];
    }
    for (; i < size; ++i)
        ++tables[0][src[i]];
    histogram.maxSymbol = 0;
    histogram.largest = 0;
    // Symbols are visited in ascending order, so the last one with a count is the maximum; empty
    // input leaves both fields 0.
    for (unsigned s = 0; s < 256; ++s) {
        const std::uint32_t c = tables[0][s] + tables[1][s] + tables[2][s] + tables[3][s];
        histogram.counts[s] = c;
        if (c != 0)
            histogram.maxSymbol = s;
        histogram.largest = std::max(histogram.largest, c);
    }
}

std::size_t encodeLiterals(std::uint8_t* out, std::size_t capacity, const std::uint8_t* literals, std::size_t size,
                           const LiteralsTables& previous, LiteralsTables& next, const CompressionParameters& params,
                           bool suspectIncompressible)
{
    // Set before any early return: a raw or RLE section carries no table, so the earlier one stays
    // available to later blocks.
    next = previous;
    if (params.literalCompressionDisabled() || size < minLiteralsToCompress(params.strategy))
        return writeRawLiterals(out, capacity, literals, size);

    if (suspectIncompressible && size >= kSampleMinLiterals) {
        const std::uint32_t sampled =
            largestCount(literals, kSampleBytes) + largestCount(literals + size - kSampleBytes, kSampleBytes);
        // The limit is (8192 >> 7) + 4 = 68, while evenly spread bytes would average 16 per value
        // in each sample, 32 for the two together.
        if (sampled <= ((2 * kSampleBytes) >> 7) + 4)
            return writeRawLiterals(out, capacity, literals, size);
    }

    ByteHistogram histogram;
    countBytes(literals, size, histogram);
    if (histogram.largest == size)
        return writeRleLiterals(out, capacity, literals[0], size);
    // Too flat a histogram to pay: with 1000 literals, raw is chosen when no byte occurs more than
    // 7 + 4 = 11 times.
    if (histogram.largest <= (size >> 7) + 4)
        return writeRawLiterals(out, capacity, literals, size);

    // Both sizes share one field width: 10 bits below 1024, 14 below 16384, 18 above. The coded
    // size fits as well because only a result smaller than size is kept. Fixing the header length
    // now lets the body be written in place.
    const std::size_t header = 3 + (size >= 1024 ? 1 : 0) + (size >= 16384 ? 1 : 0);
    if (capacity < header + 16)
        return writeRawLiterals(out, capacity, literals, size);
    const bool oneStream = size < 256;
    std::uint8_t* body = out + header;
    const std::size_t room = capacity - header;

    // A byte without a code in the old table could not be written at all, so one such byte rules
    // out reuse.
    const bool canReuse = previous.reusable && huffmanCodesAll(previous.table, histogram.counts, histogram.maxSymbol);
    const HuffmanCodeTable* table = nullptr;
    std::size_t description = 0;
    HuffmanCodeTable fresh;
    if (canReuse && params.strategy < Strategy::lazy && size <= 1024) {
        // Small blocks of the fast strategies keep the table without weighing it.
        table = &previous.table;
    } else {
        const unsigned maxBits = fseOptimalLog(kHuffmanMaxCodeBits, size, histogram.maxSymbol, 1);
        buildHuffmanTable(fresh, histogram.counts, histogram.maxSymbol, maxBits);
        // Written straight into the output before the tables are compared; if the old table wins,
        // description returns to 0 and the streams overwrite it.
        description = writeHuffmanDescription(body, room, fresh);
        if (canReuse) {
            const std::size_t oldSize = huffmanEstimate(previous.table, histogram.counts, histogram.maxSymbol);
            const std::size_t newSize = huffmanEstimate(fresh, histogram.counts, histogram.maxSymbol);
            // The old table wins ties, as it needs no description: with 60 bytes of description
            // and an estimate of 900 for the new table, an old estimate of 950 is kept because 950
            // <= 960.
            if (description == 0 || oldSize <= description + newSize || description + 12 >= size) {
                table = &previous.table;
                description = 0;
            }
        }
        if (table == nullptr) {
            if (description == 0 || description + 12 >= size)
                return writeRawLiterals(out, capacity, literals, size);
            table = &fresh;
        }
    }

    const std::size_t streams = oneStream
        ? encodeHuffmanOneStream(body + description, room - description, literals, size, *table)
        : encodeHuffmanFourStreams(body + description, room - description, literals, size, *table);
    const std::size_t coded = description + streams;
    const std::size_t minGain = (size >> params.minGainLog()) + 2;
    // The estimates only chose the table; the real size decides here. If minGainLog() is 6, 1000
    // literals need a gain above 15 + 2 = 17, so 982 coded bytes are kept and 983 go raw.
    if (streams == 0 || coded >= size - minGain)
        return writeRawLiterals(out, capacity, literals, size);

    const std::uint32_t type = table == &fresh ? kCompressed : kTreeless;
    // Recorded only after the last raw fallback: a table whose description was never sent must not
    // be offered for reuse, since the decoder would not have it.
    if (table == &fresh) {
        next.table = fresh;
        next.reusable = true;
    }
    const auto n = static_cast<std::uint32_t>(size);
    const auto c = static_cast<std::uint32_t>(coded);
    switch (header) {
    case 3: {
        // Two type bits, two format bits and two 10-bit sizes fill the 24 bits. One stream occurs
        // only in this form, as it needs fewer than 256 literals.
        const std::uint32_t v = type | (oneStream ? 0u : 1u) << 2 | n << 4 | c << 14;
        out[0] = static_cast<std::uint8_t>(v);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v >> 16);
        break;
    }
    case 4:
        storeLe32(out, type | 2u << 2 | n << 4 | c << 18);
        break;
    default:
        // The fields take 40 bits, so the word holds just the low 10 bits of c and the fifth byte
        // the other 8: c = 20000 splits into 544 and 19.
        storeLe32(out, type | 3u << 2 | n << 4 | c << 22);
        out[4] = static_cast<std::uint8_t>(c >> 10);
        break;
    }
    return header + coded;
}

}  // namespace ferro::codecs::zstd
