// Record signatures, little-endian field access, DOS time and name text
// helpers shared by the ZIP reader and writer (PKWARE APPNOTE 4.3, 4.4).
#pragma once

#include "common/Endian.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "codecs/CodecErrors.h"

namespace ferro::zip::detail {

inline constexpr std::uint32_t kLocalHeaderSig = 0x04034B50;
inline constexpr std::uint32_t kCentralHeaderSig = 0x02014B50;
inline constexpr std::uint32_t kEndRecordSig = 0x06054B50;
inline constexpr std::uint32_t kZip64EndRecordSig = 0x06064B50;
inline constexpr std::uint32_t kZip64LocatorSig = 0x07064B50;
inline constexpr std::uint32_t kDataDescriptorSig = 0x08074B50;
// Precedes a central directory that is encrypted.
inline constexpr std::uint32_t kArchiveExtraDataSig = 0x08064B50;

inline constexpr std::uint16_t kExtraZip64 = 0x0001;
inline constexpr std::uint16_t kExtraTimestamp = 0x5455;
inline constexpr std::uint16_t kExtraUnicodePath = 0x7075;
inline constexpr std::uint16_t kExtraAes = 0x9901;

inline constexpr std::size_t kLocalHeaderBytes = 30;
inline constexpr std::size_t kCentralHeaderBytes = 46;
inline constexpr std::size_t kEndRecordBytes = 22;
inline constexpr std::size_t kZip64LocatorBytes = 20;
inline constexpr std::size_t kZip64EndRecordBytes = 56;
inline constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kMax16 = 0xFFFF;

inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;

// Bounds-checked little-endian reads over the input. Reading past the end is
// a range error, which the "zip" guard treats as damage.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : m_data(data) {}

    std::size_t size() const { return m_data.size(); }
    bool has(std::uint64_t pos, std::uint64_t count) const
    {
        return pos <= m_data.size() && count <= m_data.size() - pos;
    }
    void need(std::uint64_t pos, std::uint64_t count) const
    {
        if (!has(pos, count))
            throw codecs::RangeError("position", "beyond the end of the archive");
    }
    std::uint16_t u16(std::uint64_t pos) const
    {
        need(pos, 2);
        return loadLe16(m_data.data() + pos);
    }
    std::uint32_t u32(std::uint64_t pos) const
    {
        need(pos, 4);
        return loadLe32(m_data.data() + pos);
    }
    std::uint64_t u64(std::uint64_t pos) const
    {
        need(pos, 8);
        return loadLe64(m_data.data() + pos);
    }
    std::span<const std::uint8_t> bytes(std::uint64_t pos, std::uint64_t count) const
    {
        need(pos, count);
        return m_data.subspan(static_cast<std::size_t>(pos), static_cast<std::size_t>(count));
    }
    bool sigAt(std::uint64_t pos, std::uint32_t sig) const
    {
        return has(pos, 4) && loadLe32(m_data.data() + pos) == sig;
    }
    std::span<const std::uint8_t> data() const { return m_data; }

private:
    std::span<const std::uint8_t> m_data;
};

// Appends little-endian fields to a growing buffer.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : m_out(out) {}
    void u8(std::uint8_t v) { m_out.push_back(v); }
    void u16(std::uint16_t v)
    {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v)
    {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void u64(std::uint64_t v)
    {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void bytes(std::span<const std::uint8_t> b) { m_out.insert(m_out.end(), b.begin(), b.end()); }
    void text(const std::string& s)
    {
        m_out.insert(m_out.end(), reinterpret_cast<const std::uint8_t*>(s.data()),
                     reinterpret_cast<const std::uint8_t*>(s.data()) + s.size());
    }
    std::size_t length() const { return m_out.size(); }

private:
    std::vector<std::uint8_t>& m_out;
};

struct DosDateTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};

// Local date and time of a Unix time, clamped to what DOS fields hold
// (1980-01-01 00:00:00 .. 2107-12-31 23:59:58).
DosDateTime unixToDos(std::int64_t seconds);

bool isValidUtf8(std::span<const std::uint8_t> bytes);
// Each byte as one IBM code page 437 character, as UTF-8.
std::string cp437ToUtf8(std::span<const std::uint8_t> bytes);
// Each byte as the code point of its value (Latin-1), as UTF-8.
std::string latin1ToUtf8(std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> asBytes(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string asString(std::span<const std::uint8_t> b)
{
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace ferro::zip::detail
