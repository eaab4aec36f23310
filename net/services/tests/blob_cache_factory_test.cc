// The blob cache factory's handles and shared caches over real cache directories, and the
// supported pairs.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/task/message_loop.h"
#include "net/disk_cache/disk_cache.h"
#include "net/services/blob_cache_factory.h"
#include "net/services/supported_pairs.h"
#include "net/services/tests/stored_blobs.h"

namespace net {
namespace {

namespace fs = std::filesystem;

// One call of the loaded-blob callback, copied out so that a test can check it after the loop has
// run.
struct Loaded {
  BlobCacheHandle handle;
  std::string key, data;
};

// Gives each test a fresh directory and message loop, and collects what the factory's callbacks
// report. The waits run the loop, since the caches finish their work through it.
class BlobCacheFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/blob-factory-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code error;
    fs::remove_all(root_, error);
  }
  // The callback holds a plain pointer to loaded_, so the fixture must outlive each cache given
  // it. Several caches may share the one list; the handle in each element tells them apart.
  BlobCacheFactory::LoadedBlobCallback Recorder() {
    return base::BindRepeating(
        [](std::vector<Loaded>* out, const BlobCacheHandle& handle, const std::string& key, const std::string& data) {
          out->push_back({handle, key, data});
        },
        &loaded_);
  }
  BlobCacheFactory::DestroyedCallback DestroyedRecorder() {
    return base::BindOnce([](std::vector<BlobCacheHandle>* out, const BlobCacheHandle& handle) { out->push_back(handle); },
                          &destroyed_);
  }
  static void WaitAvailable(BlobDiskCache* cache) {
    // Checked first so that the loop is entered only while the availability callback is still to
    // come.
    if (cache->available()) return;
    base::RunLoop run;
    cache->set_available_callback(base::BindOnce([](base::RepeatingClosure quit, int) { quit.Run(); },
                                                 run.QuitClosure()));
    run.Run();
  }
  static void WaitWrites(BlobDiskCache* cache) {
    // The same guard as for availability: with no writer pending there is no completion to wait
    // for.
    if (cache->pending_writers() == 0) return;
    base::RunLoop run;
    cache->set_all_writes_done_callback(base::BindOnce([](base::RepeatingClosure quit, int) { quit.Run(); },
                                                       run.QuitClosure()));
    run.Run();
  }

  base::MessageLoop loop_;
  fs::path root_;
  std::vector<Loaded> loaded_;
  std::vector<BlobCacheHandle> destroyed_;
};

// Kind 0 is the null handle whatever its value, so {5, 0} equals {-9, 0}. Otherwise kind is
// compared before value: {3, 1} comes before {-3, 2} although 3 is the larger value.
TEST(BlobCacheHandleTest, OrderAndReservedValues) {
  const BlobCacheHandle none{5, 0}, none_other{-9, 0}, first_low{-1, 1}, first_high{3, 1}, second{-3, 2};
  EXPECT_EQ(none, none_other);
  EXPECT_FALSE(none < none_other || none_other < none);
  EXPECT_TRUE(none < first_low);
  EXPECT_TRUE(first_low < first_high);
  EXPECT_TRUE(first_high < second);
  EXPECT_FALSE(second < first_high);

  struct Case {
    BlobCacheHandle handle;
    bool reserved;
  };
  // The reserved values belong to a kind: -1 and -2 are reserved for kind 1 only, and -3 for kind
  // 2 only.
  const Case cases[] = {{{-1, 1}, true},  {{-2, 1}, true},  {{-3, 1}, false}, {{0, 1}, false},
                        {{-3, 2}, true},  {{-1, 2}, false}, {{-2, 2}, false}, {{7, 2}, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsReservedHandle(c.handle), c.reserved) << c.handle.value << " kind " << c.handle.kind;
  }
}

TEST(BlobCacheFactoryDeathTest, ANonReservedHandleInTheConstructorEndsTheProcess) {
  // This style runs the test binary afresh for the death statement instead of relying on a bare
  // fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(BlobCacheFactory({{BlobCacheHandle{0, 1}, "/tmp/x"}}), "is not reserved");
}

// Each GetCacheHandle for a path counts as one use, so two calls need two releases before the path
// and the handle are forgotten.
TEST_F(BlobCacheFactoryTest, OnePathOneHandleGoneAfterAsManyReleases) {
  BlobCacheFactory factory;
  const fs::path dir = root_ / "programs";
  const BlobCacheHandle first = factory.GetCacheHandle(kProgramBinaryCacheType, dir);
  const BlobCacheHandle again = factory.GetCacheHandle(kProgramBinaryCacheType, dir);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first.kind, 1);
  EXPECT_EQ(factory.HandleCount(first), 2u);
  EXPECT_EQ(factory.GetCacheHandle(kPipelineBlobCacheType, root_ / "pipelines").kind, 2);

  base::RefPtr<BlobDiskCache> cache = factory.Create(first, Recorder(), DestroyedRecorder());
  ASSERT_TRUE(cache);
  WaitAvailable(cache.get());
  factory.ReleaseCacheHandle(cache.get());
  EXPECT_EQ(factory.HandleForPath(dir), first);
  factory.ReleaseCacheHandle(cache.get());
  EXPECT_TRUE(factory.HandleForPath(dir).is_null());
  // The test still holds the cache here, so the null answer comes from the handle being released
  // and not from the cache having gone.
  EXPECT_FALSE(factory.Get(first));
  factory.ReleaseCacheHandle(cache.get());  // nothing left to release

  // Values are never reused: the same path gets a new one.
  const BlobCacheHandle renewed = factory.GetCacheHandle(kProgramBinaryCacheType, dir);
  EXPECT_NE(renewed.value, first.value);
}

TEST_F(BlobCacheFactoryTest, AReservedHandleCreatesTheSharedCacheAndLoadsWithItsHandle) {
  const fs::path dir = root_ / "reserved";
  {
    // Fills the directory through a cache made without the factory. Its reference is dropped at
    // the end of the block, before the factory opens the same directory.
    auto* seed = new BlobDiskCache(nullptr, dir);
    base::RefPtr<BlobDiskCache> hold(seed);
    seed->Init();
    WaitAvailable(seed);
    seed->Cache("k", "v");
    WaitWrites(seed);
  }
  const BlobCacheHandle reserved{-2, 1};
  BlobCacheFactory factory({{reserved, dir}});
  // Binding a path in the constructor is not counted as a use.
  EXPECT_EQ(factory.HandleCount(reserved), 0u);
  base::RefPtr<BlobDiskCache> cache = factory.Create(reserved, Recorder(), DestroyedRecorder());
  ASSERT_TRUE(cache);
  // The handle already has a live cache, so this call shares it instead of opening the directory a
  // second time.
  base::RefPtr<BlobDiskCache> shared = factory.Create(reserved, Recorder(), DestroyedRecorder());
  EXPECT_EQ(shared.get(), cache.get());
  EXPECT_EQ(factory.Get(reserved).get(), cache.get());
  WaitAvailable(cache.get());
  ASSERT_EQ(loaded_.size(), 1u);  // the second Create's callbacks were dropped
  EXPECT_EQ(loaded_[0].handle, reserved);
  EXPECT_EQ(loaded_[0].key, "k");
  EXPECT_EQ(loaded_[0].data, "v");

  factory.ReleaseCacheHandle(cache.get());  // reserved: kept
  EXPECT_EQ(factory.HandleForPath(dir), reserved);
  // The value -1 is reserved for kind 1, but this factory was given a path only for -2.
  EXPECT_FALSE(factory.Create(BlobCacheHandle{-1, 1}, Recorder(), DestroyedRecorder()));  // bound to no path
}

// The factory does not keep a cache alive: once the caller's reference goes, Get answers null
// although the handle itself was never released.
TEST_F(BlobCacheFactoryTest, GetAfterTheLastReferenceAnswersNull) {
  BlobCacheFactory factory;
  const BlobCacheHandle handle = factory.GetCacheHandle(kPipelineBlobCacheType, root_ / "gone");
  {
    base::RefPtr<BlobDiskCache> cache = factory.Create(handle, Recorder(), DestroyedRecorder());
    WaitAvailable(cache.get());
    EXPECT_TRUE(factory.Get(handle));
  }
  // Lets work still queued by the cache's end run before the checks.
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(factory.Get(handle));
  ASSERT_EQ(destroyed_.size(), 1u);
  EXPECT_EQ(destroyed_[0], handle);
}

// INT_MAX - 1 is the last value handed out. The next request for a new path is refused with a null
// handle and a logged error, and so is the one after it, so the counter never wraps round.
TEST_F(BlobCacheFactoryTest, AtTheLargestValueNewPathsGetNoHandleAndOldOnesKeepWorking) {
  BlobCacheFactory factory;
  factory.set_next_handle_value_for_testing(INT_MAX - 1);
  const fs::path kept = root_ / "kept";
  const BlobCacheHandle last = factory.GetCacheHandle(kProgramBinaryCacheType, kept);
  EXPECT_EQ(last.value, INT_MAX - 1);
  EXPECT_EQ(last.kind, 1);

  std::vector<std::string> errors;
  // The handler refers to a local vector, so it is taken off again before the test goes on.
  base::SetLogMessageHandler([&](base::LogSeverity severity, const char*, int, std::string_view message) {
    if (severity >= base::LOG_ERROR) errors.emplace_back(message);
    return true;
  });
  const BlobCacheHandle refused = factory.GetCacheHandle(kProgramBinaryCacheType, root_ / "new-1");
  const BlobCacheHandle refused_again = factory.GetCacheHandle(kPipelineBlobCacheType, root_ / "new-2");
  base::SetLogMessageHandler(nullptr);
  EXPECT_TRUE(refused.is_null());
  EXPECT_TRUE(refused_again.is_null());
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_TRUE(factory.HandleForPath(root_ / "new-1").is_null());

  // A path that already has a handle needs no new value, so the exhausted counter does not affect
  // it.
  EXPECT_EQ(factory.GetCacheHandle(kProgramBinaryCacheType, kept), last);
  base::RefPtr<BlobDiskCache> cache = factory.Create(last, Recorder(), DestroyedRecorder());
  ASSERT_TRUE(cache);
  WaitAvailable(cache.get());
  cache->Cache("still", "works");
  WaitWrites(cache.get());
  EXPECT_EQ(testing::StoredBlobs(kept).at("still"), "works");
}

// Two clears of one directory are requested back to back while its cache is still held. Their
// callbacks must run in the order of the calls.
TEST_F(BlobCacheFactoryTest, ClearsOfADirectoryRunInOrder) {
  BlobCacheFactory factory;
  const fs::path dir = root_ / "cleared";
  const BlobCacheHandle handle = factory.GetCacheHandle(kProgramBinaryCacheType, dir);
  base::RefPtr<BlobDiskCache> cache = factory.Create(handle, Recorder(), DestroyedRecorder());
  WaitAvailable(cache.get());
  cache->Cache("a", "1");
  cache->Cache("b", "2");
  WaitWrites(cache.get());
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // clear starts.
  std::ofstream(dir / "foreign") << "kept";

  std::vector<std::string> order;
  base::RunLoop run;
  factory.ClearCache(dir, base::BindOnce([](std::vector<std::string>* order, int result) {
                       EXPECT_EQ(result, 0);
                       order->push_back("first");
                     },
                                         &order));
  factory.ClearCache(dir, base::BindOnce([](std::vector<std::string>* order, base::RepeatingClosure quit,
                                            int result) {
                       EXPECT_EQ(result, 0);
                       order->push_back("second");
                       // Only the second callback ends the loop. Were it to run ahead of the
                       // first, the order checked below would be wrong.
                       quit.Run();
                     },
                                         &order, run.QuitClosure()));
  run.Run();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(testing::StoredBlobs(dir).empty());
  // A clear removes the stored blobs but leaves a file the cache did not make.
  EXPECT_TRUE(fs::exists(dir / "foreign"));

  std::vector<std::string> errors;
  base::SetLogMessageHandler([&](base::LogSeverity severity, const char*, int, std::string_view message) {
    if (severity >= base::LOG_ERROR) errors.emplace_back(message);
    return true;
  });
  // Reporting a completed clear when none is queued logs one error that names the directory.
  factory.ClearCompleted(dir);  // nothing queued any more
  base::SetLogMessageHandler(nullptr);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(dir.string()), std::string::npos);
}

TEST(SupportedPairsTest, TheListIsOrderedFilteredAndAgreesWithTheTest) {
  const std::vector<ConfigurationPair> pairs = ListSupportedPairs();
  EXPECT_FALSE(pairs.empty());
  // Storage is the major key and layout the minor one, the reverse of the argument order of
  // IsSupportedPair.
  EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end(), [](const ConfigurationPair& a, const ConfigurationPair& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  }));
  size_t supported = 0;
  for (uint32_t first = 0; first < kFirstValueCount; ++first) {
    for (uint32_t second = 0; second < kSecondValueCount; ++second) {
      const bool listed =
          std::find(pairs.begin(), pairs.end(), ConfigurationPair{second, first}) != pairs.end();
      EXPECT_EQ(listed, IsSupportedPair(first, second)) << first << ", " << second;
      supported += listed;
    }
  }
  // The grid counts each distinct pair once, so equal totals also rule out duplicates in the list
  // and values outside the two enumerations.
  EXPECT_EQ(supported, pairs.size());
  for (const ConfigurationPair& pair : pairs) {
    EXPECT_TRUE(IsEligibleFirstValue(static_cast<uint8_t>(pair.first), pair.second)) << pair.first;
    EXPECT_NE(pair.first, 0u);
  }
  EXPECT_FALSE(IsSupportedPair(17, 1));
  // 257 has the low byte 1, and {1, 1} is in the table, so cutting the value to a byte before the
  // range check would wrongly answer true.
  EXPECT_FALSE(IsSupportedPair(1 + 256, 1));  // compared as a whole value, not as its low byte
}

TEST(SupportedPairsTest, PairsOfRejectedFirstValuesAreNeverSupported) {
  // One row for each rejected layout. Being in the table is not enough, because the layout is
  // tested first.
  const AllowedPair rejected_only[] = {{0, 0}, {2, 3}, {6, 1}, {7, 2}, {8, 10}, {9, 4}, {10, 5}, {11, 9}};
  EXPECT_TRUE(ListSupportedPairsIn(rejected_only).empty());
  const AllowedPair mixed[] = {{6, 1}, {3, 1}, {1, 4}};
  // Table rows are {layout, storage} and results are {storage, layout}: {3, 1} comes out as {1, 3}
  // and {1, 4} as {4, 1}, while {6, 1} is filtered out.
  EXPECT_EQ(ListSupportedPairsIn(mixed), (std::vector<ConfigurationPair>{{1, 3}, {4, 1}}));
}

TEST(SupportedPairsTest, EligibleFirstValues) {
  for (uint32_t value = 0; value < kFirstValueCount; ++value) {
    const bool rejected = value == 0 || value == 2 || (value >= 6 && value <= 11);
    // 99 is no valid storage value; it shows that the second argument plays no part in the answer.
    EXPECT_EQ(IsEligibleFirstValue(static_cast<uint8_t>(value), 99), !rejected) << value;
  }
}

}  // namespace
}  // namespace net
