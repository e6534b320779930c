// Canonical Huffman tables of bzip2: the decoder's lookup and last-code tables,
// and the encoder's length-limited code lengths and codes.
#include "codecs/bzip2/Huffman.h"

#include <algorithm>

namespace ferro::codecs::bzip2 {

// Turns code lengths into canonical prefix codes, for decoding and for encoding. On the decoding
// side, build orders the symbols by length, derives the last code of each length and fills a table
// indexed by the next kLookupBits bits; decodeLong then resolves the longer codes through
// symbolAt, so build has to run first. On the encoding side, buildCodeLengths gets lengths from
// frequencies through TreeBuilder, and assignCodes numbers the codes in the order build assumes:
// by length, then by symbol.
void HuffmanDecoder::build(const std::uint8_t* lengths, int alphabetSize)
{
    m_alphabetSize = alphabetSize;
    m_minLength = *std::min_element(lengths, lengths + alphabetSize);
    m_maxLength = *std::max_element(lengths, lengths + alphabetSize);

    std::array<std::int32_t, kMaxDecodeCodeBits + 2> count{};
    int index = 0;
    for (int length = m_minLength; length <= m_maxLength; ++length)
        for (int s = 0; s < alphabetSize; ++s)
            if (lengths[s] == length) {
                m_symbols[index++] = static_cast<std::uint16_t>(s);
                ++count[length];
            }

    // Walking up the lengths: the codes of one length follow the last code of
    // the previous length, doubled.
    std::int32_t next = 0;
    std::int32_t before = 0;  // symbols with shorter codes
    for (int length = m_minLength; length <= m_maxLength; ++length) {
        // Added to a code, this gives its position in m_symbols. Lengths {2,1,2} order the symbols
        // 1,0,2; at length 2, before is 1 and next is 2, so the bias is -1 and code 2 lands on
        // index 1, symbol 0.
        m_indexBias[length] = before - next;
        next += count[length];
        // For a length without symbols this is next - 1, below any code that can still reach that
        // length, so the search moves on.
        m_lastCode[length] = next - 1;
        before += count[length];
        next <<= 1;
    }

    for (std::uint32_t bits = 0; bits < m_lookup.size(); ++bits) {
        std::uint16_t entry = 0;
        for (int length = m_minLength; length <= std::min(m_maxLength, kLookupBits); ++length) {
            const auto code = static_cast<std::int32_t>(bits >> (kLookupBits - length));
            if (code <= m_lastCode[length]) {
                const int symbol = symbolAt(length, code);
                // The low five bits hold the length, the rest the symbol: symbol 3 with length 4
                // gives 100. An entry left at 0 means no code of up to kLookupBits bits matches.
                entry = symbol < 0 ? kInvalid : static_cast<std::uint16_t>(symbol << 5 | length);
                break;
            }
        }
        m_lookup[bits] = entry;
    }
}

int HuffmanDecoder::symbolAt(int length, std::int32_t code) const
{
    const std::int32_t index = code + m_indexBias[length];
    return index >= 0 && index < m_alphabetSize ? m_symbols[index] : -1;
}

int HuffmanDecoder::decodeLong(BitReader& in) const
{
    // A zero entry has already ruled out the shorter lengths, so the search starts just past the
    // table's reach.
    const int first = std::max(m_minLength, kLookupBits + 1);
    if ((m_lookup[in.peek(kLookupBits)] & 0x1F) == 0) {
        for (int length = first; length <= m_maxLength; ++length) {
            const auto code = static_cast<std::int32_t>(in.peek(length));
            if (code <= m_lastCode[length]) {
                const int symbol = symbolAt(length, code);
                require<ArchiveFormatException>(symbol >= 0, "bzip2: a Huffman code does not resolve");
                in.consume(length);
                return symbol;
            }
        }
    }
    fail<ArchiveFormatException>("bzip2: a Huffman code does not resolve");
}

namespace {

// Tree nodes are numbered from 1 (leaves 1..alphabetSize, then inner nodes);
// node and heap slot 0 are sentinels of weight 0.
struct TreeBuilder {
    std::array<std::int32_t, 2 * kMaxAlphabet> weight{};
    std::array<std::int32_t, 2 * kMaxAlphabet> parent{};
    std::array<std::int32_t, kMaxAlphabet + 2> heap{};
    int heapSize = 0;

    static std::int32_t join(std::int32_t a, std::int32_t b)
    {
        // The low 8 bits of a weight hold the subtree depth, the rest the frequency. Joining 5 at
        // depth 1 with 3 at depth 2 gives 8 at depth 3; equal frequencies thus compare by depth,
        // the shallower first.
        const std::int32_t depth = 1 + std::max(a & 0xFF, b & 0xFF);
        return ((a & ~0xFF) + (b & ~0xFF)) | depth;
    }

    void siftUp(int slot)
    {
        const std::int32_t node = heap[slot];
        // No weight is below the sentinel's 0 in slot 0, so the climb ends at the root without a
        // bounds check.
        while (weight[node] < weight[heap[slot >> 1]]) {
            heap[slot] = heap[slot >> 1];
            slot >>= 1;
        }
        heap[slot] = node;
    }

    void siftDown(int slot)
    {
        const std::int32_t node = heap[slot];
        for (;;) {
            int child = slot << 1;
            if (child > heapSize)
                break;
            if (child < heapSize && weight[heap[child + 1]] < weight[heap[child]])
                ++child;
            // The strict comparison lets a node sink below an equal child. Tie order shapes the
            // tree, so changing it can change the code lengths.
            if (weight[node] < weight[heap[child]])
                break;
            heap[slot] = heap[child];
            slot = child;
        }
        heap[slot] = node;
    }

    std::int32_t popLightest()
    {
        const std::int32_t node = heap[1];
        heap[1] = heap[heapSize--];
        siftDown(1);
        return node;
    }

    // Builds the tree over the current leaf weights; returns the longest depth.
    int build(std::uint8_t* lengths, int alphabetSize)
    {
        int nodes = alphabetSize;
        heapSize = 0;
        heap[0] = 0;
        weight[0] = 0;
        parent[0] = -2;
        for (int leaf = 1; leaf <= alphabetSize; ++leaf) {
            parent[leaf] = -1;
            heap[++heapSize] = leaf;
            siftUp(heapSize);
        }
        while (heapSize > 1) {
            const std::int32_t a = popLightest();
            const std::int32_t b = popLightest();
            ++nodes;
            parent[a] = parent[b] = nodes;
            weight[nodes] = join(weight[a], weight[b]);
            parent[nodes] = -1;
            heap[++heapSize] = nodes;
            siftUp(heapSize);
        }
        int longest = 0;
        for (int leaf = 1; leaf <= alphabetSize; ++leaf) {
            int depth = 0;
            // The root's parent is -1, which ends the walk; a lone leaf gets depth 0.
            for (std::int32_t n = leaf; parent[n] >= 0; n = parent[n])
                ++depth;
            lengths[leaf - 1] = static_cast<std::uint8_t>(depth);
            longest = std::max(longest, depth);
        }
        return longest;
    }
};

}  // namespace

void buildCodeLengths(std::uint8_t* lengths, const std::int32_t* frequencies, int alphabetSize, int maxBits)
{
    TreeBuilder tree;
    // Unused symbols count as 1, so they get a code too.
    for (int s = 0; s < alphabetSize; ++s)
        tree.weight[s + 1] = std::max(frequencies[s], 1) << 8;
    while (tree.build(lengths, alphabetSize) > maxBits) {
        // Halving flattens the frequencies and so the tree: 1000 and 1 become 501 and 1. The added
        // 1 keeps each weight above zero.
        for (int leaf = 1; leaf <= alphabetSize; ++leaf)
            tree.weight[leaf] = (1 + (tree.weight[leaf] >> 8) / 2) << 8;
    }
}

void assignCodes(std::uint32_t* codes, const std::uint8_t* lengths, int alphabetSize)
{
    const int minLength = *std::min_element(lengths, lengths + alphabetSize);
    const int maxLength = *std::max_element(lengths, lengths + alphabetSize);
    std::uint32_t next = 0;
    for (int length = minLength; length <= maxLength; ++length) {
        for (int s = 0; s < alphabetSize; ++s)
            if (lengths[s] == length)
                codes[s] = next++;
        // Appending a zero bit after the last code keeps shorter codes from being prefixes of
        // longer ones: lengths {2,1,2} give 10, 0, 11.
        next <<= 1;
    }
}

}  // namespace ferro::codecs::bzip2
