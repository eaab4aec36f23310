// The system settings module (require('brontile').systemSettings): one event emitter of the
// desktop's settings.
//
//   colorByName(name) -> "#rrggbbaa"        accentColorHex() -> "rrggbbaa" | ""
//   mediaAccessState("microphone" | "camera" | "screen") -> "not-determined" | "granted" | ...
//   platformFlag() -> true                  systemSettingFlags() -> {highContrast, darkColors, animations}
//
// "accent-updated" (with the new "rrggbbaa") follows a change of the desktop's accent colour, once
// per new value; "color-updated" a change of its colour scheme or contrast. Main thread only.
#ifndef BRONTILE_RUNTIME_API_SYSTEM_SYSTEM_SETTINGS_MODULE_H_
#define BRONTILE_RUNTIME_API_SYSTEM_SYSTEM_SETTINGS_MODULE_H_

#include <v8.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/desktop_appearance.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/exit_cleanup.h"

namespace runtime {

inline constexpr char kSystemSettingsModuleName[] = "brontile_browser_system_settings";
inline constexpr char kUnknownColorPrefix[] = "Unknown colour name: ";
inline constexpr char kUnknownMediaTypeMessage[] = "Invalid media type";
static_assert(sizeof(kUnknownMediaTypeMessage) - 1 == 18);

void RegisterSystemSettingsModule();
void InitSystemSettingsModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                              v8::Local<v8::Context> context, void* priv);

// The desktop's appearance is watched (the session bus connected) once the emitter gets its first
// listener, not before.
void WatchDesktopAppearanceOnFirstListener(v8::Isolate* isolate, v8::Local<v8::Object> emitter);
// Eight lower-case hexadecimal digits of 0xRRGGBBAA.
std::string FormatAccentColor(uint32_t rgba);
// The colour (0xAARRGGBB) of one of the 30 named system colours in the light or dark palette;
// none for another name (byte-wise, exact).
std::optional<uint32_t> LookUpSystemColor(std::string_view name, bool dark);
// A device access status (0 not determined, 1 granted, 2 denied, 3 restricted) as text; any
// other value gives "unknown".
std::string MediaAccessStatusText(int32_t status);

class ScriptSystemSettings : public EngineWrappable<ScriptSystemSettings>,
                             public ExitCleanupMember,
                             public platform::AppearanceObserver {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  explicit ScriptSystemSettings(v8::Isolate* isolate);
  ~ScriptSystemSettings() override;

  std::string AccentColorHex();

  // platform::AppearanceObserver:
  void OnAppearanceChanged(platform::AppearanceSetting setting) override;

  // EngineWrappableBase:
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override;

 private:
  void Emit(const char* name, const std::string* text);

  v8::Isolate* isolate_;
  std::string last_accent_color_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_SYSTEM_SYSTEM_SETTINGS_MODULE_H_
