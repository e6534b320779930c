// Decoding the content of an entry read from a ZIP archive.
#include <limits>

#include "codecs/CodecErrors.h"
#include "codecs/Guards.h"
#include "zip/ZipCodecs.h"
#include "zip/ZipFormat.h"
#include "zip/ZipReader.h"

namespace ferro::zip {

using codecs::ArchiveFormatException;

namespace {

Bytes readContentUnguarded(const ZipEntryRecord& r, bool storedForm) {
    if (!r.storedData) return {};
    const std::span<const std::uint8_t> stored = *r.storedData;
    // No password is ever asked for, so encrypted content cannot be read.
    if (r.encryption == ZipEncryptionMode::aes) {
        const std::size_t salt = r.aes && r.aes->keyStrength == 1 ? 8 : r.aes && r.aes->keyStrength == 2 ? 12 : 16;
        // salt, 2-byte password verifier, then at least the 10-byte authentication code
        if (stored.size() < salt + 2 + 10) throw ArchiveFormatException("zip: content of " + r.name() + " is truncated");
        throw codecs::ArchivePasswordException("password error");
    }
    if (r.encryption == ZipEncryptionMode::zipCrypto)
        throw codecs::ArchivePasswordException("zip: wrong or missing password for " + r.name());
    if (storedForm) return Bytes(stored.begin(), stored.end());
    if (r.unknownMethod) throw ArchiveFormatException("zip: unsupported compression method for " + r.name());

    std::optional<std::uint64_t> limit;
    if (r.uncompressedSize <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        limit = r.uncompressedSize;
    Bytes content = detail::decodeEntry(r.compression, stored, limit, r.name());

    if (r.verify) {
        if (content.size() != r.uncompressedSize)
            throw ArchiveFormatException("zip: uncompressed size of " + r.name() + " does not match");
        const std::uint32_t crc = detail::crc32Of(content);
        if (!r.crcUnknown() && (crc != r.crc32 || crc != r.central.crc32))
            throw codecs::IntegrityException("zip: CRC32 of " + r.name() + " does not match");
    }
    return content;
}

}  // namespace

// Unlike the listing, a content read reports damage: an empty or partial
// result in its place would pass corrupt data on as if it were the entry.
Bytes readEntryContent(const ZipEntryRecord& record, bool storedForm) {
    Bytes content;
    codecs::guardDecode("zip", record.verify, true, [&] {
        content = readContentUnguarded(record, storedForm);
        return true;
    });
    return content;
}

}  // namespace ferro::zip
