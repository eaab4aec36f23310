// Pages in one test process: the browser side (page, frame hosts, URL loaders, observers) runs on
// a thread of its own, the renderer side (render thread, frames, scripts) on the test's thread
// with an isolate of its own. Both talk over real message pipes, with the same code as across
// processes; the browser being elsewhere lets the renderer wait in synchronous calls.
#ifndef BRONTILE_ENGINE_RENDERER_TESTING_PAGE_HARNESS_H_
#define BRONTILE_ENGINE_RENDERER_TESTING_PAGE_HARNESS_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "base/threading/thread.h"
#include "engine/browser/network_context.h"
#include "engine/browser/page_contents.h"
#include "engine/common/testing/test_support.h"
#include "engine/main/engine_client.h"
#include "engine/renderer/render_thread.h"
#include "engine/renderer/script_engine.h"

namespace engine::testing {

// Records a page's events as lines: "console:<level>:<message>", "loaded:<url>",
// "failed:<url>:<error>", "gone:<exit code>".
class RecordingPageObserver : public PageContentsObserver {
 public:
  explicit RecordingPageObserver(EventLog* log) : log_(log) {}
  void OnLoadFinished(FrameHost* frame, const std::string& url) override;
  void OnLoadFailed(FrameHost* frame, const std::string& url, int32_t error) override;
  void OnConsoleMessage(FrameHost* frame, ConsoleLevel level, const std::string& message, uint32_t line,
                        const std::string& source) override;
  void OnRendererGone(const RendererGoneInfo& info) override;

 private:
  EventLog* log_;
};

struct PageHarnessOptions {
  // The renderer's client in place of the harness's own (whose hooks below then do nothing but
  // the browser's); it gives the render thread's isolate its script loop.
  RendererClient* renderer_client = nullptr;
  // The page is a window opened by script (its main frame has an opener).
  bool opened_by_script = false;
  // The page's renderer is a child process (this program started again with the renderer
  // process type, whose main must run RenderThreadMain); there is no render frame here then.
  bool renderer_child = false;
};

class PageHarness : private RendererClient, private BrowserClient {
 public:
  PageHarness() : PageHarness(PageHarnessOptions()) {}
  explicit PageHarness(const PageHarnessOptions& options);
  ~PageHarness();

  // Posted to the browser thread.
  void LoadUrl(const std::string& url);
  // Runs `task` on the browser thread and waits for it.
  void OnBrowser(std::function<void()> task);
  bool RunUntilLogged(const std::string& line) { return RunUntil([&] { return browser_log_.Contains(line); }); }
  // Runs the body of an async function in the main frame's main world and answers what it
  // returned, as text ("threw <name>" when it threw; "<no answer>" when it never settled).
  std::string AwaitScript(const std::string& async_body);
  // The same, a throw answered as "threw <name>: <message>".
  std::string AwaitScriptOrError(const std::string& async_body);

  EventLog& browser_log() { return browser_log_; }
  v8::Isolate* isolate() const { return isolate_->isolate(); }
  RenderThread* render_thread() const { return render_thread_.get(); }
  // Null with a renderer child.
  RenderFrame* main_frame() const;
  PageContents* page() const { return page_.get(); }
  // Called for every frame the renderer makes (before its first commit).
  std::function<void(RenderFrame*)> on_frame_created;
  // Answers the renderer client's resource question.
  std::function<bool(const std::string& url, std::string* body)> provide_resource;
  // Adds loader factories by scheme to navigations and subresource loads (on the browser thread).
  std::function<void(LoaderFactoryMap* factories)> add_loader_factories;
  // Adds interfaces to each frame host's registry (on the browser thread).
  std::function<void(FrameHost* frame, InterfaceRegistry* registry)> add_browser_binders;
  // Binds what the renderer asks of its process channel and nothing registered, by name (on the
  // browser thread); null refuses.
  std::function<std::unique_ptr<ChannelReceiver>(const std::string& name)> bind_process_receiver;
  // Fills each commit's preferences (on the browser thread).
  std::function<void(PagePreferencesRecord*)> override_preferences;
  // Answers the page's window requests (on the browser thread); refused when unset.
  std::function<bool(const std::string& target_url)> can_create_window;
  // Makes the throttles of a frame's request (on the browser thread); none when unset.
  std::function<RequestThrottleList(const ResourceRequest& request, int32_t frame_tree_node_id)>
      create_request_throttles;
  // Looks at a frame's WebSocket handshake first (on the browser thread); none when unset.
  std::function<std::unique_ptr<WebSocketHandshakeWatcher>(FrameHost* frame, ResourceRequest request,
                                                           WebSocketHandshakeReady ready)>
      will_start_websocket_handshake;
  // Runs on the test's thread before the isolate goes (after the frames went).
  std::function<void(v8::Isolate*)> on_isolate_disposing;
  // The renderer client's plugin decision (none: the engine's, no plugin).
  std::function<bool(RenderFrame*, const PluginParams&, std::unique_ptr<FramePlugin>*)> decide_plugin;
  // The renderer client's answer whether a plugin element is handled outside the engine's plugin
  // path (none: it is not).
  std::function<bool(RenderFrame*, DomNode*, const std::string& url, const std::string& mime_type)>
      handle_plugin_externally;
  // The renderer's plugin list.
  std::function<void(std::vector<PluginInfo>*)> renderer_plugins;
  // Whether the browser shows a navigation's answer of a type itself, and what it does with one
  // (on the browser thread).
  std::function<bool(const std::string& url, const std::string& mime_type)> browser_shows_type;
  std::function<void(FrameHost* frame, const std::string& url, const std::string& body)> intercept_response;
  // Destroys the page on the browser thread, closing every frame's channel.
  void DestroyPage();

 private:
  std::string Await(const std::string& async_body, bool with_message);
  void OnFrameCreated(RenderFrame* frame) override;
  bool ProvideResource(const std::string& url, std::string* body) override {
    return provide_resource && provide_resource(url, body);
  }
  bool DecidePluginCreation(RenderFrame* frame, const PluginParams& params,
                            std::unique_ptr<FramePlugin>* plugin) override {
    return decide_plugin && decide_plugin(frame, params, plugin);
  }
  bool HandlePluginElementExternally(RenderFrame* frame, DomNode* element, const std::string& url,
                                     const std::string& mime_type) override {
    return handle_plugin_externally && handle_plugin_externally(frame, element, url, mime_type);
  }
  void AddRendererPlugins(std::vector<PluginInfo>* plugins) override {
    if (renderer_plugins) renderer_plugins(plugins);
  }
  void BindBrowserReceiver(const std::string& name, ChannelRemote* endpoint) override {
    if (render_thread_) *endpoint = render_thread_->BindBrowserInterface(name);
  }
  bool ShouldInterceptNavigationResponse(FrameHost*, const std::string& url, const std::string& mime_type) override {
    return browser_shows_type && browser_shows_type(url, mime_type);
  }
  void InterceptNavigationResponse(FrameHost* frame, std::string url, std::string, std::string body) override {
    if (intercept_response) intercept_response(frame, url, body);
  }
  void AddBrowserInterfaceBinders(FrameHost* frame, InterfaceRegistry* registry) override {
    if (add_browser_binders) add_browser_binders(frame, registry);
  }
  std::unique_ptr<ChannelReceiver> BindProcessReceiver(RendererHost*, const std::string& name) override {
    return bind_process_receiver ? bind_process_receiver(name) : nullptr;
  }
  void RegisterNavigationLoaderFactories(FrameHost*, int64_t, LoaderFactoryMap* factories) override {
    if (add_loader_factories) add_loader_factories(factories);
  }
  void RegisterSubresourceLoaderFactories(int32_t, uint32_t, LoaderFactoryMap* factories) override {
    if (add_loader_factories) add_loader_factories(factories);
  }
  void OverridePagePreferences(PageContents* page, PagePreferencesRecord* preferences) override {
    if (override_preferences) override_preferences(preferences);
  }
  std::unique_ptr<WebSocketHandshakeWatcher> WillStartWebSocketHandshake(FrameHost* frame, ResourceRequest request,
                                                                         WebSocketHandshakeReady ready) override {
    if (!will_start_websocket_handshake) return nullptr;
    return will_start_websocket_handshake(frame, std::move(request), std::move(ready));
  }
  RequestThrottleList CreateRequestThrottles(const ResourceRequest& request, int32_t frame_tree_node_id,
                                             base::RefPtr<UrlLoaderFactory>) override {
    return create_request_throttles ? create_request_throttles(request, frame_tree_node_id) : RequestThrottleList();
  }
  bool CanCreateWindow(FrameHost*, const std::string&, const std::string& target_url, bool, bool*) override {
    return can_create_window && can_create_window(target_url);
  }

  int await_count_ = 0;
  EngineClientBase client_;
  EngineClientBase* previous_client_ = nullptr;
  base::MessageLoop loop_;
  std::unique_ptr<RendererIsolate> isolate_;
  base::Thread browser_thread_;
  BrowserContext browser_context_;
  EventLog browser_log_;
  RecordingPageObserver observer_{&browser_log_};
  std::unique_ptr<PageContents> page_;
  std::unique_ptr<RenderThread> render_thread_;
};

}  // namespace engine::testing

#endif  // BRONTILE_ENGINE_RENDERER_TESTING_PAGE_HARNESS_H_
