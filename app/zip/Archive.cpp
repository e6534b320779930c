// The archive model: entries in insertion order with a name index.
#include "zip/Archive.h"

#include <array>
#include <chrono>

#include "zip/ZipReader.h"

namespace ferro::zip {

namespace {

// Every compression the archive knows, with its ZIP method number and the
// name it is shown under.
struct CompressionRow {
    CompressionType type;
    std::uint16_t method;
    const char* name;
};

// Searched in both directions, so types and method numbers must each stay unique. The "none" row
// has to stay first because rowOf falls back to the front row.
constexpr std::array<CompressionRow, 6> kCompressions{{
    {CompressionType::none, 0, "none"},
    {CompressionType::deflate, 8, "deflate"},
    {CompressionType::bzip2, 12, "bzip2"},
    {CompressionType::lzma, 14, "lzma"},
    {CompressionType::zstd, 93, "zstd"},
    {CompressionType::xz, 95, "xz"},
}};

// A type without a row is treated as "none", method 0, so a new enumerator needs a row here as
// well.
const CompressionRow& rowOf(CompressionType type)
{
    for (const CompressionRow& row : kCompressions)
        if (row.type == type)
            return row;
    return kCompressions.front();
}

}  // namespace

std::uint16_t methodNumber(CompressionType type)
{
    return rowOf(type).method;
}

std::optional<CompressionType> compressionForMethod(std::uint16_t method)
{
    for (const CompressionRow& row : kCompressions)
        if (row.method == method)
            return row.type;
    return std::nullopt;
}

const char* compressionName(CompressionType type)
{
    return rowOf(type).name;
}

ArchiveEntry::ArchiveEntry(std::string name_, std::uint64_t size_, ContentSource source_, bool isFile_, int mode_)
    : name(std::move(name_)), mode(mode_), source(std::move(source_)), size(size_), isFile(isFile_)
{
}

std::int64_t ArchiveEntry::lastModTime() const
{
    if (!m_lastModTime) {
        using namespace std::chrono;
        m_lastModTime = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    }
    return *m_lastModTime;
}

SharedBytes readContent(ArchiveEntry& entry)
{
    // A filled cache wins over the source, so replacing the source after the first read has no
    // effect until content is reset.
    if (entry.content && entry.content->bytes)
        return entry.content->bytes;
    SharedBytes bytes;
    if (const auto* memory = std::get_if<BytesContent>(&entry.source)) {
        // A null pointer becomes an empty array, so callers get a non-null result from every
        // branch.
        bytes = memory->bytes ? memory->bytes : std::make_shared<const Bytes>();
    } else if (const auto* record = std::get_if<ZipEntryRef>(&entry.source); record && *record) {
        bytes = std::make_shared<const Bytes>(readEntryContent(**record));
    } else {
        bytes = std::make_shared<const Bytes>();
    }
    // Reached only when decoding did not throw; after an exception the cache stays unset and the
    // next call tries again.
    entry.content = BytesContent{bytes};
    return bytes;
}

namespace {
std::uint32_t hashName(std::string_view name)
{
    // Folds the upper half into the lower one, as only 32 bits are kept and the slot mask uses the
    // lowest of them.
    const std::size_t h = std::hash<std::string_view>{}(name);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}
}  // namespace

// Returns the slot holding the name, or the empty slot where it belongs. The table must not be
// empty, and at least one slot must be free or the probe would never end. With 16 slots, hash 35
// starts at 35 & 15 = 3, then tries 4, and 15 wraps to 0.
std::size_t Archive::findSlot(std::string_view name, std::uint32_t hash) const
{
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.position == 0)
            return i;
        if (slot.hash == hash && m_entries[slot.position - 1].name == name)
            return i;
    }
}

void Archive::growIndex(std::size_t minEntries)
{
    std::size_t size = m_slots.empty() ? 16 : m_slots.size();
    // Doubling keeps the size a power of two, which the mask relies on. Nine entries need 18
    // slots, so 16 becomes 32.
    while (size < 2 * minEntries)
        size *= 2;
    if (size == m_slots.size())
        return;
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(size, Slot{});
    const std::size_t mask = size - 1;
    for (const Slot& slot : old) {
        if (slot.position == 0)
            continue;
        // Each slot moves by its stored hash under the new mask; names are already unique, so none
        // are compared.
        std::size_t i = slot.hash & mask;
        while (m_slots[i].position != 0)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

void Archive::reserve(std::size_t count)
{
    m_entries.reserve(count);
    growIndex(count);
}

void Archive::addEntry(ArchiveEntry entry)
{
    // Grows before the lookup, because growing later would invalidate the slot reference. With 16
    // slots the eighth entry still fits and the ninth triggers growth.
    if (2 * (m_entries.size() + 1) > m_slots.size())
        growIndex(m_entries.size() + 1);
    const std::uint32_t hash = hashName(entry.name);
    Slot& slot = m_slots[findSlot(entry.name, hash)];
    if (slot.position != 0) {
        // The name is equal, so the slot's position and hash remain valid.
        m_entries[slot.position - 1] = std::move(entry);
        return;
    }
    m_entries.push_back(std::move(entry));
    // After the push, the size equals the new entry's index plus one, the form slots store.
    slot = Slot{static_cast<std::uint32_t>(m_entries.size()), hash};
}

// The pointer holds until an addition or reserve reallocates the entries. Changing the name
// through it leaves the index with the old hash.
ArchiveEntry* Archive::find(const std::string& name)
{
    if (m_slots.empty())
        return nullptr;
    const Slot& slot = m_slots[findSlot(name, hashName(name))];
    return slot.position == 0 ? nullptr : &m_entries[slot.position - 1];
}

}  // namespace ferro::zip
