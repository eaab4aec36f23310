// Image panes: a view that shows one image, which windows take with their child-view methods like
// any other view. Main thread only.
//
// Script interface (require('brontile').ImagePane):
//   new ImagePane()
//   setImage(image)     a native image, a file path, or null / undefined to clear it
#ifndef BRONTILE_RUNTIME_API_IMAGE_PANE_OBJECT_H_
#define BRONTILE_RUNTIME_API_IMAGE_PANE_OBJECT_H_

#include <v8.h>

#include <memory>

#include "engine/common/image/image_value.h"
#include "engine/views/controls.h"
#include "runtime/api/child_view_object.h"
#include "runtime/common/script_arguments.h"

namespace runtime {

inline constexpr char kImagePaneModuleName[] = "brontile_browser_image_pane";
void RegisterImagePaneModule();
void InitImagePaneModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                         void* priv);

// The views' form of an image: its scale-1 size, the image itself kept as the pixels' holder.
views::ImageModel ImageModelFromImage(const engine::image::ImageValue& image);

class ImagePaneObject : public ChildViewObject {
 public:
  static constexpr char kClassName[] = "ImagePane";
  static v8::Local<v8::FunctionTemplate> GetClassTemplate(v8::Isolate* isolate);
  ~ImagePaneObject() override;

  views::ImageView* image_view() const { return image_view_.get(); }

  // ChildViewObject:
  views::View* GetNativeView() override { return image_view_.get(); }
  WindowRect GetViewBounds() const override;
  void SetViewBounds(const WindowRect& bounds) override;

  // Script members.
  void SetImage(v8::Isolate* isolate, v8::Local<v8::Value> image);

 private:
  ImagePaneObject();
  static WrappedObjectBase* Create(ScriptArguments* args);

  std::unique_ptr<views::ImageView> image_view_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_IMAGE_PANE_OBJECT_H_
