// The Content-Disposition parser and the download file names made from it.
#include "net/http/content_disposition.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace net {
namespace {

TEST(ContentDispositionTest, ReadsTheTypeAndTheFileName) {
  struct Case {
    const char* header;
    bool attachment;
    const char* filename;
  };
  const Case cases[] = {
      {"", false, ""},
      {"inline", false, ""},
      {"INLINE; filename=\"shown.txt\"", false, "shown.txt"},
      {"attachment", true, ""},
      {"Attachment; filename=plain.txt", true, "plain.txt"},
      {"attachment; filename=\"quoted name.txt\"", true, "quoted name.txt"},
      {"attachment; filename=\"a\\\"b\\\\c.txt\"", true, "a\"b\\c.txt"},
      {"attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.txt", true, "r\xC3\xA9sum\xC3\xA9.txt"},
      {"attachment; filename*=utf-8'en'%E2%82%AC%20rates", true, "\xE2\x82\xAC rates"},
      {"attachment; filename*=iso-8859-1''caf%E9", true, "caf\xC3\xA9"},
      // The extended form wins over the plain one, in either order.
      {"attachment; filename=\"fallback.txt\"; filename*=UTF-8''better.txt", true, "better.txt"},
      {"attachment; filename*=UTF-8''better.txt; filename=\"fallback.txt\"", true, "better.txt"},
      // One that does not decode leaves the plain one.
      {"attachment; filename*=UTF-8''%FF%FE; filename=ok.txt", true, "ok.txt"},
      {"attachment; filename*=x-unknown''abc; filename=ok.txt", true, "ok.txt"},
      {"attachment; filename*=\"UTF-8''quoted.txt\"; filename=ok.txt", true, "ok.txt"},
      // Continuations.
      {"attachment; filename*0=\"long \"; filename*1=\"name.txt\"", true, "long name.txt"},
      {"attachment; filename*0*=UTF-8''%C3%A9t%C3%A9; filename*1=\".txt\"", true, "\xC3\xA9t\xC3\xA9.txt"},
      {"attachment; filename*1=\"no first piece\"", true, ""},
      // An unknown type downloads; a header that starts with a parameter does not.
      {"form-data; name=x; filename=f.bin", true, "f.bin"},
      {"filename=only.txt", false, ""},
      {"attachment; filename=", true, ""},
      {"attachment;;; filename = spaced.txt ;", true, "spaced.txt"},
      {"attachment; filename=\"unterminated", true, "unterminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const ContentDisposition disposition = ParseContentDisposition(c.header);
    EXPECT_EQ(disposition.is_attachment(), c.attachment);
    EXPECT_EQ(disposition.filename, c.filename);
  }
}

TEST(ContentDispositionTest, GeneratedNamesStayInsideTheFolder) {
  struct Case {
    std::string header;
    std::string url_path;
    std::string name;
  };
  const Case cases[] = {
      {"attachment; filename=\"../x\"", "/", "___x"},
      {"attachment; filename=\"/etc/passwd\"", "/", "_etc_passwd"},
      {"attachment; filename=\".bashrc\"", "/", "_bashrc"},
      {"attachment; filename=\"..\"", "/", "download"},
      {"attachment; filename=\"...\"", "/", "download"},
      {"attachment; filename=\"a\\\\b\"", "/", "a_b"},
      {"attachment; filename*=UTF-8''a%00b%0Ac.txt", "/", "a_b_c.txt"},
      {"attachment; filename*=UTF-8''%2E%2E%2Fup", "/", "___up"},
      {std::string("attachment; filename=\"nul\0name\"", 30), "/", "nul_name"},
      // Without a header name: the URL's last segment, decoded and made safe.
      {"", "/files/report%20final.pdf", "report final.pdf"},
      {"", "/files/%2E%2E%2Fx", "___x"},
      {"", "/files/", "download"},
      {"", "", "download"},
      {"inline", "/a/.hidden", "_hidden"},
      // A long segment that is no UTF-8 is kept raw; its cut is a byte cut that keeps the stem
      // and the extension, never the bare extension (a hidden file).
      {"", "/" + std::string(300, '\xAE') + "." + std::string(31, '\xAE'),
       std::string(223, '\xAE') + "." + std::string(31, '\xAE')},
      {"", "/" + std::string(300, '\xAE') + std::string(80, '.') + std::string(31, '\xAE'),
       std::string(223, '\xAE') + "." + std::string(31, '\xAE')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header + " " + c.url_path);
    const std::string name = GenerateFileName(ParseContentDisposition(c.header), c.url_path, "download");
    EXPECT_EQ(name, c.name);
    EXPECT_LE(name.size(), 255u);
    const std::filesystem::path joined = std::filesystem::path("/downloads") / name;
    EXPECT_EQ(joined.lexically_normal().parent_path(), "/downloads");
  }
  // Long names are cut on a character boundary.
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "\xC3\xA9";
  const std::string cut = SanitizeFileName(long_name, "download");
  EXPECT_EQ(cut.size(), 254u);
  EXPECT_EQ(cut.substr(252), "\xC3\xA9");
}

// A name fitted to a bound keeps its extension and never splits a character; a short name, and a
// name whose only dot is not an extension worth keeping, are cut plainly.
TEST(ContentDispositionTest, FittedNamesKeepTheirExtension) {
  struct Case {
    std::string name;
    size_t max;
    std::string fitted;
  } cases[] = {
      {"short.txt", 20, "short.txt"},
      {std::string(300, 'a') + ".pdf", 244, std::string(240, 'a') + ".pdf"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9.txt", 9, "\xC3\xA9\xC3\xA9.txt"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9.txt", 7, "\xC3\xA9.txt"},
      {std::string(40, 'b') + "." + std::string(40, 'x'), 10, std::string(10, 'b')},
      {".hidden-and-long", 5, ".hidd"},
      // Bytes that only look like the middle of a character: a plain cut, not one walked back.
      {std::string(40, '\x80') + ".txt", 10, std::string(6, '\x80') + ".txt"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitFileName(c.name, c.max), c.fitted) << c.name;
    EXPECT_LE(FitFileName(c.name, c.max).size(), c.max);
  }
}

// Each file of the corpus folder holds a header value on its first line and, on its second, the
// file name Python's email package reads from it (Message.get_filename). Headers that carry both
// the plain and the extended name are left out: there email keeps the plain one, where downloads
// follow RFC 6266 and take the extended one. The whole file, as header and as URL path, also gives
// a name that stays inside its folder (the fuzzer's check).
TEST(ContentDispositionTest, Corpus) {
  const char* folder = std::getenv("BRONTILE_CONTENT_DISPOSITION_CORPUS");
  if (!folder) GTEST_SKIP() << "BRONTILE_CONTENT_DISPOSITION_CORPUS is not set";
  size_t read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    {
      SCOPED_TRACE(entry.path().string());
      const std::string name = GenerateFileName(ParseContentDisposition(text), text, "download");
      EXPECT_FALSE(name.empty());
      EXPECT_LE(name.size(), 255u);
      EXPECT_NE(name.front(), '.');
      for (char c : name) {
        EXPECT_FALSE(c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) << static_cast<int>(c);
      }
    }
    std::istringstream lines(text);
    std::string header, expected;
    std::getline(lines, header);
    std::getline(lines, expected);
    if (!header.empty() && header.back() == '\r') header.pop_back();
    if (!expected.empty() && expected.back() == '\r') expected.pop_back();
    const bool both = header.find("filename*") != std::string::npos &&
                      (header.find("filename=") != std::string::npos || header.find("filename =") != std::string::npos);
    if (both) continue;
    SCOPED_TRACE(entry.path().string() + ": " + header);
    EXPECT_EQ(ParseContentDisposition(header).filename, expected);
    ++read;
  }
  EXPECT_GT(read, 0u);
}

}  // namespace
}  // namespace net
