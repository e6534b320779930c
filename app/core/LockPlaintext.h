// The plaintext of a lock and the listing of an unlocked plaintext.
//
// Several chosen files are gathered into one ZIP archive with unique entry
// names before encryption; after an unlock, a plaintext that looks like a ZIP
// is listed by entry name. Both are Qt-free so the application and the
// command line share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/ValueTypes.h"

namespace ferro::core {

// Most entry names collected from a ZIP plaintext.
inline constexpr std::size_t ZIP_NAME_LIMIT = 500;

// Several files -> one ZIP archive: entry names de-duplicated ("a.txt",
// "a (2).txt", ...), mode 0644, raw DEFLATE at level 1, stamped with the
// time of writing. Raises the archive exceptions of ferro_codecs (a name
// longer than 65535 bytes).
Bytes buildLockPlaintext(const std::vector<ChosenFile>& files);

// The entry name a file gets in the archive, given the names used so far.
// Exposed for the tests of the naming rule.
std::string uniqueEntryName(const std::string& fileName, const std::vector<std::string>& usedNames);

// Names of the file entries (directories left out), in archive order, at
// most limit, when the plaintext is longer than 4 bytes and starts with the
// ZIP local header signature; empty otherwise. Never raises for a damaged
// archive: whatever goes wrong leaves the list empty.
std::vector<std::string> listZipNames(std::span<const std::uint8_t> plaintext, std::size_t limit = ZIP_NAME_LIMIT);

// The same names, handed to visit one by one until it returns false; only
// the central directory is read, so stopping early costs nothing more.
// Damage ends the walk quietly; nothing is visited when the plaintext does
// not start like a ZIP.
void forEachZipName(std::span<const std::uint8_t> plaintext, const std::function<bool(const std::string&)>& visit);

}  // namespace ferro::core
