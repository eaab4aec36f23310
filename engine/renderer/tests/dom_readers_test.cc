// The selector and policy readers, the fuzzer's corpus through the same checks, and script
// requests that hold a document's load event.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/content_policy.h"
#include "engine/renderer/dom_document.h"
#include "engine/renderer/selector.h"
#include "engine/renderer/testing/page_harness.h"
#include "fuzz/corpus_files.h"
#include "fuzz/engine_dom/dom_readers_input.h"

namespace engine {
namespace {

// The id (or tag) of what the selector finds first; "none" for nothing, "error" for a selector
// that does not parse.
std::string First(const std::string& selector) {
  // A failed parse leaves the optional empty and must be caught before the dereference below. This
  // keeps "error" apart from "none": "section > span" parses and finds nothing, while "p >" does
  // not parse at all.
  std::optional<SelectorList> list = SelectorList::Parse(selector);
  if (!list) return "error";
  const DomNode* found = list->QueryFirst(fuzz::SelectorTestDocument());
  if (!found) return "none";
  const std::string* id = found->GetAttribute("id");
  const std::string* name = found->GetAttribute("name");
  // An id wins over a name, and a name over the text, so the rows read "#a", "iframe=f" and "p:1".
  // The text is that of the whole subtree: the ul around the items 3 and 4 reads "ul:34".
  return id ? "#" + *id : name ? found->tag() + "=" + *name : found->tag() + ":" + found->TextContent();
}

// Tree order decides, not the order within the list: "li, p" finds "p:1" although li is written
// first. The digits are the document's texts in tree order, which is why "*" finds the root as
// "html:1234".
TEST(SelectorTest, FirstMatchInTreeOrder) {
  struct Case {
    const char* selector;
    const char* first;
  };
  const Case cases[] = {
      {"p", "p:1"},
      {"IFRAME", "iframe=f"},
      {"*", "html:1234"},
      {"#a", "#a"},
      {".y", "#a"},
      {"section .y span", "span:2"},
      {"div > span", "span:2"},
      {"section > span", "none"},
      {"#a > .y", "none"},
      {"li.x", "li:4"},
      {"li, p", "p:1"},
      {"[data-k=v]", "span:2"},
      {"[data-k='v']", "span:2"},
      {"[title]", "p:1"},
      {"[lang^=en]", "p:1"},
      {"[lang$=US]", "p:1"},
      {"[lang*=n-U]", "p:1"},
      {"[class~=x]", "#a"},
      {"[class~=\"x y\"]", "none"},
      {"div#a.x.y", "#a"},
      {"ul   li", "li:3"},
      {"ul>li", "li:3"},
      {"", "error"},
      {"p,", "error"},
      {",p", "error"},
      {"p >", "error"},
      {"p > > li", "error"},
      {"li:first-child", "li:3"},
      {"[lang|=en]", "p:1"},
      {"p ~ li", "none"},
      {"#1a", "error"},
      {"[a='open", "error"},
      {"p::before", "none"},
      {"p:after, li.x", "li:4"},
      {"::slotted(li)", "none"},
      {":host", "none"},
      {":host(ul) li", "none"},
      {"li:state(x)", "none"},
      {"::slotted(a b)", "error"},
      {"p::before > li", "error"},
      {":host(a b)", "error"},
      {":state(1)", "error"},
      // The pointer's states read (:hover with no pointer over the page is off, :focus-visible never
      // on); a name that is no state is an error.
      {"li:hover, li:focus-visible", "none"},
      {"li:hovering", "error"},
      {"li:nth-child(x)", "error"},
      {":not(", "error"},
      // Validity comes from the page's scripts: without it neither matches.
      {":valid", "none"},
      {":invalid, li.x", "li:4"},
      {"p:read-only", "p:1"},
      {":read-write, :required, :optional, :disabled, :enabled", "none"},
      {":read-only(p)", "error"},
      // :has() of relative selectors: below, as a child, as the next or a later sibling.
      {"div:has(span)", "#a"},
      {"section:has(> span)", "none"},
      {"ul:has(> li.x)", "ul:34"},
      {"p:has(+ iframe)", "p:1"},
      {"p:has(~ section div)", "p:1"},
      {"li:has(~ p)", "none"},
      {":has()", "error"},
      {"div:has(:has(p))", "error"},
      {"div:has(::before)", "error"},
      {"div:has(>)", "error"},
      // The form states that need the page's values match nothing here.
      {":placeholder-shown, :in-range, :out-of-range, :user-valid, :user-invalid", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(First(c.selector), c.first) << c.selector;
  // The flag belongs to the whole list and must be found at depth too: here :invalid sits inside
  // :not() inside :is(), in the second selector.
  EXPECT_TRUE(SelectorList::Parse("li, :is(p, :not(:invalid))")->uses_validity());
  // Neither a class that happens to be called valid nor :read-only counts as a use of validity.
  EXPECT_FALSE(SelectorList::Parse("li:read-only, .valid")->uses_validity());
  EXPECT_TRUE(SelectorList::Parse("li:has(:user-invalid)")->uses_validity());
  EXPECT_TRUE(SelectorList::Parse("input:out-of-range")->uses_validity());
  // A run of letters would otherwise read as a tag name, so only the length, one character past
  // the limit, can make this fail.
  EXPECT_FALSE(SelectorList::Parse(std::string(kMaxSelectorLength + 1, 'a')));
  // Deep descendant chains stay cheap.
  std::string deep;
  // The document has a p, so the rightmost part matches and the search up through the 200 div
  // steps really starts. The answer has to be "none": "error" would mean the chain was refused
  // before any matching.
  for (int i = 0; i < 200; ++i) deep += "div ";
  EXPECT_EQ(First(deep + "p"), "none");
}

// script-src decides if there is one, wherever it stands, and default-src only in its absence;
// with neither, eval is allowed. Of two script-src directives the first counts, so "script-src
// 'self'; script-src 'unsafe-eval'" is false. The keyword matches in any case but needs its
// quotes.
TEST(ContentPolicyTest, CodeFromStringsByTheScriptDirective) {
  struct Case {
    const char* policy;
    bool allows_eval;
  };
  const Case cases[] = {
      {"", true},
      {"img-src 'self'", true},
      {"default-src 'self'", false},
      {"default-src 'self' 'unsafe-eval'", true},
      {"DEFAULT-SRC 'UNSAFE-EVAL'", true},
      {"default-src 'self'; script-src 'unsafe-eval'", true},
      {"script-src 'unsafe-eval'; default-src 'none'", true},
      {"script-src 'self'; script-src 'unsafe-eval'", false},
      {"script-src unsafe-eval", false},
      {" ; ;script-src\t'unsafe-inline'\n'unsafe-eval' ;", true},
      {"script-src 'unsafe-eval', default-src 'self'", false},
      {"img-src *, style-src *", true},
  };
  for (const Case& c : cases) EXPECT_EQ(PolicyAllowsEval(c.policy), c.allows_eval) << c.policy;
  // Names are lowered to "script-src", and the empty piece between the two semicolons makes no
  // directive, which leaves two and not three.
  const std::vector<PolicyDirective> directives = ParsePolicyDirectives("Script-Src a b;; img-src");
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(directives.size(), 2u);
  EXPECT_EQ(directives[0].name, "script-src");
  EXPECT_EQ(directives[0].sources, (std::vector<std::string>{"a", "b"}));
  // A directive without sources is kept with an empty list, not dropped.
  EXPECT_TRUE(directives[1].sources.empty());

  // Only the first meta yields a policy: its http-equiv matches despite the spaces and capitals.
  // The second is of another kind, and the third has no content to take a policy from.
  std::unique_ptr<DomDocument> document = DomDocument::Parse(
      "<meta http-equiv=' Content-Security-Policy ' content=\"default-src 'self'\">"
      "<meta http-equiv=refresh content=5><meta http-equiv=content-security-policy>");
  EXPECT_EQ(FindMetaPolicies(*document), (std::vector<std::string>{"default-src 'self'"}));
}

// The answer has three states. An attribute that does not name the feature gives nullopt, which is
// not a refusal; "fullscreenx" is such a case, since names match whole. A bare "fullscreen" allows
// the frame's origin, and the first of two entries for the feature wins, so "fullscreen 'none';
// fullscreen *" is false.
TEST(ContentPolicyTest, AnIframesAllowAttributeDecidesItsFeaturesForTheFramesOrigin) {
  struct Case {
    const char* allow;
    const char* frame_origin;
    std::optional<bool> allowed;
  };
  // The parent's document is of https://a.example throughout.
  const Case cases[] = {
      {"", "https://a.example", std::nullopt},
      {"camera; microphone *", "https://a.example", std::nullopt},
      {"fullscreenx", "https://a.example", std::nullopt},
      {"fullscreen", "https://b.example", true},
      {"camera;fullscreen\t*", "null", true},
      {"fullscreen 'src'", "https://b.example", true},
      {"fullscreen 'none'", "https://a.example", false},
      {"fullscreen 'self'", "https://a.example", true},
      {"fullscreen 'SELF'", "https://b.example", false},
      {"fullscreen 'self'", "null", false},
      {"fullscreen HTTPS://B.example 'none'", "https://b.example", true},
      {"fullscreen https://b.example", "https://c.example", false},
      {"fullscreen 'none'; fullscreen *", "https://a.example", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AllowAttributeAllows(c.allow, "fullscreen", c.frame_origin, "https://a.example"), c.allowed)
        << c.allow << " for " << c.frame_origin;
}

// Every file of BRONTILE_DOM_READERS_CORPUS (the fuzzer's seeds in CI) through the fuzzer's checks.
TEST(DomReadersTest, FuzzerCorpus) {
  const char* directory = std::getenv("BRONTILE_DOM_READERS_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_DOM_READERS_CORPUS is not set";
  // The count must be above zero so that a directory without files fails instead of passing with
  // nothing checked.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedDomReaders), 0u);
}

// Sources requested at the document's start, in a task of their own: only a request that holds
// the load event runs before it.
class RequestAtStart : public RenderFrameObserver {
 public:
  // Registration happens on construction, so the object has to exist before the document starts;
  // the test below builds it from on_frame_created for that reason.
  RequestAtStart(RenderFrame* frame, bool block_load) : frame_(frame), block_load_(block_load) {
    frame_->AddObserver(this);
  }
  ~RequestAtStart() override {
    // The frame may go first; OnFrameDestroyed() has then cleared the pointer and there is nothing
    // left to unregister from.
    if (frame_) frame_->RemoveObserver(this);
  }
  void OnDocumentStart() override {
    // The first source logs and evaluates to 5, the second throws. The callback therefore gets two
    // results of which the second is an empty handle, and logs "results 2 1".
    std::vector<ScriptSource> sources{{u"console.log('requested ran'); 5", ""}, {u"throw 1", ""}};
    frame_->RequestExecuteScript(1000, std::move(sources), true, ScriptTiming::kAsynchronous, block_load_,
                                 base::BindOnce(
                                     [](RenderFrame* frame, const std::vector<v8::Local<v8::Value>>& results) {
                                       frame->AddConsoleMessage(ConsoleLevel::kLog,
                                                                "results " + std::to_string(results.size()) + " " +
                                                                    std::to_string(results[1].IsEmpty()),
                                                                0, "");
                                     },
                                     frame_));
  }
  void OnFrameDestroyed() override { frame_ = nullptr; }

 private:
  // Not owned; null once the frame is destroyed.
  RenderFrame* frame_;
  bool block_load_;
};

TEST(ScriptRequestTest, OnlyABlockingRequestHoldsTheLoadEvent) {
  // The process id keeps test processes running side by side from writing the same file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("engine-requests-" + std::to_string(::getpid()) + ".html");
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // page loads.
  std::ofstream(path) << "<script>addEventListener('load', () => console.log('load'))</script>";
  const std::string url = "file://" + path.string();
  for (bool block : {true, false}) {
    SCOPED_TRACE(block);
    testing::PageHarness harness;
    // Declared after the harness so that it is destroyed first, also when a failed ASSERT leaves
    // the test early.
    std::unique_ptr<RequestAtStart> observer;
    harness.on_frame_created = [&](RenderFrame* frame) { observer = std::make_unique<RequestAtStart>(frame, block); };
    harness.LoadUrl(url);
    // Both lines are awaited before the log is read, as their order depends on the pass. By now
    // the requested source has logged as well, because its results are already in.
    ASSERT_TRUE(harness.RunUntilLogged("console:1:results 2 1"));
    ASSERT_TRUE(harness.RunUntilLogged("console:1:load"));
    const std::vector<std::string> lines = harness.browser_log().lines();
    // A missing line gives the log's size as its index, so it would compare as later than every
    // line present.
    auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    // Compared with block to check both directions: the request runs before load when it blocks,
    // and must not when it does not.
    EXPECT_EQ(at("console:1:requested ran") < at("console:1:load"), block);
    observer.reset();
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace engine
