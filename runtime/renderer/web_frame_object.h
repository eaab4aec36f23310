// The web-frame object: a script object standing for one render frame, for the framework's
// page-side script. It observes its frame without owning it and answers no frame once the frame
// is gone. Every lookup makes a new object, so two objects may stand for one frame. Its members
// come with the frame features that use them; the web-frame module's exports hold the object of
// the frame the module was loaded in.
#ifndef BRONTILE_RUNTIME_RENDERER_WEB_FRAME_OBJECT_H_
#define BRONTILE_RUNTIME_RENDERER_WEB_FRAME_OBJECT_H_

#include <v8.h>

#include "engine/renderer/render_frame.h"
#include "runtime/common/engine_wrappable.h"

namespace runtime {

inline constexpr char kWebFrameModuleName[] = "brontile_renderer_web_frame";
inline constexpr char kWebFrameExportKey[] = "webFrame";

class WebFrameObject : public EngineWrappable<WebFrameObject>, public engine::RenderFrameObserver {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  // Observes `frame`, which may be null (then the object never has a frame).
  explicit WebFrameObject(engine::RenderFrame* frame);
  ~WebFrameObject() override;

  const char* GetTypeName() override { return kWrapperInfo.type_name; }

  // Null once the frame is gone.
  engine::RenderFrame* render_frame() const { return frame_; }

  void OnFrameDestroyed() override;

 private:
  engine::RenderFrame* frame_;
};

// exports.webFrame = a new web-frame object for the frame of the exports' context.
void InitWebFrameModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                        void* priv);
void RegisterWebFrameModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_WEB_FRAME_OBJECT_H_
