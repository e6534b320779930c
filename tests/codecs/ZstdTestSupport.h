// What the zstd decoder and encoder tests share: the names they take from
// the ZIP tests' helpers and the zstd folder of the reference corpora.
#pragma once

#include "Corpora.h"

#include "../zip/ZipTestSupport.h"
#include "codecs/Zstd.h"

#include <filesystem>

using namespace ferro::codecs;
namespace fs = std::filesystem;
using ferro::testing::zip::readFile;
using ferro::testing::zip::run;
using ferro::testing::zip::TempDir;
using ferro::testing::zip::writeFile;

namespace ferro::testing::zstd {

}  // namespace ferro::testing::zstd
