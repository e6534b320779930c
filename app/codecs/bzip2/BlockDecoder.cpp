// Decoding of one bzip2 block (see BlockDecoder.h).
#include "codecs/bzip2/BlockDecoder.h"

#include "codecs/Require.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ferro::codecs::bzip2 {

namespace {

using Invalid = ArchiveFormatException;

constexpr std::size_t kOutputChunkBytes = 1 << 15;
constexpr std::uint32_t kInitialBlockBytes = 1 << 12;

// A zero run longer than any block is refused before its length overflows.
constexpr std::uint32_t kMaxRunWeight = 2 * 1024 * 1024;

// Moves front[position] to the front of the list and returns it. Most
// positions are small: those below 16 shift within one 16-byte register.
inline std::uint8_t moveToFront(std::uint8_t* front, int position)
{
    const std::uint8_t byte = front[position];
#if defined(__SSE2__)
    if (position < 16) {
        const __m128i list = _mm_loadu_si128(reinterpret_cast<const __m128i*>(front));
        const __m128i shifted = _mm_slli_si128(list, 1);
        const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i moved = _mm_cmplt_epi8(lanes, _mm_set1_epi8(static_cast<char>(position + 1)));
        const __m128i merged = _mm_or_si128(_mm_and_si128(moved, shifted), _mm_andnot_si128(moved, list));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(front), merged);
        front[0] = byte;
        return byte;
    }
#endif
    std::memmove(front + 1, front, static_cast<std::size_t>(position));
    front[0] = byte;
    return byte;
}

}  // namespace

std::uint32_t BlockDecoder::decode(BitReader& in, int level, ByteSink& out)
{
    const bool randomised = in.bit();
    const std::uint32_t origin = in.bits(24);
    readSymbolMap(in);
    readSelectors(in);
    readCodeLengths(in);
    readSymbols(in, static_cast<std::uint32_t>(level) * kLevelBytes);
    require<Invalid>(!in.overran(), "bzip2: the data ends inside a block");
    require<Invalid>(origin < m_length, "bzip2: the origin pointer lies outside the block");
    invertTransform(origin, randomised);
    return undoRuns(out);
}

void BlockDecoder::readSymbolMap(BitReader& in)
{
    const std::uint32_t groups = in.bits(16);
    m_usedCount = 0;
    for (int g = 0; g < 16; ++g) {
        if (!(groups & (0x8000u >> g)))
            continue;
        const std::uint32_t members = in.bits(16);
        for (int m = 0; m < 16; ++m)
            if (members & (0x8000u >> m))
                m_bytesInUse[m_usedCount++] = static_cast<std::uint8_t>(g * 16 + m);
    }
    require<Invalid>(m_usedCount > 0, "bzip2: a block uses no byte value");
}

void BlockDecoder::readSelectors(BitReader& in)
{
    m_tableCount = static_cast<int>(in.bits(3));
    require<Invalid>(m_tableCount >= kMinTables && m_tableCount <= kMaxTables,
                     "bzip2: the number of Huffman tables is not between 2 and 6");
    const int declared = static_cast<int>(in.bits(15));
    require<Invalid>(declared > 0, "bzip2: a block has no selectors");
    // Selectors are move-to-front coded in unary. Some encoders round their
    // count up; those beyond what a block can use are read and dropped.
    std::array<std::uint8_t, kMaxTables> order{0, 1, 2, 3, 4, 5};
    m_selectorCount = std::min(declared, kMaxSelectors);
    for (int i = 0; i < declared; ++i) {
        int position = 0;
        while (in.bit()) {
            ++position;
            require<Invalid>(position < m_tableCount, "bzip2: a selector names no table");
        }
        if (i >= kMaxSelectors)
            continue;
        const std::uint8_t table = order[position];
        std::memmove(&order[1], &order[0], static_cast<std::size_t>(position));
        order[0] = table;
        m_selectors[i] = table;
    }
}

void BlockDecoder::readCodeLengths(BitReader& in)
{
    const int alphabetSize = m_usedCount + 2;
    std::array<std::uint8_t, kMaxAlphabet> lengths{};
    for (int t = 0; t < m_tableCount; ++t) {
        // A 5-bit start, then per symbol: 0 ends it, 10 adds one, 11 takes one.
        int length = static_cast<int>(in.bits(5));
        for (int s = 0; s < alphabetSize; ++s) {
            for (;;) {
                require<Invalid>(length >= 1 && length <= kMaxDecodeCodeBits, "bzip2: a code length is out of range");
                if (!in.bit())
                    break;
                length += in.bit() ? -1 : 1;
            }
            lengths[s] = static_cast<std::uint8_t>(length);
        }
        m_tables[t].build(lengths.data(), alphabetSize);
    }
}

void BlockDecoder::readSymbols(BitReader& in, std::uint32_t maxBytes)
{
    // The block array grows with the block (a level's full size up front
    // would be a cost for every short stream); `room` is how far it may
    // fill before it grows or the level's limit is reached.
    std::uint32_t n = 0;  // bytes of the block so far
    m_links.grow(std::min<std::uint32_t>(maxBytes, kInitialBlockBytes));
    std::uint32_t* links = m_links.data();
    auto room = [&] { return std::min<std::uint32_t>(maxBytes, static_cast<std::uint32_t>(m_links.size())); };
    std::uint32_t limit = room();
    auto grow = [&](std::uint32_t need) {
        require<Invalid>(need <= maxBytes, "bzip2: the block is longer than its level allows");
        m_links.grow(std::min<std::size_t>(maxBytes, std::max<std::size_t>(need, 2 * m_links.size())), n);
        links = m_links.data();
        limit = room();
    };
    m_byteCounts.fill(0);

    // The move-to-front list holds the bytes themselves.
    std::array<std::uint8_t, 256> front{};
    std::copy_n(m_bytesInUse.begin(), m_usedCount, front.begin());
    const int endOfBlock = m_usedCount + 1;

    std::uint32_t run = 0;        // zero run so far (bijective base 2: RUNA 1, RUNB 2)
    std::uint32_t runWeight = 1;  // weight of the next RUNA/RUNB digit
    int selector = 0;
    int groupLeft = 0;
    const HuffmanDecoder* table = nullptr;
    for (;;) {
        if (groupLeft == 0) {
            require<Invalid>(selector < m_selectorCount, "bzip2: more symbols than selectors");
            table = &m_tables[m_selectors[selector++]];
            groupLeft = kGroupSymbols;
        }
        --groupLeft;
        in.refill();
        const int symbol = table->decode(in);
        if (symbol <= kRunB) {
            require<Invalid>(runWeight < kMaxRunWeight, "bzip2: a zero run is too long");
            run += static_cast<std::uint32_t>(symbol + 1) * runWeight;
            runWeight <<= 1;
            continue;
        }
        if (run > 0) {
            if (run > limit - n)
                grow(run > maxBytes - n ? maxBytes + 1 : n + run);
            const std::uint8_t byte = front[0];
            m_byteCounts[byte] += run;
            std::fill_n(links + n, run, byte);
            n += run;
            run = 0;
            runWeight = 1;
        }
        if (symbol == endOfBlock)
            break;
        if (n >= limit)
            grow(n + 1);
        const std::uint8_t byte = moveToFront(front.data(), symbol - 1);
        ++m_byteCounts[byte];
        links[n++] = byte;
    }
    m_length = n;
}

void BlockDecoder::invertTransform(std::uint32_t origin, bool randomised)
{
    std::uint32_t* const links = m_links.data();
    const std::uint32_t n = m_length;
    m_back.grow(n);
    std::uint32_t* const back = m_back.data();

    // Row i of the sorted rotations is followed in the text by the row j
    // where the rotation one byte later sorts: the k-th occurrence of byte b
    // in the last column belongs to the k-th row starting with b. links[j]
    // gains i (forwards), back[i] gets j (backwards); each keeps row's byte.
    std::array<std::uint32_t, 256> next{};
    std::uint32_t sum = 0;
    for (int b = 0; b < 256; ++b) {
        next[b] = sum;
        sum += m_byteCounts[b];
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t byte = links[i] & 0xFF;
        const std::uint32_t j = next[byte]++;
        links[j] |= i << 8;
        back[i] = j << 8 | byte;
    }

    // The walk is one cache miss per byte; walking from both ends at once
    // lets two misses overlap. The text ends at the origin row.
    m_bytes.grow(n);
    std::uint8_t* const bytes = m_bytes.data();
    std::uint32_t ahead = links[origin] >> 8;
    std::uint32_t behind = origin;
    std::uint32_t lo = 0, hi = n;
    while (hi - lo >= 2) {
        const std::uint32_t a = links[ahead];
        const std::uint32_t b = back[behind];
        bytes[lo++] = static_cast<std::uint8_t>(a);
        bytes[--hi] = static_cast<std::uint8_t>(b);
        ahead = a >> 8;
        behind = b >> 8;
    }
    // The back half is right only when n steps forwards return to the origin,
    // which holds when the rows form one cycle: then the two walks meet. A
    // valid block may hold several cycles, and its text is the n bytes of the
    // forward walk, going round the origin's cycle; the front half stands,
    // the rest is walked forwards alone.
    const bool met = lo < hi ? ahead == behind : links[behind] >> 8 == ahead;
    if (!met) {
        for (; lo < n; ++lo) {
            const std::uint32_t a = links[ahead];
            bytes[lo] = static_cast<std::uint8_t>(a);
            ahead = a >> 8;
        }
    } else if (lo < hi) {
        bytes[lo] = static_cast<std::uint8_t>(links[ahead]);
    }

    if (randomised) {
        // Old encoders flipped the lowest bit of bytes at pseudo-random gaps
        // to break up repetitive data before sorting.
        std::size_t gapIndex = 0;
        std::uint32_t toGo = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            if (toGo == 0) {
                toGo = kRandomGaps[gapIndex];
                gapIndex = (gapIndex + 1) % kRandomGaps.size();
            }
            --toGo;
            if (toGo == 1)
                bytes[k] ^= 1;
        }
    }
}

std::uint32_t BlockDecoder::undoRuns(ByteSink& out)
{
    // Four equal bytes are followed by a count of further copies (0..255).
    m_output.grow(kOutputChunkBytes + 512);
    std::uint8_t* const chunk = m_output.data();
    const std::uint8_t* const bytes = m_bytes.data();
    const std::uint32_t n = m_length;
    std::uint32_t crc = 0xFFFFFFFFu;
    std::size_t filled = 0;
    auto flush = [&] {
        crc = crcUpdate(crc, chunk, filled);
        out.writeBytes(ByteView(chunk, filled));
        filled = 0;
    };

    std::uint32_t i = 0;
    while (i < n) {
        const std::uint8_t b = bytes[i];
        if (i + 3 < n && bytes[i + 1] == b && bytes[i + 2] == b && bytes[i + 3] == b) {
            require<Invalid>(i + 4 < n, "bzip2: a run lacks its count");
            const std::size_t count = 4 + std::size_t{bytes[i + 4]};
            std::memset(chunk + filled, b, count);
            filled += count;
            i += 5;
        } else {
            chunk[filled++] = b;
            ++i;
        }
        if (filled >= kOutputChunkBytes)
            flush();
    }
    if (filled > 0)
        flush();
    return ~crc;
}

}  // namespace ferro::codecs::bzip2
