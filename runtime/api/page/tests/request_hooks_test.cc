// A session's request hooks over a real session context on a plain isolate: the listener methods
// with their filters and errors, the stages as the proxying loaders call them, the answers of the
// respond function, and the details each stage hands its listener.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "runtime/api/page/page_services.h"
#include "runtime/api/page/request_details.h"
#include "runtime/api/page/request_hooks.h"
#include "engine/browser/network_context.h"
#include "runtime/browser/net/proxying_loader_factory.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// Drives a session's request hooks from both ends: script sets listeners on the hooks object, and
// the tests call the Dispatch methods that a load goes through. A blocking stage returns 0 to go
// on at once or -1 to wait. After -1 the script's respond function decides and the completion runs
// in a later task, so the tests call RunMainThreadTasks before they read a result. Listeners made
// by record(tag) note the tag in seen and leave their arguments in the globals last and respond.
// One test instead puts the proxying factory before a plain one and lets whole loads run the
// stages.
class RequestHooksTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, dir_.GetPath()));
    SessionHandle handle = SessionFromPartition(isolate(), "hooks");
    ASSERT_TRUE(handle.session);
    context_ = handle.session->context();
    SetGlobal("session", handle.wrapper);
    // record(tag) returns a listener that never answers by itself. Each call overwrites last and
    // respond, so they belong to the request heard most recently.
    ASSERT_FALSE(Run("globalThis.hooks = session.requestHooks; globalThis.seen = [];"
                     "globalThis.record = (tag) => (details, respond) => {"
                     "  seen.push(tag); globalThis.last = details; globalThis.respond = respond; }")
                     .IsEmpty())
        << last_error();
    // Only the bare pointer is kept, so hooks_ is usable until TearDown clears the session
    // contexts.
    hooks_ = GetNetworkHooksForContext(context_).get();
    ASSERT_TRUE(hooks_);
  }
  // The script side, with its wrapper and listeners, goes before the contexts. Clearing the
  // registry keeps the next SetUp from finding the "hooks" partition with old state.
  void TearDown() override {
    ScriptTest::TearDown();
    GetSessionContextRegistry().clear();
    base::PathService::RemoveOverride(DIR_SESSION_BASE);
  }

  // Each call takes a new id and so stands for a new request, even for the same URL. A test that
  // follows one request through several stages keeps the returned value.
  static InterceptedRequestInfo Info(const std::string& url, uint8_t type = kResourceScript) {
    InterceptedRequestInfo info;
    info.id = NextInterceptedRequestId();
    info.url = url;
    info.resource_type = type;
    return info;
  }
  // Runs the start stage; `result` receives the completion's code when it runs.
  int32_t Start(const InterceptedRequestInfo& info, std::optional<int32_t>* result,
                engine::PageUrl* redirect = nullptr) {
    engine::PageUrl unused;
    // The answer can be written after this call has returned, so both targets must live longer
    // than it. That is why the redirect goes to a member when the caller passes none, and why
    // result has to stay in scope until the tasks have run.
    return hooks_->DispatchWebRequestBlockingStage0(
        info, request_, base::BindOnce([](std::optional<int32_t>* out, int32_t code) { *out = code; }, result),
        redirect ? redirect : &unused_redirect_);
  }
  // Stage 2 is the one watchResponseBegun listens to. It has no completion, so the listener has
  // run when this returns.
  void Notify(const InterceptedRequestInfo& info) { hooks_->DispatchWebRequestStage2(info, request_); }
  // Reading empties the list, so each call tells only what was heard since the one before.
  std::string Seen() { return RunAs<std::string>("seen.splice(0).join()"); }

  base::ScopedTempDir dir_;
  SessionContext* context_ = nullptr;
  NetworkHooksInterface* hooks_ = nullptr;
  // Passed to the stages called directly. Its URL is never set: the URL and type that filters and
  // details use come from the InterceptedRequestInfo.
  engine::ResourceRequest request_;
  engine::PageUrl unused_redirect_;
};

TEST_F(RequestHooksTest, TheObjectIsTheSessionsOwnAndItsMethodsTakeFilterAndListener) {
  EXPECT_TRUE(RunAs<bool>("hooks === session.requestHooks"));
  // getOwnPropertyNames keeps the order of definition, so this fixes the order of the methods as
  // well as their names.
  EXPECT_EQ(RunAs<std::string>("Object.getOwnPropertyNames(Object.getPrototypeOf(hooks))"
                               ".filter((name) => name !== 'constructor').join()"),
            "interceptStart,interceptSendHeaders,interceptResponseHeaders,watchHeadersSent,"
            "watchRedirect,watchResponseBegun,watchFailed,watchFinished");
  // The object script holds and the interface the network side calls are one and the same. The
  // cast brings both pointers to the concrete type before they are compared.
  EXPECT_EQ(GetWebRequestForContext(isolate(), context_).hooks, static_cast<WebRequestHooks*>(hooks_));
  struct Case {
    const char* call;
    const char* error;  // "" for none
  };
  // An empty "urls" is allowed, but "urls" may not be left out, even when "types" is given. Where
  // two entries are bad the error names the first in sorted order, not in list order: 'aa' of
  // 'zz', 'aa' and 'bad' of 'nope', 'bad'. Type names are case-sensitive, an error thrown by a
  // getter is replaced by the filter's own message, and undefined does not count as null for the
  // listener.
  const Case cases[] = {
      {"hooks.watchFinished({ urls: [] }, record('f'))", ""},
      {"hooks.watchFinished(record('f'))", ""},
      {"hooks.watchFinished({ types: ['script'] }, record('f'))", "Error: The filter's \"urls\" is not a list of strings."},
      {"hooks.watchFinished({ urls: 'app://*/*' }, record('f'))", "Error: The filter's \"urls\" is not a list of strings."},
      {"hooks.watchFinished({ urls: ['zz', 'aa'] }, record('f'))", "Error: Invalid URL pattern aa: Missing scheme separator."},
      {"hooks.watchFinished({ urls: ['http://a.test'] }, record('f'))", "Error: Invalid URL pattern http://a.test: Empty path."},
      {"hooks.watchFinished({ urls: [], types: ['script', 'nope', 'bad'] }, record('f'))",
       "Error: Unknown resource type: bad"},
      {"hooks.watchFinished({ urls: [], types: ['Script'] }, record('f'))", "Error: Unknown resource type: Script"},
      {"hooks.watchFinished({ get urls() { throw new Error('getter'); } }, record('f'))",
       "Error: The filter's \"urls\" is not a list of strings."},
      {"hooks.watchFinished(undefined)", "Error: The listener must be a function or null."},
      {"hooks.watchFinished()", "Error: The listener must be a function or null."},
      {"hooks.watchFinished({ urls: [] })", "Error: The listener must be a function or null."},
      {"hooks.watchFinished({ urls: [] }, 'f')", "Error: The listener must be a function or null."},
      {"hooks.watchFinished(5)", "Error: The listener must be a function or null."},
      {"hooks.watchFinished.call({}, record('f'))", "RequestHooks"},
  };
  for (const Case& c : cases) {
    if (*c.error) {
      EXPECT_THAT(RunExpectingError(c.call), HasSubstr(c.error)) << c.call;
    } else {
      // RunExpectingError gives an empty string when nothing was thrown. The other tests use it
      // the same way to run a script that must succeed.
      EXPECT_EQ(RunExpectingError(c.call), "") << c.call;
    }
  }
}

TEST_F(RequestHooksTest, FiltersChooseTheRequestsAListenerHears) {
  // An empty "urls" matches every URL, here also a file URL with an unknown type.
  ASSERT_EQ(RunExpectingError("hooks.watchResponseBegun({ urls: [] }, record('all'))"), "");
  Notify(Info("app://host/x.js"));
  Notify(Info("file:///tmp/y", kResourceTypeUnknown));
  EXPECT_EQ(Seen(), "all,all");
  // A type list that is no list restricts nothing.
  ASSERT_EQ(RunExpectingError("hooks.watchResponseBegun({ urls: ['*://*/*.js'], types: 'image' }, record('js'))"), "");
  Notify(Info("app://host/x.js"));
  // Heard as well, since the string 'image' was not taken as a list. Only the .css URL below fails
  // the filter, which leaves two entries.
  Notify(Info("app://host/x.js", kResourceTypeUnknown));
  Notify(Info("app://host/x.css"));
  EXPECT_EQ(Seen(), "js,js");
  // Types restrict; a code outside the table passes no list of types.
  ASSERT_EQ(RunExpectingError("hooks.watchResponseBegun({ urls: [], types: ['script', 'script', 'image'] }, record('t'))"), "");
  Notify(Info("app://host/a", kResourceScript));
  Notify(Info("app://host/b", kResourceImage));
  Notify(Info("app://host/c", kResourceStylesheet));
  Notify(Info("app://host/d", kResourceTypeUnknown));
  EXPECT_EQ(Seen(), "t,t");
  // With both lists a request passes both: a matching URL of another type is not heard.
  ASSERT_EQ(RunExpectingError("hooks.watchResponseBegun({ urls: ['*://*/*.js'], types: ['script'] }, record('both'))"), "");
  Notify(Info("app://host/x.js", kResourceScript));
  Notify(Info("app://host/x.js", kResourceImage));
  // Fails on the URL alone, as the request before it fails on the type alone.
  Notify(Info("app://host/x.css", kResourceScript));
  EXPECT_EQ(Seen(), "both");
  // (filter, function) then (function): the filter goes with the old listener.
  ASSERT_EQ(RunExpectingError("hooks.watchResponseBegun(record('plain'))"), "");
  // This request would fail the previous filter on both URL and type, so hearing it shows that no
  // part of that filter is left. The tag 'plain' alone shows that the older listener is gone too.
  Notify(Info("app://host/c", kResourceStylesheet));
  EXPECT_EQ(Seen(), "plain");
}

TEST_F(RequestHooksTest, NullRemovesAListenerAndABadFilterKeepsIt) {
  ASSERT_EQ(RunExpectingError("hooks.watchFailed(record('failed'))"), "");
  EXPECT_TRUE(hooks_->WebRequestHasListeners());
  const InterceptedRequestInfo info = Info("app://host/a");
  // The seventh method set the failure stage, not the finished one.
  hooks_->DispatchWebRequestCompletedStage(info, request_, 0);
  // The same request goes to both end stages, and with only watchFailed set just this call is
  // heard.
  hooks_->DispatchWebRequestFailedStage(info, request_, -2);
  EXPECT_EQ(Seen(), "failed");
  ASSERT_EQ(RunExpectingError("hooks.watchFinished(record('finished'))"), "");
  hooks_->DispatchWebRequestCompletedStage(info, request_, 0);
  EXPECT_EQ(Seen(), "finished");
  // The filter is checked before the null listener takes effect, so the error comes before
  // anything is removed.
  EXPECT_THAT(RunExpectingError("hooks.watchFailed({ urls: ['bad'] }, null)"), HasSubstr("Invalid URL pattern bad"));
  hooks_->DispatchWebRequestFailedStage(info, request_, -2);
  EXPECT_EQ(Seen(), "failed") << "a bad filter leaves the listener";
  // Null removes the listener both with a valid filter before it and by itself. With both
  // listeners gone, WebRequestHasListeners is false again.
  ASSERT_EQ(RunExpectingError("hooks.watchFailed({ urls: [] }, null); hooks.watchFinished(null)"), "");
  hooks_->DispatchWebRequestFailedStage(info, request_, -2);
  hooks_->DispatchWebRequestCompletedStage(info, request_, 0);
  EXPECT_EQ(Seen(), "");
  EXPECT_FALSE(hooks_->WebRequestHasListeners());
}

TEST_F(RequestHooksTest, ABlockingStageWaitsForTheAnswerInALaterTask) {
  std::optional<int32_t> result;
  // No listener: go on at once, and the completion never runs.
  EXPECT_EQ(Start(Info("app://host/a.html"), &result), 0);
  // The listener is called with itself as the receiver. It has to be an ordinary function for this
  // check, because an arrow function has no this of its own.
  ASSERT_EQ(RunExpectingError("hooks.interceptStart({ urls: ['*://*/a.html'] }, function f(details, respond) {"
                              "  globalThis.self = this === f; respond({ redirectURL: 'app://host/b.html' }); })"),
            "");
  EXPECT_EQ(Start(Info("app://host/c.html"), &result), 0) << "the filter does not match";
  // Runs whatever might have been posted, so that the empty result below proves the completion was
  // dropped and not just delayed.
  RunMainThreadTasks();
  EXPECT_FALSE(result);
  engine::PageUrl redirect;
  const InterceptedRequestInfo info = Info("app://host/a.html");
  // The return value is -1 although the script answers during this very call: an answer is
  // delivered only through the completion.
  EXPECT_EQ(Start(info, &result, &redirect), -1);
  EXPECT_TRUE(RunAs<bool>("self"));
  EXPECT_FALSE(result) << "answered inside the listener, completed later";
  // The answer takes the request off the waiting list at once, before its completion has run.
  EXPECT_FALSE(static_cast<WebRequestHooks*>(hooks_)->HasPendingRequest(info.id));
  RunMainThreadTasks();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(redirect.spec(), "app://host/b.html");

  // Cancel beats a redirect.
  ASSERT_EQ(RunExpectingError("hooks.interceptStart((d, respond) => respond({ cancel: true, redirectURL: 'app://h/x' }))"), "");
  result.reset();
  // Cleared so that a URL left from the first redirect cannot pass for one set by this answer.
  redirect = engine::PageUrl();
  EXPECT_EQ(Start(Info("app://host/a.html"), &result, &redirect), -1);
  RunMainThreadTasks();
  // The cancel arrives as code -20 through the completion, and the redirect target stays empty.
  EXPECT_EQ(result, -20);
  EXPECT_EQ(redirect.spec(), "");
}

TEST_F(RequestHooksTest, TheRespondFunctionAnswersOnceAndOnlyWhileTheRequestWaits) {
  // record only stores respond, so the request waits until the script below calls it.
  ASSERT_EQ(RunExpectingError("hooks.interceptStart(record('start'))"), "");
  std::optional<int32_t> result;
  InterceptedRequestInfo info = Info("app://host/a");
  ASSERT_EQ(Start(info, &result), -1);
  // Has-listeners follows the listeners, not the waiting requests.
  ASSERT_EQ(RunExpectingError("hooks.interceptStart(null)"), "");
  EXPECT_FALSE(hooks_->WebRequestHasListeners());
  EXPECT_TRUE(static_cast<WebRequestHooks*>(hooks_)->HasPendingRequest(info.id));
  // No argument is no answer: the error, and the function still answers.
  EXPECT_THAT(RunExpectingError("respond()"), HasSubstr("Missing argument at index 0"));
  EXPECT_EQ(RunExpectingError("respond({})"), "");
  // The accepted answer above used up the function, so this call throws and its cancel is not
  // applied.
  EXPECT_THAT(RunExpectingError("respond({ cancel: true })"), HasSubstr(std::string(kOneTimeCalledTwiceMessage)));
  RunMainThreadTasks();
  EXPECT_EQ(result, 0) << "the second call changed nothing";

  // An answer after the request failed does nothing and raises nothing.
  ASSERT_EQ(RunExpectingError("hooks.interceptStart(record('start'))"), "");
  result.reset();
  info = Info("app://host/b");
  ASSERT_EQ(Start(info, &result), -1);
  // The failure ends the wait and drops the completion. The respond call after it is the first for
  // this function, so it raises no error and finds nothing to answer.
  hooks_->DispatchWebRequestFailedStage(info, request_, -3);
  EXPECT_EQ(RunExpectingError("respond({ cancel: true })"), "");
  // Forgetting a request does nothing when its wait is already over, or when its id never waited.
  hooks_->ForgetWebRequest(info);
  hooks_->ForgetWebRequest(Info("app://never/waited"));
  RunMainThreadTasks();
  EXPECT_FALSE(result);
  EXPECT_EQ(Seen(), "start,start");

  // A request that waits again drops its older completion, and the older respond function answers
  // nothing of the new wait.
  ASSERT_EQ(RunExpectingError("globalThis.responds = []; hooks.interceptStart((d, respond) => responds.push(respond))"), "");
  // Two results, so that it shows which of the two completions ran.
  std::optional<int32_t> older, newer;
  info = Info("app://host/c");
  ASSERT_EQ(Start(info, &older), -1);
  // The same info and so the same id: this wait takes the place of the first, and the listener is
  // handed a second respond function.
  ASSERT_EQ(Start(info, &newer), -1);
  // Raises no error, yet cancels neither wait. The new one ends only with responds[1], which gives
  // code 0.
  EXPECT_EQ(RunExpectingError("responds[0]({ cancel: true })"), "");
  RunMainThreadTasks();
  EXPECT_FALSE(older);
  EXPECT_FALSE(newer);
  EXPECT_EQ(RunExpectingError("responds[1]({})"), "");
  RunMainThreadTasks();
  EXPECT_FALSE(older);
  EXPECT_EQ(newer, 0);
}

TEST_F(RequestHooksTest, RequestHeaderAnswersKeepOnlyStringsThatMayStandInARequest) {
  // Only X-One survives. X-Two is a number, 'Bad Name' has a space in its name, and the line break
  // in X-Split would start another header line.
  ASSERT_EQ(RunExpectingError("hooks.interceptSendHeaders((d, respond) => respond({ requestHeaders: {"
                              "  'X-One': 'a', 'X-Two': 5, 'Bad Name': 'v', 'X-Split': 'a\\r\\nb' } }))"),
            "");
  engine::HttpRequestHeaders headers;
  headers.SetHeader("Accept", "*/*");
  // Neither old header is in the answer, so both go: requestHeaders replaces the whole set and is
  // not merged into it.
  headers.SetHeader("X-Old", "1");
  std::optional<int32_t> result;
  // Filled beforehand so that the empty sets at the end show that the completion really wrote
  // them.
  std::set<std::string> removed{"x"}, changed{"y"};
  ASSERT_EQ(hooks_->DispatchWebRequestBlockingStage1(
                Info("app://host/a"), request_,
                base::BindOnce(
                    [](std::optional<int32_t>* out, std::set<std::string>* removed, std::set<std::string>* changed,
                       const std::set<std::string>& r, const std::set<std::string>& c, int32_t code) {
                      *out = code;
                      *removed = r;
                      *changed = c;
                    },
                    &result, &removed, &changed),
                &headers),
            -1);
  // Checked before the tasks run: the headers are rewritten when the script answers, and only the
  // completion comes later.
  ASSERT_EQ(headers.headers().size(), 1u) << "the old headers are gone at once";
  EXPECT_EQ(headers.headers()[0], (engine::HttpRequestHeaders::Header{"X-One", "a"}));
  RunMainThreadTasks();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(removed.empty() && changed.empty());
}

TEST_F(RequestHooksTest, ResponseHeaderAnswersReplaceStatusLineAndHeadersTogether) {
  auto original = base::MakeRefCounted<engine::HttpResponseHeaders>("HTTP/1.1 200 OK");
  original->AddHeader("Content-Type", "text/plain");
  struct Case {
    const char* answer;
    const char* status_line;  // nullptr: no replacement
    std::vector<engine::HttpResponseHeaders::Line> lines;
  };
  // A replacement is made only when responseHeaders is given, so a statusLine alone changes
  // nothing, and a cancel makes none either. In the third row the array becomes two X-Two lines
  // and the number 7 becomes "7", unlike in request headers, while the bad name and the value with
  // a carriage return are dropped. A status line with a line break or of the wrong form, such as
  // 'teapot', falls back to the original's.
  const Case cases[] = {
      {"{}", nullptr, {}},
      {"{ statusLine: 'HTTP/1.1 404 Gone' }", nullptr, {}},
      {"{ statusLine: 'HTTP/1.1 404 Gone', responseHeaders: { 'X-Two': ['1', '2'], 'Bad Name': 'x', 'X-Cr': 'a\\rb', 'X-N': 7 } }",
       "HTTP/1.1 404 Gone",
       {{"X-Two", "1"}, {"X-Two", "2"}, {"X-N", "7"}}},
      {"{ statusLine: 'HTTP/1.1 404 Gone\\r\\nX-Injected: 1', responseHeaders: {} }", "HTTP/1.1 200 OK", {}},
      {"{ statusLine: 'teapot', responseHeaders: { A: 'b' } }", "HTTP/1.1 200 OK", {{"A", "b"}}},
      {"{ cancel: true, responseHeaders: { A: 'b' } }", nullptr, {}},
  };
  for (const Case& c : cases) {
    // Each round replaces the listener of the round before, so only the current row's answer is
    // given.
    ASSERT_EQ(RunExpectingError(std::string("hooks.interceptResponseHeaders((d, respond) => respond(") + c.answer + "))"), "");
    base::RefPtr<engine::HttpResponseHeaders> replacement;
    std::optional<int32_t> result;
    ASSERT_EQ(hooks_->DispatchWebRequestBlockingStage2(
                  Info("app://host/a"), request_,
                  base::BindOnce([](std::optional<int32_t>* out, int32_t code) { *out = code; }, &result),
                  original.get(), &replacement),
              -1);
    RunMainThreadTasks();
    // The rows that cancel are known by how their script text begins, so a new one must start with
    // "{ cancel" to expect -20.
    EXPECT_EQ(result, std::string(c.answer).starts_with("{ cancel") ? -20 : 0) << c.answer;
    if (!c.status_line) {
      EXPECT_FALSE(replacement) << c.answer;
      // Without a replacement there is nothing to read below, so the row ends here.
      continue;
    }
    ASSERT_TRUE(replacement) << c.answer;
    EXPECT_EQ(replacement->status_line(), c.status_line);
    EXPECT_EQ(replacement->lines(), c.lines) << c.answer;
  }
}

TEST_F(RequestHooksTest, EachStageHandsItsListenerItsOwnKeysInOrder) {
  // Sets all the listeners in one go, each recording the name of its own method as its tag.
  ASSERT_EQ(RunExpectingError("for (const name of Object.getOwnPropertyNames(Object.getPrototypeOf(hooks)))"
                              "  if (name !== 'constructor') hooks[name](record(name));"),
            "");
  auto keys = [&] { return RunAs<std::string>("Object.keys(last).join()"); };
  // The keys shared by all the stages, in order. Each stage adds its own after them.
  const std::string common = "id,url,method,time,resourceKind";
  std::optional<int32_t> result;
  InterceptedRequestInfo info = Info("app://host/a");
  // The time is the wall clock's when the stage ran (each clock read to the millisecond).
  RunAs<double>("globalThis.before = Date.now()");
  // The listener never answers, so the request stays waiting. Only the details it was handed
  // matter here.
  Start(info, &result);
  EXPECT_EQ(keys(), common + ",referrer");
  // The margin of one millisecond on each side allows for two clocks that are each cut to whole
  // milliseconds.
  EXPECT_TRUE(RunAs<bool>("last.time >= before - 1 && last.time <= Date.now() + 1 && last.method === 'GET' &&"
                          " last.resourceKind === 'script' && last.url === 'app://host/a' && last.referrer === ''"));
  EXPECT_EQ(RunAs<double>("last.id"), static_cast<double>(info.id));
  engine::HttpRequestHeaders headers;
  headers.SetHeader("Accept", "*/*");
  hooks_->DispatchWebRequestStage0(info, request_, headers);
  EXPECT_EQ(keys(), common + ",referrer,requestHeaders");
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(last.requestHeaders)"), "{\"Accept\":\"*/*\"}");
  // The redirect's target comes as an argument and is given as redirectURL, while url stays that
  // of the request.
  hooks_->DispatchWebRequestStage1(info, request_, *engine::PageUrl::Parse("app://host/b"));
  EXPECT_EQ(keys(), common + ",referrer,redirectURL");

  // With response data and a body.
  info.response_text = "127.0.0.1";
  info.response_headers = base::MakeRefCounted<engine::HttpResponseHeaders>("HTTP/1.1 404 Not Found");
  info.response_headers->AddHeader("X-Case", "1");
  // Header names are grouped by exact spelling: X-Case and x-case stay two keys, while the two
  // Set-Cookie lines share one key with two values.
  info.response_headers->AddHeader("x-case", "2");
  info.response_headers->AddHeader("Set-Cookie", "a=1");
  info.response_headers->AddHeader("Set-Cookie", "b=2");
  // The encoded filename* is decoded and handed to script as a plain quoted filename, with %C3%A9
  // turned into é. The empty header after it stays an empty string.
  info.response_headers->AddHeader("content-DISPOSITION", "attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.txt");
  info.response_headers->AddHeader("Content-Disposition", "");
  request_.referrer = *engine::PageUrl::Parse("app://host/");
  request_.body = base::MakeRefCounted<engine::UploadBody>();
  // Two bytes in a single append make one element, which is why uploadData.length is 1 below.
  request_.body->AppendBytes({'h', 'i'});
  hooks_->DispatchWebRequestStage2(info, request_);
  const std::string responded = common + ",peerAddress,cached,statusLine,statusCode,responseHeaders,referrer,uploadData";
  EXPECT_EQ(keys(), responded);
  EXPECT_EQ(RunAs<std::string>("JSON.stringify([last.statusLine, last.statusCode, last.cached, last.peerAddress,"
                               " last.referrer, last.uploadData.length, last.responseHeaders])"),
            "[\"HTTP/1.1 404 Not Found\",404,false,\"127.0.0.1\",\"app://host/\",1,"
            "{\"X-Case\":[\"1\"],\"x-case\":[\"2\"],\"Set-Cookie\":[\"a=1\",\"b=2\"],"
            "\"content-DISPOSITION\":[\"attachment; filename=\\\"r\xC3\xA9sum\xC3\xA9.txt\\\"\"],"
            "\"Content-Disposition\":[\"\"]}]");
  hooks_->DispatchWebRequestFailedStage(info, request_, -20);
  // The failure stage has the same keys as the response stage, with error added at the end.
  EXPECT_EQ(keys(), responded + ",error");
  EXPECT_EQ(RunAs<std::string>("last.error"), "net::ERR_NO_USABLE_SERVER");
  hooks_->DispatchWebRequestCompletedStage(info, request_, 0);
  // A finished request carries error too, and for code 0 its text is net::OK.
  EXPECT_EQ(keys(), responded + ",error");
  // interceptSendHeaders and interceptResponseHeaders have listeners but are absent, because their
  // blocking stages were not run here.
  EXPECT_EQ(RunAs<std::string>("seen.join()"),
            "interceptStart,watchHeadersSent,watchRedirect,watchResponseBegun,watchFailed,watchFinished");
  EXPECT_EQ(RunAs<std::string>("last.error"), "net::OK");
}

// The whole body of a URL, as the loaders by scheme answer it.
class BodyFactory : public engine::UrlLoaderFactory {
 public:
  // The body repeats the URL, so a test can tell which URL was loaded in the end, for example
  // after a redirect.
  engine::UrlLoadResult Load(std::string_view url) override { return {0, "body of " + std::string(url)}; }

 private:
  // Private because the object is reference counted: it goes with its last reference and cannot be
  // deleted directly.
  ~BodyFactory() override = default;
};

// Set as a whole by the callback of load, so done stays false while a stage holds the request. The
// field order matters, since the callback fills it with a braced list.
struct LoadOutcome {
  bool done = false;
  engine::UrlLoadResult result;
  std::optional<engine::PageUrl> redirect;
  base::RefPtr<engine::HttpResponseHeaders> headers;
};

TEST_F(RequestHooksTest, TheProxyingFactoryTakesLoadsThroughTheStagesInOrder) {
  engine::LoaderFactoryMap factories;
  factories["app"] = base::MakeRefCounted<BodyFactory>();
  // Puts the proxies into the map in place of the factories, so load must take factories["app"]
  // from the map after this call.
  WrapFactoriesForRequestHooks(context_, ProxiedLoadPurpose::kSubresource, -1, -1, &factories);
  auto load = [&](const std::string& url) {
    // Shared with the callback, so the outcome still exists if the load ends after the caller has
    // let go of it.
    auto outcome = std::make_shared<LoadOutcome>();
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse(url);
    engine::LoadWholeBodyWithHeaders(
        factories["app"].get(), std::move(request),
        base::BindOnce(
            [](std::shared_ptr<LoadOutcome> out, engine::UrlLoadResult result, std::optional<engine::PageUrl> redirect,
               base::RefPtr<engine::HttpResponseHeaders> headers) {
              *out = {true, std::move(result), std::move(redirect), std::move(headers)};
            },
            outcome));
    return outcome;
  };
  // No listener: the load passes unobserved.
  std::shared_ptr<LoadOutcome> plain = load("app://host/plain.txt");
  RunMainThreadTasks();
  ASSERT_TRUE(plain->done);
  EXPECT_EQ(plain->result.body, "body of app://host/plain.txt");

  // Each watcher notes its name, the last part of the path and the kind, then the error and the
  // status code if there are any. The load sets no type, yet a.js is heard as script and b.css as
  // stylesheet. interceptStart redirects old.js alone, while interceptResponseHeaders holds every
  // response until respond is called.
  ASSERT_EQ(RunExpectingError("for (const name of ['watchHeadersSent', 'watchRedirect', 'watchResponseBegun',"
                              "    'watchFailed', 'watchFinished'])"
                              "  hooks[name]((d) => seen.push(name + ' ' + d.url.split('/').pop() + ' ' + d.resourceKind +"
                              "      (d.error ? ' ' + d.error : '') + (d.statusCode ? ' ' + d.statusCode : '')));"
                              "hooks.interceptStart({ urls: ['*://*/old.js'] }, (d, respond) => respond({ redirectURL: 'app://host/new.js' }));"
                              "hooks.interceptResponseHeaders((d, respond) => { seen.push('held ' + d.statusCode); globalThis.respond = respond; });"),
            "");
  // The response stage holds the body and the end until the answer.
  std::shared_ptr<LoadOutcome> held = load("app://host/a.js");
  RunMainThreadTasks();
  // The task queue has run empty and the load is still open, so it is the missing answer that
  // holds it.
  EXPECT_FALSE(held->done);
  ASSERT_EQ(RunExpectingError("respond({ statusLine: 'HTTP/1.1 203 Changed', responseHeaders: { 'X-New': '1' } })"), "");
  RunMainThreadTasks();
  ASSERT_TRUE(held->done);
  EXPECT_EQ(held->result.error, 0);
  EXPECT_EQ(held->result.body, "body of app://host/a.js");
  ASSERT_TRUE(held->headers);
  EXPECT_EQ(held->headers->status_line(), "HTTP/1.1 203 Changed");
  EXPECT_EQ(held->headers->lines(), (std::vector<engine::HttpResponseHeaders::Line>{{"X-New", "1"}}));
  // The hold sees the factory's 200, and the stages after the answer see the 203 that replaced it.
  // watchHeadersSent comes before the response, so it has no status.
  EXPECT_EQ(Seen(), "watchHeadersSent a.js script,held 200,watchResponseBegun a.js script 203,"
                    "watchFinished a.js script net::OK 203");

  // A cancel at the response fails the load with -20.
  std::shared_ptr<LoadOutcome> cancelled = load("app://host/b.css");
  RunMainThreadTasks();
  ASSERT_EQ(RunExpectingError("respond({ cancel: true })"), "");
  RunMainThreadTasks();
  ASSERT_TRUE(cancelled->done);
  EXPECT_EQ(cancelled->result.error, -20);
  EXPECT_EQ(cancelled->result.body, "");
  // watchResponseBegun is not heard, since the cancel came before it. The failure still reports
  // the 200 of the response that was held.
  EXPECT_EQ(Seen(), "watchHeadersSent b.css stylesheet,held 200,watchFailed b.css stylesheet net::ERR_NO_USABLE_SERVER 200");

  // A redirect answer sends the load on with a 307 to the new URL, which the same load follows (and
  // whose response the response stage holds in turn).
  std::shared_ptr<LoadOutcome> moved = load("app://host/old.js");
  RunMainThreadTasks();
  EXPECT_FALSE(moved->done);
  // Answers the hold on new.js. The redirect away from old.js was answered by its own listener,
  // and the filter does not match new.js, so the load is not redirected again.
  ASSERT_EQ(RunExpectingError("respond({})"), "");
  RunMainThreadTasks();
  ASSERT_TRUE(moved->done);
  // The load followed the redirect itself, so its caller sees only the final body and no redirect.
  EXPECT_FALSE(moved->redirect);
  EXPECT_EQ(moved->result.body, "body of app://host/new.js");
  // old.js is heard only for its redirect. It sends no headers and does not finish, and the end is
  // reported under new.js.
  EXPECT_EQ(Seen(), "watchRedirect old.js script 307,watchHeadersSent new.js script,held 200,"
                    "watchResponseBegun new.js script 200,watchFinished new.js script net::OK 200");
}

TEST(RequestDetailsTest, TimesAreMillisecondsSince1970) {
  // A default time gives 0, not the negative count that subtracting the 1970 offset from it would
  // give.
  EXPECT_EQ(TimeToScriptMilliseconds(base::Time()), 0);
  // The largest and smallest internal values stand for unbounded times and become infinities
  // instead of large finite numbers.
  EXPECT_EQ(TimeToScriptMilliseconds(base::Time::FromInternalValue(std::numeric_limits<int64_t>::max())),
            std::numeric_limits<double>::infinity());
  EXPECT_EQ(TimeToScriptMilliseconds(base::Time::FromInternalValue(std::numeric_limits<int64_t>::min())),
            -std::numeric_limits<double>::infinity());
  // The 1500 microseconds past 1970 give 1.5, so the fraction of a millisecond is kept.
  EXPECT_EQ(TimeToScriptMilliseconds(base::Time::FromInternalValue(base::Time::kTimeTToMicrosecondsOffset + 1500)),
            1.5);
  // A disposition without a filename is given an empty quoted one.
  EXPECT_EQ(RebuildContentDisposition("inline"), "inline; filename=\"\"");
}

}  // namespace
}  // namespace runtime
