// Block check computation and comparison.
#include "codecs/xz/Check.h"

#include "common/Endian.h"

#include <cstring>

namespace ferro::codecs::xz {

CheckingSink::CheckingSink(ByteSink& next, unsigned checkId) : m_next(next), m_checkId(checkId) {}

void CheckingSink::writeBytes(ByteView bytes)
{
    // Bytes go on before the block's check can be compared, so a mismatch is found only after the
    // next sink has received the data.
    m_next.writeBytes(bytes);
    m_count += bytes.size();
    switch (static_cast<XZCheck>(m_checkId)) {
    case XZCheck::crc32:
        m_crc32 = updateCrc32(bytes, m_crc32);
        break;
    case XZCheck::crc64:
        m_crc64 = updateCrc64(bytes, m_crc64);
        break;
    case XZCheck::sha256:
        m_sha256.update(bytes);
        break;
    default:
        break;
    }
}

// Call once, after the block's last write: the SHA-256 case finishes the running hash.
bool CheckingSink::matches(const std::uint8_t* stored)
{
    switch (static_cast<XZCheck>(m_checkId)) {
    case XZCheck::crc32:
        return loadLe32(stored) == m_crc32;
    case XZCheck::crc64:
        return loadLe64(stored) == m_crc64;
    case XZCheck::sha256: {
        const Sha256::Digest digest = m_sha256.finish();
        return std::memcmp(stored, digest.data(), digest.size()) == 0;
    }
    // Returns true without looking at stored, so a check ID with no case above cannot fail a
    // block.
    default:
        return true;
    }
}

}  // namespace ferro::codecs::xz
