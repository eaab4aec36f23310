/*
 * Builds the script object for a loaded extension field by field, with the manifest converted from
 * its stored value tree.
 */
#include "runtime/api/page/extension_dictionary.h"

#include <tuple>

#include "runtime/common/script_dictionary.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/common/value_converters.h"

namespace runtime {

v8::Local<v8::Value> ExtensionToDictionary(v8::Isolate* isolate, const engine::extensions::Extension& extension) {
  // Only the escaped object outlives this scope; the handles made on the way are released.
  v8::EscapableHandleScope handles(isolate);
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  dictionary.Set("id", extension.id());
  dictionary.Set("name", extension.name());
  dictionary.SetValue("path", ConvertFilePathToValue(isolate, extension.path()));
  dictionary.Set(kExtensionUrlKey, extension.base_url());
  dictionary.Set("version", extension.version());
  v8::Local<v8::Value> manifest = VariantValueViewToScript(isolate, extension.manifest());
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // A manifest that cannot be converted is left out, and the object is still returned with its
  // other keys. CreateDataProperty defines the key on the object itself, without running setters.
  if (!manifest.IsEmpty())
    std::ignore =
        dictionary.object()->CreateDataProperty(context, v8::String::NewFromUtf8Literal(isolate, "manifest"), manifest);
  return handles.Escape(dictionary.object().As<v8::Value>());
}

}  // namespace runtime
