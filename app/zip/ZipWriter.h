// Writes an Archive as one ZIP file in memory (PKWARE APPNOTE): local headers,
// data descriptors for entries compressed from a read archive, central
// directory with extended timestamps, ZIP64 records when sizes, offsets or the
// entry count need them. Names are UTF-8 (flag bit 11); every compressed entry
// is made at level 1.
#pragma once

#include "zip/Archive.h"

namespace ferro::zip {

struct ZipWriteOptions {
    // Threads that compress entries and compute CRCs; 0 means one per core,
    // 1 means everything on the calling thread. The bytes do not depend on it.
    unsigned threads = 0;
};

// The complete ZIP file. Raises ArchiveFormatException for a name longer than
// 65535 bytes and for copying an AE-2 entry of unknown method; codec failures
// pass unchanged. Nothing is returned when writing fails.
Bytes writeZip(const Archive& archive, ZipWriteOptions options = {});

}  // namespace ferro::zip
