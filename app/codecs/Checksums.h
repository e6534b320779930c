// The checksums the codecs and the ZIP format use: CRC-32 (ZIP, .xz headers),
// CRC-64 (.xz check), SHA-256 (.xz check, FIPS 180-4) and XXH64 (the zstd
// content checksum). All are the library's own, table-driven code.
#pragma once

#include "common/Bytes.h"

#include <array>
#include <cstdint>

namespace ferro::codecs {

// Standard CRC-32 (reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF). Passing the previous result continues a running CRC.
std::uint32_t updateCrc32(ByteView bytes, std::uint32_t previous = 0);

// CRC-64 of the .xz format (ECMA-182, reflected 0xC96C5795D7870F42, initial
// value and final XOR all ones). Passing the previous result continues it.
std::uint64_t updateCrc64(ByteView bytes, std::uint64_t previous = 0);

// SHA-256 (FIPS 180-4), incremental.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    void update(ByteView bytes);
    // Finishes the hash; the object is reset for a new message afterwards.
    Digest finish();

    static Digest digest(ByteView bytes);

private:
    void compress(const std::uint8_t* blocks, std::size_t count);
    void compressPortable(const std::uint8_t* block);

    std::array<std::uint32_t, 8> m_state;
    std::array<std::uint8_t, 64> m_block;
    std::size_t m_blockUsed = 0;
    std::uint64_t m_totalBytes = 0;
};

// XXH64, incremental.
class Xxh64 {
public:
    explicit Xxh64(std::uint64_t seed = 0);
    void update(ByteView bytes);
    // The hash of everything given so far; the state is unchanged.
    std::uint64_t digest() const;

    static std::uint64_t hash(ByteView bytes, std::uint64_t seed = 0);

private:
    std::uint64_t m_seed;
    std::array<std::uint64_t, 4> m_acc;
    std::array<std::uint8_t, 32> m_stripe;
    std::size_t m_stripeUsed = 0;
    std::uint64_t m_totalBytes = 0;
};

// The .xz check types, with their IDs.
enum class XZCheck : std::uint8_t { none = 0, crc32 = 1, crc64 = 4, sha256 = 10 };

// Size in bytes of the check field of a known check type (0, 4, 8, 32).
std::size_t xzCheckSize(XZCheck check);

namespace detail {
// On by default. Tests turn the processor-specific paths (carry-less CRC
// folding, SHA extensions) off to check the portable code on any machine.
void useProcessorChecksums(bool enabled);
bool processorChecksumsEnabled();
}  // namespace detail

}  // namespace ferro::codecs
