// The natives of the page's fonts (_page_fonts.js): a document's scope for the faces it loads, a
// face's bytes checked (FreeType and HarfBuzz must read them), and the faces of a document's font
// set added for and removed from its canvases' text (canvas_text.h).
#include <atomic>
#include <string>

#include "engine/renderer/canvas_text.h"
#include "engine/renderer/page_platform.h"

namespace engine {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

// A face's bytes (an ArrayBuffer or a view); empty past the largest face taken.
std::string FaceBytes(v8::Local<v8::Value> value) {
  if (value->IsArrayBufferView()) {
    v8::Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
    if (view->ByteLength() > canvas::kMaxWebFaceBytes) return std::string();
    std::string out(view->ByteLength(), '\0');
    if (!out.empty()) view->CopyContents(out.data(), out.size());
    return out;
  }
  if (value->IsArrayBuffer()) {
    std::shared_ptr<v8::BackingStore> store = value.As<v8::ArrayBuffer>()->GetBackingStore();
    if (store->ByteLength() > canvas::kMaxWebFaceBytes) return std::string();
    return std::string(static_cast<const char*>(store->Data()), store->ByteLength());
  }
  return std::string();
}

// fontScope(): a scope no other document of the process has.
void FontScope(const Info& info) {
  static std::atomic<uint64_t> next{1};
  info.GetReturnValue().Set(static_cast<double>(next++));
}

// fontCheck(bytes): whether the bytes are a face.
void FontCheck(const Info& info) {
  info.GetReturnValue().Set(info.Length() > 0 && canvas::ReadsAsWebFace(FaceBytes(info[0])));
}

// fontAdd(scope, family, weight, italic, bytes) and fontRemove(scope, family, weight, italic).
void FontAdd(const Info& info) {
  if (info.Length() < 5 || !info[0]->IsNumber() || !info[2]->IsNumber()) return info.GetReturnValue().Set(false);
  v8::Isolate* isolate = info.GetIsolate();
  const uint64_t scope = static_cast<uint64_t>(info[0].As<v8::Number>()->Value());
  const int weight = static_cast<int>(std::clamp(info[2].As<v8::Number>()->Value(), 1.0, 1000.0));
  info.GetReturnValue().Set(canvas::AddWebFace(scope, PageUtf8(isolate, info[1]), weight,
                                               info[3]->BooleanValue(isolate) ? 1 : 0, FaceBytes(info[4])));
}
void FontRemove(const Info& info) {
  if (info.Length() < 4 || !info[0]->IsNumber() || !info[2]->IsNumber()) return;
  v8::Isolate* isolate = info.GetIsolate();
  const int weight = static_cast<int>(std::clamp(info[2].As<v8::Number>()->Value(), 1.0, 1000.0));
  canvas::RemoveWebFace(static_cast<uint64_t>(info[0].As<v8::Number>()->Value()), PageUtf8(isolate, info[1]), weight,
                        info[3]->BooleanValue(isolate) ? 1 : 0);
}

}  // namespace

void AddPageFontNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"fontScope", FontScope}, {"fontCheck", FontCheck}, {"fontAdd", FontAdd}, {"fontRemove", FontRemove}};
  AddPageNatives(context, natives, kNatives);
}

}  // namespace engine
