// Block assembly: a compressed block must save at least (size >> minGainLog)
// + 2 bytes over a raw one; an all-equal block after the first becomes one RLE
// byte when the compressed form is still above 24 bytes. Raw and RLE blocks
// leave the previous tables (and, in the caller, the repeat offsets) in force.
#include "codecs/zstd/BlockCompressor.h"

#include "codecs/zstd/Internal.h"

#include <cstring>

namespace ferro::codecs::zstd {

namespace {

// Exclusive limit: the all-equal scan runs only when the compressed body has 0 to 24 bytes, where
// 0 means there is no usable compressed form.
constexpr std::size_t kRleMaxCompressedBytes = 25;
// Below this a compressed block cannot beat a raw one.
constexpr std::size_t kMinCompressibleBlock = 7;

// Compares eight bytes at a time against the first byte repeated, then the tail singly. For size
// 20 the words start at 1 and 9, and bytes 17 to 19 are left for the last loop. size must be at
// least 1.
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

// Packs 24 bits, little-endian: the last flag in bit 0, the type in bits 1 and 2, the size from
// bit 3. A last block with type value 1 and size 100 gives 803, stored as 23 03 00 in hex.
void writeBlockHeader(std::uint8_t* out, bool last, BlockType type, std::size_t size)
{
    const auto v = static_cast<std::uint32_t>((last ? 1u : 0u) | static_cast<std::uint32_t>(type) << 1 | size << 3);
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
}

}  // namespace

BlockCompressor::BlockCompressor(const CompressionParameters& params, std::size_t maxBlockSize)
    : m_params(params), m_entropy(std::make_unique<Entropy[]>(2))
{
    // Half a block and 1 KiB of headroom let the encoders write a body larger than the raw block
    // before it is rejected.
    m_output.resize(kBlockHeaderBytes + maxBlockSize + maxBlockSize / 2 + 1024);
    // A match covers at least minMatch bytes, which bounds how many sequences a block can hold.
    m_codes.reserve(maxBlockSize / (params.minMatch == 3 ? 3 : 4) + 1);
}

BlockCompressor::~BlockCompressor() = default;

// Returns the body size, or 0 if there is no form worth using. New tables go into the spare
// Entropy set, so a rejected attempt leaves the set in force untouched.
std::size_t BlockCompressor::compressBody(const SequenceStore& store, std::size_t size, std::uint8_t* out,
                                          std::size_t capacity)
{
    const Entropy& previous = m_entropy[m_previous];
    Entropy& next = m_entropy[1 - m_previous];
    const std::size_t sequences = store.sequences.size();
    const std::size_t literals = store.literals.size();
    // The zero test also guards the division. 1000 literals over 40 sequences give 25, which
    // counts as suspect.
    const bool suspectIncompressible = sequences == 0 || literals / sequences >= 20;

    const std::size_t literalsSize = encodeLiterals(out, capacity, store.literals.data(), literals, previous.literals,
                                                    next.literals, m_params, suspectIncompressible);
    if (literalsSize == 0)
        return 0;
    const std::size_t sequencesSize = encodeSequences(out + literalsSize, capacity - literalsSize, store.sequences,
                                                      previous.sequences, next.sequences, m_params.strategy, m_codes);
    if (sequencesSize == 0)
        return 0;
    const std::size_t total = literalsSize + sequencesSize;
    // With size 1000 and minGainLog() 6 the gain must be 17, so a total of 982 passes and 983 does
    // not. write() sends no block under 7 bytes here, which keeps the subtraction from wrapping.
    const std::size_t minGain = (size >> m_params.minGainLog()) + 2;
    return total >= size - minGain ? 0 : total;
}

// The returned views point into m_output, which the next call overwrites, and for a raw block also
// into src, so both must be used before either changes. A null store skips compression.
WrittenBlock BlockCompressor::write(const std::uint8_t* src, std::size_t size, const SequenceStore* store,
                                    bool firstBlock, bool lastBlock)
{
    std::uint8_t* out = m_output.data();
    std::size_t body = 0;
    if (store != nullptr && size >= kMinCompressibleBlock)
        body = compressBody(*store, size, out + kBlockHeaderBytes, m_output.size() - kBlockHeaderBytes);

    // Taking this path drops any compressed body without switching entropy sets.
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
    // The sets swap only when a compressed block is really emitted, because the decoder's tables
    // change only then. Swapping for a raw or RLE block would let later blocks refer to tables the
    // decoder never received.
    m_previous = 1 - m_previous;
    return {ByteView(out, kBlockHeaderBytes + body), {}, BlockType::compressed};
}

}  // namespace ferro::codecs::zstd
