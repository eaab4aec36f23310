// What the desktop clipboard offers other programs for a format, and how it reads their HTML.
#include "runtime/common/desktop_clipboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/corpus_files.h"
#include "fuzz/runtime_common/clipboard_html_input.h"

namespace runtime {
namespace {

TEST(DesktopClipboardTest, TextIsOfferedUnderEveryTextTargetAndHtmlSaysItsEncoding) {
  using Targets = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(SelectionTargetsOf(u"text/plain", "é ✓"),
            (Targets{{"UTF8_STRING", "é ✓"},
                     {"text/plain;charset=utf-8", "é ✓"},
                     {"text/plain", "é ✓"},
                     {"TEXT", "é ✓"},
                     {"STRING", "\xE9 ?"}}));
  for (std::string_view target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT", "STRING"})
    EXPECT_EQ(FormatOfSelectionTarget(target), u"text/plain") << target;
  const struct {
    const char* markup;
    const char* offered;
  } kHtml[] = {
      {"<b>é</b>", "<meta charset=\"utf-8\"><b>é</b>"},
      {"", "<meta charset=\"utf-8\">"},
      // Markup that names its encoding first keeps it.
      {"<meta charset=\"utf-8\"><i>x</i>", "<meta charset=\"utf-8\"><i>x</i>"},
      {" <META http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">x",
       " <META http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">x"},
      // A meta tag about something else does not.
      {"<meta name=\"generator\"><p>x", "<meta charset=\"utf-8\"><meta name=\"generator\"><p>x"},
  };
  for (const auto& c : kHtml) EXPECT_EQ(SelectionTargetsOf(u"text/html", c.markup), (Targets{{"text/html", c.offered}}));
}

TEST(DesktopClipboardTest, AnotherProgramsHtmlIsReadInUtf8AndUtf16) {
  const struct {
    std::string bytes;
    const char* markup;
  } kCases[] = {
      {"<b>é</b>", "<b>é</b>"},
      {"\xEF\xBB\xBF<b>é</b>", "<b>é</b>"},
      {std::string("\xFF\xFE<\0b\0>\0\xE9\0=\xD8\x00\xDE", 14), "<b>é😀"},
      {std::string("\xFE\xFF\0<\0i\0>\0\xE9", 10), "<i>é"},
      {std::string("<\0p\0>\0", 6), "<p>"},
      // This program's own prefix goes; another program's meta stays.
      {"<meta charset=\"utf-8\"><b>x</b>", "<b>x</b>"},
      {"<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">x",
       "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">x"},
      // An odd byte at the end, a lone mark, nothing at all.
      {std::string("\xFF\xFE<\0x", 5), "<"},
      {"\xFF\xFE", ""},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(HtmlFromSelection(c.bytes), c.markup) << c.markup;
}

// Every file of $BRONTILE_CLIPBOARD_HTML_CORPUS, another program's text/html bytes, through the
// fuzzer's checks.
TEST(DesktopClipboardTest, HtmlCorpus) {
  const char* directory = std::getenv("BRONTILE_CLIPBOARD_HTML_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_CLIPBOARD_HTML_CORPUS is not set";
  EXPECT_GT(::fuzz::ForEachCorpusFile(directory, ::fuzz::FeedClipboardHtml), 0u);
}

}  // namespace
}  // namespace runtime
