// The render thread: the renderer process's main thread. It holds the renderer end of the
// process channel and the process's frames, which the browser creates over that channel. The
// renderer main routine accepts the browser's invitation and runs it until the browser closes the
// channel.
#ifndef BRONTILE_ENGINE_RENDERER_RENDER_THREAD_H_
#define BRONTILE_ENGINE_RENDERER_RENDER_THREAD_H_

#include <v8.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/memory_pressure_listener.h"
#include "base/memory/weak_reference.h"
#include "engine/common/frame_channel.h"
#include "engine/common/interface_routing.h"
#include "engine/main/engine_main.h"
#include "engine/renderer/render_frame.h"

namespace engine {

class RenderThread {
 public:
  // Frames run scripts on `isolate`, which the calling thread has entered.
  RenderThread(ipc::core::IpcHandle process_pipe, v8::Isolate* isolate);
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;
  ~RenderThread();

  // The thread's instance; null when there is none.
  static RenderThread* Get();

  v8::Isolate* isolate() const { return isolate_; }
  const std::vector<std::unique_ptr<RenderFrame>>& frames() const { return frames_; }
  // The main frame of `routing_id`; null when there is none.
  RenderFrame* GetFrame(uint32_t routing_id) const;
  // Binds a process-level interface of the browser (its RegisterProcessBinders) on the process
  // channel, in one order with the channel's other messages. Interfaces that need no such order
  // are asked for on pipes of their own through ProcessInterfaceRequestRouter() or this thread's
  // GetThreadInterfaceBroker(), which reach the same binders.
  ChannelRemote BindBrowserInterface(std::string_view name) { return channel_->BindRemote(name); }
  // What the renderer client exposed to the browser when the thread was made.
  const BinderMap& exposed_interfaces() const { return exposed_; }
  // Runs once when the browser closes the process channel.
  void SetClosedCallback(base::OnceClosure closed) { closed_ = std::move(closed); }

 private:
  class Receiver;
  void CreateFrame(uint32_t routing_id, ipc::core::IpcHandle pipe, bool opened_by_script, std::string opener_url);
  void OnChannelClosed(std::string reason);

  v8::Isolate* const isolate_;
  // Declared before the channel, whose receivers read it.
  BinderMap exposed_;
  std::unique_ptr<FrameChannel> channel_;
  std::vector<std::unique_ptr<RenderFrame>> frames_;
  base::OnceClosure closed_;
  // Memory pressure reaches the script engine, and at the critical level empties the cache.
  base::MemoryPressureListener memory_pressure_listener_;
  base::WeakReferenceFactory<RenderThread> weak_factory_{this};
};

// The renderer process's main routine: accepts the invitation on the endpoint switch's
// descriptor, makes the render thread's isolate and runs the render thread until the browser's
// channel closes; 0 then, non-zero when the invitation cannot be accepted.
int RenderThreadMain(const ProcessMainParams& params);
// Makes the renderer main routine run the render thread.
void InstallRenderThread();

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_RENDER_THREAD_H_
