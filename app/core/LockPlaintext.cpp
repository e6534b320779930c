// The multi-file lock plaintext (a ZIP of the chosen files) and the listing of
// a ZIP plaintext after an unlock.
#include "core/LockPlaintext.h"

#include <algorithm>
#include <unordered_map>

#include "codecs/CodecErrors.h"
#include "core/Limits.h"
#include "zip/Archive.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

namespace ferro::core {

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// "report.v2.pdf" -> base "report.v2", extension ".pdf"; "notes" -> "notes", "".
std::pair<std::string, std::string> splitExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string uniqueEntryName(const std::string& fileName, const std::vector<std::string>& usedNames)
{
    std::string candidate = fileName;
    const auto [base, extension] = splitExtension(fileName);
    for (int counter = 2; contains(usedNames, candidate); ++counter)
        candidate = base + " (" + std::to_string(counter) + ")" + extension;
    return candidate;
}

Bytes buildLockPlaintext(const std::vector<ChosenFile>& files)
{
    zip::Archive archive;
    std::vector<std::string> used;
    used.reserve(files.size());
    for (const ChosenFile& file : files) {
        used.push_back(uniqueEntryName(file.name, used));
        const std::string& candidate = used.back();
        zip::SharedBytes bytes = file.bytes ? file.bytes : std::make_shared<const Bytes>();
        archive.addEntry(zip::ArchiveEntry(candidate, bytes->size(), zip::BytesContent{bytes}, true, LOCK_ENTRY_MODE));
    }
    return zip::writeZip(archive);
}

namespace {

bool startsLikeZip(std::span<const std::uint8_t> plaintext)
{
    return plaintext.size() > 4 && plaintext[0] == 0x50 && plaintext[1] == 0x4B && plaintext[2] == 0x03 &&
        plaintext[3] == 0x04;
}

}  // namespace

void forEachZipName(std::span<const std::uint8_t> plaintext, const std::function<bool(const std::string&)>& visit)
{
    if (!startsLikeZip(plaintext))
        return;
    try {
        zip::forEachEntryName(plaintext, [&](const std::string& name, bool isFile) { return !isFile || visit(name); });
    } catch (const codecs::ArchiveFormatException&) {
        // Damage ends the listing; what was shown stays shown.
    }
}

std::vector<std::string> listZipNames(std::span<const std::uint8_t> plaintext, std::size_t limit)
{
    std::vector<std::string> names;
    if (!startsLikeZip(plaintext) || limit == 0)
        return names;
    try {
        // Names only, and only until limit files are listed: no entry
        // content, not even a link target, is decoded, and the records after
        // the shown names are never visited, so time and memory follow what
        // is shown. A later entry of a listed name updates it in place (a
        // folder of that name hides it), as a full read of the archive would.
        std::vector<bool> isFile;
        std::unordered_map<std::string, std::size_t> positions;
        std::size_t files = 0;
        zip::forEachEntryRecord(plaintext, [&](const std::string& name, bool file, bool) {
            if (const auto at = positions.find(name); at != positions.end()) {
                if (isFile[at->second] != file)
                    files = file ? files + 1 : files - 1;
                isFile[at->second] = file;
            } else if (file) {
                positions.emplace(name, names.size());
                names.push_back(name);
                isFile.push_back(true);
                ++files;
            }
            return files < limit;
        });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!isFile[i])
                continue;
            if (kept != i)
                names[kept] = std::move(names[i]);
            ++kept;
        }
        names.resize(kept);
    } catch (...) {
        // A plaintext that only looks like a ZIP still unlocks; it just lists nothing.
        names.clear();
    }
    return names;
}

}  // namespace ferro::core
