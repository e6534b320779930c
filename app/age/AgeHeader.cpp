// age v1 header (https://age-encryption.org/v1): intro line, recipient
// stanzas ("-> type args..." and a base64 body whose last line is shorter
// than 64 columns), then "--- " and the HMAC-SHA-256 of everything before it.
#include "age/AgeHeader.h"

#include "age/Base64.h"
#include "common/Tr.h"
#include "common/UserFacingError.h"

#include <cstring>
#include <vector>

namespace ferro::age {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Post-quantum hybrid recipients (ML-KEM-768 with X25519) write stanza lines
// of 1,512 bytes; this leaves room for larger keys of that kind.
constexpr std::size_t kMaxLineBytes = 4096;
constexpr std::size_t kBodyColumns = 64;
constexpr std::size_t kMaxStanzas = 21;
constexpr std::size_t kMinFileBytes = 30;

[[noreturn]] void raise(std::string_view message)
{
    throw UserFacingError(tr(message));
}

struct Stanza {
    std::vector<std::string> args;
    Bytes body;
};

// Walks the header line by line. Every line must end in a line feed within
// kMaxLineBytes, and the header within kMaxHeaderBytes; otherwise this is not
// an age file (or it was cut short).
class LineReader {
public:
    explicit LineReader(ByteView bytes) : m_bytes(bytes.first(std::min(bytes.size(), kMaxHeaderBytes))) {}

    std::string_view next()
    {
        const std::size_t rest = m_bytes.size() - m_cursor;
        const std::size_t window = std::min(rest, kMaxLineBytes + 1);
        const auto* start = m_bytes.data() + m_cursor;
        const void* lf = std::memchr(start, '\n', window);
        if (!lf)
            raise(kMsgNotAgeFile);
        const std::size_t length = static_cast<const std::uint8_t*>(lf) - start;
        m_lineStart = m_cursor;
        m_cursor += length + 1;
        // Latin-1: one character per byte, so the bytes are the text.
        return {reinterpret_cast<const char*>(start), length};
    }

    std::size_t cursor() const { return m_cursor; }
    std::size_t lineStart() const { return m_lineStart; }

private:
    ByteView m_bytes;
    std::size_t m_cursor = 0;
    std::size_t m_lineStart = 0;
};

template <std::size_t N>
std::array<std::uint8_t, N> toArray(const Bytes& bytes)
{
    std::array<std::uint8_t, N> out{};
    std::memcpy(out.data(), bytes.data(), N);
    return out;
}

bool isWorkFactorText(const std::string& s)
{
    if (s.empty() || s.size() > 2 || s[0] < '1' || s[0] > '9')
        return false;
    return s.size() == 1 || (s[1] >= '0' && s[1] <= '9');
}

}  // namespace

std::string encodeBase64NoPad(ByteView bytes)
{
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

Bytes decodeBase64NoPad(std::string_view text)
{
    if (text.size() % 4 == 1)
        raise(kMsgHeaderDamaged);
    Bytes out;
    std::uint32_t leftover = 0;
    // Canonical form: the unused low bits of the last character are zero.
    if (!decodeBase64Chars(text, false, out, leftover) || leftover != 0)
        raise(kMsgHeaderDamaged);
    return out;
}

std::array<std::uint8_t, 32> headerMac(ByteView fileKey, ByteView macInput)
{
    auto key = hkdfSha256(fileKey, {}, "header");
    auto mac = hmacSha256(key, macInput);
    secureWipe(key);
    return mac;
}

Bytes writeAgeHeader(ByteView salt16, int workFactor, ByteView wrappedFileKey32, ByteView fileKey16)
{
    std::string text(kIntroLine);
    text += "\n-> scrypt ";
    text += encodeBase64NoPad(salt16);
    text += ' ';
    text += std::to_string(workFactor);
    text += '\n';
    // 32 bytes give 43 columns: one body line, which is also the short last line.
    text += encodeBase64NoPad(wrappedFileKey32);
    text += "\n---";
    const auto mac = headerMac(fileKey16, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    text += ' ';
    text += encodeBase64NoPad(mac);
    text += '\n';
    return Bytes(text.begin(), text.end());
}

AgeHeader parseAgeHeader(ByteView fileBytes)
{
    if (fileBytes.size() < kMinFileBytes)
        raise(kMsgNotAgeFile);
    LineReader lines(fileBytes);
    if (lines.next() != kIntroLine)
        raise(kMsgNotAgeFile);

    std::vector<Stanza> stanzas;
    for (;;) {
        const std::string_view line = lines.next();
        if (line.starts_with("--- ")) {
            AgeHeader header;
            const Bytes mac = decodeBase64NoPad(line.substr(4));
            if (mac.size() != 32)
                raise(kMsgHeaderDamaged);
            if (stanzas.size() != 1 || stanzas[0].args.empty() || stanzas[0].args[0] != "scrypt")
                raise(kMsgNotPasswordFile);
            const Stanza& s = stanzas[0];
            if (s.args.size() != 3 || !isWorkFactorText(s.args[2]))
                raise(kMsgHeaderDamaged);
            const Bytes salt = decodeBase64NoPad(s.args[1]);
            if (salt.size() != 16 || s.body.size() != 32)
                raise(kMsgHeaderDamaged);
            header.salt = toArray<16>(salt);
            header.wrappedFileKey = toArray<32>(s.body);
            header.mac = toArray<32>(mac);
            header.workFactor = std::stoi(s.args[2]);
            header.headerLength = lines.cursor();
            header.macInput.assign(fileBytes.begin(), fileBytes.begin() + lines.lineStart() + 3);
            return header;
        }
        if (line.starts_with("-> ")) {
            if (stanzas.size() == kMaxStanzas)
                raise(kMsgHeaderDamaged);
            Stanza stanza;
            std::string_view rest = line.substr(3);
            for (;;) {
                const std::size_t space = rest.find(' ');
                const std::string_view arg = rest.substr(0, space);
                if (arg.empty())
                    raise(kMsgHeaderDamaged);
                stanza.args.emplace_back(arg);
                if (space == std::string_view::npos)
                    break;
                rest = rest.substr(space + 1);
            }
            // A stanza body always ends with a line shorter than 64 columns.
            for (;;) {
                const std::string_view bodyLine = lines.next();
                if (bodyLine.size() > kBodyColumns)
                    raise(kMsgHeaderDamaged);
                const Bytes part = decodeBase64NoPad(bodyLine);
                stanza.body.insert(stanza.body.end(), part.begin(), part.end());
                if (bodyLine.size() < kBodyColumns)
                    break;
            }
            stanzas.push_back(std::move(stanza));
            continue;
        }
        raise(kMsgHeaderDamaged);
    }
}

}  // namespace ferro::age
