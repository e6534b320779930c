// ZIP reader: end record search, central directory, local headers, entries.
// Structure only; entry contents are decoded on demand (ZipContent.cpp).
#include "zip/ZipReader.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "codecs/CodecErrors.h"
#include "codecs/Guards.h"
#include "zip/ZipCodecs.h"
#include "zip/ZipFormat.h"

namespace ferro::zip {

using namespace detail;
using codecs::ArchiveFormatException;

namespace {

constexpr std::int64_t kMaxCommentReach = 65557;  // 22-byte end record + 65535-byte comment

struct EndState {
    std::int64_t position = -1;
    std::uint64_t totalEntries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    std::uint16_t zip64VersionNeeded = 0;  // 0 without a ZIP64 end record
};

// Central directory encryption came with version 6.2 of the format.
constexpr std::uint16_t kVersionDirectoryEncryption = 62;

// Searches backwards for the end of central directory record, nearest the end
// first. A hit whose comment reaches exactly the end of the input wins at
// once; otherwise the hit nearest the end is the fallback (trailing garbage).
std::int64_t findEndRecord(const Reader& in)
{
    const auto n = static_cast<std::int64_t>(in.size());
    if (n < static_cast<std::int64_t>(kEndRecordBytes))
        return -1;
    const std::uint8_t* d = in.data().data();
    std::int64_t windowSize = 1024;
    std::int64_t windowEnd = n - 18;
    std::int64_t fallback = -1;
    for (;;) {
        const std::int64_t windowStart = std::max<std::int64_t>(0, windowEnd - windowSize);
        for (std::int64_t p = windowEnd - 4; p >= windowStart; --p) {
            if (d[p] != 0x50 || d[p + 1] != 0x4B || d[p + 2] != 0x05 || d[p + 3] != 0x06)
                continue;
            const std::int64_t commentLength = loadLe16(d + p + 20);
            if (p + 22 + commentLength == n)
                return p;
            if (fallback < 0)
                fallback = p;
        }
        if (windowStart == 0)
            return fallback;
        if (windowStart <= n - kMaxCommentReach) {
            if (fallback >= 0)
                return fallback;
            windowSize = std::min<std::int64_t>(windowSize * 2, 65536);
        }
        windowEnd = windowStart + 3;  // overlap so a signature across the border is seen
    }
}

// An extra field's data, or an empty span; fields are walked while more than
// three bytes remain.
template <typename Visit>
void forEachExtraField(std::span<const std::uint8_t> extra, Visit&& visit)
{
    std::size_t pos = 0;
    while (extra.size() - pos > 3) {
        const std::uint16_t id = loadLe16(&extra[pos]);
        const std::size_t size = loadLe16(&extra[pos + 2]);
        const std::size_t available = std::min(size, extra.size() - pos - 4);
        if (!visit(id, size, extra.subspan(pos + 4, available), pos))
            return;
        pos += 4 + available;
    }
}

bool hasZip64Field(std::span<const std::uint8_t> extra)
{
    bool found = false;
    forEachExtraField(extra, [&](std::uint16_t id, std::size_t, std::span<const std::uint8_t>, std::size_t) {
        found = id == kExtraZip64;
        return !found;
    });
    return found;
}

void applyCentralExtra(CentralDirectoryRecord& r)
{
    // The name's CRC-32, computed once however many Unicode path fields
    // compare against it: a header may hold thousands of them.
    std::optional<std::uint32_t> nameCrc;
    auto rawNameCrc = [&] {
        if (!nameCrc)
            nameCrc = crc32Of(r.rawName);
        return *nameCrc;
    };
    forEachExtraField(r.extra, [&](std::uint16_t id, std::size_t, std::span<const std::uint8_t> data, std::size_t) {
        if (id == kExtraZip64) {
            std::size_t at = 0;
            auto take64 = [&](std::uint64_t& field) {
                if (data.size() - at >= 8)
                    field = loadLe64(&data[at]), at += 8;
            };
            if (r.uncompressedSize == kMax32)
                take64(r.uncompressedSize);
            if (r.compressedSize == kMax32)
                take64(r.compressedSize);
            if (r.localHeaderOffset == kMax32)
                take64(r.localHeaderOffset);
            if (r.diskNumberStart == kMax16 && data.size() - at >= 4)
                r.diskNumberStart = loadLe32(&data[at]);
        } else if (id == kExtraUnicodePath && data.size() >= 5 && data[0] == 1 && loadLe32(&data[1]) == rawNameCrc()) {
            auto path = data.subspan(5);
            if (!path.empty() && isValidUtf8(path))
                r.name = asString(path);
        }
        return true;
    });
}

// 0: no local header there; 1: a local header with another name; 2: the same name.
int localHeaderScore(const Reader& in, std::uint64_t offset, std::span<const std::uint8_t> rawName)
{
    if (!in.has(offset, kLocalHeaderBytes) || !in.sigAt(offset, kLocalHeaderSig))
        return 0;
    const std::uint16_t nameLength = in.u16(offset + 26);
    if (nameLength != rawName.size() || !in.has(offset + 30, nameLength))
        return 1;
    auto name = in.bytes(offset + 30, nameLength);
    return std::equal(name.begin(), name.end(), rawName.begin()) ? 2 : 1;
}

std::int64_t dosToUnixCached(std::uint16_t date, std::uint16_t time)
{
    // Archives from one session share few distinct stamps; mktime is slow.
    thread_local std::uint32_t lastKey = 0xFFFFFFFF;
    thread_local std::int64_t lastValue = 0;
    const std::uint32_t key = static_cast<std::uint32_t>(date) << 16 | time;
    if (key != lastKey)
        lastValue = dosToUnixTime(date, time), lastKey = key;
    return lastValue;
}

// The first extended timestamp field of size > 4 with 9 bytes from its start:
// nullopt when there is none, else its modification time when flag bit 0 says
// one is present (an inner nullopt otherwise).
std::optional<std::optional<std::int64_t>> extendedTimestamp(std::span<const std::uint8_t> extra)
{
    std::optional<std::optional<std::int64_t>> result;
    forEachExtraField(extra, [&](std::uint16_t id, std::size_t size, std::span<const std::uint8_t>, std::size_t pos) {
        if (id != kExtraTimestamp || size <= 4 || extra.size() - pos < 9)
            return true;
        result = (extra[pos + 4] & 1) ? std::optional<std::int64_t>(loadLe32(&extra[pos + 5])) : std::nullopt;
        return false;
    });
    return result;
}

class ZipParser {
public:
    ZipParser(std::span<const std::uint8_t> bytes, ZipReadOptions options, SharedBytes owner)
        : m_in(bytes), m_options(options), m_owner(std::move(owner))
    {
    }

    void parse(Archive& archive)
    {
        walkDirectory([&](std::uint64_t entries) { archive.reserve(static_cast<std::size_t>(entries)); },
                      [&](CentralDirectoryRecord&& central) {
                          addEntry(archive, std::move(central));
                          return true;
                      });
    }

    // The one walk of names behind every listing: each name once, in the
    // order parse() adds the entries. A later record of a name already seen
    // replaces the earlier entry in its place, as parse() does, so all it can
    // change is the kind: visit gets the name's place (index) and whether this
    // record is its first. Reads the central directory alone and stops when
    // visit returns false.
    void walkNames(const std::function<bool(std::size_t index, bool first, std::string&& name, bool isFile)>& visit)
    {
        std::unordered_map<std::string, std::size_t> places;
        walkDirectory([&](std::uint64_t entries) { places.reserve(static_cast<std::size_t>(entries)); },
                      [&](CentralDirectoryRecord&& central) {
                          const bool file = !isDirectory(central);
                          const auto [at, added] = places.try_emplace(central.name, places.size());
                          return visit(at->second, added, std::move(central.name), file);
                      });
    }

    // Raises unless the input holds an end record and a central directory
    // with every header the end record declares, in the clear.
    void checkDirectory()
    {
        std::uint64_t found = 0;
        walkDirectory([](std::uint64_t) {},
                      [&](CentralDirectoryRecord&&) {
                          ++found;
                          return true;
                      });
        if (m_end.position < 0)
            throw ArchiveFormatException("zip: no end of central directory record: not a ZIP archive, or cut short");
        if (m_end.zip64VersionNeeded >= kVersionDirectoryEncryption ||
            (m_directoryStart && m_in.sigAt(*m_directoryStart, kArchiveExtraDataSig)))
            throw ArchiveFormatException("zip: the central directory is encrypted");
        // A count kept in 16 bits may have wrapped round; it can then only be lower.
        if (found < m_end.totalEntries)
            throw ArchiveFormatException("zip: the central directory holds " + std::to_string(found) + " of the " +
                                         std::to_string(m_end.totalEntries) + " entries its end record declares");
    }

private:
    // Locates the central directory and hands each of its headers, in order,
    // to visit until it returns false; reserve first receives an upper bound
    // of their number.
    template <typename Reserve, typename Visit>
    void walkDirectory(Reserve&& reserve, Visit&& visit)
    {
        const EndState end = m_end = readEndRecords();
        if (end.position < 0)
            return;
        std::uint64_t offset = end.directoryOffset;
        std::int64_t shift = 0;
        const bool hasLocator = end.position >= 20 && m_in.sigAt(end.position - 20, kZip64LocatorSig);
        const std::int64_t beforeEnd = end.position - (hasLocator ? 76 : 0);
        // Where the directory lies when data was prepended; negative when impossible.
        const std::int64_t expected =
            end.directorySize > static_cast<std::uint64_t>(std::max<std::int64_t>(beforeEnd, 0))
            ? -1
            : beforeEnd - static_cast<std::int64_t>(end.directorySize);
        if (expected >= 0 && static_cast<std::uint64_t>(expected) != offset &&
            m_in.sigAt(expected, kCentralHeaderSig) && offset < static_cast<std::uint64_t>(expected) &&
            !m_in.sigAt(offset, kCentralHeaderSig)) {
            shift = expected - static_cast<std::int64_t>(offset);
            offset = static_cast<std::uint64_t>(expected);
        }
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            end.directorySize > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            static_cast<std::uint64_t>(end.position) < offset)
            return;
        const std::uint64_t windowEnd = std::min<std::uint64_t>(offset + end.directorySize, m_in.size());
        // The stored count is not trusted; it only sizes the containers.
        reserve(
            std::min<std::uint64_t>(end.totalEntries, (windowEnd - std::min(offset, windowEnd)) / kCentralHeaderBytes));
        m_directoryStart = offset;
        std::uint64_t pos = offset;
        while (windowEnd - pos >= kCentralHeaderBytes && m_in.u32(pos) == kCentralHeaderSig) {
            CentralDirectoryRecord central = readCentralHeader(pos, windowEnd, shift);
            if (!visit(std::move(central)))
                return;
        }
    }

    EndState readEndRecords()
    {
        EndState end;
        const std::int64_t pos = findEndRecord(m_in);
        if (pos < 0 || !m_in.sigAt(pos, kEndRecordSig))
            return end;
        end.position = pos;
        end.totalEntries = m_in.u16(pos + 10);
        end.directorySize = m_in.u32(pos + 12);
        end.directoryOffset = m_in.u32(pos + 16);
        if (pos >= 20 && m_in.sigAt(pos - 20, kZip64LocatorSig)) {
            std::uint64_t z64 = m_in.u64(pos - 20 + 8);
            const std::int64_t beside = pos - 76;
            if (beside >= 0 && z64 < static_cast<std::uint64_t>(beside) && !m_in.sigAt(z64, kZip64EndRecordSig) &&
                m_in.sigAt(beside, kZip64EndRecordSig))
                z64 = static_cast<std::uint64_t>(beside);
            if (!m_in.sigAt(z64, kZip64EndRecordSig))
                throw ArchiveFormatException("Invalid zip64 end of central directory offset");
            if (m_in.has(z64 + 14, 2))
                end.zip64VersionNeeded = m_in.u16(z64 + 14);
            if (m_in.has(z64 + 4, 52)) {
                end.totalEntries = m_in.u64(z64 + 32);
                end.directorySize = m_in.u64(z64 + 40);
                end.directoryOffset = m_in.u64(z64 + 48);
            }
        }
        return end;
    }

    // Reads the header at pos and advances pos past it.
    CentralDirectoryRecord readCentralHeader(std::uint64_t& pos, std::uint64_t windowEnd, std::int64_t shift)
    {
        const std::uint64_t h = pos;
        CentralDirectoryRecord r;
        r.versionMadeBy = m_in.u16(h + 4);
        r.flags = m_in.u16(h + 8);
        r.dosTime = m_in.u16(h + 12);
        r.dosDate = m_in.u16(h + 14);
        r.crc32 = m_in.u32(h + 16);
        r.compressedSize = m_in.u32(h + 20);
        r.uncompressedSize = m_in.u32(h + 24);
        const std::uint64_t nameLength = m_in.u16(h + 28);
        const std::uint64_t extraLength = m_in.u16(h + 30);
        const std::uint64_t commentLength = m_in.u16(h + 32);
        r.diskNumberStart = m_in.u16(h + 34);
        r.externalAttributes = m_in.u32(h + 38);
        r.localHeaderOffset = m_in.u32(h + 42);
        std::uint64_t at = h + kCentralHeaderBytes;
        if (windowEnd - at < nameLength + extraLength + commentLength && m_options.strict)
            throw ArchiveFormatException("zip: central directory header is damaged");
        auto take = [&](std::uint64_t count) {
            const std::uint64_t n = std::min(count, windowEnd - at);
            auto bytes = m_in.bytes(at, n);
            at += n;
            return bytes;
        };
        auto rawName = take(nameLength);
        r.rawName = rawName;
        r.name = isValidUtf8(rawName) ? asString(rawName) : cp437ToUtf8(rawName);
        r.extra = take(extraLength);
        take(commentLength);
        pos = at;
        applyCentralExtra(r);
        if (shift != 0) {
            const std::uint64_t shifted = r.localHeaderOffset + static_cast<std::uint64_t>(shift);
            if (localHeaderScore(m_in, shifted, r.rawName) < localHeaderScore(m_in, r.localHeaderOffset, r.rawName)) {
                if (m_options.strict)
                    throw ArchiveFormatException("zip: central directory is damaged");
            } else {
                r.localHeaderOffset = shifted;
            }
        }
        return r;
    }

    std::shared_ptr<ZipEntryRecord> readLocalHeader(CentralDirectoryRecord central)
    {
        auto e = std::make_shared<ZipEntryRecord>();
        e->verify = m_options.verify;
        e->strict = m_options.strict;
        e->owner = m_owner;
        e->central = std::move(central);
        const CentralDirectoryRecord& c = e->central;
        e->crc32 = c.crc32;
        e->compressedSize = c.compressedSize;
        e->uncompressedSize = c.uncompressedSize;
        e->dosTime = c.dosTime;
        e->dosDate = c.dosDate;
        const std::uint64_t l = c.localHeaderOffset;
        if (!m_in.has(l, kLocalHeaderBytes) || m_in.u32(l) != kLocalHeaderSig) {
            if (m_options.strict)
                throw ArchiveFormatException("zip: local header of " + c.name + " is damaged");
            return e;
        }
        e->flags = m_in.u16(l + 6);
        const std::uint16_t method = m_in.u16(l + 8);
        setMethod(*e, method);
        e->dosTime = m_in.u16(l + 10);
        e->dosDate = m_in.u16(l + 12);
        e->crc32 = m_in.u32(l + 14);
        const std::uint64_t nameLength = m_in.u16(l + 26);
        const std::uint64_t extraLength = m_in.u16(l + 28);
        std::uint64_t at = l + kLocalHeaderBytes;
        const std::uint64_t left = m_in.size() - at;
        if (left < nameLength + extraLength && m_options.strict)
            throw ArchiveFormatException("zip: local header of " + c.name + " is damaged");
        at += std::min(nameLength, left);
        const std::uint64_t extraAvailable = std::min<std::uint64_t>(extraLength, m_in.size() - at);
        e->localExtra = m_in.bytes(at, extraAvailable);
        at += extraAvailable;
        const std::uint64_t dataAvailable = m_in.size() - at;
        if (dataAvailable < e->compressedSize && m_options.strict)
            throw ArchiveFormatException("zip: content of " + c.name + " is truncated");
        e->storedData = m_in.bytes(at, std::min<std::uint64_t>(e->compressedSize, dataAvailable));
        const std::uint64_t dataEnd = at + e->storedData->size();

        if (e->flags & kFlagEncrypted) {
            e->encryption = ZipEncryptionMode::zipCrypto;
            if (e->localExtra.size() > 2)
                readAesField(*e);
        }
        if (e->flags & kFlagDataDescriptor)
            readDataDescriptor(*e, c, dataEnd);
        return e;
    }

    static void setMethod(ZipEntryRecord& e, std::uint16_t method)
    {
        if (auto type = compressionForMethod(method)) {
            e.compression = *type;
            e.unknownMethod.reset();
        } else {
            e.compression = CompressionType::none;
            e.unknownMethod = method;
        }
    }

    static void readAesField(ZipEntryRecord& e)
    {
        forEachExtraField(e.localExtra,
                          [&](std::uint16_t id, std::size_t size, std::span<const std::uint8_t> data, std::size_t) {
                              if (id != kExtraAes || size <= 6 || data.size() < 7)
                                  return true;
                              AesInfo aes;
                              aes.vendorVersion = loadLe16(&data[0]);
                              aes.keyStrength = data[4];
                              aes.actualMethod = loadLe16(&data[5]);
                              e.aes = aes;
                              e.encryption = ZipEncryptionMode::aes;
                              setMethod(e, aes.actualMethod);
                              return false;
                          });
    }

    void readDataDescriptor(ZipEntryRecord& e, const CentralDirectoryRecord& central, std::uint64_t dataEnd)
    {
        if (!m_in.has(dataEnd, 12)) {
            if (m_options.strict)
                throw ArchiveFormatException("zip: data descriptor of " + e.name() + " is damaged");
            return;
        }
        const std::uint64_t sizeBytes = hasZip64Field(e.localExtra) ? 8 : 4;
        auto readSize = [&](std::uint64_t pos) { return sizeBytes == 8 ? m_in.u64(pos) : m_in.u32(pos); };
        auto sizesMatchAt = [&](std::uint64_t pos) {
            return m_in.has(pos, 2 * sizeBytes) && readSize(pos) == e.compressedSize &&
                readSize(pos + sizeBytes) == e.uncompressedSize;
        };
        const std::uint32_t u = m_in.u32(dataEnd);
        // A descriptor without signature whose CRC-32 happens to equal the
        // signature is told apart by the sizes that follow it.
        const bool signature = u == kDataDescriptorSig && !(u == central.crc32 && sizesMatchAt(dataEnd + 4));
        const std::uint64_t sizesAt = dataEnd + (signature ? 8 : 4);
        e.crc32 = signature ? m_in.u32(dataEnd + 4) : u;
        if (!m_in.has(sizesAt, 2 * sizeBytes)) {
            if (m_options.strict)
                throw ArchiveFormatException("zip: data descriptor of " + e.name() + " is damaged");
            return;
        }
        if (central.compressedSize == 0)
            e.compressedSize = readSize(sizesAt);
        if (central.uncompressedSize == 0)
            e.uncompressedSize = readSize(sizesAt + sizeBytes);
    }

    // A final slash or backslash, the MS-DOS directory attribute, or a Unix directory mode.
    static bool isDirectory(const CentralDirectoryRecord& central)
    {
        const std::uint16_t madeBy = central.versionMadeBy;
        const std::uint32_t attributes = central.externalAttributes;
        const std::string& name = central.name;
        return (!name.empty() && (name.back() == '/' || name.back() == '\\')) ||
            (madeBy < 256 && (attributes & 0x10)) || ((madeBy >> 8) == 3 && (attributes >> 28) == 4);
    }

    void addEntry(Archive& archive, CentralDirectoryRecord central)
    {
        const int host = central.versionMadeBy >> 8;
        const std::uint32_t attributes = central.externalAttributes;
        const bool directory = isDirectory(central);
        std::shared_ptr<ZipEntryRecord> record = readLocalHeader(std::move(central));
        const auto& c = record->central;

        ArchiveEntry entry(c.name, directory ? 0 : record->uncompressedSize, ContentSource{}, !directory,
                           directory ? 493 : 420);
        entry.compression = record->compression;
        if (attributes > 0xFFFF)
            entry.mode = static_cast<int>(attributes >> 16);
        if (!record->crcUnknown())
            entry.crc32 = record->crc32;
        auto field = extendedTimestamp(c.extra);
        if (!field)
            field = extendedTimestamp(record->localExtra);
        entry.setLastModTime(field && *field ? **field : dosToUnixCached(record->dosDate, record->dosTime));

        if (host == 3 && (entry.mode & 0xF000) == 0xA000 && !directory)
            readSymlinkTarget(entry, *record);
        if (!directory)
            entry.source = ZipEntryRef(std::move(record));
        archive.addEntry(std::move(entry));
    }

    // A link target is a path, and paths stop at 4 KiB (PATH_MAX on Linux);
    // anything declared larger is not decoded, so a small crafted entry cannot
    // inflate to more while an archive is read.
    static constexpr std::uint64_t kMaxSymlinkTargetBytes = 4096;

    // A target that cannot be read (damaged, encrypted, larger than declared)
    // leaves the entry listed by its name as a plain file, unless the read is
    // strict: one unreadable link must not cost the whole listing.
    void readSymlinkTarget(ArchiveEntry& entry, const ZipEntryRecord& record)
    {
        if (record.uncompressedSize > kMaxSymlinkTargetBytes)
            return;
        Bytes target;
        try {
            target = readEntryContent(record);
        } catch (const codecs::ArchiveFormatException&) {
            // The password and output-limit exceptions are of this family too.
            if (m_options.strict)
                throw;
            return;
        }
        entry.symlinkTarget = isValidUtf8(target) ? asString(target) : latin1ToUtf8(target);
        entry.content = BytesContent{std::make_shared<const Bytes>(std::move(target))};
    }

    Reader m_in;
    ZipReadOptions m_options;
    SharedBytes m_owner;
    EndState m_end;                                 // of the last walk
    std::optional<std::uint64_t> m_directoryStart;  // where that walk began
};

Archive readZipImpl(std::span<const std::uint8_t> bytes, ZipReadOptions options, SharedBytes owner)
{
    Archive archive;
    ZipParser parser(bytes, options, std::move(owner));
    // Lenient: damage ends the parse and what was read so far is kept.
    codecs::guardDecode("zip", options.verify, options.strict, [&] {
        parser.parse(archive);
        return true;
    });
    return archive;
}

}  // namespace

void forEachEntryRecord(std::span<const std::uint8_t> bytes,
                        const std::function<bool(const std::string& name, bool isFile, bool repeat)>& visit)
{
    ZipParser parser(bytes, ZipReadOptions{}, nullptr);
    codecs::guardDecode("zip", false, false, [&] {
        parser.walkNames(
            [&](std::size_t, bool first, std::string&& name, bool isFile) { return visit(name, isFile, !first); });
        return true;
    });
}

void forEachEntryName(std::span<const std::uint8_t> bytes,
                      const std::function<bool(const std::string& name, bool isFile)>& visit)
{
    forEachEntryRecord(
        bytes, [&](const std::string& name, bool isFile, bool repeat) { return repeat || visit(name, isFile); });
}

Archive readZip(std::span<const std::uint8_t> bytes, ZipReadOptions options)
{
    return readZipImpl(bytes, options, nullptr);
}

std::vector<ZipEntryName> listZipEntryNames(std::span<const std::uint8_t> bytes)
{
    std::vector<ZipEntryName> names;
    ZipParser parser(bytes, {}, nullptr);
    codecs::guardDecode("zip", false, false, [&] {
        parser.walkNames([&](std::size_t index, bool first, std::string&& name, bool isFile) {
            if (first)
                names.push_back({std::move(name), isFile});
            else
                names[index].isFile = isFile;
            return true;
        });
        return true;
    });
    return names;
}

void checkZipDirectory(std::span<const std::uint8_t> bytes)
{
    ZipParser parser(bytes, ZipReadOptions{.strict = true}, nullptr);
    codecs::guardDecode("zip", false, true, [&] {
        parser.checkDirectory();
        return true;
    });
}

Archive readZip(SharedBytes bytes, ZipReadOptions options)
{
    if (!bytes)
        return Archive{};
    std::span<const std::uint8_t> view(*bytes);
    return readZipImpl(view, options, std::move(bytes));
}

Archive readZip(Bytes&& bytes, ZipReadOptions options)
{
    return readZip(std::make_shared<const Bytes>(std::move(bytes)), options);
}

}  // namespace ferro::zip
