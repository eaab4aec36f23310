// The desktop's appearance settings from the desktop portal's settings on the session bus
// (org.freedesktop.portal.Settings: "org.freedesktop.appearance" color-scheme, accent-color and
// contrast; "org.gnome.desktop.interface" enable-animations), read when first asked for (or
// watched: Watch) and kept current through the portal's SettingChanged; observers hear of values
// that changed. Without a portal the colour scheme is the GTK theme's (native_theme.h). Main
// thread only.
#ifndef BRONTILE_PLATFORM_DESKTOP_DESKTOP_APPEARANCE_H_
#define BRONTILE_PLATFORM_DESKTOP_DESKTOP_APPEARANCE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus_message;

namespace platform {

class BusThread;

enum class AppearanceSetting { kColorScheme, kAccentColor, kContrast, kAnimations };

struct AppearanceValues {
  // 0 no preference, 1 prefers dark, 2 prefers light.
  std::optional<uint32_t> color_scheme;
  // 0xRRGGBBAA.
  std::optional<uint32_t> accent_color;
  // 0 normal, 1 high contrast.
  std::optional<uint32_t> contrast;
  std::optional<bool> animations;
};

class AppearanceObserver {
 public:
  virtual void OnAppearanceChanged(AppearanceSetting setting) = 0;

 protected:
  virtual ~AppearanceObserver() = default;
};

class DesktopAppearance {
 public:
  static DesktopAppearance& Get();

  const AppearanceValues& values();
  // The portal's dark preference, else the GTK theme's.
  bool PrefersDarkColors();
  bool PrefersHighContrast();
  bool AnimationsEnabled();

  // Connects to the portal now (nothing is asked of the bus before this or a value is read).
  void Watch();
  bool watched() const { return connected_; }
  // Observers hear of changes only once the settings are watched.
  void AddObserver(AppearanceObserver* observer);
  void RemoveObserver(AppearanceObserver* observer);

  // One setting's value of a Read or SettingChanged message, the message at the variant (one
  // variant deep, or two as older portals answer). False for a value of another type.
  static bool ReadSettingValue(sd_bus_message* m, AppearanceSetting setting, AppearanceValues* out);
  // Red, green, blue (and alpha) in 0..1, as 0xRRGGBBAA (opaque without alpha).
  static uint32_t AccentFromComponents(const std::vector<double>& components);

 private:
  DesktopAppearance();
  void Connect();
  void Set(AppearanceSetting setting, const AppearanceValues& value);

  bool connected_ = false;
  AppearanceValues values_;
  std::unique_ptr<BusThread> bus_;
  std::vector<AppearanceObserver*> observers_;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_DESKTOP_DESKTOP_APPEARANCE_H_
