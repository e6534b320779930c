// The literals section of a compressed block (RFC 8878, section 3.1.1.3.1):
// raw, RLE, Huffman-coded with a new tree, or treeless with the frame's last
// tree.
#pragma once

#include "codecs/ByteSource.h"
#include "codecs/zstd/Huffman.h"

#include <cstddef>
#include <cstdint>

namespace ferro::codecs::zstd {

// What a frame keeps from one block's literals to the next.
struct LiteralsState {
    bool hasTree = false;
    HuffmanTable tree;
};

// Decodes the literals section at the front of `block` into `out`, which holds
// blockMax + kMatchCopySpareBytes bytes. Sets `count` and returns the size of
// the section. Raises ZstdLiteralsException and ZstdHuffmanException.
std::size_t decodeLiterals(ByteView block, std::size_t blockMax, LiteralsState& state, std::uint8_t* out,
                           std::size_t& count);

}  // namespace ferro::codecs::zstd
