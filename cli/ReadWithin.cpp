#include "ReadWithin.h"

#include "age/Crypto.h"

#include <algorithm>

namespace ferro::cli {

Bytes readWithin(std::optional<std::uint64_t> knownSize, std::uint64_t limit, const std::string& tooLarge,
                 const std::string& path, const ReadSome& readSome)
{
    const bool regular = knownSize.has_value();
    if (regular && *knownSize > limit)
        throw CliError(tooLarge);
    // A pipe or a device has its storage reserved up to the limit (address
    // space only, nothing is copied as it fills).
    Bytes bytes;
    if (regular) {
        bytes = age::makeLargeBytes(static_cast<std::size_t>(*knownSize));
        // An empty file still gets storage: the age layer compares through
        // data() and memcmp must not be given a null pointer.
        bytes.reserve(1);
    } else {
        bytes.reserve(static_cast<std::size_t>(limit) + 1);
    }
    constexpr std::size_t kStep = std::size_t{1} << 20;
    std::size_t done = 0;
    for (;;) {
        if (!regular && done == bytes.size()) {
            if (done > limit)
                throw CliError(tooLarge);
            bytes.resize(std::min<std::size_t>(done + kStep, static_cast<std::size_t>(limit) + 1));
        }
        if (regular && done == bytes.size())
            break;
        const std::size_t n = readSome(bytes.data() + done, std::min(bytes.size() - done, std::size_t{1} << 30));
        if (n == 0)
            break;
        done += n;
    }
    if (regular && done < bytes.size())
        throw CliError("Cannot read " + path + ": the file got shorter while it was read.");
    bytes.resize(done);
    return bytes;
}

std::string readPasswordLine(const std::string& what, const ReadByte& readByte)
{
    std::string line;
    line.reserve(kMaxPasswordBytes + 1);
    char c = 0;
    try {
        while (readByte(c) && c != '\n') {
            if (line.size() == kMaxPasswordBytes)
                throw CliError("The password from " + what + " is longer than 64 KiB.");
            line += c;
        }
    } catch (...) {
        core::SecretText::wipe(line);
        age::secureWipe(&c, 1);
        throw;
    }
    age::secureWipe(&c, 1);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();  // the spare capacity, this byte included, is wiped with the text
    return line;
}

}  // namespace ferro::cli
