// The sequences section of a compressed block (RFC 8878, section
// 3.1.1.3.2): the sequence count, the three code tables (predefined, RLE, FSE
// or repeated), and the decoding and execution of the sequences into the
// output window, with the repeat offsets.
#pragma once

#include "codecs/ByteSource.h"
#include "codecs/zstd/Format.h"

#include <cstddef>
#include <cstdint>

namespace ferro::codecs::zstd {

// One decoding state of a sequence code table: the code's baseline and extra
// bits, and the FSE step to the next state.
struct SequenceCell {
    std::uint32_t baseValue;
    std::uint16_t newStateBase;
    std::uint8_t nbBits;
    std::uint8_t extraBits;
};

struct SequenceTable {
    unsigned accuracyLog = 0;
    SequenceCell cells[512];
};

// What a frame keeps from one block's sequences to the next.
struct SequencesState {
    enum Code { literalsLength = 0, offset = 1, matchLength = 2 };
    SequenceTable own[3];
    const SequenceTable* table[3] = {nullptr, nullptr, nullptr};  // none until a block sets one
    std::size_t repeatOffsets[3] = {kInitialRepeatOffsets[0], kInitialRepeatOffsets[1], kInitialRepeatOffsets[2]};
};

// Where a block's output goes: the window array, the block's first byte in it,
// the block maximum, and the history left from before a recycle:
// [historyFloor, historyEnd) of the array precedes position 0 in the output.
struct BlockTarget {
    std::uint8_t* base;
    std::size_t start;
    std::size_t blockMax;
    std::size_t historyFloor;
    std::size_t historyEnd;
};

// Decodes and executes the sequences section, taking literals from
// `literals` (which has kMatchCopySpareBytes readable past its end), and
// returns the number of bytes written at target.start. Raises
// ZstdSequencesException and ZstdFseException.
std::size_t decodeSequences(ByteView section, const std::uint8_t* literals, std::size_t literalCount,
                            SequencesState& state, const BlockTarget& target);

}  // namespace ferro::codecs::zstd
