// Responses through the sniffing throttle against a Python server (types decided from the body, the
// no-sniff header, an empty body, a body past the sniffing window), the sniffing rule, and the
// loading helpers.
#include "engine/common/loader/sniffing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/metrics/histogram.h"
#include "engine/common/loader/load_helpers.h"
#include "engine/common/loader/tests/loader_test_support.h"
#include "net/http/http_util.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using testing::RecordingClient;

// Each load goes through a real ThrottledUrlLoader and the test server, so the log shows the head
// as the client gets it after the throttle's delay.
class SniffingTest : public testing::LoaderServerTest {
 protected:
  // The client's log of a load of `path` through a sniffing throttle.
  std::vector<std::string> Load(const std::string& path, std::string* body = nullptr) {
    std::vector<std::unique_ptr<UrlLoaderThrottle>> throttles;
    throttles.push_back(std::make_unique<SniffingThrottle>(base::GetCurrentSequencedTaskRunner()));
    RecordingClient client;
    // The loader is held in a local until the client is done: SniffingLoader destroys itself once
    // the throttled loader drops its control.
    auto loader = ThrottledUrlLoader::MakeAndBeginLoader(factory_, std::move(throttles), 1, 0, Request(path), &client,
                                                         0, base::GetCurrentSequencedTaskRunner());
    client.Wait();
    if (body) *body = client.body;
    return client.log;
  }
};

TEST_F(SniffingTest, ResponsesAreSniffedWhenTheirTypeSaysNothing) {
  // These bodies are all shorter than the 1024-byte limit, so where sniffing happens the type is
  // decided at completion. Body counts are of the decoded bytes: "%25PDF-1.4" arrives as 8. An
  // empty body has no "body" line because the client logs one only when bytes came, and "response
  // 200 " ends in a space where the type is empty.
  struct Case {
    const char* path;
    std::vector<std::string> log;
  } cases[] = {
      {"/typed?body=%3C!DOCTYPE%20html%3E%3Cp%3Ehi", {"response 200 text/html sniffed", "body 20", "complete 0"}},
      {"/typed?type=unknown/unknown&body=%25PDF-1.4", {"response 200 application/pdf sniffed", "body 8", "complete 0"}},
      // Declared text stays text unless it looks binary; it never becomes markup.
      {"/typed?type=text/plain&body=%3Chtml%3E", {"response 200 text/plain sniffed", "body 6", "complete 0"}},
      {"/typed?type=text/plain&body=%01%02%03", {"response 200 application/octet-stream sniffed", "body 3", "complete 0"}},
      // An empty body is plain text.
      {"/typed?body=", {"response 200 text/plain sniffed", "complete 0"}},
      // Told not to: the type is left as it came.
      {"/typed?nosniff=NOSNIFF&body=%3Chtml%3E", {"response 200 ", "body 6", "complete 0"}},
      {"/typed?type=text/plain&nosniff=nosniff&body=%01", {"response 200 text/plain", "body 1", "complete 0"}},
      // A type of its own is not sniffed.
      {"/typed?type=text/html&body=%25PDF-", {"response 200 text/html", "body 5", "complete 0"}},
      {"/typed?type=application/octet-stream&body=%3Chtml%3E", {"response 200 application/octet-stream", "body 6", "complete 0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(c.path), c.log) << c.path;
}

// More than the sniffing window: decided from the first bytes, the whole body still arrives in order.
TEST_F(SniffingTest, ABodyLongerThanTheWindowArrivesWhole) {
  std::string body;
  // 70000 bytes pass the limit long before completion, so this covers the path where held bytes go
  // out first and later chunks follow directly.
  EXPECT_THAT(Load("/typed?n=70000", &body), ElementsAre("response 200 text/plain sniffed", "body 70000", "complete 0"));
  std::string expected;
  while (expected.size() < 70000) expected += "0123456789";
  // The digits repeat every ten bytes, so a piece that is lost or moved by a length that is not a
  // multiple of ten shows up in the comparison.
  expected.resize(70000);
  EXPECT_EQ(body, expected);
}

TEST(SniffingRuleTest, WhatIsSniffedAndAs) {
  EXPECT_TRUE(net::ShouldSniffMimeType("https", ""));
  // Scheme and type are both compared without regard to case.
  EXPECT_TRUE(net::ShouldSniffMimeType("HTTP", "Text/Plain"));
  EXPECT_TRUE(net::ShouldSniffMimeType("http", "*/*"));
  EXPECT_FALSE(net::ShouldSniffMimeType("file", ""));
  // A declared binary type counts as a real answer; only an empty, unknown or very general type is
  // open to sniffing.
  EXPECT_FALSE(net::ShouldSniffMimeType("https", "application/octet-stream"));
  EXPECT_FALSE(net::ShouldSniffMimeType("https", "image/png"));
  struct Case {
    const char* declared;
    // Samples with zero bytes are built with an explicit length, since a plain literal would end
    // at the first zero. The two leading spaces before "<HTML>" show that whitespace is skipped,
    // and "GIF89a" under text/plain shows that declared text does not become an image.
    std::string bytes;
    const char* type;
  } cases[] = {
      {"", "  <HTML>", "text/html"},
      {"", "<?xml version='1.0'?>", "text/xml"},
      {"", "GIF89a...", "image/gif"},
      {"", "\x89PNG\r\n\x1a\n", "image/png"},
      {"", "%PDF-1.7", "application/pdf"},
      {"", std::string("\0\1\2", 3), "application/octet-stream"},
      {"", "just words", "text/plain"},
      {"text/plain", "<html>", "text/plain"},
      {"text/plain", "GIF89a", "text/plain"},
      {"text/plain", std::string("a\0b", 3), "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(net::SniffDeclaredMimeType(c.declared, c.bytes), c.type) << c.bytes;
}

TEST(LoadHelpersTest, HeadersThatForbidACachedCopy) {
  // Without headers there is nothing that forbids a cached copy.
  EXPECT_FALSE(MustRefetchFromNetwork(nullptr));
  struct Case {
    // Directives are found anywhere in the comma-separated value and in any case, but only as
    // whole tokens: "no-cache-ish" does not count as "no-cache".
    std::vector<std::pair<std::string, std::string>> lines;
    bool refetch;
  } cases[] = {
      {{}, false},
      {{{"Cache-Control", "max-age=60"}}, false},
      {{{"Cache-Control", "max-age=0, No-Cache"}}, true},
      {{{"cache-control", "no-store"}}, true},
      {{{"Pragma", "no-cache"}}, true},
      {{{"Vary", "*"}}, true},
      {{{"Vary", "Accept-Encoding"}}, false},
      {{{"Cache-Control", "no-cache-ish"}}, false},
  };
  for (const Case& c : cases) {
    base::RefPtr<HttpResponseHeaders> headers = HttpResponseHeaders::FromStatusCode(200);
    for (const auto& [name, value] : c.lines) headers->AddHeader(name, value);
    // The guard keeps the message from indexing into the first case, which has no lines.
    EXPECT_EQ(MustRefetchFromNetwork(headers.get()), c.refetch) << (c.lines.empty() ? "" : c.lines[0].second);
  }
}

TEST(LoadHelpersTest, TheAcceptHeaderByDestination) {
  struct Case {
    int32_t destination;
    // An image or document request keeps the page's own value, while the style and web bundle
    // cases show it being replaced.
    const char* page_value;  // null: the request has none
    const char* result;
  } cases[] = {
      {kDestinationImage, nullptr, kImageAcceptValue},
      {kDestinationImage, "image/png", "image/png"},
      {kDestinationStyle, "text/plain", kStyleAcceptValue},
      {kDestinationXslt, nullptr, kStyleAcceptValue},
      {kDestinationWebBundle, "*/*", kWebBundleAcceptValue},
      {kDestinationDocument, nullptr, kDefaultAcceptValue},
      {kDestinationDocument, "text/html", "text/html"},
  };
  for (const Case& c : cases) {
    HttpRequestHeaders headers;
    if (c.page_value) headers.SetHeader("accept", c.page_value);
    ApplyAcceptHeaderForDestination(&headers, c.destination);
    ASSERT_TRUE(headers.GetHeader("Accept"));
    EXPECT_EQ(*headers.GetHeader("Accept"), c.result) << c.destination;
    // Set as "accept" and read as "Accept", the header must still be a single entry: a replaced
    // value may not leave the old one beside it.
    EXPECT_EQ(headers.headers().size(), 1u);
  }
}

TEST(LoadHelpersTest, LoadErrorsAreRecordedAsPositiveSamples) {
  base::HistogramTester histograms;
  SetWatchedLoadErrorHost("watched.test");
  // Both document loads land in bucket 105 of the document histogram, giving 2, but only this one
  // has the watched host, giving 1 there. The isolated-app image load counts twice over: as a
  // subresource and in its own histogram.
  RecordLoadErrorCode(*PageUrl::Parse("https://watched.test"), kDestinationDocument, -105);
  RecordLoadErrorCode(*PageUrl::Parse("https://other.test"), kDestinationDocument, -105);
  RecordLoadErrorCode(*PageUrl::Parse("isolated-app://abc"), kDestinationImage, -3);
  // The watched host is set through a free function and would outlast this test, so it is reset.
  SetWatchedLoadErrorHost("");
  EXPECT_EQ(histograms.GetBucketCount(kDocumentLoadErrorHistogram, 105), 2);
  EXPECT_EQ(histograms.GetBucketCount(kWatchedHostLoadErrorHistogram, 105), 1);
  EXPECT_EQ(histograms.GetBucketCount(kSubresourceLoadErrorHistogram, 3), 1);
  EXPECT_EQ(histograms.GetBucketCount(kIsolatedAppLoadErrorHistogram, 3), 1);
  EXPECT_EQ(histograms.GetTotalCount(kIsolatedAppLoadErrorHistogram), 1);
}

TEST(LoadHelpersTest, ValueMaps) {
  // Indexed by input: 1 becomes 6, 6 becomes 7, 7 becomes 8, and the rest stay. No input from 0 to
  // 7 gives 1, which is the answer for values outside that range, such as 8 and -1.
  const int32_t mapped[] = {0, 6, 2, 3, 4, 5, 7, 8};
  for (int32_t v = 0; v < 8; ++v) EXPECT_EQ(MapLoadValue(v), mapped[v]) << v;
  EXPECT_EQ(MapLoadValue(8), 1);
  EXPECT_EQ(MapLoadValue(-1), 1);
  EXPECT_EQ(MapOneToSix(1), 6);
  EXPECT_EQ(MapOneToSix(4), 4);
}

}  // namespace
}  // namespace engine
