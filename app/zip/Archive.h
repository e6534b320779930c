// The in-memory form of a ZIP archive: an ordered list of entries with unique
// names, what the ZIP writer turns into bytes and the ZIP reader builds from
// bytes. Also the two enumerations that say how an entry is stored.
#pragma once

#include "common/Bytes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ferro::zip {

// The shared byte types (common/Bytes.h), also reachable as zip::Bytes
// for code that names the layer.
using ferro::Bytes;
using ferro::SharedBytes;

// ZIP compression methods this library knows (APPNOTE 4.4.5).
enum class CompressionType { none, deflate, bzip2, lzma, zstd, xz };

// The method number written in ZIP headers.
std::uint16_t methodNumber(CompressionType type);
// The type for a method number; nullopt for a method this library does not know.
std::optional<CompressionType> compressionForMethod(std::uint16_t method);
const char* compressionName(CompressionType type);

// How an entry read from a ZIP is encrypted. Only the reader sets it.
enum class ZipEncryptionMode { none, zipCrypto, aes };

// Content held in memory. Shared so that an entry made from a chosen file
// does not copy it.
struct BytesContent {
    SharedBytes bytes;

    std::span<const std::uint8_t> view() const
    {
        return bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>();
    }
};

struct ZipEntryRecord;  // an entry of a parsed archive, ZipReader.h
using ZipEntryRef = std::shared_ptr<const ZipEntryRecord>;

// Where an entry's content comes from; monostate means it has none.
using ContentSource = std::variant<std::monostate, BytesContent, ZipEntryRef>;

class ArchiveEntry {
public:
    ArchiveEntry(std::string name, std::uint64_t size, ContentSource source = {}, bool isFile = true, int mode = 420);

    std::string name;                          // "/" separates folders
    int mode = 420;                            // Unix type and permission bits
    std::optional<std::string> symlinkTarget;  // a link exactly when present and not empty
    std::optional<std::uint32_t> crc32;        // of the uncompressed content, when known
    std::optional<CompressionType> compression;
    ContentSource source;
    std::optional<BytesContent> content;  // cache filled by readContent
    std::uint64_t size = 0;               // uncompressed size, taken as given
    bool isFile = true;

    // Seconds since the Unix epoch. When never set, the current time, fixed at
    // the first read so that two reads agree.
    std::int64_t lastModTime() const;
    void setLastModTime(std::int64_t seconds) { m_lastModTime = seconds; }
    bool hasLastModTime() const { return m_lastModTime.has_value(); }

    bool isSymlink() const { return symlinkTarget && !symlinkTarget->empty(); }

private:
    mutable std::optional<std::int64_t> m_lastModTime;
};

// The content of an entry: the cache, the in-memory bytes, or the decoded
// content of a read entry (lenient read). Cached in entry.content. An entry
// without a source has no content (an empty array).
SharedBytes readContent(ArchiveEntry& entry);

// Entries in the order they were added; adding a name that is already present
// replaces the earlier entry in its place.
class Archive {
public:
    void addEntry(ArchiveEntry entry);
    // Room for count entries, so a large listing grows nothing.
    void reserve(std::size_t count);

    std::size_t count() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    ArchiveEntry& operator[](std::size_t i) { return m_entries[i]; }
    const ArchiveEntry& operator[](std::size_t i) const { return m_entries[i]; }
    ArchiveEntry* find(const std::string& name);

    auto begin() { return m_entries.begin(); }
    auto end() { return m_entries.end(); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

private:
    // Open addressing over entry positions: each slot holds position + 1
    // (0 is empty) and the slot's hash bits; names are compared in place, so
    // the index holds no copy of them. Large listings stay allocation-light.
    struct Slot {
        std::uint32_t position = 0;
        std::uint32_t hash = 0;
    };
    std::size_t findSlot(std::string_view name, std::uint32_t hash) const;
    void growIndex(std::size_t minEntries);

    std::vector<ArchiveEntry> m_entries;
    std::vector<Slot> m_slots;  // size is zero or a power of two, at most half full
};

}  // namespace ferro::zip
