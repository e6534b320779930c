// ZIP writer and reader throughput beside their peers:
//   - one ~100 MB file zipped at level 1 vs zlib level 1 (raw deflate) directly;
//   - 16 files zipped with parallel entries vs single-stream zlib over the same bytes;
//   - listing a 100,000-entry archive vs Python's zipfile on the same file;
//   - listing the names of 20,000 symbolic links with 64 KiB targets each
//     (3.5 MB), names only and as a full read, vs Python's zipfile;
//   - hostile listings: 100 entries with 64 KiB names and central extra
//     fields full of Unicode path fields (13 MB), and the window's listing of
//     1,000,000 records (its first 500 names), with the peak resident size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/LockPlaintext.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

namespace {

using ferro::zip::Bytes;
using ferro::zip::SharedBytes;

// Text-like data that deflates at about 3:1, like documents and logs.
SharedBytes makeText(std::size_t size, std::uint32_t seed)
{
    static const char* const words[] = {"lock ",  "file ", "password ", "archive ", "entry ", "zip ",   "data ",
                                        "chunk ", "key ",  "header ",   "the ",     "and ",   "of ",    "to ",
                                        "1024 ",  "2026 ", "check\n",   "value ",   "name ",  "size\n", "block "};
    Bytes out;
    out.reserve(size + 16);
    std::uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1664525 + 1013904223;
        const char* w = words[(x >> 16) % (sizeof words / sizeof *words)];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        if ((x & 0xFF) == 7)
            out.push_back(static_cast<std::uint8_t>('A' + (x >> 8) % 26));
    }
    out.resize(size);
    return std::make_shared<const Bytes>(std::move(out));
}

std::size_t zlibLevel1(const Bytes& in, Bytes& out)
{
    z_stream zs{};
    deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&zs, in.size()));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    const std::size_t n = zs.total_out;
    deflateEnd(&zs);
    return n;
}

constexpr std::size_t kOneFileBytes = 100u << 20;
constexpr int kManyFiles = 16;
constexpr std::size_t kManyFileBytes = 8u << 20;

const SharedBytes& oneFile()
{
    static SharedBytes data = makeText(kOneFileBytes, 1);
    return data;
}

const std::vector<SharedBytes>& manyFiles()
{
    static std::vector<SharedBytes> files = [] {
        std::vector<SharedBytes> v;
        for (int i = 0; i < kManyFiles; ++i)
            v.push_back(makeText(kManyFileBytes, 100 + i));
        return v;
    }();
    return files;
}

ferro::zip::Archive archiveOf(const std::vector<SharedBytes>& files)
{
    ferro::zip::Archive archive;
    for (std::size_t i = 0; i < files.size(); ++i) {
        ferro::zip::ArchiveEntry e("file" + std::to_string(i) + ".txt", files[i]->size(),
                                   ferro::zip::BytesContent{files[i]});
        e.setLastModTime(1700000000);
        archive.addEntry(std::move(e));
    }
    return archive;
}

void BM_OneFile_Zip(benchmark::State& state)
{
    const auto archive = archiveOf({oneFile()});
    for (auto _ : state)
        benchmark::DoNotOptimize(ferro::zip::writeZip(archive));
    state.SetBytesProcessed(state.iterations() * kOneFileBytes);
}

void BM_OneFile_ZlibLevel1Peer(benchmark::State& state)
{
    Bytes out;
    for (auto _ : state)
        benchmark::DoNotOptimize(zlibLevel1(*oneFile(), out));
    state.SetBytesProcessed(state.iterations() * kOneFileBytes);
}

void BM_ManyFiles_ZipParallel(benchmark::State& state)
{
    const auto archive = archiveOf(manyFiles());
    for (auto _ : state)
        benchmark::DoNotOptimize(ferro::zip::writeZip(archive));
    state.SetBytesProcessed(state.iterations() * kManyFiles * kManyFileBytes);
    state.counters["threads"] = std::thread::hardware_concurrency();
}

void BM_ManyFiles_ZipSequential(benchmark::State& state)
{
    const auto archive = archiveOf(manyFiles());
    for (auto _ : state)
        benchmark::DoNotOptimize(ferro::zip::writeZip(archive, {.threads = 1}));
    state.SetBytesProcessed(state.iterations() * kManyFiles * kManyFileBytes);
}

void BM_ManyFiles_ZlibSingleStreamPeer(benchmark::State& state)
{
    Bytes all;
    for (const auto& f : manyFiles())
        all.insert(all.end(), f->begin(), f->end());
    Bytes out;
    for (auto _ : state)
        benchmark::DoNotOptimize(zlibLevel1(all, out));
    state.SetBytesProcessed(state.iterations() * all.size());
}

// Writes the archive to a file of that name in the temporary folder.
std::filesystem::path writeTemporaryZip(const ferro::zip::Archive& archive, const char* name)
{
    const Bytes zip = ferro::zip::writeZip(archive);
    auto p = std::filesystem::temp_directory_path() / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());
    return p;
}

constexpr int kListEntries = 100000;

const std::filesystem::path& listArchivePath()
{
    static std::filesystem::path path = [] {
        ferro::zip::Archive archive;
        for (int i = 0; i < kListEntries; ++i) {
            auto content = std::make_shared<const Bytes>(Bytes(16, static_cast<std::uint8_t>(i)));
            ferro::zip::ArchiveEntry e("folder" + std::to_string(i / 1000) + "/file" + std::to_string(i) + ".txt",
                                       content->size(), ferro::zip::BytesContent{content});
            e.setLastModTime(1700000000 + i);
            archive.addEntry(std::move(e));
        }
        return writeTemporaryZip(archive, "ferro-bench-100k.zip");
    }();
    return path;
}

// Opens the file and lists every entry name, as Python's namelist() does. The
// file is mapped, as a lister over files would do; the application itself
// lists a plaintext that is already in memory.
void BM_List100k_Ours(benchmark::State& state)
{
    const auto& path = listArchivePath();
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        const std::size_t size = std::filesystem::file_size(path);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        close(fd);
        if (map == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            break;
        }
        auto archive = ferro::zip::readZip(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(map), size));
        std::size_t names = 0;
        for (const auto& e : archive)
            names += !e.name.empty();
        if (names != kListEntries)
            state.SkipWithError("wrong entry count");
        // Python's figure ends while its ZipFile is still alive; so does ours.
        state.PauseTiming();
        archive = {};
        munmap(map, size);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kListEntries);
}

// Python's own timer around ZipFile(path).namelist(), so interpreter start-up
// is not counted.
void timePythonNamelist(benchmark::State& state, const std::filesystem::path& path, int entries)
{
    const std::string command =
        "python3 -c \"import zipfile,time,sys\nt=time.perf_counter()\nn=zipfile.ZipFile(sys.argv[1]).namelist()\n"
        "assert len(n)==" +
        std::to_string(entries) + "\nprint(time.perf_counter()-t)\" '" + path.string() + "'";
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        double seconds = -1;
        if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1)
            seconds = -1;
        if (pipe)
            pclose(pipe);
        if (seconds < 0) {
            state.SkipWithError("python3 with zipfile is not available");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

void BM_List100k_PythonZipfilePeer(benchmark::State& state)
{
    timePythonNamelist(state, listArchivePath(), kListEntries);
}

constexpr int kLinks = 20000;

const std::filesystem::path& linksArchivePath()
{
    static std::filesystem::path path = [] {
        ferro::zip::Archive archive;
        const std::string target(64 * 1024, 'a');
        for (int i = 0; i < kLinks; ++i) {
            ferro::zip::ArchiveEntry e("link-" + std::to_string(i), target.size());
            e.mode = 0120777;
            e.symlinkTarget = target;
            archive.addEntry(std::move(e));
        }
        return writeTemporaryZip(archive, "ferro-bench-links.zip");
    }();
    return path;
}

Bytes readWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// What the application and `ferrolock list` do with an unlocked plaintext.
void BM_ListLinks20k_Names(benchmark::State& state)
{
    const Bytes zip = readWhole(linksArchivePath());
    for (auto _ : state) {
        const auto names = ferro::zip::listZipEntryNames(zip);
        if (names.size() != kLinks)
            state.SkipWithError("wrong entry count");
    }
    state.SetItemsProcessed(state.iterations() * kLinks);
}

// A full read, as the command-line codec tool lists (with link targets).
void BM_ListLinks20k_ReadZip(benchmark::State& state)
{
    const Bytes zip = readWhole(linksArchivePath());
    for (auto _ : state) {
        const auto archive = ferro::zip::readZip(std::span<const std::uint8_t>(zip));
        if (archive.count() != kLinks)
            state.SkipWithError("wrong entry count");
    }
    state.SetItemsProcessed(state.iterations() * kLinks);
}

void BM_ListLinks20k_PythonZipfilePeer(benchmark::State& state)
{
    timePythonNamelist(state, linksArchivePath(), kLinks);
}

void put16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// One empty stored local header named "x", then the central records given by
// record(i) for i < count, all pointing at it, then the end record.
template <typename Record>
Bytes hostileArchive(std::size_t count, Record&& record)
{
    Bytes out;
    put32(out, 0x04034b50), put16(out, 10), put16(out, 0), put16(out, 0), put32(out, 0), put32(out, 0);
    put32(out, 0), put32(out, 0), put16(out, 1), put16(out, 0), out.push_back('x');
    const std::size_t directory = out.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto [name, extra] = record(i);
        put32(out, 0x02014b50), put16(out, 20), put16(out, 10), put16(out, 0), put16(out, 0), put32(out, 0);
        put32(out, 0), put32(out, 0), put32(out, 0), put16(out, static_cast<std::uint32_t>(name.size()));
        put16(out, static_cast<std::uint32_t>(extra.size())), put16(out, 0), put16(out, 0), put16(out, 0);
        put32(out, 0), put32(out, 0);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), extra.begin(), extra.end());
    }
    const std::size_t size = out.size() - directory;
    put32(out, 0x06054b50), put16(out, 0), put16(out, 0), put16(out, 0xFFFF), put16(out, 0xFFFF);
    put32(out, static_cast<std::uint32_t>(size)), put32(out, static_cast<std::uint32_t>(directory)), put16(out, 0);
    return out;
}

double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Each name 65,535 bytes, each extra field area 65,535 bytes of Unicode path
// fields whose CRC-32 matches nothing: every field compares the name's CRC.
void BM_ListUnicodePathFields(benchmark::State& state)
{
    constexpr std::size_t kEntries = 100;
    const Bytes zip = hostileArchive(kEntries, [](std::size_t i) {
        std::string name(65535, 'n');
        name[0] = static_cast<char>('a' + i % 26);
        Bytes extra;
        while (extra.size() + 9 <= 65535) {
            put16(extra, 0x7075), put16(extra, 5), extra.push_back(1), put32(extra, 0xDEADBEEF);
        }
        return std::pair{name, extra};
    });
    for (auto _ : state) {
        std::size_t count = 0;
        ferro::zip::forEachEntryName(zip, [&](const std::string&, bool) { return ++count > 0; });
        if (count != kEntries)
            state.SkipWithError("wrong entry count");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * zip.size()));
}

// The window's listing of an archive of a million records: it shows 500.
void BM_WindowListing1M(benchmark::State& state)
{
    constexpr std::size_t kRecords = 1000000;
    const Bytes zip = hostileArchive(kRecords, [](std::size_t i) {
        return std::pair{"folder/file-" + std::to_string(i), Bytes{}};
    });
    const double before = peakResidentMiB();
    for (auto _ : state) {
        const auto names = ferro::core::listZipNames(zip);
        if (names.size() != ferro::core::ZIP_NAME_LIMIT)
            state.SkipWithError("wrong name count");
    }
    state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - before;
}

}  // namespace

BENCHMARK(BM_ListUnicodePathFields)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WindowListing1M)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OneFile_Zip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OneFile_ZlibLevel1Peer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ManyFiles_ZipParallel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ManyFiles_ZipSequential)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ManyFiles_ZlibSingleStreamPeer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_List100k_Ours)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_List100k_PythonZipfilePeer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

BENCHMARK(BM_ListLinks20k_Names)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ListLinks20k_ReadZip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ListLinks20k_PythonZipfilePeer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK_MAIN();
