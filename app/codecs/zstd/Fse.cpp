// FSE table descriptions and decoding tables, as RFC 8878 section 4.1 defines
// them: probabilities read with a variable number of bits, zero runs of repeat
// flags, and the symbol spread over the table.
#include "codecs/zstd/Fse.h"

#include "codecs/CodecErrors.h"
#include "codecs/Require.h"

#include <bit>
#include <string>

namespace ferro::codecs::zstd {

namespace {

// Forward little-endian bit reader over a table description. Bits past the end
// read as zero; the caller checks how many were used.
class ForwardBits {
public:
    explicit ForwardBits(ByteView bytes) : m_bytes(bytes) {}

    std::uint32_t peek(unsigned n) const
    {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            const std::size_t bit = m_position + i;
            const std::size_t byte = bit >> 3;
            if (byte < m_bytes.size() && (m_bytes[byte] >> (bit & 7) & 1))
                v |= 1u << i;
        }
        return v;
    }
    void skip(unsigned n) { m_position += n; }
    std::uint32_t read(unsigned n)
    {
        const std::uint32_t v = peek(n);
        skip(n);
        return v;
    }
    bool overrun() const { return m_position > m_bytes.size() * 8; }
    std::size_t bytesUsed() const { return (m_position + 7) >> 3; }

private:
    ByteView m_bytes;
    std::size_t m_position = 0;
};

}  // namespace

std::size_t readFseDistribution(ByteView bytes, unsigned maxSymbol, unsigned maxAccuracyLog, FseDistribution& out)
{
    require<ZstdFseException>(!bytes.empty(), "Table description is empty");
    ForwardBits bits(bytes);
    const unsigned accuracyLog = bits.read(4) + 5;
    require<ZstdFseException>(accuracyLog <= maxAccuracyLog, [&] {
        return "Accuracy log " + std::to_string(accuracyLog) + " exceeds the " + std::to_string(maxAccuracyLog) +
            " allowed here";
    });

    const int tableSize = 1 << accuracyLog;
    int remaining = tableSize;  // probability points still to hand out
    unsigned symbol = 0;
    while (remaining > 0 && symbol <= maxSymbol) {
        // Values 0..remaining+1 are coded in nbBits bits, the smallest ones
        // with one bit less.
        const int limit = remaining + 1;
        const unsigned nbBits = static_cast<unsigned>(std::bit_width(static_cast<unsigned>(limit)));
        const int threshold = 1 << (nbBits - 1);
        const int lowCount = 2 * threshold - 1 - limit;  // values with the shorter code
        int value = static_cast<int>(bits.peek(nbBits - 1));
        if (value < lowCount) {
            bits.skip(nbBits - 1);
        } else {
            value = static_cast<int>(bits.peek(nbBits));
            if (value >= threshold)
                value -= lowCount;
            bits.skip(nbBits);
        }
        const int probability = value - 1;
        out.probability[symbol++] = static_cast<std::int16_t>(probability);
        remaining -= probability < 0 ? 1 : probability;
        require<ZstdFseException>(remaining >= 0, "Probabilities overshoot the table size");
        if (probability == 0) {
            // Repeat flags: 2 bits each, the number of further zero
            // probabilities; 3 means another flag follows.
            for (;;) {
                const unsigned repeat = bits.read(2);
                require<ZstdFseException>(!bits.overrun(), "Table description is truncated");
                for (unsigned i = 0; i < repeat; ++i) {
                    require<ZstdFseException>(symbol <= maxSymbol, "Zero run runs past the last symbol");
                    out.probability[symbol++] = 0;
                }
                if (repeat != 3)
                    break;
            }
        }
        require<ZstdFseException>(!bits.overrun(), "Table description is truncated");
    }
    require<ZstdFseException>(remaining == 0, "Probabilities do not add up to the table size");
    out.symbolCount = symbol;
    out.accuracyLog = accuracyLog;
    return bits.bytesUsed();
}

void buildFseTable(const FseDistribution& d, FseCell* cells)
{
    const unsigned tableSize = 1u << d.accuracyLog;
    const unsigned mask = tableSize - 1;
    std::uint16_t next[kFseMaxSymbols];
    std::uint8_t symbols[1u << kFseMaxLog];

    // "Less than 1" symbols take one cell each at the top of the table.
    unsigned high = tableSize - 1;
    for (unsigned s = 0; s < d.symbolCount; ++s) {
        if (d.probability[s] == -1) {
            symbols[high--] = static_cast<std::uint8_t>(s);
            next[s] = 1;
        } else {
            next[s] = static_cast<std::uint16_t>(d.probability[s]);
        }
    }
    // The others are spread with a fixed step, skipping the top cells.
    const unsigned step = (tableSize >> 1) + (tableSize >> 3) + 3;
    unsigned position = 0;
    for (unsigned s = 0; s < d.symbolCount; ++s) {
        for (int i = 0; i < d.probability[s]; ++i) {
            symbols[position] = static_cast<std::uint8_t>(s);
            do
                position = (position + step) & mask;
            while (position > high);
        }
    }
    // Each symbol's cells, in table order, take the states next[s]++; the
    // state's bit count brings it back into the table.
    for (unsigned cell = 0; cell < tableSize; ++cell) {
        const unsigned s = symbols[cell];
        const unsigned state = next[s]++;
        const unsigned nbBits = d.accuracyLog - (static_cast<unsigned>(std::bit_width(state)) - 1);
        cells[cell].symbol = static_cast<std::uint8_t>(s);
        cells[cell].nbBits = static_cast<std::uint8_t>(nbBits);
        cells[cell].newStateBase = static_cast<std::uint16_t>((state << nbBits) - tableSize);
    }
}

}  // namespace ferro::codecs::zstd
