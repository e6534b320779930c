// Reads a ZIP archive held in memory into an Archive (PKWARE APPNOTE 6.3):
// end record search behind comments and trailing garbage, ZIP64 records,
// data prepended to the archive, CP437 and UTF-8 names, Info-ZIP Unicode
// paths, data descriptors with and without signature, ZipCrypto and WinZip
// AES detection, Unix symbolic links. Reading an archive decodes no content
// but the short targets of symbolic links; entry contents are decoded on
// demand, and a listing of names reads the central directory alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/ByteSink.h"
#include "zip/Archive.h"

namespace ferro::zip {

struct CentralDirectoryRecord {
    std::uint16_t versionMadeBy = 0;  // host system in the high byte
    std::uint16_t flags = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t diskNumberStart = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t localHeaderOffset = 0;
    std::span<const std::uint8_t> rawName;  // the name bytes as stored
    std::string name;                       // decoded (UTF-8, CP437 or the Unicode path field)
    std::span<const std::uint8_t> extra;
};

// WinZip AES extra field 0x9901.
struct AesInfo {
    std::uint16_t vendorVersion = 0;  // 1 = AE-1, 2 = AE-2 (stores no CRC)
    std::uint8_t keyStrength = 0;     // 1, 2, 3: 128, 192, 256 bits
    std::uint16_t actualMethod = 0;
};

// The content source of a read file entry. Its views point into the input of
// readZip, which must outlive it (owner keeps it alive when readZip was given
// shared bytes).
struct ZipEntryRecord {
    std::uint16_t flags = 0;
    CompressionType compression = CompressionType::none;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::span<const std::uint8_t> localExtra;
    CentralDirectoryRecord central;
    bool verify = false;
    bool strict = false;
    std::optional<std::span<const std::uint8_t>> storedData;  // none: no local header
    std::optional<std::uint16_t> unknownMethod;
    ZipEncryptionMode encryption = ZipEncryptionMode::none;
    std::optional<AesInfo> aes;
    SharedBytes owner;

    // The name is the central directory's (the local header's is skipped).
    const std::string& name() const { return central.name; }

    // AE-2 stores no CRC-32.
    bool crcUnknown() const { return aes && aes->vendorVersion == 2; }
};

struct ZipReadOptions {
    // Structural damage raises instead of ending the listing quietly.
    bool strict = false;
    // Content reads check the decoded size and CRC-32.
    bool verify = false;
};

// Lenient by default: a malformed structure ends the parse and the entries
// read so far are returned; input without an end record gives an empty
// archive; a symbolic link whose target cannot be read is listed as a plain
// file. Raises only errors outside the archive family. With options.strict,
// format errors are raised, those of link targets included.
// The archive's records refer to bytes; keep them alive while it is used.
Archive readZip(std::span<const std::uint8_t> bytes, ZipReadOptions options = {});
// The same, with the records holding a reference to the bytes.
Archive readZip(SharedBytes bytes, ZipReadOptions options = {});
// A temporary array is kept alive by the records.
Archive readZip(Bytes&& bytes, ZipReadOptions options = {});

// An entry as a listing of names sees it.
struct ZipEntryName {
    std::string name;
    bool isFile = true;  // false for a directory
};

// The entries readZip gives, by name and kind, in its order (a later entry of
// the same name replaces an earlier one in its place), read from the central
// directory alone: no local header, no content and no link target is read,
// so the cost follows the directory's size, not what the entries hold.
// Lenient like readZip; a malformed archive raises nothing.
std::vector<ZipEntryName> listZipEntryNames(std::span<const std::uint8_t> bytes);

// The names listZipEntryNames gives, handed to visit one by one until it
// returns false: the same walk of the central directory, so a name that comes
// again is not visited again. Reads nothing else, so a listing that stops
// early costs no more than what it shows; only a later record that changes a
// name's kind (file or folder) cannot reach a name already visited. Lenient
// like readZip: damage ends the walk.
void forEachEntryName(std::span<const std::uint8_t> bytes,
                      const std::function<bool(const std::string& name, bool isFile)>& visit);

// The same walk, visiting every record: repeat is true for a name that came
// before (its kind may have changed), so a listing can update what it shows.
void forEachEntryRecord(std::span<const std::uint8_t> bytes,
                        const std::function<bool(const std::string& name, bool isFile, bool repeat)>& visit);

// Raises ArchiveFormatException unless bytes hold an end record and a central
// directory, in the clear, with every header the end record declares: what a
// test of the whole archive checks first, since a lenient read of anything
// else quietly gives fewer entries or none.
void checkZipDirectory(std::span<const std::uint8_t> bytes);

// Content of a read entry: decoded, or with storedForm the stored
// (compressed) bytes. Runs inside the "zip" guard with the record's flags.
Bytes readEntryContent(const ZipEntryRecord& record, bool storedForm = false);

// The same, written to a sink as it is decoded, so that large content is never
// held whole: the declared uncompressed size caps the output (and zstd frames
// are limited to kZstdMaxWindowBytes of window). On failure the sink may hold
// part of the content. With the record's verify flag, the size and CRC-32 are
// checked once everything has passed.
void readEntryContentInto(const ZipEntryRecord& record, codecs::ByteSink& sink, bool storedForm = false);

// Unix time from a DOS date and time read as local time.
std::int64_t dosToUnixTime(std::uint16_t dosDate, std::uint16_t dosTime);

}  // namespace ferro::zip
