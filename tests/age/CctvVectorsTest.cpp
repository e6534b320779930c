// The public age test vectors (npm package cctv-age 0.2.0): every vector with
// a passphrase or armor, and every vector that must be refused, gives the
// outcome it expects, apart from the listed, deliberate differences.
#include "age/Age.h"
#include "age/Armor.h"
#include "common/UserFacingError.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <fstream>
#include <map>
#include <sstream>

using namespace ferro::age;

namespace {

struct Vector {
    std::string name;
    std::map<std::string, std::string> fields;
    Bytes body;
};

// Where the lenient armor reading and the single-recipient design of this
// program deliberately differ from the age format's own strictness.
const std::map<std::string, std::pair<std::string, std::string>> kExpectedDifferences = {
    // name: {our outcome, reason}. "header failure" after a lenient armor
    // read means the armor was accepted and the file inside (made for a key)
    // was then refused as not a password file.
    {"armor_empty", {"armor failure", "a begin line directly followed by the end line is a file cut short"}},
    {"armor_empty_last_line", {"header failure", "body lines are joined whatever their lengths"}},
    {"armor_empty_line_begin", {"header failure", "body lines are joined whatever their lengths"}},
    {"armor_empty_line_end", {"header failure", "the text is trimmed before the end line is checked"}},
    {"armor_eol_between_padding", {"header failure", "body lines are joined before decoding"}},
    {"armor_long_line", {"header failure", "armor line lengths are not checked"}},
    {"armor_short_line", {"header failure", "armor line lengths are not checked"}},
    {"armor_not_canonical", {"header failure", "the padded base64 decoder ignores unused low bits"}},
    {"armor_whitespace_begin", {"header failure", "blanks before the begin line are skipped"}},
    {"armor_garbage_leading", {"header failure", "text before the begin line: read as a binary file, not age"}},
    {"armor_lowercase", {"header failure", "no exact begin line: read as a binary file, not age"}},
    {"armor_wrong_type", {"header failure", "no exact begin line: read as a binary file, not age"}},
    {"scrypt_uppercase", {"header failure", "an unknown recipient type means a file for a key, refused at the header"}},
};

std::string sha256Hex(const Bytes& b)
{
    unsigned char d[32];
    SHA256(b.data(), b.size(), d);
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char c : d) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

Bytes base64Decode(const std::string& s)
{
    Bytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A'
            : c >= 'a' && c <= 'z'   ? c - 'a' + 26
            : c >= '0' && c <= '9'   ? c - '0' + 52
            : c == '+'               ? 62
            : c == '/'               ? 63
                                     : -1;
        if (v < 0)
            continue;
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(acc >> bits));
        }
    }
    return out;
}

Bytes inflateZlib(const Bytes& in)
{
    Bytes out(std::max<std::size_t>(in.size() * 4, 1 << 16));
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.total_out == out.size())
            out.resize(out.size() * 2);
        z.next_out = out.data() + z.total_out;
        z.avail_out = uInt(out.size() - z.total_out);
        rc = inflate(&z, Z_NO_FLUSH);
    }
    out.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

std::vector<Vector> loadVectors()
{
    const std::string path = std::string(FERRO_SOURCE_DIR) + "/tests/age/node_modules/cctv-age/index.js";
    std::ifstream in(path);
    std::vector<Vector> vectors;
    if (!in)
        return vectors;
    std::string line, name;
    while (std::getline(in, line)) {
        if (line.rfind("// ../testdata/", 0) == 0) {
            name = line.substr(15);
            continue;
        }
        const std::size_t call = line.find("__toBinary(\"");
        if (name.empty() || call == std::string::npos)
            continue;
        const std::size_t start = call + 12;
        const Bytes whole = base64Decode(line.substr(start, line.find('"', start) - start));
        const std::string text(whole.begin(), whole.end());
        const std::size_t split = text.find("\n\n");
        Vector v{name, {}, Bytes(whole.begin() + split + 2, whole.end())};
        std::istringstream header(text.substr(0, split));
        for (std::string h; std::getline(header, h);) {
            const std::size_t colon = h.find(": ");
            v.fields[h.substr(0, colon)] = h.substr(colon + 2);
        }
        if (v.fields["compressed"] == "zlib")
            v.body = inflateZlib(v.body);
        vectors.push_back(std::move(v));
        name.clear();
    }
    return vectors;
}

// Our outcome in the vectors' words.
std::string outcomeOf(const Vector& v)
{
    const auto pass = v.fields.find("passphrase");
    try {
        const Bytes plain = ageDecrypt(v.body, pass == v.fields.end() ? "password" : pass->second, 20);
        const auto payload = v.fields.find("payload");
        if (payload != v.fields.end() && sha256Hex(plain) != payload->second)
            return "wrong plaintext";
        return "success";
    } catch (const ferro::UserFacingError& e) {
        if (isArmored(v.body)) {
            try {
                dearmor(v.body);
            } catch (const ferro::UserFacingError&) {
                return "armor failure";
            }
        }
        const std::string m = e.message();
        if (m == "Wrong password.")
            return "no match";
        if (m == "The file is damaged or was changed after it was locked.")
            return "HMAC or payload failure";
        if (m == "The file is damaged, cut short or was changed after it was locked." || m == "The file is cut short.")
            return "payload failure";
        return "header failure";
    }
}

}  // namespace

TEST(CctvVectors, PasswordArmorAndRefusedVectorsGiveTheirOutcome)
{
    const std::vector<Vector> vectors = loadVectors();
    ASSERT_GE(vectors.size(), 100u) << "run scripts/install-deps (npm ci in tests/age)";
    int checked = 0;
    for (const Vector& v : vectors) {
        const std::string expect = v.fields.at("expect");
        const bool password = v.fields.count("passphrase");
        const bool armored = v.fields.count("armored");
        if (!password && !armored && expect == "success")
            continue;
        ++checked;
        std::string expected = expect;
        // Files for a key (X25519 and others) are refused at the header before
        // any payload is read; only an armor failure comes earlier.
        if (!password && expect != "armor failure")
            expected = "header failure";
        const auto difference = kExpectedDifferences.find(v.name);
        if (difference != kExpectedDifferences.end())
            expected = difference->second.first;
        std::string got = outcomeOf(v);
        if (got == "HMAC or payload failure" && (expected == "HMAC failure" || expected == "payload failure"))
            got = expected;
        EXPECT_EQ(got, expected) << v.name << " (vector expects " << expect << ")";
    }
    EXPECT_GE(checked, 100);
}

// Every vector made for a key with a well-formed header (those that open
// with the right identity, or reach a wrong one) is refused with the message
// for files locked for a key, the post-quantum hybrid ones with their
// 1,512-byte stanza lines included.
TEST(CctvVectors, FilesForAKeyGiveTheKeyMessage)
{
    const std::vector<Vector> vectors = loadVectors();
    ASSERT_GE(vectors.size(), 100u) << "run scripts/install-deps (npm ci in tests/age)";
    int hybrid = 0;
    for (const Vector& v : vectors) {
        const std::string expect = v.fields.at("expect");
        if (v.fields.count("passphrase") || (expect != "success" && expect != "no match"))
            continue;
        hybrid += v.name.starts_with("hybrid");
        try {
            ageDecrypt(v.body, "password", 20);
            ADD_FAILURE() << v.name << " opened";
        } catch (const ferro::UserFacingError& e) {
            EXPECT_EQ(e.message(), kMsgNotPasswordFile) << v.name;
        }
    }
    EXPECT_GE(hybrid, 9);
}
