/*
 * Turns script descriptors into native button records, singly or as a whole array. The array
 * conversion runs the single one on each element and gathers the results in a vector of its own,
 * which replaces the caller's only after the last element has converted. Within a descriptor
 * object, only the icon decides between success and failure.
 */
#include "runtime/api/thumbnail_button_converters.h"

#include <utility>

#include "runtime/api/script_value_helpers.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/native_image.h"
#include "runtime/common/script_function_callback.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// The property in the current context; undefined when it is missing, empty when the read threw.
v8::MaybeLocal<v8::Value> ReadProperty(v8::Isolate* isolate, v8::Local<v8::Object> object, const char* name) {
  return object->Get(isolate->GetCurrentContext(), StringToScriptSymbol(isolate, name));
}

}  // namespace

bool ConvertScriptToThumbnailButton(v8::Isolate* isolate, v8::Local<v8::Value> value, ThumbnailButton* out) {
  ScriptDictionary descriptor = ScriptDictionary::CreateEmpty(isolate);
  if (!ConvertValueToDictionary(isolate, value, &descriptor)) return false;
  v8::Local<v8::Object> object = descriptor.object();
  v8::Local<v8::Value> click;
  // ToLocal fails only when the read threw; a missing property comes as undefined and is left to
  // the callback conversion.
  if (ReadProperty(isolate, object, "click").ToLocal(&click)) ScriptFunctionToCallback(isolate, click, &out->click);
  ReadPropertyAsString(descriptor, "tooltip", &out->tooltip);
  v8::Local<v8::Value> flags;
  if (ReadProperty(isolate, object, "flags").ToLocal(&flags)) {
    std::vector<std::string> words;
    // The separate vector keeps a failed conversion from leaving half a list in `out->flags`.
    if (ConvertArrayToStringVector(isolate, flags, &words)) out->flags = std::move(words);
  }
  v8::Local<v8::Value> icon;
  // By now click, tooltip and flags may already be written, so a false result can leave `out`
  // partly filled; the array conversion passes a fresh button each time.
  if (!ReadProperty(isolate, object, "icon").ToLocal(&icon)) return false;
  return ScriptToImage(isolate, icon, &out->icon);
}

bool ConvertScriptArrayToThumbnailButtons(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                          std::vector<ThumbnailButton>* out) {
  if (value.IsEmpty() || !value->IsArray()) return false;
  v8::Local<v8::Array> array = value.As<v8::Array>();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  std::vector<ThumbnailButton> buttons;
  buttons.reserve(array->Length());
  // The length is read anew each round, since a getter run while converting an element can resize
  // the array.
  for (uint32_t i = 0; i < array->Length(); ++i) {
    v8::Local<v8::Value> element;
    if (!array->Get(context, i).ToLocal(&element)) return false;
    ThumbnailButton button;
    if (!ConvertScriptToThumbnailButton(isolate, element, &button)) return false;
    buttons.push_back(std::move(button));
  }
  *out = std::move(buttons);
  return true;
}

}  // namespace runtime
