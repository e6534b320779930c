// The encoding side of Finite State Entropy: normalising symbol counts to a
// table of 2^log cells, writing the table description the decoder reads, the
// encoding tables, and bit costs used to choose between tables. Shared by the
// sequence codes and the Huffman weights.
#pragma once

#include "codecs/zstd/encoder/BitWriter.h"

#include <cstddef>
#include <cstdint>

namespace ferro::codecs::zstd {

inline constexpr unsigned kFseEncodeMaxLog = 9;
inline constexpr unsigned kFseEncodeMaxSymbols = 64;  // the match-length codes need 53

// The smallest and largest accuracy log a table description may use.
inline constexpr unsigned kFseMinLog = 5;
inline constexpr unsigned kFseMaxLogAllowed = 12;

// The accuracy log for `total` symbols of an alphabet up to maxSymbol, at most
// maxLog: small inputs get small tables. `minus` trims the estimate from the
// input size (2 for FSE tables, 1 for Huffman code lengths).
unsigned fseOptimalLog(unsigned maxLog, std::size_t total, unsigned maxSymbol, unsigned minus = 2);

// Scales counts[0..maxSymbol] (adding up to total, no symbol taking all of
// them) to probabilities adding up to 1 << log. With lowProbability, symbols
// too rare for one cell get the "less than 1" probability -1.
// Raises ZstdFseEncoderException when log cannot hold the alphabet.
void normalizeCounts(std::int16_t* probabilities, unsigned log, const std::uint32_t* counts, std::size_t total,
                     unsigned maxSymbol, bool lowProbability);

// Writes the table description of probabilities[0..maxSymbol] (which must end
// in a nonzero one); returns its size in bytes, 0 when it does not fit.
// Raises ZstdFseEncoderException when the probabilities do not fill the table.
std::size_t writeFseDescription(std::uint8_t* out, std::size_t capacity, const std::int16_t* probabilities,
                                unsigned maxSymbol, unsigned log);

// An encoding table: for each symbol where its states start in `states` and
// how many bits a state gives up before moving on.
struct FseEncodeTable {
    struct Symbol {
        std::int32_t findState;
        std::uint32_t deltaBits;  // (bits << 16) - threshold, see bitsOut()
    };
    std::uint16_t states[1u << kFseEncodeMaxLog];
    Symbol symbols[kFseEncodeMaxSymbols];
    unsigned log = 0;
    unsigned maxSymbol = 0;
};

// Builds the table of a normalised distribution. Raises ZstdFseException when
// the spread of the symbols does not cover the table.
void buildFseEncodeTable(FseEncodeTable& table, const std::int16_t* probabilities, unsigned maxSymbol, unsigned log);

// The table of a single symbol: coding it takes no bits.
void buildFseRleTable(FseEncodeTable& table, unsigned symbol);

// The cost of coding `symbol` with the table, in 1/256 bits, from the state
// the symbol most often starts from; at least (log + 1) * 256 when the table
// cannot code it.
std::uint32_t fseSymbolCost(const FseEncodeTable& table, unsigned symbol);

// One encoder state moving through a table.
class FseState {
public:
    // Starts at a state that decodes `symbol` without writing bits.
    void init(const FseEncodeTable& table, unsigned symbol)
    {
        m_table = &table;
        const FseEncodeTable::Symbol s = table.symbols[symbol];
        const std::uint32_t bits = (s.deltaBits + (1u << 15)) >> 16;
        const std::uint32_t value = (bits << 16) - s.deltaBits;
        m_state = table.states[static_cast<std::int32_t>(value >> bits) + s.findState];
    }

    void encode(BitWriter& out, unsigned symbol)
    {
        const FseEncodeTable::Symbol s = m_table->symbols[symbol];
        const std::uint32_t bits = (m_state + s.deltaBits) >> 16;
        out.addMasked(m_state, bits);
        m_state = m_table->states[static_cast<std::int32_t>(m_state >> bits) + s.findState];
    }

    // The final state, which the decoder reads first.
    void flush(BitWriter& out) { out.addMasked(m_state, m_table->log); }

private:
    const FseEncodeTable* m_table = nullptr;
    std::uint32_t m_state = 0;
};

// Codes symbols[0..count) (count >= 2) with two interleaved states, the way
// the Huffman weights are read. Returns the stream size, 0 when it does not fit.
std::size_t encodeFseTwoStates(std::uint8_t* out, std::size_t capacity, const std::uint8_t* symbols, std::size_t count,
                               const FseEncodeTable& table);

}  // namespace ferro::codecs::zstd
