// The size texts of the screens, rounded the same way at every unit boundary
// and independent of the system locale.
#include "core/FormatSize.h"

namespace ferro::core {

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;

// numerator / denominator rounded to the nearest integer, halves up. The
// 128-bit intermediate keeps the doubling exact for any 64-bit count.
std::uint64_t roundedQuotient(std::uint64_t numerator, std::uint64_t denominator)
{
    const unsigned __int128 twice = static_cast<unsigned __int128>(numerator) * 2 + denominator;
    return static_cast<std::uint64_t>(twice / (static_cast<unsigned __int128>(denominator) * 2));
}

QString tenths(std::uint64_t magnitude, std::uint64_t unit)
{
    const unsigned __int128 scaled = static_cast<unsigned __int128>(magnitude) * 10;
    const unsigned __int128 rounded = (scaled * 2 + unit) / (static_cast<unsigned __int128>(unit) * 2);
    const auto whole = static_cast<std::uint64_t>(rounded / 10);
    const auto digit = static_cast<unsigned>(rounded % 10);
    return QString::number(whole) + QLatin1Char('.') + QString::number(digit);
}

}  // namespace

QString formatSize(std::int64_t byteCount)
{
    // Sizes are never negative in practice; a negative one mirrors the positive
    // text so that rounding stays symmetric (away from zero).
    const bool negative = byteCount < 0;
    const std::uint64_t magnitude =
        negative ? std::uint64_t(0) - static_cast<std::uint64_t>(byteCount) : static_cast<std::uint64_t>(byteCount);
    const QString sign = negative ? QStringLiteral("-") : QString();

    if (magnitude >= kMiB)
        return sign + tenths(magnitude, kMiB) + QStringLiteral(" MB");
    if (magnitude < 10 * kKiB)
        return sign + tenths(magnitude, kKiB) + QStringLiteral(" KB");
    return sign + QString::number(roundedQuotient(magnitude, kKiB)) + QStringLiteral(" KB");
}

}  // namespace ferro::core
