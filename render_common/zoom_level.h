// Zoom levels and factors: a factor is the zoom base raised to the level, so level 0 is 100 % and
// each level step multiplies the size by the base.
#ifndef BRONTILE_RENDER_COMMON_ZOOM_LEVEL_H_
#define BRONTILE_RENDER_COMMON_ZOOM_LEVEL_H_

#include <cmath>

namespace render_common {

inline constexpr double kZoomBase = 1.2;
// The smallest zoom factor (2^-52): below it a factor has no level.
inline constexpr double kMinimumZoomFactor = 2.220446049250313e-16;

inline double ZoomLevelToFactor(double level) { return std::pow(kZoomBase, level); }
inline double ZoomFactorToLevel(double factor) { return std::log(factor) / std::log(kZoomBase); }

// Zoom levels and factors within this of each other are the same (a NaN difference never is).
inline constexpr double kZoomEpsilon = 0.001;
inline bool DoublesNearlyEqual(double a, double b) { return std::fabs(a - b) <= kZoomEpsilon; }

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_ZOOM_LEVEL_H_
