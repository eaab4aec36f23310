// Toast documents: the templates the texts and icon choose, the reminder and silence, each one
// checked as XML by xmllint; the reader of the application's toast XML; the icon files; what the
// bus presenter reads back from a document.
#include "runtime/browser/notifications/toast_content.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "fuzz/corpus_files.h"
#include "graphics/core/bitmap.h"

// The entry point of the fuzz harness, declared here so that the last test can run the corpus
// through it as an ordinary function.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace runtime {
namespace {

// xmllint's verdict on the text: its exit status and what it printed.
std::string Xmllint(const base::ScopedTempDir& temp, const std::string& xml) {
  // Each call overwrites the same file, which the caller's temporary folder removes at the end.
  const base::FilePath file = temp.GetPath().Append("toast.xml");
  EXPECT_TRUE(base::WriteFile(file, xml));
  std::string output;
  // Diagnostics are folded into standard output and the shell adds the exit status, so a
  // well-formed document yields exactly "status 0" and a newline. Without xmllint installed the
  // shell reports a nonzero status and the comparison fails.
  FILE* pipe = popen(("xmllint --noout '" + file.value() + "' 2>&1; echo status $?").c_str(), "r");
  char buffer[512];
  // A pipe that did not open skips the loop and leaves the output empty, which also fails the
  // caller's comparison.
  size_t n;
  while (pipe && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  if (pipe) pclose(pipe);
  return output;
}

// One row: the arguments of BuildToastContent and the exact document they must give. The label
// names the row in a failure message.
struct BuildCase {
  const char* label;
  std::u16string title, body;
  std::string icon;
  std::u16string timeout;
  bool silent;
  const char* xml;
};

TEST(ToastContentTest, TheTemplateFollowsTheTextsAndTheIconAndEachDocumentIsXml) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  // The documents are compared byte for byte, so the order of attributes and child elements counts
  // as well: id stands before src, and actions before audio.
  const BuildCase cases[] = {
      {"title and body", u"T", u"B", "", u"", false,
       R"(<toast><visual><binding template="ToastText02"><text id="1">T</text><text id="2">B</text></binding></visual></toast>)"},
      {"title and icon", u"T", u"", "/p/icon.png", u"", false,
       R"(<toast><visual><binding template="ToastImageAndText01"><image id="1" src="/p/icon.png"/><text id="1">T</text></binding></visual></toast>)"},
      {"nothing", u"", u"", "", u"", false,
       R"(<toast><visual><binding template="ToastText01"><text id="1">New notification</text></binding></visual></toast>)"},
      {"body only", u"", u"B", "", u"", false,
       R"(<toast><visual><binding template="ToastText01"><text id="1">B</text></binding></visual></toast>)"},
      {"body and icon", u"", u"B", "/i.png", u"", false,
       R"(<toast><visual><binding template="ToastImageAndText01"><image id="1" src="/i.png"/><text id="1">B</text></binding></visual></toast>)"},
      {"both and icon", u"T", u"B", "/i.png", u"", false,
       R"(<toast><visual><binding template="ToastImageAndText02"><image id="1" src="/i.png"/><text id="1">T</text><text id="2">B</text></binding></visual></toast>)"},
      {"reminder, silent", u"T", u"B", "", u"never", true,
       R"(<toast scenario="reminder"><visual><binding template="ToastText02"><text id="1">T</text><text id="2">B</text></binding></visual>)"
       R"(<actions><action activationType="system" arguments="dismiss" content="Dismiss"/></actions><audio silent="true"/></toast>)"},
      {"letter case is not never", u"T", u"", "", u"Never", false,
       R"(<toast><visual><binding template="ToastText01"><text id="1">T</text></binding></visual></toast>)"},
      {"markup in the texts", u"<a & \"b\">", u"x]]>y", "/a\"b.png", u"default", false,
       R"(<toast><visual><binding template="ToastImageAndText02"><image id="1" src="/a&quot;b.png"/><text id="1">&lt;a &amp; "b"&gt;</text>)"
       R"(<text id="2">x]]&gt;y</text></binding></visual></toast>)"},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<ToastDocument> document;
    // No notification is passed, so a failing step shows here through the returned code and
    // reaches no delegate.
    ASSERT_EQ(BuildToastContent(nullptr, c.title, c.body, c.icon, c.timeout, c.silent, &document), kToastOk);
    const std::string xml = document->Serialize();
    EXPECT_EQ(xml, c.xml);
    EXPECT_EQ(Xmllint(temp, xml), "status 0\n");
    // It reads back as the same document.
    std::unique_ptr<ToastDocument> again;
    std::string error;
    // Widening char by char is enough because every document in the table is ASCII.
    ASSERT_EQ(LoadToastXml(std::u16string(xml.begin(), xml.end()), &again, &error), kToastOk) << error;
    // Escapes must survive the round trip: "&lt;a &amp; "b"&gt;" is read as the plain text <a &
    // "b"> and escaped again to the same bytes.
    EXPECT_EQ(again->Serialize(), xml);
  }
}

// The first half reads a document made by the builder, the second one written by an application
// with features the builder does not use, such as CDATA and character references.
TEST(ToastContentTest, WhatTheBusPresenterReadsBack) {
  std::unique_ptr<ToastDocument> reminder;
  ASSERT_EQ(BuildToastContent(nullptr, u"Title", u"Body", "/i.png", u"never", true, &reminder), kToastOk);
  ToastReading reading = ReadToast(*reminder);
  EXPECT_EQ(reading.summary, "Title");
  EXPECT_EQ(reading.body, "Body");
  // Each action is a pair of its arguments and its label, in that order.
  EXPECT_EQ(reading.actions, (std::vector<std::pair<std::string, std::string>>{{"dismiss", "Dismiss"}}));
  EXPECT_TRUE(reading.silent);
  EXPECT_TRUE(reading.reminder);
  EXPECT_EQ(reading.image_path, "/i.png");

  // The application's own toast: its texts in order, an image file by URL, no reminder.
  std::unique_ptr<ToastDocument> own;
  std::string error;
  ASSERT_EQ(LoadToastXml(u"<?xml version='1.0'?>\n<!-- own -->\n<toast launch='x'><visual><binding template='T'>"
                         u"<image src='file:///tmp/a.png'/><text>One &amp; </text><text><![CDATA[<two>]]>&#x263A;</text>"
                         u"<text>three</text></binding></visual><audio silent='false'/></toast>",
                         &own, &error),
            kToastOk)
      << error;
  reading = ReadToast(*own);
  // The trailing space stays, since the reader does not trim text.
  EXPECT_EQ(reading.summary, "One & ");
  // The CDATA content and the reference U+263A, E2 98 BA in UTF-8, form the second text; the third
  // is joined to it by a newline.
  EXPECT_EQ(reading.body, "<two>\xE2\x98\xBA\nthree");
  // An audio element alone does not silence the toast; its silent attribute has to be "true".
  EXPECT_FALSE(reading.silent);
  EXPECT_FALSE(reading.reminder);
  EXPECT_EQ(reading.image_path, "/tmp/a.png");
}

TEST(ToastContentTest, ToastXmlThatIsNotAWellFormedToastIsRefused) {
  // The root is at depth 0 and the first <a> at depth 1, so 70 of them run past the reader's limit
  // of 64 although every tag is closed.
  const std::u16string deep = [] {
    std::u16string text = u"<toast>";
    for (int i = 0; i < 70; ++i) text += u"<a>";
    for (int i = 0; i < 70; ++i) text += u"</a>";
    return text + u"</toast>";
  }();
  const std::u16string refused[] = {
      u"",
      u"just text",
      u"<toast>",
      u"<toast></tost>",
      u"<other/>",
      u"<toast/><toast/>",
      u"<toast a='1' a='2'/>",
      u"<toast a=1/>",
      u"<toast>&bogus;</toast>",
      u"<toast>&#0;</toast>",
      u"<toast>&#xD800;</toast>",
      u"<!DOCTYPE toast [<!ENTITY a 'aaaa'>]><toast>&a;</toast>",
      u"<toast><![CDATA[open</toast>",
      deep,
  };
  // A refusal has to do three things: return the XML error code, explain itself in the error text
  // and leave the document pointer null.
  for (const std::u16string& xml : refused) {
    std::unique_ptr<ToastDocument> document;
    std::string error;
    EXPECT_EQ(LoadToastXml(xml, &document, &error), kToastXmlInvalid) << std::string(xml.begin(), xml.end());
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(document, nullptr);
  }
  std::unique_ptr<ToastDocument> document;
  std::string error;
  // One unit more than the limit is refused on length.
  EXPECT_EQ(LoadToastXml(std::u16string(kMaxToastXmlUnits + 1, u' '), &document, &error), kToastXmlInvalid);
}

TEST(ToastContentTest, IconFilesAreKeptByUrlAndAnIconThatCannotBeWrittenIsItsUrl) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  graphics::Bitmap icon;
  ASSERT_TRUE(graphics::TryAllocNative32BitmapPixels(&icon, 2, 2, true));
  graphics::EraseBitmap(&icon, 0xFF336699);
  const std::string path = SaveToastIconFile(temp.GetPath(), icon, "https://example.test/icon.png");
  ASSERT_TRUE(path.starts_with(temp.GetPath().value() + "/") && path.ends_with(".png")) << path;
  std::string bytes;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(path), &bytes));
  // A PNG file starts with the byte 0x89 followed by these three letters.
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  // The second show finds the file and leaves it as it is.
  ASSERT_TRUE(base::WriteFile(base::FilePath(path), "kept"));
  EXPECT_EQ(SaveToastIconFile(temp.GetPath(), icon, "https://example.test/icon.png"), path);
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(path), &bytes));
  // A second write would have put PNG bytes back in place of this marker.
  EXPECT_EQ(bytes, "kept");
  // Another URL, another file; no URL, a fresh name each time.
  EXPECT_NE(SaveToastIconFile(temp.GetPath(), icon, "https://example.test/other.png"), path);
  // Without a URL there is nothing to derive a stable name from, so two saves of the same icon
  // must give two paths.
  EXPECT_NE(SaveToastIconFile(temp.GetPath(), icon, ""), SaveToastIconFile(temp.GetPath(), icon, ""));
  // Nothing to encode, or nowhere to write: the URL.
  EXPECT_EQ(SaveToastIconFile(temp.GetPath(), graphics::Bitmap(), "https://example.test/none.png"),
            "https://example.test/none.png");
  // The folder does not exist, so the write fails and the caller gets the URL back.
  EXPECT_EQ(SaveToastIconFile(temp.GetPath().Append("missing"), icon, "https://example.test/x.png"),
            "https://example.test/x.png");
}

TEST(ToastContentTest, TheCorpusOfTheHarness) {
  // The environment variable overrides the corpus folder that was set at build time.
  const std::string corpus = base::GetEnv("BRONTILE_TOAST_CORPUS").value_or(BRONTILE_TOAST_FUZZ_CORPUS);
  // The harness's return value is ignored: an input fails by crashing. Asking for more than zero
  // files keeps an empty or misplaced corpus from passing unnoticed.
  EXPECT_GT(fuzz::ForEachCorpusFile(corpus, [](const uint8_t* data, size_t size) { LLVMFuzzerTestOneInput(data, size); }),
            0u);
}

}  // namespace
}  // namespace runtime
