# The formats' reference libraries: oracles for the tests and fuzz targets and
# peers for the benchmarks, never linked into the product. Found once here for
# tests/, bench/ and fuzz/ (zlib and OpenSSL are the product's own, found by
# the top-level CMakeLists.txt).
#   PkgConfig::ZSTD    libzstd
#   PkgConfig::LZMA    liblzma
#   BZip2::BZip2       libbz2
#   PkgConfig::XXHASH  libxxhash
#   PkgConfig::SODIUM  libsodium
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(BZip2 REQUIRED)
