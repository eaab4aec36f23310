#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "engine/renderer/dom_document.h"
#include "fuzz/corpus_files.h"
#include "fuzz/engine_html/html_reader_input.h"

namespace engine {
namespace {

std::string Sha256Hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

// One line per classic script: "src:<attribute>" or "inline:<SHA-256 of the text>".
std::string ScriptLines(const std::string& html) {
  std::string lines;
  for (const ClassicScript& script : FindClassicScripts(*DomDocument::Parse(html)))
    lines += script.has_src ? "src:" + script.src + "\n" : "inline:" + Sha256Hex(script.text) + "\n";
  return lines;
}

TEST(HtmlReaderTest, FindsTheClassicScriptsInDocumentOrder) {
  const std::string html =
      "<html><head><script src='a.js?x=1&amp;y=2'>ignored()</script>"
      "<script type=module>no()</script><script type='text/plain'>no()</script>"
      "<!-- <script>no()</script> --></head>"
      "<body><template><script>inert()</script></template>"
      "<div><script TYPE='Text/JavaScript'>one()</script></div><script type=''>two()</script>"
      "<iframe><script>not a script, iframe text</script></iframe></body></html>";
  EXPECT_EQ(ScriptLines(html), "src:a.js?x=1&y=2\ninline:" + Sha256Hex("one()") + "\ninline:" + Sha256Hex("two()") + "\n");
  std::unique_ptr<DomDocument> document = DomDocument::Parse("<p id=a>text</p><title>  A \t title </title>");
  ASSERT_TRUE(document->document_element());
  EXPECT_EQ(document->document_element()->tag(), "html");
  EXPECT_TRUE(document->head() && document->body());
  EXPECT_EQ(document->title(), "A title");
  ASSERT_TRUE(document->GetElementById("a"));
  EXPECT_EQ(document->GetElementById("a")->TextContent(), "text");
  EXPECT_FALSE(document->GetElementById(""));
  // Not HTML at all still gives the three elements every document has.
  EXPECT_TRUE(DomDocument::Parse(std::string("\0\xff\xfe<", 4))->body());
}

// A page may nest elements without end: elements stop at kMaxTreeDepth, the deeper ones sit beside
// the deepest one with their text inside them, and nothing is lost (50,000 ran out of stack before,
// and the reader's error records took gigabytes).
TEST(HtmlReaderTest, DeepNestingStopsAtTheTreeDepth) {
  std::string html = "<body>";
  for (int i = 0; i < 20000; ++i) html += "<div>";
  html += "deep<script>deep()</script>";
  std::unique_ptr<DomDocument> document = DomDocument::Parse(html);
  size_t depth = 0, max_depth = 0, divs = 0;
  document->ForEachNode([&](DomNode* node) {
    if (!node->is_element()) return;
    depth = 0;
    for (DomNode* up = node->parent(); up; up = up->parent()) ++depth;
    max_depth = std::max(max_depth, depth);
    divs += node->tag() == "div";
  });
  EXPECT_EQ(max_depth, kMaxTreeDepth);
  EXPECT_EQ(divs, 20000u);
  EXPECT_EQ(document->body()->TextContent(), "deepdeep()");
  EXPECT_EQ(ScriptLines(html), "inline:" + Sha256Hex("deep()") + "\n");
}

// Beside each x.html of the corpus, writes x.scripts.
// Markup that breaks one of the reader's own checks ends that reading, not the process: a fragment
// is read as a document's body instead (the body end tag there is the one that broke it), and
// readings after it go on as usual.
TEST(HtmlReaderTest, MarkupThatBreaksTheReadersOwnCheckIsReadAsABody) {
  auto document = DomDocument::Parse("<!doctype html><body><div id=a></div>");
  const DomNode* body = document->body();
  ASSERT_TRUE(body);
  for (const char* markup : {"<svg><head><title><table><table></body>", "<svg><head><title><table><table></BODY >x"}) {
    DomNode* fragment = document->ParseFragment(*body, markup);
    ASSERT_TRUE(fragment) << markup;
    const std::string as_body = SerializeNode(*DomDocument::Parse(std::string("<body>") + markup)->body(), false);
    EXPECT_EQ(SerializeNode(*fragment, false), as_body) << markup;
    EXPECT_NE(as_body.find("<svg></svg><title>"), std::string::npos) << as_body;
  }
  DomNode* plain = document->ParseFragment(*body, "<p>one</p></body>two");
  ASSERT_TRUE(plain);
  EXPECT_EQ(SerializeNode(*plain, false), "<p>one</p>two");
  // Documents with the same markup read as they always did.
  EXPECT_TRUE(DomDocument::Parse("<svg><head><title><table><table></body>")->body());
}

TEST(HtmlReaderTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_HTML_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_HTML_CORPUS is not set";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::path out = entry.path();
    out.replace_extension(".scripts");
    std::ofstream(out, std::ios::binary) << ScriptLines(html);
    ++files;
  }
  EXPECT_GT(files, 0u);
}

// Every file of BRONTILE_HTML_READER_CORPUS (the fuzzer's seeds in CI) through the fuzzer's checks.
TEST(HtmlReaderTest, FuzzerCorpus) {
  const char* directory = std::getenv("BRONTILE_HTML_READER_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_HTML_READER_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedHtmlReader), 0u);
}

}  // namespace
}  // namespace engine
