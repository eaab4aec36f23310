#include "runtime/renderer/web_frame_object.h"

#include "runtime/common/linked_modules.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/renderer/world_bridge_module.h"

namespace runtime {

const WrapperTypeInfo WebFrameObject::kWrapperInfo = {"WebFrame"};

WebFrameObject::WebFrameObject(engine::RenderFrame* frame) : frame_(frame) {
  if (frame_) frame_->AddObserver(this);
}

WebFrameObject::~WebFrameObject() {
  if (frame_) frame_->RemoveObserver(this);
}

void WebFrameObject::OnFrameDestroyed() { frame_ = nullptr; }

void InitWebFrameModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  ScriptDictionary dictionary(isolate, exports);
  auto* object = new WebFrameObject(GetRenderFrameOfObject(exports));
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapper(isolate).ToLocal(&wrapper)) return;
  std::ignore = dictionary.SetValue(kWebFrameExportKey, wrapper);
}

BRONTILE_LINKED_MODULE(RegisterWebFrameModule, kWebFrameModuleName, InitWebFrameModule)

}  // namespace runtime
