// data: URLs read as browsers read them, their text in its charset, and the documents frames show
// for them.
#include "engine/common/data_url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fuzz/corpus_files.h"
#include "fuzz/data_url/data_url_input.h"

namespace engine {
namespace {

TEST(DataUrlTest, TypesCharsetsAndBodies) {
  struct Case {
    const char* url;
    const char* content_type;  // nullptr: the URL does not read
    std::string body;
  };
  const Case cases[] = {
      {"data:text/html,<p>x</p>", "text/html", "<p>x</p>"},
      {"data:,a%20b", "text/plain;charset=us-ascii", "a b"},
      {"DATA:Text/HTML;Charset=UTF-8,x", "text/html;charset=utf-8", "x"},
      {"data:text/html;base64,PHA+eDwvcD4=", "text/html", "<p>x</p>"},
      // Base64 as browsers forgive it: white space, no padding, percent escapes first.
      {"data:text/plain;base64, aGk", "text/plain", "hi"},
      {"data:text/plain;base64,aG%6B=", "text/plain", "hi"},
      {"data:text/plain; BASE64 ,aGk=", "text/plain", "hi"},
      {"data:text/plain;base64,a===", nullptr, ""},
      {"data:text/plain;base64,a", nullptr, ""},
      {"data:text/plain;base64,a!bc", nullptr, ""},
      // ";base64" that is not the type's end is a parameter like any other.
      {"data:text/plain;base64;x=y,aGk=", "text/plain", "aGk="},
      // Parameters: the first charset counts, quoted values lose their quotes.
      {"data:text/plain;charset=\"Latin1\";charset=utf-8,x", "text/plain;charset=latin1", "x"},
      {"data:;charset=iso-8859-1,caf%E9", "text/plain;charset=iso-8859-1", "caf\xE9"},
      // A type that does not read is text/plain in US-ASCII.
      {"data:nonsense,x", "text/plain;charset=us-ascii", "x"},
      {"data:text/,x", "text/plain;charset=us-ascii", "x"},
      // The fragment is not part of the URL; escapes that are not escapes stay; bytes may be NUL.
      {"data:,a#b", "text/plain;charset=us-ascii", "a"},
      {"data:,100%!%4", "text/plain;charset=us-ascii", "100%!%4"},
      {"data:,a%00b", "text/plain;charset=us-ascii", std::string("a\0b", 3)},
      {"data:text/plain", nullptr, ""},
      {"file:///x,y", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<DataUrl> data = ParseDataUrl(c.url);
    ASSERT_EQ(data.has_value(), c.content_type != nullptr);
    if (!data) continue;
    EXPECT_EQ(data->ContentType(), c.content_type);
    EXPECT_EQ(data->body, c.body);
  }
}

TEST(DataUrlTest, TextDecodesInItsCharset) {
  EXPECT_EQ(DecodeText("caf\xE9 \x80", "ISO-8859-1"), "caf\xC3\xA9 \xE2\x82\xAC");  // windows-1252, as browsers
  EXPECT_EQ(DecodeText(std::string("h\0i\0", 4), "utf-16le"), "hi");
  EXPECT_EQ(DecodeText(std::string("\0h\xD8\x3D\xDE\x00", 6), "utf-16be"), "h\xF0\x9F\x98\x80");
  // An unpaired surrogate and a cut unit are replaced.
  EXPECT_EQ(DecodeText(std::string("\x00\xD8x", 3), "utf-16le"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // A byte-order mark decides over the label; an unknown label is UTF-8.
  EXPECT_EQ(DecodeText(std::string("\xFF\xFEh\0", 4), "utf-8"), "h");
  EXPECT_EQ(DecodeText("\xEF\xBB\xBFh\xC3\xA9", "latin1"), "h\xC3\xA9");
  EXPECT_EQ(DecodeText("h\xC3\xA9", "no-such-charset"), "h\xC3\xA9");
  // What the system's converter knows: Shift_JIS "あ".
  EXPECT_EQ(DecodeText("\x82\xA0", "shift_jis"), "\xE3\x81\x82");
}

TEST(DataUrlTest, DocumentsByType) {
  EXPECT_EQ(DataUrlDocument(*ParseDataUrl("data:text/html;charset=latin1,<p>%E9</p>"), "u"), "<p>\xC3\xA9</p>");
  EXPECT_EQ(DataUrlDocument(*ParseDataUrl("data:,a<b & \"c\""), "u"),
            "<!doctype html><pre>a&lt;b &amp; &quot;c&quot;</pre>");
  const std::string image = "data:image/png;base64,iVBORw0KGgo=";
  EXPECT_EQ(DataUrlDocument(*ParseDataUrl(image), image),
            "<!doctype html><body style=\"margin:0\"><img src=\"" + image + "\"></body>");
}

// Every file of BRONTILE_DATA_URL_CORPUS (the fuzzer's seeds in CI) through the fuzzer's checks.
TEST(DataUrlTest, FuzzerCorpus) {
  const char* directory = std::getenv("BRONTILE_DATA_URL_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_DATA_URL_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedDataUrl), 0u);
}

}  // namespace
}  // namespace engine
