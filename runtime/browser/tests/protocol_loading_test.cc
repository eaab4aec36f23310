// The application's protocol handlers answering real loads: the registry's two tables, the
// factories it puts into a map, and the replies of a script handler turned into heads, bodies,
// redirects and errors (files through the archive-aware loader, other URLs through a session).
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "engine/browser/url_loader_pipe.h"
#include "engine/common/testing/test_support.h"
#include "net/tests/http_test_server.h"
#include "net/base/net_errors.h"
#include "runtime/browser/net/protocol_loader_factory.h"
#include "runtime/browser/net/protocol_registry.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/tests/recording_loader_client.h"
#include "runtime/browser/tests/script_protocol_handler.h"
#include "runtime/common/archive/tests/archive_writer.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::RecordingLoaderClient;

// The header line that marks a reply as coming from a protocol handler. The tables below expect it
// after the reply's own headers, and expect it missing where the reply's data is null.
constexpr char kHandled[] = "X-Brontile-Protocol-Handled: 1";

// Each test puts a script function into globalThis.handler, wraps it in a loader factory of some
// response kind and records what the loading client gets: head, body chunks, redirect, final
// status, or the loader's going away. The temporary directory holds the files and archives that
// replies name.
class ProtocolLoadingTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // File replies stream their bodies through data pipes.
    engine::testing::EnsureIpcCoreForTests();
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
  }

  // The wrapper finds the script function through globalThis.handler when a request arrives, so a
  // test may make the wrapper first and assign the function later, or change it between loads.
  ProtocolHandler ScriptHandler() { return testing::ScriptProtocolHandler(isolate()); }

  // Runs one load from start to recorded result. With wait false it returns while the load is
  // still open, for tests that must turn the script's event loop or collect garbage themselves.
  // The factory reference is local, so such a load goes on after this function has let go of it.
  std::unique_ptr<RecordingLoaderClient> Load(int32_t kind, const std::string& handler,
                                              const std::string& url = "app://host/dir/page", bool wait = true) {
    EXPECT_FALSE(Run("globalThis.handler = " + handler).IsEmpty()) << last_error();
    base::RefPtr<engine::UrlLoaderFactory> factory = CreateProtocolLoaderFactory(kind, ScriptHandler());
    // On the heap because the loader reports to this very object, which must keep its address
    // while it is handed to the caller.
    auto client = std::make_unique<RecordingLoaderClient>();
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse(url);
    factory->CreateLoader(std::move(request), client->Bind());
    if (wait) client->Wait();
    return client;
  }

  std::string Dir() const { return dir_.GetPath().value(); }

  base::ScopedTempDir dir_;
};

TEST_F(ProtocolLoadingTest, RepliesBecomeHeadsAndBodiesOrErrors) {
  // One reply and what the client must see of it. Rows that expect no head stop after status_line;
  // the members left out are empty or zero and are not compared.
  struct Case {
    int32_t kind;
    const char* reply;  // what the handler calls reply with
    int32_t error;
    const char* status_line;  // null: no head
    const char* mime_type;
    const char* charset;
    std::vector<std::string> lines;
    std::string body;
    // Taken from a Content-Length header given as a string, otherwise -1. The string '1' gives 1,
    // the number 12 gives -1, and the size of the body is not filled in.
    int64_t content_length;
  };
  // An error key decides over data: {error: -6, data: 'x'} ends as file not found without a head,
  // and {error: 0} ends with kOk, again without a head. The response kind decides which values
  // count as a body, so 'text' is refused for bytes while the automatic kind takes strings, byte
  // arrays and null.
  const Case cases[] = {
      {kResponseText, "", net::kErrNotImplemented, nullptr},
      {kResponseText, "{}", net::kErrFailed, nullptr},
      {kResponseText, "42", net::kErrFailed, nullptr},
      {kResponseText, "{error: 0}", net::kOk, nullptr},
      {kResponseText, "{error: -6, data: 'x'}", net::kErrFileNotFound, nullptr},
      {kResponseText, "'plain'", net::kOk, "HTTP/1.1 200 OK", "text/html", "utf-8", {kHandled}, "plain", -1},
      {kResponseText, "''", net::kOk, "HTTP/1.1 200 OK", "text/html", "utf-8", {kHandled}, "", -1},
      {kResponseText, "{statusCode: 404, data: 'missing'}", net::kOk, "HTTP/1.1 404 Not Found", "text/html", "utf-8",
       {kHandled}, "missing", -1},
      // A Content-Type header decides over the MIME key, and no second one is added.
      {kResponseText, "{mimeType: 'text/css', headers: {'content-type': 'text/plain; charset=latin1'}, data: 'x'}",
       net::kOk, "HTTP/1.1 200 OK", "text/plain", "latin1",
       {"content-type: text/plain; charset=latin1", kHandled}, "x", -1},
      // The MIME key alone: one Content-Type without the charset.
      {kResponseText, "{mimeType: 'text/css', data: 'x'}", net::kOk, "HTTP/1.1 200 OK", "text/css", "utf-8",
       {"Content-Type: text/css", kHandled}, "x", -1},
      {kResponseText, "{charset: 'utf-16', data: 'x'}", net::kOk, "HTTP/1.1 200 OK", "text/html", "utf-16",
       {kHandled}, "x", -1},
      // Lists repeat a header and skip what is not a string; other values are skipped, and so
      // is a length given as a number.
      {kResponseText, "{headers: {'X-A': ['1', 2, '3'], 'X-B': 4, 'Content-Length': 12}, data: 'x'}", net::kOk,
       "HTTP/1.1 200 OK", "text/html", "utf-8", {"X-A: 1", "X-A: 3", kHandled}, "x", -1},
      {kResponseText, "{headers: {'Content-Length': '1', 'X-Bad': 'a\\r\\nb'}, data: 'x'}", net::kOk,
       "HTTP/1.1 200 OK", "text/html", "utf-8", {"Content-Length: 1", kHandled}, "x", 1},
      {kResponseBytes, "'text'", net::kErrNotImplemented, nullptr},
      {kResponseBytes, "{data: 'text'}", net::kErrFailed, nullptr},
      {kResponseBytes, "new Uint8Array([104, 105])", net::kOk, "HTTP/1.1 200 OK", "text/html", "utf-8", {kHandled},
       "hi", -1},
      {kResponseBytes, "{data: new Uint8Array([0, 1]).subarray(1), mimeType: 'application/x-one'}", net::kOk,
       "HTTP/1.1 200 OK", "application/x-one", "utf-8", {"Content-Type: application/x-one", kHandled},
       std::string(1, '\1'), -1},
      {kResponseAuto, "'auto'", net::kOk, "HTTP/1.1 200 OK", "text/html", "utf-8", {kHandled}, "auto", -1},
      {kResponseAuto, "{data: new Uint8Array([65])}", net::kOk, "HTTP/1.1 200 OK", "text/html", "utf-8", {kHandled},
       "A", -1},
      {kResponseAuto, "null", net::kOk, "HTTP/1.1 200 OK", "text/html", "utf-8", {}, "", -1},
      {kResponseAuto, "{data: null, statusCode: 204}", net::kOk, "HTTP/1.1 204 No Content", "text/html", "utf-8", {},
       "", -1},
      {kResponseAuto, "42", net::kErrFailed, nullptr},
      {kResponseAuto, "{statusCode: 200}", net::kErrFailed, nullptr},
      {kResponseStream, "{data: null}", net::kOk, "HTTP/1.1 200 OK", "text/html", "utf-8", {}, "", -1},
      {kResponseStream, "{data: 5}", net::kErrFailed, nullptr},
      {kResponseStream, "{data: {on() {}}}", net::kErrFailed, nullptr},
      {kResponseStream, "'x'", net::kErrNotImplemented, nullptr},
      {kResponseStream, "{data: {on() {}}, statusCode: 500}", net::kErrFailed, nullptr},
      {kResponseFetch, "'x'", net::kErrNotImplemented, nullptr},
      {kResponseFetch, "{url: 'no url'}", net::kErrFailed, nullptr},
      // A null path converts to the empty path, which names no file; a relative one neither.
      {kResponseFile, "null", net::kErrFailed, nullptr},
      {kResponseFile, "'relative/file.txt'", net::kErrFailed, nullptr},
      {kResponseFile, "{path: 5}", net::kErrFailed, nullptr},
      // What cannot stand in a status line or a head refuses the reply.
      {kResponseText, "{statusCode: -1, data: 'x'}", net::kErrFailed, nullptr},
      {kResponseText, "{statusCode: 0, data: 'x'}", net::kErrFailed, nullptr},
      {kResponseText, "{statusCode: 99999, data: 'x'}", net::kErrFailed, nullptr},
      {kResponseText, "{statusCode: 99, data: 'x'}", net::kErrFailed, nullptr},
      {kResponseText, "{statusCode: 599, data: 'x'}", net::kOk, "HTTP/1.1 599", "text/html", "utf-8", {kHandled}, "x",
       -1},
      {kResponseText, "{mimeType: 'text/html\\r\\nSet-Cookie: a=b', data: 'x'}", net::kErrFailed, nullptr},
      {kResponseText, "{charset: 'utf-8\\nX-Injected: 1', data: 'x'}", net::kErrFailed, nullptr},
      {kResponseBytes, "{mimeType: 'a\\rb', data: new Uint8Array([1])}", net::kErrFailed, nullptr},
  };
  for (const Case& c : cases) {
    // The kind is part of the trace because the same reply text, such as 42, can appear under more
    // than one kind.
    SCOPED_TRACE(std::string(c.reply) + " kind " + std::to_string(c.kind));
    // The reply text becomes the argument of the call, giving for example (url, method, reply) =>
    // reply({error: 0}). An empty text calls reply with no argument at all.
    auto client = Load(c.kind, std::string("(url, method, reply) => reply(") + c.reply + ")");
    EXPECT_EQ(client->error(), c.error);
    // Without a head there is nothing more to compare, and the lines below would read through an
    // empty head.
    if (!c.status_line) {
      EXPECT_FALSE(client->head);
      continue;
    }
    ASSERT_TRUE(client->head);
    EXPECT_EQ(client->head->headers->status_line(), c.status_line);
    EXPECT_EQ(client->head->mime_type, c.mime_type);
    EXPECT_EQ(client->head->charset, c.charset);
    // Compared in order: the reply's own headers come first and the handler mark last.
    EXPECT_THAT(client->HeaderLines(), ElementsAreArray(c.lines));
    EXPECT_EQ(client->body, c.body);
    EXPECT_EQ(client->head->content_length, c.content_length);
    // This length counts the bytes delivered, whatever Content-Length said, so it is checked even
    // where content_length is -1.
    EXPECT_EQ(client->status->decoded_body_length, static_cast<int64_t>(c.body.size()));
  }
}

TEST_F(ProtocolLoadingTest, StreamRepliesSendTheStreamsChunksUntilItEnds) {
  // makeStream pushes its chunks up front, then either ends the stream or destroys it with an
  // error; read() does nothing, as no more data will come. An encoding makes the stream give
  // strings in place of buffers. Both helpers keep the stream in lastStream, so its listeners can
  // be counted after the load.
  ASSERT_FALSE(Run("const {Readable} = require('stream');"
                   "globalThis.makeStream = (chunks, error, encoding) => {"
                   "  const stream = new Readable({read() {}});"
                   "  if (encoding) stream.setEncoding(encoding);"
                   "  for (const chunk of chunks) stream.push(Buffer.from(chunk));"
                   "  if (error) stream.destroy(new Error(error)); else stream.push(null);"
                   "  globalThis.lastStream = stream;"
                   "  return stream;"
                   "};"
                   "globalThis.makeObjectStream = (chunks) => {"
                   "  const stream = new Readable({objectMode: true, read() {}});"
                   "  for (const chunk of chunks) stream.push(chunk);"
                   "  stream.push(null);"
                   "  globalThis.lastStream = stream;"
                   "  return stream;"
                   "};")
                   .IsEmpty())
      << last_error();
  struct Case {
    int32_t kind;
    const char* reply;
    int32_t error;
    std::string body;
  };
  // In the 'broken' row the stream is destroyed before anything reads it. The 'utf8' and object
  // rows carry data, but of a type that cannot be written to a body as bytes.
  const Case cases[] = {
      {kResponseStream, "{data: makeStream(['ab', 'cd', 'e']), mimeType: 'text/plain'}", net::kOk, "abcde"},
      {kResponseStream, "makeStream(['only'])", net::kOk, "only"},
      {kResponseAuto, "{data: makeStream(['auto'])}", net::kOk, "auto"},
      {kResponseStream, "makeStream([])", net::kOk, ""},
      {kResponseStream, "makeStream(['lost'], 'broken')", net::kErrFailed, ""},
      // Chunks that are not bytes fail the load rather than vanish from the body.
      {kResponseStream, "makeStream(['ab', 'cd'], null, 'utf8')", net::kErrFailed, ""},
      {kResponseStream, "makeObjectStream([{a: 1}])", net::kErrFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    auto client = Load(c.kind, std::string("(url, method, reply) => reply(") + c.reply + ")", "app://host/", false);
    // The stream's events come on the runtime's next ticks.
    for (int round = 0; round < 100 && !client->status; ++round) {
      ASSERT_FALSE(Run("process._tickCallback()").IsEmpty()) << last_error();
      RunMainThreadTasks();
    }
    ASSERT_TRUE(client->status);
    EXPECT_EQ(client->error(), c.error);
    // The head is expected in the failing rows too: it goes out before the stream is read, so a
    // broken stream shows only in the final status.
    ASSERT_TRUE(client->head);
    // How much arrives before a failure is left open; the length check below still ties the status
    // to the bytes the client got.
    if (c.error == net::kOk) {
      EXPECT_EQ(client->body, c.body);
    }
    EXPECT_EQ(client->status->decoded_body_length, static_cast<int64_t>(client->body.size()));
    // The loader took its listeners off the stream.
    EXPECT_EQ(RunAs<double>("lastStream.listenerCount('readable') + lastStream.listenerCount('end')"), 0);
  }
}

// A consumer that pauses a stream reply's body stops the reads: the stream's source makes no more
// than the stream buffers, and nothing more reaches the client, until the consumer resumes; then
// the whole body arrives.
TEST_F(ProtocolLoadingTest, APausedStreamReplyIsNotReadUntilItsConsumerResumes) {
  // 64 chunks of 65536 bytes make 4 MiB, far more than may be buffered while the consumer pauses.
  constexpr int kChunks = 64, kChunkBytes = 64 * 1024;
  // The source makes one chunk per read() and counts it in made. A high-water mark of one byte
  // means a single chunk already fills the buffer, so made shows how often the loader asked for
  // more. Chunk 0 is filled with 97, the letter a, chunk 25 with z, and chunk 26 with a again.
  ASSERT_FALSE(Run("const {Readable} = require('stream');"
                   "globalThis.made = 0;"
                   "globalThis.counted = () => new Readable({highWaterMark: 1, read() {"
                   "  this.push(made < " + std::to_string(kChunks) + " ? Buffer.alloc(" +
                   std::to_string(kChunkBytes) + ", 97 + made++ % 26) : null);"
                   "}});")
                   .IsEmpty())
      << last_error();
  ASSERT_FALSE(Run("globalThis.handler = (url, method, reply) => reply({data: counted()})").IsEmpty()) << last_error();
  base::RefPtr<engine::UrlLoaderFactory> factory = CreateProtocolLoaderFactory(kResponseStream, ScriptHandler());
  // The test needs the control end of the loader for pausing and resuming, which the fixture's
  // Load does not hand out.
  auto [remote, loader] = engine::CreateUrlLoaderPipe();
  RecordingLoaderClient client;
  engine::ResourceRequest request;
  request.url = *engine::PageUrl::Parse("app://host/stream");
  factory->CreateLoader(std::move(loader), std::move(request), client.Bind());
  // Paused before the first turn of the event loop, so the pause is in place before the stream has
  // delivered its body.
  remote.PauseReadingBodyFromNet();
  // One turn runs the script's next ticks and then the tasks posted to the main thread; stream
  // events and loader messages need both to move on.
  const auto turn = [&] {
    ASSERT_FALSE(Run("process._tickCallback()").IsEmpty()) << last_error();
    RunMainThreadTasks();
  };
  // Enough turns for every chunk to have been read, were the pause not kept.
  for (int round = 0; round < 4 * kChunks; ++round) turn();
  // The pause holds back the body alone: the head has arrived, while the missing status shows the
  // load is still open.
  ASSERT_TRUE(client.head);
  EXPECT_FALSE(client.status);
  // The small allowances here and below cover a read already under way and the stream's own
  // buffer. A loader that ignored the pause would reach 64 in both counts.
  EXPECT_LE(client.chunks, 2) << "read while paused";
  EXPECT_LE(RunAs<double>("made"), 4) << "the source was asked for more while paused";

  remote.ResumeReadingBodyFromNet();
  // Up to 512 turns, leaving the loop as soon as the status is there.
  for (int round = 0; round < 8 * kChunks && !client.status; ++round) turn();
  ASSERT_TRUE(client.status);
  EXPECT_EQ(client.error(), net::kOk);
  // Nothing was lost to the pause: 64 times 65536 is 4194304 bytes, and made shows that each chunk
  // was produced once.
  EXPECT_EQ(client.body.size(), size_t{kChunks} * kChunkBytes);
  EXPECT_EQ(RunAs<double>("made"), kChunks);
}

// A stream-like reply may call a listener from inside the call that adds or removes it: the load
// still completes exactly once, and the loader is not touched after it went.
TEST_F(ProtocolLoadingTest, StreamListenersCalledAtOnceCompleteTheLoadOnce) {
  // The stream here is a plain object with on and removeListener, since a real Readable does not
  // call its listeners from within those calls.
  struct Case {
    const char* stream;
    int32_t error;
  };
  // The first two rows end or fail the load while the loader is still adding its listeners. In the
  // last row removal calls back as well, so the loader hears from the stream again while it is
  // finishing.
  const Case cases[] = {
      {"{on(event, listener) { if (event === 'end') listener(); }, removeListener() {}}", net::kOk},
      {"{on(event, listener) { if (event === 'error') listener(); }, removeListener() {}}", net::kErrFailed},
      // Each listener runs again as it is taken off.
      {"{on(event, listener) { if (event === 'end') listener(); }, removeListener(event, listener) { listener(); }}",
       net::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    auto client = Load(kResponseStream, std::string("(url, method, reply) => reply({data: ") + c.stream + "})",
                       "app://host/", false);
    for (int round = 0; round < 100 && !client->status; ++round) {
      ASSERT_FALSE(Run("process._tickCallback()").IsEmpty()) << last_error();
      RunMainThreadTasks();
    }
    // The client records one status; the empty body is right for each row, as no row offers any
    // data.
    ASSERT_TRUE(client->status);
    EXPECT_EQ(client->error(), c.error);
    EXPECT_TRUE(client->body.empty());
  }
}

TEST_F(ProtocolLoadingTest, ARedirectReplyEndsTheLoadWithTheResolvedLocation) {
  auto client = Load(kResponseText, "(url, method, reply) => reply({statusCode: 302, headers: {Location: '../next?a=1'}, data: 'unused'})");
  ASSERT_TRUE(client->redirect);
  EXPECT_EQ(client->redirect->status_code, 302);
  EXPECT_EQ(client->redirect->new_url.spec(), "app://host/next?a=1");
  EXPECT_EQ(client->redirect->new_method, "GET");
  EXPECT_TRUE(client->body.empty());
  // No status yet: a redirect is no end for the client, which has still to follow it or let it go.
  // The reply's data is dropped.
  EXPECT_FALSE(client->status);
  // Without a Location header there is nothing to follow: the body is sent.
  EXPECT_EQ(Load(kResponseText, "(u, m, reply) => reply({statusCode: 301, data: 'moved'})")->body, "moved");
}

// A redirect reply is held until the client follows; the load then starts over on the same
// factory, whose handler sees the redirected request whatever its scheme.
TEST_F(ProtocolLoadingTest, AFollowedRedirectStartsOverOnTheSameFactory) {
  // The handler redirects whatever has the bars: scheme and answers the rest with 'second'. It
  // notes method and URL of each request in seen, so the order and number of calls can be read
  // back.
  ASSERT_FALSE(Run("globalThis.seen = [];"
                   "globalThis.handler = (url, method, reply) => {"
                   "  seen.push(method + ' ' + url);"
                   "  if (url.startsWith('bars:')) reply({statusCode: globalThis.code, headers: {Location: 'elsewhere://h/two'}});"
                   "  else reply('second');"
                   "}").IsEmpty())
      << last_error();
  struct Case {
    int code;
    const char* method;
    bool with_body;
    const char* followed_method;
    bool body_kept;
  };
  const Case cases[] = {
      {302, "GET", false, "GET", false},
      {307, "POST", true, "POST", true},
      // 303 after a POST goes on with GET and no body.
      {303, "POST", true, "GET", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.method);
    // The handler stays the same for all rows; clearing seen and setting code is what separates
    // one row from the next.
    ASSERT_FALSE(Run("seen = []; globalThis.code = " + std::to_string(c.code)).IsEmpty()) << last_error();
    std::vector<bool> bodies;
    // Wraps the script handler to note whether each request has a body, which the script itself is
    // not shown. Every row should leave two entries, one for the first request and one for the
    // followed one.
    ProtocolHandler recording = base::BindRepeating(
        [](std::vector<bool>* bodies, ProtocolHandler inner, const engine::ResourceRequest& request,
           ProtocolReplyCallback reply) {
          bodies->push_back(static_cast<bool>(request.body));
          inner.Run(request, std::move(reply));
        },
        &bodies, ScriptHandler());
    base::RefPtr<engine::UrlLoaderFactory> factory = CreateProtocolLoaderFactory(kResponseText, recording);
    auto client = std::make_unique<RecordingLoaderClient>();
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse("bars://h/one");
    request.method = c.method;
    request.headers.SetHeader("X-Drop", "1");
    request.cors_exempt_headers.SetHeader("X-Drop", "1");
    if (c.with_body) {
      request.body = base::MakeRefCounted<engine::UploadBody>();
      request.body->AppendBytes({'a', 'b'});
    }
    // The control end has to be kept: following goes through it, and dropping it would end the
    // load.
    auto [control, pending] = engine::CreateUrlLoaderPipe();
    factory->CreateLoader(std::move(pending), std::move(request), client->Bind());
    // Returns at the redirect. The second handler call cannot have happened yet, because the load
    // waits for FollowRedirect.
    client->Wait();
    ASSERT_TRUE(client->redirect);
    EXPECT_EQ(client->redirect->new_url.spec(), "elsewhere://h/two");
    engine::FollowRedirectArgs args;
    args.removed_headers = {"X-Drop"};
    control.FollowRedirect(std::move(args));
    client->WaitAfterRedirect();
    EXPECT_EQ(client->error(), net::kOk);
    EXPECT_EQ(client->body, "second");
    EXPECT_EQ(RunAs<std::string>("seen.join(',')"), std::string(c.method) + " bars://h/one," + c.followed_method +
                                               " elsewhere://h/two");
    EXPECT_EQ(bodies, (std::vector<bool>{c.with_body, c.body_kept}));
  }
}

TEST_F(ProtocolLoadingTest, AHeldRedirectEndsWithItsFactoryOrItsClient) {
  ASSERT_FALSE(Run("globalThis.handler = (url, method, reply) => reply({statusCode: 302, headers: {Location: '/next'}})")
                   .IsEmpty())
      << last_error();
  // A load whose redirect is held, with its client and control.
  struct Held {
    base::RefPtr<engine::UrlLoaderFactory> factory;
    RecordingLoaderClient client;
    engine::UrlLoaderRemote control;
  };
  // Brings a load to the point where its redirect has been reported and not yet followed. Held
  // owns factory, client and control together, so a test can end any one of them and see what the
  // others do.
  auto hold = [&](Held* held) {
    held->factory = CreateProtocolLoaderFactory(kResponseText, ScriptHandler());
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse("bars://h/one");
    auto [control, pending] = engine::CreateUrlLoaderPipe();
    held->control = std::move(control);
    held->factory->CreateLoader(std::move(pending), std::move(request), held->client.Bind());
    held->client.Wait();
    ASSERT_TRUE(held->client.redirect);
  };
  // The factory closes while the redirect is held: the client fails with -2.
  Held closed;
  hold(&closed);
  // Closing the factory has to reach loads that wait on a redirect as well, or their clients would
  // wait for an end that never comes.
  closed.factory->Disconnect();
  closed.client.WaitAfterRedirect();
  EXPECT_EQ(closed.client.error(), net::kErrFailed);
  // The client drops its control: the load ends without a word.
  Held dropped;
  hold(&dropped);
  dropped.control.reset();
  // Lets the dropped control reach the loader before the factory closes. Were both to happen at
  // once, the close could fail the client first, as in the case above.
  base::RunLoop().RunUntilIdle();
  dropped.factory->Disconnect();
  // Delivers whatever the close may have sent; without this the two checks below could pass just
  // because a message was still on its way.
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(dropped.client.status);
  EXPECT_FALSE(dropped.client.loader_gone);
}

TEST_F(ProtocolLoadingTest, AReplyThatNeverComesLetsTheClientGoWithoutAStatus) {
  auto client = Load(kResponseText, "(url, method, reply) => {}", "app://host/", /*wait=*/false);
  // The handler returned without keeping reply, so the function is garbage. Collecting it is what
  // tells the load that no answer can come; otherwise Wait would depend on when the engine next
  // collects.
  CollectGarbage();
  client->Wait();
  // The client learns of the end by losing its loader, not by an error code.
  EXPECT_TRUE(client->loader_gone);
  EXPECT_FALSE(client->status);
}

TEST_F(ProtocolLoadingTest, FileRepliesAreServedByTheArchiveAwareLoaderWithTheRepliesStatusAndHeaders) {
  testing::ArchiveWriter writer;
  // The entry is stored with integrity data in 4096-byte blocks, so the reply has to come through
  // a reader that knows the archive format.
  writer.AddFile("index.html", "<html>app</html>", {.integrity = true, .block_size = 4096});
  const std::string archive = Dir() + "/app.vult";
  writer.Write(archive);
  std::ofstream(Dir() + "/plain.json", std::ios::binary) << "{}";

  auto client = Load(kResponseFile,
                     "(url, method, reply) => reply({path: '" + archive +
                         "/index.html', statusCode: 203, headers: {'Content-Type': 'text/x-app'}})");
  ASSERT_EQ(client->error(), net::kOk);
  EXPECT_EQ(client->body, "<html>app</html>");
  EXPECT_EQ(client->head->headers->status_line(), "HTTP/1.1 203 Non-Authoritative Information");
  // The MIME type is the file loader's own, even though the reply named text/x-app. Both
  // Content-Type lines stay among the headers, the reply's first and the loader's after the
  // handler mark, while the status 203 is taken from the reply.
  EXPECT_EQ(client->head->mime_type, "text/html");
  // The length of "<html>app</html>" in bytes, 6 + 3 + 7.
  EXPECT_EQ(client->head->content_length, 16);
  EXPECT_THAT(client->HeaderLines(), ElementsAre("Content-Type: text/x-app", kHandled, "Content-Type: text/html"));

  // The automatic kind takes an object with a path as a file reply, and here the type comes from
  // the .json file with no header given.
  auto plain = Load(kResponseAuto, "(url, method, reply) => reply({path: '" + Dir() + "/plain.json'})");
  ASSERT_EQ(plain->error(), net::kOk);
  EXPECT_EQ(plain->body, "{}");
  EXPECT_EQ(plain->head->mime_type, "application/json");

  EXPECT_EQ(Load(kResponseFile, "(url, method, reply) => reply('" + Dir() + "/absent.txt')")->error(),
            net::kErrFileNotFound);
}

// A reply naming what is not a regular file fails at once: a FIFO nobody writes would hold the
// load for ever, a device never ends. The same inside an archive's unpacked directory.
TEST_F(ProtocolLoadingTest, FileRepliesOfSpecialFilesFail) {
  testing::ArchiveWriter writer;
  writer.AddFile("pipe", "x", {.unpacked = true});
  const std::string archive = Dir() + "/app.vult";
  writer.Write(archive);
  // The unpacked file must go first, since mkfifo fails where the name already exists. The archive
  // still lists the entry, so looking it up succeeds and leads to the FIFO.
  std::filesystem::remove(archive + ".unpacked/pipe");
  ASSERT_EQ(::mkfifo((archive + ".unpacked/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((Dir() + "/pipe").c_str(), 0600), 0);
  // A FIFO on disk, a device that gives bytes without end, and an archive entry whose unpacked
  // file is a FIFO.
  for (const std::string& path : {Dir() + "/pipe", std::string("/dev/zero"), archive + "/pipe"}) {
    SCOPED_TRACE(path);
    auto client = Load(kResponseFile, "(url, method, reply) => reply({path: '" + path + "'})");
    // Which error it is stays open; what counts is that Load returns at all, with a failure and no
    // bytes.
    EXPECT_NE(client->error(), net::kOk);
    EXPECT_TRUE(client->body.empty());
  }
}

TEST_F(ProtocolLoadingTest, FetchRepliesLoadTheUrlThroughASession) {
  // Fetch replies go through a session, so the session base is moved into the temporary directory
  // before the first of them.
  ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, dir_.GetPath()));
  std::ofstream(Dir() + "/fetched.txt", std::ios::binary) << "fetched body";
  const std::string url = "file://" + Dir() + "/fetched.txt";
  // Once with no session key and once with null, which choose different sessions; both must be
  // able to load a file URL.
  for (const char* session : {"", ", session: null"}) {
    SCOPED_TRACE(session);
    auto client = Load(kResponseFetch, "(u, m, reply) => reply({url: '" + url + "', statusCode: 500" + session + "})");
    ASSERT_EQ(client->error(), net::kOk);
    EXPECT_EQ(client->body, "fetched body");
    // The fetched response stands; the reply's status is not used.
    EXPECT_EQ(client->head->headers->status_line(), "HTTP/1.1 200 OK");
  }
  base::PathService::RemoveOverride(DIR_SESSION_BASE);
}

TEST_F(ProtocolLoadingTest, FetchRepliesStreamAnotherServersResponse) {
  ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, dir_.GetPath()));
  net::testing::ChildServer server(net::testing::HttpTestServerCommand(NET_TEST_SERVER));
  // A port of 0 would mean there is no server to talk to, so the test stops here and not in a
  // confusing load error later.
  ASSERT_NE(server.port(), 0);

  // A mebibyte arrives whole and in order, in more than one chunk.
  constexpr size_t kSize = 1 << 20;
  auto big = Load(kResponseFetch, "(u, m, reply) => reply({url: '" + server.Url("/sized?n=" + std::to_string(kSize)) +
                                      "', session: null})");
  ASSERT_EQ(big->error(), net::kOk);
  EXPECT_EQ(big->body.size(), kSize);
  // Compared inside EXPECT_TRUE so that a mismatch does not print a mebibyte of body.
  EXPECT_TRUE(big->body == net::testing::ServerPattern(kSize));
  EXPECT_GT(big->chunks, 1);
  EXPECT_EQ(big->status->decoded_body_length, static_cast<int64_t>(kSize));

  // An upload is sent only when it has both its type and its data; an error status is passed on.
  struct Case {
    const char* upload;
    const char* echoed;  // method and body length as the server saw them
  };
  // 'hello' with its type arrives as 5 bytes. With either key missing the request still goes out
  // as POST, with an empty body. The space after the number keeps "POST 5 " from matching a length
  // such as 50.
  const Case cases[] = {
      {"{contentType: 'text/plain', data: 'hello'}", "POST 5 "},
      {"{data: 'hello'}", "POST 0 "},
      {"{contentType: 'text/plain'}", "POST 0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upload);
    auto client = Load(kResponseFetch, "(u, m, reply) => reply({url: '" + server.Url("/echo") +
                                           "', method: 'POST', uploadData: " + c.upload + "})");
    ASSERT_EQ(client->error(), net::kOk);
    EXPECT_TRUE(client->body.starts_with(c.echoed)) << client->body;
  }
  auto missing = Load(kResponseFetch, "(u, m, reply) => reply({url: '" + server.Url("/nothing-here") + "'})");
  // A 404 is a complete response: the load ends with kOk and the status shows in the head alone.
  ASSERT_EQ(missing->error(), net::kOk);
  EXPECT_EQ(missing->head->headers->response_code(), 404);

  // Every null-session reply loads through the same in-memory session.
  const size_t sessions = GetSessionContextRegistry().size();
  Load(kResponseFetch, "(u, m, reply) => reply({url: '" + server.Url("/echo") + "', session: null})");
  EXPECT_EQ(GetSessionContextRegistry().size(), sessions);
  base::PathService::RemoveOverride(DIR_SESSION_BASE);
}

// A map of non-network factories whose entries say who made them.
class NamedFactory : public engine::UrlLoaderFactory {
 public:
  explicit NamedFactory(std::string name) : name_(std::move(name)) {}
  // Answers every URL with the factory's name as the body, so the body a client receives tells
  // which map entry served it.
  engine::UrlLoadResult Load(std::string_view) override { return {net::kOk, name_}; }

 private:
  // Private because the object is counted by reference and goes with its last holder, not by a
  // direct delete.
  ~NamedFactory() override = default;
  std::string name_;
};

TEST_F(ProtocolLoadingTest, TheRegistryKeepsTwoTablesAndFillsMapsWithoutDisplacingEntries) {
  ProtocolRegistry registry;
  EXPECT_TRUE(registry.RegisterProtocolHandlerEntry(kResponseText, "app", ScriptHandler()));
  // A second registration for a scheme is refused and the first stays, as the kind still being
  // kResponseText shows.
  EXPECT_FALSE(registry.RegisterProtocolHandlerEntry(kResponseBytes, "app", ScriptHandler()));
  EXPECT_EQ(registry.handlers().at("app").kind, kResponseText);
  EXPECT_TRUE(registry.RegisterProtocolHandlerEntry(kResponseText, "file", ScriptHandler()));
  EXPECT_TRUE(registry.RegisterProtocolHandlerEntry(kResponseText, "kept", ScriptHandler()));
  // Registered and intercepted at once: the tables are independent.
  EXPECT_TRUE(registry.InterceptProtocolHandlerEntry(kResponseText, "app", ScriptHandler()));
  EXPECT_TRUE(registry.IsProtocolRegistered("app") && registry.IsProtocolIntercepted("app"));
  EXPECT_FALSE(registry.UninterceptProtocolHandlerEntry("other"));
  EXPECT_FALSE(registry.UnregisterProtocolHandlerEntry("other"));
  // Removing the interception leaves the registration of the same scheme in place.
  EXPECT_TRUE(registry.UninterceptProtocolHandlerEntry("app"));
  EXPECT_TRUE(registry.IsProtocolRegistered("app"));
  EXPECT_FALSE(registry.IsProtocolIntercepted("app"));

  // Assigned after the registrations above, which works because the function is looked up when a
  // request comes. It puts the URL into its answer, so a handled load can be told from the disk
  // file and from a NamedFactory.
  ASSERT_FALSE(Run("globalThis.handler = (url, method, reply) => reply('handled ' + url)").IsEmpty());
  const std::string archive_url = "file://" + Dir() + "/x.txt";
  std::ofstream(Dir() + "/x.txt") << "from disk";
  // What answers a URL through the map's factory for its scheme.
  auto answer = [&](engine::LoaderFactoryMap& map, const std::string& scheme, const std::string& url) {
    auto found = map.find(scheme);
    if (found == map.end()) return std::string("(none)");
    RecordingLoaderClient client;
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse(url);
    found->second->CreateLoader(request, client.Bind());
    client.Wait();
    return client.body;
  };

  struct Case {
    bool file_present;
    bool add_file;
    std::string file_answer;
  };
  // An existing "file" entry is replaced by the loader that reads from disk, and add_file asks for
  // that loader even where there was no entry. Either one is enough, so "handled" appears in the
  // last row alone, where both are false.
  const Case cases[] = {
      {true, false, "from disk"},
      {true, true, "from disk"},
      {false, true, "from disk"},
      // The slot left free goes to the handler registered for "file".
      {false, false, "handled " + archive_url},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.file_present) + std::to_string(c.add_file));
    // A new map for each row, since the call fills it and entries left from one row would change
    // the next.
    engine::LoaderFactoryMap map;
    // "kept" is in the registry as well. The answer must still be "engine's own", because a
    // registered handler does not push out an entry the map already has.
    map["kept"] = base::MakeRefCounted<NamedFactory>("engine's own");
    if (c.file_present) map["file"] = base::MakeRefCounted<NamedFactory>("replaced");
    RegisterProtocolLoaderFactories(registry, &map, c.add_file);
    EXPECT_EQ(answer(map, "file", archive_url), c.file_answer);
    EXPECT_EQ(answer(map, "app", "app://x/y"), "handled app://x/y");
    EXPECT_EQ(answer(map, "kept", "kept://x/"), "engine's own");
  }

  // An empty registry only touches the "file" slot.
  ProtocolRegistry empty;
  // With no handlers, no "file" entry and add_file false, there is nothing to put in, and the map
  // stays empty.
  engine::LoaderFactoryMap map;
  RegisterProtocolLoaderFactories(empty, &map, false);
  EXPECT_TRUE(map.empty());
}

}  // namespace
}  // namespace runtime
