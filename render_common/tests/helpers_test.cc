// Hex colours, the six-kind table, the digest text, header tokens and the child launch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/command_line.h"
#include "base/feature_list.h"
#include "base/metrics/histogram.h"
#include "base/task/message_loop.h"
#include "base/testing/command_output.h"
#include "fuzz/corpus_files.h"
#include "fuzz/render_common/hex_color_checks.h"
#include "render_common/helpers/hex_color.h"
#include "render_common/helpers/request_helpers.h"

namespace render_common {
namespace {

TEST(HexColorTest, ParsesTheFourFormsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t color;
  } cases[] = {
      {"#abc", true, 0xffaabbcc},      {"#aabbcc", true, 0xffaabbcc}, {"#abcd", true, 0xddaabbcc},
      {"#11223344", true, 0x44112233}, {"#AbCdEf", true, 0xffabcdef}, {"#000", true, 0xff000000},
      {"#12345", false, 0},            {"#", false, 0},               {"", false, 0},
      {"#gg0000", false, 0},           {"abc", false, 0},             {"aabbcc0", false, 0},
      {"#1234567890", false, 0},       {"#12345678 ", false, 0},      {"#-12", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t color = 0x12345678;
    EXPECT_EQ(ParseHexColor(c.text, &color), c.ok) << c.text;
    EXPECT_EQ(color, c.ok ? c.color : 0x12345678u) << c.text;
  }
}

TEST(HexColorTest, SixKindEntriesKeepExistingFlags) {
  SixKindTable table;
  table.entries = {{3, true}, {9, true}};
  EnsureSixKindEntries(&table);
  std::vector<SixKindEntry> expected = {{0, false}, {1, false}, {2, false}, {3, true},
                                        {4, false}, {5, false}, {9, true}};
  EXPECT_EQ(table.entries, expected);
  EnsureSixKindEntries(&table);
  EXPECT_EQ(table.entries, expected);
  std::ostringstream text;
  text << SixKindTable{{{1, false}, {3, true}}} << " " << SixKindEntry{5, false};
  EXPECT_EQ(text.str(), "[{kind 1, off}, {kind 3, on}] {kind 5, off}");
  EXPECT_EQ(SixKindTableText(SixKindTable()), "[]");
}

TEST(HexColorCorpusTest, EveryFileOfTheCorpus) {
  const char* dir = std::getenv("BRONTILE_HEX_COLOR_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_HEX_COLOR_CORPUS is not set";
  size_t files = fuzz::ForEachCorpusFile(dir, [](const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    EXPECT_TRUE(fuzz::CheckHexColorText(text)) << text;
  });
  EXPECT_GT(files, 0u);
}

using base::testing::CommandOutput;

TEST(IntegrityTextTest, AgreesWithOpenssl) {
  const char* openssl = std::getenv("RENDER_COMMON_OPENSSL");
  ASSERT_NE(openssl, nullptr);
  const std::string dir = ::testing::TempDir();
  for (const std::string& bytes : {std::string(), std::string("abc"), std::string(1000, '\x7f')}) {
    const std::string path = dir + "/integrity_input_" + std::to_string(getpid());
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string digest = CommandOutput(std::string(openssl) + " dgst -sha256 -binary " + path);
    ASSERT_EQ(digest.size(), 32u);
    std::string text = CommandOutput(std::string(openssl) + " dgst -sha256 -binary " + path + " | base64");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    EXPECT_EQ(Sha256IntegrityText(reinterpret_cast<const uint8_t*>(digest.data())), "sha256-" + text);
  }
  const uint8_t zeros[32] = {};
  EXPECT_EQ(Sha256IntegrityText(zeros), "sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
}

net::HttpResponseHead HeadWith(std::vector<std::pair<std::string, std::string>> headers) {
  net::HttpResponseHead head;
  head.status_code = 200;
  head.headers = std::move(headers);
  return head;
}

TEST(HeaderTokenTest, FindsWholeTokensOfEveryOccurrence) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    const char* token;
    bool found;
  } cases[] = {
      {{}, "fetch", false},
      {{{"Speculation-Tokens", "fetch"}}, "fetch", true},
      {{{"speculation-tokens", " a ,, fetch ,b"}}, "fetch", true},
      {{{"Speculation-Tokens", "Fetch"}}, "fetch", false},
      {{{"Speculation-Tokens", "fetcher, prefetch"}}, "fetch", false},
      {{{"Speculation-Tokens", "a"}, {"Other", "fetch"}, {"Speculation-Tokens", "fetch"}}, "fetch", true},
      {{{"Speculation-Tokens", ""}}, "", false},
      {{{"Speculation-Tokens", "fet ch"}}, "fetch", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeaderHasToken(HeadWith(c.headers), kTokenHeaderName, c.token), c.found)
        << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

class RecordingDelegate : public HeaderTokenDelegate {
 public:
  explicit RecordingDelegate(std::vector<std::pair<std::string, bool>>* seen) : seen_(seen) {}
  void OnTokenFound(const HeaderTokenRequest& request, bool second_token) override {
    seen_->emplace_back(request.url, second_token);
  }

 private:
  std::vector<std::pair<std::string, bool>>* seen_;
};

TEST(HeaderTokenTest, ObserverReportsTheFirstTokenBeforeTheSecond) {
  std::vector<std::pair<std::string, bool>> seen;
  {
    base::ScopedFeatureList features;
    features.InitWithFeatures({}, {kHeaderTokenWatchFeature, kHeaderTokenReportFeature});
    EXPECT_EQ(CreateHeaderTokenObserver(std::make_unique<RecordingDelegate>(&seen)), nullptr);
  }
  base::ScopedFeatureList features;
  features.InitAndEnableFeature(kHeaderTokenReportFeature);
  auto observer = CreateHeaderTokenObserver(std::make_unique<RecordingDelegate>(&seen));
  ASSERT_NE(observer, nullptr);
  base::HistogramTester histograms;
  observer->OnRequestStart(true);
  observer->OnResponseHead("https://u:secret@a.test/x", HeadWith({{"Speculation-Tokens", "render, fetch"}}));
  observer->OnRequestStart(false);
  observer->OnResponseHead("https://b.test/", HeadWith({{"Speculation-Tokens", "render"}}));
  observer->OnResponseHead("https://c.test/", HeadWith({{"Speculation-Tokens", "other"}}));
  observer->OnResponseHead("not a url", HeadWith({{"Speculation-Tokens", "fetch"}}));
  std::vector<std::pair<std::string, bool>> expected = {{"https://u:secret@a.test/x", false},
                                                        {"https://b.test/", true}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(histograms.GetBucketCount(kFirstTokenMetric, 1), 1);
  EXPECT_EQ(histograms.GetBucketCount(kSecondTokenMetric, 0), 1);
  EXPECT_EQ(histograms.GetTotalCount(kSecondTokenMetric), 1);
  observer->OnDetach();
  observer->OnResponseHead("https://d.test/", HeadWith({{"Speculation-Tokens", "fetch"}}));
  EXPECT_EQ(seen.size(), 2u);
}

TEST(HeaderTokenTest, LoggedUrlsLoseTheirUserinfo) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://u:p@a.test/x", "https://a.test/x"},
      {"https://u@a.test", "https://a.test"},
      {"https://a.test/p@q", "https://a.test/p@q"},
      {"https://a:b@c@d.test/?e@f", "https://d.test/?e@f"},
      {"mailto:x@y.test", "mailto:x@y.test"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlTextWithoutUserinfo(c.in), c.out) << c.in;
}

TEST(ChildLaunchTest, DebugSwitchReachesTheNamedChild) {
  struct Case {
    std::vector<std::string> parent;
    bool child_gets_debug;
    bool child_gets_here;
  } cases[] = {
      {{"app", "--debug-child=renderer"}, true, true},
      {{"app", "--debug-child"}, true, true},
      {{"app", "--debug-child=gpu"}, true, false},
      {{"app"}, false, false},
  };
  for (const auto& c : cases) {
    base::CommandLine::Reset();
    std::vector<const char*> argv;
    for (const auto& a : c.parent) argv.push_back(a.c_str());
    base::CommandLine::Init(static_cast<int>(argv.size()), argv.data());
    base::CommandLine child(base::CommandLine::StringVector{"child", "--type=renderer", "--x=1", "arg"});
    std::string seen_type;
    base::CommandLine seen(base::CommandLine::NO_PROGRAM);
    int result = LaunchChildWithSwitches(child, ChildLaunchOptions{},
                                         [&](const base::CommandLine& line, std::string_view type,
                                             const ChildLaunchOptions&) {
                                           seen = line;
                                           seen_type = type;
                                           return 42;
                                         });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(seen_type, "renderer");
    EXPECT_EQ(seen.GetSwitchValue("x"), "1");
    EXPECT_EQ(seen.GetArgs(), child.GetArgs());
    EXPECT_EQ(seen.HasSwitch(kDebugChildSwitch), c.child_gets_debug) << c.parent.size();
    EXPECT_EQ(seen.HasSwitch(kDebugHereSwitch), c.child_gets_here) << c.parent.back();
    if (c.child_gets_debug) {
      EXPECT_EQ(seen.GetSwitchValue(kDebugChildSwitch),
                base::CommandLine::ForCurrentProcess()->GetSwitchValue(kDebugChildSwitch));
    }
  }
  base::CommandLine::Reset();
}

class ReleaseCountingDelegate : public HeaderTokenDelegate {
 public:
  explicit ReleaseCountingDelegate(int* released) : released_(released) {}
  ~ReleaseCountingDelegate() override { ++*released_; }
  void OnTokenFound(const HeaderTokenRequest&, bool) override {}

 private:
  int* released_;
};

TEST(HeaderTokenTest, DetachReleasesTheDelegateOnTheObserversRunner) {
  base::MessageLoop loop;
  int released = 0;
  HeaderTokenObserver observer(std::make_unique<ReleaseCountingDelegate>(&released));
  observer.OnDetach();
  EXPECT_EQ(released, 0) << "released in a task, not inside the call";
  observer.OnDetach();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(released, 1);
  // Without a runner the release happens in place.
  HeaderTokenObserver unposted(std::make_unique<ReleaseCountingDelegate>(&released), nullptr);
  unposted.OnDetach();
  EXPECT_EQ(released, 2);
}

TEST(LoaderRecordTest, ConvertsKnownKindsAndLeavesTheRestAlone) {
  LoaderSourceRecord source;
  source.url = net::Url::Parse("https://user@a.test:8443/path?q");
  source.first_text = "caf\xc3\xa9";
  source.second_text = "bad \xff byte";
  source.list = {"one", "two"};
  source.trailing = 0xfeedbeef;
  struct Case {
    int32_t kind;
    bool converted;
    bool from_worker;
  } cases[] = {{0, true, false}, {1, true, true}, {2, false, false}, {-1, false, false}};
  for (const auto& c : cases) {
    source.kind = c.kind;
    LoaderRecord destination;
    destination.first_text = u"kept";
    destination.trailing = 7;
    EXPECT_EQ(ConvertLoaderRecord(source, &destination), c.converted) << c.kind;
    if (!c.converted) {
      EXPECT_EQ(destination.first_text, u"kept") << c.kind;
      EXPECT_EQ(destination.trailing, 7u);
      EXPECT_TRUE(destination.list.empty());
      continue;
    }
    EXPECT_EQ(destination.from_worker, c.from_worker);
    EXPECT_EQ(destination.origin.Serialize(), "https://a.test:8443");
    EXPECT_EQ(destination.first_text, u"caf\u00e9");
    EXPECT_EQ(destination.second_text, u"bad \ufffd byte");
    EXPECT_EQ(destination.list, source.list);
    EXPECT_EQ(destination.trailing, 0xfeedbeefu);
  }
  source.kind = 0;
  source.url = net::Url::Parse("data:text/plain,x");
  LoaderRecord opaque;
  ASSERT_TRUE(ConvertLoaderRecord(source, &opaque));
  EXPECT_TRUE(opaque.origin.opaque());
}

TEST(StoredCompletionTest, RunsOnceWithTheHoldersResult) {
  std::vector<std::string> runs;
  StoredCompletion holder;
  holder.callback = base::BindOnce([](std::vector<std::string>* out, const LoaderCompletionResult& result,
                                      int32_t status) { out->push_back(result.text + ":" + std::to_string(status)); },
                                   &runs);
  holder.result = {"body", 4};
  holder.status = -3;
  RunStoredCompletion(&holder);
  EXPECT_EQ(runs, std::vector<std::string>{"body:-3"});
  EXPECT_FALSE(holder.callback) << "taken out of the holder";
  EXPECT_EQ(holder.result, (LoaderCompletionResult{"body", 4}));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(RunStoredCompletion(&holder), "holds no callback");
}

}  // namespace
}  // namespace render_common

#include "render_common/helpers/recorded_features.h"

namespace render_common {
namespace {

TEST(RecordedFeaturesTest, ListsGroupsInOrderAndValuesUpward) {
  struct Case {
    std::vector<RecordedFeature> set;
    std::vector<RecordedFeature> listed;
  } cases[] = {
      {{}, {}},
      {{{0, 4737}}, {{0, 4737}}},
      {{{5, 0}, {0, 4737}}, {{0, 4737}, {5, 0}}},
      {{{2, 780}, {1, 780}, {2, 0}, {4, 112}, {3, 5}}, {{1, 780}, {2, 0}, {2, 780}, {3, 5}, {4, 112}}},
  };
  for (const auto& c : cases) {
    RecordedFeatureSets sets;
    for (const auto& f : c.set) ASSERT_TRUE(sets.Set(f.group, f.value));
    EXPECT_EQ(ListRecordedFeatures(sets), c.listed) << c.set.size();
  }
  RecordedFeatureSets sets;
  EXPECT_FALSE(sets.Set(0, 4738));
  EXPECT_FALSE(sets.Set(3, 113));
  EXPECT_FALSE(sets.Set(6, 0));
  EXPECT_FALSE(sets.Set(-1, 0));
  EXPECT_TRUE(ListRecordedFeatures(sets).empty());
  sets.group3.set();
  std::vector<RecordedFeature> all = ListRecordedFeatures(sets);
  ASSERT_EQ(all.size(), 113u);
  for (uint32_t v = 0; v < 113; ++v) EXPECT_EQ(all[v], (RecordedFeature{3, v}));
}

}  // namespace
}  // namespace render_common
