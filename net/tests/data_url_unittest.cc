/*
 * Table tests for the two steps that turn text into a data URL's contents. The first feeds raw
 * text to Url::Parse and compares validity, scheme and cleaned text; the second runs ParseDataUrl
 * over whole URLs and compares the media type, charset and decoded bytes. The expectations print
 * the row's input, so a failure names its row.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/base/data_url.h"
#include "net/base/url.h"

namespace net {
namespace {

TEST(UrlTest, SchemesAndCleaning) {
  const struct {
    const char* text;
    bool valid;
    const char* scheme;
    const char* text_after;
  } cases[] = {
      {"data:,x", true, "data", "data:,x"},
      {"  DATA:image/png;base64,AA\n==  ", true, "data", "data:image/png;base64,AA=="},
      {"a+b-c.d:rest", true, "a+b-c.d", "a+b-c.d:rest"},
      {"file:///tmp/a b", true, "file", "file:///tmp/a b"},
      {"1abc:x", false, "", "1abc:x"},
      {"no scheme", false, "", "no scheme"},
      {":x", false, "", ":x"},
      {"", false, "", ""},
      {"da\tta:x", true, "data", "data:x"},
  };
  for (const auto& c : cases) {
    Url url = Url::Parse(c.text);
    EXPECT_EQ(url.is_valid(), c.valid) << c.text;
    EXPECT_EQ(url.scheme(), c.scheme) << c.text;
    EXPECT_EQ(url.text(), c.text_after) << c.text;
  }
}

// Base64 may lack its padding ("QQ" gives "A"), but a lone "Q" has only 6 bits and fails. Broken
// percent escapes stay as text. US-ASCII is filled in only where the media type is absent or
// unusable.
TEST(DataUrlTest, Parses) {
  const struct {
    const char* url;
    bool ok;
    const char* mime;
    const char* charset;
    std::string data;
  } cases[] = {
      {"data:image/png;base64,iVBORw0KGgo=", true, "image/png", "", "\x89PNG\r\n\x1a\n"},
      // The media type keeps its case: callers compare it exactly.
      {"data:image/PNG;base64,QUJD", true, "image/PNG", "", "ABC"},
      {"data:,Hello%2C%20World!", true, "text/plain", "US-ASCII", "Hello, World!"},
      {"data:text/html;charset=utf-8,%3Cb%3E", true, "text/html", "utf-8", "<b>"},
      {"data:text/plain;charset=\"latin1\";base64,QQ", true, "text/plain", "latin1", "A"},
      {"data:;base64,QUJD", true, "text/plain", "US-ASCII", "ABC"},
      {"data:image/png;BASE64,Q U\nJD", true, "image/png", "", "ABC"},
      {"data:image/png;base64,QUJD#fragment", true, "image/png", "", "ABC"},
      {"data:nonsense;base64,QUJD", true, "text/plain", "US-ASCII", "ABC"},
      {"data:text/plain,100%", true, "text/plain", "", "100%"},
      {"data:text/plain,%zz%4", true, "text/plain", "", "%zz%4"},
      {"data:image/png;base64,Q", false, "", "", ""},
      {"data:image/png;base64,!!!!", false, "", "", ""},
      {"data:image/png;base64", false, "", "", ""},
      {"http://example.com/a,b", false, "", "", ""},
      {"not a url", false, "", "", ""},
  };
  for (const auto& c : cases) {
    // Preset so that a refused URL can be seen to leave the outputs alone.
    std::string mime = "unchanged", charset = "unchanged", data = "unchanged";
    EXPECT_EQ(ParseDataUrl(c.url, &mime, &charset, &data), c.ok) << c.url;
    if (!c.ok) {
      EXPECT_EQ(mime, "unchanged") << c.url;
      EXPECT_EQ(data, "unchanged") << c.url;
      continue;
    }
    EXPECT_EQ(mime, c.mime) << c.url;
    EXPECT_EQ(charset, c.charset) << c.url;
    EXPECT_EQ(data, c.data) << c.url;
  }
}

}  // namespace
}  // namespace net
