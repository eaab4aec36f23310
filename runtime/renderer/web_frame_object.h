// The web-frame object: a script object standing for one render frame, for the framework's
// page-side script. It observes its frame without owning it and answers no frame once the frame
// is gone: its frame-dependent members then throw an Error naming the member (the execution
// members reject their promise instead). Every lookup makes a new object, so two objects may
// stand for one frame. The web-frame module's exports hold the object of the frame the module was
// loaded in; page scripts get it as require('brontile').webFrame.
//
// Members: frame lookups and relatives (findFrameByRoutingId, findFrameBySelector,
// findFrameByName, opener, parent, top, firstChild, nextSibling, routingId, getFrameIdForWindow,
// setName), script in worlds (executeScript, executeScriptInWorld, setWorldInfo,
// evaluationAllowed), zoom (setZoomLevel, getZoomLevel, setZoomFactor, getZoomFactor,
// setPinchZoomLimits), preferences, text and sheets (getPreference, insertText,
// insertStyleSheet, removeStyleSheet), spelling (isMisspelled, getSpellingSuggestions,
// setSpellCheckProvider), the cache (getResourceUsage, clearCache) and the main world's
// allowEmbeddedPageDefinition.
#ifndef BRONTILE_RUNTIME_RENDERER_WEB_FRAME_OBJECT_H_
#define BRONTILE_RUNTIME_RENDERER_WEB_FRAME_OBJECT_H_

#include <v8.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/renderer/memory_cache.h"
#include "engine/renderer/render_frame.h"
#include "render_common/zoom_level.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_error_thrower.h"

namespace runtime {

inline constexpr char kWebFrameModuleName[] = "brontile_renderer_web_frame";
inline constexpr char kWebFrameExportKey[] = "webFrame";

// Fixed texts of the members.
inline constexpr char kFrameGonePrefix[] = "Cannot use webFrame.";
inline constexpr char kFrameGoneSuffix[] = ": its frame is gone";
inline constexpr char kMissingCodeMessage[] = "A script source has no code: each source needs a string `code`.";
inline constexpr char kNoResultMessage[] = "The script execution produced no result.";
inline constexpr char kEmptyResultMessage[] = "The script execution gave no value for its first source.";
inline constexpr char kCopyFailureMessage[] = "The script's result cannot be passed back to the calling world.";
inline constexpr char kPolicyWithoutOriginMessage[] =
    "A content security policy for a world needs a securityOrigin as well.";
inline constexpr char kReservedWorldMessage[] = "World 999 is the framework's own world and cannot be used.";
inline constexpr char kZoomFactorMessage[] = "The zoom factor must be a number greater than zero.";
inline constexpr char kMissingSpellCheckMessage[] = "The spell-check provider must have a spellCheck method.";
// The mode words of executeScriptInWorld.
inline constexpr char kAsynchronousMode[] = "asynchronous";
inline constexpr char kAsynchronousBlockingLoadMode[] = "asynchronousBlockingLoad";
// The smallest zoom factor accepted: the machine epsilon of a double.
inline constexpr double kMinimumZoomFactor = render_common::kMinimumZoomFactor;
// How long clearCache gives the script engine to collect, in seconds.
inline constexpr double kClearCacheIdleSeconds = 1.0;

std::string BuildFrameGoneMessage(std::string_view member);

struct ExecuteRequestState;

class WebFrameObject : public EngineWrappable<WebFrameObject>, public engine::RenderFrameObserver {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  // Observes `frame`, which may be null (then the object never has a frame).
  explicit WebFrameObject(engine::RenderFrame* frame);
  ~WebFrameObject() override;

  const char* GetTypeName() override { return kWrapperInfo.type_name; }
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;

  // Null once the frame is gone.
  engine::RenderFrame* render_frame() const { return frame_; }

  void OnFrameDestroyed() override;

  // The frame, or null after throwing the frame-gone Error naming `member`.
  engine::RenderFrame* GetRenderFrameOrThrow(v8::Isolate* isolate, std::string_view member) const;

  // The members.
  static int32_t GetFrameIdForWindow(v8::Local<v8::Object> window);
  void SetName(v8::Isolate* isolate, const std::string& name);
  void SetZoomLevel(v8::Isolate* isolate, double level);
  double GetZoomLevel(v8::Isolate* isolate);
  void SetZoomFactor(ScriptErrorThrower thrower, double factor);
  double GetZoomFactor(v8::Isolate* isolate);
  v8::Local<v8::Value> GetPreference(v8::Isolate* isolate, const std::string& key);
  bool IsMisspelled(v8::Isolate* isolate, const std::string& word);
  std::vector<std::u16string> GetSpellingSuggestions(v8::Isolate* isolate, const std::string& word);
  void SetPinchZoomLimits(v8::Isolate* isolate, double minimum, double maximum);
  void InsertText(v8::Isolate* isolate, const std::string& text);
  std::u16string InsertStyleSheet(ScriptArguments* args, const std::string& css);
  void RemoveStyleSheet(v8::Isolate* isolate, const std::u16string& key);
  bool EvaluationAllowed(v8::Isolate* isolate);
  v8::Local<v8::Value> ExecuteScript(ScriptArguments* args, const std::u16string& code);
  v8::Local<v8::Value> ExecuteScriptInWorld(ScriptArguments* args, int32_t world_id,
                                            const std::vector<ScriptDictionary>& sources);
  void SetWorldInfo(v8::Isolate* isolate, int32_t world_id, v8::Local<v8::Object> info);
  v8::Local<v8::Value> GetResourceUsage(v8::Isolate* isolate);
  void ClearCache(v8::Isolate* isolate);
  void SetSpellCheckProvider(ScriptErrorThrower thrower, const std::string& language, v8::Local<v8::Object> provider);
  v8::Local<v8::Value> FindFrameByRoutingId(v8::Isolate* isolate, int32_t routing_id);
  v8::Local<v8::Value> FindFrameBySelector(v8::Isolate* isolate, const std::string& selector);
  v8::Local<v8::Value> FindFrameByName(v8::Isolate* isolate, const std::string& name);
  // The relatives: "opener", "parent", "top", "firstChild", "nextSibling".
  v8::Local<v8::Value> GetRelative(v8::Isolate* isolate, std::string_view which);
  int32_t GetRoutingId(v8::Isolate* isolate);

 private:
  // The promise and callback of an execution member, its optional arguments read; null (the
  // promise rejected) when the frame is gone.
  std::unique_ptr<ExecuteRequestState> BeginExecution(ScriptArguments* args, std::string_view member,
                                                             bool with_mode, v8::Local<v8::Value>* handle,
                                                             bool* user_gesture, std::string* mode = nullptr);

  engine::RenderFrame* frame_;
};

// A new web-frame object over `frame` (its wrapper), or null when there is no frame.
v8::Local<v8::Value> WrapWebFrame(v8::Isolate* isolate, engine::RenderFrame* frame);

// The engine's cache statistics as script: one member per resource kind (images,
// cssStyleSheets, scripts, xslStyleSheets, fonts, other), each {count, size, liveSize}.
v8::Local<v8::Value> ConvertResourceTypeStats(v8::Isolate* isolate, const engine::ResourceTypeStats& stats);

// Runs `function` in the creation context of `object` with the page element's name allowed to be
// defined there (main_world_overrides.cc).
void AllowEmbeddedPageDefinition(v8::Isolate* isolate, v8::Local<v8::Object> object, v8::Local<v8::Function> function);

// exports.webFrame = a new web-frame object for the frame of the exports' context.
void InitWebFrameModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                        void* priv);
void RegisterWebFrameModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_WEB_FRAME_OBJECT_H_
