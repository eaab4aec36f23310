// The desktop's system metrics that the window frame and input code ask for, from one table: the
// caption height, the sizing frame, the padded border, the icon sizes and the double-click
// rectangle, in device-independent units at scale 1 (the values of the desktop's default theme),
// the double-click time, and the release ordinal of the desktop (this build answers the newest
// behaviour). Also the frame thickness of a display in pixels.
#ifndef BRONTILE_PLATFORM_WINDOW_SYSTEM_METRICS_H_
#define BRONTILE_PLATFORM_WINDOW_SYSTEM_METRICS_H_

#include <cstdint>

namespace platform {

// Metric indexes as the desktop numbers them.
inline constexpr int32_t kMetricIconWidth = 11;
inline constexpr int32_t kMetricIconHeight = 12;
inline constexpr int32_t kMetricCaptionHeight = 4;
inline constexpr int32_t kMetricSizingFrameWidth = 32;
inline constexpr int32_t kMetricSizingFrameHeight = 33;
inline constexpr int32_t kMetricSmallIconWidth = 49;
inline constexpr int32_t kMetricSmallIconHeight = 50;
inline constexpr int32_t kMetricPaddedBorderWidth = 92;
// The rectangle around a click that a second click must fall in to make a double click.
inline constexpr int32_t kMetricDoubleClickWidth = 36;
inline constexpr int32_t kMetricDoubleClickHeight = 37;

// The metric in device-independent units; 0 for an index the table does not have.
int32_t GetSystemMetric(int32_t index);

// The longest time between two clicks of a double click, in milliseconds (the desktop's default).
inline constexpr uint32_t kDefaultDoubleClickTimeMs = 500;
uint32_t GetDoubleClickTime();

// The release ordinal of the desktop: 16 and above draw dark title bars, 22 and above rounded
// caption glyphs. This build answers the newest.
inline constexpr int32_t kDesktopReleaseOrdinal = 22;
inline constexpr int32_t kDarkTitleBarReleaseOrdinal = 16;
inline constexpr int32_t kRoundedGlyphReleaseOrdinal = 22;
int32_t GetDesktopReleaseOrdinal();
// Overrides the answer (tests); 0 goes back to kDesktopReleaseOrdinal.
void SetDesktopReleaseOrdinalForTesting(int32_t ordinal);

// The thickness of a resizable window's frame on a display of that scale, in device pixels: the
// sizing frame plus the padded border, scaled and rounded.
int32_t GetFrameThicknessPixels(float scale_factor);

// Whether a screen reader announced itself to the desktop. Screen readers announce themselves on
// the desktop's accessibility bus, which this build does not reach: the answer is always no.
bool ScreenReaderAnnounced();

}  // namespace platform

#endif  // BRONTILE_PLATFORM_WINDOW_SYSTEM_METRICS_H_
