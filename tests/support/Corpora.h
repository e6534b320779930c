// Where the codecs' reference corpora lie for the tests that compare with
// them: the folder named by FERRO_CORPORA when set, else the one the build
// was configured with (FERRO_CORPORA_DIR, from ferro_test_support): by
// default the cache that scripts/corpora fills from Debian's source packages.
//
// One lookup and one rule for every suite: a codec's folder that is missing or
// holds no file makes its tests skip, with a message naming the folder, so a
// checkout without the corpora still passes. A folder named by FERRO_CORPORA
// is taken as given: there the same message fails the test, since a skip would
// hide a typo.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// One folder of the corpora and the files in it.
struct CorpusFolder {
    std::filesystem::path dir;                 // where the files were looked for
    std::vector<std::filesystem::path> files;  // the regular files in it, sorted by name
    std::string problem;                       // why there are none; empty when there are
    bool named = false;                        // the root came from FERRO_CORPORA

    bool usable() const { return problem.empty(); }
};

// The files of one codec's folder ("xz", "zstd", "bzip2"), or of a folder
// inside it ("zstd", "golden-compression"), with the reason when there are none.
inline CorpusFolder corpusFolder(std::string_view codec, std::string_view inside = {})
{
    CorpusFolder folder;
    const char* env = std::getenv("FERRO_CORPORA");
    folder.named = env && *env;
    const std::filesystem::path root = corporaRoot();
    if (root.empty()) {
        folder.problem = "no folder of reference corpora is named (FERRO_CORPORA, or FERRO_CORPORA_DIR when building)";
        return folder;
    }
    folder.dir = root / codec;
    if (!inside.empty())
        folder.dir /= inside;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder.dir, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            folder.files.push_back(it->path());
    std::sort(folder.files.begin(), folder.files.end());
    if (folder.files.empty())
        folder.problem = "the reference corpus folder " + folder.dir.string() +
            " is missing or empty (scripts/corpora fetches the corpora)";
    return folder;
}

}  // namespace ferro::testing

// In a test: skips it when the folder has no files, or fails it when the
// folder was named by FERRO_CORPORA; either way the message names the folder.
#define FERRO_REQUIRE_CORPUS(folder)                                                                                   \
    do {                                                                                                               \
        if (!(folder).usable()) {                                                                                      \
            if ((folder).named)                                                                                        \
                FAIL() << (folder).problem;                                                                            \
            else                                                                                                       \
                GTEST_SKIP() << (folder).problem;                                                                      \
        }                                                                                                              \
    } while (false)
