// The sequences section of a compressed block: the sequence count, the
// literal-length, offset and match-length codes with a table mode each
// (predefined, RLE, new FSE table or the previous block's), and the bitstream.
#pragma once

#include "codecs/zstd/encoder/FseEncoder.h"
#include "codecs/zstd/encoder/MatchFinder.h"
#include "codecs/zstd/encoder/Parameters.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ferro::codecs::zstd {

// Whether a later block may repeat a table: never (predefined and RLE tables
// are not worth it), after checking it codes every symbol, or always.
enum class TableRepeat : std::uint8_t { none, check, valid };

struct SequenceTables {
    FseEncodeTable literalLengths;
    FseEncodeTable offsets;
    FseEncodeTable matchLengths;
    TableRepeat literalLengthsRepeat = TableRepeat::none;
    TableRepeat offsetsRepeat = TableRepeat::none;
    TableRepeat matchLengthsRepeat = TableRepeat::none;
};

// Per-sequence codes, sized once per frame for the largest block.
struct SequenceCodes {
    std::vector<std::uint8_t> literalLengths;
    std::vector<std::uint8_t> offsets;
    std::vector<std::uint8_t> matchLengths;

    void reserve(std::size_t sequences);
};

// Writes the sequences section; `previous` holds the tables before the block,
// `next` receives those after it. Returns its size, or 0 when the block is
// better stored raw (the section does not fit, or is too short for old
// decoders to read a table description at its end).
std::size_t encodeSequences(std::uint8_t* out, std::size_t capacity, const std::vector<Sequence>& sequences,
                            const SequenceTables& previous, SequenceTables& next, Strategy strategy,
                            SequenceCodes& codes);

}  // namespace ferro::codecs::zstd
