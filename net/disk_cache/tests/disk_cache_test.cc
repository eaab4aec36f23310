// The disk cache's block file, index and entry files and its eviction, over real directories;
// what it reads of a directory others may write (planted FIFOs, links, huge files, damaged block
// and index files, colliding names and hashes, other backends and writer processes).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/task/message_loop.h"
#include "net/disk_cache/disk_cache.h"

namespace disk_cache {
namespace {

namespace fs = std::filesystem;

extern "C" char** environ;

constexpr char kWriterDirVariable[] = "BRONTILE_DISK_CACHE_WRITER_DIR";
constexpr char kWriterIdVariable[] = "BRONTILE_DISK_CACHE_WRITER_ID";
constexpr int kWriterKeys = 60;
constexpr int kSharedKeys = 20;

std::string WriterData(const std::string& key) {
  std::string data;
  for (size_t i = 0; data.size() < 20000 + key.size() * 97; ++i) data += key + ":" + std::to_string(i) + ";";
  return data;
}

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes this process has written so far (write calls, any file).
int64_t BytesWritten() {
  std::ifstream in("/proc/self/io");
  std::string name;
  int64_t value = 0;
  while (in >> name >> value) {
    if (name == "wchar:") return value;
  }
  return -1;
}

TEST(EntryFileTest, OnlyWholeEntriesParse) {
  const std::string good = SerializeEntry("key", "data");
  std::string flipped = good;
  flipped[14] ^= 1;
  std::string long_key = good;
  long_key[4] = 9;
  struct Case {
    const char* name;
    std::string bytes;
    bool parses;
  };
  const Case cases[] = {
      {"whole", good, true},
      {"empty data", SerializeEntry("k", ""), true},
      {"empty file", "", false},
      {"truncated header", good.substr(0, 8), false},
      {"truncated body", good.substr(0, good.size() - 5), false},
      {"trailing byte", good + "x", false},
      {"bad magic", "X" + good.substr(1), false},
      {"flipped data byte", flipped, false},
      {"key length past the end", long_key, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<EntryRecord> record = ParseEntry(c.bytes);
    EXPECT_EQ(record.has_value(), c.parses);
  }
  std::optional<EntryRecord> record = ParseEntry(good);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->key, "key");
  EXPECT_EQ(record->data, "data");
}


// The block file keeps the records that check, in order, and steps over what does not: a damaged
// header (found again at the next record), a damaged body (stepped over whole), a torn end. The
// index is taken only whole.
TEST(BlockFileTest, OnlyRecordsThatCheckAreRead) {
  const std::string header = BlockFileHeader(42);
  const std::string first = *SerializeBlockRecord("first", "one");
  const std::string second = *SerializeBlockRecord("second", std::string(100, 'x'));
  const std::string removal = *SerializeBlockRecord("first", "", BlockRecordKind::kRemoval);
  auto flip = [](std::string bytes, size_t at) {
    bytes[at] ^= 0x20;
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> keys;  // of the records read, in order
    uint64_t end;                   // where the next record goes
  };
  const uint64_t h = header.size();
  const Case cases[] = {
      {"whole", header + first + second + removal, {"first", "second", "first"},
       h + first.size() + second.size() + removal.size()},
      {"damaged header", header + flip(first, 5) + second, {"second"}, h + first.size() + second.size()},
      {"damaged body", header + flip(first, 26) + second, {"second"}, h + first.size() + second.size()},
      {"torn end", header + first + second.substr(0, 50), {"first"}, h + first.size()},
      {"junk between", header + first + std::string(24, 'j') + second, {"first", "second"},
       h + first.size() + 24 + second.size()},
      {"empty", header, {}, h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<BlockFile> file = ParseBlockFile(c.bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->id, 42u);
    std::vector<std::string> keys;
    for (const BlockRecord& record : file->records) keys.push_back(record.key);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(file->end, c.end);
  }
  EXPECT_FALSE(ParseBlockFile(flip(header, 9) + first));
  EXPECT_FALSE(SerializeBlockRecord("k", std::string(kMaxBlockEntryBytes, 'd')));
  EXPECT_FALSE(SerializeBlockRecord("k", "data", BlockRecordKind::kRemoval));

  IndexSnapshot index{42, h + first.size() + second.size(), {{h, static_cast<uint32_t>(first.size()), "first"},
                                                              {0, 0, "in-a-file"}}};
  const std::string good = SerializeIndex(index);
  const std::optional<IndexSnapshot> parsed = ParseIndex(good);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(SerializeIndex(*parsed), good);
  IndexSnapshot twice = index;
  twice.records.push_back(index.records[0]);
  IndexSnapshot outside = index;
  outside.records[0].offset = index.end;
  const std::pair<const char*, std::string> bad[] = {
      {"flipped", flip(good, 30)},  {"truncated", good.substr(0, good.size() - 1)},
      {"trailing", good + "x"},      {"key twice", SerializeIndex(twice)},
      {"place outside", SerializeIndex(outside)},
  };
  for (const auto& [name, bytes] : bad) EXPECT_FALSE(ParseIndex(bytes)) << name;
}

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/disk-cache-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    backend_.reset();
    std::error_code error;
    fs::remove_all(dir_, error);
  }
  void Create(int64_t max_bytes) {
    base::RunLoop run;
    int answer = kPending;
    EXPECT_EQ(CreateCacheBackend(kBlobCacheType, dir_, max_bytes, kResetOnUnreadable,
                                 base::BindOnce(
                                     [](std::unique_ptr<Backend>* out, int* answer, base::RepeatingClosure quit,
                                        int result, std::unique_ptr<Backend> backend) {
                                       *answer = result;
                                       *out = std::move(backend);
                                       quit.Run();
                                     },
                                     &backend_, &answer, run.QuitClosure())),
              kPending);
    run.Run();
    ASSERT_EQ(answer, kOk);
  }
  void Store(const std::string& key, const std::string& data) {
    base::RunLoop run;
    backend_->CreateEntry(key, kHighestPriority,
                          base::BindOnce(
                              [](std::string data, base::RepeatingClosure quit, int result,
                                 std::unique_ptr<Entry> entry) {
                                ASSERT_EQ(result, kOk);
                                auto buffer = base::MakeRefCounted<IOBuffer>(data);
                                Entry* raw = entry.get();
                                raw->WriteData(kDataStream, 0, buffer, static_cast<int>(data.size()),
                                               base::BindOnce(
                                                   [](std::unique_ptr<Entry>, base::RepeatingClosure quit,
                                                      int written) {
                                                     EXPECT_GE(written, 0);
                                                     quit.Run();
                                                   },
                                                   std::move(entry), quit),
                                               false);
                              },
                              data, run.QuitClosure()));
    run.Run();
  }
  // (result, data) of opening `key` and reading its whole stream.
  std::pair<int, std::string> Read(const std::string& key) {
    base::RunLoop run;
    std::pair<int, std::string> answer{kPending, std::string()};
    const int sync = backend_->OpenEntry(
        key, kHighestPriority,
        base::BindOnce(
            [](std::pair<int, std::string>* answer, base::RepeatingClosure quit, int result,
               std::unique_ptr<Entry> entry) {
              answer->first = result;
              if (result != kOk) return quit.Run();
              const int size = entry->GetDataSize(kDataStream);
              auto buffer = base::MakeRefCounted<IOBuffer>(static_cast<size_t>(size));
              Entry* raw = entry.get();
              const int at_once = raw->ReadData(kDataStream, 0, buffer, size,
                            base::BindOnce(
                                [](std::pair<int, std::string>* answer, std::unique_ptr<Entry>,
                                   base::RefPtr<IOBuffer> buffer, base::RepeatingClosure quit, int read) {
                                  if (read >= 0) answer->second.assign(buffer->data(), static_cast<size_t>(read));
                                  else answer->first = read;
                                  quit.Run();
                                },
                                answer, std::move(entry), buffer, quit));
              if (at_once == kPending) return;
              if (at_once >= 0) answer->second.assign(buffer->data(), static_cast<size_t>(at_once));
              else answer->first = at_once;
              quit.Run();
            },
            &answer, run.QuitClosure()));
    if (sync != kPending) return {sync, std::string()};
    run.Run();
    return answer;
  }
  // Every (key, data) the iterator hands out, and its last answer.
  std::map<std::string, std::string> ReadAll(int* last = nullptr) {
    std::map<std::string, std::string> found;
    std::unique_ptr<Iterator> iterator = backend_->CreateIterator();
    for (;;) {
      base::RunLoop run;
      int answer = kPending;
      std::unique_ptr<Entry> entry;
      iterator->OpenNextEntry(base::BindOnce(
          [](int* answer, std::unique_ptr<Entry>* out, base::RepeatingClosure quit, int result,
             std::unique_ptr<Entry> entry) {
            *answer = result;
            *out = std::move(entry);
            quit.Run();
          },
          &answer, &entry, run.QuitClosure()));
      run.Run();
      if (answer != kOk) {
        if (last) *last = answer;
        return found;
      }
      const std::string key = entry->GetKey();
      Entry::Close(std::move(entry));
      found[key] = Read(key).second;
    }
  }
  int CreateResult(const std::string& key, std::unique_ptr<Entry>* kept = nullptr) {
    base::RunLoop run;
    int answer = kPending;
    const int sync = backend_->CreateEntry(
        key, kHighestPriority,
        base::BindOnce(
            [](int* answer, std::unique_ptr<Entry>* kept, base::RepeatingClosure quit, int result,
               std::unique_ptr<Entry> entry) {
              *answer = result;
              if (kept) *kept = std::move(entry);
              quit.Run();
            },
            &answer, kept, run.QuitClosure()));
    if (sync != kPending) return sync;
    run.Run();
    return answer;
  }
  int Write(Entry* entry, int offset, const std::string& data, bool truncate = false) {
    base::RunLoop run;
    int answer = kPending;
    const int sync = entry->WriteData(
        kDataStream, offset, base::MakeRefCounted<IOBuffer>(data), static_cast<int>(data.size()),
        base::BindOnce(
            [](int* answer, base::RepeatingClosure quit, int result) {
              *answer = result;
              quit.Run();
            },
            &answer, run.QuitClosure()),
        truncate);
    if (sync != kPending) return sync;
    run.Run();
    return answer;
  }
  // Waits for every operation posted so far; answers (entries, bytes).
  std::pair<int64_t, int64_t> Count() {
    base::RunLoop run;
    std::pair<int64_t, int64_t> answer;
    backend_->CountEntries(base::BindOnce(
        [](std::pair<int64_t, int64_t>* answer, base::RepeatingClosure quit, int64_t entries, int64_t bytes) {
          *answer = {entries, bytes};
          quit.Run();
        },
        &answer, run.QuitClosure()));
    run.Run();
    return answer;
  }
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir_)) {
      const std::string name = item.path().filename().string();
      if (name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
  }

  std::unique_ptr<Entry> Opened(const std::string& key) {
    base::RunLoop run;
    std::unique_ptr<Entry> entry;
    backend_->OpenEntry(key, kHighestPriority,
                        base::BindOnce(
                            [](std::unique_ptr<Entry>* out, base::RepeatingClosure quit, int result,
                               std::unique_ptr<Entry> entry) {
                              EXPECT_EQ(result, kOk);
                              *out = std::move(entry);
                              quit.Run();
                            },
                            &entry, run.QuitClosure()));
    run.Run();
    return entry;
  }

  int OpenResult(const std::string& key) {
    base::RunLoop run;
    int answer = kPending;
    backend_->OpenEntry(key, kHighestPriority,
                        base::BindOnce(
                            [](int* answer, base::RepeatingClosure quit, int result, std::unique_ptr<Entry>) {
                              *answer = result;
                              quit.Run();
                            },
                            &answer, run.QuitClosure()));
    run.Run();
    return answer;
  }

  base::MessageLoop loop_;
  fs::path dir_;
  std::unique_ptr<Backend> backend_;
};

TEST_F(BackendTest, PastTheLimitTheLeastRecentlyUsedEntryGoes) {
  const std::string blob(1000, 'x');
  Create(2500);  // room for two entries of this size
  Store("first", blob);
  Store("second", blob);
  backend_->OnExternalCacheHit("first");  // now "second" is the oldest use
  Store("third", blob);
  EXPECT_EQ(OpenResult("first"), kOk);
  EXPECT_EQ(OpenResult("second"), kNotFound);
  EXPECT_EQ(OpenResult("third"), kOk);
  // The eviction holds for the next backend too.
  backend_.reset();
  Create(2500);
  EXPECT_EQ(OpenResult("second"), kNotFound);
  EXPECT_EQ(OpenResult("first"), kOk);
}

TEST_F(BackendTest, CreatingAStoredKeyFailsAndAMissingKeyIsNotFound) {
  Create(0);
  Store("present", "v");
  EXPECT_EQ(OpenResult("absent"), kNotFound);
  base::RunLoop run;
  int answer = kPending;
  backend_->CreateEntry("present", kHighestPriority,
                        base::BindOnce(
                            [](int* answer, base::RepeatingClosure quit, int result, std::unique_ptr<Entry>) {
                              *answer = result;
                              quit.Run();
                            },
                            &answer, run.QuitClosure()));
  run.Run();
  EXPECT_EQ(answer, kEntryExists);
}

// What an entry name may be planted as in a directory others write: only regular files are read,
// through no link, no further than an entry can be; the iteration ends, the good entry comes
// back, and what is not an entry is gone (a link, not its target).
// Operations asked one after another without waiting (more than one batch of answers) are
// answered in the order asked, each as if asked alone: a second create of a key whose first is
// still on its way is refused, writes asked from the answers store every entry.
TEST_F(BackendTest, OperationsAskedInABurstAreAnsweredInTheOrderAsked) {
  Create(0);
  constexpr int kKeys = 300;
  std::vector<std::pair<std::string, int>> answers;
  int written = 0;
  base::RunLoop run;
  const auto key_of = [](int i) { return "burst-" + std::to_string(i); };
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kKeys; ++i) {
      EXPECT_EQ(backend_->CreateEntry(
                    key_of(i), kHighestPriority,
                    base::BindOnce(
                        [](std::vector<std::pair<std::string, int>>* answers, int* written, std::string key,
                           base::RepeatingClosure quit, int result, std::unique_ptr<Entry> entry) {
                          answers->emplace_back(key, result);
                          if (result != kOk) return;
                          const std::string data = key + ":data";
                          Entry* raw = entry.get();
                          raw->WriteData(kDataStream, 0, base::MakeRefCounted<IOBuffer>(data),
                                         static_cast<int>(data.size()),
                                         base::BindOnce(
                                             [](std::unique_ptr<Entry>, int* written, base::RepeatingClosure quit,
                                                int result) {
                                               EXPECT_GT(result, 0);
                                               if (++*written == kKeys) quit.Run();
                                             },
                                             std::move(entry), written, quit),
                                         false);
                        },
                        &answers, &written, key_of(i), run.QuitClosure())),
                kPending);
    }
  }
  run.Run();
  ASSERT_EQ(answers.size(), 2u * kKeys);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kKeys; ++i) {
      EXPECT_EQ(answers[round * kKeys + i], std::make_pair(key_of(i), round == 0 ? kOk : kEntryExists));
    }
  }
  for (int i = 0; i < kKeys; i += 37) EXPECT_EQ(Read(key_of(i)), std::make_pair(kOk, key_of(i) + ":data"));
  EXPECT_EQ(ReadAll().size(), static_cast<size_t>(kKeys));
}

TEST_F(BackendTest, PlantedFilesAreNotReadPastWhatAnEntryHolds) {
  const fs::path outside = dir_.string() + "-outside";
  fs::create_directories(outside);
  std::ofstream(outside / "entry", std::ios::binary) << SerializeEntry("linked", "linked data");
  struct Planted {
    const char* key;  // planted under this key's name
    std::function<void(const fs::path&)> plant;
  };
  const Planted planted[] = {
      {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
      {"huge",
       [](const fs::path& at) {
         // Two GiB, sparse; its header claims an entry as long as the file.
         const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT, 0600);
         ASSERT_GE(fd, 0);
         const std::string head = SerializeEntry("huge", "").substr(0, 8) + std::string("\xff\xff\xff\x7f", 4);
         ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
         ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
         ::close(fd);
       }},
      {"linked", [&](const fs::path& at) { fs::create_symlink(outside / "entry", at); }},
      {"good", [](const fs::path& at) { std::ofstream(at, std::ios::binary) << SerializeEntry("good", "good data"); }},
  };
  for (const Planted& p : planted) p.plant(dir_ / EntryFileName(p.key));

  Create(0);
  int last = kPending;
  EXPECT_EQ(ReadAll(&last), (std::map<std::string, std::string>{{"good", "good data"}}));
  EXPECT_EQ(last, kNoMoreEntries);
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.key);
    EXPECT_EQ(Read(p.key).first, std::string(p.key) == "good" ? kOk : kNotFound);
    if (std::string(p.key) != "good") { EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / EntryFileName(p.key)))); }
  }
  EXPECT_EQ(FileBytes(outside / "entry"), SerializeEntry("linked", "linked data"));
  // A name freed so is a key's to store again.
  Store("fifo", "now an entry");
  EXPECT_EQ(Read("fifo"), (std::pair<int, std::string>{kOk, "now an entry"}));
  fs::remove_all(outside);
}

// A key or data longer than an entry holds is refused at once and leaves nothing: the key stays
// free to store. The longest key is stored and read back.
TEST_F(BackendTest, TooLargeKeysAndDataAreRefusedAndLeaveNothing) {
  Create(0);
  const std::string long_key(kMaxKeyBytes + 1, 'k');
  EXPECT_EQ(CreateResult(long_key), kEntryTooLarge);
  EXPECT_EQ(Read(long_key).first, kEntryTooLarge);
  const std::string longest_key(kMaxKeyBytes, 'k');
  Store(longest_key, "v");
  EXPECT_EQ(Read(longest_key), (std::pair<int, std::string>{kOk, "v"}));

  std::unique_ptr<Entry> entry;
  ASSERT_EQ(CreateResult("big", &entry), kOk);
  EXPECT_EQ(Write(entry.get(), 0, "the start of something too large"), 32);
  EXPECT_EQ(Write(entry.get(), static_cast<int>(kMaxDataBytes) - 2, "abc"), kEntryTooLarge);
  entry.reset();
  EXPECT_EQ(Count().first, 1);  // the longest key's alone
  EXPECT_FALSE(fs::exists(dir_ / EntryFileName("big")));
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(Read("big").first, kNotFound);
  Store("big", "fits");
  EXPECT_EQ(Read("big"), (std::pair<int, std::string>{kOk, "fits"}));
}

uint64_t OneNameForAll(std::string_view) { return 0x0123456789abcdefull; }

// Keys of one name hash: small ones are all kept in the block file (found by their whole key),
// read back as their own, after a reopen too. Large ones each take the next free file name,
// past a hole left by one removed and after a reopen; past the probes a large one is not stored
// (its write fails cleanly) while a small one still is.
TEST_F(BackendTest, KeysWhoseNamesCollideAreAllKept) {
  testing::SetNameHashForTesting(&OneNameForAll);
  struct Reset {
    ~Reset() { testing::SetNameHashForTesting(nullptr); }
  } reset;
  Create(0);
  std::map<std::string, std::string> stored;
  for (int i = 0; i < 20; ++i) {
    const std::string key = "small-" + std::to_string(i);
    stored[key] = "data of " + key;
    Store(key, stored[key]);
  }
  auto large = [](const std::string& key) { return std::string(kMaxBlockEntryBytes + 1, key.back()); };
  for (int i = 0; i < kMaxNameProbes; ++i) {
    const std::string key = "large-" + std::to_string(i);
    stored[key] = large(key);
    Store(key, stored[key]);
    EXPECT_TRUE(fs::exists(dir_ / EntryFileName(key, i))) << key;
  }
  std::unique_ptr<Entry> entry;
  ASSERT_EQ(CreateResult("large-too-many", &entry), kOk);
  EXPECT_EQ(Write(entry.get(), 0, large("large-too-many")), kIoError);
  entry.reset();
  Store("small-too-many", "fits");
  stored["small-too-many"] = "fits";
  for (const auto& [key, data] : stored) EXPECT_EQ(Read(key), (std::pair<int, std::string>{kOk, data})) << key;
  EXPECT_TRUE(ReadAll() == stored);

  // The first name's file goes (as another process might remove it): the others are still found,
  // and the next large key takes the freed name.
  fs::remove(dir_ / EntryFileName("large-0", 0));
  stored.erase("large-0");
  backend_.reset();
  Create(0);
  for (const auto& [key, data] : stored) EXPECT_EQ(Read(key), (std::pair<int, std::string>{kOk, data})) << key;
  Store("large-new", large("large-new"));
  stored["large-new"] = large("large-new");
  EXPECT_TRUE(fs::exists(dir_ / EntryFileName("large-new", 0)));
  EXPECT_TRUE(ReadAll() == stored);
}

// Writes at the end append: 16 MiB in 64 KiB writes write about 16 MiB, not the whole entry at
// each write; until the close another backend reads the key as a stored part of it (never a torn
// one), and the entry then is a file of its own of the usual form. A write elsewhere after appends
// still holds them.
TEST_F(BackendTest, ChunkedWritesAppend) {
  Create(0);
  Store("chunked", "old");
  std::unique_ptr<Entry> entry = Opened("chunked");
  ASSERT_TRUE(entry);
  constexpr size_t kChunk = 64 << 10;
  constexpr size_t kTotal = 16 << 20;
  std::string expected = "old";
  const int64_t written_before = BytesWritten();
  for (size_t at = 0; at < kTotal; at += kChunk) {
    const std::string chunk(kChunk, static_cast<char>('a' + (at / kChunk) % 26));
    ASSERT_EQ(Write(entry.get(), static_cast<int>(expected.size()), chunk), static_cast<int>(kChunk));
    expected += chunk;
  }
  const int64_t written = BytesWritten() - written_before;
  EXPECT_LT(written, int64_t{2} * static_cast<int64_t>(kTotal));
  {
    std::unique_ptr<Backend> first = std::move(backend_);
    Create(0);
    const auto [result, data] = Read("chunked");
    EXPECT_EQ(result, kOk);
    EXPECT_GE(data.size(), 3u);
    EXPECT_LT(data.size(), expected.size());
    EXPECT_TRUE(expected.starts_with(data));
    backend_ = std::move(first);
  }
  EXPECT_EQ(Write(entry.get(), 1, "LD"), 2);  // within: the whole entry is written again
  expected.replace(1, 2, "LD");
  EXPECT_EQ(Write(entry.get(), static_cast<int>(expected.size()), "tail"), 4);
  expected += "tail";
  entry.reset();
  Count();
  const std::optional<EntryRecord> record = ParseEntry(FileBytes(dir_ / EntryFileName("chunked")));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->key, "chunked");
  EXPECT_TRUE(record->data == expected);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(Read("chunked").second.size(), expected.size());
}

// An iteration taken at once where it can (entries read ahead, several batches of them) hands
// out every entry once, with its data read at once too; a write to one of them makes its reads
// go through the worker again.
TEST_F(BackendTest, EntriesReadAheadComeOnceWithTheirData) {
  Create(0);
  std::map<std::string, std::string> stored;
  for (int i = 0; i < 700; ++i) {
    const std::string key = "ahead-" + std::to_string(i);
    stored[key] = std::string(static_cast<size_t>(i % 50), static_cast<char>('a' + i % 26));
    Store(key, stored[key]);
  }
  std::unique_ptr<Iterator> iterator = backend_->CreateIterator();
  std::map<std::string, std::string> found;
  int at_once = 0;
  int last = kPending;
  std::unique_ptr<Entry> written;
  for (;;) {
    std::unique_ptr<Entry> entry;
    base::RunLoop run;
    int result = iterator->OpenNextEntry(base::BindOnce(
                                             [](int* out, std::unique_ptr<Entry>* kept, base::RepeatingClosure quit,
                                                int result, std::unique_ptr<Entry> entry) {
                                               *out = result;
                                               *kept = std::move(entry);
                                               quit.Run();
                                             },
                                             &last, &entry, run.QuitClosure()),
                                         &entry);
    if (result == kPending) {
      run.Run();
      result = last;
    } else {
      ++at_once;
    }
    if (result != kOk) {
      EXPECT_EQ(result, kNoMoreEntries);
      break;
    }
    ASSERT_TRUE(entry);
    const int size = entry->GetDataSize(kDataStream);
    auto buffer = base::MakeRefCounted<IOBuffer>(static_cast<size_t>(size));
    EXPECT_EQ(entry->ReadData(kDataStream, 0, buffer, size, CompletionCallback()), size);
    EXPECT_TRUE(found.emplace(entry->GetKey(), std::string(buffer->data(), static_cast<size_t>(size))).second);
    if (!written) written = std::move(entry);
  }
  EXPECT_EQ(found, stored);
  EXPECT_GT(at_once, 600);
  ASSERT_TRUE(written);
  EXPECT_EQ(Write(written.get(), 0, "changed", true), 7);
  auto buffer = base::MakeRefCounted<IOBuffer>(7);
  EXPECT_EQ(written->ReadData(kDataStream, 0, buffer, 7, CompletionCallback()), kPending);
}

// Small entries are records of one block file, read back after a reopen through the index, or
// without it (or with a damaged one) from the records themselves; a large one is a file of its own.
TEST_F(BackendTest, SmallEntriesShareTheBlockFileAndReadBackWithOrWithoutTheIndex) {
  Create(0);
  std::map<std::string, std::string> stored;
  for (int i = 0; i < 300; ++i) {
    const std::string key = "small-" + std::to_string(i);
    stored[key] = std::string(static_cast<size_t>(i * 13 % 5000), static_cast<char>('a' + i % 26));
    Store(key, stored[key]);
  }
  stored["large"] = std::string(kMaxBlockEntryBytes + 100, 'L');
  Store("large", stored["large"]);
  {
    std::unique_ptr<Entry> entry = Opened("small-7");
    ASSERT_TRUE(entry);
    EXPECT_EQ(Write(entry.get(), 0, "written again", true), 13);
  }
  stored["small-7"] = "written again";
  Count();
  backend_.reset();
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir_)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{EntryFileName("large"), kBlockFileName, kIndexFileName}));
  const std::string index = FileBytes(dir_ / kIndexFileName);
  ASSERT_TRUE(ParseIndex(index));

  struct Variant {
    const char* name;
    std::function<void()> change;
  };
  const Variant variants[] = {
      {"with the index", [] {}},
      {"without the index", [&] { fs::remove(dir_ / kIndexFileName); }},
      {"with a damaged index",
       [&] {
         std::string damaged = index;
         damaged[damaged.size() / 2] ^= 1;
         std::ofstream(dir_ / kIndexFileName, std::ios::binary) << damaged;
       }},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    v.change();
    Create(0);
    EXPECT_EQ(Count().first, static_cast<int64_t>(stored.size()));
    EXPECT_TRUE(ReadAll() == stored);
    EXPECT_EQ(Read("small-7"), (std::pair<int, std::string>{kOk, "written again"}));
    Count();  // the index written again, if it was to be, before the next variant changes it
    backend_.reset();
  }
}

// Damaged records and a planted index pointing anywhere: only the entries whose records check
// come back, with their own data; a torn end is cut off by the next store. What is planted as the
// block file (a FIFO, a link, not a block file) is replaced, never read through.
TEST_F(BackendTest, DamagedAndPlantedBlockFilesGiveOnlyWhatChecks) {
  Create(0);
  Store("kept", "kept data");
  Store("damaged", "damaged data");
  Store("torn", std::string(1000, 't'));
  backend_.reset();
  std::string blocks = FileBytes(dir_ / kBlockFileName);
  const std::optional<BlockFile> file = ParseBlockFile(blocks);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->records.size(), 3u);
  blocks[file->records[1].offset + file->records[1].bytes - 8] ^= 1;  // in the data of "damaged"
  blocks.resize(file->records[2].offset + 100);                        // "torn" cut short
  std::ofstream(dir_ / kBlockFileName, std::ios::binary | std::ios::trunc) << blocks;
  // An index of the right file whose places are swapped: no key reads another's data.
  const std::optional<IndexSnapshot> index = ParseIndex(FileBytes(dir_ / kIndexFileName));
  ASSERT_TRUE(index);
  IndexSnapshot swapped{file->id, file->records[1].offset + file->records[1].bytes,
                        {{file->records[1].offset, file->records[1].bytes, "kept"},
                         {file->records[0].offset, file->records[0].bytes, "damaged"}}};
  std::ofstream(dir_ / kIndexFileName, std::ios::binary | std::ios::trunc) << SerializeIndex(swapped);
  Create(0);
  EXPECT_EQ(Read("kept").first, kNotFound);
  EXPECT_EQ(Read("damaged").first, kNotFound);
  EXPECT_EQ(Read("torn").first, kNotFound);
  EXPECT_EQ(ReadAll(), (std::map<std::string, std::string>{}));
  Count();  // what the backend writes of its index is written
  backend_.reset();

  fs::remove(dir_ / kIndexFileName);
  Create(0);
  EXPECT_EQ(ReadAll(), (std::map<std::string, std::string>{{"kept", "kept data"}}));
  Store("after", "after the torn end");
  backend_.reset();
  const std::optional<BlockFile> mended = ParseBlockFile(FileBytes(dir_ / kBlockFileName));
  ASSERT_TRUE(mended);
  EXPECT_EQ(mended->end, fs::file_size(dir_ / kBlockFileName));
  EXPECT_EQ(mended->records.back().key, "after");

  const fs::path outside = dir_.string() + "-outside";
  fs::create_directories(outside);
  const std::string target_bytes = BlockFileHeader(7) + *SerializeBlockRecord("outside", "not ours");
  std::ofstream(outside / "target", std::ios::binary) << target_bytes;
  const std::pair<const char*, std::function<void(const fs::path&)>> planted[] = {
      {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"link", [&](const fs::path& at) { fs::create_symlink(outside / "target", at); }},
      {"not a block file", [](const fs::path& at) { std::ofstream(at, std::ios::binary) << std::string(64, 'z'); }},
  };
  for (const auto& [name, plant] : planted) {
    SCOPED_TRACE(name);
    fs::remove(dir_ / kBlockFileName);
    fs::remove(dir_ / kIndexFileName);
    plant(dir_ / kBlockFileName);
    Create(0);
    EXPECT_EQ(ReadAll(), (std::map<std::string, std::string>{}));
    Store("new", "new data");
    EXPECT_EQ(Read("new"), (std::pair<int, std::string>{kOk, "new data"}));
    backend_.reset();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / kBlockFileName)));
  }
  EXPECT_EQ(FileBytes(outside / "target"), target_bytes);
  fs::remove_all(outside);
}

// A cache of the earlier layout (a file per entry) still reads back; an entry written again moves
// into the block file and its file goes.
TEST_F(BackendTest, EntryFilesOfTheEarlierLayoutStillReadBack) {
  for (const char* key : {"old-a", "old-b"})
    std::ofstream(dir_ / EntryFileName(key), std::ios::binary) << SerializeEntry(key, std::string("data of ") + key);
  Create(0);
  EXPECT_EQ(ReadAll(), (std::map<std::string, std::string>{{"old-a", "data of old-a"}, {"old-b", "data of old-b"}}));
  std::unique_ptr<Entry> entry = Opened("old-a");
  ASSERT_TRUE(entry);
  EXPECT_EQ(Write(entry.get(), 0, "new data of old-a", true), 17);
  entry.reset();
  Count();
  EXPECT_FALSE(fs::exists(dir_ / EntryFileName("old-a")));
  backend_.reset();
  Create(0);
  EXPECT_EQ(ReadAll(), (std::map<std::string, std::string>{{"old-a", "new data of old-a"}, {"old-b", "data of old-b"}}));
  EXPECT_EQ(Read("old-b"), (std::pair<int, std::string>{kOk, "data of old-b"}));
}

// Past the size limit old entries are evicted; once dead records outweigh live ones the block
// file is rewritten, so it stays near the limit. Dooming every entry leaves none, for the next
// backend too.
TEST_F(BackendTest, DeadRecordsAreRewrittenAwayAndDoomingEmptiesTheCache) {
  constexpr int64_t kLimit = 512 << 10;
  Create(kLimit);
  const std::string blob(3000, 'b');
  for (int i = 0; i < 2000; ++i) Store("churn-" + std::to_string(i), blob + std::to_string(i));
  const auto [entries, bytes] = Count();
  EXPECT_LE(bytes, kLimit);
  EXPECT_GT(entries, 100);
  EXPECT_LT(fs::file_size(dir_ / kBlockFileName), static_cast<uintmax_t>(4 * kLimit));
  EXPECT_EQ(Read("churn-1999"), (std::pair<int, std::string>{kOk, blob + "1999"}));
  EXPECT_EQ(Read("churn-0").first, kNotFound);
  EXPECT_EQ(ReadAll().size(), static_cast<size_t>(entries));

  base::RunLoop run;
  int doomed = kPending;
  backend_->DoomAllEntries(base::BindOnce(
      [](int* out, base::RepeatingClosure quit, int result) {
        *out = result;
        quit.Run();
      },
      &doomed, run.QuitClosure()));
  run.Run();
  EXPECT_EQ(doomed, kOk);
  EXPECT_EQ(Count(), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_EQ(Read("churn-1999").first, kNotFound);
  backend_.reset();
  Create(kLimit);
  EXPECT_EQ(ReadAll(), (std::map<std::string, std::string>{}));
}

// Two backends over one directory (as two processes would be): each finds what the other stored,
// removals and a doom of everything included.
TEST_F(BackendTest, TwoBackendsOnOneDirectorySeeEachOthersWrites) {
  Create(0);
  std::unique_ptr<Backend> other = std::move(backend_);
  Create(0);
  std::unique_ptr<Backend> first = std::move(backend_);
  auto on = [&](std::unique_ptr<Backend>& backend, const std::function<void()>& run) {
    backend_ = std::move(backend);
    run();
    backend = std::move(backend_);
  };
  on(first, [&] { Store("from-first", "1"); });
  on(other, [&] {
    EXPECT_EQ(Read("from-first"), (std::pair<int, std::string>{kOk, "1"}));
    EXPECT_EQ(CreateResult("from-first"), kEntryExists);
    Store("from-other", "2");
    Store("large-from-other", std::string(kMaxBlockEntryBytes + 1, '2'));
  });
  on(first, [&] {
    EXPECT_EQ(Read("from-other"), (std::pair<int, std::string>{kOk, "2"}));
    EXPECT_EQ(Read("large-from-other").second.size(), kMaxBlockEntryBytes + 1);
    base::RunLoop run;
    backend_->DoomAllEntries(base::BindOnce([](base::RepeatingClosure quit, int) { quit.Run(); }, run.QuitClosure()));
    run.Run();
  });
  on(other, [&] {
    EXPECT_EQ(Read("from-first").first, kNotFound);
    EXPECT_EQ(Read("from-other").first, kNotFound);
    Store("after-doom", "3");
  });
  on(first, [&] { EXPECT_EQ(ReadAll(), (std::map<std::string, std::string>{{"after-doom", "3"}})); });
}

// Temporary files: an older writer's and a dead writer's go at the start; a live one's stays.
TEST_F(BackendTest, OnlyTheTemporaryFilesOfWritersGoneAreRemoved) {
  pid_t dead = 0;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  ASSERT_EQ(posix_spawn(&dead, "/bin/true", nullptr, nullptr, argv, environ), 0);
  ::waitpid(dead, nullptr, 0);
  const std::string name = EntryFileName("tmp");
  const std::string older = name + ".tmp";
  const std::string of_dead = name + "." + std::to_string(dead) + "-0.tmp";
  const std::string of_live = name + "." + std::to_string(::getppid()) + "-0.tmp";
  for (const std::string& file : {older, of_dead, of_live}) std::ofstream(dir_ / file) << "part";
  Create(0);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{of_live});
}

// Run by the test below, three at once over one directory: each stores keys of its own and the
// same shared keys, then ends.
TEST(DiskCacheWriterProcess, StoresItsKeys) {
  const char* dir = std::getenv(kWriterDirVariable);
  const char* id = std::getenv(kWriterIdVariable);
  if (!dir || !id) GTEST_SKIP() << "run by the test of three writers as its child";
  base::MessageLoop loop;
  std::unique_ptr<Backend> backend;
  {
    base::RunLoop run;
    CreateCacheBackend(kBlobCacheType, dir, 0, kResetOnUnreadable,
                       base::BindOnce(
                           [](std::unique_ptr<Backend>* out, base::RepeatingClosure quit, int result,
                              std::unique_ptr<Backend> made) {
                             ASSERT_EQ(result, kOk);
                             *out = std::move(made);
                             quit.Run();
                           },
                           &backend, run.QuitClosure()));
    run.Run();
  }
  ASSERT_TRUE(backend);
  std::vector<std::string> keys;
  for (int i = 0; i < kWriterKeys; ++i) keys.push_back(std::string("writer-") + id + "-" + std::to_string(i));
  for (int i = 0; i < kSharedKeys; ++i) keys.push_back("shared-" + std::to_string(i));
  int failures = 0;
  for (const std::string& key : keys) {
    base::RunLoop run;
    backend->CreateEntry(
        key, kHighestPriority,
        base::BindOnce(
            [](std::string key, int* failures, base::RepeatingClosure quit, int result,
               std::unique_ptr<Entry> entry) {
              if (result == kEntryExists) return quit.Run();  // a shared key another stored
              if (result != kOk) {
                ++*failures;
                return quit.Run();
              }
              const std::string data = WriterData(key);
              // In two writes, the second appending.
              const size_t half = data.size() / 2;
              Entry* raw = entry.get();
              raw->WriteData(kDataStream, 0, base::MakeRefCounted<IOBuffer>(data.substr(0, half)),
                             static_cast<int>(half), CompletionCallback(), false);
              raw->WriteData(kDataStream, static_cast<int>(half), base::MakeRefCounted<IOBuffer>(data.substr(half)),
                             static_cast<int>(data.size() - half),
                             base::BindOnce(
                                 [](std::unique_ptr<Entry>, int* failures, base::RepeatingClosure quit, int written) {
                                   if (written < 0) ++*failures;
                                   quit.Run();
                                 },
                                 std::move(entry), failures, quit),
                             false);
            },
            key, &failures, run.QuitClosure()));
    run.Run();
  }
  base::RunLoop run;
  backend->CountEntries(base::BindOnce([](base::RepeatingClosure quit, int64_t, int64_t) { quit.Run(); },
                                       run.QuitClosure()));
  run.Run();
  EXPECT_EQ(failures, 0);
}

// Three processes write one directory at once: every key any of them stored reads back whole, no
// temporary file is left, and nothing comes back that none wrote.
TEST_F(BackendTest, ThreeWriterProcessesLoseNothing) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::vector<pid_t> children;
  for (int id = 0; id < 3; ++id) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    env_strings.push_back(std::string(kWriterDirVariable) + "=" + dir_.string());
    env_strings.push_back(std::string(kWriterIdVariable) + "=" + std::to_string(id));
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=DiskCacheWriterProcess.StoresItsKeys";
    char* argv[] = {const_cast<char*>(exe.c_str()), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::map<std::string, std::string> expected;
  for (int id = 0; id < 3; ++id) {
    for (int i = 0; i < kWriterKeys; ++i) {
      const std::string key = "writer-" + std::to_string(id) + "-" + std::to_string(i);
      expected[key] = WriterData(key);
    }
  }
  for (int i = 0; i < kSharedKeys; ++i) expected["shared-" + std::to_string(i)] = WriterData("shared-" + std::to_string(i));
  EXPECT_TRUE(TempFiles().empty());
  Create(0);
  const std::map<std::string, std::string> found = ReadAll();
  EXPECT_EQ(found.size(), expected.size());
  size_t differing = 0;
  for (const auto& [key, data] : expected) {
    auto it = found.find(key);
    if (it == found.end() || it->second != data) ++differing;
  }
  EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace disk_cache
