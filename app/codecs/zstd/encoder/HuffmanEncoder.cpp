// Huffman codes for literals. Code lengths come from a two-queue Huffman
// construction over the sorted counts; lengths above the limit are pulled in
// and the Kraft sum repaired by widening the longest codes below the limit,
// which keeps the tree complete (the decoder derives the last weight from it).
#include "codecs/zstd/encoder/HuffmanEncoder.h"

#include "codecs/CodecErrors.h"
#include "codecs/Require.h"
#include "codecs/zstd/encoder/BitWriter.h"
#include "codecs/zstd/encoder/FseEncoder.h"

#include <algorithm>
#include <array>
#include <bit>

namespace ferro::codecs::zstd {

namespace {

// Literal counts stay below 2^18, which bounds a Huffman tree's depth well
// below this; Kraft sums are kept exact in units of 2^-(maxBits + kUnitShift).
constexpr unsigned kMaxTreeDepth = 48;
constexpr unsigned kUnitShift = 52;

// Weights are FSE-coded with at most this accuracy log.
constexpr unsigned kWeightsMaxLog = 6;

}  // namespace

void buildHuffmanTable(HuffmanCodeTable& table, const std::uint32_t* counts, unsigned maxSymbol, unsigned maxBits)
{
    // Present symbols sorted by ascending count (ties: higher symbol first,
    // so lower symbols end up with the shorter codes).
    std::array<std::uint32_t, 256> order;
    unsigned n = 0;
    for (unsigned s = 0; s <= maxSymbol; ++s)
        if (counts[s] != 0)
            order[n++] = s;
    std::sort(order.begin(), order.begin() + n, [counts](std::uint32_t a, std::uint32_t b) {
        return counts[a] != counts[b] ? counts[a] < counts[b] : a > b;
    });

    // Two queues: the sorted leaves and the internal nodes, created in
    // ascending weight. parent[] indexes internal nodes.
    std::array<std::uint64_t, 256> nodeWeight;
    std::array<std::uint16_t, 256> leafParent;
    std::array<std::uint16_t, 256> nodeParent;
    unsigned leaf = 0;
    unsigned node = 0;
    const auto takeSmallest = [&](unsigned created) -> std::pair<bool, unsigned> {
        if (leaf < n && (node >= created || counts[order[leaf]] <= nodeWeight[node]))
            return {true, leaf++};
        return {false, node++};
    };
    for (unsigned k = 0; k + 1 < n; ++k) {
        std::uint64_t weight = 0;
        for (int pick = 0; pick < 2; ++pick) {
            const auto [isLeaf, index] = takeSmallest(k);
            if (isLeaf) {
                weight += counts[order[index]];
                leafParent[index] = static_cast<std::uint16_t>(k);
            } else {
                weight += nodeWeight[index];
                nodeParent[index] = static_cast<std::uint16_t>(k);
            }
        }
        nodeWeight[k] = weight;
    }
    // Depths: the root is the last node; parents come after their children.
    std::array<std::uint8_t, 256> nodeDepth;
    nodeDepth[n - 2] = 0;
    for (unsigned k = n - 2; k-- > 0;)
        nodeDepth[k] = static_cast<std::uint8_t>(nodeDepth[nodeParent[k]] + 1);

    std::array<std::uint32_t, kMaxTreeDepth + 1> perLength{};
    for (unsigned i = 0; i < n; ++i)
        ++perLength[std::min<unsigned>(nodeDepth[leafParent[i]] + 1u, kMaxTreeDepth)];

    // Pull every code above the limit in to the limit; the Kraft sum (in
    // units of 2^-maxBits) then exceeds one by `excess`. Each repair step
    // widens a code of the longest length below the limit into two, one
    // taking a symbol from the limit, which lowers the sum by one unit.
    std::int64_t excess = 0;
    for (unsigned len = maxBits + 1; len <= kMaxTreeDepth; ++len) {
        if (perLength[len] == 0)
            continue;
        for (std::uint32_t i = 0; i < perLength[len]; ++i)
            excess += (std::int64_t{1} << kUnitShift) - (std::int64_t{1} << kUnitShift >> (len - maxBits));
        perLength[maxBits] += perLength[len];
        perLength[len] = 0;
    }
    excess >>= kUnitShift;  // whole units: the tree was complete before
    unsigned usedBits = 0;
    for (unsigned len = 1; len <= maxBits; ++len)
        if (perLength[len])
            usedBits = len;
    while (excess > 0) {
        unsigned len = maxBits - 1;
        while (len > 0 && perLength[len] == 0)
            --len;
        require<ZstdHuffmanEncoderException>(len > 0 && perLength[maxBits] > 0, "No rank left to widen");
        --perLength[len];
        perLength[len + 1] += 2;
        --perLength[maxBits];
        --excess;
    }
    if (usedBits > maxBits)
        usedBits = maxBits;
    while (usedBits > 0 && perLength[usedBits] == 0)
        --usedBits;

    // Longest codes to the rarest symbols.
    for (auto& c : table.codes)
        c = {0, 0};
    unsigned next = 0;
    for (unsigned len = usedBits; len >= 1; --len)
        for (std::uint32_t i = 0; i < perLength[len]; ++i)
            table.codes[order[next++]].bits = static_cast<std::uint8_t>(len);

    // Canonical values: per length, the longest codes start at 0; within a
    // length, by symbol.
    std::array<std::uint32_t, kHuffmanMaxCodeBits + 2> firstValue{};
    std::uint32_t value = 0;
    for (unsigned len = usedBits; len >= 1; --len) {
        firstValue[len] = value;
        value += perLength[len];
        value >>= 1;
    }
    for (unsigned s = 0; s <= maxSymbol; ++s) {
        HuffmanCode& c = table.codes[s];
        if (c.bits)
            c.value = static_cast<std::uint16_t>(firstValue[c.bits]++);
    }
    table.maxSymbol = maxSymbol;
    table.maxBits = usedBits;
}

std::size_t writeHuffmanDescription(std::uint8_t* out, std::size_t capacity, const HuffmanCodeTable& table)
{
    // Weights of all symbols but the last, which the decoder infers.
    const unsigned count = table.maxSymbol;
    std::uint8_t weights[256];
    for (unsigned s = 0; s < count; ++s) {
        const unsigned bits = table.codes[s].bits;
        weights[s] = static_cast<std::uint8_t>(bits ? table.maxBits + 1 - bits : 0);
    }

    if (capacity < 2)
        return 0;
    if (count > 1) {
        std::uint32_t histogram[kHuffmanMaxCodeBits + 2] = {};
        for (unsigned s = 0; s < count; ++s)
            ++histogram[weights[s]];
        unsigned maxWeight = 0;
        std::uint32_t largest = 0;
        for (unsigned w = 0; w <= kHuffmanMaxCodeBits + 1; ++w) {
            if (histogram[w])
                maxWeight = w;
            largest = std::max(largest, histogram[w]);
        }
        // One repeated weight or all distinct: FSE cannot help.
        if (largest != count && largest > 1) {
            const unsigned log = fseOptimalLog(kWeightsMaxLog, count, maxWeight);
            std::int16_t norm[kHuffmanMaxCodeBits + 2];
            normalizeCounts(norm, log, histogram, count, maxWeight, false);
            std::uint8_t* p = out + 1;
            const std::size_t room = capacity - 1;
            const std::size_t head = writeFseDescription(p, room, norm, maxWeight, log);
            if (head != 0) {
                FseEncodeTable fse;
                buildFseEncodeTable(fse, norm, maxWeight, log);
                const std::size_t body = encodeFseTwoStates(p + head, room - head, weights, count, fse);
                const std::size_t size = head + body;
                if (body != 0 && size > 1 && size < table.maxSymbol / 2) {
                    out[0] = static_cast<std::uint8_t>(size);
                    return size + 1;
                }
            }
        }
    }

    // Direct: four bits per weight, for up to 128 weights.
    if (count > 128)
        return 0;
    const std::size_t size = (count + 1) / 2 + 1;
    if (size > capacity)
        return 0;
    out[0] = static_cast<std::uint8_t>(127 + count);
    weights[count] = 0;
    for (unsigned s = 0; s < count; s += 2)
        out[s / 2 + 1] = static_cast<std::uint8_t>(weights[s] << 4 | weights[s + 1]);
    return size;
}

bool huffmanCodesAll(const HuffmanCodeTable& table, const std::uint32_t* counts, unsigned maxSymbol)
{
    if (maxSymbol > table.maxSymbol)
        return false;
    bool missing = false;
    for (unsigned s = 0; s <= maxSymbol; ++s)
        missing |= counts[s] != 0 && table.codes[s].bits == 0;
    return !missing;
}

std::size_t huffmanEstimate(const HuffmanCodeTable& table, const std::uint32_t* counts, unsigned maxSymbol)
{
    std::size_t bits = 0;
    for (unsigned s = 0; s <= maxSymbol; ++s)
        bits += static_cast<std::size_t>(table.codes[s].bits) * counts[s];
    return bits >> 3;
}

std::size_t encodeHuffmanOneStream(std::uint8_t* out, std::size_t capacity, const std::uint8_t* src, std::size_t size,
                                   const HuffmanCodeTable& table)
{
    // Written from the last symbol back, so the decoder, reading the stream
    // from its end, meets the first symbol first. Four codes of at most 11
    // bits fit the accumulator between flushes.
    const HuffmanCode* codes = table.codes;
    BitWriter bits(out, out + capacity);
    std::size_t i = size;
    while (i & 3) {
        const HuffmanCode c = codes[src[--i]];
        bits.add(c.value, c.bits);
    }
    bits.flush();
    while (i > 0) {
        const HuffmanCode c0 = codes[src[i - 1]];
        const HuffmanCode c1 = codes[src[i - 2]];
        const HuffmanCode c2 = codes[src[i - 3]];
        const HuffmanCode c3 = codes[src[i - 4]];
        bits.add(c0.value, c0.bits);
        bits.add(c1.value, c1.bits);
        bits.add(c2.value, c2.bits);
        bits.add(c3.value, c3.bits);
        bits.flush();
        i -= 4;
    }
    return bits.finishBackward();
}

std::size_t encodeHuffmanFourStreams(std::uint8_t* out, std::size_t capacity, const std::uint8_t* src, std::size_t size,
                                     const HuffmanCodeTable& table)
{
    constexpr std::size_t jumpTable = 6;
    if (size < 12 || capacity < jumpTable + 4)
        return 0;
    const std::size_t segment = (size + 3) / 4;
    std::size_t written = jumpTable;
    for (int stream = 0; stream < 4; ++stream) {
        const std::size_t from = segment * static_cast<std::size_t>(stream);
        const std::size_t length = stream < 3 ? segment : size - from;
        const std::size_t coded = encodeHuffmanOneStream(out + written, capacity - written, src + from, length, table);
        if (coded == 0 || (stream < 3 && coded > 0xFFFF))
            return 0;
        if (stream < 3) {
            out[2 * stream] = static_cast<std::uint8_t>(coded);
            out[2 * stream + 1] = static_cast<std::uint8_t>(coded >> 8);
        }
        written += coded;
    }
    return written;
}

}  // namespace ferro::codecs::zstd
