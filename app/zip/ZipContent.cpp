// Decoding the content of an entry read from a ZIP archive.
#include <functional>
#include <limits>

#include "codecs/ByteSink.h"
#include "codecs/CodecErrors.h"
#include "codecs/Guards.h"
#include "zip/ZipCodecs.h"
#include "zip/ZipFormat.h"
#include "zip/ZipReader.h"

namespace ferro::zip {

using codecs::ArchiveFormatException;

namespace {

// Refuses what cannot be read before anything is decoded: encrypted content
// (no password is ever asked for) and unknown methods (unless the stored form
// is wanted).
void checkReadable(const ZipEntryRecord& r, bool storedForm)
{
    const std::span<const std::uint8_t> stored = *r.storedData;
    if (r.encryption == ZipEncryptionMode::aes) {
        const std::size_t salt = r.aes && r.aes->keyStrength == 1 ? 8 : r.aes && r.aes->keyStrength == 2 ? 12 : 16;
        // salt, 2-byte password verifier, then at least the 10-byte authentication code
        if (stored.size() < salt + 2 + 10)
            throw ArchiveFormatException("zip: content of " + r.name() + " is truncated");
        throw codecs::ArchivePasswordException("password error");
    }
    if (r.encryption == ZipEncryptionMode::zipCrypto)
        throw codecs::ArchivePasswordException("zip: wrong or missing password for " + r.name());
    if (!storedForm && r.unknownMethod)
        throw ArchiveFormatException("zip: unsupported compression method for " + r.name());
}

// The entry's declared size caps the decoded output.
std::optional<std::uint64_t> outputLimit(const ZipEntryRecord& r)
{
    if (r.uncompressedSize <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return r.uncompressedSize;
    return std::nullopt;
}

void checkDecoded(const ZipEntryRecord& r, std::uint64_t size, std::uint32_t crc)
{
    if (size != r.uncompressedSize)
        throw ArchiveFormatException("zip: uncompressed size of " + r.name() + " does not match");
    if (!r.crcUnknown() && (crc != r.crc32 || crc != r.central.crc32))
        throw codecs::IntegrityException("zip: CRC32 of " + r.name() + " does not match");
}

// The one content path: the checks, then the stored bytes or their decoding
// into sink, with the size and CRC-32 kept on the way through when the record
// asks for them (the content is never held whole).
void readContentInto(const ZipEntryRecord& r, codecs::ByteSink& sink, bool storedForm)
{
    if (!r.storedData)
        return;
    checkReadable(r, storedForm);
    const std::span<const std::uint8_t> stored = *r.storedData;
    if (storedForm) {
        sink.writeBytes(stored);
        return;
    }
    if (!r.verify) {
        detail::decodeEntryInto(r.compression, stored, outputLimit(r), r.name(), sink);
        return;
    }
    codecs::Crc32Filter filter(sink);
    codecs::ChunkSink chunks(std::ref(filter));
    detail::decodeEntryInto(r.compression, stored, outputLimit(r), r.name(), chunks);
    chunks.flush();
    checkDecoded(r, filter.count(), filter.crc());
}

}  // namespace

// Unlike the listing, a content read reports damage: an empty or partial
// result in its place would pass corrupt data on as if it were the entry.
void readEntryContentInto(const ZipEntryRecord& record, codecs::ByteSink& sink, bool storedForm)
{
    codecs::guardDecode("zip", record.verify, true, [&] {
        readContentInto(record, sink, storedForm);
        return true;
    });
}

// The in-memory form is the same path into a memory sink.
Bytes readEntryContent(const ZipEntryRecord& record, bool storedForm)
{
    const std::size_t stored = record.storedData ? record.storedData->size() : 0;
    codecs::MemorySink sink(storedForm || !record.storedData
                                ? stored
                                : detail::decodedCapacityHint(record.compression, stored, outputLimit(record)));
    readEntryContentInto(record, sink, storedForm);
    Bytes content = sink.take();
    if (content.capacity() > content.size())
        content.shrink_to_fit();
    return content;
}

}  // namespace ferro::zip
