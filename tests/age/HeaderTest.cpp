// The header reader's checks and messages, the writer's layout, the strict
// unpadded base64, and armor reading.
#include "AgeTestFiles.h"

#include "age/Age.h"
#include "age/Armor.h"
#include "age/Simd.h"
#include "common/UserFacingError.h"

#include <gtest/gtest.h>

using namespace ferro::age;
using namespace ferro::testing::age;
using ferro::UserFacingError;

namespace {

// Feeds hand-built header and armor texts to the readers and compares the outcome, either the
// decoded values or the exact message of the UserFacingError thrown. Malformed headers are put
// together by scryptStanza and header and go through parseMessage; larger armor texts are wrapped
// by armored and go through dearmorOutcome. Files from makeAgeFile and headers from writeAgeHeader
// check the same readers against written output. The SIMD level cap is state shared by the whole
// process, so the test that changes it does so through SimdCap, one level at a time.
const std::string kNotAge(kMsgNotAgeFile);
const std::string kDamaged(kMsgHeaderDamaged);
const std::string kNotPassword(kMsgNotPasswordFile);
const std::string kSalt = "AAAAAAAAAAAAAAAAAAAAAA";                       // 16 zero bytes
const std::string kBody = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";  // 32 zero bytes
const std::string kMacLine = "--- AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n";

// Turns success into the word "parsed" and a refusal into its message, so that one table column
// can hold both. Other exception types are not caught here and fail the test.
std::string parseMessage(const std::string& text)
{
    try {
        parseAgeHeader(textBytes(text));
        return "parsed";
    } catch (const UserFacingError& e) {
        return e.message();
    }
}

// args is everything after the word scrypt, so a case can drop, add or pad arguments freely. With
// the defaults the stanza is 36 + 44 = 80 bytes.
std::string scryptStanza(const std::string& args = kSalt + " 18", const std::string& body = kBody)
{
    return "-> scrypt " + args + "\n" + body + "\n";
}

// parseAgeHeader gets neither password nor file key, so it can check the form of the MAC line but
// not its value. That is why one fixed MAC line can serve valid cases too.
std::string header(const std::string& stanzas)
{
    return "age-encryption.org/v1\n" + stanzas + kMacLine;
}

}  // namespace

TEST(AgeHeader, WrittenHeaderParsesBack)
{
    const TestFile f = makeAgeFile(textBytes("x"), "pw", 18 - 17);
    const AgeHeader h = parseAgeHeader(f.bytes);
    EXPECT_EQ(h.workFactor, 1);
    EXPECT_EQ(h.headerLength, 149u);  // "1" is one digit shorter than "18"
    // The MAC covers the header up to and including the three dashes, but not the space and the
    // text after them.
    EXPECT_EQ(std::string(h.macInput.begin(), h.macInput.end()).substr(h.macInput.size() - 4), "\n---");
    // Recomputing the MAC from the reader's own macInput shows that reader and writer agree on
    // which bytes it covers.
    EXPECT_EQ(h.mac, headerMac(f.fileKey, h.macInput));

    // Salt and wrapped key get different fill bytes, so a field taken from the wrong place would
    // show below.
    const Bytes written = writeAgeHeader(Bytes(16, 1), 18, Bytes(32, 2), Bytes(16, 3));
    EXPECT_EQ(written.size(), 150u);
    const AgeHeader h18 = parseAgeHeader(written);
    EXPECT_EQ(h18.headerLength, 150u);
    EXPECT_EQ(h18.workFactor, 18);
    EXPECT_EQ(Bytes(h18.salt.begin(), h18.salt.end()), Bytes(16, 1));
    EXPECT_EQ(Bytes(h18.wrappedFileKey.begin(), h18.wrappedFileKey.end()), Bytes(32, 2));
}

// The messages split the failures by kind. kNotAge means the intro line is not there or the end of
// the header is not found within the size limits, kDamaged means a line breaks the format, and
// kNotPassword means the header is well formed but is not exactly one scrypt stanza. Damage wins
// over the last: a bad body in another stanza is reported as damage even with a scrypt stanza
// present.
TEST(AgeHeader, MessagesForMalformedHeaders)
{
    const std::string intro = "age-encryption.org/v1\n";
    // A body line of exactly 64 columns promises another line, so a body of that length must be
    // closed by a shorter line, which may be empty.
    const std::string body64(64, 'A');
    const std::string otherStanza = "-> X25519 " + kBody + "\n" + kBody + "\n";
    // These two sit on either side of the stanza limit: 21 are still read and judged by type, 22
    // are refused as damage.
    std::string stanzas21, stanzas22;
    for (int i = 0; i < 21; ++i)
        stanzas21 += "-> other\n\n";
    stanzas22 = stanzas21 + "-> other\n\n";
    // Each of these stanzas takes 4097 + 65 + 44 = 4206 bytes, so 21 of them make 88,326. That
    // reaches the line limit and the stanza limit together while staying under 128 KiB.
    std::string longStanzas21, longBody;
    for (int i = 0; i < 21; ++i)
        longStanzas21 += "-> " + std::string(4093, 'a') + "\n" + body64 + "\n" + kBody + "\n";
    // Stops after 2,017 lines of 65 bytes, at 131,105 bytes, just past 131,072. Every line has a
    // legal length, so only the total size can cause the refusal.
    while (longBody.size() < 128 * 1024)
        longBody += body64 + "\n";

    // In the salt cases, 22 characters carry 132 bits for 16 bytes, and a final B sets one of the
    // four unused bits; 20 characters give only 15 bytes. Likewise 42 characters give 31 bytes,
    // one short for a body or a MAC. Work factor 99 parses because the reader limits only the
    // form, one or two digits without a leading zero; unlockJob decides how high is too high.
    const struct {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"valid", header(scryptStanza()), "parsed"},
        {"work factor 1", header(scryptStanza(kSalt + " 1")), "parsed"},
        {"work factor 99", header(scryptStanza(kSalt + " 99")), "parsed"},
        {"shorter than 30 bytes", "age-encryption.org/v1\n-> a\n", kNotAge},
        {"wrong intro", "age-encryption.org/v2\n" + scryptStanza() + kMacLine, kNotAge},
        {"CRLF line ends", "age-encryption.org/v1\r\n" + scryptStanza() + kMacLine, kNotAge},
        {"cut inside header", header(scryptStanza()).substr(0, 100), kNotAge},
        {"MAC line without line feed", intro + scryptStanza() + kMacLine.substr(0, kMacLine.size() - 1), kNotAge},
        {"hybrid recipient line of 1,512 bytes",
         header("-> mlkem768x25519 " + std::string(1494, 'A') + "\n" + kBody + "\n"), kNotPassword},
        {"line of exactly 4096 bytes", intro + "-> " + std::string(4093, 'a') + "\n\n" + kMacLine, kNotPassword},
        {"line over 4096 bytes", intro + "-> " + std::string(4094, 'a') + "\n\n" + kMacLine, kNotAge},
        {"21 stanzas of 4096-byte lines", header(longStanzas21), kNotPassword},
        {"header over 128 KiB", header("-> other\n" + longBody + "\n"), kNotAge},
        {"work factor 0", header(scryptStanza(kSalt + " 0")), kDamaged},
        {"work factor 07", header(scryptStanza(kSalt + " 07")), kDamaged},
        {"work factor 100", header(scryptStanza(kSalt + " 100")), kDamaged},
        {"work factor -1", header(scryptStanza(kSalt + " -1")), kDamaged},
        {"salt with padding", header(scryptStanza(kSalt + "== 18")), kDamaged},
        {"salt with non-zero unused bits", header(scryptStanza("AAAAAAAAAAAAAAAAAAAAAB 18")), kDamaged},
        {"salt of 15 bytes", header(scryptStanza("AAAAAAAAAAAAAAAAAAAA 18")), kDamaged},
        {"URL-safe base64 in salt", header(scryptStanza("AAAAAAAAAAAAAAAAAAAA-A 18")), kDamaged},
        {"body of 31 bytes", header(scryptStanza(kSalt + " 18", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")),
         kDamaged},
        {"two arguments", header(scryptStanza(kSalt)), kDamaged},
        {"four arguments", header(scryptStanza(kSalt + " 18 x")), kDamaged},
        {"empty argument", header(scryptStanza(kSalt + "  18")), kDamaged},
        {"trailing space", header(scryptStanza(kSalt + " 18 ")), kDamaged},
        {"nothing after arrow", header("-> \n\n"), kDamaged},
        {"body line over 64 columns", header(scryptStanza(kSalt + " 18", std::string(68, 'A'))), kDamaged},
        {"64-column body needs another line", header(scryptStanza(kSalt + " 18", body64)), kDamaged},
        {"64-column body ended by empty line", header("-> other\n" + body64 + "\n\n"), kNotPassword},
        {"unknown line", header("hello\n"), kDamaged},
        {"MAC of 31 bytes", intro + scryptStanza() + "--- " + kBody.substr(0, 42) + "\n", kDamaged},
        {"no stanza", header(""), kNotPassword},
        {"other recipient", header(otherStanza), kNotPassword},
        {"scrypt and another", header(scryptStanza() + otherStanza), kNotPassword},
        {"two scrypt stanzas", header(scryptStanza() + scryptStanza()), kNotPassword},
        {"bad body in other stanza", header("-> other\n!!!!\n" + scryptStanza()), kDamaged},
        {"21 stanzas", header(stanzas21), kNotPassword},
        {"22 stanzas", header(stanzas22), kDamaged},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseMessage(c.text), c.expected) << c.what;
}

TEST(AgeHeader, Base64NoPadIsStrictAndCanonical)
{
    // Lengths 0 to 39 cover all three remainders modulo 3, which end in zero, two or three extra
    // characters.
    for (std::size_t n = 0; n < 40; ++n) {
        const Bytes b = patternBytes(n);
        EXPECT_EQ(decodeBase64NoPad(encodeBase64NoPad(b)), b) << n;
    }
    EXPECT_EQ(encodeBase64NoPad(textBytes("f")), "Zg");
    // "Zh" differs from "Zg" only in bits that belong to no byte, so accepting it would give one
    // value two spellings. A lone "A" carries 6 bits, too few for a byte.
    for (const char* bad : {"Zg==", "Zh", "A", "Zm9v YmFy", "Zm9v\n", "-_"})
        EXPECT_THROW(decodeBase64NoPad(bad), UserFacingError) << bad;
}

TEST(Armor, ReadsArmorAndPassesBinaryThrough)
{
    // What follows the intro line here is no valid header, yet it passes: dearmor looks for armor
    // only and leaves the header to its reader.
    const Bytes binary = textBytes("age-encryption.org/v1\nsomething");
    EXPECT_EQ(dearmor(binary), binary);
    EXPECT_FALSE(isArmored(binary));

    const Bytes payload = patternBytes(100);
    // 100 bytes encode to 134 characters, and two '=' make it 136. Cut at 64, the second line is
    // 72 long, so the "plain" case also shows that longer lines are accepted.
    const std::string b64 = [&] {
        std::string s = encodeBase64NoPad(payload);
        while (s.size() % 4)
            s += '=';
        return s;
    }();
    const std::string begin(kArmorBegin), end(kArmorEnd);
    const struct {
        const char* what;
        std::string text;
        std::string expected;  // "ok" or the message
    } cases[] = {
        {"plain", begin + "\n" + b64.substr(0, 64) + "\n" + b64.substr(64) + "\n" + end + "\n", "ok"},
        {"blanks around", " \t\r\n\n" + begin + "\n" + b64 + "\n" + end + "\n\n\n", "ok"},
        {"mixed CRLF", begin + "\r\n" + b64.substr(0, 10) + "\n" + b64.substr(10) + "\r\n" + end + "\r\n", "ok"},
        {"one long line", begin + "\n" + b64 + "\n" + end, "ok"},
        {"text after begin line", begin + " hello\n" + b64 + "\n" + end + "\n", "ok"},
        {"no end line", begin + "\n" + b64 + "\n", "The file is cut short."},
        {"text after end line", begin + "\n" + b64 + "\n" + end + "\nmore\n", "The file is cut short."},
        {"begin then end", begin + "\n" + end + "\n", "The file is cut short."},
        {"lost a character", begin + "\n" + b64.substr(1) + "\n" + end + "\n", "The file is damaged."},
        {"space inside body", begin + "\n" + b64.substr(0, 8) + " " + b64.substr(8) + "\n" + end,
         "The file is damaged."},
        {"misplaced padding", begin + "\n" + "Zg==" + b64 + "\n" + end, "The file is damaged."},
    };
    for (const auto& c : cases) {
        // Both wrong outcomes are caught: a text that decodes although a message was expected
        // fails on "ok", and an unexpected refusal fails in the handler.
        try {
            const Bytes out = dearmor(textBytes(c.text));
            EXPECT_EQ("ok", c.expected) << c.what;
            EXPECT_EQ(out, payload) << c.what;
        } catch (const UserFacingError& e) {
            EXPECT_EQ(e.message(), c.expected) << c.what;
        }
    }
}

namespace {

// Padded standard base64 of bytes, cut into lines of the given width.
std::string armored(const Bytes& bytes, std::size_t width, const std::string& lineEnd = "\n")
{
    std::string b64 = encodeBase64NoPad(bytes);
    // Armor is read in whole groups of four characters: one byte encodes to two characters and
    // takes two '='.
    while (b64.size() % 4)
        b64 += '=';
    std::string text = std::string(kArmorBegin) + lineEnd;
    // The width must be above zero, or the loop never advances. Widths such as 3 and 5 split
    // groups across lines on purpose.
    for (std::size_t at = 0; at < b64.size(); at += width)
        text += b64.substr(at, width) + lineEnd;
    return text + std::string(kArmorEnd) + lineEnd;
}

// dearmor takes no level argument, so the cap is the way to choose its decoder. The destructor
// sets the highest level rather than the previous cap, so these objects must not be nested.
struct SimdCap {
    explicit SimdCap(SimdLevel level) { setSimdLevelCap(level); }
    ~SimdCap() { setSimdLevelCap(SimdLevel::avx512ifma); }
};

// Keeps a wrong decoding apart from a refusal, so a failure shows which of the two happened.
std::string dearmorOutcome(const std::string& text, const Bytes& expected)
{
    try {
        return dearmor(textBytes(text)) == expected ? "ok" : "wrong bytes";
    } catch (const UserFacingError& e) {
        return e.message();
    }
}

}  // namespace

// The vector decoder takes 32 characters at a time and hands anything else
// (URL-safe characters, padding, damage) to the careful path: every level
// must give the same bytes and the same refusals wherever in a block, a line
// or the body such a character stands.
TEST(Armor, EveryVectorLevelDecodesAndRefusesAlike)
{
    std::vector<SimdLevel> levels = {SimdLevel::portable};
    // A level the processor lacks is left out, since its instructions could not run there.
    if (bestSimdLevel() >= SimdLevel::avx2)
        levels.push_back(SimdLevel::avx2);
    const std::string damaged = "The file is damaged.";
    for (const SimdLevel level : levels) {
        SCOPED_TRACE(simdLevelName(level));
        const SimdCap cap(level);
        // 48 bytes fill a 64-character line exactly, 47 fill it with one '=' at the end, and 49
        // spill four characters onto a second line.
        for (const std::size_t size : {1, 2, 3, 47, 48, 49, 200, 1000}) {
            const Bytes payload = patternBytes(size);
            for (const std::size_t width : {1, 3, 5, 64, 76, 100, 5000})
                EXPECT_EQ(dearmorOutcome(armored(payload, width), payload), "ok") << size << " " << width;
            EXPECT_EQ(dearmorOutcome(armored(payload, 64, "\r\n"), payload), "ok") << size;
        }
        const Bytes payload = patternBytes(300);
        const std::string good = armored(payload, 64);
        // Offset of the first body character, just after the begin line and its line feed.
        const std::size_t body = kArmorBegin.size() + 1;
        std::string urlSafe = good;
        for (char& c : urlSafe)
            c = c == '+' ? '-' : c == '/' ? '_' : c;
        // Makes sure the sample holds at least one '+' or '/', without which the URL-safe case
        // would test nothing.
        ASSERT_NE(urlSafe, good);
        EXPECT_EQ(dearmorOutcome(urlSafe, payload), "ok");
        // One character replaced at each place of the first two blocks of a line.
        for (std::size_t at = 0; at < 66; ++at) {
            // '@', '[', '`' and '{' stand directly beside the letter ranges and '.' directly
            // before '/', where a range check that is off by one would show. The bytes 0x80 and
            // 0xFF are negative as signed characters.
            for (const char bad : {'*', ' ', '=', '\x80', '\xFF', '\0', '\r', '@', '[', '`', '{', '.'}) {
                std::string text = good;
                // Place 64 is the line feed after the first line, so it is left alone; place 65 is
                // the first character of the second line. A '\r' at place 63 looks like part of a
                // CRLF line end, but leaves 399 characters, which is not a whole number of groups.
                if (text[body + at] == '\n')
                    continue;
                text[body + at] = bad;
                EXPECT_EQ(dearmorOutcome(text, payload), damaged) << "at " << at << " byte " << int(std::uint8_t(bad));
            }
        }
        // Padding only at the very end, at most twice, after at least two characters of a group.
        const std::string begin(kArmorBegin), end(kArmorEnd);
        // A null expectation means refusal; otherwise the decoded text follows "ok:". Padding may
        // be split by a line end, and "Zh==" is accepted here although decodeBase64NoPad refuses
        // "Zh", because armor ignores the unused bits.
        const struct {
            const char* body;
            const char* expected;
        } padding[] = {
            {"Zg==", "ok:f"},   {"Zm8=", "ok:fo"},  {"Zm9v", "ok:foo"},   {"Zg=\n=", "ok:f"},    {"Zh==", "ok:f"},
            {"Zg=", nullptr},   {"Z===", nullptr},  {"====", nullptr},    {"Zm9v====", nullptr}, {"Zg==Zm9v", nullptr},
            {"Zm9=v", nullptr}, {"Zm9vZ", nullptr}, {"Zg==\n=", nullptr},
        };
        for (const auto& p : padding) {
            const std::string text = begin + "\n" + p.body + "\n" + end + "\n";
            const std::string expected = p.expected ? "ok" : damaged;
            // Drops the three characters of "ok:", so "ok:fo" leaves "fo". For refusals the bytes
            // do not matter, as any decoding gives an outcome other than the damage message.
            const Bytes bytes = p.expected ? textBytes(std::string(p.expected).substr(3)) : Bytes{};
            EXPECT_EQ(dearmorOutcome(text, bytes), expected) << p.body;
        }
    }
}

// The work factor of an armored file comes from its header lines alone:
// damage far behind them is met by the unlock, not by reading the header.
TEST(Armor, WorkFactorReadsOnlyTheHeaderLines)
{
    const TestFile f = makeAgeFile(patternBytes(400 * 1024), "pw", 3);
    std::string text = armored(f.bytes, 64);
    EXPECT_EQ(readWorkFactor(textBytes(text)), 3);
    // 2,000 characters before the end is deep in the payload, more than half a million characters
    // behind the header.
    const std::size_t cut = text.size() - 2000;
    text[cut] = '*';
    EXPECT_EQ(readWorkFactor(textBytes(text)), 3);
    EXPECT_EQ(dearmorOutcome(text, {}), "The file is damaged.");
    EXPECT_THROW(ageDecrypt(textBytes(text), "pw", 20), UserFacingError);
    // The frame is still checked, and so is the header.
    EXPECT_EQ(dearmorOutcome(text.substr(0, text.size() - 10), {}), "The file is cut short.");
    // The shortened text still holds the asterisk, yet the message is about the cut: the end line
    // is looked for before the body is judged.
    try {
        readWorkFactor(textBytes(text.substr(0, text.size() - 10)));
        ADD_FAILURE() << "read";
    } catch (const UserFacingError& e) {
        EXPECT_EQ(e.message(), "The file is cut short.");
    }
    try {
        // These 36 bytes pass the minimum length but stop before any MAC line, so the header has
        // no end and counts as not being an age file.
        readWorkFactor(textBytes(armored(textBytes("age-encryption.org/v1\n-> X25519 abc\n"), 64)));
        ADD_FAILURE() << "read";
    } catch (const UserFacingError& e) {
        EXPECT_EQ(e.message(), kNotAge);
    }
}
