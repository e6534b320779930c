// A small zstd frame writer for the tests, written independently of the
// decoder from RFC 8878: bit writers, FSE table descriptions and encoding,
// Huffman literals with direct weights, and frame/block assembly. It picks no
// good encodings, only valid ones, so that tests can build every block type,
// literals mode, table mode and repeat-offset case with a known output.
#pragma once

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ferro::testing::zstd {

using Bytes = std::vector<std::uint8_t>;

// Bits written LSB first; finish() adds the end mark of a backward stream.
class BitWriter {
public:
    // Writes the low n bits of value; higher bits are dropped. The lowest bit lands in the lowest
    // free position of the current byte.
    void put(std::uint64_t value, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            putBit(value >> i & 1);
    }
    // The mark is the last bit written, so a decoder starting from the end finds it as the highest
    // set bit of the last byte and skips the zero padding above it. An empty stream therefore
    // still gives one byte, 0x01.
    Bytes finishBackward()
    {
        putBit(1);
        return finishForward();
    }
    // Pads with zero bits to a byte boundary and returns a copy of the bytes. The padding counts
    // as written bits, so finishing comes after the last put().
    Bytes finishForward()
    {
        while (m_bits % 8)
            putBit(0);
        return m_bytes;
    }

private:
    void putBit(unsigned bit)
    {
        // A new zero byte is needed at each multiple of eight bits, before back() is used; the OR
        // below relies on it starting at zero.
        if (m_bits % 8 == 0)
            m_bytes.push_back(0);
        m_bytes.back() |= static_cast<std::uint8_t>(bit << (m_bits % 8));
        ++m_bits;
    }
    Bytes m_bytes;
    std::size_t m_bits = 0;
};

// A backward bitstream: fields are added in the order the decoder reads them.
class BackwardStream {
public:
    void add(std::uint64_t value, unsigned n) { m_fields.emplace_back(value, n); }
    Bytes bytes() const
    {
        // The decoder reads from the end, so the field added last must be written first, into the
        // lowest bits. Within a field the bit order stays LSB first: read from the top down, its
        // high bit comes out first and the value is intact.
        BitWriter w;
        for (auto it = m_fields.rbegin(); it != m_fields.rend(); ++it)
            w.put(it->first, it->second);
        return w.finishBackward();
    }

private:
    std::vector<std::pair<std::uint64_t, unsigned>> m_fields;
};

// A normalised FSE distribution and its decoding table, built the RFC's way.
struct FseTable {
    // The table has 1 << log cells, and states are indices into it.
    unsigned log = 0;
    std::vector<int> probability;  // -1: "less than 1"
    // A state emits symbol, then the next state is base plus the value of nbBits bits read from
    // the stream.
    struct Cell {
        unsigned symbol, nbBits, base;
    };
    std::vector<Cell> cells;

    // Fills cells from log and probability, which must be set first. The probabilities, with -1
    // counted as one cell, must add up to 1 << log, or the spread below would not fill the table
    // exactly.
    void build()
    {
        const unsigned size = 1u << log;
        cells.assign(size, {});
        std::vector<unsigned> next(probability.size());
        unsigned high = size - 1;
        for (unsigned s = 0; s < probability.size(); ++s) {
            // Symbols of probability -1 take single cells from the top of the table downwards.
            // high ends up as the last cell left for the other symbols.
            if (probability[s] == -1) {
                cells[high--].symbol = s;
                next[s] = 1;
            } else {
                next[s] = static_cast<unsigned>(probability[s]);
            }
        }
        unsigned pos = 0;
        // For sizes of 32 and up the step is odd, since both shifted terms are even, so it shares
        // no factor with the power-of-two size. The walk thus visits all cells once before it
        // returns to 0.
        const unsigned step = (size >> 1) + (size >> 3) + 3;
        for (unsigned s = 0; s < probability.size(); ++s)
            for (int i = 0; i < probability[s]; ++i) {
                cells[pos].symbol = s;
                // Cells above high already belong to the -1 symbols and are stepped over.
                do
                    pos = (pos + step) & (size - 1);
                while (pos > high);
            }
        // A symbol with probability p numbers its cells p to 2p-1 in table order, and their target
        // ranges together cover all states once. With log 5 and p = 3, numbers 3, 4, 5 get nbBits
        // 4, 3, 3 and base 16, 0, 8: the ranges 16..31, 0..7 and 8..15. A -1 symbol has number 1,
        // so it reads log bits from base 0.
        for (auto& c : cells) {
            const unsigned state = next[c.symbol]++;
            c.nbBits = log - (std::bit_width(state) - 1);
            c.base = (state << c.nbBits) - size;
        }
    }
    bool has(unsigned symbol) const { return symbol < probability.size() && probability[symbol] != 0; }

    // The table description, as the decoder reads it.
    Bytes description() const
    {
        BitWriter w;
        // The log is stored less 5 in four bits, so a table to be described needs a log of at
        // least 5.
        w.put(log - 5, 4);
        // remaining is kept one above the cells still to be given out, so the loop ends at 1 and
        // trailing zero probabilities are not written.
        int remaining = (1 << log) + 1;
        unsigned nbBits = log + 1;
        int threshold = 1 << log;
        for (std::size_t s = 0; s < probability.size() && remaining > 1;) {
            // Probabilities are stored plus one so that -1 becomes 0. There are fewer possible
            // values than nbBits can hold, and the max spare patterns let small values use one bit
            // less. At log 5 the first field has remaining 33 and max 30: values 0..29 take five
            // bits, 30 and 31 take six, and 32 and 33 are written as 62 and 63. The low five bits
            // of those long forms are 30 or 31, which tells the decoder to read the sixth.
            const int value = probability[s] + 1;
            const int max = 2 * threshold - 1 - remaining;
            if (value < max)
                w.put(static_cast<unsigned>(value), nbBits - 1);
            else if (value < threshold)
                w.put(static_cast<unsigned>(value), nbBits);
            else
                w.put(static_cast<unsigned>(value + max), nbBits);
            remaining -= probability[s] < 0 ? 1 : probability[s];
            ++s;
            // After a zero probability, two-bit flags count the further zeros; a 3 means three
            // more and another flag follows. Four further zeros become 3, 1. The closing flag is
            // written even when it is 0.
            if (value == 1) {
                std::size_t zeros = 0;
                while (s + zeros < probability.size() && probability[s + zeros] == 0)
                    ++zeros;
                s += zeros;
                for (; zeros >= 3; zeros -= 3)
                    w.put(3, 2);
                w.put(zeros, 2);
            }
            // Narrows the field as fewer cells remain. With 23 remaining after a threshold of 32,
            // threshold becomes 16 and nbBits falls from 6 to 5. The loop stops at threshold 1 at
            // the latest, because remaining does not fall below 1.
            while (remaining < threshold) {
                --nbBits;
                threshold >>= 1;
            }
        }
        return w.finishForward();
    }

    // States for a run of symbols, chosen backwards from the last one; the
    // caller writes init = states[0] and update i = states[i+1] - base(states[i]).
    std::vector<unsigned> statesFor(const std::vector<unsigned>& symbols) const
    {
        std::vector<unsigned> states(symbols.size());
        // A state limits which states can follow it, so the choice starts at the end. The last
        // symbol takes its first cell; an earlier one takes the cell whose range holds the state
        // already chosen after it. The ranges of one symbol do not overlap and leave no gap, so
        // there is one match, provided the symbol has cells in this table.
        for (std::size_t i = symbols.size(); i-- > 0;) {
            for (unsigned c = 0; c < cells.size(); ++c) {
                if (cells[c].symbol != symbols[i])
                    continue;
                if (i + 1 == symbols.size() ||
                    (states[i + 1] >= cells[c].base && states[i + 1] < cells[c].base + (1u << cells[c].nbBits))) {
                    states[i] = c;
                    break;
                }
            }
        }
        return states;
    }
};

// A distribution over the symbols that occur, with a table log of `log`;
// `lessThanOne` asks for rare symbols to get probability -1.
inline FseTable normalised(const std::map<unsigned, unsigned>& counts, unsigned log, bool lessThanOne)
{
    FseTable t;
    unsigned maxSymbol = counts.rbegin()->first;
    // Each symbol needs at least one cell, so the log grows until the table has room for them all.
    while ((1u << log) < counts.size())
        ++log;
    t.log = log;
    t.probability.assign(maxSymbol + 1, 0);
    unsigned total = 0;
    for (auto& [s, c] : counts)
        total += c;
    int sum = 0;
    unsigned largest = counts.begin()->first;
    for (auto& [s, c] : counts) {
        // The share is rounded down but kept at 1 or more, so a symbol that occurs can be encoded.
        // Rounding down leaves cells over; raising to 1 can use too many. diff below corrects
        // both.
        int p = std::max<int>(1, static_cast<int>(std::uint64_t(c) << log) / static_cast<int>(total));
        // Rare means a count below a quarter of the mean count. The most frequent symbol can't
        // meet that, so at least one probability stays positive to take up spare cells.
        if (lessThanOne && p == 1 && c * 4 < total / counts.size())
            p = -1;
        t.probability[s] = p;
        sum += p < 0 ? 1 : p;
        if (c > counts.at(largest))
            largest = s;
    }
    // Settle the sum on the most frequent symbol, or spread the excess.
    int diff = (1 << log) - sum;
    // Spare cells all go to the first symbol, in ascending order, with a positive probability; an
    // excess is taken from symbols in turn, none going below 1. Three equal counts at log 5 give
    // 10, 10, 10, and the two spare cells make it 12, 10, 10.
    while (diff != 0) {
        for (auto& [s, c] : counts) {
            if (diff == 0)
                break;
            int& p = t.probability[s];
            if (diff > 0 && p > 0) {
                p += diff;
                diff = 0;
            } else if (diff < 0 && p > 1) {
                const int take = std::min(p - 1, -diff);
                p -= take;
                diff += take;
            }
        }
        if (diff < 0 && std::all_of(t.probability.begin(), t.probability.end(), [](int p) { return p <= 1; }))
            return normalised(counts, log + 1, lessThanOne);
    }
    t.build();
    return t;
}

// Codes of the sequence fields.
inline unsigned literalsLengthCode(std::uint32_t v)
{
    // Lower bounds of codes 16 to 35; below 16 the code is the length itself. A length of 50 falls
    // in 48..63, index 8, so its code is 24.
    static const std::uint32_t base[] = {16,  18,  20,  22,   24,   28,   32,   40,    48,    64,
                                         128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
    if (v < 16)
        return v;
    unsigned c = 0;
    while (c + 1 < 20 && base[c + 1] <= v)
        ++c;
    return 16 + c;
}
// Lower bound and extra-bit count by literals length code. Code 24 has base 48 and 4 bits, so
// length 50 is sent as that code plus the extra value 2.
inline const std::uint32_t kLlBase[36] = {0,  1,  2,   3,   4,   5,    6,    7,    8,    9,     10,    11,
                                          12, 13, 14,  15,  16,  18,   20,   22,   24,   28,    32,    40,
                                          48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
inline const unsigned kLlBits[36] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  1,  1,
                                     1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The same pair of tables for match lengths. Code 34 has base 39 and one extra bit, covering 39
// and 40.
inline const std::uint32_t kMlBase[53] = {3,  4,   5,   6,   7,    8,    9,    10,   11,    12,    13,   14, 15, 16,
                                          17, 18,  19,  20,  21,   22,   23,   24,   25,    26,    27,   28, 29, 30,
                                          31, 32,  33,  34,  35,   37,   39,   41,   43,    47,    51,   59, 67, 83,
                                          99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
inline const unsigned kMlBits[53] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  1,  1,  1, 1,
                                     2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// v must be at least 3, the base of code 0; the extra value is computed by unsigned subtraction
// and would wrap below that.
inline unsigned matchLengthCode(std::uint32_t v)
{
    unsigned c = 0;
    while (c + 1 < 53 && kMlBase[c + 1] <= v)
        ++c;
    return c;
}
// The code is the index of the highest set bit, and also the number of extra bits. Value 5 has
// code 2 and extra value 1. Zero has no highest bit and is not a valid input.
inline unsigned offsetCode(std::uint32_t offsetValue)
{
    return std::bit_width(offsetValue) - 1;
}

// field 0 is literals lengths, 1 is offsets and any other value match lengths, the same order as
// the arrays passed to sequencesSection().
inline FseTable predefined(int field)
{
    FseTable t;
    if (field == 0) {
        t.log = 6;
        t.probability = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1,  1,  2,  2,
                         2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
    } else if (field == 1) {
        t.log = 5;
        t.probability = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};
    } else {
        t.log = 6;
        t.probability = {1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  1, 1,
                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
    }
    t.build();
    return t;
}

// With log 0 the initial state takes no bits, and the single cell leads back to itself with none.
// sequencesSection() can thus treat it like any other table.
inline FseTable rleTable(unsigned symbol)
{
    FseTable t;
    t.log = 0;
    t.probability.assign(symbol + 1, 0);
    t.probability[symbol] = 1;
    t.cells = {{symbol, 0, 0}};
    return t;
}

// One sequence as the encoder states it: literal length, Offset_Value (1..3
// are repeat codes) and match length.
struct Sequence {
    std::uint32_t literalLength;
    std::uint32_t offsetValue;
    std::uint32_t matchLength;
};

// The numeric values go straight into the two-bit fields of the modes byte.
enum class TableMode { predefined = 0, rle = 1, fse = 2, repeat = 3 };

// The sequences section for the given tables (RLE tables must have one symbol).
inline Bytes sequencesSection(const std::vector<Sequence>& seqs, const TableMode modes[3], const FseTable* tables[3],
                              bool twoByteZeroCount = false)
{
    Bytes out;
    const std::size_t n = seqs.size();
    // Counts below 128 fit one byte. The two-byte form adds 128 to the high byte: 300 becomes 129,
    // 44. It stops below 0x7F00 so that its first byte is at most 254 and 255 can mark the
    // three-byte form. twoByteZeroCount forces the longer form for small counts, giving 128, 0 for
    // none.
    if (n < 128 && !twoByteZeroCount) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0x7F00) {
        out.push_back(static_cast<std::uint8_t>((n >> 8) + 128));
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(255);
        out.push_back(static_cast<std::uint8_t>(n - 0x7F00));
        out.push_back(static_cast<std::uint8_t>((n - 0x7F00) >> 8));
    }
    // Without sequences the section ends at the count: no modes byte, tables or bitstream.
    if (n == 0)
        return out;
    out.push_back(
        static_cast<std::uint8_t>(unsigned(modes[0]) << 6 | unsigned(modes[1]) << 4 | unsigned(modes[2]) << 2));
    std::vector<unsigned> codes[3];
    for (const auto& s : seqs) {
        codes[0].push_back(literalsLengthCode(s.literalLength));
        codes[1].push_back(offsetCode(s.offsetValue));
        codes[2].push_back(matchLengthCode(s.matchLength));
    }
    // Table data follows in the order literals lengths, offsets, match lengths. An RLE table is
    // just its code byte, taken from the first sequence, so all sequences must share that code.
    for (int f = 0; f < 3; ++f) {
        if (modes[f] == TableMode::rle)
            out.push_back(static_cast<std::uint8_t>(codes[f][0]));
        if (modes[f] == TableMode::fse) {
            const Bytes d = tables[f]->description();
            out.insert(out.end(), d.begin(), d.end());
        }
    }
    std::vector<unsigned> states[3];
    for (int f = 0; f < 3; ++f)
        states[f] = tables[f]->statesFor(codes[f]);
    BackwardStream bits;
    bits.add(states[0][0], tables[0]->log);
    bits.add(states[1][0], tables[1]->log);
    bits.add(states[2][0], tables[2]->log);
    // Extra bits go offset, match length, literals length. The state updates then go literals
    // length, match length, offset, which differs from the order of the initial states. Any other
    // order would make the decoder misread the rest of the stream.
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned of = codes[1][i];
        bits.add(seqs[i].offsetValue - (1u << of), of);
        bits.add(seqs[i].matchLength - kMlBase[codes[2][i]], kMlBits[codes[2][i]]);
        bits.add(seqs[i].literalLength - kLlBase[codes[0][i]], kLlBits[codes[0][i]]);
        // The last sequence has no successor, so it gets no state updates.
        if (i + 1 < n) {
            for (int f : {0, 2, 1}) {
                const auto& cell = tables[f]->cells[states[f][i]];
                bits.add(states[f][i + 1] - cell.base, cell.nbBits);
            }
        }
    }
    const Bytes stream = bits.bytes();
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// A Huffman code over the symbols present: weights per symbol (0 = absent).
struct HuffmanCode {
    std::vector<unsigned> weight;  // index = symbol
    unsigned tableLog = 0;
    std::vector<std::pair<unsigned, unsigned>> code;  // (value, length) per symbol

    // Fills code from weight and tableLog; needed before stream(). A symbol of weight w takes
    // 2^(w-1) slots of a table of 2^tableLog, lowest weights first and symbols ascending within a
    // weight. For weights 2, 1, 1 and tableLog 2, symbols 1 and 2 get 00 and 01, and symbol 0
    // starts at slot 2 and gets the one-bit code 1.
    void assignCodes()
    {
        code.assign(weight.size(), {0, 0});
        unsigned position = 0;
        for (unsigned w = 1; w <= tableLog; ++w)
            for (unsigned s = 0; s < weight.size(); ++s)
                if (weight[s] == w) {
                    code[s] = {position >> (w - 1), tableLog + 1 - w};
                    position += 1u << (w - 1);
                }
    }

    // Direct weights for all symbols but the last (whose weight is implied).
    Bytes description() const
    {
        const unsigned last = static_cast<unsigned>(weight.size()) - 1;
        // A header byte above 127 announces direct weights, here last of them. They follow two to
        // a byte, the first in the high half, with a zero half filling an odd count. Three weights
        // give 130 and two bytes.
        Bytes out{static_cast<std::uint8_t>(127 + last)};
        for (unsigned i = 0; i < last; i += 2)
            out.push_back(static_cast<std::uint8_t>(weight[i] << 4 | (i + 1 < last ? weight[i + 1] : 0)));
        return out;
    }

    // Literals are added in output order, and BackwardStream does the reversal. Each must have a
    // code: an absent symbol has length 0 and would vanish from the stream.
    Bytes stream(const std::uint8_t* literals, std::size_t n) const
    {
        BackwardStream bits;
        for (std::size_t i = 0; i < n; ++i)
            bits.add(code[literals[i]].first, code[literals[i]].second);
        return bits.bytes();
    }
};

// A complete code for the symbols in `present` (at least two, all below 129
// so direct weights can describe them). skewed: lengths 1, 2, 3, ... instead
// of near-equal lengths.
inline HuffmanCode huffmanFor(const std::vector<unsigned>& present, bool skewed)
{
    HuffmanCode h;
    const unsigned k = static_cast<unsigned>(present.size());
    // present must be ascending, as its last entry sets the size. That entry also has a nonzero
    // weight, which description() needs to leave it implied.
    h.weight.assign(present.back() + 1, 0);
    std::vector<unsigned> length(k);
    if (skewed && k <= 11) {
        // The last two symbols share the longest length, which makes the code complete: five
        // symbols get 1, 2, 3, 4, 4. The bound on k keeps lengths at 10 or less; larger sets get
        // near-equal lengths even when skewed is set.
        for (unsigned i = 0; i < k; ++i)
            length[i] = std::min(i + 1, k - 1);
    } else {
        // L bits are enough for k codes, and the unused patterns are absorbed by giving that many
        // symbols one bit less. For k = 5, L is 3 and shorter is 3, so the lengths are 2, 2, 2, 3,
        // 3, which fill the code space exactly.
        const unsigned L = std::bit_width(k - 1);
        const unsigned shorter = (1u << L) - k;  // symbols one bit shorter
        for (unsigned i = 0; i < k; ++i)
            length[i] = i < shorter ? L - 1 : L;
    }
    h.tableLog = *std::max_element(length.begin(), length.end());
    // Weights run against lengths: the longest code has weight 1, and one bit less adds 1.
    for (unsigned i = 0; i < k; ++i)
        h.weight[present[i]] = h.tableLog + 1 - length[i];
    h.assignCodes();
    return h;
}

// Appends the low n bytes of v, lowest first; n is at most 8.
inline void appendLe(Bytes& out, std::uint64_t v, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The literals section header for raw (0) and RLE (1) literals.
inline Bytes plainLiteralsHeader(unsigned type, std::size_t size)
{
    if (size < 32)
        return {static_cast<std::uint8_t>(type | size << 3)};
    if (size < 4096)
        return {static_cast<std::uint8_t>(type | 1 << 2 | (size & 15) << 4), static_cast<std::uint8_t>(size >> 4)};
    return {static_cast<std::uint8_t>(type | 3 << 2 | (size & 15) << 4), static_cast<std::uint8_t>(size >> 4),
            static_cast<std::uint8_t>(size >> 12)};
}

// Huffman literals: type 2 with the tree description, or 3 (treeless).
inline Bytes huffmanLiterals(const HuffmanCode& h, const Bytes& literals, bool fourStreams, bool withTree)
{
    Bytes body;
    if (withTree)
        body = h.description();
    if (!fourStreams) {
        const Bytes s = h.stream(literals.data(), literals.size());
        body.insert(body.end(), s.begin(), s.end());
    } else {
        // The first three streams decode to q bytes, the quarter rounded up, and the last takes
        // the rest: 10 literals split 3, 3, 3, 1. The min() calls matter for short inputs: 5
        // literals split 2, 2, 1, 0.
        const std::size_t q = (literals.size() + 3) / 4;
        Bytes streams[4];
        for (int k = 0; k < 4; ++k) {
            const std::size_t from = std::min(literals.size(), k * q);
            const std::size_t to = k == 3 ? literals.size() : std::min(literals.size(), (k + 1) * q);
            streams[k] = h.stream(literals.data() + from, to - from);
        }
        // The jump table holds three sizes; the decoder derives the fourth from what is left of
        // the compressed size.
        for (int k = 0; k < 3; ++k)
            appendLe(body, streams[k].size(), 2);
        for (auto& s : streams)
            body.insert(body.end(), s.begin(), s.end());
    }
    const std::size_t regen = literals.size();
    // The compressed size covers the tree description and jump table as well as the streams.
    const std::size_t comp = body.size();
    const unsigned type = withTree ? 2 : 3;
    Bytes out;
    if (!fourStreams) {
        if (regen > 1023 || comp > 1023)
            throw std::logic_error("one stream holds at most 1023 bytes");
        appendLe(out, type | 0u << 2 | regen << 4 | comp << 14, 3);
    } else if (regen <= 1023 && comp <= 1023) {
        // Both sizes share one width: 10 bits each in 3 bytes, 14 in 4 or 18 in 5, after four bits
        // of type and format. The last form needs 64-bit shifts, since it fills 40 bits.
        appendLe(out, type | 1u << 2 | regen << 4 | comp << 14, 3);
    } else if (regen < 16384 && comp < 16384) {
        appendLe(out, type | 2u << 2 | regen << 4 | comp << 18, 4);
    } else {
        appendLe(out, type | 3u << 2 | std::uint64_t(regen) << 4 | std::uint64_t(comp) << 22, 5);
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Frame assembly. Blocks are appended as (type, content) with the last flag
// set by finish().
class FrameWriter {
public:
    struct Options {
        std::optional<std::uint64_t> contentSize;
        // Drops the window descriptor from the header. It needs contentSize set, as the format
        // then expects a size field of at least one byte.
        bool singleSegment = false;
        std::uint8_t windowDescriptor = 0x50;  // 2^(10+10) = 1 MiB
        bool checksum = false;
        std::uint32_t dictionaryId = 0;
    };

    explicit FrameWriter(Options o) : m_options(o) {}

    // size goes into the block header as given and need not match content: for RLE it is the
    // repeat count while content is one byte. It has 21 bits in the header.
    void block(unsigned type, std::uint32_t size, const Bytes& content) { m_blocks.push_back({type, size, content}); }
    void raw(const Bytes& data) { block(0, static_cast<std::uint32_t>(data.size()), data); }
    void rle(std::uint8_t byte, std::uint32_t n) { block(1, n, {byte}); }
    void compressed(const Bytes& body) { block(2, static_cast<std::uint32_t>(body.size()), body); }

    // The frame; `content` is the decoded data for the checksum.
    Bytes finish(const Bytes& content) const
    {
        Bytes out;
        appendLe(out, 0xFD2FB528, 4);
        const auto& o = m_options;
        unsigned fcsFlag = 0, fcsBytes = 0;
        if (o.contentSize) {
            const std::uint64_t v = *o.contentSize;
            // Flag 0 means a one-byte size in a single-segment frame but no field otherwise, so a
            // small size without singleSegment takes the four-byte form. The two-byte form stores
            // the size less 256 and so reaches 65791: 300 is stored as 44.
            if (v < 256 && o.singleSegment) {
                fcsFlag = 0, fcsBytes = 1;
            } else if (v >= 256 && v < 65536 + 256) {
                fcsFlag = 1, fcsBytes = 2;
            } else if (v <= 0xFFFFFFFFu) {
                fcsFlag = 2, fcsBytes = 4;
            } else {
                fcsFlag = 3, fcsBytes = 8;
            }
        }
        const unsigned didFlag = o.dictionaryId == 0 ? 0 : o.dictionaryId < 256 ? 1 : o.dictionaryId < 65536 ? 2 : 3;
        out.push_back(
            static_cast<std::uint8_t>(fcsFlag << 6 | (o.singleSegment ? 0x20 : 0) | (o.checksum ? 4 : 0) | didFlag));
        if (!o.singleSegment)
            out.push_back(o.windowDescriptor);
        // Indexed by the flag; flag 3 stands for four bytes, not three. ID 0 writes no field.
        static const unsigned didBytes[4] = {0, 1, 2, 4};
        appendLe(out, o.dictionaryId, didBytes[didFlag]);
        if (fcsBytes)
            appendLe(out, fcsBytes == 2 ? *o.contentSize - 256 : *o.contentSize, fcsBytes);
        for (std::size_t i = 0; i < m_blocks.size(); ++i) {
            const auto& b = m_blocks[i];
            const std::uint32_t last = i + 1 == m_blocks.size() ? 1 : 0;
            // Three bytes: the last flag in bit 0, the type in bits 1-2 and the size above them.
            appendLe(out, last | b.type << 1 | b.size << 3, 3);
            out.insert(out.end(), b.content.begin(), b.content.end());
        }
        // The checksum is the low 32 bits of the hash with seed 0, so content must be the whole
        // decoded output of all blocks.
        if (o.checksum)
            appendLe(out, static_cast<std::uint32_t>(XXH64(content.data(), content.size(), 0)), 4);
        return out;
    }

private:
    struct Block {
        unsigned type;
        std::uint32_t size;
        Bytes content;
    };
    Options m_options;
    std::vector<Block> m_blocks;
};

}  // namespace ferro::testing::zstd
