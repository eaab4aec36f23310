// The style words of a desktop window, with the bit values the desktop gives them, the names the
// window model's state file lists them by, and the frame the desktop draws around a window of a
// style (its frame metrics). Also the values of the window attributes the desktop's compositor
// keeps per window (system backdrop, caption colour).
#ifndef BRONTILE_PLATFORM_WINDOW_WINDOW_STYLES_H_
#define BRONTILE_PLATFORM_WINDOW_WINDOW_STYLES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/window_model.h"

namespace platform {

// Style bits.
inline constexpr uint32_t kStyleMaximizeBox = 0x00010000;
inline constexpr uint32_t kStyleMinimizeBox = 0x00020000;
inline constexpr uint32_t kStyleThickFrame = 0x00040000;
inline constexpr uint32_t kStyleCaption = 0x00C00000;
inline constexpr uint32_t kStyleVisible = 0x10000000;
// A new window's style: caption, thick frame, minimize and maximize boxes.
inline constexpr uint32_t kStyleOverlappedWindow = kStyleCaption | kStyleThickFrame | kStyleMinimizeBox | kStyleMaximizeBox;
static_assert(kStyleOverlappedWindow == kDefaultWindowStyle);

// Extended style bits.
inline constexpr uint32_t kExStyleTransparent = 0x00000020;
inline constexpr uint32_t kExStyleToolWindow = 0x00000080;
inline constexpr uint32_t kExStyleLayered = 0x00080000;
inline constexpr uint32_t kExStyleNoActivate = 0x08000000;

// The state file's names of the bits set in a style word and an extended style word, in the order
// above; bits without a name are left out.
std::vector<std::string> StyleNames(uint32_t style);
std::vector<std::string> ExStyleNames(uint32_t ex_style);

// The frame the desktop draws around the client area of a window of these styles, in
// device-independent units at scale 1: a caption window has a caption bar of 23 (17 for a tool
// window) above its client area and a border of 3 on every side, 8 with a thick (resizing) frame;
// a thick frame alone is a border of 8; a window with neither has no frame.
// (FrameMetrics is in window_model.h.)
inline constexpr int32_t kCaptionHeight = 23;
inline constexpr int32_t kToolCaptionHeight = 17;
inline constexpr int32_t kThickBorder = 8;
inline constexpr int32_t kThinBorder = 3;
FrameMetrics FrameForStyle(uint32_t style, uint32_t ex_style);
// The window rectangle whose client area is `client` (grown by the frame, saturating at the
// 32-bit range).
ScreenRect AdjustRectForStyle(const ScreenRect& client, uint32_t style, uint32_t ex_style);

// The always-on-top layer of the desktop's taskbar: a window of its own in the stacking order,
// found by its window class name.
inline constexpr WindowHandle kTaskbarWindow = 0x7FFFFFFE;
inline constexpr char kTaskbarWindowClass[] = "BrontileTaskbar";

// Compositor attributes of a window.
inline constexpr uint32_t kAttributeDarkMode = 20;
inline constexpr uint32_t kAttributeCaptionColor = 35;
inline constexpr uint32_t kAttributeSystemBackdrop = 38;
// Caption colours: the system's default colour, and no caption colour at all.
inline constexpr uint32_t kCaptionColorDefault = 0xFFFFFFFF;
inline constexpr uint32_t kCaptionColorNone = 0xFFFFFFFE;
// System backdrops: the system decides, none, the main window's, a transient window's, tabbed.
inline constexpr uint32_t kBackdropAuto = 0;
inline constexpr uint32_t kBackdropNone = 1;
inline constexpr uint32_t kBackdropMainWindow = 2;
inline constexpr uint32_t kBackdropTransientWindow = 3;
inline constexpr uint32_t kBackdropTabbedWindow = 4;

// The desktop's system colours by index (ARGB, opaque): button face (15), button text (18) and
// menu text (7) of the default scheme; black for other indexes.
inline constexpr int32_t kSystemColorMenuText = 7;
inline constexpr int32_t kSystemColorButtonFace = 15;
inline constexpr int32_t kSystemColorButtonText = 18;
uint32_t GetSystemColorArgb(int32_t index);

// Display affinities.
inline constexpr uint32_t kDisplayAffinityNone = 0;
inline constexpr uint32_t kDisplayAffinityExcludeFromCapture = 0x11;

}  // namespace platform

#endif  // BRONTILE_PLATFORM_WINDOW_WINDOW_STYLES_H_
