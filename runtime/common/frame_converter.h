// A frame host as its script frame object, for converters below the page layer: the page layer
// installs the conversion when its frame module is linked in; until then (and in programs without
// pages) every frame converts to null.
#ifndef BRONTILE_RUNTIME_COMMON_FRAME_CONVERTER_H_
#define BRONTILE_RUNTIME_COMMON_FRAME_CONVERTER_H_

#include <v8.h>

namespace engine {
class FrameHost;
}

namespace runtime {

using FrameToScriptFunction = v8::Local<v8::Value> (*)(v8::Isolate* isolate, engine::FrameHost* frame);
void SetFrameToScriptConverter(FrameToScriptFunction convert);
// Null for a null frame, and without a converter.
v8::Local<v8::Value> FrameHostToScript(v8::Isolate* isolate, engine::FrameHost* frame);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_FRAME_CONVERTER_H_
