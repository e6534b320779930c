// age ASCII armor: a begin line, padded base64 body lines, an end line. Line
// lengths are not checked; CRLF and LF line ends may be mixed. The body is
// decoded line by line straight into one buffer (no joined copy, no list of
// lines), four characters at a time from tables, or 32 at a time with AVX2
// where the processor has it; the header alone can be decoded on its own.
#include "age/Armor.h"

#include "age/AgeHeader.h"
#include "age/Base64.h"
#include "age/Simd.h"
#include "common/Tr.h"
#include "common/UserFacingError.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define FERRO_X86 1
#endif

namespace ferro::age {

namespace {

bool isLeadingBlank(std::uint8_t c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// White space as a Latin-1 text trim sees it.
bool isTrimmed(std::uint8_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
}

[[noreturn]] void raise(std::string_view message)
{
    throw UserFacingError(tr(message));
}

constexpr std::uint32_t kInvalid = 0x80000000u;

// Per position in a group of four characters, the character's 6 bits already
// shifted into place; kInvalid for anything outside both alphabets ("="
// included, which only the careful path accepts).
struct QuadTables {
    std::array<std::array<std::uint32_t, 256>, 4> shifted{};
};

constexpr QuadTables makeQuadTables()
{
    QuadTables t;
    for (int position = 0; position < 4; ++position) {
        for (int c = 0; c < 256; ++c) {
            const int v = base64Value(c, true);
            t.shifted[position][c] = v < 0 ? kInvalid : std::uint32_t(v) << (18 - 6 * position);
        }
    }
    return t;
}

constexpr QuadTables kQuads = makeQuadTables();

// Decodes whole groups of four until one holds a character that is not plain
// base64; returns the characters consumed (a multiple of 4).
std::size_t decodeQuads(const std::uint8_t* in, std::size_t n, std::uint8_t* out)
{
    const auto& t = kQuads.shifted;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4, out += 3) {
        const std::uint32_t v = t[0][in[i]] | t[1][in[i + 1]] | t[2][in[i + 2]] | t[3][in[i + 3]];
        if (v & kInvalid)
            break;
        out[0] = std::uint8_t(v >> 16);
        out[1] = std::uint8_t(v >> 8);
        out[2] = std::uint8_t(v);
    }
    return i;
}

#ifdef FERRO_X86
// 32 characters of the standard alphabet to 24 bytes per step: nibble tables
// classify each character (a set bit in both lookups marks it invalid), a
// third table gives the offset from character to value, and two multiply-adds
// pack four 6-bit values into three bytes. Stops before the first block with
// anything else (URL-safe characters, "=", damage); 32 bytes are stored per
// step, so out needs 8 bytes of room past the decoded ones.
__attribute__((target("avx2"))) std::size_t decodeBlocksAvx2(const std::uint8_t* in, std::size_t n, std::uint8_t* out)
{
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                                           0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // Indexed by the high nibble, or 1 for "/": value minus character.
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i slash = _mm256_set1_epi8('/');
    const __m256i pairs = _mm256_set1_epi32(0x01400140);
    const __m256i quads = _mm256_set1_epi32(0x00011000);
    const __m256i bytesInLane = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                                 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32, out += 24) {
        const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibble);
        const __m256i lo = _mm256_and_si256(chars, nibble);
        const __m256i badLo = _mm256_shuffle_epi8(lutLo, lo);
        // Characters from 0x80 up have high nibbles 8 to 15, all marked 0x10.
        const __m256i badHi = _mm256_shuffle_epi8(lutHi, hi);
        if (!_mm256_testz_si256(badLo, badHi))
            break;
        const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(hi, _mm256_cmpeq_epi8(chars, slash)));
        const __m256i values = _mm256_add_epi8(chars, roll);
        const __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, bytesInLane), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
    }
    return i;
}
#endif

constexpr std::size_t kStoreSlack = 32;

// Decodes the joined body lines as padded base64: either alphabet, "=" only
// as the last one or two characters, a length that is a multiple of 4. The
// unused low bits of the last character are ignored.
class BodyDecoder {
public:
    explicit BodyDecoder(std::uint8_t* out)
        : m_out(out)
#ifdef FERRO_X86
          ,
          m_avx2(activeSimdLevel() >= SimdLevel::avx2)
#endif
    {
    }

    // One body line without its line end; false at a character that cannot be there.
    bool feed(const std::uint8_t* in, std::size_t n)
    {
        std::size_t i = 0;
        while (i < n) {
            if (m_pending == 0 && m_padding == 0) {
                std::size_t done = 0;
#ifdef FERRO_X86
                if (m_avx2)
                    done = decodeBlocksAvx2(in + i, n - i, m_out + m_produced);
#endif
                done += decodeQuads(in + i + done, n - i - done, m_out + m_produced + done / 4 * 3);
                i += done;
                m_produced += done / 4 * 3;
                if (i == n)
                    break;
            }
            // One character at a time up to the end of this group of four.
            do {
                if (!takeOne(in[i++]))
                    return false;
            } while (i < n && m_pending != 0);
        }
        return true;
    }

    // After the last line: the checks that need the whole body.
    bool finish()
    {
        if (m_padding == 0)
            return m_pending == 0;
        if (m_pending + m_padding != 4)
            return false;
        m_out[m_produced++] = std::uint8_t(m_pending == 3 ? m_group >> 10 : m_group >> 4);
        if (m_pending == 3)
            m_out[m_produced++] = std::uint8_t(m_group >> 2);
        return true;
    }

    std::size_t produced() const
    {
        return m_produced;
    }

private:
    bool takeOne(std::uint8_t c)
    {
        if (c == '=') {
            // Padding follows at least two characters of a group, at most twice.
            if (m_pending < 2 || ++m_padding > 2)
                return false;
            return true;
        }
        const int v = base64Value(c, true);
        if (v < 0 || m_padding != 0)
            return false;
        m_group = m_group << 6 | std::uint32_t(v);
        if (++m_pending == 4) {
            m_out[m_produced] = std::uint8_t(m_group >> 16);
            m_out[m_produced + 1] = std::uint8_t(m_group >> 8);
            m_out[m_produced + 2] = std::uint8_t(m_group);
            m_produced += 3;
            m_pending = 0;
            m_group = 0;
        }
        return true;
    }

    std::uint8_t* m_out;
    std::size_t m_produced = 0;
    std::uint32_t m_group = 0;  // bits of the pending characters
    int m_pending = 0;          // characters of an unfinished group of four
    int m_padding = 0;
#ifdef FERRO_X86
    bool m_avx2 = false;
#endif
};

// Where the body lines lie: after the first line feed, up to the line feed
// before the end line. "The file is cut short." when there are fewer than
// three lines or the last is not the end line.
struct Body {
    const std::uint8_t* begin;
    const std::uint8_t* end;
};

Body bodyOf(ByteView fileBytes)
{
    const std::uint8_t* begin = fileBytes.data();
    const std::uint8_t* end = begin + fileBytes.size();
    while (begin < end && isTrimmed(*begin))
        ++begin;
    while (end > begin && isTrimmed(end[-1]))
        --end;
    const auto* firstLf = static_cast<const std::uint8_t*>(std::memchr(begin, '\n', std::size_t(end - begin)));
    const std::uint8_t* lastLine = end;  // the end line is short: this stays near the end
    while (lastLine > begin && lastLine[-1] != '\n')
        --lastLine;
    if (!firstLf || lastLine - 1 == firstLf ||
        std::string_view(reinterpret_cast<const char*>(lastLine), std::size_t(end - lastLine)) != kArmorEnd)
        raise("The file is cut short.");
    return {firstLf + 1, lastLine - 1};
}

// Feeds the body lines to the decoder, at most maxChars characters in all;
// true when every line was fed whole.
bool feedLines(const Body& body, BodyDecoder& decoder, std::size_t maxChars)
{
    const std::uint8_t* at = body.begin;
    while (at < body.end) {
        // Runs of empty lines cost one comparison each.
        while (at < body.end && *at == '\n')
            ++at;
        if (at == body.end)
            break;
        const auto* lf = static_cast<const std::uint8_t*>(std::memchr(at, '\n', std::size_t(body.end - at)));
        const std::uint8_t* lineEnd = lf ? lf : body.end;
        std::size_t n = std::size_t(lineEnd - at);
        if (n > 0 && at[n - 1] == '\r')
            --n;
        const bool whole = n <= maxChars;
        if (!decoder.feed(at, whole ? n : maxChars))
            raise("The file is damaged.");
        if (!whole)
            return false;
        maxChars -= n;
        at = lineEnd + 1;
    }
    return true;
}

}  // namespace

DecodedArmor::DecodedArmor(std::size_t capacity) : m_data(new std::uint8_t[capacity]) {}

bool isArmored(ByteView fileBytes)
{
    std::size_t at = 0;
    while (at < fileBytes.size() && isLeadingBlank(fileBytes[at]))
        ++at;
    if (fileBytes.size() - at < kArmorBegin.size())
        return false;
    return std::string_view(reinterpret_cast<const char*>(fileBytes.data() + at), kArmorBegin.size()) == kArmorBegin;
}

DecodedArmor decodeArmor(ByteView fileBytes)
{
    const Body body = bodyOf(fileBytes);
    // Never more than three bytes for four characters of the body; pages of
    // the buffer past the decoded bytes are never touched.
    const std::size_t bound = std::size_t(body.end - body.begin) / 4 * 3 + 3;
    DecodedArmor decoded(bound + kStoreSlack);
    adviseHugePages(decoded.m_data.get(), bound);
    BodyDecoder decoder(decoded.m_data.get());
    feedLines(body, decoder, SIZE_MAX);
    if (!decoder.finish())
        raise("The file is damaged.");
    decoded.m_size = decoder.produced();
    return decoded;
}

Bytes dearmor(ByteView fileBytes)
{
    if (!isArmored(fileBytes))
        return Bytes(fileBytes.begin(), fileBytes.end());
    const DecodedArmor decoded = decodeArmor(fileBytes);
    return Bytes(decoded.bytes().begin(), decoded.bytes().end());
}

Bytes dearmorHeader(ByteView fileBytes)
{
    if (!isArmored(fileBytes)) {
        const ByteView head = fileBytes.first(std::min(fileBytes.size(), kMaxHeaderBytes));
        return Bytes(head.begin(), head.end());
    }
    const Body body = bodyOf(fileBytes);
    // Four characters per three bytes, plus the group in progress.
    const std::size_t maxChars = (kMaxHeaderBytes + 2) / 3 * 4;
    Bytes out(kMaxHeaderBytes + 3 + kStoreSlack);
    BodyDecoder decoder(out.data());
    if (feedLines(body, decoder, maxChars) && !decoder.finish())
        raise("The file is damaged.");
    out.resize(std::min(decoder.produced(), kMaxHeaderBytes));
    return out;
}

}  // namespace ferro::age
