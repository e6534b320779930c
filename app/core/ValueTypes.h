// Value types that pass between the core, the lock and unlock jobs and the
// screens. Qt-free, so the command line shares them. Texts are UTF-8.
//
// File contents are immutable once read: a ChosenFile holds its bytes through a
// shared pointer to const, so handing a file to a background job is the copy of
// its inputs without duplicating hundreds of megabytes.
#pragma once

#include "common/Bytes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ferro::core {

// The shared byte types (common/Bytes.h), also reachable as core::Bytes
// for code that names the layer.
using ferro::Bytes;
using ferro::SharedBytes;

enum class AppMode { lock, unlock };

// A file read into memory: its name as the file dialog reports it (without
// folder) and its whole content. Never changed after creation.
struct ChosenFile {
    std::string name;
    SharedBytes bytes;

    std::uint64_t size() const { return bytes ? bytes->size() : 0; }
};

struct LockResult {
    std::string outputName;      // suggested name of the locked file
    SharedBytes bytes;           // the complete locked file
    std::int64_t totalSize = 0;  // sum of the sizes of the locked files
    int fileCount = 0;
};

struct UnlockResult {
    std::string outputName;             // suggested name of the unlocked file
    SharedBytes bytes;                  // the plaintext
    std::vector<std::string> zipNames;  // file entries of a ZIP plaintext, at most 500
};

}  // namespace ferro::core
