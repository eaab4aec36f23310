// The main script's object of one frame of a page (the class `PageFrame`, an event emitter): one
// per frame-tree node, found or made on demand and kept while its node lives. Through it the main
// script reads the frame's identity and sends messages to the frame's page-side messenger.
#ifndef BRONTILE_RUNTIME_API_PAGE_FRAME_OBJECT_H_
#define BRONTILE_RUNTIME_API_PAGE_FRAME_OBJECT_H_

#include <v8.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/memory/weak_reference.h"
#include "engine/browser/page_contents.h"
#include "runtime/api/page/renderer_endpoint.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/script_promise.h"

namespace runtime {

class ScriptArguments;

inline constexpr char kFrameModuleName[] = "brontile_browser_frame";
inline constexpr char kFrameClassName[] = "PageFrame";
inline constexpr char kFrameDisposedError[] = "The frame is gone: its document or its page was closed";
inline constexpr char kFrameSerializeError[] = "The value could not be cloned for the frame";
inline constexpr char kFrameBadTransferError[] = "The transfer list must be an array of message ports";
// Emitted on a frame's object when its document is ready (and then on a main frame's page).
inline constexpr char kDocumentReadyEvent[] = "document-ready";
inline constexpr char kFrameUserGestureError[] = "The user-gesture flag must be a boolean";
inline constexpr char kFrameNotReadyError[] = "Frames can be looked up only once the application is ready";

class FrameObject : public EngineWrappable<FrameObject> {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  FrameObject(v8::Isolate* isolate, engine::FrameHost* frame);
  ~FrameObject() override;
  const char* GetTypeName() override;

  int32_t frame_tree_node_id() const { return frame_tree_node_id_; }
  bool disposed() const { return render_frame_disposed_; }
  // Null once disposed (or once the host went without a word).
  engine::FrameHost* frame_host();
  void Pin(v8::Local<v8::Object> wrapper) { pinned_wrapper_.Reset(isolate_, wrapper); }

  void OnFrameHostSwapped(engine::FrameHost* frame);
  void OnFrameNodeDeleted();
  void MarkFrameDisposed();
  bool EmitFrameEvent(const char* name);
  void EnsureRendererConnection();
  // False, with the disposed-frame Error thrown, when the frame is gone.
  bool CheckFrameAlive();

  // (code, user gesture?) -> a promise of the code's completion value in the frame's main world
  // (of the value its promise settles with), rejected with an Error of the script's failure.
  void ExecuteScriptInFrame(ScriptArguments* args);
  // (internal, channel, value)
  void SendToFrame(ScriptArguments* args);
  // (channel, message, transfer)
  void PostMessageToFrame(ScriptArguments* args);
  bool Reload();

 private:
  void OnScriptResult(uint64_t id, bool had_error, base::VariantValue value);

  v8::Isolate* isolate_;
  v8::Global<v8::Object> pinned_wrapper_;
  RendererEndpointRecord renderer_;
  const int32_t frame_tree_node_id_;
  base::WeakReference<engine::FrameHost> frame_host_;
  bool render_frame_disposed_ = false;
  // The promises of script runs waiting for their frame's answer, by request.
  std::map<uint64_t, ScriptPromise> pending_scripts_;
  uint64_t next_script_id_ = 1;
  base::WeakReferenceFactory<FrameObject> weak_factory_{this};
};

struct FrameObjectHandle {
  v8::Local<v8::Object> wrapper;
  FrameObject* object = nullptr;
};

// The frame's object, found or made (and pinned); empty for a null frame or without a wrapper.
FrameObjectHandle GetOrCreateFrameObject(v8::Isolate* isolate, engine::FrameHost* frame);
// The existing object of the frame's node, or null; never makes one.
FrameObject* FindFrameObjectForHost(engine::FrameHost* frame);
FrameObject* FindFrameObjectById(int32_t frame_tree_node_id);
// Tells the objects of `frame` and of every frame under it that their nodes are gone (a page that
// closes takes its frames with it after its observers stopped listening).
void ReleaseFrameObjectsOfTree(engine::FrameHost* frame);
// The frame as its object, or null.
v8::Local<v8::Value> FrameObjectToScript(v8::Isolate* isolate, engine::FrameHost* frame);
// A frame object's frame host; false (out untouched) for anything else or a frame that went.
bool ScriptToFrame(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::FrameHost** out);
// 0 "visible", 1 and 2 "hidden", anything else "".
std::string_view FrameVisibilityToString(int32_t state);
// The class, made once per isolate.
v8::Local<v8::FunctionTemplate> EnsureFrameClassTemplate(v8::Isolate* isolate);
void RegisterFrameModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_FRAME_OBJECT_H_
