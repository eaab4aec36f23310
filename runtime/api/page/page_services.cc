#include "runtime/api/page/page_services.h"

namespace runtime {
namespace {

const char kZoomHelperKey = 0;

}  // namespace

ZoomHelper* ZoomHelper::FromPage(engine::PageContents* page) {
  return static_cast<ZoomHelper*>(page->GetUserData(&kZoomHelperKey));
}

ZoomHelper* ZoomHelper::CreateForPage(engine::PageContents* page) {
  auto helper = std::make_unique<ZoomHelper>();
  ZoomHelper* raw = helper.get();
  page->SetUserData(&kZoomHelperKey, std::move(helper));
  return raw;
}

const WrapperTypeInfo MessagePortObject::kWrapperInfo = {"MessagePort"};

const char* MessagePortObject::GetTypeName() { return kWrapperInfo.type_name; }

v8::Local<v8::Array> PortsToScript(v8::Isolate* isolate, std::vector<engine::MessagePortEndpoint> ports) {
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(ports.size()));
  for (size_t i = 0; i < ports.size(); ++i) {
    auto* port = new MessagePortObject(std::move(ports[i]));
    v8::Local<v8::Object> wrapper;
    if (!port->GetWrapper(isolate).ToLocal(&wrapper)) continue;  // deleted with its endpoint
    array->Set(context, static_cast<uint32_t>(i), wrapper).Check();
  }
  return handles.Escape(array);
}

}  // namespace runtime
