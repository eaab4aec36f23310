// The blob disk cache over a real cache directory, with a second process writing the directory
// that this one then reads back.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/task/message_loop.h"
#include "net/disk_cache/disk_cache.h"
#include "net/services/blob_disk_cache.h"
#include "net/services/tests/stored_blobs.h"

// POSIX leaves it to the program to declare this; RunChild copies the environment from it.
extern char** environ;

namespace net {
namespace {

namespace fs = std::filesystem;

// Set only for the spawned child. Its presence turns the child test from skipped to active, and
// its value is the directory to write.
constexpr char kChildDirVariable[] = "BRONTILE_BLOB_CACHE_CHILD_DIR";

// Covers a blob of 70000 bytes, a non-ASCII key, and zero bytes in both key and data. The explicit
// lengths 14 and 3 are needed because a plain literal would end at its first zero, leaving the key
// as "key". The parent calls this again to know what the child stored.
std::vector<std::pair<std::string, std::string>> SampleBlobs() {
  return {{"program-a", "binary of program a"},
          {"program-b", std::string(70000, 'b')},
          {std::string("key\0with\0zeros", 14), std::string("\0\1\2", 3)},
          {"unicode-\xc3\xa9", "x"}};
}

// Owns a fresh directory under /tmp and removes it with its contents when it goes out of scope, so
// caches using it should be gone by then.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/blob-cache-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~ScratchDir() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Records the errors logged; `on_error` (any thread) runs after each.
class LogCapture {
 public:
  // The handler is process-wide and points at this object, so only one capture may be active at a
  // time. The destructor removes the handler instead of putting an earlier one back.
  explicit LogCapture(base::RepeatingClosure on_error = {}) {
    base::SetLogMessageHandler(
        [this, on_error](base::LogSeverity severity, const char*, int, std::string_view message) {
          if (severity < base::LOG_ERROR) return false;
          errors_.emplace_back(message);
          // Runs after the message is stored, so a loop that this ends finds the error already in
          // the list.
          if (on_error) on_error.Run();
          return true;
        });
  }
  ~LogCapture() { base::SetLogMessageHandler(nullptr); }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  std::vector<std::string> errors_;
};

// A cache of its own over `dir`, opened until available, recording what it loads.
struct OpenedCache {
  explicit OpenedCache(const fs::path& dir) : cache(new BlobDiskCache(nullptr, dir)) {
    cache->set_loaded_blob_callback(base::BindRepeating(
        [](std::vector<std::pair<std::string, std::string>>* out, const std::string& key, const std::string& data) {
          out->emplace_back(key, data);
        },
        &loaded));
  }
  // Runs until the cache is available.
  bool Open() {
    // The callback is set before Init, so that the cache cannot become available unnoticed.
    base::RunLoop run;
    cache->set_available_callback(base::BindOnce([](base::RepeatingClosure quit, int) { quit.Run(); },
                                                 run.QuitClosure()));
    cache->Init();
    run.Run();
    return cache->available();
  }
  // Stores every blob and waits for the writers to finish.
  void StoreAll(const std::vector<std::pair<std::string, std::string>>& blobs) {
    // The callback is in place before the first write. Nothing finishes while the blobs are being
    // queued without the loop running.
    base::RunLoop run;
    cache->set_all_writes_done_callback(base::BindOnce([](base::RepeatingClosure quit, int) { quit.Run(); },
                                                       run.QuitClosure()));
    for (const auto& [key, data] : blobs) cache->Cache(key, data);
    // With no blobs, or only refused ones, no writer is pending and the loop would have nothing to
    // end it.
    if (cache->pending_writers() > 0) run.Run();
  }
  // A map keeps only the first of several equal keys, so a blob loaded twice does not show here.
  // Tests that care about that check loaded.size() as well.
  std::map<std::string, std::string> LoadedMap() const {
    return std::map<std::string, std::string>(loaded.begin(), loaded.end());
  }
  // Declared before `cache` and so destroyed after it: the load callback holds a plain pointer to
  // this vector.
  std::vector<std::pair<std::string, std::string>> loaded;
  base::RefPtr<BlobDiskCache> cache;
};

// The writing half of the reopening test. An ordinary run of the suite skips it, because only
// RunChild sets the variable.
TEST(BlobDiskCacheChild, WriteSampleBlobs) {
  const char* dir = std::getenv(kChildDirVariable);
  if (dir == nullptr) GTEST_SKIP() << "run by the reopening test as its child";
  base::MessageLoop loop;
  OpenedCache opened{fs::path(dir)};
  ASSERT_TRUE(opened.Open());
  opened.StoreAll(SampleBlobs());
  // An entry made with nothing written: its stream is empty.
  base::RunLoop run;
  // The new entry is dropped when the callback returns, without a write to it. The parent then
  // expects no blob under this key.
  opened.cache->backend()->CreateEntry(
      "empty", kBlobCachePriority,
      base::BindOnce([](base::RepeatingClosure quit, int result,
                        std::unique_ptr<disk_cache::Entry>) { EXPECT_EQ(result, 0); quit.Run(); },
                     run.QuitClosure()));
  run.Run();
}

// Runs this same binary as a child limited to the writing test, and returns its exit code: 0 when
// that test passed, -1 when the child could not be started or was ended by a signal.
int RunChild(const fs::path& dir) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.push_back(std::string(kChildDirVariable) + "=" + dir.string());
  std::vector<char*> envp;
  // Pointers are taken only after the last push_back, since a growing vector moves its strings and
  // would leave earlier pointers dangling.
  for (auto& s : env_strings) envp.push_back(s.data());
  // The environment array must end with a null pointer, as argv does below.
  envp.push_back(nullptr);
  // Without the filter the child would run the whole suite, including the test that spawned it.
  std::string filter = "--gtest_filter=BlobDiskCacheChild.WriteSampleBlobs";
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class BlobDiskCacheTest : public ::testing::Test {
 protected:
  base::MessageLoop loop_;
  ScratchDir dir_;
};

TEST_F(BlobDiskCacheTest, BlobsWrittenByAnotherProcessLoadOnceEachAndEmptyStreamsAreNotHandedOver) {
  ASSERT_EQ(RunChild(dir_.path()), 0);
  OpenedCache reopened{dir_.path()};
  ASSERT_TRUE(reopened.Open());
  std::map<std::string, std::string> expected;
  for (const auto& [key, data] : SampleBlobs()) expected[key] = data;
  // There are four sample blobs, so a fifth element would mean a duplicate or the empty entry
  // handed over.
  EXPECT_EQ(reopened.loaded.size(), expected.size());  // once each, and not the empty one
  EXPECT_EQ(reopened.LoadedMap(), expected);
}

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first value stored under a key stays. Caching the key again leaves the block file byte for
// byte as it was, and a reopened cache still loads "first".
TEST_F(BlobDiskCacheTest, CachingAStoredKeyOnlyRecordsAHit) {
  OpenedCache opened{dir_.path()};
  ASSERT_TRUE(opened.Open());
  opened.StoreAll({{"shader", "first"}});
  const fs::path file = dir_.path() / disk_cache::kBlockFileName;
  EXPECT_EQ(testing::StoredBlobs(dir_.path()), (std::map<std::string, std::string>{{"shader", "first"}}));
  const std::string before = FileBytes(file);

  opened.StoreAll({{"shader", "second"}});
  EXPECT_EQ(FileBytes(file), before);
  OpenedCache reopened{dir_.path()};
  // The old cache is released before the new one is opened. Constructing `reopened` touches no
  // file yet, as Init is called only in Open.
  opened.cache.reset();
  ASSERT_TRUE(reopened.Open());
  EXPECT_EQ(reopened.LoadedMap(), (std::map<std::string, std::string>{{"shader", "first"}}));
}

// Both moments before availability are tried: before Init, and after Init while the loop has not
// yet run. Neither write may leave a writer pending or reach the disk.
TEST_F(BlobDiskCacheTest, WritesBeforeTheCacheIsAvailableAreDropped) {
  OpenedCache opened{dir_.path()};
  opened.cache->Cache("before-init", "x");
  EXPECT_EQ(opened.cache->pending_writers(), 0u);
  base::RunLoop run;
  opened.cache->set_available_callback(
      base::BindOnce([](base::RepeatingClosure quit, int) { quit.Run(); }, run.QuitClosure()));
  opened.cache->Init();
  opened.cache->Cache("while-loading", "y");
  EXPECT_EQ(opened.cache->pending_writers(), 0u);
  run.Run();
  EXPECT_TRUE(opened.cache->available());
  EXPECT_TRUE(testing::StoredBlobs(dir_.path()).empty());
}

TEST_F(BlobDiskCacheTest, AllWritesDoneRunsOnceAfterTheLastWriter) {
  OpenedCache opened{dir_.path()};
  ASSERT_TRUE(opened.Open());
  int done_calls = 0;
  base::RunLoop run;
  opened.cache->set_all_writes_done_callback(base::BindOnce(
      [](int* calls, base::RepeatingClosure quit, int result) {
        EXPECT_EQ(result, 0);
        ++*calls;
        quit.Run();
      },
      &done_calls, run.QuitClosure()));
  for (int i = 0; i < 6; ++i) opened.cache->Cache("key-" + std::to_string(i), std::string(100 + i, 'v'));
  // The loop has not run since the writes were queued, so all six are still outstanding.
  EXPECT_EQ(opened.cache->pending_writers(), 6u);
  run.Run();
  // Gives a second, mistaken call of the callback the chance to run, so that the count of 1 means
  // something.
  run.RunUntilIdle();
  EXPECT_EQ(done_calls, 1);
  EXPECT_EQ(opened.cache->pending_writers(), 0u);
  const std::map<std::string, std::string> stored = testing::StoredBlobs(dir_.path());
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(stored.contains("key-" + std::to_string(i)));
}

// Init is called again at two moments: while the first call is still opening the cache, and after
// it is available. The backend pointer must stay the same, and two stored blobs must give two
// loads, not four.
TEST_F(BlobDiskCacheTest, InitTwiceMakesOneBackendAndLoadsOnce) {
  {
    OpenedCache first{dir_.path()};
    ASSERT_TRUE(first.Open());
    first.StoreAll({{"a", "1"}, {"b", "2"}});
  }
  OpenedCache opened{dir_.path()};
  base::RunLoop run;
  opened.cache->set_available_callback(
      base::BindOnce([](base::RepeatingClosure quit, int) { quit.Run(); }, run.QuitClosure()));
  opened.cache->Init();
  {
    // Keeps an error logged by the repeated call out of the test's output; none is required.
    LogCapture quiet;
    opened.cache->Init();
  }
  run.Run();
  run.RunUntilIdle();
  disk_cache::Backend* backend = opened.cache->backend();
  ASSERT_NE(backend, nullptr);
  opened.cache->Init();
  EXPECT_EQ(opened.cache->backend(), backend);
  EXPECT_EQ(opened.loaded.size(), 2u);
}

TEST_F(BlobDiskCacheTest, TornAndForeignFilesAreSkippedAndTheOthersLoad) {
  {
    OpenedCache first{dir_.path()};
    ASSERT_TRUE(first.Open());
    first.StoreAll({{"kept-1", "one"}, {"torn", std::string(5000, 't')}, {"kept-2", "two"}});
  }
  // The record of "torn" damaged in the middle of its data.
  const fs::path blocks = dir_.path() / disk_cache::kBlockFileName;
  // The file is parsed to find where the middle record lies, so the damage does not depend on
  // fixed offsets.
  std::string bytes = FileBytes(blocks);
  const std::optional<disk_cache::BlockFile> file = disk_cache::ParseBlockFile(bytes);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->records.size(), 3u);
  // Flips a single bit halfway through the second record. Its data is 5000 bytes long, so the
  // middle falls within the data and the neighbouring records stay whole.
  bytes[file->records[1].offset + file->records[1].bytes / 2] ^= 1;
  std::ofstream(blocks, std::ios::binary | std::ios::trunc) << bytes;
  // Not an entry at all: a foreign name, and an entry name over bytes of no entry.
  std::ofstream(dir_.path() / "README") << "not a cache file";
  // Sixteen hex digits form an entry's name, so the cache takes this file for its own and removes
  // it when the content is no entry. README does not look like one and stays.
  const fs::path garbage = dir_.path() / "0123456789abcdef";
  std::ofstream(garbage) << "garbage that is not an entry";
  // A write cut off before its rename.
  std::ofstream(dir_.path() / (disk_cache::EntryFileName("half") + ".tmp")) << "half";

  OpenedCache reopened{dir_.path()};
  ASSERT_TRUE(reopened.Open());
  EXPECT_EQ(reopened.LoadedMap(), (std::map<std::string, std::string>{{"kept-1", "one"}, {"kept-2", "two"}}));
  EXPECT_FALSE(fs::exists(garbage));
  EXPECT_FALSE(fs::exists(dir_.path() / (disk_cache::EntryFileName("half") + ".tmp")));
  EXPECT_TRUE(fs::exists(dir_.path() / "README"));  // not ours: left alone
}

// The parent path is a regular file, so no directory can be created under it.
TEST_F(BlobDiskCacheTest, ADirectoryThatCannotBeMadeLeavesTheCacheUnavailable) {
  const fs::path blocker = dir_.path() / "blocker";
  std::ofstream(blocker) << "a file where the cache directory should go";
  base::RunLoop run;
  // The loop is ended by the logged error, which is the sign of failure this test waits for.
  LogCapture log(run.QuitClosure());
  OpenedCache opened{blocker / "cache"};
  opened.cache->Init();
  run.Run();
  run.RunUntilIdle();
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_NE(log.errors()[0].find("Blob cache backend failed: "), std::string::npos);
  EXPECT_NE(log.errors()[0].find((blocker / "cache").string()), std::string::npos);
  EXPECT_FALSE(opened.cache->available());
  EXPECT_EQ(opened.cache->backend(), nullptr);
  opened.cache->Cache("k", "v");
  EXPECT_EQ(opened.cache->pending_writers(), 0u);
  // The file that stood in the way must be left as it was, not replaced by a directory.
  std::ifstream in(blocker);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "a file where the cache directory should go");
}

// A failure of the iteration other than its end stops the loading there; the cache still opens.
// (Blobs too large for the block file are files of their own, listed by name around the one that
// cannot be read.)
std::string Large(char c) { return std::string(disk_cache::kMaxBlockEntryBytes + 1, c); }

TEST_F(BlobDiskCacheTest, AnIterationFailureEndsLoadingAndTheCacheStillOpens) {
  struct Case {
    const char* unreadable_name;
    size_t loaded;
  };
  // Files are visited by name. A directory named with all f comes after both blobs, so both have
  // loaded before the failure; one named with all zeros comes first, so none has.
  const Case cases[] = {{"ffffffffffffffff", 2}, {"0000000000000000", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unreadable_name);
    ScratchDir dir;
    {
      OpenedCache first{dir.path()};
      ASSERT_TRUE(first.Open());
      first.StoreAll({{"a", Large('1')}, {"b", Large('2')}});
    }
    fs::create_directory(dir.path() / c.unreadable_name);  // lists as an entry, cannot be read
    OpenedCache reopened{dir.path()};
    ASSERT_TRUE(reopened.Open());
    EXPECT_EQ(reopened.loaded.size(), c.loaded);
    // Loading stopped early, yet new blobs must still be stored.
    reopened.StoreAll({{"after", "3"}});
    EXPECT_EQ(testing::StoredBlobs(dir.path()).at("after"), "3");
  }
}

// A cache directory that others may write, holding a FIFO, a link to /dev/zero and a 2 GiB file
// under entry names: the cache opens with what was stored, reading none of them, while a second
// cache over another directory works as ever. A blob or key too long to hold is refused, with an
// error, and leaves nothing behind; nothing stored is lost.
TEST_F(BlobDiskCacheTest, PlantedFilesAndOversizedBlobsNeitherStopNorStore) {
  {
    OpenedCache first{dir_.path()};
    ASSERT_TRUE(first.Open());
    first.StoreAll({{"stored-1", "one"}, {"stored-2", std::string(90000, '2')}});
  }
  // Opening a FIFO for reading normally blocks until a writer appears, so a cache that simply
  // opened it would hang here.
  ASSERT_EQ(::mkfifo((dir_.path() / disk_cache::EntryFileName("fifo")).c_str(), 0600), 0);
  // A read of /dev/zero never reaches an end, so reading until end of file would not finish.
  fs::create_symlink("/dev/zero", dir_.path() / disk_cache::EntryFileName("zero"));
  {
    const int fd = ::open((dir_.path() / disk_cache::EntryFileName("huge")).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, which gives a sparse file on the usual file systems.
    // The shift is done in off_t because 2 << 30 does not fit a 32-bit int.
    ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
    ::close(fd);
  }
  ScratchDir other_dir;
  OpenedCache bad{dir_.path()};
  OpenedCache other{other_dir.path()};
  ASSERT_TRUE(bad.Open());
  ASSERT_TRUE(other.Open());
  EXPECT_EQ(bad.LoadedMap(),
            (std::map<std::string, std::string>{{"stored-1", "one"}, {"stored-2", std::string(90000, '2')}}));
  other.StoreAll({{"elsewhere", "fine"}});

  {
    LogCapture log;
    // One byte over the limit of 1048576. The refusal happens within the call, so no writer is
    // ever pending.
    bad.cache->Cache(std::string(kMaxBlobKeyBytes + 1, 'k'), "data");
    EXPECT_EQ(bad.cache->pending_writers(), 0u);
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("Blob cache refused a blob of 4 bytes under a key of 1048577 bytes"),
              std::string::npos);
  }
  // A key of exactly the limit is accepted, which fixes the boundary from the other side.
  bad.StoreAll({{std::string(kMaxBlobKeyBytes, 'k'), "longest key"}, {"after", "3"}});
  // Both caches are released before their directories are opened again, so the later checks read
  // what was stored on disk.
  bad.cache.reset();
  other.cache.reset();

  OpenedCache reopened{dir_.path()};
  ASSERT_TRUE(reopened.Open());
  EXPECT_EQ(reopened.LoadedMap(), (std::map<std::string, std::string>{{"stored-1", "one"},
                                                                       {"stored-2", std::string(90000, '2')},
                                                                       {std::string(kMaxBlobKeyBytes, 'k'), "longest key"},
                                                                       {"after", "3"}}));
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(dir_.path())) left.push_back(item.path().filename().string());
  // Directory iteration has no defined order, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  // The block file, its index and the longest key's file of its own: nothing planted, nothing temporary.
  std::vector<std::string> expected{disk_cache::EntryFileName(std::string(kMaxBlobKeyBytes, 'k')),
                                    disk_cache::kBlockFileName, disk_cache::kIndexFileName};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  OpenedCache other_again{other_dir.path()};
  ASSERT_TRUE(other_again.Open());
  EXPECT_EQ(other_again.LoadedMap(), (std::map<std::string, std::string>{{"elsewhere", "fine"}}));
}

}  // namespace
}  // namespace net
