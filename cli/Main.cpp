// ferrolock: lock and unlock files from the command line with the same code
// as the application (age v1 with a password, checked before saving).
#include "CliIo.h"

#include "age/Age.h"
#include "common/UserFacingError.h"
#include "core/FileNaming.h"
#include "core/Limits.h"
#include "core/LockJob.h"
#include "core/LockPlaintext.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace ferro::cli {

namespace {

constexpr char kUsage[] = R"(Usage:
  ferrolock lock [--output PATH | --name NAME] [--force] [PASSWORD OPTION] FILE...
  ferrolock unlock [--output PATH] [--force] [PASSWORD OPTION] FILE
  ferrolock info FILE
  ferrolock list [PASSWORD OPTION] FILE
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
          archive it holds, one per line (at most 500); nothing when the
          plaintext is not a ZIP archive.

Options:
  --output PATH, -o PATH   Write here instead; "-" writes to standard output.
  --name NAME              Name of the archive when locking several files;
                           characters not allowed in file names become "_".
  --force, -f              Replace an existing output file.
  --passphrase-file PATH   Read the password from the first line of PATH.
  --passphrase-fd N        Read the password from the first line of descriptor N.
  --help, -h               Show this help.

Without a password option the password is asked on the terminal without
echo (twice when locking); without a terminal, one of the options is needed.
The password is never taken from the command line itself. The output appears
only when complete, and an existing file is never replaced without --force.
Files larger than 700 MB (734003200 bytes), or more than 500 files, are
refused, as in the application.

Exit status: 0 on success, 1 on an error (the message is printed on standard
error), 2 on a usage error.
)";

struct Options {
    std::string command;
    std::vector<std::string> files;
    std::optional<std::string> output;
    std::optional<std::string> name;
    bool force = false;
    PasswordSource password;
};

Options parse(int argc, char** argv)
{
    Options o;
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* option) -> std::string {
            if (i + 1 >= argc)
                throw UsageError(std::string(option) + " needs a value.");
            return argv[++i];
        };
        if (!onlyFiles && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                onlyFiles = true;
            } else if (arg == "--help" || arg == "-h") {
                o.command = "help";
                return o;
            } else if (arg == "--output" || arg == "-o") {
                o.output = value("--output");
            } else if (arg == "--name") {
                o.name = value("--name");
            } else if (arg == "--force" || arg == "-f") {
                o.force = true;
            } else if (arg == "--passphrase-file") {
                o.password.file = value("--passphrase-file");
            } else if (arg == "--passphrase-fd") {
                const std::string text = value("--passphrase-fd");
                char* end = nullptr;
                const long fd = std::strtol(text.c_str(), &end, 10);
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
    if (o.command == "help")
        return o;
    if (o.command != "lock" && o.command != "unlock" && o.command != "info" && o.command != "list")
        throw UsageError("Unknown command " + o.command + ".");
    if (o.files.empty())
        throw UsageError("No file given.");
    if (o.command != "lock" && o.files.size() > 1)
        throw UsageError(o.command + " takes one file.");
    if (o.password.file && o.password.fd)
        throw UsageError("Use either --passphrase-file or --passphrase-fd, not both.");
    const bool writes = o.command == "lock" || o.command == "unlock";
    if (!writes && (o.output || o.force))
        throw UsageError(o.command + " writes no file.");
    if (o.name && (o.command != "lock" || o.output))
        throw UsageError("--name only names the archive of a lock, without --output.");
    if (o.command == "info" && (o.password.file || o.password.fd))
        throw UsageError("info needs no password.");
    return o;
}

std::string megabytes() { return std::to_string(core::LOCK_LIMIT_BYTES / (1024 * 1024)); }

// Fails early, before the slow key derivation, when the output may not be written.
void checkOutputFree(const std::string& path, bool force)
{
    if (path != "-" && !force && pathExists(path))
        throw CliError(path + " already exists; use --force to replace it.");
}

// Where a command's result goes: written once, straight into the output
// file (no second copy in memory, nothing written twice), or into a buffer
// for standard output.
class ResultOutput {
public:
    explicit ResultOutput(std::string path) : m_path(std::move(path)) {}

    std::function<std::uint8_t*(std::size_t)> destination()
    {
        if (m_path == "-")
            return age::intoBytes(m_buffer);
        return [this](std::size_t size) {
            m_file.emplace(m_path);
            return m_file->map(size);
        };
    }

    void commit(bool replace)
    {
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

int runLock(const Options& o)
{
    if (o.files.size() > static_cast<std::size_t>(core::MAX_FILES_PER_CHOICE))
        throw CliError("Choose up to 500 files at a time.");
    std::uint64_t total = 0;
    for (const std::string& path : o.files) {
        const std::uint64_t size = fileSize(path);
        if (size > static_cast<std::uint64_t>(core::LOCK_LIMIT_BYTES))
            throw CliError(baseName(path) + " is larger than " + megabytes() + " MB.");
        total += size;
        if (total > static_cast<std::uint64_t>(core::LOCK_LIMIT_BYTES))
            throw CliError("Together the files are larger than " + megabytes() + " MB.");
    }
    std::vector<core::ChosenFile> chosen;
    for (const std::string& path : o.files)
        chosen.push_back({baseName(path), nullptr});
    std::string output;
    if (o.output)
        output = *o.output;
    else if (chosen.size() == 1)
        output = folderOf(o.files.front()) + core::lockedFileName(chosen, "");
    else
        output = core::lockedFileName(chosen, o.name.value_or(""));
    checkOutputFree(output, o.force);

    std::string password = readPassword(o.password, true);
    ResultOutput result(output);
    try {
        if (chosen.size() == 1) {
            // One file is locked as it is, straight from its mapping.
            const MappedFile plain(o.files.front());
            core::lockBytesTo(plain.bytes(), password, result.destination());
        } else {
            for (std::size_t i = 0; i < chosen.size(); ++i)
                chosen[i].bytes = std::make_shared<const Bytes>(readWholeFile(o.files[i]));
            core::lockJobTo(chosen, password, result.destination());
        }
    } catch (...) {
        wipe(password);
        throw;
    }
    wipe(password);
    result.commit(o.force);
    return 0;
}

// Checks the file, asks for the password and decrypts; the plaintext goes
// where destination says once the password proved right.
void decryptFileTo(const Options& o, const std::function<std::uint8_t*(std::size_t)>& destination)
{
    const std::string& path = o.files.front();
    if (fileSize(path) > static_cast<std::uint64_t>(core::LOCK_LIMIT_BYTES))
        throw CliError("The file is larger than " + megabytes() + " MB.");
    const MappedFile locked(path);
    // Header problems and a work factor above the limit are reported before
    // a password is asked for.
    age::readWorkFactor(locked.bytes());
    std::string password = readPassword(o.password, false);
    try {
        core::unlockJobTo(locked.bytes(), password, destination);
    } catch (...) {
        wipe(password);
        throw;
    }
    wipe(password);
}

Bytes decryptFile(const Options& o)
{
    Bytes plain;
    decryptFileTo(o, age::intoBytes(plain));
    return plain;
}

int runUnlock(const Options& o)
{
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

int runInfo(const Options& o)
{
    const std::string& path = o.files.front();
    if (fileSize(path) > static_cast<std::uint64_t>(core::LOCK_LIMIT_BYTES))
        throw CliError("The file is larger than " + megabytes() + " MB.");
    std::cout << age::readWorkFactor(MappedFile(path).bytes()) << '\n';
    return 0;
}

int runList(const Options& o)
{
    const Bytes plain = decryptFile(o);
    for (const std::string& name : core::listZipNames(plain, core::ZIP_NAME_LIMIT))
        std::cout << name << '\n';
    return 0;
}

}  // namespace

int run(int argc, char** argv)
{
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
    return ferro::cli::run(argc, argv);
}
