// LZMA2 chunks (as used in .xz blocks): control bytes, dictionary, state and
// property resets, uncompressed chunks, LZMA chunks and the end marker.
#pragma once

#include "codecs/ByteSink.h"
#include "codecs/xz/History.h"
#include "codecs/xz/Input.h"
#include "codecs/xz/LzmaDecoder.h"

namespace ferro::codecs::xz {

class Lzma2Decoder {
public:
    // The LZMA state and history outlive one block; both belong to the caller.
    Lzma2Decoder(LzmaDecoder& lzma, History& history) : m_lzma(lzma), m_history(history) {}

    // Decodes the chunks of one block up to and including its end marker,
    // writing the decoded bytes to sink. Container faults raise ContainerError,
    // faults inside LZMA data ArchiveFormatException.
    void decodeBlock(Input& input, ByteSink& sink);

private:
    void uncompressedChunk(Input& input, std::size_t size, ByteSink& sink);

    LzmaDecoder& m_lzma;
    History& m_history;
};

}  // namespace ferro::codecs::xz
