/*
 * Keeps a cached copy of four desktop settings and tells observers when one changes. The first use
 * runs Connect, which reads each setting with a blocking call, registers for change signals and
 * then starts the bus thread. Later changes are decoded on that thread into a separate
 * AppearanceValues and posted to the main thread, where Set updates the cache and notifies. Both
 * paths decode through ReadSettingValue, and values_ is touched by the main thread alone once the
 * bus thread runs.
 */
#include "platform/desktop/desktop_appearance.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/desktop/bus_thread.h"
#include "platform/native_theme.h"
#include "platform/notifications/sd_bus_library.h"

namespace platform {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettings[] = "org.freedesktop.portal.Settings";
// Applies to each call. Connect makes four reads in turn, so a portal that never answers can hold
// the caller for about 4 x 2 = 8 seconds.
constexpr uint64_t kPortalReadTimeoutMicroseconds = 2'000'000;

struct SettingName {
  AppearanceSetting setting;
  const char* name_space;
  const char* key;
};
// Connect walks this table for the first reads, and FindSetting searches it for signals. A new
// setting needs a row here and a case in both ReadSettingValue and Set.
constexpr SettingName kSettingNames[] = {
    {AppearanceSetting::kColorScheme, "org.freedesktop.appearance", "color-scheme"},
    {AppearanceSetting::kAccentColor, "org.freedesktop.appearance", "accent-color"},
    {AppearanceSetting::kContrast, "org.freedesktop.appearance", "contrast"},
    {AppearanceSetting::kAnimations, "org.gnome.desktop.interface", "enable-animations"},
};

// Null for a pair that is not in the table, which is how changes of other settings are dropped.
const SettingName* FindSetting(std::string_view name_space, std::string_view key) {
  for (const SettingName& entry : kSettingNames) {
    if (name_space == entry.name_space && key == entry.key) return &entry;
  }
  return nullptr;
}

// Clamps before scaling, so the cast stays within 0..255. Halves round away from zero: 0.5 gives
// 127.5 and so 128.
uint8_t Channel(double value) {
  if (!(value > 0)) return 0;  // NaN too
  if (value >= 1) return 255;
  return static_cast<uint8_t>(std::lround(value * 255.0));
}

}  // namespace

DesktopAppearance& DesktopAppearance::Get() {
  // Never deleted, so references and the `this` held by bus handlers stay valid until the process
  // ends.
  static DesktopAppearance* const appearance = new DesktopAppearance();
  return *appearance;
}

DesktopAppearance::DesktopAppearance() = default;

// Needs at least three components, which ReadSettingValue ensures through the signature. {1, 0.5,
// 0} gives 0xFF8000FF. The casts come before the shifts because 255 << 24 does not fit a signed
// int.
uint32_t DesktopAppearance::AccentFromComponents(const std::vector<double>& c) {
  const uint32_t alpha = c.size() > 3 ? Channel(c[3]) : 255;
  return static_cast<uint32_t>(Channel(c[0])) << 24 | static_cast<uint32_t>(Channel(c[1])) << 16 |
         static_cast<uint32_t>(Channel(c[2])) << 8 | alpha;
}

bool DesktopAppearance::ReadSettingValue(sd_bus_message* m, AppearanceSetting setting, AppearanceValues* out) {
  char type = 0;
  const char* contents = nullptr;
  int depth = 0;
  // Into the variant, and the one inside it that older portals' Read wraps the value in.
  while (SdBus().message_peek_type(m, &type, &contents) > 0 && type == 'v' && depth < 2) {
    if (SdBus().message_enter_container(m, 'v', contents) < 0) return false;
    ++depth;
  }
  if (SdBus().message_peek_type(m, &type, &contents) <= 0) return false;
  // `contents` is null for basic types, and a string_view must not be built from null.
  const std::string_view signature = contents ? contents : "";
  bool read = false;
  switch (setting) {
    case AppearanceSetting::kColorScheme:
    case AppearanceSetting::kContrast: {
      uint32_t value = 0;
      // The type is tested before reading, so a value of another type leaves `out` as it was.
      if (type == 'u' && SdBus().message_read(m, "u", &value) >= 0) {
        (setting == AppearanceSetting::kColorScheme ? out->color_scheme : out->contrast) = value;
        read = true;
      }
      break;
    }
    case AppearanceSetting::kAnimations: {
      int value = 0;
      if (type == 'b' && SdBus().message_read(m, "b", &value) >= 0) {
        out->animations = value != 0;
        read = true;
      }
      break;
    }
    case AppearanceSetting::kAccentColor: {
      // The signature of a struct's contents has one letter per member, so its length is also the
      // number of doubles to read: 3 or 4.
      if (type == 'r' && (signature == "ddd" || signature == "dddd")) {
        std::vector<double> c(signature.size());
        int r = SdBus().message_enter_container(m, 'r', contents);
        // `r` keeps the first failure and the remaining steps are skipped, so a half-read colour
        // is never stored.
        for (double& value : c) {
          if (r >= 0) r = SdBus().message_read(m, "d", &value);
        }
        if (r >= 0) r = SdBus().message_exit_container(m);
        if (r >= 0) {
          out->accent_color = AccentFromComponents(c);
          read = true;
        }
      }
      break;
    }
  }
  for (; depth > 0; --depth) SdBus().message_exit_container(m);
  return read;
}

void DesktopAppearance::Connect() {
  // Set before the bus is opened, so a failed attempt also counts: later callers get the defaults
  // at once instead of trying again.
  connected_ = true;
  bus_ = BusThread::Open(BusKind::kSession);
  if (!bus_) return;
  // The first reads wait on the caller's thread: a portal that does not answer soon counts as none.
  SdBus().set_method_call_timeout(bus_->bus(), kPortalReadTimeoutMicroseconds);
  for (const SettingName& entry : kSettingNames) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (SdBus().call_method(bus_->bus(), kPortal, kPortalPath, kSettings, "Read", &error, &reply, "ss",
                            entry.name_space, entry.key) >= 0)
      ReadSettingValue(reply, entry.setting, &values_);
    SdBus().error_free(&error);
    SdBus().message_unref(reply);
  }
  BusThread* thread = bus_.get();
  // Matches are added before Run(), while this thread still has the bus to itself. The plain
  // `thread` pointer holds because handlers run only on the thread that BusThread's destructor
  // joins.
  thread->MatchSignal(kPortal, kPortalPath, kSettings, "SettingChanged", [this, thread](sd_bus_message* m) {
    const char* name_space = nullptr;
    const char* key = nullptr;
    if (SdBus().message_read(m, "ss", &name_space, &key) < 0 || !name_space || !key) return;
    const SettingName* entry = FindSetting(name_space, key);
    // Decoded into a local because values_ belongs to the main thread. Only the field for this
    // setting is filled.
    AppearanceValues value;
    if (!entry || !ReadSettingValue(m, entry->setting, &value)) return;
    thread->PostToMain([this, setting = entry->setting, value] { Set(setting, value); });
  });
  thread->Run();
}

// Takes over just the field named by `setting`, since the others in `value` are empty and would
// wipe known settings. An equal value ends here without telling observers.
void DesktopAppearance::Set(AppearanceSetting setting, const AppearanceValues& value) {
  auto take = [](auto& field, const auto& new_value) {
    if (field == new_value) return false;
    field = new_value;
    return true;
  };
  bool changed = false;
  switch (setting) {
    case AppearanceSetting::kColorScheme: changed = take(values_.color_scheme, value.color_scheme); break;
    case AppearanceSetting::kAccentColor: changed = take(values_.accent_color, value.accent_color); break;
    case AppearanceSetting::kContrast: changed = take(values_.contrast, value.contrast); break;
    case AppearanceSetting::kAnimations: changed = take(values_.animations, value.animations); break;
  }
  if (!changed) return;
  // Iterates over a copy, as an observer may add or remove observers while told. The lookup skips
  // those removed meanwhile, and those added hear only of the next change.
  const std::vector<AppearanceObserver*> observers = observers_;
  for (AppearanceObserver* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
      observer->OnAppearanceChanged(setting);
  }
}

const AppearanceValues& DesktopAppearance::values() {
  if (!connected_) Connect();
  return values_;
}

bool DesktopAppearance::PrefersDarkColors() {
  const AppearanceValues& v = values();
  // 1 gives true and other non-zero values, such as 2, give false. 0 or no value leaves the choice
  // to the GTK theme.
  if (v.color_scheme && *v.color_scheme != 0) return *v.color_scheme == 1;
  return NativeUiUsesDarkColors();
}

bool DesktopAppearance::PrefersHighContrast() { return values().contrast.value_or(0) == 1; }

// Animations count as on when the portal gave no value.
bool DesktopAppearance::AnimationsEnabled() { return values().animations.value_or(true); }

void DesktopAppearance::Watch() {
  if (!connected_) Connect();
}

void DesktopAppearance::AddObserver(AppearanceObserver* observer) { observers_.push_back(observer); }

void DesktopAppearance::RemoveObserver(AppearanceObserver* observer) { std::erase(observers_, observer); }

}  // namespace platform
