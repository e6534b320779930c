// The limit rules of choosing files to lock and unlock, with their refusals,
// for the application and the command line alike.
#include "core/Limits.h"

#include <algorithm>

namespace ferro::core {

namespace {

// Whole-number division drops any remainder: 700 MiB gives "700", and a limit under 1 MiB would
// give "0".
std::string megabytes(std::int64_t limit)
{
    return std::to_string(limit / (1024 * 1024));
}

}  // namespace

LockChoiceLimits::LockChoiceLimits(std::int64_t perFileLimit, std::int64_t totalLimit)
    : m_perFileLimit(perFileLimit), m_totalLimit(totalLimit)
{
}

void LockChoiceLimits::checkCount(std::size_t files)
{
    // Exactly 500 files pass; the 501st is refused.
    if (files > static_cast<std::size_t>(MAX_FILES_PER_CHOICE))
        throw LimitError("Choose up to " + std::to_string(MAX_FILES_PER_CHOICE) + " files at a time.");
}

void LockChoiceLimits::checkReportedSize(const std::string& name, std::optional<std::int64_t> size) const
{
    // An unknown size passes here and is held back only by the limit from nextRead.
    if (size && *size > m_perFileLimit)
        throw LimitError(fileTooLarge(name));
}

LockChoiceLimits::Read LockChoiceLimits::nextRead(const std::string& name, std::optional<std::int64_t> size) const
{
    // Clamped because add leaves an excess in m_total even when it throws. With 300 MiB of 700
    // counted, 400 MiB remain.
    const std::int64_t roomInTotal = std::max<std::int64_t>(m_totalLimit - m_total, 0);
    // With the equal default limits this holds only while m_total is 0; after a first non-empty
    // file the total is the tighter bound and its refusal is used.
    if (size && m_perFileLimit <= roomInTotal)
        return {m_perFileLimit, fileTooLarge(name)};
    return {roomInTotal, togetherTooLarge()};
}

void LockChoiceLimits::add(std::int64_t bytes)
{
    // Counted before the test, so after a refusal the object stays over its limit and nextRead
    // allows 0 bytes.
    m_total += bytes;
    if (m_total > m_totalLimit)
        throw LimitError(togetherTooLarge());
}

std::string LockChoiceLimits::fileTooLarge(const std::string& name) const
{
    return name + " is larger than " + megabytes(m_perFileLimit) + " MB.";
}

std::string LockChoiceLimits::togetherTooLarge() const
{
    return "Together the files are larger than " + megabytes(m_totalLimit) + " MB.";
}

std::string lockedFileTooLarge(std::int64_t limit)
{
    return "The file is larger than " + megabytes(limit) + " MB.";
}

bool withinLockLimit(std::int64_t chosenBytes, std::int64_t moreBytes)
{
    return chosenBytes + moreBytes <= LOCK_LIMIT_BYTES;
}

std::string lockLimitReachedMessage()
{
    return "Together the files would be larger than " + megabytes(LOCK_LIMIT_BYTES) +
        " MB, the most this device locks at once.";
}

}  // namespace ferro::core
