// Fuzzes extraction as a whole: archives of any shape are extracted into a
// folder of their own. No crash, no sanitizer report; a failure leaves the
// folder empty, a success writes only below the new folder and only names
// the rules accept. The name rules alone are also checked on raw input: an
// accepted name never climbs out, whatever its separators.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include <unistd.h>

#include "common/UserFacingError.h"
#include "core/Extract.h"

namespace fs = std::filesystem;

namespace {

void checkNameRule(const std::string& name)
{
    if (!ferro::core::entryNameProblem(name).empty())
        return;
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        std::abort();
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            std::abort();
        start = end + 1;
    }
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    checkNameRule(std::string(reinterpret_cast<const char*>(data), size));

    static const fs::path base = fs::temp_directory_path() / ("ferro-fuzz-extract-" + std::to_string(::getpid()));
    const fs::path parent = base / "in";
    std::error_code ignored;
    fs::remove_all(base, ignored);
    fs::create_directories(parent);

    bool extracted = false;
    try {
        ferro::core::ExtractRequest request{parent, "out"};
        const ferro::core::ExtractResult result = ferro::core::extractZip({data, size}, request);
        extracted = true;
        for (const std::string& name : result.files) {
            if (!ferro::core::entryNameProblem(name).empty())
                std::abort();
        }
    } catch (const ferro::UserFacingError&) {
    } catch (const ferro::core::ExtractCancelled&) {
        std::abort();  // nothing here cancels
    }
    // Only the new folder, and only after a success, in the parent; nothing
    // beside the parent.
    std::size_t inParent = 0;
    for (const auto& item : fs::directory_iterator(parent)) {
        if (!extracted || item.path().filename() != "out")
            std::abort();
        ++inParent;
    }
    if (extracted != (inParent == 1))
        std::abort();
    std::size_t inBase = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(base))
        ++inBase;
    if (inBase != 1)
        std::abort();
    fs::remove_all(base, ignored);
    return 0;
}
