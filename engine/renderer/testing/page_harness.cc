/*
 * Runs a page for tests: the page lives on a browser thread of its own, the renderer on the
 * constructing thread unless the options ask for a renderer child. OnBrowser does work on the
 * browser thread and waits for it, while DestroyPage and LoadUrl only post it. Script results come
 * back through the console: the script logs a tagged line, the observer records it, and Await
 * waits until that line appears in the log.
 */
#include "engine/renderer/testing/page_harness.h"

#include "base/threading/waitable_event.h"
#include "ipc/core/core.h"

namespace engine::testing {

void RecordingPageObserver::OnLoadFinished(FrameHost* frame, const std::string& url) { log_->Add("loaded:" + url); }
void RecordingPageObserver::OnLoadFailed(FrameHost* frame, const std::string& url, int32_t error) {
  log_->Add("failed:" + url + ":" + std::to_string(error));
}
void RecordingPageObserver::OnConsoleMessage(FrameHost* frame, ConsoleLevel level, const std::string& message,
                                             uint32_t line, const std::string& source) {
  log_->Add("console:" + std::to_string(static_cast<int>(level)) + ":" + message);
}
void RecordingPageObserver::OnRendererGone(const RendererGoneInfo& info) {
  log_->Add("gone:" + std::to_string(info.exit_code));
}

PageHarness::PageHarness(const PageHarnessOptions& options) : browser_thread_("browser") {
  EnsureIpcCoreForTests();
  previous_client_ = GetEngineClient();
  client_.renderer = options.renderer_client ? options.renderer_client : this;
  client_.browser = this;
  SetEngineClient(&client_);
  // client_.renderer must be set by now, since the isolate takes its event loop from it.
  isolate_ = std::make_unique<RendererIsolate>(client_.renderer->GetScriptEventLoop());
  browser_thread_.Start();
  ipc::core::IpcHandle renderer_end = 0;
  OnBrowser([&] {
    PageContents::CreateParams params;
    params.browser_context = &browser_context_;
    if (!options.renderer_child) params.in_process_renderer = &renderer_end;
    params.opened_by_script = options.opened_by_script;
    page_ = PageContents::Create(params);
    if (page_) page_->AddObserver(&observer_);
  });
  // OnBrowser has waited, so Create has already run and had its chance to fill in renderer_end.
  // With a renderer child there is no render thread here, so main_frame() is null and Await gives
  // up at once.
  if (!options.renderer_child) render_thread_ = std::make_unique<RenderThread>(renderer_end, isolate_->isolate());
}

PageHarness::~PageHarness() {
  // The order matters: the page goes on its own thread while that still runs, then the render
  // thread, then tasks left on this thread run while the isolate still exists. The engine client
  // is put back last.
  OnBrowser([&] { page_.reset(); });
  browser_thread_.Stop();
  render_thread_.reset();
  base::RunLoop().RunUntilIdle();
  if (on_isolate_disposing) on_isolate_disposing(isolate_->isolate());
  isolate_.reset();
  SetEngineClient(previous_client_);
}

void PageHarness::OnBrowser(std::function<void()> task) {
  base::WaitableEvent done;
  browser_thread_.task_runner()->PostTask(base::SourceLocation::Current(),
                                          base::BindOnce(
                                              [](std::function<void()> t, base::WaitableEvent* d) {
                                                t();
                                                d->Signal();
                                              },
                                              std::move(task), &done));
  // Waiting keeps done, and whatever the task captures by reference, alive until the task has run.
  // Called on the browser thread itself, this would never return.
  done.Wait();
}

void PageHarness::DestroyPage() {
  // Returns before the page is gone; page_ empties later, on the browser thread.
  browser_thread_.task_runner()->PostTask(base::SourceLocation::Current(),
                                          base::BindOnce([](std::unique_ptr<PageContents>* page) { page->reset(); },
                                                         &page_));
}

void PageHarness::LoadUrl(const std::string& url) {
  browser_thread_.task_runner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce([](PageContents* page, std::string u) { page->LoadUrl(u); }, page_.get(), url));
}

std::string PageHarness::AwaitScript(const std::string& async_body) { return Await(async_body, false); }

std::string PageHarness::AwaitScriptOrError(const std::string& async_body) { return Await(async_body, true); }

std::string PageHarness::Await(const std::string& async_body, bool with_message) {
  // The count tells one call's answer from another's, and the trailing space keeps call 1 from
  // taking the line of call 10.
  const std::string tag = "awaited " + std::to_string(++await_count_) + " ";
  RenderFrame* frame = main_frame();
  if (!frame) return "<no answer>";
  {
    v8::HandleScope handles(isolate());
    frame->RunScriptInMainWorld("(async () => {" + async_body + "})().then((v) => console.log('" + tag +
                                "' + v), (e) => console.log('" + tag + "threw ' + (e && e.name)" +
                                (with_message ? " + ': ' + (e && e.message)" : "") + "))");
  }
  std::string found;
  const bool done = RunUntil([&] {
    for (const std::string& line : browser_log_.lines())
      if (line.starts_with("console:1:" + tag)) {
        // The 10 is the length of "console:1:". With the tag "awaited 3 ", the line
        // "console:1:awaited 3 ok" gives "ok".
        found = line.substr(10 + tag.size());
        return true;
      }
    return false;
  });
  return done ? found : "<no answer>";
}

RenderFrame* PageHarness::main_frame() const {
  if (!render_thread_ || render_thread_->frames().empty()) return nullptr;
  return render_thread_->frames().front().get();
}

void PageHarness::OnFrameCreated(RenderFrame* frame) {
  if (on_frame_created) on_frame_created(frame);
}

}  // namespace engine::testing
