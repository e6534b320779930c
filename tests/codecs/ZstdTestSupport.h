// What the zstd decoder and encoder tests share: the names they take from
// the ZIP tests' helpers and the zstd folder of the reference corpora.
#pragma once

#include "Corpora.h"

#include "../zip/ZipTestSupport.h"
#include "codecs/Zstd.h"

#include <filesystem>

using namespace ferro::codecs;
namespace fs = std::filesystem;
using ferro::zip::test::readFile;
using ferro::zip::test::run;
using ferro::zip::test::TempDir;
using ferro::zip::test::writeFile;

namespace zstd_test {

}  // namespace zstd_test
