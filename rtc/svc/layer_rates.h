// Dividing a scalably coded stream's bit rate among its layers.
#ifndef BRONTILE_RTC_SVC_LAYER_RATES_H_
#define BRONTILE_RTC_SVC_LAYER_RATES_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace rtc::svc {

// Bits per second; the largest value stands for plus infinity, the smallest for minus infinity.
using BitsPerSecond = int64_t;
inline constexpr BitsPerSecond kPlusInfiniteRate = std::numeric_limits<int64_t>::max();
inline constexpr BitsPerSecond kMinusInfiniteRate = std::numeric_limits<int64_t>::min();

// Sums and differences that keep infinities (plus wins over minus) and saturate.
BitsPerSecond AddRates(BitsPerSecond a, BitsPerSecond b);
BitsPerSecond SubtractRates(BitsPerSecond a, BitsPerSecond b);

// Each layer gets kGeometricRateRatio times the share of the layer above it; the rounding
// remainder goes to the last layer, so the rates add up to the total.
inline constexpr double kGeometricRateRatio = 1.5;
std::vector<BitsPerSecond> SplitRateGeometrically(uint32_t layer_count, BitsPerSecond total);

// The per-layer limits of the codec settings, in kilobits per second.
struct LayerRateLimits {
  uint32_t max_kbps = 0;
  uint32_t min_kbps = 0;
};

struct LayerRateSettings {
  std::vector<LayerRateLimits> layers;
};

// Fits the requested rates, entry i for settings layer first_layer + i, into each layer's limits,
// carrying what a layer cannot use to the next. The first layer that cannot reach its minimum
// ends the list (a lone request is returned as it is); so does running out of settings layers.
std::vector<BitsPerSecond> DistributeLayerRates(const LayerRateSettings& settings,
                                                size_t first_layer,
                                                const std::vector<BitsPerSecond>& requested);

}  // namespace rtc::svc

#endif  // BRONTILE_RTC_SVC_LAYER_RATES_H_
