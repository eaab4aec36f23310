/*
 * Runs the checks that stand between a client and the debugging endpoint directly on strings, with
 * no socket opened. The port comes from a switch value, the Host header has to name the local
 * machine, the request head is split into method, target and headers, and the parsed request is
 * then weighed against the allowed origins. Most tests walk a table that puts accepted spellings
 * next to near misses, so a change in a parser shows up as the one row it affects. The last test
 * feeds corpus files through the fuzzer's own checks when an environment variable names their
 * directory.
 */
#include "engine/browser/developer_tools/debugging_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "fuzz/developer_tools/debugging_request_input.h"

namespace engine {
namespace {

// Zero is the answer both for "0" and for every value that is refused, so a caller cannot tell
// them apart. The whole string has to be plain digits from 0 to 65535: "12x", " 80" and "+80" give
// 0, and "-1" does not wrap round to 65535.
TEST(DebuggingServerTest, PortSwitchValues) {
  const struct {
    const char* value;
    uint16_t port;
  } cases[] = {
      {"9222", 9222}, {"0", 0},   {"65534", 65534}, {"65535", 65535}, {"65536", 0}, {"-1", 0},
      {"x", 0},       {"", 0},    {"12x", 0},       {" 80", 0},       {"+80", 0},   {"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDebuggingPort(c.value), c.port) << '"' << c.value << '"';
}

// The whole host is judged, not its start or end, so "localhost.evil.test" fails while
// "app.localhost" passes. A port is optional, but a colon must be followed by digits alone. An
// IPv6 address counts only in brackets, and other spellings of an IPv4 address, such as
// 0x7f000001, are refused.
TEST(DebuggingServerTest, OnlyLoopbackHostsAreTaken) {
  const struct {
    const char* host;
    bool taken;
  } cases[] = {
      {"127.0.0.1", true},          {"127.0.0.1:9222", true},   {"127.8.9.10:1", true},   {"localhost", true},
      {"LocalHost:80", true},       {"localhost.", true},       {"app.localhost:9", true}, {"[::1]", true},
      {"[::1]:9222", true},         {"evil.test", false},       {"evil.test:9222", false}, {"localhost.evil.test", false},
      {"127.0.0.1.evil.test", false}, {"10.0.0.1", false},      {"[::2]:80", false},       {"[::1", false},
      {"[::1]x", false},            {"localhost:", false},      {"localhost:9x", false},   {"", false},
      {".localhost", false},        {"0x7f000001", false},      {"::1", false},
      {"user@127.0.0.1", false},    {"127.0.0.1/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackHostHeader(c.host), c.taken) << c.host;
  // The address reader stops at a NUL: what follows must not slip through.
  EXPECT_FALSE(IsLoopbackHostHeader(std::string("127.0.0.1\0.evil.test", 19)));
}

TEST(DebuggingServerTest, RequestHeads) {
  DebuggingRequest request;
  ASSERT_TRUE(ParseDebuggingRequestHead(
      "GET /pages?x=1 HTTP/1.1\r\nHOST:  localhost:9 \r\nX-A: 1\r\nx-a:\r\nx-a: 2\r\nEmpty:", &request));
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/pages?x=1");
  // Names are lowered and values trimmed. Repeated headers are joined with ", " and an empty
  // repeat adds nothing, so "1", "" and "2" become "1, 2"; a header that is only empty stays, with
  // an empty value.
  const std::map<std::string, std::string> headers = {{"host", "localhost:9"}, {"x-a", "1, 2"}, {"empty", ""}};
  EXPECT_EQ(request.headers, headers);
  // A second Host is refused where a second X-A is joined, because the loopback check needs a
  // single host to judge.
  for (const char* bad : {"GET /pages", "GET /pages FTP/1.0", " /pages HTTP/1.1", "GET /a b HTTP/1.1",
                          "GET / HTTP/1.1\r\nno colon", "GET / HTTP/1.1\r\n: value",
                          "GET / HTTP/1.1\r\nHost: localhost\r\nhost: evil.test"}) {
    DebuggingRequest refused;
    EXPECT_FALSE(ParseDebuggingRequestHead(bad, &refused)) << bad;
  }
}

// A request that a web page made (it names an origin, or a fetch site other than "none") is served
// only for an origin the application allowed; the endpoint's own clients send neither.
TEST(DebuggingServerTest, PagesOfTheWebAreRefusedUnlessAllowed) {
  // The commas cut this into four pieces; blanks are trimmed and the two empty pieces dropped. An
  // empty entry must not survive as an allowed origin.
  EXPECT_EQ(ParseDebuggingAllowedOrigins(" http://a.test , ,https://b.test:8443,"),
            (std::vector<std::string>{"http://a.test", "https://b.test:8443"}));
  EXPECT_TRUE(ParseDebuggingAllowedOrigins("").empty());
  const std::vector<std::string> none;
  const std::vector<std::string> some = {"http://a.test"};
  // "*" takes any origin that is named, even "null", but it does not help a request that carries
  // only a fetch site.
  const std::vector<std::string> any = {"*"};
  const struct {
    const char* head;
    bool with_none, with_some, with_any;
  } cases[] = {
      {"GET /pages HTTP/1.1\r\nHost: 127.0.0.1", true, true, true},
      {"GET /pages HTTP/1.1\r\nSec-Fetch-Site: none", true, true, true},
      {"GET /pages HTTP/1.1\r\nOrigin: http://a.test", false, true, true},
      {"GET /pages HTTP/1.1\r\nOrigin: http://b.test", false, false, true},
      {"GET /pages HTTP/1.1\r\nOrigin: null", false, false, true},
      {"GET /pages HTTP/1.1\r\nOrigin: http://a.test\r\nSec-Fetch-Site: same-site", false, true, true},
      // A page's load that names no origin (an element's, a navigation) cannot be told allowed.
      {"GET /pages HTTP/1.1\r\nSec-Fetch-Site: same-site", false, false, false},
      {"GET /pages HTTP/1.1\r\nSec-Fetch-Site: cross-site", false, false, false},
      {"GET /pages/1?token=x HTTP/1.1\r\nUpgrade: websocket\r\nOrigin: http://127.0.0.1:8000", false, false, true},
  };
  for (const auto& c : cases) {
    DebuggingRequest request;
    ASSERT_TRUE(ParseDebuggingRequestHead(c.head, &request)) << c.head;
    EXPECT_EQ(IsDebuggingClientAllowed(request, none), c.with_none) << c.head;
    EXPECT_EQ(IsDebuggingClientAllowed(request, some), c.with_some) << c.head;
    EXPECT_EQ(IsDebuggingClientAllowed(request, any), c.with_any) << c.head;
  }
}

// Every file of BRONTILE_DEBUGGING_REQUEST_CORPUS (the fuzzer's seeds in CI) through the fuzzer's
// checks.
TEST(DebuggingServerTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_DEBUGGING_REQUEST_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_DEBUGGING_REQUEST_CORPUS is not set";
  // At least one file must be fed, so an empty directory fails instead of passing with nothing
  // checked.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedDebuggingRequest), 0u);
}

}  // namespace
}  // namespace engine
