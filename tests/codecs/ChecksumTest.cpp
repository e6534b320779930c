// Checksums against published check values and independent implementations
// (zlib's crc32, OpenSSL's SHA-256, libxxhash's XXH64).
#include "codecs/Checksums.h"
#include "SeededSamples.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <xxhash.h>
#include <zlib.h>

#include <random>
#include <string>

using namespace ferro::codecs;
using ferro::Bytes;
using ferro::ByteView;
using ferro::testing::randomBytes;

namespace {

// The view borrows s: pass literals or strings that outlive it.
ByteView text(std::string_view s)
{
    // The length comes from the string_view, so a literal's terminating zero is not part of the
    // view.
    return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Writes two lowercase digits per byte, high half first, so 0x0A becomes "0a" and an empty view an
// empty string. The expected digests below are lowercase too, because the comparison is by plain
// text.
std::string hex(ByteView bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Sizes around every slicing threshold and block boundary the code has.
const std::size_t kSizes[] = {0,  1,  3,  7,  8,  15,  16,  17,  31,  32,  33,   55,   56,
                              63, 64, 65, 72, 73, 127, 128, 129, 143, 200, 1000, 4096, 65537};

// Runs each checksum test with the processor-specific paths on and off.
class Checksums : public testing::TestWithParam<bool> {
protected:
    // GetParam() is the suite's bool: true selects the processor-specific paths, false the
    // portable ones. The setting lives outside the fixture object, so it has to be set before each
    // test body runs.
    void SetUp() override { detail::useProcessorChecksums(GetParam()); }
    // Puts the setting back to true whatever the parameter was; otherwise a portable run would
    // leak into tests that run later in the same process.
    void TearDown() override { detail::useProcessorChecksums(true); }
};

// Each TEST_P below runs twice, and the lambda makes the names end in "/processor" and
// "/portable", so a failure tells which path broke.
INSTANTIATE_TEST_SUITE_P(Paths, Checksums, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "processor" : "portable"; });

}  // namespace

TEST_P(Checksums, CheckValuesOf123456789)
{
    // The nine ASCII digits are the customary check input of CRC catalogues, so the two constants
    // can be compared with any published table.
    const auto input = text("123456789");
    EXPECT_EQ(updateCrc32(input), 0xCBF43926u);
    EXPECT_EQ(updateCrc64(input), 0x995DC9BBDF1939FAull);
    // With no bytes and no earlier CRC the result is 0, which is also the value a running CRC
    // starts from.
    EXPECT_EQ(updateCrc32({}), 0u);
    EXPECT_EQ(updateCrc64({}), 0u);
}

TEST_P(Checksums, Crc32MatchesZlibAndContinuesAcrossSplits)
{
    // The buffer must be longer than the largest entry of kSizes, 65537, because each case is a
    // prefix view of it.
    const Bytes data = randomBytes(70000, 1);
    for (std::size_t size : kSizes) {
        const ByteView whole(data.data(), size);
        // zlib takes the CRC so far as its first argument, and 0 starts a new one. At size 0 the
        // pointer is still valid and the result is 0.
        const auto expected = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(size)));
        EXPECT_EQ(updateCrc32(whole), expected) << size;
        // A running CRC over two parts equals the CRC of the whole, at unaligned splits too.
        for (std::size_t split : {std::size_t{0}, size / 3, size / 2 + 1, size}) {
            // Only size 0 is skipped here: size / 2 + 1 gives 1, and first() and subspan() must
            // not go past the end. Size 17 is cut at 0, 5, 9 and 17.
            if (split > size)
                continue;
            // The inner call's result goes in as the running CRC of the outer one. The splits at 0
            // and at size check that an empty part leaves the value unchanged.
            EXPECT_EQ(updateCrc32(whole.subspan(split), updateCrc32(whole.first(split))), expected)
                << size << " split " << split;
        }
    }
}

TEST_P(Checksums, Crc64ContinuesAcrossSplitsAndMatchesBytewiseReference)
{
    // A bit-at-a-time reference straight from the polynomial.
    const auto reference = [](ByteView bytes) {
        // The register starts as all ones and is inverted at the end, so an empty input gives 0,
        // as updateCrc64 does.
        std::uint64_t c = ~0ull;
        for (auto b : bytes) {
            // The polynomial is in its reflected form: a byte enters at the low end and the
            // register shifts right, low bit first.
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xC96C5795D7870F42ull : c >> 1;
        }
        return ~c;
    };
    const Bytes data = randomBytes(70000, 2);
    for (std::size_t size : kSizes) {
        const ByteView whole(data.data(), size);
        const std::uint64_t expected = reference(whole);
        EXPECT_EQ(updateCrc64(whole), expected) << size;
        // Varies the cut with the size: 7 is cut at 4, 8 at 6 and 17 at 10. A size of 2 would give
        // 3, beyond its end, which the check on the next line keeps out if such a size is added.
        const std::size_t split = size / 2 + (size % 3);
        if (split <= size)
            EXPECT_EQ(updateCrc64(whole.subspan(split), updateCrc64(whole.first(split))), expected) << size;
    }
}

TEST_P(Checksums, Sha256FipsVectors)
{
    struct Case {
        std::string input;
        const char* digest;
    };
    // The 56-byte message leaves no room in its 64-byte block for the padding bit and the 8-byte
    // length, so padding spills into a second block. A million bytes fill exactly 15625 blocks, so
    // there the padding is a block of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // text() borrows from the strings in cases, which outlive the call. The failure message shows
    // ten characters at most, not the million of the last case.
    for (const auto& c : cases)
        EXPECT_EQ(hex(Sha256::digest(text(c.input))), c.digest) << c.input.substr(0, 10);
}

TEST_P(Checksums, Sha256MatchesOpenSslWhenFedInUnevenPieces)
{
    const Bytes data = randomBytes(70000, 3);
    for (std::size_t size : kSizes) {
        std::uint8_t expected[SHA256_DIGEST_LENGTH];
        SHA256(data.data(), size, expected);
        // A new object for each size, so that its digest covers this prefix alone.
        Sha256 sha;
        // Piece sizes that straddle the 64-byte block in every way.
        std::size_t at = 0;
        // The sizes run 1, 4, 13, 40, 24, 73 and so on. The trailing + 1 keeps them between 1 and
        // 97, so the loop always moves forward. For size 0 it doesn't run, and finish() is checked
        // without any update.
        for (std::size_t piece = 1; at < size; piece = piece * 3 % 97 + 1) {
            // Cuts the last piece to what is left: at size 72 the pieces are 1, 4, 13, 40 and then
            // 14 instead of 24.
            const std::size_t n = std::min(piece, size - at);
            sha.update(ByteView(data.data() + at, n));
            at += n;
        }
        EXPECT_EQ(hex(sha.finish()), hex(ByteView(expected, sizeof expected))) << size;
    }
}

TEST(Xxh64, MatchesReferenceWholeAndStreamed)
{
    // The hash of no input is not 0, because the seed and the final mixing still go in; this is
    // the value for the default seed 0.
    EXPECT_EQ(Xxh64::hash({}), 0xEF46DB3751D8E999ull);
    const Bytes data = randomBytes(70000, 4);
    // The third seed has bits set above the lower 32, so a seed cut to 32 bits on its way would
    // show up here.
    for (std::uint64_t seed : {0ull, 1ull, 0x9E3779B97F4A7C15ull}) {
        for (std::size_t size : kSizes) {
            const std::uint64_t expected = XXH64(data.data(), size, seed);
            EXPECT_EQ(Xxh64::hash(ByteView(data.data(), size), seed), expected) << size;
            Xxh64 streamed(seed);
            std::size_t at = 0;
            // The pieces run 5, 36, 7, 9, 23 and so on, between 1 and 41, so they fall on both
            // sides of the 32 bytes that XXH64 processes at a time.
            for (std::size_t piece = 5; at < size; piece = piece * 7 % 41 + 1) {
                const std::size_t n = std::min(piece, size - at);
                streamed.update(ByteView(data.data() + at, n));
                at += n;
                // digest() leaves the state usable.
                if (at == size / 2)
                    EXPECT_EQ(streamed.digest(), XXH64(data.data(), at, seed));
            }
            EXPECT_EQ(streamed.digest(), expected) << size << " seed " << seed;
        }
    }
}

TEST(XzCheck, IdsAndCheckSizes)
{
    // These are the check IDs of the .xz format, which are stored in the stream itself.
    // Renumbering the enum would make files unreadable to other tools.
    EXPECT_EQ(static_cast<int>(XZCheck::none), 0);
    EXPECT_EQ(static_cast<int>(XZCheck::crc32), 1);
    EXPECT_EQ(static_cast<int>(XZCheck::crc64), 4);
    EXPECT_EQ(static_cast<int>(XZCheck::sha256), 10);
    // Sizes are in bytes and follow from the check: 32 bits take 4, 64 bits take 8, and a SHA-256
    // digest takes 32.
    EXPECT_EQ(xzCheckSize(XZCheck::none), 0u);
    EXPECT_EQ(xzCheckSize(XZCheck::crc32), 4u);
    EXPECT_EQ(xzCheckSize(XZCheck::crc64), 8u);
    EXPECT_EQ(xzCheckSize(XZCheck::sha256), 32u);
}
