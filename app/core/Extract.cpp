/*
 * Unpacks the ZIP archive found in an unlocked file into a folder, so that a failure on the way
 * leaves no half-extracted folder behind. Entry names are vetted and turned into a plan before any
 * content is decoded; the content then goes into a hidden staging folder beside the destination,
 * through a sink that counts bytes against one budget for the whole run. Only after the last entry
 * is complete is the staging folder renamed into place or, when merging, its files moved over one
 * at a time. An exception on the way removes the staging folder and goes on to the caller, whether
 * it is a refusal with a translated message or a cancellation by the progress callback.
 */
#include "core/Extract.h"

#include "codecs/ByteSink.h"
#include "codecs/CodecErrors.h"
#include "common/Tr.h"
#include "common/UserFacingError.h"
#include "zip/ZipReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#endif

namespace ferro::core {

namespace fs = std::filesystem;

namespace {

// Being noreturn, it can end a function that must return a value, as in makeStagingFolder.
[[noreturn]] void refuse(const std::string& message)
{
    throw UserFacingError(message);
}

// The reason arrives as finished text: callers read errno before tr() composes the message, which
// could change it.
[[noreturn]] void cannotWrite(const std::string& name, const std::string& reason)
{
    refuse(tr("Cannot write {name}: {reason}.", {{"name", name}, {"reason", reason}}));
}

// Goes through u8string because a path built from a plain std::string would be read in the local
// code page on Windows, garbling names that are not ASCII.
fs::path fromUtf8(std::string_view text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string toUtf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Works byte by byte and ignores the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged: "É.TXT" becomes "É.txt".
std::string asciiLower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A name as messages show it: control characters (a NUL would end the
// message, others could steer a terminal) as \xNN.
std::string shownName(const std::string& name)
{
    std::string shown;
    for (const char c : name) {
        // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed and
        // would count as a control character. An escape byte 0x1B splits into 1 and 11 and is
        // shown as \x1B.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 15];
        } else {
            shown += c;
        }
    }
    return shown;
}

// The name's parts between separators ("/" or "\"), without empty and "."
// parts; nullopt with the reason when the name is refused.
struct SplitName {
    std::vector<std::string> parts;
    // Empty when the name is accepted. A refusal clears parts, but empty parts alone are no
    // refusal: "./" yields none and is fine.
    std::string problem;
};

// Checked on every system, so an archive gives the same answer everywhere. "COM1.log" is cut to
// "com1" and refused, "aux .txt" to "aux"; "com10" and "com0" pass, since only four characters
// ending in 1 to 9 count.
bool reservedOnWindows(std::string_view part)
{
    // The device names count with any extension and trailing spaces ("nul.txt").
    std::string base(part.substr(0, part.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    base = asciiLower(base);
    static constexpr std::array<std::string_view, 4> kPlain{"con", "prn", "aux", "nul"};
    if (std::find(kPlain.begin(), kPlain.end(), base) != kPlain.end())
        return true;
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' && base[3] <= '9';
}

SplitName splitName(const std::string& name)
{
    SplitName split;
    const TrValues shown{{"name", shownName(name)}};
    // The messages take the escaped name, because the name being refused may be the one with
    // control characters. Parts gathered so far are dropped so that no caller can use half a name.
    const auto fail = [&](std::string message) {
        split.problem = std::move(message);
        split.parts.clear();
        return split;
    };
    // Comes first, so once splitName accepts a name, later messages can show it unescaped.
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return fail(tr("{name}: the name holds a control character.", shown));
    }
    if (name.empty())
        return fail(tr("An entry has no name.", shown));
    if (name.front() == '/' || name.front() == '\\')
        return fail(tr("{name}: the name would write outside the folder.", shown));
    // A drive prefix such as "C:" is refused on every system, with or without a slash after it.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return fail(tr("{name}: the name would write outside the folder.", shown));
    std::size_t start = 0;
    // The bound includes name.size() so that a trailing separator is handled: for "a/" the second
    // round starts at 2, takes an empty part, skips it and sets start to 3, which ends the loop.
    // "docs\a//b/./c" gives docs, a, b, c.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        // Refused even where the result would stay inside, as in "a/../b"; nothing is normalized
        // away.
        if (part == "..")
            return fail(tr("{name}: the name would write outside the folder.", shown));
        if (reservedOnWindows(part))
            return fail(tr("{name}: the name is reserved for a device on Windows.", shown));
#ifdef _WIN32
        // Characters Windows does not allow in names (":" would also open a
        // stream of another file), and the trailing dots and spaces it drops.
        if (part.find_first_of("<>:\"|?*") != std::string::npos || part.back() == '.' || part.back() == ' ')
            return fail(tr("{name}: the name cannot be a file name on Windows.", shown));
#endif
        split.parts.push_back(part);
    }
    return split;
}

// The entry pointer leads into the archive, so the archive must outlive the plan and stay
// unchanged while the plan is in use.
struct Planned {
    const zip::ArchiveEntry* entry = nullptr;
    fs::path relative;
    bool folder = false;
};

// Null for an entry whose content does not come from a ZIP record; the encryption and method
// checks are then skipped, and writeEntry writes an empty file.
const zip::ZipEntryRecord* recordOf(const zip::ArchiveEntry& entry)
{
    if (const auto* ref = std::get_if<zip::ZipEntryRef>(&entry.source))
        return ref->get();
    return nullptr;
}

// Codes without a name here are shown as their number.
std::string methodText(std::uint16_t method)
{
    switch (method) {
    case 98:
        return "PPMd";
    case 97:
        return "WavPack";
    case 9:
        return "Deflate64";
    case 6:
        return "Implode";
    default:
        return std::to_string(method);
    }
}

// Checks every entry before anything is written: names, what cannot be
// read, and names that clash once parts are compared the way this system
// compares them.
std::vector<Planned> planEntries(const zip::Archive& archive, bool foldsCase, std::vector<std::string>& skipped)
{
    std::vector<Planned> plan;
    std::map<std::string, std::string> files;    // key -> entry name
    std::map<std::string, std::string> folders;  // key -> entry name
    // Joins the first count parts, each followed by "/", into a key for comparing. The slash keeps
    // parts apart, so "ab" + "c" and "a" + "bc" differ. With case folding, "Docs/A.txt" and
    // "docs/a.TXT" both give "docs/a.txt/".
    const auto keyOf = [&](const std::vector<std::string>& parts, std::size_t count) {
        std::string key;
        for (std::size_t i = 0; i < count; ++i) {
            key += foldsCase ? asciiLower(parts[i]) : parts[i];
            key += '/';
        }
        return key;
    };
    for (const zip::ArchiveEntry& entry : archive) {
        const SplitName split = splitName(entry.name);
        if (!split.problem.empty())
            throw UserFacingError(split.problem);
        // Comes after the name check, so a link with a refused name still stops the extraction.
        // Links with accepted names are never created, only reported in the result.
        if (entry.isSymlink()) {
            skipped.push_back(entry.name);
            continue;
        }
        if (const zip::ZipEntryRecord* record = recordOf(entry)) {
            if (record->encryption != zip::ZipEncryptionMode::none)
                refuse(tr("{name} is encrypted; encrypted entries cannot be extracted.", {{"name", entry.name}}));
            if (record->unknownMethod)
                refuse(tr("{name} is compressed with a method that cannot be read ({method}).",
                          {{"name", entry.name}, {"method", methodText(*record->unknownMethod)}}));
        }
        if (split.parts.empty())
            continue;  // the folder itself ("./")
        // Every parent counts as a folder even if the archive has no entry for it: "a/b/c.txt"
        // records "a/" and "a/b/". emplace keeps the first entry that needed the folder, which is
        // the one a clash message names.
        for (std::size_t i = 1; i < split.parts.size(); ++i)
            folders.emplace(keyOf(split.parts, i), entry.name);
        const std::string key = keyOf(split.parts, split.parts.size());
        Planned planned{&entry, {}, !entry.isFile};
        for (const std::string& part : split.parts)
            planned.relative /= fromUtf8(part);
        if (planned.folder) {
            folders.emplace(key, entry.name);
        } else {
            // A key seen before is refused, so no file in the plan can overwrite another; at then
            // points to the earlier entry.
            const auto [at, added] = files.emplace(key, entry.name);
            if (!added)
                refuse(tr("{name} and {other} differ only in case, and this system does not tell them apart.",
                          {{"name", entry.name}, {"other", at->second}}));
        }
        plan.push_back(std::move(planned));
    }
    // Waits until all entries are known, because the clash may come in either order: a file "a"
    // and a file "a/b" both yield the key "a/", once in files and once in folders.
    for (const auto& [key, name] : files) {
        if (const auto folder = folders.find(key); folder != folders.end())
            refuse(tr("{name} is a file, yet {other} needs a folder of that name.",
                      {{"name", name}, {"other", folder->second}}));
    }
    return plan;
}

// A hidden folder beside the destination, private to this extraction.
fs::path makeStagingFolder(const fs::path& parent)
{
    std::random_device random;
    // create_directory returns false without an error when the folder already exists, and only
    // that case draws a new name. A real error ends the attempts at once, as another name would
    // not help.
    for (int attempt = 0; attempt < 100; ++attempt) {
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::string name = ".ferrolock-extract-";
        for (int i = 0; i < 8; ++i)
            name += kLetters[random() % 36];
        const fs::path candidate = parent / name;
        std::error_code error;
        if (fs::create_directory(candidate, error))
            return candidate;
        if (error)
            refuse(tr("Cannot make a folder in {folder}: {reason}.",
                      {{"folder", toUtf8(parent)}, {"reason", error.message()}}));
    }
    refuse(tr("Cannot make a folder in {folder}.", {{"folder", toUtf8(parent)}}));
}

// Whether the file system of folder takes names that differ only in case as
// one: the staging folder's name has lower-case letters, so its upper-case
// spelling names it exactly when case folds.
bool foldsCase(const fs::path& staging)
{
    std::string upper = toUtf8(staging.filename());
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    std::error_code error;
    // Asks the actual file system instead of assuming by platform, since either kind can be
    // mounted. It needs the staging folder to exist already.
    return fs::exists(staging.parent_path() / fromUtf8(upper), error);
}

std::FILE* openNewFile(const fs::path& path)
{
#ifdef _WIN32
    return _wfopen(path.c_str(), L"wb");
#else
    // "wb" would empty an existing file, so writeEntry has to make sure beforehand that nothing is
    // there.
    return std::fopen(path.c_str(), "wb");
#endif
}

// Moves from to to; with replace a regular file there is replaced, without it
// nothing that exists is.
bool moveInto(const fs::path& from, const fs::path& to, bool replace, std::error_code& error)
{
#ifdef _WIN32
    if (MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0))
        return true;
    error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return false;
#else
    if (!replace) {
        // The flag makes the test and the move a single step: a plain rename would silently
        // replace an existing file or empty folder. EINVAL and ENOSYS mean the flag is not
        // supported and lead to the fallback; other errors are final.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS) {
            error = std::error_code(errno, std::generic_category());
            return false;
        }
        // A file system without the flag: look first.
        if (fs::exists(to)) {
            error = std::make_error_code(std::errc::file_exists);
            return false;
        }
    }
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    error = std::error_code(errno, std::generic_category());
    return false;
#endif
}

// Tells "try another name" apart from real failures. A rename onto a folder with content can
// report "not empty" instead of "exists", so both count.
bool nameTaken(const std::error_code& error)
{
#ifdef _WIN32
    return error.value() == ERROR_ALREADY_EXISTS || error.value() == ERROR_FILE_EXISTS;
#else
    return error == std::errc::file_exists || error == std::errc::directory_not_empty;
#endif
}

// A file being written: counts against the extraction's budget, reports
// progress and stops when asked to.
class FileSink final : public codecs::ByteSink {
public:
    // One instance serves the whole extraction while each file gets its own FileSink, so the
    // budget and the progress run across all files. report must point to a function object, though
    // that object may be empty.
    struct Shared {
        std::uint64_t written = 0;
        std::uint64_t budget = 0;
        std::uint64_t nextReport = 0;
        ExtractProgress progress;
        const ExtractProgressFunction* report = nullptr;
        std::string budgetMessage;
    };

    // The sink borrows the file; writeEntry opens and closes it.
    FileSink(std::FILE* file, std::string name, Shared& shared)
        : m_file(file), m_name(std::move(name)), m_shared(shared)
    {
    }

    void writeBytes(codecs::ByteView bytes) override
    {
        if (bytes.empty())
            return;
        // Subtracting is safe from wrapping because written never exceeds budget. With a budget of
        // 100 and 90 written, 10 more bytes pass and 11 are refused before any of them reaches the
        // file.
        if (bytes.size() > m_shared.budget - m_shared.written)
            throw UserFacingError(m_shared.budgetMessage);
        if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
            cannotWrite(m_name, std::strerror(errno));
        m_length += bytes.size();
        m_shared.written += bytes.size();
        // nextReport starts at 0, so the first bytes report at once; after that a report comes
        // about every MiB. If the first write is 65,536 bytes, the next report is due at
        // 1,114,112.
        if (m_shared.written >= m_shared.nextReport) {
            m_shared.nextReport = m_shared.written + (std::uint64_t{1} << 20);
            m_shared.progress.doneBytes = m_shared.written;
            if (*m_shared.report && !(*m_shared.report)(m_shared.progress))
                throw ExtractCancelled();
        }
    }
    std::uint64_t length() const override { return m_length; }
    codecs::ByteView readBack(std::int64_t, std::optional<std::int64_t>) const override
    {
        throw codecs::StateError("a file being extracted cannot be read back");
    }

private:
    std::FILE* m_file;
    std::string m_name;
    Shared& m_shared;
    std::uint64_t m_length = 0;
};

// The text for a failure while an entry was decoded.
std::string damageText(const std::string& name, const std::exception& failure)
{
    // Picks the text by the exception's dynamic type; a failure of neither kind gets the general
    // sentence.
    if (dynamic_cast<const codecs::IntegrityException*>(&failure))
        return tr("{name} is damaged: its content does not match its check value.", {{"name", name}});
    if (dynamic_cast<const codecs::OutputLimitException*>(&failure))
        return tr("{name} is damaged: it holds more than its stated size.", {{"name", name}});
    return tr("{name} is damaged and cannot be extracted.", {{"name", name}});
}

void setModified(const fs::path& path, std::int64_t unixSeconds)
{
    // File times use their own clock, whose epoch may differ from the Unix one, hence the
    // conversion.
    const auto system = std::chrono::sys_seconds(std::chrono::seconds(unixSeconds));
    std::error_code ignored;  // a time that cannot be set leaves the file as written
    fs::last_write_time(path, std::chrono::file_clock::from_sys(system), ignored);
}

void writeEntry(const Planned& item, const fs::path& path, FileSink::Shared& shared)
{
    const std::string& name = item.entry->name;
    std::error_code error;
    // Catches what the plan cannot see: keys fold only ASCII, so "É.txt" and "é.txt" pass
    // planEntries yet may be one file on disk. The staging folder started out empty, so whatever
    // is here came from this archive.
    if (fs::exists(path, error))
        refuse(tr("{name} and another entry differ only in case, and this system does not tell them apart.",
                  {{"name", name}}));
    std::FILE* file = openNewFile(path);
    if (!file)
        cannotWrite(name, std::strerror(errno));
    try {
        shared.progress.name = name;
        FileSink sink(file, name, shared);
        if (const zip::ZipEntryRecord* record = recordOf(*item.entry)) {
            try {
                zip::readEntryContentInto(*record, sink);
            } catch (const codecs::FormatError& failure) {
                throw UserFacingError(damageText(name, failure));
            }
        }
        // Buffered bytes may fail only now, for instance on a full disk, so success of the writes
        // alone proves nothing.
        if (std::fflush(file) != 0)
            cannotWrite(name, std::strerror(errno));
    } catch (...) {
        std::fclose(file);
        throw;
    }
    // Outside the try block, so that a failing close is reported without the handler closing the
    // file a second time.
    if (std::fclose(file) != 0)
        cannotWrite(name, std::strerror(errno));
    // Set after the close, since a late write from the buffer would change the time again.
    setModified(path, item.entry->lastModTime());
}

// Moves what the staging folder holds into an existing folder, replacing
// regular files of the same names.
void mergeInto(const fs::path& staging, const fs::path& target, const std::vector<Planned>& plan)
{
    // Each file moves separately, so if one fails, those already moved stay in the target.
    for (const Planned& item : plan) {
        const fs::path to = target / item.relative;
        std::error_code error;
        if (item.folder) {
            fs::create_directories(to, error);
            continue;
        }
        fs::create_directories(to.parent_path(), error);
        if (error)
            refuse(tr("Cannot make the folder for {name}: {reason}.",
                      {{"name", item.entry->name}, {"reason", error.message()}}));
        if (!moveInto(staging / item.relative, to, true, error))
            cannotWrite(item.entry->name, error.message());
    }
}

// Before anything is decoded: what is in the way of --force.
void checkExisting(const fs::path& target, const std::vector<Planned>& plan)
{
    for (const Planned& item : plan) {
        const fs::path to = target / item.relative;
        std::error_code error;
        // Does not follow links: a symbolic link at the entry's own path is neither folder nor
        // regular file here, and is refused rather than written through.
        const fs::file_status status = fs::symlink_status(to, error);
        if (!fs::exists(status))
            continue;
        const bool fits = item.folder ? fs::is_directory(status) : fs::is_regular_file(status);
        if (!fits)
            refuse(tr("{path} is in the way: only regular files are replaced.", {{"path", toUtf8(to)}}));
    }
}

}  // namespace

// Looks only at the first four bytes: a local file header, or the end record that begins an
// archive without entries. A ZIP with other data in front is not recognized.
bool looksLikeZip(std::span<const std::uint8_t> plaintext)
{
    static constexpr std::uint8_t kLocal[] = {'P', 'K', 3, 4};
    static constexpr std::uint8_t kEmpty[] = {'P', 'K', 5, 6};
    return plaintext.size() >= 4 &&
        (std::equal(kLocal, kLocal + 4, plaintext.begin()) || std::equal(kEmpty, kEmpty + 4, plaintext.begin()));
}

std::string extractFolderName(const std::string& lockedFileName)
{
    std::string name = lockedFileName;
    // The order matters: "photos.zip.age" loses both endings and gives "photos", while
    // "photos.age.zip" loses only the last. A name with nothing left, such as ".age", becomes
    // "extracted".
    for (const std::string_view suffix : {".age", ".zip"}) {
        if (name.size() >= suffix.size() && asciiLower(name.substr(name.size() - suffix.size())) == suffix)
            name.resize(name.size() - suffix.size());
    }
    return name.empty() || name == "." || name == ".." ? std::string("extracted") : name;
}

// The same test extractZip applies through planEntries; an empty string means the name is
// accepted.
std::string entryNameProblem(const std::string& name)
{
    return splitName(name).problem;
}

ExtractResult extractZip(std::span<const std::uint8_t> zipBytes, const ExtractRequest& request)
{
    if (!looksLikeZip(zipBytes))
        refuse(tr("The unlocked file is not a ZIP archive, so there are no files to extract."));
    zip::Archive archive;
    try {
        archive = zip::readZip(zipBytes, {.strict = true, .verify = true});
    } catch (const codecs::FormatError&) {
        refuse(tr("The ZIP archive is damaged and cannot be extracted."));
    }

    // Made before the plan, because foldsCase needs a real folder to probe. It lies beside the
    // destination so that the final move can be a rename within one file system.
    const fs::path staging = makeStagingFolder(request.parent);
    try {
        ExtractResult result;
        const std::vector<Planned> plan = planEntries(archive, foldsCase(staging), result.skipped);
        fs::path target = request.parent / fromUtf8(request.folderName);
        using WhenTaken = ExtractRequest::WhenTaken;
        if (request.whenTaken == WhenTaken::merge)
            checkExisting(target, plan);

        std::uint64_t total = 0;
        for (const Planned& item : plan) {
            if (!item.folder)
                total += item.entry->size;
        }
        std::error_code error;
        const fs::space_info space = fs::space(request.parent, error);
        // If the free space cannot be determined it counts as unlimited, and the ratio budget
        // alone applies.
        const std::uint64_t free = error ? UINT64_MAX : space.available;
        if (total > free)
            refuse(tr("The files need {size} MB, more than the {free} MB free in {folder}.",
                      {{"size", std::to_string((total + (1 << 20) - 1) >> 20)},
                       {"free", std::to_string(free >> 20)},
                       {"folder", toUtf8(request.parent)}}));
        // The floor lets small archives through that compress very well; beyond it the allowance
        // grows with the archive's size.
        const std::uint64_t ratioBudget = std::max<std::uint64_t>(
            EXTRACT_RATIO_FLOOR_BYTES, static_cast<std::uint64_t>(zipBytes.size()) * EXTRACT_RATIO_LIMIT);
        const std::string bombMessage =
            tr("The archive would expand more than {ratio} times its size; it looks like a ZIP bomb and is not "
               "extracted.",
               {{"ratio", std::to_string(EXTRACT_RATIO_LIMIT)}});
        // Judges by the sizes the entries state, before any content is written; the sink's budget
        // applies to the bytes that really come out.
        if (total > ratioBudget)
            throw UserFacingError(bombMessage);

        FileSink::Shared shared;
        shared.budget = std::min(ratioBudget, free);
        // Sizes that lie are caught by the decoders; this stops what still
        // gets past them.
        shared.budgetMessage = free < ratioBudget ? tr("The disk has no room for the files.") : bombMessage;
        shared.progress.totalBytes = total;
        shared.report = &request.progress;
        for (const Planned& item : plan) {
            const fs::path path = staging / item.relative;
            if (item.folder) {
                fs::create_directories(path, error);
            } else {
                fs::create_directories(path.parent_path(), error);
                if (!error) {
                    writeEntry(item, path, shared);
                    result.files.push_back(item.entry->name);
                }
            }
            // Covers the folder creation of both branches; writeEntry throws its own failures.
            if (error)
                refuse(tr("Cannot make the folder for {name}: {reason}.",
                          {{"name", item.entry->name}, {"reason", error.message()}}));
        }
        // Folders take their times once nothing more is written into them.
        for (auto item = plan.rbegin(); item != plan.rend(); ++item) {
            if (item->folder && item->entry->hasLastModTime())
                setModified(staging / item->relative, item->entry->lastModTime());
        }
        // Reports the final count, which the 1 MiB steps usually miss. It is also the last chance
        // to cancel, while the destination is still untouched.
        if (request.progress) {
            shared.progress.doneBytes = shared.written;
            if (!request.progress(shared.progress))
                throw ExtractCancelled();
        }

        if (request.whenTaken == WhenTaken::merge) {
            fs::create_directories(target, error);
            mergeInto(staging, target, plan);
            fs::remove_all(staging, error);
        } else {
            // Tries "photos", then "photos (2)", "photos (3)" and so on until a name is free,
            // unless the request says to refuse a taken one. Moving and testing are one call, so
            // each round acts on the name it has just tried.
            for (int n = 2;; ++n) {
                if (moveInto(staging, target, false, error))
                    break;
                if (nameTaken(error) && request.whenTaken == WhenTaken::refuse)
                    refuse(tr("{folder} already exists.", {{"folder", toUtf8(target)}}));
                if (!nameTaken(error))
                    refuse(tr("Cannot make the folder {folder}: {reason}.",
                              {{"folder", toUtf8(target)}, {"reason", error.message()}}));
                target = request.parent / fromUtf8(request.folderName + " (" + std::to_string(n) + ")");
            }
        }
        result.folder = target;
        return result;
    } catch (...) {
        // Uses an error code of its own so that a failed cleanup cannot replace the exception
        // being passed on.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
}

}  // namespace ferro::core
