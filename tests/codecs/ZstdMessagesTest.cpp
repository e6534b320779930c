// Every refusal of the zstd decoder that a crafted input can reach, with its
// exception class and text, and the small frames that must decode (the
// reference decoder's errata among them). Frames are written in hex; "F" is the
// usual frame start (magic, no flags, 1 MiB window) and block headers follow
// it: 3 bytes, last-block bit, type (raw 0, RLE 2, compressed 4), size << 3.
#include "codecs/CodecErrors.h"
#include "codecs/Zstd.h"

#include <gtest/gtest.h>

#include <string>

using namespace ferro::codecs;

namespace {

// Builds the input bytes in three passes: expand each "F", drop the spaces, then read the
// remaining digits two at a time. Hex letters in the tables must stay lower case, because a
// capital F is always taken as a frame start. The text is taken by value because the first pass
// edits it in place.
Bytes fromHex(std::string text)
{
    // The last byte, 0x50, is the window descriptor: its upper five bits hold 10 and its lower
    // three hold 0, which gives 2^(10 + 10) bytes, the 1 MiB window.
    const std::string frameStart = "28b52ffd0050";
    // Each search starts again from the beginning. The loop ends because the replacement text has
    // no capital F in it, so every round leaves one fewer. More than one "F" may appear, as in the
    // entry that holds two frames.
    for (std::size_t at; (at = text.find('F')) != std::string::npos;)
        text.replace(at, 1, frameStart);
    Bytes out;
    // The spaces go before the digits are paired, so an entry may group its bytes in whatever way
    // reads best without changing the result.
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    // Writing the bound as i + 1 < size() keeps it correct for the empty entry, where size() - 1
    // would wrap around to a huge unsigned value. It also stops at the last full pair, so an
    // unpaired final digit adds no byte; entries have to be written in whole bytes.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Wraps the type test in a plain function, so that each instantiation has the same signature and
// its address can be stored in a table. It is also true for classes derived from T, which is why
// the order of that table matters.
template <typename T>
bool isA(const ArchiveFormatException& e)
{
    // The pointer form of the cast gives null on a mismatch, where the reference form would throw
    // std::bad_cast.
    return dynamic_cast<const T*>(&e) != nullptr;
}

// The most specific class of a refusal, checked in this order.
struct NamedClass {
    bool (*matches)(const ArchiveFormatException&);
    // Becomes the part of the outcome before the colon, so it has to match the spelling used in
    // the expected texts exactly.
    const char* name;
};
// The first match wins, so a class derived from another one listed here would have to stand before
// it. ArchiveFormatException itself is left out because it would match every refusal; it is the
// fallback in classOf.
const NamedClass kClasses[] = {
    {isA<ZstdFrameException>, "ZstdFrameException"},         {isA<ZstdBlockException>, "ZstdBlockException"},
    {isA<ZstdLiteralsException>, "ZstdLiteralsException"},   {isA<ZstdHuffmanException>, "ZstdHuffmanException"},
    {isA<ZstdSequencesException>, "ZstdSequencesException"}, {isA<ZstdFseException>, "ZstdFseException"},
    {isA<OutputLimitException>, "OutputLimitException"},     {isA<IntegrityException>, "IntegrityException"},
};

// Finds the name by walking kClasses from the front. A refusal class that is added but not listed
// there is reported under a listed base if it has one, and otherwise under the general name.
std::string classOf(const ArchiveFormatException& e)
{
    for (const NamedClass& named : kClasses)
        if (named.matches(e))
            return named.name;
    // Reached when no listed class matches, as the tables expect for the content checksum
    // mismatch.
    return "ArchiveFormatException";
}

// "Class: message" of the refusal, or the decoded bytes as text.
std::string outcome(const Bytes& input, MemorySink& sink, std::optional<std::int64_t> cap = std::nullopt)
{
    // The braces are needed: with parentheses, this line would declare a function taking a
    // ByteView parameter called input.
    MemorySource source{ByteView(input)};
    // Refusals of the ArchiveFormatException family are turned into text. An exception of another
    // type leaves this function and makes the running test fail, so it can't pass for an expected
    // refusal.
    try {
        decodeZstd(source, sink, cap);
    } catch (const ArchiveFormatException& e) {
        // Whatever reached the sink before the refusal is not part of this text. The caller owns
        // the sink and can inspect it afterwards.
        return classOf(e) + ": " + e.message();
    }
    // The "ok " prefix keeps an empty decode distinct from an empty string and from a refusal. The
    // text covers everything in the sink, so callers pass a fresh one for each decode.
    return "ok " + std::string(sink.bytes().begin(), sink.bytes().end());
}

struct Case {
    // Block headers are little-endian. In "F 2b0000 78" the value is 0x2b = 43: bit 0 marks the
    // last block, the next two bits select RLE, and 43 >> 3 = 5 is the size, so the byte 78
    // decodes to "xxxxx".
    const char* hex;
    // The whole outcome, compared as a C string, so the expected content of an accepted frame
    // can't contain a zero byte.
    const char* expected;
};

// Literals "00" (none) ahead of a sequences section; the table modes byte is
// literal lengths << 6 | offsets << 4 | match lengths << 2 (0 predefined,
// 1 RLE, 2 FSE, 3 repeat).
const Case kRefusals[] = {
    // Frames
    {"", "ZstdFrameException: No frame: the input is empty"},
    {"F 010000 ab", "ZstdFrameException: Trailing bytes are not a frame"},
    {"F 010000 abcdef", "ZstdFrameException: Trailing bytes are not a frame"},
    {"F 010000 6a756e6b", "ZstdFrameException: Not a zstd frame"},
    {"6a756e6b", "ZstdFrameException: Not a zstd frame"},
    {"502a4d18 0000", "ZstdFrameException: Skippable frame header is truncated"},
    {"5f2a4d18 05000000 aabb", "ZstdFrameException: Skippable frame is truncated"},
    {"28b52ffd", "ZstdFrameException: Frame header is missing"},
    {"28b52ffd 08 50 010000", "ZstdFrameException: Reserved bit is set in the frame header"},
    {"28b52ffd 00", "ZstdFrameException: Window descriptor is missing"},
    {"28b52ffd 01 50 07 010000", "ZstdFrameException: Frame needs dictionary 7"},
    {"28b52ffd 03 50 44332211 010000", "ZstdFrameException: Frame needs dictionary 287454020"},
    {"28b52ffd 02 50 07", "ZstdFrameException: Dictionary id is truncated"},
    {"28b52ffd 80 50 0102", "ZstdFrameException: Frame content size is truncated"},
    {"28b52ffd c0 50 ffffffffffffffff 010000", "ZstdFrameException: Frame content size is too large to decode"},
    {"28b52ffd 00 90 010000", "OutputLimitException: Window of 268435456 bytes is above the 134217728 limit"},
    {"F 0100", "ZstdFrameException: Block header is truncated"},
    {"F 000000", "ZstdFrameException: Block header is truncated"},
    {"F 290000 aabb", "ZstdFrameException: Block is truncated"},
    {"F 030000", "ZstdFrameException: Block is truncated"},
    {"F 090010", "ZstdFrameException: Block of 131073 bytes is above the 131072 its frame allows"},
    {"28b52ffd 20 0a 590000 0000000000000000000000",
     "ZstdFrameException: Block of 11 bytes is above the 10 its frame allows"},
    {"28b52ffd 20 00 090000 00", "ZstdFrameException: Block of 1 bytes is above the 0 its frame allows"},
    {"28b52ffd 80 50 0a000000 5b0000 61", "ZstdFrameException: Frame produced 11 bytes against the 10 it declared"},
    {"28b52ffd 80 50 0a000000 4b0000 61", "ZstdFrameException: Frame produced 9 bytes against the 10 it declared"},
    {"28b52ffd 80 50 0a000000 5a0000 61 010000",
     "ZstdFrameException: Frame produced 11 bytes against the 10 it declared"},
    {"28b52ffd 04 50 010000 aabb", "ZstdFrameException: Content checksum is truncated"},
    // The checksum of empty content is 0x51D8E999 (low 32 bits of XXH64).
    {"28b52ffd 04 50 010000 99e9d850", "ArchiveFormatException: Content checksum does not match the decoded data"},
    // Blocks
    {"F 070000", "ZstdBlockException: Reserved block type"},
    // Literals
    {"F 050000", "ZstdLiteralsException: Literals section is empty"},
    {"F 0d0000 04", "ZstdLiteralsException: Literals header is truncated"},
    {"F 0d0000 0c", "ZstdLiteralsException: Literals header is truncated"},
    {"F 150000 4200", "ZstdLiteralsException: Literals header is truncated"},
    {"28b52ffd 20 0a 150000 5961", "ZstdLiteralsException: Literals are larger than a block"},
    {"F 0d0000 29", "ZstdLiteralsException: RLE literal byte is missing"},
    {"F 1d0000 28 6162", "ZstdLiteralsException: Raw literals are truncated"},
    {"F 1d0000 420000", "ZstdLiteralsException: Coded literals are truncated"},
    {"F 250000 428001 80", "ZstdLiteralsException: Coded literals are truncated"},
    {"F 2d0000 438000 1234", "ZstdLiteralsException: Treeless literals without an earlier tree"},
    {"F 2d0000 428000 8010", "ZstdLiteralsException: Literal streams are missing"},
    {"F 550000 86c001 8010 0102030405", "ZstdLiteralsException: Four streams need at least ten bytes"},
    {"F 7d0000 560003 8010 010001000100 01010101", "ZstdLiteralsException: Four streams need at least six literals"},
    {"F 7d0000 860003 8010 000001000100 01010101", "ZstdLiteralsException: Jump table declares an empty stream"},
    {"F 7d0000 860003 8010 010001000400 01010101", "ZstdLiteralsException: Jump table overruns the streams"},
    // Huffman trees (tree "8010": symbols 0 and 1 with one-bit codes)
    {"F 2d0000 428000 1000", "ZstdHuffmanException: Compressed weights are truncated"},
    {"F 2d0000 428000 9000", "ZstdHuffmanException: Direct weights are truncated"},
    {"F 350000 42c000 02f003", "ZstdHuffmanException: Weight bitstream is empty or unterminated"},
    {"F 3d0000 420001 03f00300", "ZstdHuffmanException: Weight bitstream is empty or unterminated"},
    {"F 3d0000 420001 03f00301", "ZstdHuffmanException: Weight bitstream lacks its two initial states"},
    {"F 450000 424001 04f003ff07", "ZstdHuffmanException: Too many weights"},
    {"F 2d0000 428000 80c0", "ZstdHuffmanException: Weight 12 exceeds the longest code allowed"},
    {"F 2d0000 428000 8000", "ZstdHuffmanException: Every weight is zero"},
    {"F 2d0000 428000 81bb", "ZstdHuffmanException: Table log 12 is too large"},
    {"F 350000 42c000 822210", "ZstdHuffmanException: Weights do not complete a Huffman tree"},
    {"F 2d0000 428000 8020",
     "ZstdHuffmanException: A complete tree needs an even count of two or more longest codes, not 0"},
    // Huffman streams
    {"F 6d0000 428002 8010 0101010101010100", "ZstdHuffmanException: Stream ends in a zero byte"},
    {"F 350000 42c000 8010 00", "ZstdHuffmanException: Stream is empty or unterminated"},
    {"F 350000 42c100 8010 01", "ZstdHuffmanException: Stream is shorter than its literals"},
    {"F 3d0000 420001 8010 ff01", "ZstdHuffmanException: Stream length does not match its literals"},
    {"F 7d0000 660003 8010 010001000100 040404ff", "ZstdHuffmanException: Stream owes no symbol but carries bits"},
    {"F 5d0100 06190a 8010 080008000800 0000000000000001 0000000000000001 0000000000000001 0000000000000001",
     "ZstdHuffmanException: A stream is shorter than its literals"},
    {"F 5d0100 86020a 8010 080008000800 0000000000000001 0000000000000001 0000000000000001 0000000000000001",
     "ZstdHuffmanException: A stream was not consumed to its end"},
    {"F 5d0100 86020a 8010 080008000800 0000000000000001 0000000000000001 0000000000000001 0000000000000000",
     "ZstdHuffmanException: Stream ends in a zero byte"},
    // Sequences
    {"F 0d0000 00", "ZstdSequencesException: Sequences section is empty"},
    {"F 150000 0080", "ZstdSequencesException: Sequence count is truncated"},
    {"F 1d0000 00ff00", "ZstdSequencesException: Sequence count is truncated"},
    {"F 1d0000 0000aa", "ZstdSequencesException: Extraneous data present in the sequences section"},
    {"F 150000 0001", "ZstdSequencesException: Compression modes byte is missing"},
    {"F 1d0000 000101", "ZstdSequencesException: Reserved bits in the compression modes"},
    {"F 1d0000 000140", "ZstdSequencesException: RLE table symbol is missing"},
    {"F 250000 00014024", "ZstdSequencesException: RLE table symbol 36 is too large"},
    {"F 250000 00011020", "ZstdSequencesException: RLE table symbol 32 is too large"},
    {"F 250000 00010435", "ZstdSequencesException: RLE table symbol 53 is too large"},
    {"F 1d0000 0001c0", "ZstdSequencesException: Repeat mode with no table to repeat"},
    {"F 1d0000 000100", "ZstdSequencesException: Sequence bitstream is missing"},
    {"F 250000 00010000", "ZstdSequencesException: Bitstream ends in a zero byte"},
    {"F 3d0000 00015400010003", "ZstdSequencesException: Repeat offset underflows"},
    {"F 3d0000 00015405000001", "ZstdSequencesException: Sequences ran past the block"},
    {"F 450000 0861015401020007", "ZstdSequencesException: Match offset 4 reaches before the start of the output"},
    {"28b52ffd 20 0a 450000 5161015401000001", "ZstdSequencesException: Block output is larger than a block"},
    {"F 4d0000 086101540100 00ff01", "ZstdSequencesException: Sequence bitstream was not fully consumed"},
    {"F 450000 0861015401020000", "ZstdSequencesException: Bitstream ends in a zero byte"},
    // FSE table descriptions (literal lengths, offsets)
    {"F 1d0000 000180", "ZstdFseException: Table description is empty"},
    {"F 250000 00018005", "ZstdFseException: Accuracy log 10 exceeds the 9 allowed here"},
    {"F 250000 00012004", "ZstdFseException: Accuracy log 9 exceeds the 8 allowed here"},
    {"F 250000 00018000", "ZstdFseException: Table description is truncated"},
    {"F 3d0000 00012010feff7f", "ZstdFseException: Zero run runs past the last symbol"},
    {"F 450000 00018020c2ffff1f", "ZstdFseException: Probabilities do not add up to the table size"},
};

// Frames that must decode, with their content.
const Case kAccepted[] = {
    {"502a4d18 00000000", "ok "},                                    // only a skippable frame
    {"502a4d18 03000000 aabbcc F 010000 5a2a4d18 00000000", "ok "},  // skippable frames around an empty one
    {"F 2b0000 78", "ok xxxxx"},                                     // an RLE first block
    {"F 150000 0000", "ok "},                                        // no literals and no sequences
    {"F 1d0000 00 8000", "ok "},                                     // a zero count in its two-byte form
    {"F 090000 61 F 100000 6869 010000", "ok ahi"},                  // two frames
    {"28b52ffd 20 00 010000", "ok "},                                // content size 0: empty blocks only
    {"28b52ffd 20 00 000000 010000", "ok "},
    {"F 450000 0861015401000001", "ok aaaa"},   // one literal, a match of 3 at repeat offset 1
    {"28b52ffd 04 50 010000 99e9d851", "ok "},  // empty content, its checksum
};

}  // namespace

// Compares class and wording together, so changing a message in the decoder means changing its
// entry here. Bytes delivered before a refusal are not checked by this test.
TEST(ZstdMessages, EveryReachableRefusalHasItsClassAndText)
{
    // Sizes in the entries sit right at their limits. "F 090010" holds the header 0x100009, and
    // 0x100009 >> 3 = 131073, one byte more than the 131072 a block may have with this window.
    for (const auto& c : kRefusals) {
        // The expectation in the loop doesn't stop it, so one run can report several failing
        // entries; this trace tells which input each failure belongs to.
        SCOPED_TRACE(c.hex);
        MemorySink sink(0);
        EXPECT_EQ(outcome(fromHex(c.hex), sink), c.expected);
    }
}

// Compares decoded content as well as acceptance, so a frame that decodes to the wrong bytes fails
// too.
TEST(ZstdMessages, SmallEdgeFramesDecode)
{
    // In "F 450000 0861015401000001", 0861 is the raw literal "a", 01 the sequence count and 54
    // selects RLE for all three tables. Their symbols 01, 00, 00 mean one literal, repeat offset 1
    // and a match of 3, which gives "aaaa"; the final 01 holds just the end mark of the bitstream.
    for (const auto& c : kAccepted) {
        SCOPED_TRACE(c.hex);
        // A sink shared between entries would carry one frame's bytes into the next entry's
        // outcome.
        MemorySink sink(0);
        EXPECT_EQ(outcome(fromHex(c.hex), sink), c.expected);
    }
}

// Checks what the sink holds after a refusal, which the outcome text doesn't show: first for a
// malformed block, then for the output cap.
TEST(ZstdMessages, TheFailingBlockPassesNothingAndEarlierBlocksStay)
{
    // A raw block "ab", then a block refused: the sink keeps "ab".
    MemorySink sink(0);
    // 100000 is a raw block of 0x10 >> 3 = 2 bytes without the last-block bit, so decoding goes on
    // to 070000, whose type bits are both set.
    EXPECT_EQ(outcome(fromHex("F 100000 6162 070000"), sink), "ZstdBlockException: Reserved block type");
    EXPECT_EQ(std::string(sink.bytes().begin(), sink.bytes().end()), "ab");

    // A cap of 100 on a frame of 1000: the block that passes the cap does not
    // reach the sink at all.
    MemorySink capped(0);
    // 431f00 reads as 0x1f43 = 8003: last block, RLE, and 8003 >> 3 = 1000 bytes, so a single
    // stored byte expands to ten times the cap.
    EXPECT_EQ(outcome(fromHex("F 431f00 7a"), capped, 100),
              "OutputLimitException: The decoded data is larger than the 100 bytes allowed");
    // Zero rather than 100: the block is withheld whole instead of being cut off at the cap.
    EXPECT_EQ(capped.length(), 0u);
    // The cap is inclusive, so the same frame decodes when the cap equals its size.
    MemorySink exact(0);
    // The 3 counts the "ok " prefix. Comparing the length is enough to tell success from the much
    // shorter refusal text.
    EXPECT_EQ(outcome(fromHex("F 431f00 7a"), exact, 1000).size(), 3 + 1000u);
}
