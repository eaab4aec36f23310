// Extensions' request routing for a page's WebSocket handshakes, over the engine's in-process page
// harness and the python3-websockets server of engine/renderer/tests/data/page_ws_server.py: with
// no listener of the session's own, an enabled extension with the permissions hears each handshake
// and refuses the one it wants to (the page sees the socket fail, the server never hears it); its
// observing listener hears the failure; with session listeners the session's hooks take the
// handshake and the extension hears nothing; which extensions may listen at all.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/values/variant_value.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "engine/renderer/testing/page_harness.h"
#include "net/tests/http_test_server.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/extensions/web_request_event_router.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;
using ::testing::ElementsAre;

// Builds a version 3 manifest in memory and hands it to Extension::Create as an unpacked
// extension, so no files need to exist under /extensions. The name also forms the path. A rejected
// manifest is reported here with its error text.
std::shared_ptr<const ext::Extension> MakeExtension(const std::string& name, std::vector<std::string> permissions) {
  base::VariantValue::Dict manifest;
  manifest["name"] = base::VariantValue(name);
  manifest["version"] = base::VariantValue("1.0");
  manifest["manifest_version"] = base::VariantValue(3);
  base::VariantValue::List listed;
  for (std::string& permission : permissions) listed.push_back(base::VariantValue(std::move(permission)));
  manifest["permissions"] = base::VariantValue(std::move(listed));
  // Host access is the same for every extension made here, so when the router turns one down, the
  // cause lies in its permissions or its enabled state and not in the address.
  base::VariantValue::List hosts;
  hosts.push_back(base::VariantValue("<all_urls>"));
  manifest["host_permissions"] = base::VariantValue(std::move(hosts));
  std::string error;
  auto extension = ext::Extension::Create(base::FilePath("/extensions/" + name), ext::kUnpackedLocation,
                                          std::move(manifest), 0, &error);
  EXPECT_TRUE(extension) << error;
  return extension;
}

// The session's own request hooks: with listeners they take every handshake and let it go.
class SessionHooks : public NetworkHooksInterface {
 public:
  // Decides which side gets a handshake: while this is false the extensions are asked, and once a
  // test sets it the session's hooks take over.
  bool WebRequestHasListeners() override { return listening; }
  int32_t DispatchWebRequestBlockingStage0(const InterceptedRequestInfo& info, const engine::ResourceRequest&,
                                           HooksResultCallback, engine::PageUrl*) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The URL is noted before the answer goes back, so once a page has finished a handshake its
    // entry is already in the list. Returning kHooksGoOn answers on the spot, which is why the
    // callback is left unused.
    seen.push_back(info.url);
    return kHooksGoOn;
  }
  int32_t DispatchWebRequestBlockingStage1(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                           HooksHeadersCallback, engine::HttpRequestHeaders*) override {
    return kHooksGoOn;
  }
  int32_t DispatchWebRequestBlockingStage2(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                           HooksResultCallback, const engine::HttpResponseHeaders*,
                                           base::RefPtr<engine::HttpResponseHeaders>*) override {
    return kHooksGoOn;
  }
  void DispatchWebRequestStage0(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                const engine::HttpRequestHeaders&) override {}
  void DispatchWebRequestStage1(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                const engine::PageUrl&) override {}
  void DispatchWebRequestStage2(const InterceptedRequestInfo&, const engine::ResourceRequest&) override {}
  void DispatchWebRequestCompletedStage(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                        int32_t) override {}
  void DispatchWebRequestFailedStage(const InterceptedRequestInfo&, const engine::ResourceRequest&, int32_t) override {}
  void ForgetWebRequest(const InterceptedRequestInfo&) override {}

  // Atomic because the test body sets it without taking the mutex while the hooks read it; the
  // mutex below guards the list of seen URLs.
  std::atomic<bool> listening{false};
  std::mutex mutex;
  std::vector<std::string> seen;
  // Declared last and so destroyed first: weak references to the hooks go dead before the list and
  // the mutex do.
  base::WeakReferenceFactory<NetworkHooksInterface> weak_factory{this};
};

// Ties together a page in the harness, the hooks that route its handshakes, and an echo server
// that reports the path it was asked for. Tests add listeners on the browser side through
// OnBrowser, open sockets from page script with Handshake, then compare what the page saw with the
// lines the listeners left in heard_.
class ExtensionWebRequestTest : public ::testing::Test {
 public:
  std::string Path(const std::string& url) { return url.substr(url.find('/', 5)); }
  // This and Path are public because the listeners are lambdas inside a class derived from the
  // fixture, and C++ does not let those reach protected members through a pointer to the base.
  void Hear(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    heard_.push_back(line);
  }

 protected:
  ExtensionWebRequestTest() : echo_({"/usr/bin/python3", PAGE_WS_SERVER}) {}

  void SetUp() override {
    // Without a listening server no later step can work, so the setup stops here and the test body
    // is skipped.
    ASSERT_GT(echo_.port(), 0);
    // The process id in the name keeps test processes that run at the same time from sharing, or
    // deleting, one another's page.
    page_file_ = std::filesystem::temp_directory_path() / ("socket-page-" + std::to_string(::getpid()) + ".html");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the page load reads it.
    std::ofstream(page_file_) << "<!doctype html><title>sockets</title>";
    // The lambda looks up hooks_ when a handshake comes and not now, so it can be installed before
    // the hooks are made. It must be called no earlier than the block below and no later than the
    // reset in TearDown.
    harness_.will_start_websocket_handshake = [this](engine::FrameHost* frame, engine::ResourceRequest request,
                                                     engine::WebSocketHandshakeReady ready) {
      return hooks_->WillStartWebSocketHandshake(frame, std::move(request), std::move(ready));
    };
    harness_.OnBrowser([&] {
      hooks_ = std::make_unique<BrowserHooks>();
      context_ = harness_.page()->browser_context();
      // The context gets just a weak reference to the session's hooks, which stay owned by the
      // fixture. Without this link the router phase and the session phase of the tests could not
      // be told apart.
      context_->SetUserData(NetworkHooksUserDataKey(),
                            std::make_unique<NetworkHooksLink>(session_hooks_.weak_factory.GetWeakReference()));
      engine::ExtensionRegistry* registry = engine::ExtensionRegistry::CreateForContext(context_);
      blocker_ = MakeExtension("blocker", {"webRequest", "webRequestBlocking"});
      registry->AddEnabledExtension(blocker_);
    });
    harness_.LoadUrl("file://" + page_file_.string());
    // Scripts run in the loaded document, so the setup waits for the load to be logged before a
    // test may open a socket.
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:file://" + page_file_.string()));
  }
  void TearDown() override {
    // The page goes first, so no handshake can start while its hooks are taken apart. The context
    // is used after that and must outlive the page; the link and the hooks are then dropped on the
    // browser side, where they were set up.
    harness_.DestroyPage();
    harness_.OnBrowser([&] {
      context_->RemoveUserData(NetworkHooksUserDataKey());
      hooks_.reset();
    });
    std::filesystem::remove(page_file_);
  }

  // Opens a socket to the echo server's `path`, asks for the handshake's path, and closes it:
  // the events the page saw.
  std::string Handshake(const std::string& path) {
    const std::string url = "ws://127.0.0.1:" + std::to_string(echo_.port()) + path;
    // The promise resolves in onclose, the last event of a socket, so the list is complete. A
    // handshake that works gives "open, served /x, close 1000", as the page closes with 1000 after
    // the echo. One that fails gives "error, close 1006", 1006 being the code for a connection
    // that ended without a close frame. The URL sits in single quotes, so a path must not contain
    // one.
    return harness_.AwaitScript(
        "const events = []; const w = new WebSocket('" + url + "');"
        "return await new Promise((resolve) => {"
        "  w.onerror = () => events.push('error');"
        "  w.onopen = () => { events.push('open'); w.send('handshake'); };"
        "  w.onmessage = (e) => { events.push('served ' + JSON.parse(e.data).path); w.close(1000); };"
        "  w.onclose = (e) => { events.push('close ' + e.code); resolve(events.join(', ')); };"
        "});");
  }
  std::vector<std::string> Heard() {
    // Listeners may add lines from the browser side, so the caller gets a copy made under the
    // lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }

  net::testing::ChildServer echo_;
  std::filesystem::path page_file_;
  engine::testing::PageHarness harness_;
  std::unique_ptr<BrowserHooks> hooks_;
  // Borrowed from the page's browser side; the fixture does not own it.
  engine::BrowserContext* context_ = nullptr;
  SessionHooks session_hooks_;
  std::shared_ptr<const ext::Extension> blocker_;
  std::mutex mutex_;
  std::vector<std::string> heard_;
};

TEST_F(ExtensionWebRequestTest, AnExtensionHearsHandshakesAndRefusesOne) {
  // Without any listener the handshake goes as the page made it.
  EXPECT_EQ(Handshake("/plain"), "open, served /plain, close 1000");
  harness_.OnBrowser([&] {
    WebRequestEventRouter* router = WebRequestEventRouter::GetOrCreate(context_);
    // A nonzero return is the id of an accepted listener. The filter limits this one to
    // handshakes, so the file load and other requests leave no lines in the list.
    EXPECT_NE(router->AddListener(blocker_->id(), WebRequestEvent::kOnBeforeRequest, {"websocket"},
                                  base::BindRepeating(
                                      [](ExtensionWebRequestTest* test, const WebRequestEventDetails& details,
                                         WebRequestEventRouter::Respond respond) {
                                        const std::string path = test->Path(details.url);
                                        test->Hear("before " + details.type + " " + path);
                                        // Answering true refuses the request. The match is on a
                                        // part of the path: "/refused" is turned down, "/allowed"
                                        // goes through, and "/refused-by-nobody" would be turned
                                        // down too if this listener heard it.
                                        std::move(respond).Run(path.find("refused") != std::string::npos);
                                      },
                                      this)),
              0);
    EXPECT_NE(router->AddListener(blocker_->id(), WebRequestEvent::kOnErrorOccurred, {},
                                  base::BindRepeating(
                                      [](ExtensionWebRequestTest* test, const WebRequestEventDetails& details,
                                         WebRequestEventRouter::Respond respond) {
                                        // An observing event cannot change the request, so its
                                        // responder comes empty and must not be run.
                                        EXPECT_FALSE(respond);
                                        test->Hear("failed " + test->Path(details.url) + " " +
                                                   std::to_string(details.error));
                                      },
                                      this)),
              0);
  });
  EXPECT_EQ(Handshake("/allowed"), "open, served /allowed, close 1000");
  EXPECT_EQ(Handshake("/refused"), "error, close 1006");
  // The allowed handshake leaves one line, and its later close adds no failure. The refused one
  // leaves two, the second with the listener's cancel code, which makes three.
  EXPECT_THAT(Heard(), ElementsAre("before websocket /allowed", "before websocket /refused",
                                   "failed /refused " + std::to_string(kCancelledByListener)));

  // With listeners of its own the session's hooks take the handshake; the extension hears nothing.
  session_hooks_.listening = true;
  // The path contains "refused", so the page could not have been served had the extension's
  // listener still been asked.
  EXPECT_EQ(Handshake("/refused-by-nobody"), "open, served /refused-by-nobody, close 1000");
  EXPECT_EQ(Heard().size(), 3u);
  std::lock_guard<std::mutex> lock(session_hooks_.mutex);
  // One entry and not four: the earlier handshakes came while the session had no listeners and
  // passed its hooks by.
  ASSERT_EQ(session_hooks_.seen.size(), 1u);
  EXPECT_EQ(Path(session_hooks_.seen[0]), "/refused-by-nobody");
}

// Checks who may register, not what a listener hears, so no socket is opened. An accepted listener
// gets a nonzero id and a rejected one gets 0.
TEST_F(ExtensionWebRequestTest, OnlyEnabledExtensionsWithThePermissionsListen) {
  harness_.OnBrowser([&] {
    engine::ExtensionRegistry* registry = engine::ExtensionRegistry::FromContext(context_);
    auto observer = MakeExtension("observer", {"webRequest"});
    auto plain = MakeExtension("plain", {"storage"});
    auto disabled = MakeExtension("disabled", {"webRequest", "webRequestBlocking"});
    registry->AddEnabledExtension(observer);
    registry->AddEnabledExtension(plain);
    registry->AddDisabledExtension(disabled);
    WebRequestEventRouter* router = WebRequestEventRouter::GetOrCreate(context_);
    // It never answers, which does no harm here because no request is made while it is registered.
    const auto listener = base::BindRepeating([](const WebRequestEventDetails&, WebRequestEventRouter::Respond) {});
    const struct {
      std::string id;
      WebRequestEvent event;
      // The observer appears twice: webRequest alone lets it hear kOnCompleted, while
      // kOnBeforeRequest, whose listeners may refuse a request, is denied without
      // webRequestBlocking. The disabled extension holds both permissions and is denied for its
      // state alone; the last id is not in the registry at all.
      bool added;
    } kCases[] = {
        {blocker_->id(), WebRequestEvent::kOnBeforeSendHeaders, true},
        {observer->id(), WebRequestEvent::kOnCompleted, true},
        {observer->id(), WebRequestEvent::kOnBeforeRequest, false},
        {plain->id(), WebRequestEvent::kOnCompleted, false},
        {disabled->id(), WebRequestEvent::kOnCompleted, false},
        {"not-an-extension", WebRequestEvent::kOnCompleted, false},
    };
    for (const auto& c : kCases)
      EXPECT_EQ(router->AddListener(c.id, c.event, {}, listener) != 0, c.added)
          << c.id << " " << WebRequestEventName(c.event);
  });
}

}  // namespace
}  // namespace runtime
