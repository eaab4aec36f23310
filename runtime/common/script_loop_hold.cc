#include "runtime/common/script_loop_hold.h"

#include <node.h>
#include <uv.h>

#include <map>
#include <memory>

#include "base/task/task_runner.h"

namespace runtime {
namespace {

// One handle per script loop, referenced while any hold of that loop is out.
struct LoopKeeper {
  uv_async_t handle;
  int open_holds = 0;
};

std::map<uv_loop_t*, LoopKeeper*>& Keepers() {
  static auto* keepers = new std::map<uv_loop_t*, LoopKeeper*>();
  return *keepers;
}

void CloseKeeper(void* data) {
  auto* loop = static_cast<uv_loop_t*>(data);
  auto found = Keepers().find(loop);
  if (found == Keepers().end()) return;
  LoopKeeper* keeper = found->second;
  Keepers().erase(found);
  uv_close(reinterpret_cast<uv_handle_t*>(&keeper->handle),
           [](uv_handle_t* handle) { delete reinterpret_cast<LoopKeeper*>(handle); });
}

bool OnUiThread() {
  std::shared_ptr<base::SingleThreadTaskRunner> ui = base::GetBrowserThreadTaskRunner();
  return ui && ui->BelongsToCurrentThread();
}

}  // namespace

ScriptLoopHold::ScriptLoopHold(v8::Isolate* isolate) {
  if (!isolate || !OnUiThread() || !isolate->InContext()) return;
  uv_loop_t* loop = node::GetCurrentEventLoop(isolate);
  if (!loop) return;
  LoopKeeper*& keeper = Keepers()[loop];
  if (!keeper) {
    keeper = new LoopKeeper();
    uv_async_init(loop, &keeper->handle, nullptr);
    uv_unref(reinterpret_cast<uv_handle_t*>(&keeper->handle));
    node::AddEnvironmentCleanupHook(isolate, &CloseKeeper, loop);
  }
  if (keeper->open_holds++ == 0) uv_ref(reinterpret_cast<uv_handle_t*>(&keeper->handle));
  loop_ = loop;
}

ScriptLoopHold::~ScriptLoopHold() {
  // A hold that ends off the UI thread (its reply was dropped at exit) leaves the loop alone.
  if (!loop_ || !OnUiThread()) return;
  auto found = Keepers().find(static_cast<uv_loop_t*>(loop_));
  if (found == Keepers().end()) return;
  LoopKeeper* keeper = found->second;
  if (--keeper->open_holds == 0) {
    uv_unref(reinterpret_cast<uv_handle_t*>(&keeper->handle));
    // One more turn of the loop, so that it notices it has nothing left.
    uv_async_send(&keeper->handle);
  }
}

}  // namespace runtime
