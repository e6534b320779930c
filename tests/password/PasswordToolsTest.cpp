// Strength rating and the password generator.
#include "core/PasswordTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace ferro::core;

namespace {

// Checks the strength rating against scores worked out by hand, and the generator against its
// shape, its alphabet and its even use of random bytes. Rating tests widen text to UTF-16 one char
// at a time, which is right for ASCII only, and compare the score as well as the level. Generator
// tests either sample many passwords or swap the random source for a repeating byte pattern, which
// makes the result predictable.
std::u16string ascii(std::string_view s)
{
    return std::u16string(s.begin(), s.end());
}

std::string upperCase(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A random source that repeats a fixed byte pattern.
RandomBytes repeating(std::vector<std::uint8_t> pattern)
{
    // The position lives in the closure and carries on from one request to the next, so the
    // pattern does not depend on how many bytes are asked for at a time. An empty pattern would
    // divide by zero.
    return [pattern, at = std::size_t{0}](std::span<std::uint8_t> out) mutable {
        for (auto& b : out)
            b = pattern[at++ % pattern.size()];
    };
}

}  // namespace

TEST(Strength, LabelsAndLevelsInOrder)
{
    const std::vector<std::pair<Strength, std::string>> table{{Strength::tooShort, "Too short"},
                                                              {Strength::weak, "Weak"},
                                                              {Strength::fair, "Fair"},
                                                              {Strength::strong, "Strong"},
                                                              {Strength::veryStrong, "Very strong"}};
    // The row index is the expected level, so the rows must stay in ascending order of strength.
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(label(table[i].first), table[i].second);
        EXPECT_EQ(level(table[i].first), static_cast<int>(i));
    }
}

TEST(RateStrength, ScoresAndLevels)
{
    struct Case {
        std::string password;
        double score;  // computed by hand from weight and pool
        Strength expected;
    };
    // Pool sizes: 26 for one letter case, 36 with digits added, 95 for all printable ASCII. The
    // weight 2.75 is one full first character plus seven at a quarter. In "sunshine1234" four
    // characters continue a rising run (i, 2, 3, 4), so the weight is 8 + 4 * 0.25 = 9.
    const double l26 = std::log2(26.0), l36 = std::log2(36.0), l95 = std::log2(95.0);
    const std::vector<Case> cases{
        {"aaaaaaaa", 2.75 * l26, Strength::weak},      // equal neighbours weigh a quarter
        {"abcdefgh", 2.75 * l26, Strength::weak},      // and so do rising runs
        {"hgfedcba", 2.75 * l26, Strength::weak},      // and falling ones
        {"aceg1357", 8 * l36, Strength::fair},         // 41.4
        {"sunshine1234", 9 * l36, Strength::fair},     // 8 < 12 - 2: not caught by the list
        {"Zq9#vL2!xT4", 11 * l95, Strength::strong},   // 72.3
        {"Zq9#vL2!xT4m", 12 * l95, Strength::strong},  // 78.8
        {"Zq9#vL2!xT4m8@", 14 * l95, Strength::veryStrong},
        {"Password1!", 10, Strength::weak},  // 9 >= 10 - 2: caught
        {"xPassword!", 10, Strength::weak},
        {"12345678", 10, Strength::weak},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(strengthScore(ascii(c.password)), c.score, 1e-9) << c.password;
        EXPECT_EQ(rateStrength(ascii(c.password)), c.expected) << c.password;
        EXPECT_EQ(rateStrength(std::string_view(c.password)), c.expected) << c.password;
    }
    // Must be a plain zero: 0 * log2(0) would be NaN, which equals nothing.
    EXPECT_EQ(strengthScore(u""), 0);
    // Below eight characters nothing else counts.
    for (std::string_view s : {"", "a", "Zq9#vL2"})
        EXPECT_EQ(rateStrength(ascii(s)), Strength::tooShort) << s;
}

TEST(RateStrength, EveryCommonPasswordIsWeakInAnyCase)
{
    for (std::string_view entry : COMMON_PASSWORDS) {
        // A shorter entry would be rated tooShort, and the weak rating expected below could not
        // hold.
        EXPECT_GE(entry.size(), 8u) << entry;
        EXPECT_LE(entry.size(), 11u) << entry;
        for (const std::string& typed : {std::string(entry), upperCase(entry)}) {
            EXPECT_EQ(strengthScore(ascii(typed)), 10) << typed;
            EXPECT_EQ(rateStrength(ascii(typed)), Strength::weak) << typed;
        }
    }
    std::map<std::string_view, int> seen;
    for (std::string_view entry : COMMON_PASSWORDS)
        EXPECT_EQ(++seen[entry], 1) << "duplicate " << entry;
    // KELVIN SIGN lower-cases to "k" like K does.
    EXPECT_EQ(strengthScore(u"MON\u212AEY123"), 10);
}

TEST(RateStrength, LengthCountsCodePointsWeightCountsUnits)
{
    const std::u16string smiley = u"\U0001F600";  // two UTF-16 units
    std::u16string seven, eight;
    for (int i = 0; i < 7; ++i)
        seven += smiley;
    eight = seven + smiley;
    EXPECT_EQ(rateStrength(seven), Strength::tooShort);  // 14 units, 7 characters
    EXPECT_NE(rateStrength(eight), Strength::tooShort);
    // The two surrogates of the smiley alternate and are neither equal nor adjacent values, so all
    // 16 units weigh in full. The pool of 33 is what remains of 95 without 52 letters and 10
    // digits.
    EXPECT_NEAR(strengthScore(eight), 16 * std::log2(33.0), 1e-9);
    // Seven characters in 28 bytes: the UTF-8 overload must count neither bytes nor UTF-16 units.
    EXPECT_EQ(rateStrength(std::string_view("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
                                            "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
                                            "\xF0\x9F\x98\x80")),
              Strength::tooShort);
}

TEST(GeneratePassword, ShapeAndAlphabet)
{
    std::map<char, int> counts;
    constexpr int kRuns = 2000;
    for (int run = 0; run < kRuns; ++run) {
        const std::string p = generatePassword();
        // Four groups of five characters and three hyphens: 4 * 5 + 3 = 23.
        ASSERT_EQ(p.size(), 23u) << p;
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (i == 5 || i == 11 || i == 17) {
                ASSERT_EQ(p[i], '-') << p;
            } else {
                ASSERT_NE(PASSWORD_ALPHABET.find(p[i]), std::string_view::npos) << p;
                ++counts[p[i]];
            }
        }
        EXPECT_EQ(rateStrength(ascii(p)), Strength::veryStrong) << p;
    }
    // Looked up with count() because operator[] would insert the missing characters and upset the
    // size check below.
    for (char banned : std::string("lIO01"))
        EXPECT_EQ(counts.count(banned), 0u) << banned;
    // Every one of the 57 characters turns up about equally often (expected
    // 702 each; the bounds are more than six standard deviations away).
    ASSERT_EQ(counts.size(), PASSWORD_ALPHABET.size());
    // 2000 passwords of 20 characters spread over 57 give about 702 each, with a standard
    // deviation near 26.
    for (const auto& [c, n] : counts) {
        EXPECT_GT(n, 530) << c;
        EXPECT_LT(n, 880) << c;
    }
}

TEST(GeneratePassword, DiscardsBytesThatWouldFavourSomePositions)
{
    EXPECT_EQ(kRejectionBound, 228u);  // 4 x 57: each position has exactly four bytes
    // Each rejected byte alternates with 56 (the last position, "9"): a
    // rejected byte that slipped through would show as another character.
    for (std::uint8_t rejected : {228, 229, 240, 255})
        EXPECT_EQ(generatePassword(repeating({rejected, 56})), "99999-99999-99999-99999") << int(rejected);
    // Accepted bytes map to position byte mod 57.
    const std::vector<std::pair<std::uint8_t, char>> accepted{{0, 'a'},  {56, '9'},  {57, 'a'},
                                                              {58, 'b'}, {171, 'a'}, {227, '9'}};
    // The source repeats one byte, so all 20 characters must be the same. 57 and 171 (3 * 57) wrap
    // to the first position, and 227 = 3 * 57 + 56 is the highest accepted byte. A byte from 228
    // up cannot be listed here, as the source would then never yield an accepted one.
    for (const auto& [byte, expected] : accepted)
        EXPECT_EQ(generatePassword(repeating({byte})),
                  std::string(5, expected) + "-" + std::string(5, expected) + "-" + std::string(5, expected) + "-" +
                      std::string(5, expected))
            << int(byte);
}
