// ZIP writer: prepares one record per entry, compresses and checksums the
// entries in parallel (each entry alone, so the bytes match a sequential run),
// then lays out local headers, data, central directory and end records.
#include "zip/ZipWriter.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "codecs/CodecErrors.h"
#include "zip/ZipCodecs.h"
#include "zip/ZipFormat.h"
#include "zip/ZipReader.h"

namespace ferro::zip {

using namespace detail;
using codecs::ArchiveFormatException;

namespace {

constexpr std::size_t kCrcPieceBytes = 1 << 20;

struct EntryPlan {
    const ArchiveEntry* entry = nullptr;
    std::string name;
    DosDateTime dos;
    std::int64_t mtime = 0;
    CompressionType compression = CompressionType::none;
    std::optional<std::uint16_t> rawMethod;
    bool lzmaEndMarker = false;
    std::uint16_t copiedFlags = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    bool dataDescriptor = false;
    bool zip64Early = false;
    std::uint16_t flags = 0;
    std::uint64_t localOffset = 0;
    std::uint32_t externalMode = 0;
    bool isFile = true;
    bool isSymlink = false;

    // Work of the parallel phase. input is what gets checksummed and
    // compressed; data is what follows the local header (a view of input for
    // stored entries, else compressed).
    std::function<SharedBytes()> loadInput;  // decodes a read entry; empty for in-memory content
    SharedBytes inputOwner;
    std::span<const std::uint8_t> input;
    bool needCrc = false;
    bool needCompress = false;
    bool dataIsInput = false;  // stored: the bytes after the header are the input itself
    Bytes compressed;
    std::span<const std::uint8_t> data;
    std::exception_ptr error;

    std::uint16_t method() const { return rawMethod ? *rawMethod : methodNumber(compression); }
};

std::uint64_t worstCaseSize(CompressionType type, std::uint64_t d)
{
    if (type == CompressionType::deflate)
        return d + d / 4096 + d / 16384 + d / 33554432 + 13;
    return d + d / 64 + 4096;
}

std::uint32_t crcInPieces(std::span<const std::uint8_t> data)
{
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < data.size(); at += kCrcPieceBytes)
        crc = crc32Of(data.subspan(at, std::min(kCrcPieceBytes, data.size() - at)), crc);
    return crc;
}

SharedBytes shared(Bytes b)
{
    return std::make_shared<const Bytes>(std::move(b));
}

// How an entry's data reaches the archive. prepare() sets each route up in
// one place; the later phases read only the plan's fields.
enum class DataRoute {
    none,              // a directory: no data
    symlinkTarget,     // a link: its target, stored
    copyRaw,           // a read entry of a method this writer does not know: bytes and CRC copied unread
    storeDecoded,      // a read compressed entry asked to be stored: decoded, then stored
    copyCompressed,    // a read compressed entry kept so: its bytes, method and flags copied
    encodeContent,     // bytes in memory (given, or the entry's cached content): checksummed and compressed
    encodeReadStored,  // a read stored entry: compressed while written, sizes in a data descriptor
    empty,             // a file without a source: an empty stored entry
};

DataRoute routeOf(const ArchiveEntry& entry, const BytesContent* memory, const ZipEntryRecord* read)
{
    if (!entry.isFile)
        return DataRoute::none;
    if (entry.isSymlink())
        return DataRoute::symlinkTarget;
    if (read && read->unknownMethod)
        return DataRoute::copyRaw;
    if (read && read->compression != CompressionType::none && !entry.content)
        return entry.compression == CompressionType::none ? DataRoute::storeDecoded : DataRoute::copyCompressed;
    if (entry.content || memory)
        return DataRoute::encodeContent;
    if (read)
        return DataRoute::encodeReadStored;
    return DataRoute::empty;
}

// The method data compressed here gets: there is no LZMA encoder, so such
// entries get DEFLATE, and an empty entry is stored rather than wrapped in
// an xz stream.
CompressionType encodedCompression(const ArchiveEntry& entry, bool emptyContent)
{
    CompressionType compression = entry.compression.value_or(CompressionType::deflate);
    if (compression == CompressionType::lzma)
        compression = CompressionType::deflate;
    if (compression == CompressionType::xz && entry.size == 0 && emptyContent)
        compression = CompressionType::none;
    return compression;
}

// Data checksummed here, and compressed unless stored.
void encodeInput(EntryPlan& p)
{
    p.needCrc = true;
    p.needCompress = p.compression != CompressionType::none;
    p.dataIsInput = !p.needCompress;
}

EntryPlan prepare(const ArchiveEntry& entry)
{
    EntryPlan p;
    p.entry = &entry;
    p.name = entry.name;
    std::replace(p.name.begin(), p.name.end(), '\\', '/');
    if (!entry.isFile && (p.name.empty() || p.name.back() != '/'))
        p.name += '/';
    if (p.name.size() > 0xFFFF)
        throw ArchiveFormatException("zip: name is longer than 65535 bytes");
    p.mtime = entry.lastModTime();
    p.dos = unixToDos(p.mtime);
    p.isFile = entry.isFile;
    p.externalMode = static_cast<std::uint32_t>(entry.mode);

    const auto* memory = std::get_if<BytesContent>(&entry.source);
    const ZipEntryRef* readRef = std::get_if<ZipEntryRef>(&entry.source);
    const ZipEntryRecord* read = readRef && *readRef ? readRef->get() : nullptr;

    switch (routeOf(entry, memory, read)) {
    case DataRoute::none:
        p.compression = CompressionType::none;
        break;
    case DataRoute::symlinkTarget:
        p.isSymlink = true;
        p.compression = CompressionType::none;
        p.inputOwner = shared(Bytes(asBytes(*entry.symlinkTarget).begin(), asBytes(*entry.symlinkTarget).end()));
        p.input = *p.inputOwner;
        p.dataIsInput = true;
        p.needCrc = true;
        p.uncompressedSize = p.input.size();
        p.externalMode = (static_cast<std::uint32_t>(entry.mode) & 0xFFF) | 0xA000;
        return p;
    case DataRoute::copyRaw:
        if (read->crcUnknown())
            throw ArchiveFormatException("zip: CRC32 of " + p.name + " is unknown without AES");
        p.compression = entry.compression.value_or(CompressionType::deflate);
        p.rawMethod = read->unknownMethod;
        p.crc = read->crc32;
        p.copiedFlags = read->flags & 0x0006;
        p.inputOwner = shared(readEntryContent(*read, true));
        p.data = *p.inputOwner;
        break;
    case DataRoute::storeDecoded:
        p.compression = CompressionType::none;
        p.loadInput = [read] { return shared(readEntryContent(*read)); };
        p.dataIsInput = true;
        p.needCrc = !entry.crc32;
        if (entry.crc32)
            p.crc = *entry.crc32;
        break;
    case DataRoute::copyCompressed:
        p.compression = read->compression;
        if (read->compression == CompressionType::lzma)
            p.lzmaEndMarker = read->flags & 0x0002;
        p.inputOwner = shared(readEntryContent(*read, true));
        p.data = *p.inputOwner;
        if (!entry.crc32)
            p.loadInput = [read] { return shared(readEntryContent(*read)); };
        p.needCrc = !entry.crc32;
        if (entry.crc32)
            p.crc = *entry.crc32;
        break;
    case DataRoute::encodeContent: {
        const BytesContent& given = entry.content ? *entry.content : *memory;
        p.compression = encodedCompression(entry, given.view().empty());
        p.inputOwner = given.bytes;
        p.input = given.view();
        encodeInput(p);
        break;
    }
    case DataRoute::encodeReadStored:
        p.compression = encodedCompression(entry, false);
        // Unencrypted stored bytes are used in place; the caller keeps the
        // read archive's bytes alive while writing.
        if (read->storedData && read->encryption == ZipEncryptionMode::none) {
            p.inputOwner = read->owner;
            p.input = *read->storedData;
            p.uncompressedSize = p.input.size();
        } else {
            p.loadInput = [read] { return shared(readEntryContent(*read)); };
        }
        if (p.compression != CompressionType::none) {
            p.dataDescriptor = true;
            p.zip64Early = worstCaseSize(p.compression, entry.size) > kMax32;
        }
        encodeInput(p);
        break;
    case DataRoute::empty:
        p.compression = CompressionType::none;
        encodeInput(p);
        break;
    }
    if (!p.dataDescriptor || p.loadInput)
        p.uncompressedSize = entry.size;
    return p;
}

// Decodes the inputs that come from read entries, on the calling thread, so
// that the parallel tasks only ever read their input.
void loadInputs(std::vector<EntryPlan>& plans)
{
    for (auto& p : plans) {
        if (p.loadInput) {
            try {
                p.inputOwner = p.loadInput();
                p.input = *p.inputOwner;
                // A streamed entry's descriptor holds what was actually read.
                if (p.dataDescriptor)
                    p.uncompressedSize = p.input.size();
            } catch (...) {
                p.error = std::current_exception();
            }
        }
        if (p.dataIsInput)
            p.data = p.input;
    }
}

// The parallel phase: per entry, checksum and compress. A large entry's CRC
// runs beside its compression. With direct set, the first entry is compressed
// straight onto the end of *direct (the archive being written), saving a copy
// of its data; every other task writes only its own entry's fields.
void runEntryWork(std::vector<EntryPlan>& plans, unsigned threads, Bytes* direct)
{
    struct Task {
        std::size_t plan;
        bool compress;
        std::size_t weight;
    };
    std::vector<Task> tasks;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        auto& p = plans[i];
        if (p.error)
            continue;
        if (p.needCompress)
            tasks.push_back({i, true, p.input.size() * 8});
        if (p.needCrc)
            tasks.push_back({i, false, p.input.size()});
    }
    std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.weight > b.weight; });
    std::vector<std::exception_ptr> crcErrors(plans.size());
    auto run = [&](const Task& t) {
        EntryPlan& p = plans[t.plan];
        try {
            if (t.compress && direct && t.plan == 0) {
                compressEntryInto(p.compression, p.input, *direct);
            } else if (t.compress) {
                p.compressed = compressEntry(p.compression, p.input);
            } else {
                p.crc = crcInPieces(p.input);
            }
        } catch (...) {
            // Compression and CRC of one entry write different fields; an
            // error of the CRC task is kept apart so neither races.
            (t.compress ? p.error : crcErrors[t.plan]) = std::current_exception();
        }
    };
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, tasks.size()));
    if (threads <= 1) {
        for (const auto& t : tasks)
            run(t);
    } else {
        std::atomic<std::size_t> next{0};
        std::vector<std::jthread> pool;
        for (unsigned k = 0; k < threads; ++k)
            pool.emplace_back([&] {
                for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();)
                    run(tasks[i]);
            });
    }
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (!plans[i].error && crcErrors[i])
            plans[i].error = crcErrors[i];
        if (plans[i].error)
            std::rethrow_exception(plans[i].error);
        if (direct && i == 0)
            continue;  // its size is known once it is in the output
        if (plans[i].needCompress)
            plans[i].data = plans[i].compressed;
        plans[i].compressedSize = plans[i].data.size();
    }
}

void patch32(Bytes& out, std::size_t at, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        out[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

bool knownSizeNeedsZip64(const EntryPlan& p)
{
    return p.compressedSize > kMax32 || p.uncompressedSize > kMax32;
}

bool centralNeedsZip64(const EntryPlan& p)
{
    return knownSizeNeedsZip64(p) || p.localOffset > kMax32;
}

std::uint16_t versionNeeded(const EntryPlan& p, bool zip64)
{
    if (p.compression == CompressionType::lzma && !p.rawMethod)
        return 63;
    return zip64 ? 45 : 20;
}

void writeLocalHeader(Writer& w, EntryPlan& p)
{
    const bool zip64 = p.zip64Early || knownSizeNeedsZip64(p);
    p.flags = kFlagUtf8 | (p.dataDescriptor ? kFlagDataDescriptor : 0) |
        (p.compression == CompressionType::lzma && p.lzmaEndMarker ? 0x0002 : 0) | p.copiedFlags;
    auto sizeField = [&](std::uint64_t size) -> std::uint32_t {
        if (zip64)
            return kMax32;
        return p.dataDescriptor ? 0 : static_cast<std::uint32_t>(size);
    };
    w.u32(kLocalHeaderSig);
    w.u16(versionNeeded(p, zip64));
    w.u16(p.flags);
    w.u16(p.method());
    w.u16(p.dos.time);
    w.u16(p.dos.date);
    w.u32(p.dataDescriptor ? 0 : p.crc);
    w.u32(sizeField(p.compressedSize));
    w.u32(sizeField(p.uncompressedSize));
    w.u16(static_cast<std::uint16_t>(p.name.size()));
    w.u16(zip64 ? 20 : 0);
    w.text(p.name);
    if (zip64) {
        w.u16(kExtraZip64);
        w.u16(16);
        w.u64(p.zip64Early ? 0 : p.uncompressedSize);
        w.u64(p.zip64Early ? 0 : p.compressedSize);
    }
}

void writeDataDescriptor(Writer& w, const EntryPlan& p)
{
    w.u32(kDataDescriptorSig);
    w.u32(p.crc);
    if (p.zip64Early) {
        w.u64(p.compressedSize);
        w.u64(p.uncompressedSize);
    } else {
        w.u32(static_cast<std::uint32_t>(p.compressedSize));
        w.u32(static_cast<std::uint32_t>(p.uncompressedSize));
    }
}

void writeCentralHeader(Writer& w, const EntryPlan& p)
{
    const bool zip64 = centralNeedsZip64(p);
    const bool nonAscii = std::any_of(p.name.begin(), p.name.end(), [](char c) { return (c & 0x80) != 0; });
    w.u32(kCentralHeaderSig);
    w.u8(nonAscii ? 40 : 20);   // version made by
    w.u8(p.isSymlink ? 3 : 0);  // host: Unix for links, else MS-DOS
    w.u16(versionNeeded(p, zip64 || p.zip64Early));
    w.u16(p.flags);
    w.u16(p.method());
    w.u16(p.dos.time);
    w.u16(p.dos.date);
    w.u32(p.crc);
    w.u32(zip64 ? kMax32 : static_cast<std::uint32_t>(p.compressedSize));
    w.u32(zip64 ? kMax32 : static_cast<std::uint32_t>(p.uncompressedSize));
    w.u16(static_cast<std::uint16_t>(p.name.size()));
    w.u16(static_cast<std::uint16_t>((zip64 ? 28 : 0) + 9));
    w.u16(0);  // comment length
    w.u16(0);  // disk number start
    w.u16(0);  // internal attributes
    w.u32(p.externalMode << 16 | (p.isFile ? 0 : 0x10));
    w.u32(zip64 ? kMax32 : static_cast<std::uint32_t>(p.localOffset));
    w.text(p.name);
    if (zip64) {
        w.u16(kExtraZip64);
        w.u16(24);
        w.u64(p.uncompressedSize);
        w.u64(p.compressedSize);
        w.u64(p.localOffset);
    }
    w.u16(kExtraTimestamp);
    w.u16(5);
    w.u8(1);  // flags: modification time present
    w.u32(static_cast<std::uint32_t>(p.mtime));
}

void writeEndRecords(Writer& w, std::uint64_t count, std::uint64_t start, std::uint64_t size, bool anyZip64)
{
    const bool zip64 = anyZip64 || count > 0xFFFF || start > kMax32 || size > kMax32;
    if (zip64) {
        w.u32(kZip64EndRecordSig);
        w.u64(44);
        w.u16(45);  // version made by
        w.u16(45);  // version needed
        w.u32(0);   // this disk
        w.u32(0);   // disk of the central directory
        w.u64(count);
        w.u64(count);
        w.u64(size);
        w.u64(start);
        w.u32(kZip64LocatorSig);
        w.u32(0);
        w.u64(start + size);
        w.u32(1);
    }
    w.u32(kEndRecordSig);
    w.u16(0);
    w.u16(zip64 ? kMax16 : 0);
    w.u16(zip64 ? kMax16 : static_cast<std::uint16_t>(count));
    w.u16(zip64 ? kMax16 : static_cast<std::uint16_t>(count));
    w.u32(zip64 ? kMax32 : static_cast<std::uint32_t>(size));
    w.u32(zip64 ? kMax32 : static_cast<std::uint32_t>(start));
    w.u16(0);  // comment length
}

}  // namespace

// The first entry can be compressed in place when its header does not depend
// on the compressed size: no data descriptor and no ZIP64 whatever the result.
bool canCompressInPlace(const EntryPlan& p)
{
    return p.needCompress && !p.dataDescriptor && !p.error && p.uncompressedSize <= kMax32 &&
        worstCaseSize(p.compression, p.input.size()) <= kMax32;
}

Bytes writeZip(const Archive& archive, ZipWriteOptions options)
{
    std::vector<EntryPlan> plans;
    plans.reserve(archive.count());
    for (const ArchiveEntry& entry : archive)
        plans.push_back(prepare(entry));
    loadInputs(plans);

    // Reserved for the worst case: untouched capacity costs no memory, and
    // the buffer never moves while the first entry is compressed into it.
    std::uint64_t total = kEndRecordBytes + kZip64EndRecordBytes + kZip64LocatorBytes;
    for (const auto& p : plans)
        total += 2 * (p.name.size() + 64) + 24 + (kCentralHeaderBytes + 37) +
            (p.needCompress ? worstCaseSize(p.compression, p.input.size()) + 64 : p.data.size());
    Bytes out;
    out.reserve(total);
    Writer w(out);

    const bool inPlace = !plans.empty() && canCompressInPlace(plans[0]);
    std::size_t firstDataStart = 0;
    if (inPlace) {
        writeLocalHeader(w, plans[0]);  // CRC-32 and compressed size are patched below
        firstDataStart = w.length();
    }
    runEntryWork(plans, options.threads, inPlace ? &out : nullptr);
    if (inPlace) {
        EntryPlan& first = plans[0];
        first.compressedSize = out.size() - firstDataStart;
        patch32(out, 14, first.crc);
        patch32(out, 18, static_cast<std::uint32_t>(first.compressedSize));
        first.input = {};
        first.inputOwner.reset();
    }
    for (std::size_t i = inPlace ? 1 : 0; i < plans.size(); ++i) {
        EntryPlan& p = plans[i];
        p.localOffset = w.length();
        writeLocalHeader(w, p);
        w.bytes(p.data);
        if (p.dataDescriptor)
            writeDataDescriptor(w, p);
        // The entry's data is in the output now; drop the working copies.
        p.compressed = Bytes();
        p.data = {};
        p.input = {};
        p.inputOwner.reset();
    }
    const std::uint64_t start = w.length();
    bool anyZip64 = false;
    for (const auto& p : plans) {
        writeCentralHeader(w, p);
        anyZip64 = anyZip64 || centralNeedsZip64(p);
    }
    writeEndRecords(w, plans.size(), start, w.length() - start, anyZip64);
    return out;
}

}  // namespace ferro::zip
