/*
 * Exercises the parsing of HSTS headers, the store of dynamic and static transport security state,
 * key pin checks with their violation reports, and the Certificate Transparency decision. Store
 * fixtures inject clocks that read a member of the fixture, so a test moves time by assigning to
 * it and the next store call sees the new value. State builds up within a test, which makes the
 * order of its calls matter, above all for change counts and report limits. Some tests compare
 * results with an outside program, such as openssl or a Python script, and those needing
 * NET_PYTHON and NET_TEST_DATA skip themselves when these are not set.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "base/files/scoped_temp_dir.h"
#include "fuzz/corpus_files.h"
#include "fuzz/net/sts_header_input.h"
#include "base/json_text.h"
#include "base/metrics/histogram.h"
#include "base/task/message_loop.h"
#include "net/http/transport_security_header.h"
#include "net/http/transport_security_reporter.h"
#include "net/tests/http_test_server.h"
#include "net/http/transport_security_static.h"
#include "net/http/transport_security_store.h"
#include "net/base/net_log.h"
#include "base/feature_list.h"

namespace net {
namespace {

// Each row gives a header value, whether it parses and what it yields. Names ignore case, empty
// directives are passed over and unknown ones ignored, but a repeated directive spoils the whole
// header, even an unknown one or one with an equal value. A semicolon inside quotes does not end a
// directive, and a backslash there stands for the character after it, so 7\5 reads as 75.
TEST(HstsHeaderTest, DirectivesByTheRfcGrammar) {
  // An age with too many digits for int64_t is clamped to this value instead of being refused.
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
    // The -1 is a value that no row expects, so it shows below that a refused header leaves the
    // output untouched.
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

// Counts the store's change notices, which lets tests tell a real change from a call that did
// nothing.
class Counter : public TransportSecurityStore::Delegate {
 public:
  void OnTransportSecurityStateChanged() override { ++changes; }
  int changes = 0;
};

class TransportSecurityStoreTest : public ::testing::Test {
 protected:
  TransportSecurityStoreTest() {
    store_.SetDelegate(&counter_);
    // The lambda reads `now_` at every call, so assigning to it later moves the store's time.
    store_.SetClockForTesting([this] { return now_; });
  }
  // False means either that no state was found or that the state found does not upgrade. `domain`
  // is written in the second case too, and left alone in the first.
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
  // Lookup ignores case and one trailing dot.
  EXPECT_TRUE(Upgrades("A.Test."));
  HstsEntry entry;
  ASSERT_TRUE(store_.FindDynamicHsts("a.test", &entry));
  EXPECT_EQ(entry.expiry, now_ + base::Seconds(100));
  EXPECT_EQ(entry.last_observed, now_);
  EXPECT_EQ(entry.domain, "a.test");
  EXPECT_TRUE(store_.ApplyHstsHeader("a.test", "max-age=0"));
  EXPECT_EQ(counter_.changes, 2);
  EXPECT_FALSE(Upgrades("a.test"));
  // Equal iterators mean the entry itself is gone, not merely expired or switched off.
  EXPECT_EQ(store_.hsts_begin(), store_.hsts_end());
  // A header that does not parse changes nothing.
  EXPECT_FALSE(store_.ApplyHstsHeader("a.test", "max-age=x"));
  EXPECT_EQ(counter_.changes, 2);
  // The names given to the constructor come back as the bypass list.
  EXPECT_EQ(store_.hsts_bypass_list().count("bypassed.test"), 1u);
}

TEST_F(TransportSecurityStoreTest, AParentCoversItsSubdomainsOnlyWhenItSaysSo) {
  ASSERT_TRUE(store_.ApplyHstsHeader("example.test", "max-age=100"));
  EXPECT_FALSE(Upgrades("www.example.test"));
  // State reaches down to subdomains, not up to the parent.
  EXPECT_FALSE(Upgrades("test"));
  // A second header for the same host replaces the first, here adding the subdomains.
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
  // Taken after both headers, so that the check below counts only what the lookup causes.
  const int changes = counter_.changes;
  // Eleven seconds pass the child's 10 but not the parent's 1000.
  now_ = now_ + base::Seconds(11);
  std::string domain;
  EXPECT_TRUE(Upgrades("www.example.test", &domain));
  EXPECT_EQ(domain, "example.test");
  // The lookup removed the expired child entry and told the delegate once; answering from the
  // parent is no change.
  EXPECT_EQ(counter_.changes, changes + 1);
  // At the expiry itself the state still holds.
  now_ = now_ + base::Seconds(1000 - 11);
  EXPECT_TRUE(Upgrades("example.test"));
  // One second past the expiry, at 1001 seconds, the last entry goes as well, which leaves the
  // store empty.
  now_ = now_ + base::Seconds(1);
  EXPECT_FALSE(Upgrades("example.test"));
  EXPECT_EQ(store_.hsts_begin(), store_.hsts_end());
  // A max-age past any time stays at the largest.
  ASSERT_TRUE(store_.ApplyHstsHeader("far.test", "max-age=99999999999999999999"));
  HstsEntry entry;
  ASSERT_TRUE(store_.FindDynamicHsts("far.test", &entry));
  // The sum of now and the huge age would overflow, so the expiry is held at the largest time
  // value.
  EXPECT_EQ(entry.expiry, base::Time::FromInternalValue(std::numeric_limits<int64_t>::max()));
}

TEST_F(TransportSecurityStoreTest, HostsThatAreNoNamesAreNeitherStoredNorFound) {
  // A DNS label holds at most 63 bytes, so 64 is the shortest that is too long.
  const std::string long_label(64, 'a');
  for (const std::string& host :
       {std::string("bad host.test"), std::string("a..test"), std::string(), std::string("."),
        std::string("a.test/x"), std::string("\xC3\xA9.test"), long_label + ".test"}) {
    // The setter reports no error for a bad host. That it did nothing shows in the failed lookup,
    // the empty canonical form and, after the loop, the untouched change count.
    store_.SetHstsEntry(host, HstsEntry::kForceHttps, now_ + base::Seconds(10), true);
    EXPECT_FALSE(Upgrades(host.c_str())) << host;
    EXPECT_TRUE(CanonicalHostForm(host).empty()) << host;
  }
  EXPECT_EQ(counter_.changes, 0);
  EXPECT_EQ(store_.hsts_begin(), store_.hsts_end());
  // The canonical form is lower case DNS wire format: each label after its length byte, then a
  // zero byte. That makes 4 + 8 + 5 + 1 = 18 bytes; the length is passed explicitly because the
  // string would otherwise stop before the final zero.
  EXPECT_EQ(CanonicalHostForm("WWW.Example.test."), std::string("\3www\7example\4test\0", 18));
}

TEST_F(TransportSecurityStoreTest, PinsAreFoundAsHstsIs) {
  PinEntry pins;
  // The digest bytes not listed are zero; the lookup does not care whether a real key has this
  // hash.
  pins.spki_hashes.push_back(SpkiHash{SpkiHash::kSha256, {1, 2, 3}});
  pins.include_subdomains = true;
  pins.expiry = now_ + base::Seconds(60);
  pins.report_uri = "https://report.test/";
  store_.SetPinEntry("pinned.test", pins);
  PinEntry found;
  // Asked for a subdomain, the lookup returns the parent's pins and names the parent in `domain`.
  ASSERT_TRUE(store_.FindDynamicPins("a.pinned.test", &found));
  EXPECT_EQ(found.domain, "pinned.test");
  EXPECT_EQ(found.spki_hashes, pins.spki_hashes);
  EXPECT_EQ(found.report_uri, pins.report_uri);
  // Pins and HSTS are kept apart: a pinned host is not upgraded for that reason.
  HstsEntry no_hsts;
  EXPECT_FALSE(store_.FindDynamicHsts("a.pinned.test", &no_hsts));
  // No hashes: the host's pins go.
  store_.SetPinEntry("pinned.test", PinEntry());
  EXPECT_FALSE(store_.FindDynamicPins("pinned.test", &found));
}

// The compiled-in list (net/http/transport_security_static.json), against a clock of the test's.
class StaticTransportSecurityTest : public ::testing::Test {
 protected:
  StaticTransportSecurityTest() { store_.SetClockForTesting([this] { return now_; }); }
  // Like Upgrades above, but for the static list. It also checks that a found entry counts as
  // observed when the static data was built.
  bool StaticHsts(const char* host, std::string* domain = nullptr) {
    HstsEntry entry;
    if (!store_.FindStaticHsts(host, &entry)) return false;
    if (domain) *domain = entry.domain;
    EXPECT_EQ(entry.last_observed, StaticDataBuildTime());
    return entry.ShouldUpgrade();
  }

  // Time is counted from the build of the data and not from the real clock, so the list does not
  // go stale as the test binary ages.
  base::Time now_ = StaticDataBuildTime() + base::TimeDelta::FromDays(1);
  // The bypass takes out this exact host; the table below shows its subdomain still upgraded
  // through the parent.
  TransportSecurityStore store_{{"bypassed.preloaded.brontile.test"}};
};

// Walks hosts through exact matches, parents, label boundaries, overriding entries and names that
// are not valid. A null domain expects no upgrade, whether because nothing matched or because the
// match forces nothing.
TEST_F(StaticTransportSecurityTest, TheListForcesHttpsOnWhatItCovers) {
  const struct {
    const char* host;
    const char* domain;  // null: no static HSTS
  } kCases[] = {
      {"preloaded.brontile.test", "preloaded.brontile.test"},
      {"a.b.PRELOADED.brontile.test.", "preloaded.brontile.test"},
      // More than one trailing dot is no host name.
      {"preloaded.brontile.test..", nullptr},
      {"xpreloaded.brontile.test", nullptr},
      // A more specific entry that forces nothing speaks for its own host only.
      {"deep.sub.preloaded.brontile.test", nullptr},
      {"a.deep.sub.preloaded.brontile.test", "preloaded.brontile.test"},
      {"exact.brontile.test", "exact.brontile.test"},
      {"www.exact.brontile.test", nullptr},
      // Pins for subdomains, HSTS for the host alone: a subdomain is pinned, not upgraded.
      {"pkp-only.brontile.test", nullptr},
      {"a.pkp-only.brontile.test", nullptr},
      {"bypassed.preloaded.brontile.test", nullptr},
      {"sub.bypassed.preloaded.brontile.test", "preloaded.brontile.test"},
      {"brontile.test", nullptr},
      {"...", nullptr},
      {"bad host.preloaded.brontile.test", nullptr},
  };
  for (const auto& c : kCases) {
    std::string domain;
    EXPECT_EQ(StaticHsts(c.host, &domain), c.domain != nullptr) << c.host;
    // Compared only for expected upgrades, since StaticHsts may fill in the domain of an entry
    // that does not upgrade.
    if (c.domain) {
      EXPECT_EQ(domain, c.domain) << c.host;
    }
  }
  // Asks the table directly, without the store, to see the flags behind the two pkp-only rows
  // above.
  std::optional<PreloadMatch> parent = LookupPreloadEntry("a.pkp-only.brontile.test");
  ASSERT_TRUE(parent);
  EXPECT_TRUE(parent->has_pins && parent->pkp_include_subdomains && !parent->force_https);
  // The entry's name begins after "a.", two characters into the host.
  EXPECT_EQ(parent->host_offset, 2u);
  EXPECT_FALSE(LookupPreloadEntry("."));
}

TEST_F(StaticTransportSecurityTest, StaticHstsGoesStaleOnTheSeventiethDay) {
  // The limit is strict: one second short of 70 days the list still counts, at exactly 70 days it
  // does not.
  now_ = StaticDataBuildTime() + base::TimeDelta::FromDays(70) - base::Seconds(1);
  EXPECT_TRUE(StaticHsts("preloaded.brontile.test"));
  now_ = StaticDataBuildTime() + base::TimeDelta::FromDays(70);
  EXPECT_FALSE(StaticHsts("preloaded.brontile.test"));
  EXPECT_FALSE(store_.MustUpgradeToHttps("preloaded.brontile.test", NetLogWithSource()));
  // What the run learnt stays.
  ASSERT_TRUE(store_.ApplyHstsHeader("preloaded.brontile.test", "max-age=60"));
  // The clock still stands at 70 days, so this upgrade comes from the header just applied and not
  // from the list.
  EXPECT_TRUE(store_.MustUpgradeToHttps("preloaded.brontile.test", NetLogWithSource()));
}

// Takes static pins through their stages: off, enabled but too old, forced timely, and replaced by
// an update. The calls build on one another, so moving one changes what later lines see.
TEST_F(StaticTransportSecurityTest, StaticPinsAndWhetherErrorsAreFatal) {
  PinEntry pins;
  EXPECT_FALSE(store_.FindStaticPins("pinned.brontile.test", &pins));  // not enabled
  // The same host gives true further down; what differs is that static pins are not enabled yet.
  EXPECT_FALSE(store_.AreSecurityErrorsFatal("a.pkp-only.brontile.test"));
  store_.EnableStaticPins(true);
  // The compiled-in pin list's own time decides while no update came.
  now_ = base::Time::FromTimeT(kStaticPinListTimestamp) + base::TimeDelta::FromDays(70);
  EXPECT_EQ(store_.IsStaticPinListTimely(), false);
  // Overrides the age check, so the compiled-in pins are found although the clock still stands 70
  // days after their timestamp.
  store_.SetPinListAlwaysTimely(true);
  ASSERT_TRUE(store_.FindStaticPins("www.pinned.brontile.test", &pins));
  EXPECT_EQ(pins.domain, "pinned.brontile.test");
  // The accepted and the rejected hashes of the pin set arrive in separate lists.
  EXPECT_EQ(pins.spki_hashes.size(), 2u);
  EXPECT_EQ(pins.bad_spki_hashes.size(), 1u);
  EXPECT_EQ(pins.report_uri, "https://pin-reports.brontile.test/report");
  ASSERT_TRUE(store_.FindStaticPins("quiet.brontile.test", &pins));
  EXPECT_TRUE(pins.report_uri.empty());
  // This entry's pins do not extend to subdomains.
  EXPECT_FALSE(store_.FindStaticPins("www.quiet.brontile.test", &pins));
  // Only static pins, and still errors are fatal.
  now_ = StaticDataBuildTime() + base::TimeDelta::FromDays(1);
  EXPECT_TRUE(store_.AreSecurityErrorsFatal("a.pkp-only.brontile.test"));
  EXPECT_FALSE(store_.AreSecurityErrorsFatal("unlisted.brontile.test"));
  {
    // Switches the enforcement feature off until the end of this block; its destructor restores
    // the former state for the lines after.
    base::ScopedFeatureList off;
    off.InitFromCommandLine("", "StaticKeyPinningEnforcement");
    EXPECT_FALSE(store_.AreSecurityErrorsFatal("a.pkp-only.brontile.test"));
  }

  // An update replaces the compiled-in pins; a digest of another length is left out.
  store_.SetPinListAlwaysTimely(false);
  // The first digest has the 32 bytes of SHA-256 and is kept, the second has 31 and is dropped,
  // which gives the single hash expected below.
  std::vector<PinSetRecord> sets;
  sets.emplace_back("updated", std::vector<std::string>{std::string(32, 'a'), std::string(31, 'b')},
                    std::vector<std::string>{}, "https://updated.test/r");
  std::vector<PinSetHostRecord> hosts;
  // Stored under a mixed case name, found below in lower case with a trailing dot.
  hosts.emplace_back("Updated.Test", "updated", true);
  hosts.emplace_back("alone.test", "updated", false);
  // The time passed here becomes the age of the updated list and the `last_observed` of its pins.
  store_.UpdatePinList(std::move(sets), std::move(hosts), now_);
  ASSERT_TRUE(store_.FindStaticPins("a.b.updated.test.", &pins));
  EXPECT_EQ(pins.domain, "updated.test");
  EXPECT_EQ(pins.spki_hashes.size(), 1u);
  EXPECT_EQ(pins.last_observed, now_);
  EXPECT_TRUE(store_.FindStaticPins("alone.test", &pins));
  EXPECT_FALSE(store_.FindStaticPins("sub.alone.test", &pins));
  // This host was pinned by the compiled-in list, which no longer counts once an update has come.
  EXPECT_FALSE(store_.FindStaticPins("pinned.brontile.test", &pins));
  // Works only because SetPinListAlwaysTimely was turned off again above; the update ages by its
  // own time and is stale after 70 days.
  now_ = now_ + base::TimeDelta::FromDays(70);
  EXPECT_FALSE(store_.FindStaticPins("updated.test", &pins));
}

TEST_F(StaticTransportSecurityTest, TheUpgradeDecisionIsLogged) {
  // Keeps copies of the entries, so they can be inspected after the calls that logged them.
  struct Entries : NetLog::Observer {
    void OnAddEntry(const NetLogEntry& entry) override { seen.push_back(entry); }
    std::vector<NetLogEntry> seen;
  } entries;
  NetLog log;
  log.AddObserver(&entries);
  const NetLogWithSource source = NetLogWithSource::Make(&log, 1);
  EXPECT_TRUE(store_.MustUpgradeToHttps("x.preloaded.brontile.test", source));
  EXPECT_FALSE(store_.MustUpgradeToHttps("bypassed.preloaded.brontile.test", source));
  log.RemoveObserver(&entries);
  // Each decision logs one entry, also when the answer is no.
  ASSERT_EQ(entries.seen.size(), 2u);
  EXPECT_EQ(entries.seen[0].type, kNetLogHstsUpgradeDecision);
  EXPECT_EQ(entries.seen[0].params["host"].asString(), "x.preloaded.brontile.test");
  EXPECT_TRUE(entries.seen[0].params["should_upgrade_to_ssl"].asBool());
  // For a bypassed host the log says that no state was found, with the bypass flag giving the
  // reason.
  EXPECT_FALSE(entries.seen[1].params["is_hsts_state_found"].asBool());
  EXPECT_TRUE(entries.seen[1].params["is_host_in_hsts_bypass_list"].asBool());
}

// 200 random hosts made of the list's labels and others: the generated table read by the lookup
// says what a walk of the JSON list says.
TEST(StaticTransportSecurityListTest, TheGeneratedTableAgreesWithAWalkOfTheList) {
  // Both sides produce one line per host in the same format, and the two texts are compared whole.
  const char* python = getenv("NET_PYTHON");
  const char* data = getenv("NET_TEST_DATA");
  if (!python || !data) GTEST_SKIP() << "NET_PYTHON and NET_TEST_DATA are not set";
  const char* labels[] = {"preloaded", "brontile", "test", "deep", "sub", "exact", "pinned", "pkp-only", "quiet",
                          "localhost", "www", "x", "Brontile", "TEST"};
  // A fixed seed gives the same 200 hosts on each run, so a failure can be repeated.
  uint32_t seed = 174;
  // A linear congruential generator modulo 2^32. The shift drops the low bits, which repeat with
  // short periods and would spoil the small remainders taken below.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  std::vector<std::string> hosts;
  for (int i = 0; i < 200; ++i) {
    std::string host;
    const int count = 1 + next() % 5;
    for (int j = 0; j < count; ++j) host += std::string(j ? "." : "") + labels[next() % std::size(labels)];
    // Most hosts end in a listed domain.
    if (next() % 4) host += std::string(".") + kStaticPreloadEntries[next() % kStaticPreloadEntryCount].name;
    if (next() % 10 == 0) host += ".";
    hosts.push_back(host);
  }
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string list = dir.GetPath().Append("hosts").value();
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the script reads it.
  std::ofstream(list) << [&] {
    std::string text;
    for (const std::string& host : hosts) text += host + "\n";
    return text;
  }();
  const std::string command = std::string(python) + " " + data + "/preload_walk.py " + SOURCE_DIR +
                              "/net/http/transport_security_static.json " + list;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string walked;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) walked.append(buffer, n);
  // The script's status is checked before the texts, so that a script that failed is not mistaken
  // for a disagreement.
  ASSERT_EQ(pclose(pipe), 0) << command;
  std::string looked;
  size_t covered = 0;
  for (const std::string& host : hosts) {
    std::optional<PreloadMatch> match = LookupPreloadEntry(host);
    if (!match) {
      looked += "none\n";
      continue;
    }
    ++covered;
    // The match holds an offset and not a name, so the host is brought to the table's form,
    // without trailing dots and in lower case, before it is cut.
    std::string name = host;
    while (!name.empty() && name.back() == '.') name.pop_back();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    looked += name.substr(match->host_offset) + " " + std::to_string(match->force_https) + " " +
              std::to_string(match->hsts_include_subdomains) + " " + std::to_string(match->pkp_include_subdomains) +
              " " + std::to_string(match->has_pins) + " " + std::to_string(match->pin_set_id) + "\n";
  }
  EXPECT_EQ(looked, walked);
  // Guards against an empty agreement in which both sides say "none" for nearly everything.
  EXPECT_GT(covered, 50u);
}

// Two EC keys of certificates made by `openssl req -x509`, their DER and their keys' hashes.
class PinCheckTest : public ::testing::Test {
 protected:
  // Makes both certificates anew for each test. Index 0 is "pinned" and index 1 is "other" in
  // `der_`, Verify and OpensslSpkiHash, so the order of the names here matters.
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    for (const char* name : {"pinned", "other"}) {
      const std::string base = dir_.GetPath().Append(name).value();
      const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                               "-subj /CN=" + std::string(name) + ".test -keyout '" + base + ".key' -out '" + base +
                               ".pem' >/dev/null 2>&1 && openssl x509 -in '" + base + ".pem' -outform der -out '" +
                               base + ".der'";
      ASSERT_EQ(std::system(make.c_str()), 0) << "openssl req failed";
      std::ifstream in(base + ".der", std::ios::binary);
      der_.push_back(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    pinned_ = SpkiHashesOfChain({der_[0]}).at(0);
    other_ = SpkiHashesOfChain({der_[1]}).at(0);
    store_.SetClockForTesting([this] { return now_; });
    // Wall time and ticks are separate on purpose: the first dates pins and reports, the second
    // drives the hourly limit.
    store_.SetTickClockForTesting([this] { return ticks_; });
    store_.SetReportSender(&sender_);
  }
  // Computes the hash by another route, as the Base64 of the SHA-256 of the public key's DER, to
  // check the store's own. A failed pipe gives an empty text, which then fails the comparison.
  std::string OpensslSpkiHash(int index) {
    const std::string base = dir_.GetPath().Append(index == 0 ? "pinned" : "other").value();
    const std::string command = "openssl x509 -in '" + base + ".pem' -pubkey -noout | openssl pkey -pubin -outform der"
                                " | openssl dgst -sha256 -binary | openssl base64 -A";
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[256];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) text.append(buffer, n);
    if (pipe) pclose(pipe);
    return text;
  }
  // Pins cover subdomains and last 24 hours from `now_`; pinning a host again replaces what it
  // had.
  void Pin(const char* host, const std::string& report_uri, std::vector<SpkiHash> good, std::vector<SpkiHash> bad = {}) {
    PinEntry pins;
    pins.spki_hashes = std::move(good);
    pins.bad_spki_hashes = std::move(bad);
    pins.include_subdomains = true;
    pins.expiry = now_ + base::Seconds(3600 * 24);
    pins.report_uri = report_uri;
    store_.SetPinEntry(host, std::move(pins));
  }
  // Presents a chain of one certificate, as hashes and as both DER chains. `known_root` says
  // whether the root is a public one; false stands for a root installed on the machine.
  int32_t Verify(const char* host, int index, bool known_root = true) {
    return store_.VerifyKeyPins(host, 443, known_root, SpkiHashesOfChain({der_[index]}), {der_[index]}, {der_[index]},
                                kPinReportsAllowed, "partition", &log_);
  }

  // Records reports instead of sending them. URI, content type and partition key are joined by
  // spaces, so one comparison covers all three.
  struct Sender : TransportSecurityStore::ReportSender {
    void Send(const std::string& uri, const std::string& type, const std::string& body, const std::string& key) override {
      sent.push_back(uri + " " + type + " " + key);
      bodies.push_back(body);
    }
    std::vector<std::string> sent, bodies;
  } sender_;
  base::ScopedTempDir dir_;
  std::vector<std::string> der_;
  SpkiHash pinned_, other_;
  base::Time now_ = base::Time::FromTimeT(1767000000);
  base::TimeTicks ticks_ = base::TimeTicks::FromInternalValue(1000000);
  TransportSecurityStore store_;
  std::string log_;
};

TEST_F(PinCheckTest, TheChainsKeysAgainstTheAcceptedAndTheBadHashes) {
  EXPECT_EQ(SpkiHashText(pinned_), "sha256/" + OpensslSpkiHash(0));
  EXPECT_EQ(SpkiHashText(other_), "sha256/" + OpensslSpkiHash(1));
  // A chain passes if it has no bad key and, where accepted hashes are given, at least one of
  // them. With bad hashes alone any other chain passes; with accepted hashes an empty chain fails.
  const struct {
    std::vector<SpkiHash> good, bad, chain;
    bool matches;
  } kCases[] = {
      {{pinned_}, {}, {pinned_}, true},
      {{pinned_}, {}, {other_}, false},
      {{pinned_}, {}, {other_, pinned_}, true},
      {{pinned_}, {other_}, {pinned_, other_}, false},  // a bad key beside a good one
      {{}, {other_}, {pinned_}, true},
      {{}, {other_}, {other_}, false},
      {{pinned_}, {}, {}, false},
  };
  for (const auto& c : kCases) {
    PinEntry pins;
    pins.domain = "pinned.test";
    pins.spki_hashes = c.good;
    pins.bad_spki_hashes = c.bad;
    std::string why;
    EXPECT_EQ(PinsMatchChain(pins, c.chain, &why), c.matches) << why;
    // The reason is filled in exactly when the check fails, and it names the pinned domain.
    EXPECT_EQ(why.empty(), c.matches) << why;
    if (!c.matches) {
      EXPECT_NE(why.find("pinned.test"), std::string::npos) << why;
    }
  }
  // No pins: nothing to check.
  base::HistogramTester histograms;
  // Without pins the result is kPinsOk, but it is not a check: the histogram below does not count
  // it.
  EXPECT_EQ(Verify("unpinned.test", 1), kPinsOk);
  Pin("pinned.test", "", {pinned_});
  EXPECT_EQ(Verify("www.pinned.test", 0), kPinsOk);
  EXPECT_EQ(Verify("www.pinned.test", 1), kPinsViolated);
  // A chain of a root installed here: let through, not reported.
  EXPECT_EQ(Verify("www.pinned.test", 1, false), kPinsBypassed);
  // With the bypass off, the call that was just let through becomes a violation.
  store_.SetPinBypassForLocalAnchors(false);
  EXPECT_EQ(Verify("www.pinned.test", 1, false), kPinsViolated);
  // The violations had no report URI, so nothing went out.
  EXPECT_TRUE(sender_.sent.empty());
  // Counted for known roots only.
  EXPECT_EQ(histograms.GetBucketCount(kPinCheckHistogram, 1), 1);
  EXPECT_EQ(histograms.GetBucketCount(kPinCheckHistogram, 0), 1);
}

TEST_F(PinCheckTest, AViolationIsReportedOnceAnHour) {
  // The same digest under another tag, to see that the report lists only the SHA-256 pin.
  SpkiHash other_tag = pinned_;
  other_tag.tag = 7;
  Pin("pinned.test", "https://reports.example/pins", {pinned_, other_tag});
  EXPECT_EQ(Verify("a.pinned.test", 1), kPinsViolated);
  ASSERT_EQ(sender_.sent.size(), 1u);
  EXPECT_EQ(sender_.sent[0], "https://reports.example/pins application/json; charset=utf-8 partition");
  Json::Value report;
  ASSERT_TRUE(base::ParseJsonText(Json::CharReaderBuilder(), sender_.bodies[0], &report));
  EXPECT_EQ(report["hostname"].asString(), "a.pinned.test");
  // The report names both the host that was visited and the parent whose pins it broke.
  EXPECT_EQ(report["noted-hostname"].asString(), "pinned.test");
  EXPECT_EQ(report["port"].asInt(), 443);
  EXPECT_EQ(report["date-time"].asString(), "2025-12-29T09:20:00Z");
  EXPECT_EQ(report["effective-expiration-date"].asString(), "2025-12-30T09:20:00Z");
  ASSERT_EQ(report["known-pins"].size(), 1u);  // the other tag is left out
  EXPECT_EQ(report["known-pins"][0].asString(), "pin-sha256=\"" + OpensslSpkiHash(0) + "\"");
  // The same report within the hour: not sent again; after it, sent.
  now_ = now_ + base::Seconds(60);
  // Exactly 3600 seconds of ticks is still within the hour. The wall clock moved only a minute,
  // yet that changes the report's date-time, so sameness cannot rest on the full body.
  ticks_ = ticks_ + base::Seconds(3600);
  // The limit concerns the report alone; the verdict stays a violation.
  EXPECT_EQ(Verify("a.pinned.test", 1), kPinsViolated);
  EXPECT_EQ(sender_.sent.size(), 1u);
  // At 3601 ticks seconds the report goes out again, although the wall clock has not moved since.
  ticks_ = ticks_ + base::Seconds(1);
  EXPECT_EQ(Verify("a.pinned.test", 1), kPinsViolated);
  EXPECT_EQ(sender_.sent.size(), 2u);
  // Reports stay disabled when the caller says so.
  EXPECT_EQ(store_.VerifyKeyPins("b.pinned.test", 443, true, SpkiHashesOfChain({der_[1]}), {}, {}, 1, "", &log_),
            kPinsViolated);
  EXPECT_EQ(sender_.sent.size(), 2u);
}

// Tries plain HTTP, loopback, private and link-local addresses, localhost names, the pinned host
// itself and a text that is no URL. None may receive a report.
TEST_F(PinCheckTest, ReportsGoOverHttpsToPublicAddressesOnly) {
  for (const char* uri : {"http://reports.example/pins", "https://127.0.0.1/pins", "https://10.1.2.3/pins",
                          "https://192.168.0.7/pins", "https://169.254.1.1/pins", "https://[::1]/pins",
                          "https://[fe80::1]/pins", "https://localhost/pins", "https://a.localhost/pins",
                          "https://pinned.test/pins", "not a url"}) {
    Pin("pinned.test", uri, {pinned_});
    // A refused report URI does not soften the result of the pin check.
    EXPECT_EQ(Verify("pinned.test", 1), kPinsViolated) << uri;
    EXPECT_TRUE(sender_.sent.empty()) << uri;
  }
  Pin("pinned.test", "https://93.184.216.34/pins", {pinned_});
  EXPECT_EQ(Verify("pinned.test", 1), kPinsViolated);
  // Nothing was sent in the loop, so this first report shows that the URIs were at fault there and
  // not the setup.
  EXPECT_EQ(sender_.sent.size(), 1u);
}

// A real report: POSTed over HTTPS to a loopback server of the test's (its certificate trusted
// through SSL_CERT_FILE), twice the same violation, one report; Python's json reads it.
TEST_F(PinCheckTest, TwoViolationsReachALoopbackServerOnce) {
  const char* python = getenv("NET_PYTHON");
  const char* data = getenv("NET_TEST_DATA");
  if (!python || !data) GTEST_SKIP() << "NET_PYTHON and NET_TEST_DATA are not set";
  // Has to exist before the RunLoop below is used to drive the HTTP client.
  base::MessageLoop loop;
  const std::string tls_dir = dir_.GetPath().Append("tls").value();
  std::filesystem::create_directories(tls_dir);
  const std::pair<std::string, std::string> files = testing::MakeLocalCertificate(tls_dir);
  ASSERT_FALSE(files.first.empty());
  const std::string kept = dir_.GetPath().Append("kept").value();
  testing::ChildServer server({python, std::string(data) + "/report_collector.py", files.first, files.second, kept});
  ASSERT_GT(server.port(), 0);
  setenv("SSL_CERT_FILE", files.first.c_str(), 1);
  HttpClient client;
  HttpPinReportSender sender(&client);
  store_.SetReportSender(&sender);
  // Without this the loopback URI would be refused, as the test before shows.
  store_.AllowLocalReportAddressesForTesting();
  Pin("pinned.test", "https://127.0.0.1:" + std::to_string(server.port()) + "/pins", {pinned_});
  EXPECT_EQ(Verify("pinned.test", 1), kPinsViolated);
  EXPECT_EQ(Verify("pinned.test", 1), kPinsViolated);
  // Both violations came before the loop ran, so the first report is still on its way, and the
  // second added none.
  EXPECT_EQ(sender.pending(), 1u);
  // Waits up to 1000 rounds of 10 ms, about ten seconds, and stops as soon as nothing is pending.
  for (int i = 0; i < 1000 && sender.pending() > 0; ++i) {
    base::RunLoop().RunUntilIdle();
    usleep(10000);
  }
  ASSERT_EQ(sender.pending(), 0u);
  unsetenv("SSL_CERT_FILE");
  const std::string command = std::string(python) + " " + data + "/check_pin_report.py '" + kept + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string printed;
  char buffer[1024];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) printed.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0);
  // The port 443 is the one Verify passes for the pinned host, not the port the report server
  // listens on.
  EXPECT_EQ(printed,
            "application/json; charset=utf-8 hostname,port,include-subdomains,noted-hostname,served-certificate-chain,"
            "validated-certificate-chain,known-pins,date-time,effective-expiration-date pinned.test 443 True "
            "pinned.test 1 1 True pin-sha256=\"" + OpensslSpkiHash(0) + "\"\n");
}

TEST(CtRequirementTest, TheDelegateDecidesForKnownRoots) {
  TransportSecurityStore store;
  struct Requiring : TransportSecurityStore::CtRequirementDelegate {
    int32_t GetRequirementLevel(const std::string& host, const std::vector<std::string>&,
                                const std::vector<SpkiHash>&) override {
      // Level 0 requires transparency and 1 does not, as the table's results show.
      return host == "required.test" ? 0 : 1;
    }
  } delegate;
  // With no delegate set, nothing is required.
  EXPECT_EQ(store.EvaluateCtRequirement("required.test", 443, true, {}, {}, 3), kCtNotRequired);
  store.SetCtRequirementDelegate(&delegate);
  // For a required host on a known root, compliance 3 and 0 meet the requirement and 1 does not.
  // An installed root or a host the delegate leaves free makes the same value 1 harmless.
  const struct {
    const char* host;
    bool known_root;
    int32_t compliance, status;
  } kCases[] = {
      {"required.test", true, 3, kCtRequirementsMet},  {"required.test", true, 0, kCtRequirementsMet},
      {"required.test", true, 1, kCtRequirementsNotMet}, {"required.test", false, 1, kCtNotRequired},
      {"free.test", true, 1, kCtNotRequired},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(store.EvaluateCtRequirement(c.host, 443, c.known_root, {}, {}, c.compliance), c.status) << c.host;
  // The emergency switch overrides the delegate: the same call gave kCtRequirementsNotMet in the
  // table.
  store.SetCtEmergencyDisable(true);
  EXPECT_EQ(store.EvaluateCtRequirement("required.test", 443, true, {}, {}, 1), kCtNotRequired);
  // The process-wide flag: required without a delegate, also for roots installed here.
  TransportSecurityStore plain;
  SetCtRequiredForAllChains(true);
  EXPECT_EQ(plain.EvaluateCtRequirement("any.test", 443, false, {}, {}, 2), kCtRequirementsNotMet);
  // The flag belongs to the process and not to a store, so it is put back here before it can reach
  // other tests; the last check confirms that.
  SetCtRequiredForAllChains(false);
  EXPECT_EQ(plain.EvaluateCtRequirement("any.test", 443, true, {}, {}, 2), kCtNotRequired);
}

// Every file of BRONTILE_STS_CORPUS (the fuzzer's seeds in CI), a header value each, through the
// fuzzer's checks; its result goes to <file>.out in BRONTILE_STS_CORPUS_OUT (a folder of the
// test's own when unset): "<max-age> <0|1>" (the 1 for includeSubDomains) or "invalid".
TEST(HstsHeaderCorpusTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_STS_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_STS_CORPUS is not set";
  // Declared at this level so that the folder lasts until the test ends. It is created only when
  // no output folder is given.
  base::ScopedTempDir own;
  const char* given = std::getenv("BRONTILE_STS_CORPUS_OUT");
  if (!given) {
    ASSERT_TRUE(own.CreateUniqueTempDir());
  }
  const std::filesystem::path out = given ? std::filesystem::path(given) : std::filesystem::path(own.GetPath().value());
  std::filesystem::create_directories(out);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Runs the fuzzer's own checks on the value; the line after records what the parser made of
    // it.
    fuzz::FeedHstsHeader(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    std::ofstream(out / (entry.path().filename().string() + ".out")) << fuzz::DescribeHstsHeader(value) << "\n";
    ++files;
  }
  // An empty or wrong corpus folder fails here instead of passing without a single check.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace net
