// The multi-file lock plaintext (a ZIP of the chosen files) and the listing of
// a ZIP plaintext after an unlock.
#include "core/LockPlaintext.h"

#include <algorithm>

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
    if (!startsLikeZip(plaintext))
        return names;
    try {
        // Names only: no entry content, not even a link target, is decoded.
        for (zip::ZipEntryName& entry : zip::listZipEntryNames(plaintext)) {
            if (names.size() >= limit)
                break;
            if (entry.isFile)
                names.push_back(std::move(entry.name));
        }
    } catch (...) {
        // A plaintext that only looks like a ZIP still unlocks; it just lists nothing.
        names.clear();
    }
    return names;
}

}  // namespace ferro::core
