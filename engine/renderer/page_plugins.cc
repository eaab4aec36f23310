// The natives of a page's plugins (the platform script's navigator.plugins, navigator.mimeTypes
// and plugin elements, _page_plugins.js): the renderer's plugin list from its client, and the
// script object a plugin element's container gives it.
#include <string>
#include <utility>
#include <vector>

#include "base/strings/utf.h"
#include "engine/main/engine_client.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/plugin_containers.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

v8::Local<v8::String> Text16(v8::Isolate* isolate, const std::u16string& text) {
  return v8::String::NewFromTwoByte(isolate, reinterpret_cast<const uint16_t*>(text.data()), v8::NewStringType::kNormal,
                                    static_cast<int>(text.size()))
      .ToLocalChecked();
}

v8::Local<v8::Array> Array(v8::Isolate* isolate, std::vector<v8::Local<v8::Value>> items) {
  return v8::Array::New(isolate, items.data(), items.size());
}

// plugins() -> [[name, file name, description, [[type, suffixes, description], ...]], ...]: the
// renderer client's list, in its order.
void Plugins(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  std::vector<PluginInfo> plugins;
  if (EngineClientBase* client = GetEngineClient(); client && client->renderer)
    client->renderer->AddRendererPlugins(&plugins);
  std::vector<v8::Local<v8::Value>> list;
  for (const PluginInfo& plugin : plugins) {
    std::vector<v8::Local<v8::Value>> types;
    for (const PluginMimeType& type : plugin.mime_types) {
      std::string suffixes;
      for (const std::string& extension : type.file_extensions) suffixes += (suffixes.empty() ? "" : ",") + extension;
      types.push_back(Array(isolate, {PageText(isolate, type.mime_type), PageText(isolate, suffixes),
                                      Text16(isolate, type.description)}));
    }
    list.push_back(Array(isolate, {Text16(isolate, plugin.name), PageText(isolate, plugin.path.BaseName().value()),
                                   Text16(isolate, plugin.description), Array(isolate, std::move(types))}));
  }
  info.GetReturnValue().Set(Array(isolate, std::move(list)));
}

// pluginScriptObject(element) -> the element's script object, or null.
void PluginScriptObject(const Info& info) {
  info.GetReturnValue().SetNull();
  RenderFrame* owner = nullptr;
  const DomNode* element = info.Length() > 0 ? RenderFrame::NodeOfWrapper(info[0], &owner) : nullptr;
  PluginScriptClient* client = GetPluginScriptClient();
  if (!element || !owner || !client) return;
  v8::Local<v8::Object> object = client->GetPluginElementScriptObject(element, info.GetIsolate());
  if (!object.IsEmpty()) info.GetReturnValue().Set(object);
}

}  // namespace

void AddPagePluginNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"plugins", Plugins},
      {"pluginScriptObject", PluginScriptObject},
  };
  AddPageNatives(context, natives, kNatives);
}

}  // namespace engine
