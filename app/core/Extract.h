// Extracting the files of an unlocked ZIP archive into a new folder, shared by
// the application and the command line.
//
// Every entry name is checked before anything is written; one name that could
// write outside the folder (or that this system cannot hold) refuses the whole
// archive, naming the entry. Entries are decoded as streams into their files
// (never held whole) with their sizes and CRC-32 checked, into a hidden
// folder beside the destination that takes its final name only when every
// entry checked out: a failure or a cancel leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ferro::core {

// Written bytes may reach this many times the archive's size (plus
// EXTRACT_RATIO_FLOOR_BYTES) and no more. DEFLATE cannot pass about 1032:1 and
// ordinary files compress 2-20:1 with any method, so only degenerate content
// (long runs of one byte) or entries that share their data come near it.
inline constexpr std::uint64_t EXTRACT_RATIO_LIMIT = 1000;
// Small archives of very compressible files may always expand this far.
inline constexpr std::uint64_t EXTRACT_RATIO_FLOOR_BYTES = std::uint64_t{64} << 20;

struct ExtractProgress {
    std::string name;              // the entry being written
    std::uint64_t doneBytes = 0;   // of every file so far
    std::uint64_t totalBytes = 0;  // the files' declared sizes together
};

// Called now and then from the extracting thread; returning false cancels.
using ExtractProgressFunction = std::function<bool(const ExtractProgress&)>;

struct ExtractRequest {
    std::filesystem::path parent;  // where the folder goes
    std::string folderName;        // "photos"
    // When parent/folderName exists: number the new folder ("photos (2)" and
    // on), refuse, or extract into it replacing files of the same names
    // (regular files only: the command line's --force).
    enum class WhenTaken { number, refuse, merge };
    WhenTaken whenTaken = WhenTaken::number;
    ExtractProgressFunction progress;
};

struct ExtractResult {
    std::filesystem::path folder;      // where the files are
    std::vector<std::string> files;    // entry names written, in archive order
    std::vector<std::string> skipped;  // symbolic links: neither followed nor made
};

// Raised as a UserFacingError with the reason; ExtractCancelled when the
// progress function asked to stop. Either way nothing of this extraction is
// left on disk.
class ExtractCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

ExtractResult extractZip(std::span<const std::uint8_t> zip, const ExtractRequest& request);

// True when the plaintext starts like a ZIP archive.
bool looksLikeZip(std::span<const std::uint8_t> plaintext);

// The folder an unlocked archive is extracted into: the locked file's name
// without ".zip.age" (or ".age", ".zip"): "photos.zip.age" -> "photos".
std::string extractFolderName(const std::string& lockedFileName);

// The reason an entry name is refused, or empty when it may be written:
// absolute paths, drive letters, ".." components, control characters and the
// names Windows reserves for devices. Backslashes count as separators.
std::string entryNameProblem(const std::string& name);

}  // namespace ferro::core
