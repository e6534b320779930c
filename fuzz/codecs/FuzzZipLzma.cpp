// ZIP LZMA (method 14) decoding of arbitrary entry data: no crash, no
// sanitizer report, exactly the declared size on success, only the library's
// exceptions on failure, and the source position restored either way.
#include "codecs/CodecErrors.h"
#include "codecs/Xz.h"

#include "FuzzSupport.h"

#include <cstdlib>

using namespace ferro::codecs;
using namespace ferro::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    // The first three bytes are the declared uncompressed size (up to 256 KiB);
    // the rest is the entry's data.
    const std::uint64_t declared = (data[0] | data[1] << 8 | std::uint64_t(data[2]) << 16) & 0x3FFFF;
    MemorySource entry(ByteView(data + 3, size - 3));
    entry.skip(1);
    MemorySink sink(0);
    try {
        decodeZipLzma("fuzz.bin", entry, declared, sink);
        check(sink.length() == declared);
    } catch (const ArchiveFormatException&) {
    }
    check(entry.position() == std::min<std::uint64_t>(1, size - 3));
    return 0;
}
