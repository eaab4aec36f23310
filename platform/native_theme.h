// What the desktop's theme says about the colours of native user interface.
#ifndef BRONTILE_PLATFORM_NATIVE_THEME_H_
#define BRONTILE_PLATFORM_NATIVE_THEME_H_

namespace platform {

// Whether the desktop's user interface is in dark colours: the toolkit theme named by GTK_THEME
// ("name:variant") is the dark variant, or its name ends in "-dark" (letter case ignored).
bool NativeUiUsesDarkColors();

}  // namespace platform

#endif  // BRONTILE_PLATFORM_NATIVE_THEME_H_
