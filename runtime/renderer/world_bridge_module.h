// The world-bridge module: how the framework's page-side script publishes APIs on a world's global
// object and reaches the main world's globals from its isolated world, through the context bridge.
// Published APIs are frozen at every level and defined read-only, unless the feature
// MutableExposedGlobals is on.
#ifndef BRONTILE_RUNTIME_RENDERER_WORLD_BRIDGE_MODULE_H_
#define BRONTILE_RUNTIME_RENDERER_WORLD_BRIDGE_MODULE_H_

#include <v8.h>

#include <set>

#include "base/feature_list.h"
#include "engine/renderer/render_frame.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {

inline constexpr char kWorldBridgeModuleName[] = "brontile_renderer_world_bridge";
inline constexpr char kExistingApiKeyMessage[] =
    "Cannot expose an API under a name that the world's global object already has.";

// Exposed APIs stay writable and deletable, and are not frozen.
inline constexpr base::Feature kMutableExposedGlobals{"MutableExposedGlobals", base::FEATURE_DISABLED_BY_DEFAULT};

// The render frame of the object's creation context; null when it has none.
engine::RenderFrame* GetRenderFrameOfObject(v8::Local<v8::Object> object);

// Freezes `object` and, first, every object reached through its own enumerable string-keyed
// properties (typed arrays are left as they are). `visited` holds the identity hashes of the
// current branch, so a cycle ends. False when the engine refuses a freeze.
bool DeepFreezeValue(v8::Local<v8::Object> object, v8::Local<v8::Context> context, std::set<int> visited);

// True, with `out` over it, when the dictionary has `key` and its value is an object.
bool GetDictionaryObject(const ScriptDictionary& dictionary, std::string_view key, ScriptDictionary* out);

// exposeApiInWorld, setGlobalValueFromIsolatedWorld, defineGlobalPropertyFromIsolatedWorld and
// isMainWorldCaller on `exports`.
void InitWorldBridgeModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                           v8::Local<v8::Context> context, void* priv);
void RegisterWorldBridgeModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_WORLD_BRIDGE_MODULE_H_
