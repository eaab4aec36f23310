/*
 * Judges the theme by how the value of GTK_THEME ends.
 */
#include "platform/native_theme.h"

#include <optional>
#include <string>
#include <string_view>

#include "absl/strings/ascii.h"
#include "base/environment.h"

namespace platform {

bool NativeUiUsesDarkColors() {
  std::optional<std::string> theme = base::GetEnv("GTK_THEME");
  if (!theme) return false;
  // Lower-casing first lets "Adwaita:Dark" match ":dark"; an unset variable counts as not dark.
  const std::string name = absl::AsciiStrToLower(*theme);
  const std::string_view view(name);
  return view.ends_with(":dark") || view.ends_with("-dark");
}

}  // namespace platform
