#include "runtime/api/image_pane_object.h"

#include <utility>

#include "runtime/api/window_call.h"
#include "runtime/api/window_object.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/native_image.h"
#include "runtime/common/script_error_thrower.h"

namespace runtime {
namespace {
const char kImagePaneClassTemplateKey = 0;
}  // namespace

views::ImageModel ImageModelFromImage(const engine::image::ImageValue& image) {
  if (image.IsEmpty()) return {};
  const graphics::Bitmap bitmap = image.GetBitmap();
  if (bitmap.width() <= 0 || bitmap.height() <= 0) return {};
  return {views::Size(bitmap.width(), bitmap.height()), std::make_shared<const engine::image::ImageValue>(image)};
}

ImagePaneObject::ImagePaneObject() : image_view_(std::make_unique<views::ImageView>()) {
  // The pane keeps its view; a window only shows it.
  image_view_->set_owned_by_holder();
}

ImagePaneObject::~ImagePaneObject() {
  // A pane still shown in a window (the process is ending) leaves it first.
  if (WindowObject* window = owner_window(); window && window->native_window())
    window->native_window()->RemoveChildView(image_view_.get());
  if (views::View* parent = image_view_->parent()) parent->RemoveChildView(image_view_.get());
}

WindowRect ImagePaneObject::GetViewBounds() const {
  const views::Rect& r = image_view_->bounds();
  return {r.x(), r.y(), r.width(), r.height()};
}

void ImagePaneObject::SetViewBounds(const WindowRect& bounds) {
  image_view_->SetBoundsRect(views::Rect(bounds.x, bounds.y, bounds.width, bounds.height));
}

void ImagePaneObject::SetImage(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  engine::image::ImageValue image;
  if (!ScriptToImage(isolate, value, &image)) {
    ScriptErrorThrower(isolate).ThrowTypeError("Argument at index 0 has the wrong type");
    return;
  }
  image_view_->SetImage(ImageModelFromImage(image));
}

WrappedObjectBase* ImagePaneObject::Create(ScriptArguments* args) {
  auto* pane = new ImagePaneObject();
  pane->BindToCall(args);
  return pane;
}

v8::Local<v8::FunctionTemplate> ImagePaneObject::GetClassTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kImagePaneClassTemplateKey);
  if (!tmpl.IsEmpty()) return tmpl;
  tmpl = v8::FunctionTemplate::New(isolate, &WindowConstructorHandler<&ImagePaneObject::Create>);
  tmpl->SetClassName(StringToScriptSymbol(isolate, kClassName));
  tmpl->InstanceTemplate()->SetInternalFieldCount(1);
  tmpl->Inherit(ChildViewObject::GetBaseTemplate(isolate));
  ObjectTemplateBuilder builder(isolate, tmpl);
  SetWindowMethod<&ImagePaneObject::SetImage>(builder, "setImage");
  data->SetFunctionTemplate(&kImagePaneClassTemplateKey, tmpl);
  return tmpl;
}

void InitImagePaneModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Function> constructor = ImagePaneObject::GetClassTemplate(isolate)->GetFunction(context).ToLocalChecked();
  ScriptDictionary dictionary(isolate, exports);
  dictionary.SetValue(ImagePaneObject::kClassName, constructor);
}

BRONTILE_LINKED_MODULE(RegisterImagePaneModule, kImagePaneModuleName, InitImagePaneModule)

}  // namespace runtime
