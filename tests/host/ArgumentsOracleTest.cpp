// The argument conversion against Qt's UTF-16 decoder on random unit
// sequences rich in surrogates: equal output for valid text, empty for
// anything with an unpaired surrogate.
#include "Arguments.h"

#include <QString>

#include <gtest/gtest.h>

#include <random>

namespace ferro::host {
namespace {

bool hasUnpairedSurrogate(const std::u16string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return true;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

TEST(ArgumentsOracleTest, MatchesQtOnRandomUtf16)
{
    std::mt19937 random(20261215);
    // Units from every encoded length, and surrogates of both halves.
    const char16_t pool[] = {u'a',   0x7F,   0x80,   0x7FF,  0x800,  0xFFFD, 0xFFFF,
                             0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDD12};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
    std::uniform_int_distribution<std::size_t> length(0, 12);
    int valid = 0;
    for (int round = 0; round < 20000; ++round) {
        std::u16string text(length(random), u'\0');
        for (char16_t& unit : text)
            unit = pool[pick(random)];
        const std::string ours = utf16ToUtf8(text);
        if (hasUnpairedSurrogate(text)) {
            EXPECT_EQ(ours, "");
            continue;
        }
        ++valid;
        const QByteArray theirs = QString::fromUtf16(text.data(), qsizetype(text.size())).toUtf8();
        ASSERT_EQ(QByteArray::fromStdString(ours), theirs) << "round " << round;
    }
    EXPECT_GT(valid, 1000);  // the table reaches both outcomes
}

}  // namespace
}  // namespace ferro::host
