/*
 * Runs the renderer process's main thread from start to exit. RenderThreadMain accepts the
 * browser's invitation, makes the isolate and runs a loop around a RenderThread until the process
 * channel closes. The constructor wires that channel both ways: the browser's messages reach a
 * Receiver, which has the thread create frames, and interface requests made here go out to the
 * browser. The receivers and the closed callback hold the thread by weak reference, and the
 * destructor takes the wiring apart before it drops the channel.
 */
#include "engine/renderer/render_thread.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdlib>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/task/message_loop.h"
#include "engine/common/frame_messages.h"
#include "engine/common/interface_routing.h"
#include "engine/main/child_invitation.h"
#include "engine/main/tracing_controller.h"
#include "engine/main/engine_client.h"
#include "engine/renderer/memory_cache.h"
#include "engine/renderer/script_engine.h"
#include "ipc/core/core.h"

namespace engine {
namespace {

// Set by the constructor and cleared at the end of the destructor; it owns nothing.
RenderThread* g_render_thread = nullptr;

// Null when there is no engine client or the client has no renderer part, so callers test the
// result.
RendererClient* GetRendererClient() {
  EngineClientBase* client = GetEngineClient();
  return client ? client->renderer : nullptr;
}

}  // namespace

// The renderer's side of the browser's "engine.Renderer" interface.
class RenderThread::Receiver : public ChannelReceiver {
 public:
  explicit Receiver(base::WeakReference<RenderThread> thread) : thread_(std::move(thread)) {}
  // Returns false for an unknown method or a payload that does not decode exactly, leftover bytes
  // included.
  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder responder) override {
    if (method == kShutdownMethod) {
      int32_t exit_code = 0;
      if (!payload.I32(&exit_code) || !payload.AtEnd()) return false;
      // Asked to end by the browser: nothing of the renderer is kept, so nothing is torn down.
      std::_Exit(exit_code);
    }
    if (method != kCreateFrameMethod) return false;
    uint32_t routing_id = 0;
    ipc::core::IpcHandle pipe = 0;
    bool opened_by_script = false;
    std::string opener_url;
    // The reads follow the order of the fields in the message, so a change here must match the
    // sender.
    if (!payload.U32(&routing_id) || !payload.Handle(&pipe) || !payload.Bool(&opened_by_script) ||
        !payload.String(&opener_url) || !payload.AtEnd())
      return false;
    if (RenderThread* thread = thread_.get()) {
      thread->CreateFrame(routing_id, pipe, opened_by_script, std::move(opener_url));
    } else {
      // The handle came with the message and no frame will take it, so it is closed here rather
      // than leaked.
      ipc::core::Close(pipe);
    }
    return true;
  }

 private:
  base::WeakReference<RenderThread> thread_;
};

RenderThread::RenderThread(ipc::core::IpcHandle process_pipe, v8::Isolate* isolate)
    : isolate_(isolate), memory_pressure_listener_([isolate](base::MemoryPressureLevel level) {
        // The listener captures the isolate and not the thread, so the isolate has to outlive this
        // object.
        if (level == base::MemoryPressureLevel::kNone) return;
        isolate->MemoryPressureNotification(level == base::MemoryPressureLevel::kCritical
                                                ? v8::MemoryPressureLevel::kCritical
                                                : v8::MemoryPressureLevel::kModerate);
        if (level == base::MemoryPressureLevel::kCritical) MemoryCache::Get().Clear();
      }) {
  CHECK(!g_render_thread) << "one render thread per process";
  if (base::CommandLine::InitializedForCurrentProcess() &&
      base::CommandLine::ForCurrentProcess()->HasSwitch(kCorruptNextMessageSwitch)) {
    const base::CommandLine* line = base::CommandLine::ForCurrentProcess();
    // Any switch value other than "header" selects payload corruption.
    FrameChannel::CorruptNextMessageForTesting(line->GetSwitchValue(kCorruptNextMessageSwitch) == "header"
                                                   ? FrameChannel::Corruption::kHeader
                                                   : FrameChannel::Corruption::kPayload);
  }
  // Set before the client's hooks run below, so that they can already use RenderThread::Get().
  g_render_thread = this;
  SetMainThreadIsolate(isolate);
  channel_ = std::make_unique<FrameChannel>(process_pipe, FrameChannel::Side::kRenderer);
  channel_->SetClosedCallback(base::BindOnce(&RenderThread::OnChannelClosed, weak_factory_.GetWeakReference()));
  channel_->registry().AddInterface(kRendererInterface, base::BindRepeating(
                                                            [](base::WeakReference<RenderThread> thread) {
                                                              return std::unique_ptr<ChannelReceiver>(
                                                                  new Receiver(thread));
                                                            },
                                                            weak_factory_.GetWeakReference()));
  // Interfaces asked for by name through the process's router and this thread's broker go to the
  // browser's interface requests; names claimed in this process stay here.
  ProcessInterfaceRequestRouter().BindPrimary(
      std::make_unique<ChannelInterfaceRequestSink>(channel_->BindRemote(kInterfaceRequestsInterface)));
  // This sink gets a remote of its own, since the one bound above was moved into the router's
  // sink.
  GetThreadInterfaceBroker().BindRemote(
      std::make_unique<ChannelInterfaceRequestSink>(channel_->BindRemote(kInterfaceRequestsInterface)));
  // The interfaces the browser may ask this renderer for, on pipes of their own.
  RendererClient* client = GetRendererClient();
  if (client) client->ExposeInterfacesToBrowser(&exposed_);
  // The same interface name serves the opposite direction here: the browser's requests are
  // answered from exposed_, which the client has filled by now. Without a client the map is served
  // with nothing added.
  channel_->registry().AddInterface(kInterfaceRequestsInterface, ServeExposedInterfaces(&exposed_));
  // Comes last so that the client finds the channel, the router and the broker ready.
  if (client) client->OnRenderThreadStarted();
}

RenderThread::~RenderThread() {
  // The sinks send through remotes of channel_, so both are removed before the channel is reset.
  GetThreadInterfaceBroker().BindRemote(nullptr);
  ProcessInterfaceRequestRouter().BindPrimary(nullptr);
  frames_.clear();
  channel_.reset();
  // Cleared only if it still names this thread's isolate, so a value set by someone else survives.
  if (MainThreadIsolate() == isolate_) SetMainThreadIsolate(nullptr);
  g_render_thread = nullptr;
}

RenderThread* RenderThread::Get() { return g_render_thread; }

// Searches in creation order, so the earliest frame with the id answers. The pointer survives
// growth of frames_, which moves the owning pointers and not the frames.
RenderFrame* RenderThread::GetFrame(uint32_t routing_id) const {
  for (const std::unique_ptr<RenderFrame>& frame : frames_) {
    if (frame->routing_id() == routing_id) return frame.get();
  }
  return nullptr;
}

void RenderThread::CreateFrame(uint32_t routing_id, ipc::core::IpcHandle pipe, bool opened_by_script,
                               std::string opener_url) {
  frames_.push_back(std::make_unique<RenderFrame>(isolate_, routing_id, pipe));
  // The frame is already in frames_ here, so GetFrame finds it while the empty document is shown.
  // The opener's URL is ignored for other frames.
  if (opened_by_script) frames_.back()->ShowInitialEmptyDocument(std::move(opener_url));
}

void RenderThread::OnChannelClosed(std::string reason) {
  if (!reason.empty()) LOG(ERROR) << "the browser's channel closed: " << reason;
  // Moving the callback out lets it run once; in RenderThreadMain it quits the run loop.
  if (closed_) std::move(closed_).Run();
}

int RenderThreadMain(const ProcessMainParams& params) {
  std::optional<ipc::core::IpcSupport> support;
  ipc::core::IpcHandle pipe = 0;
  const int refused = AcceptBrowserInvitation(params.command_line, "renderer", &support, &pipe);
  // Zero or above is the exit code of a refusal; a negative value, such as -1, means the
  // invitation was accepted and startup goes on.
  if (refused >= 0) return refused;

  std::unique_ptr<base::MessageLoop> own_loop;
  if (!base::MessageLoop::Current()) own_loop = std::make_unique<base::MessageLoop>();
  ConnectTraceProducerToBrowser(params.command_line);
  RendererClient* client = GetRendererClient();
  // With a null loop the isolate makes its own. The inner block ends the thread and the handle
  // scope before this object disposes of the isolate.
  RendererIsolate isolate(client ? client->GetScriptEventLoop() : nullptr);
  {
    v8::HandleScope handles(isolate.isolate());
    base::RunLoop run_loop;
    RenderThread thread(pipe, isolate.isolate());
    thread.SetClosedCallback(run_loop.QuitClosure());
    run_loop.Run();
  }
  return 0;
}

void InstallRenderThread() { SetRenderThreadEntry(&RenderThreadMain); }

}  // namespace engine
