// A loaded extension as the script object the session's extension methods hand back:
// {id, name, path, url, version, manifest}.
#ifndef BRONTILE_RUNTIME_API_PAGE_EXTENSION_DICTIONARY_H_
#define BRONTILE_RUNTIME_API_PAGE_EXTENSION_DICTIONARY_H_

#include <v8.h>

#include "engine/browser/extensions/extension.h"

namespace runtime {

// The key of the extension's base URL.
inline constexpr char kExtensionUrlKey[] = "url";

// Made in the isolate's current context.
v8::Local<v8::Value> ExtensionToDictionary(v8::Isolate* isolate, const engine::extensions::Extension& extension);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_EXTENSION_DICTIONARY_H_
