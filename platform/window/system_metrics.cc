#include "platform/window/system_metrics.h"

#include <cmath>

namespace platform {
namespace {

struct MetricEntry {
  int32_t index;
  int32_t value;
};

constexpr MetricEntry kMetrics[] = {
    {kMetricIconWidth, 32},        {kMetricIconHeight, 32},         {kMetricCaptionHeight, 23},
    {kMetricSizingFrameWidth, 4},  {kMetricSizingFrameHeight, 4},   {kMetricSmallIconWidth, 16},
    {kMetricSmallIconHeight, 16},  {kMetricPaddedBorderWidth, 4},
    {kMetricDoubleClickWidth, 4},  {kMetricDoubleClickHeight, 4},
};

int32_t g_release_ordinal = 0;

}  // namespace

int32_t GetSystemMetric(int32_t index) {
  for (const MetricEntry& entry : kMetrics)
    if (entry.index == index) return entry.value;
  return 0;
}

uint32_t GetDoubleClickTime() { return kDefaultDoubleClickTimeMs; }

int32_t GetDesktopReleaseOrdinal() { return g_release_ordinal ? g_release_ordinal : kDesktopReleaseOrdinal; }

void SetDesktopReleaseOrdinalForTesting(int32_t ordinal) { g_release_ordinal = ordinal; }

int32_t GetFrameThicknessPixels(float scale_factor) {
  const int32_t dip = GetSystemMetric(kMetricSizingFrameWidth) + GetSystemMetric(kMetricPaddedBorderWidth);
  return static_cast<int32_t>(std::lround(dip * (scale_factor > 0 ? scale_factor : 1.0f)));
}

bool ScreenReaderAnnounced() { return false; }

}  // namespace platform
