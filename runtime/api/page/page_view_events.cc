// The page object hears of its page's view: view hosts that go, plugins that crash, the theme colour its document
// names, media that plays, input focus and the input its view passes on; each becomes an event on the page object's wrapper.
#include "engine/browser/plugin_service.h"
#include "runtime/api/page/page_event_emitters.h"
#include "runtime/api/page/page_object.h"
#include "runtime/common/color_string.h"
#include "runtime/common/script_converter.h"

namespace runtime {

void PageObject::RenderViewDeleted(engine::RendererHost* host) {
  // Heard while the page (and maybe this object) is being torn down: only a wrapper that already
  // exists can have listeners, and none is made now.
  v8::HandleScope handles(isolate_);
  if (!host || GetExistingWrapper().IsEmpty()) return;
  const int32_t process_id = host->id();
  base::WeakReference<PageObject> weak = GetWeakReference();
  EmitWithEvent(isolate_, GetExistingWrapper(), "view-host-deleted", {v8::Integer::New(isolate_, process_id)});
  // The page's own host goes only as the page closes.
  if (!weak || !page_ || page_->renderer() != host || GetExistingWrapper().IsEmpty()) return;
  EmitWithEvent(isolate_, GetExistingWrapper(), "current-view-host-deleted", {v8::Integer::New(isolate_, process_id)});
}

void PageObject::PluginCrashed(const base::FilePath& plugin_path, int32_t plugin_pid) {
  const std::optional<engine::PluginInfo> plugin = engine::PluginService::GetInstance()->GetPluginInfoByPath(plugin_path);
  const std::u16string name = plugin ? plugin->name : std::u16string();
  const std::u16string version = plugin ? plugin->version : std::u16string();
  EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventValues(isolate, wrapper, "plugin-failed", event, v8::Local<v8::Value>(WideStringToScript(isolate, name)),
                            v8::Local<v8::Value>(WideStringToScript(isolate, version)));
  });
}

void PageObject::DidChangeThemeColor() {
  if (!page_) return;
  const std::optional<uint32_t> color = page_->GetThemeColor();
  EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    v8::Local<v8::Value> value = v8::Null(isolate);
    if (color) value = StringToScript(isolate, FormatRgbColor(*color));
    CallEmitWithEventValues(isolate, wrapper, "theme-color-changed", event, value);
  });
}

void PageObject::MediaStartedPlaying() { EmitPageEvent(this, "media-playback-started"); }

void PageObject::MediaStoppedPlaying() { EmitPageEvent(this, "media-playback-paused"); }

void PageObject::OnAudioStateChanged(bool audible) {
  EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    v8::Local<v8::Object> details = v8::Object::New(isolate);
    details->Set(isolate->GetCurrentContext(), StringToScript(isolate, "audible"), v8::Boolean::New(isolate, audible))
        .Check();
    CallEmitWithEventValues(isolate, wrapper, "audible-changed", event, v8::Local<v8::Value>(details));
  });
}

void PageObject::OnPageFocused() { EmitPageEvent(this, "focused"); }

void PageObject::OnPageLostFocus() { EmitPageEvent(this, "blurred"); }

void PageObject::OnWidgetInputEvent(const engine::InputEventBase& event) {
  EmitPageEventWithInputEvent(this, "input-event", event);
}

}  // namespace runtime
