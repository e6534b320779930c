// Coding of one bzip2 block (see BlockEncoder.h).
#include "codecs/bzip2/BlockEncoder.h"

#include "codecs/CodecErrors.h"
#include "codecs/bzip2/Huffman.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ferro::codecs::bzip2 {

namespace {

// Codes one sorted block in two halves: encode first fills the members with everything the block
// needs, then writes them out in the order BlockDecoder reads them. The sort's row order feeds the
// move-to-front stage, which needs the byte ranks from the symbol map, and its symbols and their
// counts drive the choice of tables. The writing methods are const and only read what those stages
// left behind, so the stages must run first and in that order. A block that cannot be coded throws
// before its first bit reaches the writer.
constexpr int kRefinePasses = 4;
// Costs of the initial tables: symbols inside a table's share cost nothing,
// all others the same high price.
constexpr std::uint8_t kShareCost = 0;
constexpr std::uint8_t kOutsideCost = 15;

[[noreturn]] void cannotCode()
{
    throw ArchiveFormatException("bzip2: a block could not be coded");
}

// Finds value in the move-to-front list (it is there, not at the front),
// moves it to the front and returns its former position. The first 16
// entries are searched and shifted within one register.
inline int moveToFront(std::uint8_t* front, std::uint8_t value)
{
#if defined(__SSE2__)
    // The list holds each byte value once, so at most one bit of the mask is set and its index is
    // the position; no hit means the value lies beyond the first 16 entries.
    const __m128i list = _mm_loadu_si128(reinterpret_cast<const __m128i*>(front));
    const unsigned hits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(list, _mm_set1_epi8(static_cast<char>(value)))));
    if (hits != 0) {
        const int position = std::countr_zero(hits);
        const __m128i shifted = _mm_slli_si128(list, 1);
        const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        // Lanes up to position take the shifted list, the rest keep theirs. With position 2, a b c
        // d becomes 0 a b d, and storing the value in front gives c a b d.
        const __m128i moved = _mm_cmplt_epi8(lanes, _mm_set1_epi8(static_cast<char>(position + 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(front),
                         _mm_or_si128(_mm_and_si128(moved, shifted), _mm_andnot_si128(moved, list)));
        front[0] = value;
        return position;
    }
#endif
    const int position = static_cast<int>(static_cast<const std::uint8_t*>(std::memchr(front, value, 256)) - front);
    std::memmove(front + 1, front, static_cast<std::size_t>(position));
    front[0] = value;
    return position;
}

}  // namespace

void BlockEncoder::encode(std::uint8_t* block, std::uint32_t length, std::uint32_t crc, BitWriter& out)
{
    // The array only grows, so it may be longer than the block; only the first length entries
    // belong to it.
    if (m_order.size() < length)
        m_order.resize(length);
    // The sorter may write into the spare bytes after the block. It returns the row that holds the
    // unrotated block, which the decoder needs as its starting point.
    const std::uint32_t origin = m_sorter.sort(block, length, m_order.data());
    makeSymbolMap(block, length);
    makeMtfValues(block, length);
    chooseTables();

    out.put48(kBlockMagic);
    out.put(32, crc);
    out.putBit(false);  // never randomised
    out.put(24, origin);
    writeSymbolMap(out);
    writeSelectorsAndLengths(out);
    writeSymbols(out);
}

void BlockEncoder::makeSymbolMap(const std::uint8_t* block, std::uint32_t length)
{
    // Ranks of absent bytes keep old values, which is harmless because only bytes of this block
    // are looked up.
    m_inUse.fill(false);
    for (std::uint32_t i = 0; i < length; ++i)
        m_inUse[block[i]] = true;
    m_usedCount = 0;
    for (int b = 0; b < 256; ++b)
        if (m_inUse[b])
            m_rankOf[b] = static_cast<std::uint8_t>(m_usedCount++);
    // Two run digits, one symbol for each list position from 1 up, and the end marker. With 3
    // bytes in use, 0 and 1 are the digits, 2 and 3 the positions 1 and 2, and 4 ends the block.
    m_alphabetSize = m_usedCount + 2;
}

void BlockEncoder::makeMtfValues(const std::uint8_t* block, std::uint32_t length)
{
    // A byte yields at most one symbol, since z zeros never take more than z digits; the extra
    // place is for the end marker.
    if (m_mtf.size() < length + 1)
        m_mtf.resize(length + 1);
    std::uint16_t* const mtf = m_mtf.data();
    m_symbolCounts.fill(0);
    // Entries past the ranks in use hold values no rank has.
    std::array<std::uint8_t, 256> front;
    for (int i = 0; i < 256; ++i)
        front[i] = static_cast<std::uint8_t>(i);

    std::uint32_t w = 0;
    std::uint32_t zeros = 0;
    // A run of z zeros is written as z in bijective base 2, least significant
    // digit first: RUNA for 1, RUNB for 2.
    auto writeZeros = [&] {
        // Needs zeros > 0, or the subtraction wraps. For 5 zeros, z = 4 gives RUNA, then z = 1
        // gives RUNB and stops: 1 + 2 * 2 = 5.
        for (std::uint32_t z = zeros - 1;; z = (z - 2) / 2) {
            const int symbol = (z & 1) ? kRunB : kRunA;
            mtf[w++] = static_cast<std::uint16_t>(symbol);
            ++m_symbolCounts[symbol];
            if (z < 2)
                break;
        }
        zeros = 0;
    };

    const std::uint32_t* const order = m_order.data();
    for (std::uint32_t i = 0; i < length; ++i) {
        // The last column: the byte before each sorted rotation.
        const std::uint32_t at = order[i] == 0 ? length - 1 : order[i] - 1;
        const std::uint8_t rank = m_rankOf[block[at]];
        if (front[0] == rank) {
            ++zeros;
            continue;
        }
        // The pending run comes before this byte in the column, so its digits must go out first.
        if (zeros > 0)
            writeZeros();
        const int position = moveToFront(front.data(), rank);
        // The rank was not at the front, so position is at least 1 and the symbol at least 2,
        // clear of the run digits.
        mtf[w++] = static_cast<std::uint16_t>(position + 1);
        ++m_symbolCounts[position + 1];
    }
    if (zeros > 0)
        writeZeros();
    const int endOfBlock = m_usedCount + 1;
    mtf[w++] = static_cast<std::uint16_t>(endOfBlock);
    ++m_symbolCounts[endOfBlock];
    m_mtfCount = w;
}

void BlockEncoder::chooseTables()
{
    const int alphabet = m_alphabetSize;
    const std::uint32_t count = m_mtfCount;
    const int tables = tableCountFor(count);
    m_tableCount = tables;
    for (auto& l : m_lengths)
        std::fill_n(l.begin(), alphabet, kOutsideCost);

    // Initial tables: split the symbols, in order, into shares of about equal
    // frequency; the last table takes the first share. On every other table
    // the share gives back its last symbol.
    {
        // With counts 60, 30, 10 and two tables, the target is 50: table 1 takes symbol 0, and
        // table 0 gets the remaining 40 as symbols 1 and 2.
        std::int32_t remaining = static_cast<std::int32_t>(count);
        int first = 0;
        for (int parts = tables; parts > 0; --parts) {
            const std::int32_t target = remaining / parts;
            int last = first - 1;
            std::int32_t taken = 0;
            while (taken < target && last < alphabet - 1)
                taken += m_symbolCounts[++last];
            // The symbol given back stays in remaining and opens the next share. A share of one
            // symbol keeps it.
            if (last > first && parts != tables && parts != 1 && (tables - parts) % 2 == 1)
                taken -= m_symbolCounts[last--];
            for (int v = first; v <= last; ++v)
                m_lengths[parts - 1][v] = kShareCost;
            first = last + 1;
            remaining -= taken;
        }
    }

    const std::uint16_t* const mtf = m_mtf.data();
    // Rounded up, so the last group may be short: 120 symbols in groups of 50 make 3 groups, the
    // last of 20.
    const int groups = static_cast<int>((count + kGroupSymbols - 1) / kGroupSymbols);
    if (groups > kMaxSelectors)
        cannotCode();
    m_selectors.resize(static_cast<std::size_t>(groups));
    m_selectorCount = groups;

    // Each symbol's cost under all six tables, three 16-bit lanes per word,
    // so a group's six costs take two additions per symbol.
    std::array<std::array<std::uint64_t, 2>, kMaxAlphabet> packed;
    std::array<std::array<std::int32_t, kMaxAlphabet>, kMaxTables> frequencies;
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        for (auto& f : frequencies)
            std::fill_n(f.begin(), alphabet, 0);
        for (int v = 0; v < alphabet; ++v) {
            auto len = [&](int t) { return std::uint64_t{t < tables ? m_lengths[t][v] : std::uint8_t{0}}; };
            // Lanes are summed without masking because no carry can leave one: 50 symbols at cost
            // 15 reach only 750. Absent tables cost 0 here, but the search below stops before
            // them.
            packed[v][0] = len(0) | len(1) << 16 | len(2) << 32;
            packed[v][1] = len(3) | len(4) << 16 | len(5) << 32;
        }
        for (int g = 0; g < groups; ++g) {
            const std::uint32_t start = static_cast<std::uint32_t>(g) * kGroupSymbols;
            const std::uint32_t end = std::min(start + kGroupSymbols, count);
            std::uint64_t low = 0, high = 0;
            for (std::uint32_t i = start; i < end; ++i) {
                low += packed[mtf[i]][0];
                high += packed[mtf[i]][1];
            }
            const std::uint32_t cost[kMaxTables] = {
                static_cast<std::uint32_t>(low & 0xFFFF),          static_cast<std::uint32_t>((low >> 16) & 0xFFFF),
                static_cast<std::uint32_t>((low >> 32) & 0xFFFF),  static_cast<std::uint32_t>(high & 0xFFFF),
                static_cast<std::uint32_t>((high >> 16) & 0xFFFF), static_cast<std::uint32_t>((high >> 32) & 0xFFFF)};
            // The first of the cheapest tables.
            int best = 0;
            for (int t = 1; t < tables; ++t)
                if (cost[t] < cost[best])
                    best = t;
            m_selectors[g] = static_cast<std::uint8_t>(best);
            for (std::uint32_t i = start; i < end; ++i)
                ++frequencies[best][mtf[i]];
        }
        // Selectors were chosen under the previous lengths; the new lengths serve the next pass,
        // or the output after the last one.
        for (int t = 0; t < tables; ++t)
            buildCodeLengths(m_lengths[t].data(), frequencies[t].data(), alphabet, kMaxEncodeCodeBits);
    }

    for (int t = 0; t < tables; ++t) {
        // Each symbol needs a usable length in every table, even one the table never codes,
        // because all lengths are written and the decoder refuses a length below 1.
        const auto [lo, hi] = std::minmax_element(m_lengths[t].begin(), m_lengths[t].begin() + alphabet);
        if (*lo < 1 || *hi > kMaxEncodeCodeBits)
            cannotCode();
        assignCodes(m_codes[t].data(), m_lengths[t].data(), alphabet);
    }
}

void BlockEncoder::writeSymbolMap(BitWriter& out) const
{
    // The highest bit stands for the lowest value. Byte 0x61 is member 1 of group 6, so it sets
    // 0x0200 here and 0x4000 in its group's word.
    std::uint32_t groups = 0;
    for (int g = 0; g < 16; ++g)
        for (int m = 0; m < 16; ++m)
            if (m_inUse[g * 16 + m])
                groups |= 0x8000u >> g;
    out.put(16, groups);
    for (int g = 0; g < 16; ++g) {
        if (!(groups & (0x8000u >> g)))
            continue;
        std::uint32_t members = 0;
        for (int m = 0; m < 16; ++m)
            if (m_inUse[g * 16 + m])
                members |= 0x8000u >> m;
        out.put(16, members);
    }
}

void BlockEncoder::writeSelectorsAndLengths(BitWriter& out) const
{
    out.put(3, static_cast<std::uint32_t>(m_tableCount));
    out.put(15, static_cast<std::uint32_t>(m_selectorCount));
    // Selectors move-to-front coded, each position in unary.
    std::array<std::uint8_t, kMaxTables> order{0, 1, 2, 3, 4, 5};
    // With three tables, selectors 2, 2, 0 have positions 2, 0, 1 and are written as 110, 0, 10.
    for (int i = 0; i < m_selectorCount; ++i) {
        const std::uint8_t table = m_selectors[i];
        int position = 0;
        while (order[position] != table)
            ++position;
        std::memmove(&order[1], &order[0], static_cast<std::size_t>(position));
        order[0] = table;
        // BitWriter::put takes at least one bit, so position 0 writes only the closing zero.
        if (position > 0)
            out.put(position, (1u << position) - 1);
        out.putBit(false);
    }
    // Code lengths: a 5-bit start, then per symbol 10 (+1) or 11 (-1) steps
    // and a 0.
    for (int t = 0; t < m_tableCount; ++t) {
        // The start is the first symbol's own length, so that symbol needs no steps. Lengths 5, 7,
        // 6 become 00101, then 0, then 10 10 0, then 11 0.
        int current = m_lengths[t][0];
        out.put(5, static_cast<std::uint32_t>(current));
        for (int v = 0; v < m_alphabetSize; ++v) {
            const int target = m_lengths[t][v];
            for (; current < target; ++current)
                out.put(2, 2);
            for (; current > target; --current)
                out.put(2, 3);
            out.putBit(false);
        }
    }
}

void BlockEncoder::writeSymbols(BitWriter& out) const
{
    const std::uint16_t* const mtf = m_mtf.data();
    // Groups must be cut exactly as in chooseTables, since the decoder moves to the next selector
    // after the same number of symbols. The end marker is the last symbol written, and no padding
    // follows it.
    for (int g = 0; g < m_selectorCount; ++g) {
        const std::uint8_t* const lengths = m_lengths[m_selectors[g]].data();
        const std::uint32_t* const codes = m_codes[m_selectors[g]].data();
        const std::uint32_t start = static_cast<std::uint32_t>(g) * kGroupSymbols;
        const std::uint32_t end = std::min(start + kGroupSymbols, m_mtfCount);
        for (std::uint32_t i = start; i < end; ++i)
            out.put(lengths[mtf[i]], codes[mtf[i]]);
    }
}

}  // namespace ferro::codecs::bzip2
