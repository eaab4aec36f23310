// Reading packed archive entries against plain-file reads of the same bytes, and reading a large
// archive header against parsing its JSON alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <json/reader.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "runtime/common/archive/app_archive.h"
#include "runtime/common/archive/tests/archive_writer.h"

namespace {

namespace fs = std::filesystem;
using runtime::testing::ArchiveWriter;

// Times reads of 16 KiB entries from a packed archive beside reads of plain files holding the same
// bytes, and header reading beside a bare JSON parse. One fixture, built on first use, writes a
// temporary directory with both archives and the plain files; the benchmarks share it and only
// read from it. Each fetches the fixture before its timed loop, so building it is not measured.
// The entry loops step through the files by a counter modulo kEntries, so successive iterations
// touch different files.
constexpr size_t kEntrySize = 16 * 1024;
constexpr int kEntries = 64;

struct Fixture {
  Fixture() {
    // mkdtemp replaces the X's in place and returns the same array, so this has to be a writable
    // local rather than a pointer to a literal.
    char pattern[] = "/tmp/brontile-archive-bench-XXXXXX";
    dir = mkdtemp(pattern);
    ArchiveWriter writer;
    std::string bytes(kEntrySize, 'x');
    for (int i = 0; i < kEntries; ++i) {
      // Only the first byte differs, with a period of 26: files 0, 26 and 52 all start with 'a'.
      // The size stays at kEntrySize for every file.
      bytes[0] = static_cast<char>('a' + i % 26);
      writer.AddFile("src/file" + std::to_string(i) + ".js", bytes);
      // The temporary stream is destroyed at the end of the statement, which flushes and closes
      // each file before the next is made.
      std::ofstream(dir / ("plain" + std::to_string(i) + ".js"), std::ios::binary) << bytes;
    }
    archive = dir / "app.vult";
    writer.Write(archive);

    ArchiveWriter big;
    // Spreads the entries over 100 directories of 100 files each; entry 205 lands in dir5.
    for (int i = 0; i < 10000; ++i)
      big.AddFile("dir" + std::to_string(i % 100) + "/entry" + std::to_string(i) + ".js", "x");
    // Taken from the same writer as big_archive, with no entry added in between, so both header
    // benchmarks deal with one set of entries.
    big_json = big.HeaderJson();
    big_archive = dir / "big.vult";
    big.Write(big_archive);
  }
  ~Fixture() { fs::remove_all(dir); }

  fs::path dir, archive, big_archive;
  std::string big_json;
};

Fixture& Get() {
  static Fixture fixture;  // removes its files when the program exits
  return fixture;
}

// The whole path a caller takes: find the archive in the path, look the entry up, read its bytes.
void BM_ReadPackedEntryThroughArchive(benchmark::State& state) {
  Fixture& f = Get();
  std::string contents;
  int i = 0;
  for (auto _ : state) {
    // The archive is used as if it were a directory in the path. The counter wraps, so iteration
    // 64 asks for file0 again; building this string is part of the measured time.
    fs::path path = f.archive / ("src/file" + std::to_string(i++ % kEntries) + ".js");
    if (!runtime::ReadFileWithArchiveSupport(path, &contents))
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(contents.data());
  }
  state.SetBytesProcessed(state.iterations() * kEntrySize);
}
BENCHMARK(BM_ReadPackedEntryThroughArchive);

// Baseline: open, size and pread the same number of bytes from a plain file.
void BM_ReadPlainFile(benchmark::State& state) {
  Fixture& f = Get();
  std::string contents;
  int i = 0;
  for (auto _ : state) {
    fs::path path = f.dir / ("plain" + std::to_string(i++ % kEntries) + ".js");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    fstat(fd, &info);
    // Fills the buffer with zeros before pread overwrites it, so the baseline also pays for
    // touching the 16 KiB once more.
    contents.assign(static_cast<size_t>(info.st_size), '\0');
    if (pread(fd, contents.data(), contents.size(), 0) != static_cast<ssize_t>(kEntrySize))
      state.SkipWithError("read failed");
    close(fd);
    benchmark::DoNotOptimize(contents.data());
  }
  state.SetBytesProcessed(state.iterations() * kEntrySize);
}
BENCHMARK(BM_ReadPlainFile);

// With the archive already open: look up and pread on its descriptor, against pread on an open file.
void BM_LookupAndPreadArchive(benchmark::State& state) {
  Fixture& f = Get();
  // Opened ahead of the loop to keep that cost out of the figure. The descriptor below comes from
  // this object, which stays held through the loop, and is not closed here.
  std::shared_ptr<runtime::AppArchive> archive = runtime::GetOrOpenArchive(f.archive);
  int fd = runtime::GetArchiveFileDescriptor(*archive);
  std::string contents(kEntrySize, '\0');
  int i = 0;
  for (auto _ : state) {
    runtime::ArchiveFileInfo info;
    runtime::GetArchiveFileInfo(*archive, "src/file" + std::to_string(i++ % kEntries) + ".js", &info);
    contents.resize(info.size);
    // The offset is used directly as a position in the archive file. A result of -1 converts to
    // the largest size_t, which still differs from 16384, so a failed read is reported like a
    // short one.
    if (pread(fd, contents.data(), info.size, static_cast<off_t>(info.offset)) != kEntrySize)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(contents.data());
  }
  state.SetBytesProcessed(state.iterations() * kEntrySize);
}
BENCHMARK(BM_LookupAndPreadArchive);

void BM_PreadOpenPlainFile(benchmark::State& state) {
  Fixture& f = Get();
  // All descriptors are opened before timing and closed after it, leaving only pread and the
  // string work in the loop.
  int fds[kEntries];
  for (int n = 0; n < kEntries; ++n)
    fds[n] = open((f.dir / ("plain" + std::to_string(n) + ".js")).c_str(), O_RDONLY | O_CLOEXEC);
  std::string contents(kEntrySize, '\0');
  int i = 0;
  for (auto _ : state) {
    // The counter is not advanced here but in the pread call, so the name and the descriptor
    // belong to the same file.
    std::string name = "plain" + std::to_string(i % kEntries) + ".js";  // same string work
    benchmark::DoNotOptimize(name.data());
    if (pread(fds[i++ % kEntries], contents.data(), kEntrySize, 0) != kEntrySize)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(contents.data());
  }
  for (int fd : fds) close(fd);
  state.SetBytesProcessed(state.iterations() * kEntrySize);
}
BENCHMARK(BM_PreadOpenPlainFile);

void BM_ReadHeader10000Entries(benchmark::State& state) {
  Fixture& f = Get();
  for (auto _ : state) {
    // A new object per iteration makes every pass read the header afresh; its construction and
    // destruction are timed too.
    runtime::AppArchive archive(f.big_archive);
    if (!runtime::ReadArchiveHeader(archive))
      state.SkipWithError("header failed");
  }
}
BENCHMARK(BM_ReadHeader10000Entries)->Unit(benchmark::kMillisecond);

void BM_JsonCppParse10000Entries(benchmark::State& state) {
  Fixture& f = Get();
  Json::CharReaderBuilder builder;
  // newCharReader hands ownership to the caller, hence the unique_ptr. One reader serves all
  // iterations, while the value tree is built and destroyed in each.
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : state) {
    Json::Value root;
    std::string errors;
    reader->parse(f.big_json.data(), f.big_json.data() + f.big_json.size(), &root, &errors);
    benchmark::DoNotOptimize(root);
  }
}
BENCHMARK(BM_JsonCppParse10000Entries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
