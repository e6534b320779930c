// Block assembly: a compressed block must save at least (size >> minGainLog)
// + 2 bytes over a raw one; an all-equal block after the first becomes one RLE
// byte when the compressed form is still above 24 bytes. Raw and RLE blocks
// leave the previous tables (and, in the caller, the repeat offsets) in force.
#include "codecs/zstd/encoder/BlockCompressor.h"

#include "codecs/zstd/encoder/MatchFinderCommon.h"

#include <cstring>

namespace ferro::codecs::zstd {

namespace {

constexpr std::size_t kRleMaxCompressedBytes = 25;
// Below this a compressed block cannot beat a raw one.
constexpr std::size_t kMinCompressibleBlock = 7;
// A block with this many sequences or fewer is never cut; a part is halved
// only while it holds at least kMinPartSequences, and a block is cut into at
// most kMaxCuts + 1 parts.
constexpr std::size_t kMinSplitSequences = 4;
constexpr std::uint32_t kMinPartSequences = 300;
constexpr std::size_t kMaxCuts = 196;

bool allBytesEqual(const std::uint8_t* src, std::size_t size)
{
    const std::uint8_t first = src[0];
    std::size_t i = 1;
    if (size >= 9) {
        const std::uint64_t pattern = 0x0101010101010101ull * first;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, src + i, 8);
            if (v != pattern)
                return false;
        }
    }
    for (; i < size; ++i)
        if (src[i] != first)
            return false;
    return true;
}

// The offset a repeat code names (with the format's shift when the
// sequence has no literals).
std::uint32_t repeatedOffset(const RepeatOffsets& reps, std::uint32_t offsetValue, bool noLiterals)
{
    const std::uint32_t index = offsetValue - 1 + (noLiterals ? 1 : 0);
    return index == 3 ? reps[0] - 1 : reps[index];
}

}  // namespace

void reconcileRepeatOffsets(std::vector<Sequence>& sequences, RepeatOffsets& decoder, RepeatOffsets& finder)
{
    for (Sequence& s : sequences) {
        const bool noLiterals = s.literalLength == 0;
        const std::uint32_t original = s.offsetValue;
        if (original <= 3) {
            const std::uint32_t meant = repeatedOffset(finder, original, noLiterals);
            if (repeatedOffset(decoder, original, noLiterals) != meant)
                s.offsetValue = meant + 3;
        }
        detail::updateRepeatOffsets(decoder, s.offsetValue, noLiterals);
        detail::updateRepeatOffsets(finder, original, noLiterals);
    }
}

BlockCompressor::BlockCompressor(const CompressionParameters& params, std::size_t maxBlockSize)
    : m_params(params), m_entropy(std::make_unique<Entropy[]>(3))
{
    m_output.resize(kBlockHeaderBytes + maxBlockSize + maxBlockSize / 2 + 1024);
    m_codes.reserve(maxBlockSize / (params.minMatch == 3 ? 3 : 4) + 1);
}

BlockCompressor::~BlockCompressor() = default;

std::size_t BlockCompressor::encodeBody(const SequenceStore& store, std::uint8_t* out, std::size_t capacity,
                                        Entropy& next)
{
    const Entropy& previous = m_entropy[m_previous];
    const std::size_t sequences = store.sequences.size();
    const std::size_t literals = store.literals.size();
    const bool suspectIncompressible = sequences == 0 || literals / sequences >= 20;

    const std::size_t literalsSize = encodeLiterals(out, capacity, store.literals.data(), literals, previous.literals,
                                                    next.literals, m_params, suspectIncompressible);
    if (literalsSize == 0)
        return 0;
    const std::size_t sequencesSize = encodeSequences(out + literalsSize, capacity - literalsSize, store.sequences,
                                                      previous.sequences, next.sequences, m_params.strategy, m_codes);
    if (sequencesSize == 0)
        return 0;
    return literalsSize + sequencesSize;
}

std::size_t BlockCompressor::compressBody(const SequenceStore& store, std::size_t size, std::uint8_t* out,
                                          std::size_t capacity)
{
    const std::size_t total = encodeBody(store, out, capacity, m_entropy[1 - m_previous]);
    if (total == 0)
        return 0;
    const std::size_t minGain = (size >> m_params.minGainLog()) + 2;
    return total >= size - minGain ? 0 : total;
}

WrittenBlock BlockCompressor::write(const std::uint8_t* src, std::size_t size, const SequenceStore* store,
                                    bool firstBlock, bool lastBlock)
{
    std::uint8_t* out = m_output.data();
    std::size_t body = 0;
    if (store != nullptr && size >= kMinCompressibleBlock)
        body = compressBody(*store, size, out + kBlockHeaderBytes, m_output.size() - kBlockHeaderBytes);

    if (!firstBlock && body < kRleMaxCompressedBytes && size > 1 && allBytesEqual(src, size)) {
        writeBlockHeader(out, lastBlock, BlockType::rle, size);
        out[kBlockHeaderBytes] = src[0];
        return {ByteView(out, kBlockHeaderBytes + 1), {}, BlockType::rle};
    }
    if (body == 0) {
        writeBlockHeader(out, lastBlock, BlockType::raw, size);
        return {ByteView(out, kBlockHeaderBytes), ByteView(src, size), BlockType::raw};
    }
    writeBlockHeader(out, lastBlock, BlockType::compressed, body);
    m_previous = 1 - m_previous;
    return {ByteView(out, kBlockHeaderBytes + body), {}, BlockType::compressed};
}

std::size_t BlockCompressor::estimateBlock(const SequenceStore& store, std::uint32_t first, std::uint32_t end)
{
    const bool tail = end == store.sequences.size();
    const std::size_t literalsEnd = tail ? store.literals.size() : m_literalStarts[end];
    m_slice.sequences.assign(store.sequences.begin() + first, store.sequences.begin() + end);
    m_slice.literals.assign(store.literals.begin() + m_literalStarts[first], store.literals.begin() + literalsEnd);
    std::size_t matched = 0;
    for (const Sequence& s : m_slice.sequences)
        matched += s.matchLength;
    const std::size_t size = m_slice.literals.size() + matched;
    // Coded for real into scratch space and tables: the exact size, and
    // what a block that does not fit would cost stored raw.
    const std::size_t body = encodeBody(m_slice, m_scratchOutput.data(), m_scratchOutput.size(), m_entropy[2]);
    return kBlockHeaderBytes + (body == 0 ? size : body);
}

void BlockCompressor::splitRecursively(const SequenceStore& store, std::uint32_t first, std::uint32_t end,
                                       std::vector<std::uint32_t>& ends)
{
    if (end - first < kMinPartSequences || ends.size() >= kMaxCuts)
        return;
    const std::uint32_t middle = first + (end - first) / 2;
    const std::size_t whole = estimateBlock(store, first, end);
    const std::size_t halves = estimateBlock(store, first, middle) + estimateBlock(store, middle, end);
    if (halves >= whole)
        return;
    splitRecursively(store, first, middle, ends);
    ends.push_back(middle);
    splitRecursively(store, middle, end, ends);
}

void BlockCompressor::choosePartitions(const SequenceStore& store, std::vector<std::uint32_t>& ends)
{
    ends.clear();
    const auto count = static_cast<std::uint32_t>(store.sequences.size());
    if (count > kMinSplitSequences) {
        if (m_scratchOutput.empty())
            m_scratchOutput.resize(m_output.size());
        m_literalStarts.resize(count + 1);
        std::uint32_t at = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            m_literalStarts[i] = at;
            at += store.sequences[i].literalLength;
        }
        m_literalStarts[count] = at;
        splitRecursively(store, 0, count, ends);
    }
    ends.push_back(count);
}

}  // namespace ferro::codecs::zstd
