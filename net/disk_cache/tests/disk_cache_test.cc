// The disk cache's entry files and its eviction, over real directories.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/task/message_loop.h"
#include "net/disk_cache/disk_cache.h"

namespace disk_cache {
namespace {

namespace fs = std::filesystem;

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
  EXPECT_FALSE(fs::exists(dir_ / EntryFileName("second")));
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

}  // namespace
}  // namespace disk_cache
