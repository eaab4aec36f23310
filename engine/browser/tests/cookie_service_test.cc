// A network context's cookie store as the CookieService interface: a child process lists the
// cookies a URL would receive through the proxy, and what it gets is the store's decision for
// every cookie, the persistent ones being the rows `sqlite3` reads from the store's file; the
// scoped access of one frame refuses requests that name another site.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "base/task/message_loop.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "engine/browser/cookie_service.h"
#include "engine/browser/network_context.h"
#include "engine/browser/network_object_holder.h"
#include "engine/browser/scoped_cookie_access.h"
#include "engine/browser/tests/child_pipe.h"
#include "engine/common/testing/test_support.h"
#include "ipc/bindings/cookies/cookie_store_records.h"
#include "ipc/core/core.h"

namespace engine {
namespace {

// Blank lines are dropped, and a file that cannot be opened gives an empty list rather than an
// error, so a caller learns of it only from what it then expects of the lines.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(CookieServiceTest, AChildListsWhatAUrlReceivesAndWhatItDoesNotWithTheStoresReasons) {
  testing::EnsureIpcCoreForTests();
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string database = dir.GetPath().Append("Cookies").value();
  const std::string out = dir.GetPath().Append("listed.txt").value();
  const std::string url = "http://a.test/page";

  // The store and its receiver live on this thread: both are made, read and destroyed through
  // RunOnThread. The test's own thread has to stay free to block in WaitForExit while this one
  // answers the child.
  base::Thread thread("browser");
  ASSERT_TRUE(thread.Start());
  std::unique_ptr<net::CookieStore> store;
  std::unique_ptr<CookieServiceReceiver> service;
  testing::RunOnThread(thread, [&] {
    store = std::make_unique<net::CookieStore>(base::FilePath(database));
    ASSERT_TRUE(store->persistent());
    const net::CookieOptions all = net::CookieOptions::MakeAllInclusive();
    for (const char* line : {"kept=1; Max-Age=3600", "session=1", "secret=1; HttpOnly; Max-Age=3600",
                             "deep=1; Path=/deep; Max-Age=3600"})
      ASSERT_TRUE(store->SetCookieFromLine("http://a.test/", line, all).IsInclude()) << line;
    ASSERT_TRUE(store->SetCookieFromLine("https://a.test/", "safe=1; Secure; Max-Age=3600", all).IsInclude());
    ASSERT_TRUE(store->SetCookieFromLine("http://b.test/", "other=1; Max-Age=3600", all).IsInclude());
    // sqlite3 reads the file from another process while the store is still open, so the rows have
    // to be written out before that.
    store->Flush();
  });

  base::Process child;
  const ipc::core::IpcHandle pipe =
      testing::LaunchChildWithPipe({COOKIE_SERVICE_CHILD_PATH, "--url=" + url, "--out=" + out}, &child);
  ASSERT_NE(pipe, 0u);
  // The receiver is handed a bare pointer to the store, so it is made on the store's thread and
  // has to go before the store does.
  testing::RunOnThread(thread, [&] { service = std::make_unique<CookieServiceReceiver>(store.get(), pipe); });
  int code = -1;
  // The child's exit is what completes the listing: its output stream closes when Run returns.
  // Exit code 0 also proves that the reply came, since a pipe that closes first makes the child
  // return 10.
  ASSERT_TRUE(child.WaitForExit(&code));
  ASSERT_EQ(code, 0);

  // What the store decides for a script-side request to the URL, cookie by cookie.
  std::set<std::string> expected;
  std::set<std::string> persistent;
  testing::RunOnThread(thread, [&] {
    net::CookieOptions options;
    // These options mirror those the child sends: exclude_httponly=true there is
    // include_httponly=false here, and both use the strict same-site level. If one side changes,
    // the reason bits no longer agree.
    options.include_httponly = false;
    options.same_site_context = net::CookieSameSiteContext::kSameSiteStrict;
    // Dereferenced unchecked because the URL is the fixed literal above, which parses.
    const net::CookieUrl parsed = *net::ParseCookieUrl(url);
    // This walks the whole store, b.test's cookie included, so the child is expected to hear of
    // cookies of other hosts too, as excluded ones.
    for (const net::CanonicalCookie& cookie : store->GetAllCookies()) {
      const net::CookieInclusionStatus status = cookie.IncludeForRequest(parsed, options, net::CookieTimeNow());
      // Spelled exactly as the child writes its lines, with the status bits in decimal, so that a
      // reason lost or changed on the way through the pipe shows up as a different string.
      expected.insert(status.IsInclude() ? "in " + cookie.name
                                         : "out " + cookie.name + " " + std::to_string(status.bits()));
      if (cookie.IsPersistent()) persistent.insert(cookie.name);
    }
  });
  const std::vector<std::string> listed = Lines(out);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
  EXPECT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[0].substr(0, 3), "in ") << "the included list comes first";
  EXPECT_TRUE(expected.count("in kept") && expected.count("in session"));

  // Every persistent cookie the child heard of is a row of the store's file.
  const std::string rows = dir.GetPath().Append("rows.txt").value();
  // The command line tool reads the file independently of the store's own code. The shell is there
  // for the redirection, and its exit code covers a missing sqlite3 as well as a failed query.
  base::Process sqlite = base::LaunchProcess(
      {"sh", "-c", "sqlite3 '" + database + "' 'SELECT name FROM cookies ORDER BY name' > '" + rows + "'"},
      base::LaunchOptions());
  int sqlite_code = -1;
  ASSERT_TRUE(sqlite.WaitForExit(&sqlite_code));
  ASSERT_EQ(sqlite_code, 0);
  const std::vector<std::string> names = Lines(rows);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), persistent);
  // Spelled out so that the comparison above cannot pass with both sides empty; "session" must not
  // be among them.
  EXPECT_EQ(persistent, (std::set<std::string>{"deep", "kept", "other", "safe", "secret"}));
  testing::RunOnThread(thread, [&] {
    // Receiver first, then the store it points to, both on the thread that used them.
    service.reset();
    store.reset();
  });
}

// The context's network objects: each joins the set when its holder takes it, is told once, and
// leaves when the holder goes; a holder outliving its context only destroys its object. The cookie
// service receivers are such objects.
TEST(NetworkObjectHolderTest, ObjectsJoinAndLeaveTheirContextsSet) {
  testing::EnsureIpcCoreForTests();
  base::MessageLoop loop;
  struct Recorder : NetworkObject {
    explicit Recorder(std::vector<std::string>* log) : log(log) {}
    ~Recorder() override { log->push_back("gone"); }
    // Asking the context from inside the call pins the order: the object must already be in the
    // set when it is told. The other order would log "told before joining" and fail the comparison
    // below.
    void OnJoinedNetworkContext(NetworkContext* context) override {
      log->push_back(context->HoldsNetworkObject(this) ? "joined" : "told before joining");
    }
    std::vector<std::string>* log;
  };
  // Declared before the context and the holders, so it outlives every Recorder, whose destructor
  // still writes to it.
  std::vector<std::string> log;
  auto context = std::make_unique<NetworkContext>(NetworkContextParams{});
  {
    auto object = std::make_unique<Recorder>(&log);
    NetworkObject* raw = object.get();
    NetworkObjectHolder holder(context.get(), std::move(object));
    EXPECT_EQ(object, nullptr);
    EXPECT_TRUE(context->HoldsNetworkObject(raw));
    // A move hands the object over without a second join or an early leave. Both holders end at
    // the closing brace, yet the log must show one "joined" and one "gone", so the emptied holder
    // may not release anything.
    NetworkObjectHolder moved = std::move(holder);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_EQ(context->network_object_count(), 1u);
  }
  EXPECT_EQ(context->network_object_count(), 0u);
  EXPECT_EQ(log, (std::vector<std::string>{"joined", "gone"}));

  ipc::core::IpcHandle a = 0, b = 0;
  ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &a, &b), ipc::core::kOk);
  // What comes back is a bare pointer; the receiver belongs to the context's set and is not for
  // the caller to delete.
  CookieServiceReceiver* service = context->BindCookieService(a);
  EXPECT_TRUE(context->HoldsNetworkObject(service));
  ipc::core::Close(b);

  log.clear();
  auto late = std::make_unique<NetworkObjectHolder>(context.get(), std::make_unique<Recorder>(&log));
  // The context goes first on purpose. The late holder must then destroy its object without
  // reaching for the set it once joined, and the log still reads "joined", "gone".
  context.reset();
  late.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"joined", "gone"}));
  // With no context there is nothing to join, but the holder still owns the object. This one goes
  // at the end of the test, after the last look at the log.
  NetworkObjectHolder alone(nullptr, std::make_unique<Recorder>(&log));
  EXPECT_NE(alone.get(), nullptr);
}

TEST(ScopedCookieAccessTest, ARequestNamingAnotherSiteThanTheFramesIsRefusedAndNothingIsStored) {
  testing::EnsureIpcCoreForTests();
  base::Thread thread("browser");
  ASSERT_TRUE(thread.Start());
  struct Case {
    const char* what;
    const char* url;
    const char* site;
    const char* origin;
    bool served;
  };
  const Case cases[] = {
      {"the frame's own", "https://www.a.test/x", "https://a.test", "https://a.test", true},
      {"another URL", "https://b.test/x", "https://a.test", "https://a.test", false},
      {"another site record", "https://a.test/x", "https://b.test", "https://a.test", false},
      {"another origin", "https://a.test/x", "https://a.test", "https://b.test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<net::CookieStore> store;
    std::unique_ptr<ScopedCookieAccessReceiver> access;
    std::shared_ptr<ipc::bindings::Endpoint> caller;
    // Signalled by the reply or by the closing of the pipe, whichever comes. A refused request
    // gets no reply, so without the close handler below the wait would never end; "answered" tells
    // the two endings apart.
    base::WaitableEvent done;
    bool answered = false;
    testing::RunOnThread(thread, [&] {
      // A fresh store for each case, so the count of cookies at the end is 0 or 1 from this
      // request alone.
      store = std::make_unique<net::CookieStore>();
      ipc::core::IpcHandle ours = 0, theirs = 0;
      ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &ours, &theirs), ipc::core::kOk);
      // The site is fixed when the receiver is made, and what each request names is held against
      // it. Both ends of the pipe live on this one thread.
      access = std::make_unique<ScopedCookieAccessReceiver>(store.get(), CookieSiteOf("https://a.test/"), theirs);
      caller = ipc::bindings::Endpoint::Create(ours, ipc::bindings::ScopedCookieAccessInfo(),
                                               base::GetCurrentSequencedTaskRunner());
      caller->set_close_handler([&] { done.Signal(); });
      caller->Start(nullptr);
      ipc::bindings::SiteRecord site;
      site.site = c.site;
      ipc::bindings::ScopedCookieAccessProxy(caller).StoreCookieText(
          c.url, site, c.origin, false, "k=v",
          base::BindOnce(
              [](bool* answered, base::WaitableEvent* done) {
                *answered = true;
                done->Signal();
              },
              &answered, &done));
    });
    // Waited for on the test's thread, since the request, its answer and the closing all need the
    // other thread to keep running.
    done.Wait();
    testing::RunOnThread(thread, [&] {
      EXPECT_EQ(answered, c.served);
      EXPECT_EQ(access->refused(), c.served ? 0u : 1u);
      // One refusal is enough for the receiver to close the pipe; the caller gets no second try on
      // it.
      EXPECT_EQ(access->closed(), !c.served);
      EXPECT_EQ(store->GetAllCookies().size(), c.served ? 1u : 0u);
      // The receiver goes before the store it was given a bare pointer to.
      caller->Close();
      access.reset();
      store.reset();
    });
  }
}

}  // namespace
}  // namespace engine
