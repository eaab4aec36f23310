// The HTTP helpers loaders share: Range headers, Content-Type values, file types by extension and
// by their first bytes.
#include "net/http/http_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "fuzz/net/http_headers_input.h"
#include "fuzz/net/mime_sniff_input.h"

namespace net {
namespace {

TEST(HttpUtilTest, RangeHeadersParseAndResolveAgainstTheResourceSize) {
  struct Case {
    const char* header;
    int64_t size;
    // -2: the header does not parse; -1: it parses but is not one satisfiable range.
    int64_t first;
    // Inclusive like first, so the last byte of a 10-byte resource is 9.
    int64_t last;
  };
  // With 10 bytes, "bytes=-3" means the final three, 10 - 3 = 7 up to 9, while a suffix of 30
  // starts at 0 and an end of 100 is cut to 9. Reversed bounds, a sign, a trailing comma and a
  // number too large for int64_t must already fail in the parser, without the size being known.
  const Case cases[] = {
      {"bytes=0-0", 10, 0, 0},
      {"bytes=2-", 10, 2, 9},
      {"bytes=2-100", 10, 2, 9},
      {"bytes=-3", 10, 7, 9},
      {"bytes=-30", 10, 0, 9},
      {" Bytes = 1 - 2 ", 10, 1, 2},
      {"bytes=10-", 10, -1, -1},
      {"bytes=-0", 10, -1, -1},
      {"bytes=0-0", 0, -1, -1},
      {"bytes=0-1,3-4", 10, -1, -1},
      {"bytes=5-4", 10, -2, -2},
      {"bytes=a-4", 10, -2, -2},
      {"bytes=+1-4", 10, -2, -2},
      {"bytes=1-4,", 10, -2, -2},
      {"bytes=", 10, -2, -2},
      {"items=1-2", 10, -2, -2},
      {"bytes=99999999999999999999-", 10, -2, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    std::vector<HttpByteRange> ranges;
    if (!ParseRangeHeader(c.header, &ranges)) {
      EXPECT_EQ(c.first, -2);
      continue;
    }
    // A header that should have been rejected but parsed ends the whole test here, so later rows
    // don't run.
    ASSERT_NE(c.first, -2);
    // The count is tested first, so ranges[0] is read only when exactly one range exists.
    // "bytes=10-" of 10 bytes gets past the parser and fails in ComputeBounds.
    if (ranges.size() != 1 || !ranges[0].ComputeBounds(c.size)) {
      EXPECT_EQ(c.first, -1);
      continue;
    }
    // ComputeBounds writes the resolved positions back into the range: "bytes=2-" has last 9 only
    // after the call.
    EXPECT_EQ(ranges[0].first, c.first);
    EXPECT_EQ(ranges[0].last, c.last);
  }
}

TEST(HttpUtilTest, ContentTypesGiveTheirTypeAndCharset) {
  struct Case {
    const char* value;
    const char* mime_type;
    const char* charset;
  };
  const Case cases[] = {
      {"text/plain; charset=latin1", "text/plain", "latin1"},
      {"Text/HTML;Charset=\"UTF-8\"", "text/html", "utf-8"},
      {"application/json", "application/json", "kept"},
      {"image/png; q=1; charset=x", "image/png", "x"},
      {"nonsense", "kept", "kept"},
      {"/plain", "kept", "kept"},
      {"", "kept", "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Seeding both outputs with a marker shows which ones the parser leaves alone:
    // "application/json" replaces the type but not the charset, and a value without a usable type
    // changes neither.
    std::string mime_type = "kept", charset = "kept";
    ParseContentType(c.value, &mime_type, &charset);
    EXPECT_EQ(mime_type, c.mime_type);
    EXPECT_EQ(charset, c.charset);
  }
}

TEST(HttpUtilTest, TypesComeFromExtensionsOrFromTheFirstBytes) {
  EXPECT_EQ(MimeTypeFromExtension("HTML"), "text/html");
  EXPECT_EQ(MimeTypeFromExtension("js"), "text/javascript");
  // An unknown extension gives an empty result, not a default type.
  EXPECT_FALSE(MimeTypeFromExtension("vult"));
  EXPECT_FALSE(MimeTypeFromExtension(""));

  struct Case {
    // A std::string, because one row starts with a NUL byte and carries its length of 8
    // explicitly; a plain C string would end before its first byte.
    std::string bytes;
    const char* mime_type;
  };
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"GIF89a..", "image/gif"},
      {"%PDF-1.7", "application/pdf"},
      {"  \n<!DOCTYPE html><p>", "text/html"},
      {"<body>", "text/html"},
      {"<!-- note", "text/html"},
      {"<?xml version='1.0'?>", "text/xml"},
      {"plain words\n", "text/plain"},
      {std::string("\0\1binary", 8), "application/octet-stream"},
      {"", "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(SniffMimeType(c.bytes), c.mime_type);
  }
}

// Every file of BRONTILE_HTTP_HEADERS_CORPUS through the fuzzer's checks.
TEST(HttpUtilTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_HTTP_HEADERS_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_HTTP_HEADERS_CORPUS is not set";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    // Subdirectories are skipped, not descended into, and don't count as files.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::FeedHttpHeaders(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++files;
  }
  // An empty directory fails the test, which would otherwise pass without checking anything.
  EXPECT_GT(files, 0);
}

// Every file of BRONTILE_MIME_SNIFF_CORPUS through the sniffing harness's checks.
TEST(MimeSniffCorpusTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_MIME_SNIFF_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_MIME_SNIFF_CORPUS is not set";
  // The feed function runs on each file, and the returned count must be above zero here too.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedMimeSniff), 0u);
}

}  // namespace
}  // namespace net
