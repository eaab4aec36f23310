/*
 * Answers scripts' questions about desktop colours, media access and appearance flags, and reports
 * appearance changes as events. Named colours come from a fixed table with a light and a dark
 * palette, while the accent colour and the flags are read from the shared
 * platform::DesktopAppearance at each call. One settings object is exported per module
 * initialisation and observes that appearance from its construction on. The appearance is told to
 * start watching only when a script adds its first listener, so scripts that merely query do not
 * trigger it.
 */
#include "runtime/api/system/system_settings_module.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>

#include "base/logging.h"
#include "runtime/api/system/module_support.h"
#include "runtime/common/color_string.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_error_thrower.h"

namespace runtime {

const WrapperTypeInfo ScriptSystemSettings::kWrapperInfo = {"SystemSettings"};

namespace {

// Both colours have alpha in the top byte, unlike the accent colour, which has it in the lowest.
struct SystemColor {
  std::string_view name;
  uint32_t light;  // 0xAARRGGBB
  uint32_t dark;
};

// Sorted by name, byte-wise (a shorter name before a longer one with the same beginning).
constexpr SystemColor kSystemColors[] = {
    {"active-border", 0xFFB4B4B4, 0xFF2D2D2D},
    {"active-title", 0xFF99B4D1, 0xFF1F1F1F},
    {"active-title-gradient", 0xFFB9D1EA, 0xFF2B2B2B},
    {"active-title-text", 0xFF000000, 0xFFFFFFFF},
    {"background", 0xFF000000, 0xFF000000},
    {"button-dark-shadow", 0xFF696969, 0xFF000000},
    {"button-face", 0xFFF0F0F0, 0xFF2B2B2B},
    {"button-highlight", 0xFFFFFFFF, 0xFF3C3C3C},
    {"button-light", 0xFFE3E3E3, 0xFF353535},
    {"button-shadow", 0xFFA0A0A0, 0xFF1A1A1A},
    {"button-text", 0xFF000000, 0xFFFFFFFF},
    {"gray-text", 0xFF6D6D6D, 0xFF9A9A9A},
    {"highlight", 0xFF0078D7, 0xFF3584E4},
    {"highlight-text", 0xFFFFFFFF, 0xFFFFFFFF},
    {"hot-track", 0xFF0066CC, 0xFF78AEED},
    {"inactive-border", 0xFFF4F7FC, 0xFF242424},
    {"inactive-title", 0xFFBFCDDB, 0xFF242424},
    {"inactive-title-gradient", 0xFFD7E4F2, 0xFF2E2E2E},
    {"inactive-title-text", 0xFF000000, 0xFF9A9A9A},
    {"menu", 0xFFF0F0F0, 0xFF2B2B2B},
    {"menu-bar", 0xFFF0F0F0, 0xFF242424},
    {"menu-highlight", 0xFF0078D7, 0xFF3584E4},
    {"menu-text", 0xFF000000, 0xFFFFFFFF},
    {"scrollbar", 0xFFC8C8C8, 0xFF3C3C3C},
    {"tooltip", 0xFFFFFFE1, 0xFF3C3C3C},
    {"tooltip-text", 0xFF000000, 0xFFFFFFFF},
    {"window", 0xFFFFFFFF, 0xFF1E1E1E},
    {"window-frame", 0xFF646464, 0xFF000000},
    {"window-text", 0xFF000000, 0xFFFFFFFF},
    {"workspace", 0xFFABABAB, 0xFF1A1A1A},
};
// Guards the count only; the order is not checked. LookUpSystemColor searches by halves, so an
// entry put in the wrong place can make itself or others unfindable.
static_assert(std::size(kSystemColors) == 30);

const InvokerOptions& SettingsMethodOptions() {
  static const InvokerOptions options{true, ScriptSystemSettings::kWrapperInfo.type_name};
  return options;
}

// std::function deduces the signature from the lambda, so each one passed here needs concrete
// parameter types; a generic lambda with auto parameters would not compile.
template <typename F>
v8::Local<v8::FunctionTemplate> Method(v8::Isolate* isolate, F function) {
  return CreateMethodTemplate(isolate, std::function(std::move(function)), SettingsMethodOptions());
}

// No media-device permission query exists here: the query is "not available", which counts as
// granted.
constexpr int32_t kDeviceAccessWithoutQuery = 1;

// Microphone and camera go through the status table, where 1 reads "granted"; screen is answered
// directly. Names must match exactly, so "Camera" throws.
std::string MediaAccessState(std::string type, ScriptErrorThrower thrower) {
  if (type == "microphone" || type == "camera") return MediaAccessStatusText(kDeviceAccessWithoutQuery);
  if (type == "screen") return "granted";
  ThrowScriptError(thrower, kUnknownMediaTypeMessage);
  return std::string();
}

// Picks the palette at each call, so one name can give different colours before and after a scheme
// change; "color-updated" tells scripts when to ask again.
std::string ColorByName(std::string name, ScriptErrorThrower thrower) {
  std::optional<uint32_t> color = LookUpSystemColor(name, platform::DesktopAppearance::Get().PrefersDarkColors());
  if (!color) {
    // The message ends with the name as given, so "foo" yields "Unknown colour name: foo".
    ThrowScriptError(thrower, kUnknownColorPrefix + name);
    return std::string();
  }
  return FormatRgbaColor(*color, true);
}

v8::Local<v8::Value> SystemSettingFlags(v8::Isolate* isolate) {
  platform::DesktopAppearance& appearance = platform::DesktopAppearance::Get();
  ScriptDictionary flags = ScriptDictionary::CreateEmpty(isolate);
  flags.Set("highContrast", appearance.PrefersHighContrast());
  flags.Set("darkColors", appearance.PrefersDarkColors());
  flags.Set("animations", appearance.AnimationsEnabled());
  return flags.object();
}

}  // namespace

void WatchDesktopAppearanceOnFirstListener(v8::Isolate* isolate, v8::Local<v8::Object> emitter) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Function> watch;
  // Captures nothing, as V8 takes a plain function pointer here; the appearance is reached through
  // its global accessor instead.
  if (!v8::Function::New(context, [](const v8::FunctionCallbackInfo<v8::Value>&) {
         platform::DesktopAppearance::Get().Watch();
       }).ToLocal(&watch))
    return;
  // Node-style emitters fire "newListener" just before a listener is added, so Watch() is called
  // before the first listener is in place. With "once" the hook removes itself, and later
  // listeners do not call Watch() again.
  CallScriptMethodWithArgs(isolate, emitter, "once", {StringToScript(isolate, "newListener"), watch});
}

std::string FormatAccentColor(uint32_t rgba) {
  // Eight digits and the terminating zero. The padding keeps leading zeros: 0x000000FF gives
  // "000000ff".
  char text[9];
  std::snprintf(text, sizeof(text), "%08x", rgba);
  return text;
}

std::optional<uint32_t> LookUpSystemColor(std::string_view name, bool dark) {
  const SystemColor* end = std::end(kSystemColors);
  // Finds the first entry not below the name, which need not be equal: "men" lands on "menu" and
  // is turned down by the comparison below, while "zzz" runs past the end. The end check must come
  // first, as there is no entry to read there.
  const SystemColor* found = std::lower_bound(std::begin(kSystemColors), end, name,
                                              [](const SystemColor& entry, std::string_view key) { return entry.name < key; });
  if (found == end || found->name != name) return std::nullopt;
  return dark ? found->dark : found->light;
}

// Takes a plain number, so values outside 0 to 3 are possible and fall to the default.
std::string MediaAccessStatusText(int32_t status) {
  switch (status) {
    case 0: return "not-determined";
    case 1: return "granted";
    case 2: return "denied";
    case 3: return "restricted";
    default: return "unknown";
  }
}

ScriptSystemSettings::ScriptSystemSettings(v8::Isolate* isolate) : isolate_(isolate) {
  platform::DesktopAppearance::Get().AddObserver(this);
}

// Pairs with the constructor's AddObserver, so the appearance is not left with a dangling
// observer.
ScriptSystemSettings::~ScriptSystemSettings() { platform::DesktopAppearance::Get().RemoveObserver(this); }

// No accent colour gives an empty string. The text has no leading "#", unlike colorByName's.
std::string ScriptSystemSettings::AccentColorHex() {
  const std::optional<uint32_t>& accent = platform::DesktopAppearance::Get().values().accent_color;
  return accent ? FormatAccentColor(*accent) : std::string();
}

void ScriptSystemSettings::OnAppearanceChanged(platform::AppearanceSetting setting) {
  if (setting == platform::AppearanceSetting::kAccentColor) {
    const std::string accent = AccentColorHex();
    // Compares the formatted text, so repeated reports of one colour emit once. The remembered
    // text starts empty: the first report with a colour is emitted, while a first report without
    // one is not. A colour that later disappears is emitted as an empty string.
    if (accent == last_accent_color_) return;
    Emit("accent-updated", &accent);
    last_accent_color_ = accent;
  } else if (setting == platform::AppearanceSetting::kColorScheme || setting == platform::AppearanceSetting::kContrast) {
    // Not filtered for repeats: each report of a scheme or contrast change emits. Settings outside
    // the three tested here emit nothing.
    Emit("color-updated", nullptr);
  }
}

// A null `text` means no extra argument. An empty string cannot stand for that, because it is a
// valid accent value and must reach the listener.
void ScriptSystemSettings::Emit(const char* name, const std::string* text) {
  EmitOnObjectWrapper(isolate_, this, name, [&] {
    std::vector<v8::Local<v8::Value>> args;
    if (text) args.push_back(StringToScript(isolate_, *text));
    return args;
  });
}

WrappableTemplateBuilder ScriptSystemSettings::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                        v8::Local<v8::ObjectTemplate> tmpl) {
  using S = ScriptSystemSettings;
  // Starts from the emitter's template, so the object has the listener methods beside the ones
  // added here. The thrower and isolate parameters are filled in by the binding; scripts pass only
  // the name or type.
  return WrappableTemplateBuilder(
             isolate, GetTypeName(),
             GetEmitterInstanceTemplate(isolate, &kWrapperInfo, GetTypeName(), tmpl->InternalFieldCount()))
      .SetMethod("colorByName", Method(isolate, [](S*, std::string name, ScriptErrorThrower thrower) {
                   return ColorByName(std::move(name), thrower);
                 }))
      .SetMethod("accentColorHex", Method(isolate, [](S* self) { return self->AccentColorHex(); }))
      .SetMethod("mediaAccessState", Method(isolate, [](S*, std::string type, ScriptErrorThrower thrower) {
                   return MediaAccessState(std::move(type), thrower);
                 }))
      .SetMethod("platformFlag", Method(isolate, [](S*) { return true; }))
      .SetMethod("systemSettingFlags", Method(isolate, [](S*, v8::Isolate* isolate) { return SystemSettingFlags(isolate); }));
}

const char* ScriptSystemSettings::GetTypeName() { return kWrapperInfo.type_name; }

void InitSystemSettingsModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                              void*) {
  v8::Isolate* isolate = context->GetIsolate();
  auto* settings = new ScriptSystemSettings(isolate);
  v8::Local<v8::Object> wrapper;
  // The hook is placed only when the export succeeded, since it needs the wrapper handed back
  // through the last argument.
  if (ExportObjectWrapper(context, exports, "systemSettings", settings->GetWrapper(isolate), &wrapper))
    WatchDesktopAppearanceOnFirstListener(isolate, wrapper);
}

BRONTILE_LINKED_MODULE(RegisterSystemSettingsModule, kSystemSettingsModuleName, InitSystemSettingsModule)

}  // namespace runtime
