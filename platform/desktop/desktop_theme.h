// The process's two themes: the native user interface's (window frames, menus) and the pages'
// (their colour scheme). Each keeps a colour source: "system" follows the desktop's appearance
// (desktop_appearance.h), "dark" and "light" force their colours. A theme tells its observers
// when it was updated: by its owner (NotifyObservers) or by a change of the desktop's colour
// scheme or contrast. Main thread only.
#ifndef BRONTILE_PLATFORM_DESKTOP_DESKTOP_THEME_H_
#define BRONTILE_PLATFORM_DESKTOP_DESKTOP_THEME_H_

#include <cstdint>
#include <vector>

#include "platform/desktop/desktop_appearance.h"

namespace platform {

enum class ColorSource : int32_t { kSystem = 0, kDark = 1, kLight = 2 };

class DesktopTheme;

class ThemeObserver {
 public:
  virtual void OnThemeUpdated(DesktopTheme* theme) = 0;

 protected:
  virtual ~ThemeObserver() = default;
};

class DesktopTheme : public AppearanceObserver {
 public:
  static DesktopTheme& NativeUi();
  static DesktopTheme& Web();

  bool ShouldUseDarkColors() const;
  // The same without asking the bus: a "system" source answers what the desktop's appearance
  // already read, else the GTK theme's choice.
  bool ShouldUseDarkColorsWithoutAsking() const;
  ColorSource color_source() const { return color_source_; }
  void set_color_source(ColorSource source) { color_source_ = source; }
  // The desktop asks for high contrast.
  bool PrefersContrast() const;
  // Forced colours: 0 none, 1 active. The desktop has no such mode here.
  int32_t ForcedColorsState() const { return 0; }
  // The desktop asks for less motion (its animations are off).
  bool PrefersReducedMotion() const;

  void NotifyObservers();
  void AddObserver(ThemeObserver* observer);
  void RemoveObserver(ThemeObserver* observer);

  // AppearanceObserver:
  void OnAppearanceChanged(AppearanceSetting setting) override;

 private:
  DesktopTheme() = default;

  ColorSource color_source_ = ColorSource::kSystem;
  std::vector<ThemeObserver*> observers_;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_DESKTOP_DESKTOP_THEME_H_
