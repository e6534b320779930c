// ageEncrypt / ageDecrypt / readWorkFactor: the chunk layout, the limits, the
// lock's check, and the damage table (bit flips, truncations, appended bytes,
// edited MAC), each with the exact message and never a byte of plaintext.
#include "AgeTestFiles.h"

#include "age/Age.h"
#include "common/Tr.h"
#include "common/UserFacingError.h"

#include <gtest/gtest.h>

#include <set>

using namespace ferro::age;
using namespace ferro::testing::age;
using ferro::UserFacingError;

namespace {

const std::string kWrong = "Wrong password.";
const std::string kChanged = "The file is damaged or was changed after it was locked.";
const std::string kChunk = "The file is damaged, cut short or was changed after it was locked.";
const std::string kCut = "The file is cut short.";
const std::string kNotAge(kMsgNotAgeFile);
const std::string kDamaged(kMsgHeaderDamaged);
const std::string kNotPassword(kMsgNotPasswordFile);

std::string highMessage(int n)
{
    return "This file was locked with a very high security setting (2^" + std::to_string(n) +
        ") that needs more memory than this device allows. It can be opened with the age tool on a computer.";
}

// The message ageDecrypt raises, or "ok:" + plaintext size when it succeeds.
std::string outcome(ByteView file, const std::string& password, int maxWorkFactor = 20)
{
    try {
        return "ok:" + std::to_string(ageDecrypt(file, password, maxWorkFactor).size());
    } catch (const UserFacingError& e) {
        return e.message();
    }
}

std::array<std::uint8_t, 12> chunkNonce(std::uint64_t index, bool last)
{
    std::array<std::uint8_t, 12> n{};
    for (int i = 0; i < 8; ++i)
        n[10 - i] = std::uint8_t(index >> (8 * i));
    n[11] = last;
    return n;
}

}  // namespace

TEST(AgeOperations, EncryptWritesWorkFactor18AndRoundTrips)
{
    const Bytes empty = ageEncrypt({}, "correct horse");
    EXPECT_EQ(empty.size(), 182u);  // 150-byte header, nonce, one empty chunk
    EXPECT_EQ(readWorkFactor(empty), 18);
    EXPECT_EQ(parseAgeHeader(empty).headerLength, 150u);
    EXPECT_TRUE(ageDecrypt(empty, "correct horse", 18).empty());

    try {
        ageEncrypt(textBytes("x"), "");
        FAIL();
    } catch (const UserFacingError& e) {
        EXPECT_EQ(e.message(), "Enter a password.");
    }
}

TEST(AgeOperations, ChunkLayoutAroundTheChunkSize)
{
    const struct {
        std::size_t size;
        std::size_t chunks;
    } cases[] = {{0, 1}, {1, 1}, {65535, 1}, {65536, 1}, {65537, 2}, {131072, 2}, {200000, 4}};
    for (const auto& c : cases) {
        const Bytes plain = patternBytes(c.size);
        const TestFile f = makeAgeFile(plain, "pw", 2);
        EXPECT_EQ(f.bytes.size(), f.headerLength + 16 + c.size + 16 * c.chunks) << c.size;
        EXPECT_EQ(ageDecrypt(f.bytes, "pw", 20), plain) << c.size;
        // Open each chunk by hand: full chunks flagged 0, only the final one flagged 1.
        const auto key = f.key();
        std::size_t at = f.headerLength + 16;
        for (std::size_t i = 0; i < c.chunks; ++i) {
            const bool last = i + 1 == c.chunks;
            const std::size_t sealed = last ? f.bytes.size() - at : kSealedChunkBytes;
            const auto nonce = chunkNonce(i, last);
            EXPECT_NO_THROW(chachaPolyOpen(key, nonce, ByteView(f.bytes).subspan(at, sealed)))
                << c.size << " chunk " << i;
            at += sealed;
        }
    }
}

TEST(AgeOperations, WorkFactorLimitAndReadWorkFactor)
{
    const TestFile f = makeAgeFile(textBytes("hello"), "pw", 3);
    EXPECT_EQ(readWorkFactor(f.bytes), 3);
    EXPECT_EQ(outcome(f.bytes, "pw", 3), "ok:5");
    EXPECT_EQ(outcome(f.bytes, "pw", 2), highMessage(3));
    // The limit is checked before any derivation: a 2^99 file answers at once.
    Bytes huge = f.bytes;
    const std::string text(huge.begin(), huge.begin() + f.headerLength);
    const std::size_t at = text.find(" 3\n");
    huge[at + 1] = '9';
    huge.insert(huge.begin() + at + 2, '9');
    EXPECT_EQ(readWorkFactor(huge), 99);
    EXPECT_EQ(outcome(huge, "pw", 20), highMessage(99));
}

TEST(AgeOperations, UserTextsPassThroughTrExceptTheWorkFactorMessage)
{
    ferro::setTrImplementation([](std::string_view text, const ferro::TrValues&) { return "T:" + std::string(text); });
    const TestFile f = makeAgeFile(textBytes("hello"), "pw", 3);
    EXPECT_EQ(outcome(f.bytes, "nope"), "T:" + kWrong);
    EXPECT_EQ(outcome(f.bytes, "pw", 2), highMessage(3));
    EXPECT_EQ(outcome(textBytes("not an age file at all, really"), "pw"), "T:" + kNotAge);
    ferro::setTrImplementation(nullptr);
}

TEST(AgeOperations, EncryptCheckedComparesWithoutASecondPlaintext)
{
    const Bytes plain = patternBytes(3 * 65536 + 5);
    const std::optional<Bytes> locked = ageEncryptChecked(plain, "pw", 18);
    ASSERT_TRUE(locked.has_value());
    EXPECT_EQ(ageDecrypt(*locked, "pw", 18), plain);
    // The check's own work-factor limit applies as in ageDecrypt.
    try {
        ageEncryptChecked(plain, "pw", 17);
        FAIL();
    } catch (const UserFacingError& e) {
        EXPECT_EQ(e.message(), highMessage(18));
    }
}

TEST(AgeDamage, EverySingleBitFlip)
{
    const TestFile f = makeAgeFile(patternBytes(100), "pw", 1);
    const std::string text(f.bytes.begin(), f.bytes.begin() + f.headerLength);
    const std::size_t stanzaStart = text.find('\n') + 1;
    const std::size_t bodyStart = text.find('\n', stanzaStart) + 1;
    const std::size_t macStart = text.find("---");
    // Which messages a flip in each region may give; the exact one depends on
    // what the flipped character becomes (an invalid character, another valid
    // one, a number above the limit...).
    const std::set<std::string> stanza = {kDamaged, kNotPassword, kWrong, highMessage(0), kNotAge};
    for (std::size_t bit = 0; bit < f.bytes.size() * 8; ++bit) {
        Bytes bad = f.bytes;
        const std::size_t at = bit / 8;
        bad[at] ^= std::uint8_t(1u << (bit % 8));
        const std::string got = outcome(bad, "pw");
        ASSERT_NE(got.rfind("ok:", 0), 0u) << "flip at byte " << at << " gave plaintext";
        if (at < stanzaStart) {
            EXPECT_EQ(got, kNotAge) << at;
        } else if (at < bodyStart) {
            EXPECT_TRUE(stanza.count(got) || got.rfind("This file was locked with a very high", 0) == 0)
                << at << ": " << got;
        } else if (at < macStart) {
            EXPECT_TRUE(got == kDamaged || got == kWrong) << at << ": " << got;
        } else if (at < f.headerLength - 1) {
            EXPECT_TRUE(got == kDamaged || got == kChanged) << at << ": " << got;
        } else if (at == f.headerLength - 1) {
            // The MAC line loses its line feed and runs into binary data.
            EXPECT_TRUE(got == kNotAge || got == kDamaged) << at << ": " << got;
        } else {
            EXPECT_EQ(got, kChunk) << at;  // payload nonce, ciphertext or tag
        }
    }
}

TEST(AgeDamage, EveryTruncationAndAppendedBytes)
{
    const TestFile f = makeAgeFile(patternBytes(100), "pw", 1);
    const std::size_t payload = f.headerLength + 16;
    for (std::size_t length = 0; length < f.bytes.size(); ++length) {
        const std::string got = outcome(ByteView(f.bytes).first(length), "pw");
        std::string expected;
        if (length < f.headerLength)
            expected = kNotAge;  // short, or the header lacks its last line feed
        else if (length < payload + 16)
            expected = kCut;  // no room for the payload nonce or a whole tag
        else
            expected = kChunk;  // the final chunk lost bytes and fails its tag
        EXPECT_EQ(got, expected) << "cut to " << length;
    }
    for (std::size_t extra : {1, 15, 16, 17, 65552}) {
        Bytes longer = f.bytes;
        longer.resize(longer.size() + extra, 0x42);
        EXPECT_EQ(outcome(longer, "pw"), kChunk) << "appended " << extra;
    }
}

TEST(AgeDamage, CutsAtChunkBoundariesAndAnEmptyLastChunk)
{
    const Bytes plain = patternBytes(2 * 65536);
    const TestFile f = makeAgeFile(plain, "pw", 1);
    const std::size_t first = f.headerLength + 16 + kSealedChunkBytes;
    // Cut right after the first full chunk: it is opened as the last one and fails.
    EXPECT_EQ(outcome(ByteView(f.bytes).first(first), "pw"), kChunk);
    for (std::size_t extra : {1, 15})
        EXPECT_EQ(outcome(ByteView(f.bytes).first(first + extra), "pw"), kCut) << extra;
    EXPECT_EQ(outcome(ByteView(f.bytes).first(first + 16), "pw"), kChunk);

    // A full chunk flagged 0 followed by an empty final chunk is refused.
    const TestFile one = makeAgeFile(Bytes{}, "pw", 1);
    const auto key = one.key();
    Bytes crafted(one.bytes.begin(), one.bytes.begin() + one.headerLength + 16);
    const Bytes chunk0 = chachaPolySeal(key, chunkNonce(0, false), ByteView(plain).first(65536));
    const Bytes chunk1 = chachaPolySeal(key, chunkNonce(1, true), {});
    crafted.insert(crafted.end(), chunk0.begin(), chunk0.end());
    crafted.insert(crafted.end(), chunk1.begin(), chunk1.end());
    EXPECT_EQ(outcome(crafted, "pw"), kChanged);
}

TEST(AgeDamage, EditedMacLineWithRightAndWrongPassword)
{
    const TestFile f = makeAgeFile(textBytes("hello"), "pw", 1);
    Bytes edited = f.bytes;
    const std::size_t macChar = f.headerLength - 10;
    edited[macChar] = edited[macChar] == 'A' ? 'B' : 'A';
    EXPECT_EQ(outcome(edited, "pw"), kChanged);
    EXPECT_EQ(outcome(edited, "other"), kWrong);
}
