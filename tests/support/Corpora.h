// Where the codecs' reference corpora lie for the tests that compare with
// them: the folder named by FERRO_CORPORA when set, else the one the build
// found beside the checkout (FERRO_CORPORA_DIR, from ferro_test_support).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ferro::testing {

// The corpora root, whether or not it exists; empty when nothing names one.
inline std::filesystem::path corporaRoot()
{
    if (const char* env = std::getenv("FERRO_CORPORA"); env && *env)
        return env;
#ifdef FERRO_CORPORA_DIR
    return FERRO_CORPORA_DIR;
#else
    return {};
#endif
}

// One codec's folder of the corpora ("xz", "zstd", "bzip2"), or nullopt when
// it is not there, so a test can skip instead of failing on a machine
// without the corpora. A folder named by FERRO_CORPORA is taken as given:
// asking for it and getting a skip would hide a typo.
inline std::optional<std::filesystem::path> corpusDir(std::string_view codec)
{
    const std::filesystem::path root = corporaRoot();
    if (root.empty())
        return std::nullopt;
    const std::filesystem::path dir = root / codec;
    const char* env = std::getenv("FERRO_CORPORA");
    if (!(env && *env) && !std::filesystem::exists(dir))
        return std::nullopt;
    return dir;
}

}  // namespace ferro::testing
