// The native theme module (require('brontile').nativeTheme): an event emitter over the process's
// two themes (platform/desktop/desktop_theme.h).
//
//   usesDarkColors, prefersContrast, themeFlag1 (forced colours on), themeFlag2 (less motion
//   asked for): read only      colorSource: "system" | "dark" | "light", read and write
//
// "changed" is emitted, in a later task, whenever the native user interface's theme was updated;
// a write of colorSource that changes the dark-colours answer is such an update. Main thread only.
#ifndef BRONTILE_RUNTIME_API_SYSTEM_NATIVE_THEME_MODULE_H_
#define BRONTILE_RUNTIME_API_SYSTEM_NATIVE_THEME_MODULE_H_

#include <v8.h>

#include <optional>
#include <string>

#include "base/memory/weak_reference.h"
#include "platform/desktop/desktop_theme.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/exit_cleanup.h"

namespace runtime {

inline constexpr char kNativeThemeModuleName[] = "brontile_browser_native_theme";

void RegisterNativeThemeModule();
void InitNativeThemeModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                           v8::Local<v8::Context> context, void* priv);

// Exact, case-sensitive: "system", "dark", "light"; none for anything else (and for non-strings).
std::optional<platform::ColorSource> ScriptToColorSource(v8::Isolate* isolate, v8::Local<v8::Value> value);
std::string ColorSourceToScript(platform::ColorSource source);

class NativeThemeBridge : public EngineWrappable<NativeThemeBridge>,
                          public ExitCleanupMember,
                          public platform::ThemeObserver {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  NativeThemeBridge(v8::Isolate* isolate, platform::DesktopTheme* ui_theme, platform::DesktopTheme* web_theme);
  ~NativeThemeBridge() override;

  bool UsesDarkColors() const { return ui_theme_->ShouldUseDarkColors(); }
  platform::ColorSource color_source() const { return ui_theme_->color_source(); }
  // The UI theme first, then the web theme; each tells its observers only when its dark-colours
  // answer changed.
  void SetColorSource(platform::ColorSource source);

  // platform::ThemeObserver:
  void OnThemeUpdated(platform::DesktopTheme* theme) override;

  // EngineWrappableBase:
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override;

 private:
  void EmitChanged();

  v8::Isolate* isolate_;
  platform::DesktopTheme* ui_theme_;
  platform::DesktopTheme* web_theme_;
  base::WeakReferenceFactory<NativeThemeBridge> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_SYSTEM_NATIVE_THEME_MODULE_H_
