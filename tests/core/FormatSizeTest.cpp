// Size texts at every unit and rounding boundary, and under a foreign locale.
#include "core/FormatSize.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace ferro::core {
namespace {

TEST(FormatSize, UnitsAndRoundingAtEveryBoundary)
{
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.0 KB"},          {256, "0.3 KB"},      // 0.25 rounds away from zero
        {512, "0.5 KB"},        {10'239, "10.0 KB"},  // still below 10 KB, so one decimal
        {10'240, "10 KB"},      {10'751, "10 KB"},    // 10.499...
        {10'752, "11 KB"},                            // 10.5 rounds up
        {1'048'575, "1024 KB"},                       // just below 1 MB, rounded to whole KB
        {1'048'576, "1.0 MB"},  {1'572'864, "1.5 MB"}, {734'003'200, "700.0 MB"},
        {1'310'719, "1.2 MB"},  // just below 1.25
        {1'310'720, "1.3 MB"},  // exactly 1.25 rounds up
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatSize(c.bytes).toStdString(), c.text) << c.bytes;
}

TEST(FormatSize, DecimalPointIgnoresTheLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(formatSize(1'572'864), QStringLiteral("1.5 MB"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

}  // namespace
}  // namespace ferro::core
