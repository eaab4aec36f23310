#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "base/files/scoped_temp_dir.h"
#include "fuzz/corpus_files.h"
#include "fuzz/net/sts_header_input.h"
#include "net/http/transport_security_header.h"
#include "net/http/transport_security_store.h"

namespace net {
namespace {

TEST(HstsHeaderTest, DirectivesByTheRfcGrammar) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const struct {
    const char* value;
    bool valid;
    int64_t max_age;
    bool include_subdomains;
  } kCases[] = {
      {"max-age=31536000", true, 31536000, false},
      {"max-age=0", true, 0, false},
      {"  MAX-AGE = 10 ; includeSubDomains  ", true, 10, true},
      {"includesubdomains; max-age=\"20\"", true, 20, true},
      {"max-age=5;;; preload", true, 5, false},
      {"max-age=5; unknown=\"a;b\"; other=x", true, 5, false},
      {"max-age=99999999999999999999999", true, kMax, false},
      {"max-age=\"7\\5\"", true, 75, false},
      {"", false, 0, false},
      {"includeSubDomains", false, 0, false},
      {"max-age", false, 0, false},
      {"max-age=", false, 0, false},
      {"max-age=-1", false, 0, false},
      {"max-age=1.5", false, 0, false},
      {"max-age=1 2", false, 0, false},
      {"max-age=10; max-age=10", false, 0, false},
      {"max-age=10; Max-Age=11", false, 0, false},
      {"max-age=10; includeSubDomains; includesubdomains", false, 0, false},
      {"max-age=10; includeSubDomains=yes", false, 0, false},
      {"max-age=10; x=1; x=2", false, 0, false},
      {"max-age=\"10", false, 0, false},
      {"max-age=\"10\"x", false, 0, false},
      {"max-age=10, includeSubDomains", false, 0, false},
      {"=10", false, 0, false},
      {"max age=10", false, 0, false},
  };
  for (const auto& c : kCases) {
    HstsHeader header{-1, false};
    EXPECT_EQ(ParseHstsHeader(c.value, &header), c.valid) << c.value;
    if (!c.valid) {
      EXPECT_EQ(header.max_age, -1) << c.value;
      continue;
    }
    EXPECT_EQ(header.max_age, c.max_age) << c.value;
    EXPECT_EQ(header.include_subdomains, c.include_subdomains) << c.value;
  }
}

class Counter : public TransportSecurityStore::Delegate {
 public:
  void OnTransportSecurityStateChanged() override { ++changes; }
  int changes = 0;
};

class TransportSecurityStoreTest : public ::testing::Test {
 protected:
  TransportSecurityStoreTest() {
    store_.SetDelegate(&counter_);
    store_.SetClockForTesting([this] { return now_; });
  }
  bool Upgrades(const char* host, std::string* domain = nullptr) {
    HstsEntry entry;
    if (!store_.FindDynamicHsts(host, &entry)) return false;
    if (domain) *domain = entry.domain;
    return entry.ShouldUpgrade();
  }

  base::Time now_ = base::Time::FromTimeT(1700000000);
  TransportSecurityStore store_{{"bypassed.test"}};
  Counter counter_;
};

TEST_F(TransportSecurityStoreTest, AZeroMaxAgeRemovesTheHostsStateAndTellsTheDelegate) {
  EXPECT_TRUE(store_.ApplyHstsHeader("a.test", "max-age=100"));
  EXPECT_EQ(counter_.changes, 1);
  EXPECT_TRUE(Upgrades("a.test"));
  EXPECT_TRUE(Upgrades("A.Test."));
  HstsEntry entry;
  ASSERT_TRUE(store_.FindDynamicHsts("a.test", &entry));
  EXPECT_EQ(entry.expiry, now_ + base::Seconds(100));
  EXPECT_EQ(entry.last_observed, now_);
  EXPECT_EQ(entry.domain, "a.test");
  EXPECT_TRUE(store_.ApplyHstsHeader("a.test", "max-age=0"));
  EXPECT_EQ(counter_.changes, 2);
  EXPECT_FALSE(Upgrades("a.test"));
  EXPECT_EQ(store_.hsts_begin(), store_.hsts_end());
  // A header that does not parse changes nothing.
  EXPECT_FALSE(store_.ApplyHstsHeader("a.test", "max-age=x"));
  EXPECT_EQ(counter_.changes, 2);
  EXPECT_EQ(store_.hsts_bypass_list().count("bypassed.test"), 1u);
}

TEST_F(TransportSecurityStoreTest, AParentCoversItsSubdomainsOnlyWhenItSaysSo) {
  ASSERT_TRUE(store_.ApplyHstsHeader("example.test", "max-age=100"));
  EXPECT_FALSE(Upgrades("www.example.test"));
  EXPECT_FALSE(Upgrades("test"));
  ASSERT_TRUE(store_.ApplyHstsHeader("example.test", "max-age=100; includeSubDomains"));
  std::string domain;
  EXPECT_TRUE(Upgrades("a.b.WWW.example.test", &domain));
  EXPECT_EQ(domain, "example.test");
  // Not a label boundary: another name.
  EXPECT_FALSE(Upgrades("wwwexample.test"));
  // The nearest state decides, even one that only covers its own host.
  ASSERT_TRUE(store_.ApplyHstsHeader("www.example.test", "max-age=50"));
  EXPECT_TRUE(Upgrades("www.example.test", &domain));
  EXPECT_EQ(domain, "www.example.test");
  EXPECT_TRUE(Upgrades("sub.www.example.test", &domain));
  EXPECT_EQ(domain, "example.test");
}

TEST_F(TransportSecurityStoreTest, AnExpiredStateGoesAtLookupAndTheParentsAreAskedOn) {
  ASSERT_TRUE(store_.ApplyHstsHeader("example.test", "max-age=1000; includeSubDomains"));
  ASSERT_TRUE(store_.ApplyHstsHeader("www.example.test", "max-age=10"));
  const int changes = counter_.changes;
  now_ = now_ + base::Seconds(11);
  std::string domain;
  EXPECT_TRUE(Upgrades("www.example.test", &domain));
  EXPECT_EQ(domain, "example.test");
  EXPECT_EQ(counter_.changes, changes + 1);
  // At the expiry itself the state still holds.
  now_ = now_ + base::Seconds(1000 - 11);
  EXPECT_TRUE(Upgrades("example.test"));
  now_ = now_ + base::Seconds(1);
  EXPECT_FALSE(Upgrades("example.test"));
  EXPECT_EQ(store_.hsts_begin(), store_.hsts_end());
  // A max-age past any time stays at the largest.
  ASSERT_TRUE(store_.ApplyHstsHeader("far.test", "max-age=99999999999999999999"));
  HstsEntry entry;
  ASSERT_TRUE(store_.FindDynamicHsts("far.test", &entry));
  EXPECT_EQ(entry.expiry, base::Time::FromInternalValue(std::numeric_limits<int64_t>::max()));
}

TEST_F(TransportSecurityStoreTest, HostsThatAreNoNamesAreNeitherStoredNorFound) {
  for (const char* host : {"bad host.test", "a..test", "", ".", "a.test/x", "\xC3\xA9.test", std::string(64, 'a').c_str()}) {
    store_.SetHstsEntry(host, HstsEntry::kForceHttps, now_ + base::Seconds(10), true);
    EXPECT_FALSE(Upgrades(host)) << host;
    EXPECT_TRUE(CanonicalHostForm(host).empty()) << host;
  }
  EXPECT_EQ(counter_.changes, 0);
  EXPECT_EQ(store_.hsts_begin(), store_.hsts_end());
  EXPECT_EQ(CanonicalHostForm("WWW.Example.test."), std::string("\3www\7example\4test\0", 18));
}

TEST_F(TransportSecurityStoreTest, PinsAreFoundAsHstsIs) {
  PinEntry pins;
  pins.spki_hashes.push_back(SpkiHash{SpkiHash::kSha256, {1, 2, 3}});
  pins.include_subdomains = true;
  pins.expiry = now_ + base::Seconds(60);
  pins.report_uri = "https://report.test/";
  store_.SetPinEntry("pinned.test", pins);
  PinEntry found;
  ASSERT_TRUE(store_.FindDynamicPins("a.pinned.test", &found));
  EXPECT_EQ(found.domain, "pinned.test");
  EXPECT_EQ(found.spki_hashes, pins.spki_hashes);
  EXPECT_EQ(found.report_uri, pins.report_uri);
  HstsEntry no_hsts;
  EXPECT_FALSE(store_.FindDynamicHsts("a.pinned.test", &no_hsts));
  // No hashes: the host's pins go.
  store_.SetPinEntry("pinned.test", PinEntry());
  EXPECT_FALSE(store_.FindDynamicPins("pinned.test", &found));
}

// Every file of BRONTILE_STS_CORPUS (the fuzzer's seeds in CI), a header value each, through the
// fuzzer's checks; its result goes to <file>.out in BRONTILE_STS_CORPUS_OUT (a folder of the
// test's own when unset): "<max-age> <0|1>" (the 1 for includeSubDomains) or "invalid".
TEST(HstsHeaderCorpusTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_STS_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_STS_CORPUS is not set";
  base::ScopedTempDir own;
  const char* given = std::getenv("BRONTILE_STS_CORPUS_OUT");
  if (!given) ASSERT_TRUE(own.CreateUniqueTempDir());
  const std::filesystem::path out = given ? std::filesystem::path(given) : std::filesystem::path(own.GetPath().value());
  std::filesystem::create_directories(out);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::FeedHstsHeader(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    std::ofstream(out / (entry.path().filename().string() + ".out")) << fuzz::DescribeHstsHeader(value) << "\n";
    ++files;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace net
