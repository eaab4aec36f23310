// The CSS reader: what sheets, declaration lists and single rules read as (the web's recovery
// from what does not read), the specificity of selectors, and the fuzzer's checks over every file
// of BRONTILE_CSS_CORPUS.
#include "engine/renderer/css_reader.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "engine/renderer/selector.h"
#include "fuzz/corpus_files.h"
#include "fuzz/engine_dom/css_reader_input.h"

namespace engine::css {
namespace {

// As the page's natives read sheets: a rule of selectors the selector reader refuses is dropped.
bool Check(std::string_view list) { return SelectorList::Parse(list).has_value(); }

struct SheetCase {
  const char* css;
  const char* json;
};

TEST(CssReaderTest, SheetsReadAsTheirRules) {
  const SheetCase cases[] = {
      {"p { color: red }", R"j([{"k":"style","p":"p","s":[["p",0,0,1,"p"]],"d":[["color","red",false]]}])j"},
      // A bad declaration is dropped and the next one read; !important with space and case.
      {"p{color:;margin : 0  auto ! IMPORTANT;x y;width:1px}",
       R"j([{"k":"style","p":"p","s":[["p",0,0,1,"p"]],"d":[["margin","0 auto",true],["width","1px",false]]}])j"},
      // A rule whose selector does not read is dropped whole; the next rule stays.
      {"p:bogus(x) { color: red } q { color: blue }", R"j([{"k":"style","p":"q","s":[["q",0,0,1,"q"]],"d":[["color","blue",false]]}])j"},
      // The end of the text closes an open block and string.
      {"a { content: \"x", R"j([{"k":"style","p":"a","s":[["a",0,0,1,"a"]],"d":[["content","\"x\"",false]]}])j"},
      // Comments go; escapes read; a custom property keeps its case and may be empty.
      {"/* c */ \\61 { --Big: ; C\\6flor: r/**/ed }",
       R"j([{"k":"style","p":"\\61","s":[["\\61",0,0,1,"\\61"]],"d":[["--Big","",false],["color","r/**/ed",false]]}])j"},
      // @import only before other rules; @charset dropped; unknown at-rules kept with their text.
      {"@charset \"x\"; @import 'a.css' screen; p{} @import url(b.css); @counter-style k { a: b }",
       R"j([{"k":"import","p":"a.css","m":"screen","u":""},{"k":"style","p":"p","s":[["p",0,0,1,"p"]],"d":[]},)j"
       R"j({"k":"unknown","p":"@counter-style","t":"@counter-style k { a: b }"}])j"},
      // Keyframes: offsets as percentages, !important and at-rules inside dropped, a keyframe
      // whose offsets do not read dropped; a keyframes rule of no usable name dropped whole.
      {"@keyframes spin { FROM, 50.50% { a: b; c: d !important } to{e:f} 101% { g: h } @media x {} -1% {} }"
       "@-webkit-keyframes \"s\" { } @keyframes none { from {} } @keyframes a b {}",
       R"j([{"k":"keyframes","p":"spin","r":[{"k":"keyframe","p":"0%, 50.5%","d":[["a","b",false]]},)j"
       R"j({"k":"keyframe","p":"100%","d":[["e","f",false]]}]},{"k":"keyframes","p":"s","r":[]}])j"},
      {"@media screen { p { a: b } } @supports (display: grid) { } @layer x, y; @layer { }",
       R"j([{"k":"media","p":"screen","r":[{"k":"style","p":"p","s":[["p",0,0,1,"p"]],"d":[["a","b",false]]}]},)j"
       R"j({"k":"supports","p":"(display: grid)","r":[]},{"k":"layers","p":"x, y"},{"k":"layer","p":"","r":[]}])j"},
      {"@import url(\"c.css\") layer(base) supports(display: flex) print;",
       R"j([{"k":"import","p":"c.css","m":"print","u":"display: flex","l":"base"}])j"},
      // HTML comment tokens at the top level are passed over.
      {"<!-- p { a: b } -->", R"j([{"k":"style","p":"p","s":[["p",0,0,1,"p"]],"d":[["a","b",false]]}])j"},
      {"}}} ;; p { a: b }", "[]"},
      // An escape of NUL, a surrogate or past the last code point reads as U+FFFD.
      {"p { --\\0 a: 1; --\\D800 b: 2; --\\110000 c: 3; --\\1F600 d: 4; --\\41 e: 5 }",
       R"j([{"k":"style","p":"p","s":[["p",0,0,1,"p"]],"d":[["--)j" "\xEF\xBF\xBD" R"j(a","1",false],["--)j"
       "\xEF\xBF\xBD" R"j(b","2",false],["--)j" "\xEF\xBF\xBD" R"j(c","3",false],["--)j" "\xF0\x9F\x98\x80"
       R"j(d","4",false],["--Ae","5",false]]}])j"},
  };
  for (const SheetCase& c : cases) EXPECT_EQ(RulesToJson(ParseStyleSheet(c.css, Check).rules), c.json) << c.css;
}

TEST(CssReaderTest, SelectorsHaveTheirSpecificity) {
  const SheetCase cases[] = {
      {"#a.b[c]:hover span::before", "1,3,2"},
      {"a:visited, :lang(en) b", "0,1,1|0,1,1"},
      {":is(#a, .b) :where(#c) p", "1,0,1"},
      {":not(.a, .b.c) :nth-child(2n)", "0,3,0"},
      {":host(.a) ::slotted(span)", "0,2,2"},
      {"*, a:after", "0,0,0|0,0,2"},
  };
  for (const SheetCase& c : cases) {
    const StyleSheet sheet = ParseStyleSheet(std::string(c.css) + " { a: b }", Check);
    ASSERT_EQ(sheet.rules.size(), 1u) << c.css;
    std::string got;
    for (const Selector& selector : sheet.rules[0].selectors) {
      if (!got.empty()) got += "|";
      got += std::to_string(selector.specificity[0]) + "," + std::to_string(selector.specificity[1]) + "," +
             std::to_string(selector.specificity[2]);
    }
    EXPECT_EQ(got, c.json) << c.css;
  }
}

TEST(CssReaderTest, SingleRulesAndValues) {
  EXPECT_TRUE(ParseRule(" p { a: b } ", Check));
  EXPECT_FALSE(ParseRule("p:bogus { a: b }", Check));
  EXPECT_TRUE(ParseRule("p:bogus { a: b }"));
  EXPECT_FALSE(ParseRule("p { a: b } q { }"));
  EXPECT_FALSE(ParseRule(""));
  EXPECT_FALSE(ParseRule("@charset \"x\";"));
  const std::optional<Rule> media = ParseRule("@media print { a { b: c } }");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->rules.size(), 1u);
  // States never on match as such: a:active never, :not(:visited) always; :hover is the pointer's.
  const std::optional<Rule> states = ParseRule("a:active .x, b :focus-visible, :not(:visited), li:hover {}", Check);
  ASSERT_TRUE(states);
  ASSERT_EQ(states->selectors.size(), 4u);
  EXPECT_EQ(states->selectors[0].match, "a:not(*) .x");
  EXPECT_EQ(states->selectors[1].match, "b :not(*)");
  EXPECT_EQ(states->selectors[2].match, ":not(:not(*))");
  EXPECT_EQ(states->selectors[3].match, "li:hover");
  // The states the page's matcher knows stay as written.
  const std::optional<Rule> kept = ParseRule("ul:has(> li:user-invalid), :placeholder-shown:in-range {}", Check);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->selectors[0].match, "ul:has(> li:user-invalid)");
  EXPECT_EQ(kept->selectors[1].match, ":placeholder-shown:in-range");
  EXPECT_EQ(ParseKeyframe(" to { a: b } ")->prelude, "100%");
  EXPECT_FALSE(ParseKeyframe("p { a: b }"));
  EXPECT_FALSE(ParseKeyframe("10% { } 20% { }"));
  EXPECT_EQ(ParseKeyframeSelector("from,  25%"), "0%, 25%");
  EXPECT_FALSE(ParseKeyframeSelector("25%,"));
  EXPECT_FALSE(ParseKeyframeSelector("25"));
  EXPECT_EQ(NormalizeValue("  1px   solid\n red "), "1px solid red");
  EXPECT_FALSE(NormalizeValue("red; color: blue"));
  EXPECT_FALSE(NormalizeValue("red !important"));
  EXPECT_FALSE(NormalizeValue("calc(1px"));
  EXPECT_EQ(DeclarationsToJson(ParseDeclarations("color: red; ; @x y; width: 2px !important")),
            R"j([["color","red",false],["width","2px",true]])j");
  // A name only an escape makes (a digit first, "-" and a digit, "-" alone) is no property's: it
  // would not read back as a name.
  EXPECT_EQ(DeclarationsToJson(ParseDeclarations("\\-2a: b; \\32 x: c; -a2: d; --\\32: e; \\-: f")),
            R"j([["-a2","d",false],["--2","e",false]])j");
  // Deep nesting is kept as unknown rules, never deeper.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "@media screen {";
  fuzz::FeedCssReader(reinterpret_cast<const uint8_t*>(deep.data()), deep.size());
}

TEST(CssReaderTest, CorpusFilesPassTheFuzzersChecks) {
  const char* directory = std::getenv("BRONTILE_CSS_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_CSS_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, [](const uint8_t* data, size_t size) { fuzz::FeedCssReader(data, size); }), 0u);
}

}  // namespace
}  // namespace engine::css
