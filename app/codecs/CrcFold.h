// Carry-less multiplication folding for the reflected CRCs (CRC-32, CRC-64),
// after Intel's "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ".
// Used by Crc.cpp when the processor has PCLMULQDQ; the tables remain the
// fallback and handle the last partial block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ferro::codecs::detail {

// Multipliers x^e mod P for folding a 128-bit block across 512 and 128 bits,
// bit-reflected into 64-bit lanes (coefficient of x^d at bit 63 - d).
struct FoldConstants {
    std::uint64_t far512Low, far512High, near128Low, near128High;
};

// P given by its degree and its coefficients below the top one (normal order).
FoldConstants makeFoldConstants(std::uint64_t polynomialLow, int degree);

bool canFold();

// Folds bytes[0, n) (n >= 64) with `reg` XORed into its first eight bytes into
// one 16-byte block with the same CRC remainder (register 0), written to out.
// Returns how many bytes were folded (a multiple of 16, at most n); the rest
// follows the block.
std::size_t foldBlocks(const FoldConstants& k, std::uint64_t reg, const std::uint8_t* bytes, std::size_t n,
                       std::uint8_t out[16]);

}  // namespace ferro::codecs::detail
