// The archive model: entries in insertion order with a name index.
#include "zip/Archive.h"

#include <chrono>

#include "zip/ZipReader.h"

namespace ferro::zip {

std::uint16_t methodNumber(CompressionType type) {
    switch (type) {
    case CompressionType::none: return 0;
    case CompressionType::deflate: return 8;
    case CompressionType::bzip2: return 12;
    case CompressionType::lzma: return 14;
    case CompressionType::zstd: return 93;
    case CompressionType::xz: return 95;
    }
    return 0;
}

std::optional<CompressionType> compressionForMethod(std::uint16_t method) {
    switch (method) {
    case 0: return CompressionType::none;
    case 8: return CompressionType::deflate;
    case 12: return CompressionType::bzip2;
    case 14: return CompressionType::lzma;
    case 93: return CompressionType::zstd;
    case 95: return CompressionType::xz;
    default: return std::nullopt;
    }
}

const char* compressionName(CompressionType type) {
    switch (type) {
    case CompressionType::none: return "none";
    case CompressionType::deflate: return "deflate";
    case CompressionType::bzip2: return "bzip2";
    case CompressionType::lzma: return "lzma";
    case CompressionType::zstd: return "zstd";
    case CompressionType::xz: return "xz";
    }
    return "none";
}

ArchiveEntry::ArchiveEntry(std::string name_, std::uint64_t size_, ContentSource source_, bool isFile_,
                           int mode_)
    : name(std::move(name_)), mode(mode_), source(std::move(source_)), size(size_), isFile(isFile_) {}

std::int64_t ArchiveEntry::lastModTime() const {
    if (!m_lastModTime) {
        using namespace std::chrono;
        m_lastModTime = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    }
    return *m_lastModTime;
}

SharedBytes readContent(ArchiveEntry& entry) {
    if (entry.content && entry.content->bytes) return entry.content->bytes;
    SharedBytes bytes;
    if (const auto* memory = std::get_if<BytesContent>(&entry.source)) {
        bytes = memory->bytes ? memory->bytes : std::make_shared<const Bytes>();
    } else if (const auto* record = std::get_if<ZipEntryRef>(&entry.source); record && *record) {
        bytes = std::make_shared<const Bytes>(readEntryContent(**record));
    } else {
        bytes = std::make_shared<const Bytes>();
    }
    entry.content = BytesContent{bytes};
    return bytes;
}

void Archive::addEntry(ArchiveEntry entry) {
    auto [it, inserted] = m_index.try_emplace(entry.name, m_entries.size());
    if (inserted) {
        m_entries.push_back(std::move(entry));
    } else {
        m_entries[it->second] = std::move(entry);
    }
}

ArchiveEntry* Archive::find(const std::string& name) {
    auto it = m_index.find(name);
    return it == m_index.end() ? nullptr : &m_entries[it->second];
}

}  // namespace ferro::zip
