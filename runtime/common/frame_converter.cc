/*
 * Passes a frame to a replaceable conversion function held in one process-wide atomic pointer.
 */
#include "runtime/common/frame_converter.h"

#include <atomic>

namespace runtime {
namespace {
std::atomic<FrameToScriptFunction> g_convert{nullptr};
}  // namespace

void SetFrameToScriptConverter(FrameToScriptFunction convert) { g_convert.store(convert); }

v8::Local<v8::Value> FrameHostToScript(v8::Isolate* isolate, engine::FrameHost* frame) {
  // Loaded once, so the null test and the call use the same function.
  FrameToScriptFunction convert = g_convert.load();
  if (!frame || !convert) return v8::Null(isolate);
  return convert(isolate, frame);
}

}  // namespace runtime
