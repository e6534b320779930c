// ferrolock: lock and unlock files from the command line with the same code
// as the application (age v1 with a password, checked before saving).
#include "CliIo.h"
#include "Console.h"

#include "age/Age.h"
#include "common/UserFacingError.h"
#include "core/Extract.h"
#include "core/FileNaming.h"
#include "core/Limits.h"
#include "core/LockJob.h"
#include "core/LockPlaintext.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace ferro::cli {

namespace {

// On Windows the descriptors are the C runtime's; a parent may pass a handle
// instead, by its value.
#ifdef _WIN32
#define FERRO_FD_HELP                                                                                                  \
    "  --passphrase-fd N        Read the password from the first line of descriptor N\n"                               \
    "                           of the C runtime (0 is standard input) or, when no\n"                                  \
    "                           descriptor has that number, of inherited handle N.\n"
#else
#define FERRO_FD_HELP "  --passphrase-fd N        Read the password from the first line of descriptor N.\n"
#endif

// FERRO_FD_HELP stands between two raw literals and the compiler joins the pieces, so on either
// system it must expand to string literals and nothing else. The limits are spelled out here as
// digits while the code takes them from core (ZIP_NAME_LIMIT, LOCKED_FILE_LIMIT_BYTES), so a
// change there has to be repeated in this text by hand.
constexpr char kUsage[] = R"(Usage:
  ferrolock lock [--output PATH | --name NAME] [--force] [PASSWORD OPTION] FILE...
  ferrolock unlock [--output PATH] [--force] [PASSWORD OPTION] FILE
  ferrolock info FILE
  ferrolock list [--print0] [PASSWORD OPTION] FILE
  ferrolock extract [-d DIR] [--force] [PASSWORD OPTION] FILE
  ferrolock --help

Commands:
  lock    Locks FILE with a password into an age file (scrypt work factor 18),
          checks that it opens again and gives back exactly the input, then
          writes it as FILE.age beside FILE. Several files are gathered into
          one ZIP archive first and written as locked-files.zip.age in the
          current folder (or NAME.zip.age with --name NAME).
  unlock  Decrypts a password-protected age file (binary or armored, from this
          program or any other age implementation) with every part checked,
          and writes the plaintext beside it: "x.age" becomes "x", any other
          name gets ".unlocked" appended. Work factors above 20 are refused.
  info    Prints the file's scrypt work factor (log2 of N) without asking for
          a password.
  list    Decrypts FILE and prints the names of the files inside the ZIP
          archive it holds, one per line (at most 500; how many more there
          are is said on standard error); nothing when the plaintext is not a
          ZIP archive. Control characters, backslashes and the Unicode
          controls that reorder or break lines are shown as \xNN or \uNNNN.
  extract Decrypts FILE and extracts the files of the ZIP archive it holds
          into a new folder named after it ("photos.zip.age" gives "photos")
          beside FILE or in DIR, printing each name as list does. Names that
          would write outside the folder, encrypted entries and damaged
          content are refused, naming the entry; symbolic links are skipped.
          Every size and CRC-32 is checked; on any failure or interruption
          nothing of the extraction is left.

Options:
  --output PATH, -o PATH   Write here instead; "-" writes to standard output.
  --name NAME              Name of the archive when locking several files;
                           characters not allowed in file names become "_".
  --force, -f              Replace an existing output file (a regular file);
                           extract: extract into an existing folder, replacing
                           regular files of the same names.
  -d DIR                   extract: make the folder in DIR.
  --passphrase-file PATH   Read the password from the first line of PATH.
)" FERRO_FD_HELP R"(  --print0                 list: the names as stored, each ended by a NUL byte
                           (like find -print0), for a pipe or a file only.
  --help, -h               Show this help.

Without a password option the password is asked on the terminal without
echo (twice when locking); without a terminal, one of the options is needed.
The password is never taken from the command line itself; its first line
may hold up to 64 KiB. The output appears only when complete (also when the
program is interrupted or killed), readable by its owner only, and an
existing file is never replaced without --force, which replaces regular
files only; a replaced file keeps its permissions. Files to lock larger than
700 MB (734003200 bytes), also from a pipe or a device, more than 500 files,
or locked files larger than 734183440 bytes are refused, as in the
application.

Exit status: 0 on success, 1 on an error (the message is printed on standard
error), 2 on a usage error.
)";

// Filled by parse and passed on as const from then on. The optional members tell an option that
// was not given from one given with an empty value, which the combination checks in parse rely on.
struct Options {
    std::string command;
    std::vector<std::string> files;
    // The value "-" stands for standard output, which ResultOutput recognizes.
    std::optional<std::string> output;
    std::optional<std::string> name;
    std::optional<std::string> directory;
    bool force = false;
    bool print0 = false;
    PasswordSource password;
};

// Works in two passes: the loop sorts the arguments without judging how they fit together, then
// the checks below it refuse combinations that make no sense for the command. That way options may
// stand before or after the command and the files. Each refusal is a UsageError, which run turns
// into exit status 2.
Options parse(int argc, char** argv)
{
    Options o;
    // Set by "--": from there on a leading dash no longer marks an option, so "lock -- -notes.txt"
    // locks a file called "-notes.txt".
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not see the value again as
        // an option or a file. The value is not looked at, which is what lets "-o -" through;
        // likewise "-o --force" writes to a file named "--force".
        auto value = [&](const char* option) -> std::string {
            if (i + 1 >= argc)
                throw UsageError(std::string(option) + " needs a value.");
            return argv[++i];
        };
        // The size test keeps a lone "-" from being treated as an option: it falls through to the
        // command and file branches.
        if (!onlyFiles && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                onlyFiles = true;
            } else if (arg == "--help" || arg == "-h") {
                o.command = "help";
                // Returns before the checks below, so "ferrolock lock --help" shows the help
                // although no file is given. An unknown option standing before --help is still
                // reported first.
                return o;
            } else if (arg == "--output" || arg == "-o") {
                o.output = value("--output");
            } else if (arg == "-d") {
                o.directory = value("-d");
            } else if (arg == "--name") {
                o.name = value("--name");
            } else if (arg == "--force" || arg == "-f") {
                o.force = true;
            } else if (arg == "--print0") {
                o.print0 = true;
            } else if (arg == "--passphrase-file") {
                o.password.file = value("--passphrase-file");
            } else if (arg == "--passphrase-fd") {
                const std::string text = value("--passphrase-fd");
                char* end = nullptr;
                const long fd = std::strtol(text.c_str(), &end, 10);
                // The empty text needs its own test, as strtol then leaves end on the terminating
                // zero and returns 0, which would pass for standard input. The test on *end
                // refuses trailing characters such as in "3x". A number too large for long comes
                // back as LONG_MAX and fails the upper bound, which also makes the cast to int
                // below lossless.
                if (text.empty() || *end != '\0' || fd < 0 || fd > 1'000'000)
                    throw UsageError("--passphrase-fd needs a descriptor number.");
                o.password.fd = static_cast<int>(fd);
            } else {
                throw UsageError("Unknown option " + arg + ".");
            }
        } else if (o.command.empty()) {
            o.command = arg;
        } else {
            o.files.push_back(arg);
        }
    }
    if (o.command.empty())
        throw UsageError("No command given.");
    // Reached by the bare word "help", which needs no file either.
    if (o.command == "help")
        return o;
    // The final fallthrough to runList in run depends on this check: a new command must be added
    // both here and there, or it would be refused or run as list.
    if (o.command != "lock" && o.command != "unlock" && o.command != "info" && o.command != "list" &&
        o.command != "extract")
        throw UsageError("Unknown command " + o.command + ".");
    // From here on there is at least one file, so the commands may call files.front() without
    // testing.
    if (o.files.empty())
        throw UsageError("No file given.");
    if (o.command != "lock" && o.files.size() > 1)
        throw UsageError(o.command + " takes one file.");
    if (o.password.file && o.password.fd)
        throw UsageError("Use either --passphrase-file or --passphrase-fd, not both.");
    // For extract, --force counts as writing but --output is refused further down, because its
    // result is a folder and not one stream of bytes.
    const bool writes = o.command == "lock" || o.command == "unlock" || o.command == "extract";
    if (!writes && (o.output || o.force))
        throw UsageError(o.command + " writes no file.");
    if (o.name && (o.command != "lock" || o.output))
        throw UsageError("--name only names the archive of a lock, without --output.");
    if (o.command == "info" && (o.password.file || o.password.fd))
        throw UsageError("info needs no password.");
    if (o.directory && o.command != "extract")
        throw UsageError("-d is an option of extract.");
    if (o.output && o.command == "extract")
        throw UsageError("extract writes a folder: use -d DIR.");
    if (o.print0 && o.command != "list")
        throw UsageError("--print0 is an option of list.");
    return o;
}

// A locked file up to the limit the application applies to the files it is
// given to unlock, which leaves room for what locking adds.
Bytes readLocked(const std::string& path)
{
    return readLimited(path, static_cast<std::uint64_t>(core::LOCKED_FILE_LIMIT_BYTES), core::lockedFileTooLarge());
}

// Where a command's result goes: written once, straight into the output
// file (no second copy in memory, nothing written twice), or into a buffer
// for standard output.
class ResultOutput {
public:
    explicit ResultOutput(std::string path) : m_path(std::move(path)) {}

    // The returned function holds a reference to this object or its buffer, so the ResultOutput
    // must stay in place until the job is done with it. For a path, no file is created by this
    // call: that happens when the job calls the function with the size of its result.
    OutputDestination destination()
    {
        if (m_path == "-")
            return age::intoBytes(m_buffer);
        return [this](std::size_t size) {
            m_file.emplace(m_path);
            return m_file->map(size);
        };
    }

    // To be called only after the job returned without an exception; the callers get this by
    // placing it after the job, so a throw skips it.
    void commit(bool replace)
    {
        // m_file is set only if the job asked for its storage under a real path. With "-" it stays
        // empty and the buffer is written out instead.
        if (m_file)
            m_file->commit(replace);
        else
            writeOutput(m_path, m_buffer, replace);
    }

private:
    std::string m_path;
    std::optional<PendingOutput> m_file;
    Bytes m_buffer;
};

// The order goes from cheap to costly: count and reported sizes, then the output name, then the
// contents, then the password, and only then the encryption. A refusal therefore comes before the
// user has typed anything.
int runLock(const Options& o)
{
    // The sizes the files report are checked before anything is read or asked.
    core::LockChoiceLimits::checkCount(o.files.size());
    // Two tallies are kept: this one adds up what the file system reports, the later one what was
    // really read. They can differ, for example for a pipe, so the first cannot replace the
    // second.
    core::LockChoiceLimits reported;
    // Has the same order as o.files and chosen; the read loop below uses one index for all three.
    std::vector<std::int64_t> sizes;
    for (const std::string& path : o.files) {
        sizes.push_back(static_cast<std::int64_t>(fileSize(path)));
        reported.checkReportedSize(baseName(path), sizes.back());
        reported.add(sizes.back());
    }
    // The contents stay null for now, since naming the output needs just the names. They are
    // filled in before the job gets the list.
    std::vector<core::ChosenFile> chosen;
    for (const std::string& path : o.files)
        chosen.push_back({baseName(path), nullptr});
    // folderOf's result is joined without adding a separator, so it has to bring its own. One file
    // "docs/a.txt" gives "docs/a.txt.age"; several files with --name trip give "trip.zip.age" in
    // the current folder, whichever folders they came from.
    std::string output;
    if (o.output)
        output = *o.output;
    else if (chosen.size() == 1)
        output = folderOf(o.files.front()) + core::lockedFileName(chosen, "");
    else
        output = core::lockedFileName(chosen, o.name.value_or(""));
    // Done early so that an existing output is refused before large files are read. The same flag
    // goes to commit at the end, when the file is put in place.
    checkOutputFree(output, o.force);

    // Read before the password is asked for: a pipe or a device shows its
    // size only here. Each file is read only up to what the limits leave, so
    // several pipes together never hold more than the limit in memory.
    core::LockChoiceLimits limits;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        // The limit and the message for exceeding it come as a pair, so the refusal names the rule
        // that this particular file ran into.
        const core::LockChoiceLimits::Read read = limits.nextRead(chosen[i].name, sizes[i]);
        auto bytes = std::make_shared<const Bytes>(
            readLimited(o.files[i], static_cast<std::uint64_t>(read.limit), read.refusal));
        // Counts the bytes actually read, not sizes[i], and must come before the move below, which
        // leaves the pointer empty.
        limits.add(static_cast<std::int64_t>(bytes->size()));
        chosen[i].bytes = std::move(bytes);
    }
    // The true asks for the password twice, as a typing mistake here would lock the files under an
    // unknown password; decryptFileTo passes false.
    const core::SecretText password = readPassword(o.password, true);
    ResultOutput result(output);
    core::lockJobTo(chosen, password.view(), result.destination());
    result.commit(o.force);
    return 0;
}

// Checks the file, asks for the password and decrypts; the plaintext goes
// where destination says once the password proved right.
void decryptFileTo(const Options& o, const OutputDestination& destination)
{
    const Bytes locked = readLocked(o.files.front());
    // Header problems and a work factor above the limit are reported before
    // a password is asked for.
    age::readWorkFactor(locked);
    const core::SecretText password = readPassword(o.password, false);
    core::unlockJobTo(locked, password.view(), destination);
}

// For list and extract, which need the whole plaintext in memory to work on the archive. The
// destination writes into the local variable, which is complete when decryptFileTo returns.
Bytes decryptFile(const Options& o)
{
    Bytes plain;
    decryptFileTo(o, age::intoBytes(plain));
    return plain;
}

int runUnlock(const Options& o)
{
    // Without --output the result lands beside the locked file: "docs/x.age" becomes "docs/x".
    const std::string output =
        o.output ? *o.output : folderOf(o.files.front()) + core::unlockedFileName(baseName(o.files.front()));
    checkOutputFree(output, o.force);
    // The output file is made only once the password proved right; a later
    // failure wipes what was written and drops it.
    ResultOutput result(output);
    decryptFileTo(o, result.destination());
    result.commit(o.force);
    return 0;
}

// The number printed is the exponent, so 18 means N = 2^18 = 262144.
int runInfo(const Options& o)
{
    std::cout << age::readWorkFactor(readLocked(o.files.front())) << '\n';
    return 0;
}

int runList(const Options& o)
{
    // Checked before decrypting, so the user is not asked for a password in vain. Stored names may
    // hold control characters that a terminal would act on.
    if (o.print0 && standardOutputIsTerminal())
        throw UsageError("--print0 writes names as stored: send them to a pipe or a file.");
    const Bytes plain = decryptFile(o);
    // The names beyond what is shown are only counted: the central
    // directory is walked, no archive model is built.
    std::string shown;
    // Counts names beyond the limit too, while shown stops growing at ZIP_NAME_LIMIT. With 503
    // files, 500 names are printed and the count leaves 3 for the message below.
    std::size_t count = 0;
    bool nulInName = false;
    core::forEachZipName(plain, [&](const std::string& name) {
        if (count < core::ZIP_NAME_LIMIT) {
            if (!o.print0) {
                shown += printableName(name);
                shown += '\n';
            } else if (name.find('\0') == std::string::npos) {
                shown += name;
                shown += '\0';
            } else {
                // Names past the limit are not tested, as they are not printed.
                nulInName = true;  // it would end its record early
                return false;
            }
        }
        ++count;
        return true;
    });
    if (nulInName)
        throw CliError("An entry name holds a NUL byte; list the file without --print0.");
    // Printed only after the walk, so an error on the way leaves standard output empty instead of
    // holding part of a list. The flush puts the names out before the note on standard error.
    std::cout << shown << std::flush;
    if (count > core::ZIP_NAME_LIMIT)
        std::cerr << (count - core::ZIP_NAME_LIMIT) << " more files are not shown.\n";
    return 0;
}

// Settles the target folder and refuses a taken one before asking for the password, then decrypts
// into memory and extracts from there. Names are printed only after the extraction succeeded.
int runExtract(const Options& o)
{
    const std::string& locked = o.files.front();
    std::string parent = o.directory ? *o.directory : folderOf(locked);
    // Empty when the locked file was given without a folder. The "." also keeps parent.back()
    // below valid, which an empty string would not allow.
    if (parent.empty())
        parent = ".";
    core::ExtractRequest request;
    // The program's texts are UTF-8. Going through u8string tells path so; from a plain string,
    // Windows would read the bytes in its own code page.
    request.parent = std::filesystem::path(std::u8string(parent.begin(), parent.end()));
    request.folderName = core::extractFolderName(baseName(locked));
    // Avoids a doubled separator: "out/" and "out" both give "out/photos". The joined text serves
    // the check and its message, while the extraction gets parent and folder name separately.
    const bool separated = parent.back() == '/' || parent.back() == '\\';
    const std::string target = (separated ? parent : parent + "/") + request.folderName;
    if (pathExists(target) && !o.force)
        throw CliError(target + " already exists; --force extracts into it, replacing files of the same names.");
    // Passed along as well because the check above ran before the password was asked for, and the
    // folder may have appeared since.
    request.whenTaken = o.force ? core::ExtractRequest::WhenTaken::merge : core::ExtractRequest::WhenTaken::refuse;
    const Bytes plain = decryptFile(o);
    if (!core::looksLikeZip(plain))
        throw CliError(locked +
                       " does not hold a ZIP archive, so there are no files to extract; unlock gives its content.");
    // Returns false once an interruption was noted. This is how a signal reaches the extraction
    // while its usual handling is deferred below.
    request.progress = [](const core::ExtractProgress&) { return !interrupted(); };
    core::ExtractResult result;
    // Must be matched by endInterruption on every way out, which is why it is called after success
    // and in both handlers. A new return or throw in between would need it too.
    deferInterruption();
    try {
        result = core::extractZip(plain, request);
    } catch (const core::ExtractCancelled&) {
        endInterruption();
        throw CliError("Interrupted; nothing was extracted.");
    } catch (...) {
        endInterruption();
        throw;
    }
    endInterruption();
    std::string shown;
    for (const std::string& name : result.files) {
        shown += printableName(name);
        shown += '\n';
    }
    std::cout << shown << std::flush;
    // Goes to standard error so that standard output lists extracted files only.
    for (const std::string& name : result.skipped)
        std::cerr << printableName(name) << ": a symbolic link, not extracted.\n";
    return 0;
}

}  // namespace

// The one place where exceptions become messages and exit statuses: 2 for a usage error, 1 for all
// others caught here. The commands just throw, which lets their local objects clean up on the way.
int run(int argc, char** argv)
{
    // Comes before any command runs, so it is in place when the first output is begun.
    installSignalCleanup();
    try {
        const Options o = parse(argc, argv);
        if (o.command == "help") {
            std::cout << kUsage;
            return 0;
        }
        if (o.command == "lock")
            return runLock(o);
        if (o.command == "unlock")
            return runUnlock(o);
        if (o.command == "info")
            return runInfo(o);
        if (o.command == "extract")
            return runExtract(o);
        // Only list is left, as parse has refused every other word.
        return runList(o);
    } catch (const UsageError& e) {
        std::cerr << "ferrolock: " << e.what() << "\nTry 'ferrolock --help'.\n";
        return 2;
    } catch (const UserFacingError& e) {
        std::cerr << e.message() << '\n';
        return 1;
    } catch (const CliError& e) {
        std::cerr << e.what() << '\n';
        return 1;
    } catch (const core::LimitError& e) {
        std::cerr << e.what() << '\n';
        // The handlers are tried in order, so the specific ones have to stay above std::exception,
        // which would otherwise take bad_alloc with its less helpful text.
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "Not enough memory.\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "ferrolock: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace ferro::cli

int main(int argc, char** argv)
{
    ferro::cli::setUpStandardStreams();
    // Replaces argv from here on, including the count: run gets arguments.size(), not argc.
    std::vector<std::string> arguments = ferro::cli::commandLineArguments(argc, argv);
    // Points into the strings of arguments, which must therefore neither change nor go away while
    // run works. The loop takes each string by reference for the same reason, as a copy would be
    // gone after its turn.
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    // Keeps the convention that argv[argc] is null; the count passed to run leaves this entry out.
    pointers.push_back(nullptr);
    return ferro::cli::run(static_cast<int>(arguments.size()), pointers.data());
}
