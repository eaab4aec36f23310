// A context's storage partition over a real folder: which kinds, origins and times a clear request
// removes, the cookie deleter, the cache service and the network context's own stores (the HTTP
// cache directory, the authentication cache, connection-error reports and network profiles).
#include "engine/browser/storage_partition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "engine/browser/network_context.h"
#include "engine/browser/storage_names.h"
#include "engine/browser/storage_policy.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

TEST(StorageKeyTest, KeysAndDirectoryNamesOfOrigins) {
  const struct {
    const char* origin;
    const char* site;
    const char* directory;
  } kCases[] = {
      {"https://a.test", "https://a.test", "https_a.test_0"},
      {"http://127.0.0.1:8080", "http://127.0.0.1", "http_127.0.0.1_8080"},
      {"https://[::1]:443", "https://[::1]", "https_%5B%3A%3A1%5D_443"},
      {"https://[::1]", "https://[::1]", "https_%5B%3A%3A1%5D_0"},
      {"http://under_score.test", "http://under_score.test", "http_under%5Fscore.test_0"},
  };
  for (const auto& c : kCases) {
    const StorageKey key = MakeStorageKeyForOrigin(c.origin);
    EXPECT_EQ(key.origin, c.origin);
    EXPECT_EQ(key.top_level_site, c.site) << c.origin;
    EXPECT_EQ(StorageOriginDirectoryName(c.origin), c.directory) << c.origin;
  }
  // An opaque origin ("null") and an empty string both give the empty key. ClearData takes that
  // same key as "no restriction", so a caller that means one origin has to look at empty() first.
  EXPECT_TRUE(MakeStorageKeyForOrigin("null").empty());
  EXPECT_TRUE(MakeStorageKeyForOrigin("").empty());
  EXPECT_EQ(MakeStorageKeyForUrl(*PageUrl::Parse("https://a.test:8443/p?q")).origin, "https://a.test:8443");
}

// Gives each test a fresh partition over a temporary folder, with a message loop declared first so
// that it outlives everything that posts to it. The partition is only borrowed here: the fixture
// holds a raw pointer and never deletes it.
class StoragePartitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an empty
    // path.
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    context_ = std::make_unique<BrowserContext>(dir_.GetPath(), false);
    NetworkContextParams params;
    params.file_paths = std::make_unique<NetworkContextParams::FilePaths>();
    params.file_paths->http_cache_directory = dir_.GetPath().Append("Cache");
    network_ = std::make_unique<NetworkContext>(std::move(params));
    // The partition asks this callback for its network context. The callback carries a raw
    // pointer, so network_ has to stay alive for as long as a test makes the partition use it.
    partition_ = StoragePartition::GetOrCreate(
        context_.get(), base::BindRepeating([](NetworkContext* network) { return network; }, network_.get()));
  }
  fs::path root() const { return dir_.GetPath().value(); }

  // Every kind's folder with data of two origins.
  void Populate() {
    // May be called again after a clear: folders that still exist are left alone, missing ones are
    // created and the data file is rewritten.
    for (const StorageKind& kind : kStorageKinds)
      for (const char* origin : {"https://a.test", "http://b.test:8080"}) {
        fs::create_directories(root() / kind.directory / StorageOriginDirectoryName(origin));
        std::ofstream(root() / kind.directory / StorageOriginDirectoryName(origin) / "data") << "x";
      }
  }
  // "<kind directory>/<origin directory>" of what is left.
  std::set<std::string> Left() const {
    std::set<std::string> left;
    for (const StorageKind& kind : kStorageKinds) {
      // With an error code the iterator over a missing kind folder is simply at its end instead of
      // throwing, so a kind whose folder is gone counts as having nothing left.
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(root() / kind.directory, error))
        left.insert(std::string(kind.directory) + "/" + entry.path().filename().string());
    }
    return left;
  }
  // Builds the expected result from the two literal folder names rather than from
  // StorageOriginDirectoryName, so a change in the naming shows up here as well. A name in `gone`
  // that matches nothing erases nothing, and the comparison with Left() then fails.
  std::set<std::string> AllBut(std::set<std::string> gone) const {
    std::set<std::string> all;
    for (const StorageKind& kind : kStorageKinds)
      for (const char* origin : {"https_a.test_0", "http_b.test_8080"}) all.insert(std::string(kind.directory) + "/" + origin);
    for (const std::string& name : gone) all.erase(name);
    return all;
  }
  // The default times run from the null time to the largest representable one, so a test that
  // passes no range clears data of whatever age.
  void Clear(uint32_t storage, uint32_t quota, const StorageKey& key, base::Time begin = base::Time(),
             base::Time end = base::Time::FromInternalValue(INT64_MAX)) {
    // The completion writes through a pointer to this local, so the loop has to run before the
    // method returns.
    bool done = false;
    partition_->ClearData(storage, quota, key, begin, end, base::BindOnce([](bool* done) { *done = true; }, &done));
    EXPECT_FALSE(done) << "the completion is a task of its own";
    base::RunLoop().RunUntilIdle();
    EXPECT_TRUE(done);
  }

  base::MessageLoop loop_;
  base::ScopedTempDir dir_;
  std::unique_ptr<BrowserContext> context_;
  std::unique_ptr<NetworkContext> network_;
  StoragePartition* partition_ = nullptr;
};

TEST_F(StoragePartitionTest, ClearRequestsRemoveTheirKindsClassesAndOrigins) {
  EXPECT_EQ(StoragePartition::ForContext(context_.get()), partition_);
  // A second call for the same context returns the existing partition. The empty getter passed
  // here does not replace the first one, as the next line shows.
  EXPECT_EQ(StoragePartition::GetOrCreate(context_.get(), {}), partition_);
  EXPECT_EQ(partition_->GetNetworkContext(), network_.get());
  // `storage` selects the kinds, `quota` the classes, and an empty `origin` means no restriction.
  // A quota-managed kind needs both masks to match: in "one origin" the databases folder goes
  // because kQuotaTemporary is set, whereas Local Storage goes even in "no quota class", where it
  // is not.
  const struct {
    const char* name;
    uint32_t storage;
    uint32_t quota;
    const char* origin;
    std::set<std::string> gone;
  } kCases[] = {
      {"nothing", 0, kQuotaAll, "", {}},
      {"cookies and databases", kStorageCookies | kStorageIndexedDb, kQuotaAll, "",
       {"Cookie Store/https_a.test_0", "Cookie Store/http_b.test_8080", "IndexedDB/https_a.test_0",
        "IndexedDB/http_b.test_8080"}},
      // The quota-managed kinds hold temporary data only: without that class they stay.
      {"no quota class", kStorageAll, kQuotaSyncable | kQuotaPersistent, "",
       {"Cookie Store/https_a.test_0", "Cookie Store/http_b.test_8080", "Local Storage/https_a.test_0",
        "Local Storage/http_b.test_8080", "Shader Cache/https_a.test_0", "Shader Cache/http_b.test_8080"}},
      {"one origin", kStorageLocalStorage | kStorageWebSql, kQuotaTemporary, "http://b.test:8080",
       {"Local Storage/http_b.test_8080", "databases/http_b.test_8080"}},
      {"an origin without data", kStorageAll, kQuotaAll, "https://c.test", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root() / "Local Storage");
    // Refills what the previous case removed, so each case starts from the full set and their
    // order does not matter.
    Populate();
    Clear(c.storage, c.quota, MakeStorageKeyForOrigin(c.origin));
    // Comparing whole sets catches both kinds of mistake: data that should have gone and data that
    // should have stayed.
    EXPECT_EQ(Left(), AllBut(c.gone));
  }
  // A folder that is no origin's stays when a key restricts the request, and goes without one.
  fs::create_directories(root() / "IndexedDB" / "stray");
  Clear(kStorageIndexedDb, kQuotaAll, MakeStorageKeyForOrigin("https://a.test"));
  EXPECT_TRUE(fs::exists(root() / "IndexedDB" / "stray"));
  Clear(kStorageIndexedDb, kQuotaAll, {});
  EXPECT_FALSE(fs::exists(root() / "IndexedDB" / "stray"));
  EXPECT_TRUE(fs::exists(root() / "IndexedDB")) << "the kind's own folder stays";
}

TEST_F(StoragePartitionTest, TimesOriginsAndCookies) {
  Populate();
  // An origin's data last changed long ago stays when the range starts later.
  const fs::path old = root() / "Local Storage" / "https_a.test_0";
  // Both the file and its folder are set back to second 1000000, because writing the file has just
  // given the folder a current time too. The range below starts at 2000000, so a.test's data falls
  // before it and stays, while b.test's, written moments ago, falls inside and goes.
  struct utimbuf times {1000000, 1000000};
  ASSERT_EQ(utime((old / "data").c_str(), &times), 0);
  ASSERT_EQ(utime(old.c_str(), &times), 0);
  Clear(kStorageLocalStorage, kQuotaAll, {}, base::Time::FromTimeT(2000000));
  EXPECT_TRUE(fs::exists(old));
  EXPECT_FALSE(fs::exists(root() / "Local Storage" / "http_b.test_8080"));

  // The cookie deleter hears the key; the request completes after it.
  std::vector<std::string> heard;
  // The deleter is handed a closure and has to run it, since the clear request waits for it before
  // completing; Clear() would otherwise fail its final check.
  partition_->SetCookieDeleter(base::BindRepeating(
      [](std::vector<std::string>* heard, const StorageKey& key, base::OnceClosure done) {
        heard->push_back(key.empty() ? "all" : key.origin);
        std::move(done).Run();
      },
      &heard));
  Clear(kStorageCookies, kQuotaAll, MakeStorageKeyForOrigin("https://a.test"));
  // Leaves the cookie kind out, so the deleter is not called: three requests produce just two
  // entries in `heard`.
  Clear(kStorageIndexedDb, kQuotaAll, {});
  Clear(kStorageAll, kQuotaAll, {});
  EXPECT_THAT(heard, ElementsAre("https://a.test", "all"));

  // By URL origins: every kind of the accepted origins.
  Populate();
  bool done = false;
  partition_->ClearDataForOrigins(
      base::BindRepeating([](const std::string& origin) { return origin == "http://b.test:8080"; }), base::Time(),
      base::Time::FromInternalValue(INT64_MAX), base::BindOnce([](bool* done) { *done = true; }, &done));
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(done);
  std::set<std::string> gone;
  for (const StorageKind& kind : kStorageKinds) gone.insert(std::string(kind.directory) + "/http_b.test_8080");
  EXPECT_EQ(Left(), AllBut(gone));
}

// A context whose policy protects an origin: clearing by origins keeps that origin's data, asked
// for or not; clearing by key is not the policy's business.
TEST(StoragePartitionPolicyTest, ProtectedOriginsKeepTheirDataWhenOriginsAreCleared) {
  struct ProtectingPolicy : StoragePolicy {
    bool IsStorageProtected(std::string_view origin) const override { return origin == "https://a.test"; }
  };
  // Holds the reference that keeps the policy alive; GetStoragePolicy hands out a borrowed pointer
  // that is good while the context exists.
  struct PolicyContext : BrowserContext {
    using BrowserContext::BrowserContext;
    StoragePolicy* GetStoragePolicy() override { return policy.get(); }
    base::RefPtr<StoragePolicy> policy{new ProtectingPolicy()};
  };
  base::MessageLoop loop;
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  PolicyContext context(dir.GetPath(), false);
  // No network context is needed here, as the test looks only at folders. One kind's folder is
  // enough to show the policy at work.
  StoragePartition* partition = StoragePartition::GetOrCreate(&context, {});
  const fs::path kind = fs::path(dir.GetPath().value()) / kStorageKinds[0].directory;
  auto populate = [&] {
    for (const char* origin : {"https://a.test", "http://b.test:8080"}) {
      fs::create_directories(kind / StorageOriginDirectoryName(origin));
      std::ofstream(kind / StorageOriginDirectoryName(origin) / "data") << "x";
    }
  };
  // A null matcher accepts every origin. The second matcher says yes to a.test explicitly, and the
  // policy still wins over it.
  const StoragePartition::OriginMatcher kEvery;
  for (const StoragePartition::OriginMatcher& matcher :
       {kEvery, base::BindRepeating([](const std::string&) { return true; })}) {
    // The first pass removed b.test's folder, so it must be put back for the second pass to prove
    // anything.
    populate();
    partition->ClearDataForOrigins(matcher, base::Time(), base::Time::FromInternalValue(INT64_MAX), {});
    base::RunLoop().RunUntilIdle();
    EXPECT_TRUE(fs::exists(kind / "https_a.test_0"));
    EXPECT_FALSE(fs::exists(kind / "http_b.test_8080"));
  }
}

// Without a deleter the network context's cookie store loses the key's site (every cookie for the
// empty key), within the request's times.
TEST_F(StoragePartitionTest, CookiesGoThroughTheNetworkContextsStore) {
  net::CookieStore* store = network_->GetCookieStore();
  for (const char* url : {"https://a.test/", "https://www.a.test/", "https://b.test/"})
    store->SetCookieFromLine(url, "c=1", {});
  auto hosts = [&] {
    std::vector<std::string> out;
    for (const net::CanonicalCookie& cookie : store->GetAllCookies()) out.push_back(cookie.domain);
    return out;
  };
  // The range ends one tick after the null time, long before the cookies were created, so the
  // matching site alone does not remove them.
  Clear(kStorageCookies, kQuotaAll, MakeStorageKeyForOrigin("https://www.a.test"), base::Time(),
        base::Time::FromInternalValue(1));
  EXPECT_THAT(hosts(), ElementsAre("a.test", "www.a.test", "b.test")) << "all made after the range";
  Clear(kStorageCookies, kQuotaAll, MakeStorageKeyForOrigin("https://www.a.test"));
  EXPECT_THAT(hosts(), ElementsAre("b.test"));
  Clear(kStorageLocalStorage, kQuotaAll, {});
  EXPECT_THAT(hosts(), ElementsAre("b.test")) << "cookies only when asked for";
  Clear(kStorageAll, kQuotaAll, {});
  EXPECT_TRUE(hosts().empty());
}

TEST_F(StoragePartitionTest, TheCacheServiceAndTheNetworkContextsStores) {
  HttpCacheService* cache = partition_->GetHttpCacheService();
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->directory(), dir_.GetPath().Append(kHttpCacheDirectory));
  fs::create_directories(root() / "Cache" / "index");
  std::ofstream(root() / "Cache" / "index" / "a") << std::string(1000, 'a');
  std::ofstream(root() / "Cache" / "b") << std::string(24, 'b');
  auto measure = [&] {
    // Starts at 1, a size no check below expects, so a callback that never ran cannot pass for an
    // empty cache.
    int64_t size = 1;
    network_->ComputeHttpCacheSize(base::Time(), base::Time::FromInternalValue(INT64_MAX),
                                   base::BindOnce([](int64_t* out, int64_t size) { *out = size; }, &size));
    base::RunLoop().RunUntilIdle();
    return size;
  };
  // 1000 bytes in the "index" subfolder plus 24 at the top: files are counted at every depth,
  // folders themselves add nothing.
  EXPECT_EQ(measure(), 1024);
  // The cache moves: the context measures the new place; the old one is left as it is.
  fs::create_directories(root() / "Moved");
  std::ofstream(root() / "Moved" / "c") << "ccc";
  // Set through the service, yet read back from the network context: both have to follow the same
  // directory.
  cache->SetDirectory(dir_.GetPath().Append("Moved"), 0);
  EXPECT_EQ(network_->http_cache_directory(), dir_.GetPath().Append("Moved"));
  EXPECT_EQ(measure(), 3);
  bool cleared = false;
  network_->ClearHttpCache(base::Time(), base::Time::FromInternalValue(INT64_MAX),
                           base::BindOnce([](bool* done) { *done = true; }, &cleared));
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(cleared);
  EXPECT_EQ(measure(), 0);
  EXPECT_TRUE(fs::is_directory(root() / "Moved"));
  EXPECT_EQ(fs::file_size(root() / "Cache" / "b"), 24u);
  // A cache "directory" that cannot be read as one reports a network error.
  network_->SetHttpCacheDirectory(dir_.GetPath().Append("Cache").Append("b"));
  // The one integer result carries either a byte count or a network error code, so a caller has to
  // tell them apart before using it as a size.
  EXPECT_EQ(measure(), net::kErrFailed);
  // No directory at all: an empty cache.
  network_->SetHttpCacheDirectory(dir_.GetPath().Append("absent"));
  EXPECT_EQ(measure(), 0);

  // The authentication cache, with and without a filter.
  network_->StoreCredentials({false, "http://a.test:80", "basic", "r"}, {"u", "p"});
  network_->StoreCredentials({true, "http://proxy.test:3128", "basic", "r"}, {"v", "q"});
  ASSERT_TRUE(network_->FindCachedCredentials({false, "http://a.test:80", "basic", "r"}));
  // Only the last field differs, and that is enough for a miss.
  EXPECT_FALSE(network_->FindCachedCredentials({false, "http://a.test:80", "basic", "other"}));
  // The filter picks what to remove, so the proxy's entry is the one that survives; the empty
  // filter below removes the rest.
  network_->ClearHttpAuthCache(base::BindRepeating([](const std::string& origin) { return origin == "http://a.test:80"; }), {});
  EXPECT_EQ(network_->auth_cache_size(), 1u);
  network_->ClearHttpAuthCache({}, {});
  EXPECT_EQ(network_->auth_cache_size(), 0u);

  // Connection-error reports: the newest kMaxErrorReports, cleared by time and origin.
  for (size_t i = 0; i < NetworkContext::kMaxErrorReports + 5; ++i)
    network_->AddConnectionErrorReport({i % 2 ? "http://a.test" : "http://b.test", -102,
                                        base::Time::FromTimeT(static_cast<time_t>(1000 + i))});
  ASSERT_EQ(network_->connection_error_reports().size(), NetworkContext::kMaxErrorReports);
  // Times start at 1000 and five more reports are added than are kept, so 1000 to 1004 are dropped
  // and 1005 is the oldest left.
  EXPECT_EQ(network_->connection_error_reports().front().time, base::Time::FromTimeT(1005));
  network_->ClearConnectionErrorReports(base::Time(), base::Time::FromInternalValue(INT64_MAX),
                                        base::BindRepeating([](const std::string& origin) { return origin == "http://a.test"; }), {});
  // Odd indexes belong to a.test and even ones to b.test, so removing a.test leaves half. The
  // first report kept has index 5, an odd one, so the rounded-down half would hold for an odd
  // limit too.
  EXPECT_EQ(network_->connection_error_reports().size(), NetworkContext::kMaxErrorReports / 2);
  // The newest report is dated 1000 + kMaxErrorReports + 4, so this check relies on the limit
  // staying below 996.
  network_->ClearConnectionErrorReports(base::Time::FromTimeT(2000), base::Time::FromInternalValue(INT64_MAX), {}, {});
  EXPECT_EQ(network_->connection_error_reports().size(), NetworkContext::kMaxErrorReports / 2) << "none so late";
  network_->ClearConnectionErrorReports(base::Time(), base::Time::FromInternalValue(INT64_MAX), {}, {});
  EXPECT_TRUE(network_->connection_error_reports().empty());

  // Profiles by token; the default record is no profile.
  auto offline = std::make_unique<NetworkConditions>();
  offline->offline = true;
  network_->SetNetworkConditions("t1", std::move(offline));
  ASSERT_TRUE(network_->GetNetworkConditions("t1"));
  EXPECT_TRUE(network_->GetNetworkConditions("t1")->offline);
  EXPECT_FALSE(network_->GetNetworkConditions("t2"));
  // Storing default conditions is how a profile is taken away: the token then looks up as null,
  // just like the unknown "t2".
  network_->SetNetworkConditions("t1", std::make_unique<NetworkConditions>());
  EXPECT_FALSE(network_->GetNetworkConditions("t1"));
}

// The folder is created before the context, as if left by an earlier one on disk. A context in
// memory gives its kinds an empty path, so a clear request has no folder to work on and must leave
// this one alone.
TEST(StoragePartitionInMemoryTest, AContextInMemoryKeepsNothingOnDisk) {
  base::MessageLoop loop;
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  fs::create_directories(fs::path(dir.GetPath().value()) / "IndexedDB" / "https_a.test_0");
  BrowserContext context(dir.GetPath(), /*off_the_record=*/true);
  StoragePartition* partition = StoragePartition::GetOrCreate(&context, {});
  EXPECT_EQ(partition->GetNetworkContext(), nullptr);
  EXPECT_EQ(partition->GetHttpCacheService(), nullptr);
  EXPECT_TRUE(partition->KindDirectory(kStorageIndexedDb).empty());
  bool done = false;
  // Asks for cookies too, although there is neither a deleter nor a network context; the
  // completion still has to run.
  partition->ClearData(kStorageAll, kQuotaAll, {}, base::Time(), base::Time::FromInternalValue(INT64_MAX),
                       base::BindOnce([](bool* done) { *done = true; }, &done));
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(done);
  EXPECT_TRUE(fs::exists(fs::path(dir.GetPath().value()) / "IndexedDB" / "https_a.test_0")) << "not the partition's";
  EXPECT_EQ(StoragePartition::GetOrCreate(nullptr, {}), nullptr);
}

}  // namespace
}  // namespace engine
