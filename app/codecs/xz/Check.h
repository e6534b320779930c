// The block check of the .xz format, computed over a block's decoded bytes on
// their way to the caller's sink. CRC-32, CRC-64 and SHA-256 are verified;
// check IDs that no one defines are only skipped.
#pragma once

#include "codecs/ByteSink.h"
#include "codecs/Checksums.h"

#include <cstdint>

namespace ferro::codecs::xz {

class CheckingSink final : public ByteSink {
public:
    CheckingSink(ByteSink& next, unsigned checkId);

    void writeBytes(ByteView bytes) override;
    std::uint64_t length() const override { return m_count; }
    ByteView readBack(std::int64_t start, std::optional<std::int64_t> end = std::nullopt) const override
    {
        return m_next.readBack(start, end);
    }

    // Bytes passed on so far: the block's uncompressed size.
    std::uint64_t count() const { return m_count; }
    // True when the stored check field (checkFieldBytes(checkId) bytes) holds
    // the value of the data seen, or when the check type is one this decoder
    // cannot compute.
    bool matches(const std::uint8_t* stored);

private:
    ByteSink& m_next;
    unsigned m_checkId;
    std::uint64_t m_count = 0;
    std::uint32_t m_crc32 = 0;
    std::uint64_t m_crc64 = 0;
    Sha256 m_sha256;
};

}  // namespace ferro::codecs::xz
