/*
 * Answers what a theme should look like from its own colour source and the shared
 * DesktopAppearance, and passes appearance changes on to theme observers. A theme is registered
 * with DesktopAppearance only while it has observers of its own.
 */
#include "platform/desktop/desktop_theme.h"

#include <algorithm>

#include "platform/native_theme.h"

namespace platform {

DesktopTheme& DesktopTheme::NativeUi() {
  static DesktopTheme* const theme = new DesktopTheme();
  return *theme;
}

DesktopTheme& DesktopTheme::Web() {
  static DesktopTheme* const theme = new DesktopTheme();
  return *theme;
}

bool DesktopTheme::ShouldUseDarkColors() const {
  switch (color_source_) {
    case ColorSource::kDark: return true;
    case ColorSource::kLight: return false;
    default: return DesktopAppearance::Get().PrefersDarkColors();
  }
}

bool DesktopTheme::ShouldUseDarkColorsWithoutAsking() const {
  // Once the appearance is watched its values are cached, so the full answer costs no bus call. A
  // forced source never needs one.
  if (color_source_ != ColorSource::kSystem || DesktopAppearance::Get().watched()) return ShouldUseDarkColors();
  return NativeUiUsesDarkColors();
}

bool DesktopTheme::PrefersContrast() const { return DesktopAppearance::Get().PrefersHighContrast(); }

bool DesktopTheme::PrefersReducedMotion() const { return !DesktopAppearance::Get().AnimationsEnabled(); }

void DesktopTheme::NotifyObservers() {
  // The copy and the lookup let an observer remove itself or another while told.
  const std::vector<ThemeObserver*> observers = observers_;
  for (ThemeObserver* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) observer->OnThemeUpdated(this);
  }
}

void DesktopTheme::AddObserver(ThemeObserver* observer) {
  // Only the first observer registers the theme, which keeps it from being told twice of one
  // change.
  if (observers_.empty()) DesktopAppearance::Get().AddObserver(this);
  observers_.push_back(observer);
}

void DesktopTheme::RemoveObserver(ThemeObserver* observer) {
  std::erase(observers_, observer);
  if (observers_.empty()) DesktopAppearance::Get().RemoveObserver(this);
}

void DesktopTheme::OnAppearanceChanged(AppearanceSetting setting) {
  // An accent colour change is left out, as no answer of this class depends on it.
  if (setting == AppearanceSetting::kColorScheme || setting == AppearanceSetting::kContrast ||
      setting == AppearanceSetting::kAnimations)
    NotifyObservers();
}

}  // namespace platform
