/*
 * Exposes the native and web themes to script as one event emitter. Script reads go to the UI
 * theme alone, while a write of the colour source goes to both themes. The bridge observes the UI
 * theme, and an update comes back through OnThemeUpdated, which posts a task that emits on the
 * wrapper. Module initialisation creates the bridge over the process's two themes, exports its
 * wrapper and then ties desktop appearance watching to that wrapper.
 */
#include "runtime/api/system/native_theme_module.h"

#include <functional>

#include "base/location.h"
#include "base/logging.h"
#include "base/task/task_runner.h"
#include "runtime/api/system/module_support.h"
#include "runtime/api/system/system_settings_module.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"

namespace runtime {

const WrapperTypeInfo NativeThemeBridge::kWrapperInfo = {"NativeTheme"};

namespace {

const InvokerOptions& ThemeMethodOptions() {
  static const InvokerOptions options{true, NativeThemeBridge::kWrapperInfo.type_name};
  return options;
}

template <typename F>
v8::Local<v8::FunctionTemplate> Method(v8::Isolate* isolate, F function) {
  return CreateMethodTemplate(isolate, std::function(std::move(function)), ThemeMethodOptions());
}

}  // namespace

std::optional<platform::ColorSource> ScriptToColorSource(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (!value->IsString()) return std::nullopt;
  v8::String::Utf8Value text(isolate, value);
  // A failed conversion leaves *text null, which becomes an empty view and matches none of the
  // names. Passing the length keeps embedded NULs, so "dark" followed by a NUL is not taken for
  // "dark".
  const std::string_view view(*text ? *text : "", *text ? static_cast<size_t>(text.length()) : 0);
  if (view == "system") return platform::ColorSource::kSystem;
  if (view == "dark") return platform::ColorSource::kDark;
  if (view == "light") return platform::ColorSource::kLight;
  return std::nullopt;
}

std::string ColorSourceToScript(platform::ColorSource source) {
  switch (source) {
    case platform::ColorSource::kLight: return "light";
    case platform::ColorSource::kDark: return "dark";
    default: return "system";
  }
}

NativeThemeBridge::NativeThemeBridge(v8::Isolate* isolate, platform::DesktopTheme* ui_theme,
                                     platform::DesktopTheme* web_theme)
    : isolate_(isolate), ui_theme_(ui_theme), web_theme_(web_theme) {
  // Only the UI theme is observed: an update of the web theme alone emits nothing to script.
  ui_theme_->AddObserver(this);
}

// The themes are held as raw pointers and ui_theme_ is used once more here, so it must outlive the
// bridge.
NativeThemeBridge::~NativeThemeBridge() { ui_theme_->RemoveObserver(this); }

void NativeThemeBridge::SetColorSource(platform::ColorSource source) {
  for (platform::DesktopTheme* theme : {ui_theme_, web_theme_}) {
    // The old answer has to be read before the source is set. For example, going from "system" on
    // a dark desktop to "dark" keeps the answer true, so this loop notifies nobody even though the
    // source changed.
    const bool before = theme->ShouldUseDarkColors();
    theme->set_color_source(source);
    if (theme->ShouldUseDarkColors() != before) theme->NotifyObservers();
  }
}

void NativeThemeBridge::OnThemeUpdated(platform::DesktopTheme*) {
  // Always in a later task, never inside the call that updated the theme.
  base::GetCurrentTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce([](base::WeakReference<NativeThemeBridge> weak) {
        // The bridge may be destroyed between posting and running; the weak reference then yields
        // null and the task does nothing. Updates are not merged: two before the task runs post
        // two tasks.
        if (NativeThemeBridge* bridge = weak.get()) bridge->EmitChanged();
      },
                     weak_factory_.GetWeakReference()));
}

void NativeThemeBridge::EmitChanged() { EmitOnObjectWrapper(isolate_, this, "changed"); }

WrappableTemplateBuilder NativeThemeBridge::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                     v8::Local<v8::ObjectTemplate> tmpl) {
  using T = NativeThemeBridge;
  // The template passed in supplies only its internal field count; the properties go on the
  // emitter template fetched here.
  return WrappableTemplateBuilder(
             isolate, GetTypeName(),
             GetEmitterInstanceTemplate(isolate, &kWrapperInfo, GetTypeName(), tmpl->InternalFieldCount()))
      .SetProperty("usesDarkColors", Method(isolate, [](T* self) { return self->UsesDarkColors(); }))
      .SetProperty("colorSource", Method(isolate, [](T* self) { return ColorSourceToScript(self->color_source()); }),
                   Method(isolate, [](T* self, v8::Local<v8::Value> value, ScriptArguments* args) {
                     std::optional<platform::ColorSource> source = ScriptToColorSource(args->isolate(), value);
                     // Throwing before SetColorSource means that a rejected value leaves both
                     // themes as they were.
                     if (!source) return ThrowArgumentIndexConversionError(*args, ThemeMethodOptions(), 1);
                     self->SetColorSource(*source);
                   }))
      .SetProperty("prefersContrast", Method(isolate, [](T* self) { return self->ui_theme_->PrefersContrast(); }))
      .SetProperty("themeFlag1", Method(isolate, [](T* self) { return self->ui_theme_->ForcedColorsState() == 1; }))
      .SetProperty("themeFlag2", Method(isolate, [](T* self) { return self->ui_theme_->PrefersReducedMotion(); }));
}

const char* NativeThemeBridge::GetTypeName() { return kWrapperInfo.type_name; }

void InitNativeThemeModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                           void*) {
  v8::Isolate* isolate = context->GetIsolate();
  auto* bridge = new NativeThemeBridge(isolate, &platform::DesktopTheme::NativeUi(), &platform::DesktopTheme::Web());
  v8::Local<v8::Object> wrapper;
  if (ExportObjectWrapper(context, exports, "nativeTheme", bridge->GetWrapper(isolate), &wrapper))
    WatchDesktopAppearanceOnFirstListener(isolate, wrapper);
}

BRONTILE_LINKED_MODULE(RegisterNativeThemeModule, kNativeThemeModuleName, InitNativeThemeModule)

}  // namespace runtime
