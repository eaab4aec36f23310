#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "gtest/gtest.h"
#include "render_common/network/router_evaluator.h"
#include "render_common/network/router_readers.h"

namespace render_common {
namespace {

PatternPart Fixed(std::string value, int32_t modifier = PatternPart::kNone) {
  PatternPart p;
  p.kind = PatternPart::kFixedText;
  p.value = std::move(value);
  p.modifier = modifier;
  return p;
}
PatternPart Segment(std::string name, std::string prefix = "", int32_t modifier = PatternPart::kNone,
                    std::string suffix = "") {
  PatternPart p;
  p.kind = PatternPart::kSegmentWildcard;
  p.name = std::move(name);
  p.prefix = std::move(prefix);
  p.suffix = std::move(suffix);
  p.modifier = modifier;
  return p;
}
PatternPart Wildcard(std::string name = "0", std::string prefix = "", int32_t modifier = PatternPart::kNone) {
  PatternPart p;
  p.name = std::move(name);
  p.prefix = std::move(prefix);
  p.modifier = modifier;
  return p;
}

// Any URL whose path is `path` parts; every other component a full wildcard.
UrlPatternRecord PathPattern(std::vector<PatternPart> path, bool ignore_case = false) {
  UrlPatternRecord pattern;
  for (auto& parts : pattern.parts) parts = {Wildcard()};
  pattern.parts[kPathnameComponent] = std::move(path);
  pattern.ignore_case = ignore_case;
  return pattern;
}

RouterCondition PatternCondition(UrlPatternRecord pattern) {
  RouterCondition c;
  c.url_pattern = std::move(pattern);
  return c;
}

RouterCondition RunningCondition(int32_t state) {
  RouterCondition c;
  c.running_status = state;
  return c;
}

bool Matches(const RouterCondition& condition, std::string_view url, std::optional<int32_t> status = std::nullopt,
             std::string method = "GET") {
  CompiledCondition compiled;
  EXPECT_TRUE(CompileRouterCondition(&compiled, condition));
  return MatchCondition(compiled, MatchRequest::FromUrl(url, std::move(method)), status);
}

TEST(RouterEvaluatorTest, PathPatternsMatchCaseSensitivelyUnlessTheyIgnoreCase) {
  const std::vector<PatternPart> path = {Fixed("/Foo"), Segment("0", "/")};
  EXPECT_TRUE(Matches(PatternCondition(PathPattern(path)), "https://a.test/Foo/bar"));
  EXPECT_FALSE(Matches(PatternCondition(PathPattern(path)), "https://a.test/foo/bar"));
  EXPECT_FALSE(Matches(PatternCondition(PathPattern(path)), "https://a.test/Foo/bar/baz"));
  EXPECT_TRUE(Matches(PatternCondition(PathPattern(path, true)), "https://a.test/foo/BAR"));
  EXPECT_EQ(UrlPatternComponentRegex(PathPattern(path), kPathnameComponent), "^\\/Foo(?:\\/([^\\/]+?))$");
  EXPECT_EQ(UrlPatternComponentText(PathPattern(path), kPathnameComponent), "/Foo/([^\\/]+?)");
}

TEST(RouterEvaluatorTest, ComponentOptions) {
  for (bool ignore_case : {false, true}) {
    for (int c = 0; c < kUrlPatternComponentCount; ++c) {
      const UrlPatternComponentOptions options = UrlPatternComponentOptionsFor(c, ignore_case);
      EXPECT_EQ(options.delimiter, c == kHostnameComponent ? "." : c == kPathnameComponent ? "/" : "") << c;
      EXPECT_EQ(options.prefix, c == kPathnameComponent ? "/" : "") << c;
      EXPECT_EQ(options.ignore_case, ignore_case);
    }
  }
}

TEST(RouterEvaluatorTest, MalformedConditionsAreRefusedWithTheirSample) {
  struct Case {
    const char* what;
    RouterCondition condition;
    int sample;
  };
  RouterCondition pattern_and_or = PatternCondition(PathPattern({Fixed("/")}));
  pattern_and_or.or_conditions.emplace();
  RouterCondition running_and_or = RunningCondition(0);
  running_and_or.or_conditions = std::vector<RouterCondition>{RunningCondition(1)};
  PatternPart bad_regexp;
  bad_regexp.kind = PatternPart::kRegexp;
  bad_regexp.name = "x";
  bad_regexp.value = "(unclosed";
  const Case cases[] = {
      {"pattern and or-list", pattern_and_or, kRouterConditionInvalid},
      {"running state and or-list", running_and_or, kRouterConditionInvalid},
      {"no part", RouterCondition(), kRouterConditionInvalid},
      {"bad expression", PatternCondition(PathPattern({bad_regexp})), kRouterRegexInvalid},
  };
  for (const Case& c : cases) {
    base::HistogramTester histograms;
    RouterRule good{RunningCondition(0), {}};
    RouterEvaluator evaluator({good, RouterRule{c.condition, {}}});
    EXPECT_FALSE(evaluator.valid()) << c.what;
    EXPECT_EQ(histograms.GetBucketCount(kRouterRuleHistogram, c.sample), 1) << c.what;
    EXPECT_EQ(histograms.GetBucketCount(kRouterRuleHistogram, kRouterRulesCompiled), 0) << c.what;
  }
  base::HistogramTester histograms;
  RouterEvaluator evaluator({RouterRule{RunningCondition(0), {}}});
  EXPECT_TRUE(evaluator.valid());
  EXPECT_EQ(histograms.GetBucketCount(kRouterRuleHistogram, kRouterRulesCompiled), 1);
}

TEST(RouterEvaluatorTest, RunningStateAgainstTheWorkerStatus) {
  for (const auto& [state, status, matches] : std::vector<std::tuple<int32_t, std::optional<int32_t>, bool>>{
           {0, 2, true}, {0, 0, false}, {0, 1, false}, {0, std::nullopt, true},
           {1, 2, false}, {1, 0, true}, {1, std::nullopt, true}}) {
    EXPECT_EQ(Matches(RunningCondition(state), "https://a.test/", status), matches)
        << state << " " << status.value_or(-1);
  }
}

TEST(RouterEvaluatorTest, RequestFieldsAndAlternatives) {
  RouterCondition method;
  method.request.emplace();
  method.request->method = "post";
  EXPECT_FALSE(Matches(method, "https://a.test/", std::nullopt, "POST"));
  EXPECT_TRUE(Matches(method, "https://a.test/", std::nullopt, "post"));
  RouterCondition mode;
  mode.request.emplace();
  mode.request->mode = 3;
  EXPECT_FALSE(Matches(mode, "https://a.test/"));

  RouterCondition either;
  either.or_conditions = std::vector<RouterCondition>{PatternCondition(PathPattern({Fixed("/a")})),
                                                      PatternCondition(PathPattern({Fixed("/b")}))};
  EXPECT_TRUE(Matches(either, "https://a.test/b"));
  EXPECT_FALSE(Matches(either, "https://a.test/c"));
  RouterCondition none;
  none.or_conditions.emplace();
  EXPECT_FALSE(Matches(none, "https://a.test/"));

  RouterCondition nested;
  nested.or_conditions = std::vector<RouterCondition>{method, RunningCondition(1)};
  RouterEvaluator evaluator({RouterRule{method, {}}, RouterRule{nested, {RouterSource{RouterSource::kRace}}}});
  ASSERT_TRUE(evaluator.valid());
  EXPECT_TRUE(evaluator.needs_running_status());
  EXPECT_FALSE(RouterEvaluator({RouterRule{method, {}}}).needs_running_status());
  auto sources = evaluator.Evaluate(MatchRequest::FromUrl("https://a.test/", "GET"), 0);
  ASSERT_TRUE(sources);
  EXPECT_EQ(sources->at(0).kind, RouterSource::kRace);
  EXPECT_FALSE(evaluator.Evaluate(MatchRequest::FromUrl("https://a.test/", "GET"), 2));
}

TEST(RouterEvaluatorTest, MismatchLogLinesLeaveOutUserNamesAndPasswords) {
  std::vector<std::string> lines;
  base::SetLogMessageHandler([&](base::LogSeverity, const char*, int, std::string_view message) {
    lines.emplace_back(message);
    return true;
  });
  const base::LogSeverity level = base::GetMinLogLevel();
  base::SetMinLogLevel(base::LOG_VERBOSE);
  UrlPatternRecord pattern = PathPattern({Fixed("/x")});
  pattern.parts[kUsernameComponent] = {Fixed("admin")};
  EXPECT_FALSE(Matches(PatternCondition(pattern), "https://alice:hunter2@a.test/x"));
  EXPECT_FALSE(Matches(PatternCondition(PathPattern({Fixed("/x")})), "https://alice:hunter2@a.test/y?q"));
  base::SetMinLogLevel(level);
  base::SetLogMessageHandler(nullptr);
  bool mismatch_seen = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find("alice"), std::string::npos) << line;
    mismatch_seen |= line.find("https://a.test/y?q") != std::string::npos;
  }
  EXPECT_TRUE(mismatch_seen);
}

TEST(RouterEvaluatorTest, UrlComponents) {
  const MatchRequest r = MatchRequest::FromUrl("HTTPS://u:p@Host.Test:443/a/b?c=d#e");
  EXPECT_EQ(r.components, (std::array<std::string, kUrlPatternComponentCount>{"https", "u", "p", "host.test", "", "/a/b",
                                                                               "c=d", "e"}));
  EXPECT_EQ(MatchRequest::FromUrl("http://h:8080").components[kPortComponent], "8080");
  EXPECT_EQ(MatchRequest::FromUrl("http://h:8080").components[kPathnameComponent], "/");
  EXPECT_EQ(MatchRequest::FromUrl("data:text/plain,x").components[kPathnameComponent], "text/plain,x");
}

// The expressions RE2 compiles agree with Python's re.fullmatch over a table of texts.
TEST(RouterEvaluatorTest, ExpressionsAgreeWithPython) {
  const std::vector<std::vector<PatternPart>> paths = {
      {Fixed("/Foo"), Segment("0", "/")},
      {Fixed("/api"), Segment("id", "/", PatternPart::kOptional)},
      {Segment("seg", "/", PatternPart::kOneOrMore)},
      {Segment("seg", "/", PatternPart::kZeroOrMore)},
      {Fixed("/files"), Wildcard("0", "/")},
      {Fixed("/v", PatternPart::kOptional), Fixed("/x.y+z")},
      {Segment("a", "/", PatternPart::kNone, ".json")},
  };
  const std::vector<std::string> texts = {"/Foo/bar", "/foo/bar", "/api", "/api/7", "/api/7/8", "/a/b/c", "",
                                          "/", "/files/a/b", "/files", "/v/x.y+z", "/x.y+z", "/xzy+z", "/k.json",
                                          "/k/l.json", "/FOO/BAR"};
  const std::filesystem::path input = std::filesystem::temp_directory_path() /
                                      ("router_regex_" + std::to_string(getpid()) + ".txt");
  std::vector<bool> ours;
  {
    std::ofstream out(input);
    for (bool ignore_case : {false, true}) {
      for (const auto& parts : paths) {
        const std::string regex = UrlPatternComponentRegex(PathPattern(parts, ignore_case), kPathnameComponent);
        RE2 compiled(regex);
        ASSERT_TRUE(compiled.ok()) << regex;
        for (const std::string& text : texts) {
          out << regex << '\t' << text << '\n';
          ours.push_back(RE2::FullMatch(text, compiled));
        }
      }
    }
  }
  const char* python = std::getenv("RENDER_COMMON_PYTHON");
  const std::string command =
      std::string(python ? python : "python3") +
      " -c \"import re,sys\nfor line in open(sys.argv[1]):\n r,t=line.rstrip('\\n').split('\\t')\n"
      " print(1 if re.fullmatch(r,t) else 0)\" " + input.string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::vector<bool> theirs;
  char buffer[16];
  while (fgets(buffer, sizeof(buffer), pipe)) theirs.push_back(buffer[0] == '1');
  EXPECT_EQ(pclose(pipe), 0);
  std::filesystem::remove(input);
  EXPECT_EQ(theirs, ours);
  EXPECT_NE(std::count(ours.begin(), ours.end(), true), 0);
}

// --- wire readers and the value form ------------------------------------------------------------

std::vector<RouterRule> SampleRules() {
  RouterCondition with_request = PatternCondition(PathPattern({Fixed("/a"), Segment("id", "/")}, true));
  with_request.request = RouterRequestPart{"GET", 2, std::nullopt};
  RouterCondition alternatives;
  alternatives.or_conditions = std::vector<RouterCondition>{RunningCondition(1), with_request};
  return {RouterRule{with_request, {RouterSource{RouterSource::kNetwork}, RouterSource{RouterSource::kCache, "v1"}}},
          RouterRule{alternatives, {RouterSource{RouterSource::kCache}}}};
}

TEST(RouterReadersTest, RulesReadBackAsWritten) {
  const std::vector<uint8_t> payload = WriteRouterRulesPayload(SampleRules());
  std::vector<RouterRule> read;
  ASSERT_TRUE(ReadRouterRulesPayload(payload.data(), payload.size(), &read));
  EXPECT_EQ(read, SampleRules());
  // Every truncation fails without reading past the bytes.
  for (size_t size = 0; size < payload.size(); size += 8)
    EXPECT_FALSE(ReadRouterRulesPayload(payload.data(), size, &read)) << size;
}

// A pattern-part struct written by hand: {32, 0; +8 union {16, tag, texts}, +24 modifier}.
struct PartBytes {
  ipc::bindings::Message m;
  uint32_t at = 0;
  PartBytes(uint32_t tag, uint32_t modifier, bool with_union = true) {
    at = m.Allocate(32 + 40 + 4 * 16);
    auto put = [&](uint32_t offset, uint64_t value, int width) { std::memcpy(m.data() + offset, &value, width); };
    put(at, 32, 4);
    put(at + 24, modifier, 4);
    if (!with_union) return;
    put(at + 8, 16, 4);
    put(at + 12, tag, 4);
    const uint32_t texts = at + 32;
    put(at + 16, texts - (at + 16), 8);
    put(texts, 40, 4);
    for (int i = 0; i < 4; ++i) {
      const uint32_t array = texts + 40 + 16 * i;
      put(array, 9, 4);  // {8 + 1, 1} and one byte
      put(array + 4, 1, 4);
      m.data()[array + 8] = static_cast<uint8_t>('a' + i);
      put(texts + 8 + 8 * i, array - (texts + 8 + 8 * i), 8);
    }
  }
};

TEST(RouterReadersTest, PatternPartUnionTagsAndModifiers) {
  struct Case {
    uint32_t tag;
    uint32_t modifier;
    bool reads;
    uint32_t kind;
    int32_t native_modifier;
  };
  for (const Case& c : {Case{0, 0, true, PatternPart::kFullWildcard, PatternPart::kNone},
                        Case{1, 1, true, PatternPart::kFixedText, PatternPart::kOptional},
                        Case{2, 2, true, PatternPart::kSegmentWildcard, PatternPart::kZeroOrMore},
                        Case{2, 3, true, PatternPart::kSegmentWildcard, PatternPart::kOneOrMore},
                        Case{3, 0, false, 0, 0}, Case{1, 4, false, 0, 0}}) {
    PartBytes bytes(c.tag, c.modifier);
    PatternPart part;
    EXPECT_EQ(ReadPatternPart(PayloadReader(&bytes.m), bytes.at, &part), c.reads) << c.tag << "/" << c.modifier;
    if (!c.reads) continue;
    EXPECT_EQ(part.kind, c.kind);
    EXPECT_EQ(part.modifier, c.native_modifier);
    EXPECT_EQ(part.name + part.prefix + part.value + part.suffix, "abcd");
  }
  PartBytes absent(0, 0, /*with_union=*/false);
  PatternPart part = Fixed("kept");
  ASSERT_TRUE(ReadPatternPart(PayloadReader(&absent.m), absent.at, &part));
  EXPECT_EQ(part.kind, PatternPart::kFullWildcard);
  EXPECT_EQ(part.value, "");
}

TEST(RouterReadersTest, NullArraysAndElements) {
  // A pattern whose eight arrays are null, then one whose path array holds three parts, the
  // second null.
  UrlPatternRecord pattern = PathPattern({Fixed("/a"), Fixed("/b"), Fixed("/c")});
  const std::vector<uint8_t> payload = WriteRouterRulesPayload({RouterRule{PatternCondition(pattern), {}}});
  ipc::bindings::Message message(payload.data(), static_cast<uint32_t>(payload.size()), {});
  PayloadReader r(&message);
  // Find the pattern struct: rule list -> rule -> condition -> pattern.
  auto follow = [&](uint64_t field) {
    uint64_t target = 0;
    EXPECT_TRUE(r.Target(field, &target));
    return target;
  };
  const uint64_t list = follow(8);
  const uint64_t rule = follow(list + 8);
  const uint64_t condition = follow(rule + 8);
  const uint64_t pattern_at = follow(condition + 8);
  const uint64_t path_array = follow(pattern_at + 8 + 8 * kPathnameComponent);
  std::memset(message.data() + path_array + 16, 0, 8);  // the second element
  UrlPatternRecord read;
  ASSERT_TRUE(ReadUrlPatternRecord(r, pattern_at, &read));
  ASSERT_EQ(read.parts[kPathnameComponent].size(), 3u);
  EXPECT_EQ(read.parts[kPathnameComponent][1], PatternPart());
  EXPECT_TRUE(PatternPartsEqual(read.parts[kPathnameComponent][2], Fixed("/c")));
  for (int c = 0; c < kUrlPatternComponentCount; ++c) std::memset(message.data() + pattern_at + 8 + 8 * c, 0, 8);
  ASSERT_TRUE(ReadUrlPatternRecord(r, pattern_at, &read));
  for (const auto& parts : read.parts) EXPECT_TRUE(parts.empty());
  PatternPart other_kind = Fixed("/c");
  other_kind.kind = PatternPart::kSegmentWildcard;
  EXPECT_TRUE(PatternPartsEqual(other_kind, Fixed("/c")));
}

TEST(RouterReadersTest, ValueForm) {
  base::VariantValue value = RouterRulesToValue(
      {RouterRule{RunningCondition(0), {RouterSource{RouterSource::kCache}, RouterSource{RouterSource::kCache, "v1"},
                                        RouterSource{7}, RouterSource{RouterSource::kFetchEvent}}},
       RouterRule{RunningCondition(5), {RouterSource{9}}}});
  ASSERT_TRUE(value.is_list());
  const auto& rules = value.GetList();
  ASSERT_EQ(rules.size(), 2u);
  const base::VariantValue* condition = rules[0].Find("condition");
  ASSERT_TRUE(condition);
  EXPECT_EQ(condition->GetDict().size(), 1u);
  EXPECT_EQ(condition->Find("runningStatus")->GetString(), "running");
  EXPECT_EQ(rules[1].Find("condition")->Find("runningStatus")->GetString(), "not-running");
  const auto& sources = rules[0].Find("source")->GetList();
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].GetString(), "cache");
  EXPECT_EQ(sources[1].Find("cacheName")->GetString(), "v1");
  EXPECT_EQ(sources[2].GetString(), "fetch-event");
  EXPECT_TRUE(rules[1].Find("source")->GetList().empty());

  const base::VariantValue nested = RouterConditionToValue(SampleRules()[1].condition);
  const auto& alternatives = nested.Find("or")->GetList();
  ASSERT_EQ(alternatives.size(), 2u);
  EXPECT_EQ(alternatives[1].Find("request")->Find("method")->GetString(), "GET");
  EXPECT_EQ(alternatives[1].Find("request")->Find("mode")->GetString(), "cors");
  EXPECT_EQ(alternatives[1].Find("urlPattern")->Find("pathname")->GetString(), "/a/:id");
  EXPECT_EQ(alternatives[1].Find("urlPattern")->Find("hostname")->GetString(), "*");
}

}  // namespace
}  // namespace render_common
