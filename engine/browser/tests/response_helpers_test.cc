/*
 * Checks the helpers that turn a script's response into a response head, work out redirects from
 * it, finish text downloads and send text as a response body. Most tests are tables: each row is
 * run with fresh objects under a trace that names it, so a failure tells its row.
 * FillResponseHeadFromScriptResponse is the common first step, and its head feeds both the
 * redirect and the body tests. The body test alone needs the IPC core and a message loop, because
 * its bytes travel through a pipe and the client hears of them as the loop turns.
 */
#include "engine/browser/response_helpers.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/task/message_loop.h"
#include "engine/common/testing/test_support.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

TEST(ResponseHelpersTest, ScriptResponsesFillTheHead) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> headers;
    // Here -1 means that no length is known. A Content-Length header fills it in, but a length
    // already set wins: 40 stays 40 although the header says 12.
    int64_t preset_length;
    std::string raw;
    int64_t length;
  };
  const Case cases[] = {
      {"no headers", {}, -1, "HTTP/1.1 200 OK\r\n\r\n", -1},
      {"two headers", {{"Content-Length", "12"}, {"X-A", "b"}}, -1,
       "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nX-A: b\r\n\r\n", 12},
      {"a preset length", {{"Content-Length", "12"}}, 40, "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptResponse response;
    response.headers = c.headers;
    UrlResponseHead head;
    head.content_length = c.preset_length;
    ASSERT_TRUE(FillResponseHeadFromScriptResponse(response, &head));
    ASSERT_TRUE(head.headers);
    EXPECT_EQ(head.headers->ToRawText(), c.raw);
    EXPECT_EQ(head.content_length, c.length);
  }
}

TEST(ResponseHelpersTest, TypeAndCharsetComeFromTheRecordThenTheHeaders) {
  ScriptResponse response;
  response.status_code = 201;
  response.status_text = "Created";
  response.headers = {{"Content-Type", "text/html; charset=latin1"}};
  UrlResponseHead from_headers;
  ASSERT_TRUE(FillResponseHeadFromScriptResponse(response, &from_headers));
  EXPECT_EQ(from_headers.headers->response_code(), 201);
  EXPECT_EQ(from_headers.mime_type, "text/html");
  EXPECT_EQ(from_headers.charset, "latin1");

  // The record's own type overrides the header's, yet it names no charset, so latin1 is still
  // taken from the Content-Type header.
  response.content_type = "text/plain";
  UrlResponseHead from_record;
  ASSERT_TRUE(FillResponseHeadFromScriptResponse(response, &from_record));
  EXPECT_EQ(from_record.mime_type, "text/plain");
  EXPECT_EQ(from_record.charset, "latin1");
}

TEST(ResponseHelpersTest, RedirectsComeFromAStatusAndALocation) {
  const std::string kUrl = "https://a.test/x/y";
  struct Case {
    std::string label;
    std::string request_url;
    std::string method;
    uint16_t status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> new_url;
    std::string new_method;
  };
  // A relative location is resolved against the request's URL: "../b?q=1" from /x/y starts in /x/,
  // goes up to the root and gives /b?q=1. "/d" has nothing to resolve against in about:blank, so
  // there is no redirect, just as with a missing location or a status of 200.
  const Case cases[] = {
      {"302 with a relative location", kUrl, "GET", 302, {{"Location", "../b?q=1"}}, "https://a.test/b?q=1", "GET"},
      {"303 turns POST into GET", kUrl, "POST", 303, {{"Location", "https://c.test/"}}, "https://c.test/", "GET"},
      {"307 keeps POST", kUrl, "POST", 307, {{"Location", "/d"}}, "https://a.test/d", "POST"},
      {"200 with a location", kUrl, "GET", 200, {{"Location", "/d"}}, std::nullopt, ""},
      {"301 without a location", kUrl, "GET", 301, {}, std::nullopt, ""},
      {"a location that does not resolve", "about:blank", "GET", 302, {{"Location", "/d"}}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptResponse response;
    response.status_code = c.status;
    response.status_text = "";
    response.headers = c.headers;
    UrlResponseHead head;
    ASSERT_TRUE(FillResponseHeadFromScriptResponse(response, &head));
    ResourceRequest request;
    request.method = c.method;
    request.url = *PageUrl::Parse(c.request_url);
    const std::optional<RedirectInfo> redirect = MakeRedirectInfo(request, head);
    ASSERT_EQ(redirect.has_value(), c.new_url.has_value());
    // Rows that expect no redirect end here, before the result is dereferenced.
    if (!redirect) continue;
    EXPECT_EQ(redirect->status_code, c.status);
    EXPECT_EQ(redirect->new_url.spec(), *c.new_url);
    EXPECT_EQ(redirect->new_method, c.new_method);
  }
  // A head without any headers object must give no redirect as well.
  EXPECT_FALSE(MakeRedirectInfo(ResourceRequest(), UrlResponseHead()).has_value());
}

TEST(ResponseHelpersTest, LineBreaksAndNulsInTheStatusOrHeadersAreRefused) {
  struct Case {
    std::string label;
    std::string status_text;
    std::pair<std::string, std::string> header;
  };
  // A line break inside a name, a value or the status text would begin a header of its own in the
  // raw text, so the whole response is refused and not merely trimmed. The NUL row passes its
  // length of 15, since a plain literal would end at the NUL and leave a harmless "1".
  const Case cases[] = {
      {"value with CRLF", "OK", {"X-A", "1\r\nX-Injected: 1"}},
      {"value with LF", "OK", {"X-A", "1\nX-Injected: 1"}},
      {"value with NUL", "OK", {"X-A", std::string("1\0X-Injected: 1", 15)}},
      {"name with CR", "OK", {"X-A\rX-Injected", "1"}},
      {"empty name", "OK", {"", "1"}},
      {"status text with CRLF", "OK\r\nX-Injected: 1", {"X-A", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptResponse response;
    response.status_text = c.status_text;
    response.headers = {c.header};
    UrlResponseHead head;
    EXPECT_FALSE(FillResponseHeadFromScriptResponse(response, &head));
    // After a refusal the head may have no headers at all, so the pointer is tested before the
    // lookup.
    EXPECT_FALSE(head.headers && head.headers->HasHeader("X-Injected"));
  }
}

// Success has a body and an empty error, failure no body and a text. The count of runs shows that
// the callback ran exactly once.
struct DownloadResult {
  std::optional<std::string> body;
  std::string error;
  int runs = 0;
};

// The callback keeps a raw pointer to result, so result must live until the download is finished.
TextDownload MakeDownload(DownloadResult* result, std::optional<UrlResponseHead> head, int32_t net_error = 0) {
  TextDownload download;
  download.url = *PageUrl::Parse("https://example.test/list.txt");
  download.head = std::move(head);
  download.net_error = net_error;
  download.callback = base::BindOnce(
      [](DownloadResult* out, std::optional<std::string> body, std::string error) {
        out->body = std::move(body);
        out->error = std::move(error);
        ++out->runs;
      },
      result);
  return download;
}

// Type and charset are set directly on the head, not as headers; only the status goes into the
// headers object.
UrlResponseHead TextHead(std::string mime_type, std::string charset, int32_t status = 200) {
  UrlResponseHead head;
  head.mime_type = std::move(mime_type);
  head.charset = std::move(charset);
  head.headers = HttpResponseHeaders::FromStatusCode(status);
  return head;
}

TEST(ResponseHelpersTest, TextDownloadsCheckTypeCharsetAndStatus) {
  const std::string url = "https://example.test/list.txt";
  struct Case {
    std::string label;
    std::optional<UrlResponseHead> head;
    std::optional<std::string> body;
    int32_t net_error;
    std::optional<std::string> delivered;
    std::string error;
  };
  // 199 and 300 lie just outside the successful range and are reported by status although
  // net_error is 0; 204 lies inside it, so its net error is what gets reported. The bytes c3 a9
  // are one character in UTF-8 but are above 7f, so us-ascii refuses them, and a lone c3 is an
  // unfinished sequence. The latin1 row fails even with plain letters: the charset itself is not
  // accepted.
  const Case cases[] = {
      {"utf-8 text", TextHead("text/plain", "utf-8"), "h\xc3\xa9", 0, "h\xc3\xa9", ""},
      {"no charset", TextHead("text/plain", ""), "abc", 0, "abc", ""},
      {"US-ASCII in capitals", TextHead("text/plain", "US-ASCII"), "abc", 0, "abc", ""},
      {"us-ascii with a high byte", TextHead("text/plain", "us-ascii"), "h\xc3\xa9", 0, std::nullopt,
       url + ": the response is not valid text in its charset us-ascii"},
      {"broken utf-8", TextHead("text/plain", "utf-8"), "\xc3", 0, std::nullopt,
       url + ": the response is not valid text in its charset utf-8"},
      {"another charset", TextHead("text/plain", "latin1"), "abc", 0, std::nullopt,
       url + ": the response is not valid text in its charset latin1"},
      {"not a text type", TextHead("image/png", ""), "abc", 0, std::nullopt,
       url + ": the response's type image/png is not a text type"},
      {"199 without a body", TextHead("text/plain", "", 199), std::nullopt, 0, std::nullopt,
       url + ": the server answered 199"},
      {"300 without a body", TextHead("text/plain", "", 300), std::nullopt, 0, std::nullopt,
       url + ": the server answered 300 Multiple Choices"},
      {"204 without a body", TextHead("text/plain", "", 204), std::nullopt, net::kErrFailed, std::nullopt,
       url + ": the download failed: " + net::ErrorToString(net::kErrFailed)},
      {"no response", std::nullopt, std::nullopt, net::kErrConnectionReset, std::nullopt,
       url + ": the download failed: " + net::ErrorToString(net::kErrConnectionReset)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DownloadResult result;
    FinishTextDownload(MakeDownload(&result, c.head, c.net_error), c.body);
    EXPECT_EQ(result.runs, 1);
    EXPECT_EQ(result.body, c.delivered);
    EXPECT_EQ(result.error, c.error);
  }
}

TEST(ResponseHelpersTest, FixedPathTexts) {
  struct Case {
    const char* url;
    bool contains;
  };
  const Case cases[] = {
      {"https://a.test/x/.well-known/y", true},
      {"https://a.test/__debug__/state", true},
      {"https://a.test/favicon.ico", true},
      {"https://a.test/robots.txt", true},
      // Near misses, and a text only in the query, are not the path's.
      {"https://a.test/well-known/y", false},
      {"https://a.test/__debug__", false},
      {"https://a.test/favicon", false},
      {"https://a.test/robots.html?/robots.txt", false},
      {"https://a.test/page?x=/favicon.ico", false},
  };
  // The slashes belong to the texts: /x/.well-known/y matches in the middle of a path, while
  // /__debug__ without its closing slash does not.
  for (const Case& c : cases) EXPECT_EQ(PathContainsFixedText(*PageUrl::Parse(c.url)), c.contains) << c.url;
}

TEST(ResponseHelpersTest, TheWorkerHeaderSetAndTheUrlPair) {
  struct Case {
    const char* url;
    const char* origin;
  };
  // The origin keeps a port that is not the scheme's default and drops path and query. A data URL
  // has an opaque origin, which is written as "null".
  const Case cases[] = {{"https://a.test:8443/w/worker.js?v=2", "https://a.test:8443"},
                        {"data:text/javascript,1", "null"}};
  for (const Case& c : cases) {
    HttpRequestHeaders headers = MakeTwoHeaderSet(*PageUrl::Parse(c.url));
    ASSERT_EQ(headers.headers().size(), 2u) << c.url;
    EXPECT_EQ(headers.headers()[0], HttpRequestHeaders::Header("Origin", c.origin)) << c.url;
    EXPECT_EQ(headers.headers()[1], HttpRequestHeaders::Header("Sec-Fetch-Dest", "sharedworker")) << c.url;
  }

  // The second setter keeps a value already there, in any letter case.
  HttpRequestHeaders headers;
  headers.SetHeader("sec-fetch-dest", "script");
  headers.SetHeaderIfMissing("Sec-Fetch-Dest", "sharedworker");
  ASSERT_EQ(headers.headers().size(), 1u);
  EXPECT_EQ(*headers.GetHeader("Sec-Fetch-Dest"), "script");

  // Both halves start with old URLs, so the test can tell a second URL that was emptied from one
  // that was left alone. The first keeps its fragment.
  UrlPair pair{*PageUrl::Parse("https://old.test/a"), *PageUrl::Parse("https://old.test/b")};
  InitUrlPairRecord(&pair, *PageUrl::Parse("https://a.test/p#f"));
  EXPECT_EQ(pair.first.SpecWithFragment(), "https://a.test/p#f");
  EXPECT_EQ(pair.second.spec(), "");
}

// What a load's client heard, in order.
class RecordingClient : public UrlLoaderClient {
 public:
  void OnReceiveRedirect(const RedirectInfo&, const UrlResponseHead&) override { events.push_back("redirect"); }
  void OnReceiveResponse(const UrlResponseHead& head) override {
    // A head without headers is recorded as 0, so the recorder does not dereference a null
    // pointer.
    events.push_back("response " + std::to_string(head.headers ? head.headers->response_code() : 0));
  }
  void OnReceiveBodyChunk(std::string chunk) override {
    // Chunks in a row count as one "body" event, because how a body is split depends on the pipe's
    // size and on timing; the bytes themselves are joined in body.
    if (events.empty() || events.back() != "body") events.push_back("body");
    body += chunk;
  }
  void OnComplete(const UrlLoaderCompletionStatus& status) override {
    events.push_back("complete " + std::to_string(status.error_code));
  }
  std::vector<std::string> events;
  std::string body;
  // As the last member it is destroyed first, which cuts the remote's reference before the records
  // go.
  base::WeakReferenceFactory<UrlLoaderClient> weak_factory{this};
};

TEST(ResponseHelpersTest, TextGoesAsABodyThroughAPipeBeforeTheCompletion) {
  testing::EnsureIpcCoreForTests();
  base::MessageLoop loop;
  std::string large(50000, 'x');
  // Every seventh byte is replaced by a letter that varies with its position (0 gives a, 7 gives
  // h, 14 gives o), so lost, repeated or swapped pieces would show in the comparison.
  for (size_t i = 0; i < large.size(); i += 7) large[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* what;
    uint64_t size_hint;
    std::string body;
  };
  // A small hint still gets a 1024-byte pipe, which a larger body fills many times over.
  const Case cases[] = {
      {"a hint below the floor", 10, large},
      {"a hint past 32 bits", uint64_t{1} << 40, "short text"},
      {"an empty body", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingClient client;
    UrlLoaderClientRemote remote(client.weak_factory.GetWeakReference());
    ScriptResponse response;
    UrlResponseHead head;
    ASSERT_TRUE(FillResponseHeadFromScriptResponse(response, &head));
    ASSERT_EQ(SendTextAsResponseBody(&remote, head, c.size_hint, c.body), net::kOk);
    // Completion is sent as soon as the send call returns, with no wait for the body to be read.
    // The client must still hear it after the last chunk, which the order of events checks.
    remote.Complete(net::kOk);
    // The loop is turned until the completion arrives, since the pipe is read on this same thread.
    ASSERT_TRUE(testing::RunUntil([&] { return !client.events.empty() && client.events.back() == "complete 0"; }));
    EXPECT_EQ(client.body, c.body);
    std::vector<std::string> expected = {"response 200"};
    // An empty body brings no chunk at all: the completion follows the response directly.
    if (!c.body.empty()) expected.push_back("body");
    expected.push_back("complete 0");
    EXPECT_EQ(client.events, expected);
  }
}

}  // namespace
}  // namespace engine
