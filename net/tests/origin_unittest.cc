#include "net/base/origin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "net/base/origin_text.h"
#include "net/base/url_host.h"

namespace net {
namespace {

const char* const kUrls[] = {
    "http://EXAMPLE.com:80/a",   "https://a.test:443/",        "https://a.test:8443/x?q#f",
    "http://a.test:443/",        "https://[::1]:443/",         "https://[0:0::1]:8443/x",
    "ftp://a.b:21",              "ws://h:81",                  "wss://h:443",
    "file:///tmp/x",             "file://host/share",          "data:text/plain,hi",
    "blob:https://a.test/uuid",  "blob:file:///x",             "foo://bar:90/",
    "javascript:alert(1)",       "http://%41.com/",            "http://0x7f.1/",
    "http://a.test./",           "HTTPS://User:Pw@Sub.A.Test", "about:blank",
};

std::vector<std::string> Serialized(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const std::string& url : urls) out.push_back(Origin::Create(url).Serialize());
  return out;
}

// What node's URL parser gives as each URL's origin, or nothing when node 18 is not unpacked.
std::optional<std::vector<std::string>> NodeOrigins(const std::vector<std::string>& urls) {
  if (!std::filesystem::exists(NODE18_BINARY)) return std::nullopt;
  base::ScopedTempDir dir;
  EXPECT_TRUE(dir.CreateUniqueTempDir());
  const std::string list = dir.GetPath().Append("urls.txt").value();
  std::ofstream(list) << [&] {
    std::string text;
    for (const std::string& url : urls) text += url + "\n";
    return text;
  }();
  const std::string command = std::string("LD_LIBRARY_PATH=") + NODE18_LIBRARY_DIR + " " + NODE18_BINARY +
                              " -e 'for (const u of require(\"fs\").readFileSync(process.argv[1], \"utf8\")"
                              ".split(\"\\n\").slice(0, -1)) console.log(new URL(u).origin)' " + list;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << output;
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(OriginTest, AgreesWithNodeOnATableOfUrls) {
  const std::vector<std::string> urls(std::begin(kUrls), std::end(kUrls));
  const auto node = NodeOrigins(urls);
  if (!node) GTEST_SKIP() << "Debian's node 18 is not unpacked at " NODE18_BINARY " (run scripts/setup)";
  EXPECT_EQ(Serialized(urls), *node);
}

TEST(OriginTest, TuplesOpaqueOriginsAndSerialisedForms) {
  const Origin a = Origin::Create("https://A.test/x"), b = Origin::Create("https://a.test:443/y");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.port(), 443);
  EXPECT_NE(a, Origin::Create("https://a.test:444/"));
  EXPECT_NE(a, Origin::Create("http://a.test/"));
  EXPECT_LT(Origin::Create("http://a.test/"), a);

  const Origin opaque = Origin::Create("data:,x"), copy = opaque;
  EXPECT_TRUE(opaque.opaque());
  EXPECT_EQ(opaque, copy);
  EXPECT_NE(opaque, Origin::Create("data:,x"));
  EXPECT_LT(opaque, a);

  // Ports of each number of digits; the serialisation written into storage of the caller's is the
  // same text, exactly its size.
  for (const char* text : {"https://a.test", "http://[::1]:8080", "ws://h:81", "https://a.test:1", "https://a.test:10",
                           "http://a.test:443", "wss://a.test:1000", "https://a.test:65535", "null"}) {
    const auto read = Origin::FromSerialized(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->Serialize(), text);
    ASSERT_EQ(SerializedOriginSize(*read), std::strlen(text));
    std::string written(std::strlen(text) + 1, '#');
    WriteSerializedOrigin(*read, written.data());
    EXPECT_EQ(written, std::string(text) + "#");
  }
  EXPECT_TRUE(Origin::FromSerialized("null")->opaque());
  for (const char* text : {"", "a.test", "https://a.test/", "https://a.test:443", "HTTPS://a.test", "foo://a"})
    EXPECT_FALSE(Origin::FromSerialized(text)) << text;
  EXPECT_FALSE(Origin::FromTuple("file", "", std::nullopt));
}

// A serialisation in its canonical form with a plain host name is read without a URL parse; what
// it gives must be what the parse gives, for each text in its neighbourhood.
TEST(OriginTest, ASerialisationReadsAsTheUrlParseReadsIt) {
  // The reading by the URL parse: a tuple only for the canonical form.
  const auto parsed = [](std::string_view text) -> std::optional<Origin> {
    if (text == "null") return Origin();
    if (text.find("://") == std::string_view::npos) return std::nullopt;
    std::optional<ParsedUrl> url = ParseUrl(text);
    if (!url || url->rest != "/") return std::nullopt;
    std::optional<Origin> origin = Origin::FromTuple(url->scheme, url->host, url->port);
    if (!origin || origin->Serialize() != text) return std::nullopt;
    return origin;
  };
  const std::string schemes[] = {"http", "https", "ws", "wss", "ftp", "file", "blob", "HTTP", "foo", "", "https:/"};
  const std::string hosts[] = {"a.test",  "a.test.", "a..test", ".a.test", "a-b_c.d", "localhost", "x",
                               "a.1",     "a.0x1",   "1.2.3.4", "a.b1",    "A.test",  "a%41.test", "[::1]",
                               "a test",  "a@b",     "a/b",     "a.test/", "",        "\xc3\xa9.t", "a.test\t",
                               "-a.test", "_",       "a:b"};
  const std::string ports[] = {"", ":", ":0", ":1", ":08", ":80", ":443", ":21", ":8443", ":65535", ":65536",
                               ":99999", ":123456", ":8a", ": 8", ":80/"};
  for (const std::string& scheme : schemes) {
    for (const std::string& host : hosts) {
      for (const std::string& port : ports) {
        const std::string text = scheme + "://" + host + port;
        SCOPED_TRACE(text);
        const std::optional<Origin> expected = parsed(text), read = Origin::FromSerialized(text);
        ASSERT_EQ(read.has_value(), expected.has_value());
        ASSERT_EQ(Origin::IsSerialization(text), read.has_value());
        if (!read) continue;
        EXPECT_FALSE(read->opaque());
        EXPECT_EQ(*read, *expected);
        EXPECT_EQ(read->Serialize(), text);
      }
    }
  }
}

// Whether a text is a serialisation is decided as reading it decides, for the texts without a
// scheme separator too (the grid above covers the ones with it).
TEST(OriginTest, ASerialisationIsFoundWhereItReads) {
  for (const char* text : {"null", "nul", "null ", "NULL", "", "://", "https:/a.test", "https:a.test", "a.test"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Origin::IsSerialization(text), Origin::FromSerialized(text).has_value());
  }
  EXPECT_TRUE(Origin::IsSerialization("null"));
  EXPECT_TRUE(Origin::IsSerialization("http://[::1]:8080"));  // not plain: read through the parse
  EXPECT_FALSE(Origin::IsSerialization("https://a.test:443"));
}

// Every file of BRONTILE_ORIGIN_CORPUS (one URL a line) gets a `.out` beside it with one
// serialised origin a line.
TEST(OriginTest, CorpusFilesGetTheirOrigins) {
  const char* dir = std::getenv("BRONTILE_ORIGIN_CORPUS");
  if (!dir) GTEST_SKIP() << "BRONTILE_ORIGIN_CORPUS is not set";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".out") continue;
    std::ifstream in(entry.path());
    std::ofstream out(entry.path().string() + ".out");
    for (std::string line; std::getline(in, line);) out << Origin::Create(line).Serialize() << "\n";
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace net
