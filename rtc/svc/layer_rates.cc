/*
 * Splits a total bit rate among layers and fits requested layer rates into configured limits, with
 * arithmetic that saturates at the infinity values. The geometric split works in double, truncates
 * through ToRate, then repairs the sum in integers. The limit fitting goes through the layers in
 * order, a carry linking each one to the next.
 */
#include "rtc/svc/layer_rates.h"

#include <cmath>

namespace rtc::svc {
namespace {

// A double to whole bits per second, truncated; values beyond the range saturate (a product with
// an infinite total lands here) rather than converting out of range.
BitsPerSecond ToRate(double value) {
  if (std::isnan(value)) return 0;
  // As a double this literal is 2^63, the first value int64_t cannot hold, so the test has to be
  // >= to keep the cast below in range.
  if (value >= 9223372036854775807.0) return kPlusInfiniteRate;
  if (value <= -9223372036854775808.0) return kMinusInfiniteRate;
  return static_cast<BitsPerSecond>(value);
}

}  // namespace

BitsPerSecond AddRates(BitsPerSecond a, BitsPerSecond b) {
  if (a == kPlusInfiniteRate || b == kPlusInfiniteRate) return kPlusInfiniteRate;
  if (a == kMinusInfiniteRate || b == kMinusInfiniteRate) return kMinusInfiniteRate;
  BitsPerSecond sum;
  // A sum overflows only when both operands have the same sign, so the sign of a tells the
  // direction.
  if (__builtin_add_overflow(a, b, &sum)) return a > 0 ? kPlusInfiniteRate : kMinusInfiniteRate;
  return sum;
}

BitsPerSecond SubtractRates(BitsPerSecond a, BitsPerSecond b) {
  if (a == kPlusInfiniteRate || b == kMinusInfiniteRate) return kPlusInfiniteRate;
  if (a == kMinusInfiniteRate || b == kPlusInfiniteRate) return kMinusInfiniteRate;
  BitsPerSecond difference;
  if (__builtin_sub_overflow(a, b, &difference))
    return a > 0 ? kPlusInfiniteRate : kMinusInfiniteRate;
  return difference;
}

std::vector<BitsPerSecond> SplitRateGeometrically(uint32_t layer_count, BitsPerSecond total) {
  std::vector<BitsPerSecond> rates;
  if (layer_count == 0) return rates;
  rates.reserve(layer_count);
  double sum = 0;
  for (uint32_t i = 0; i < layer_count; ++i) sum += std::pow(kGeometricRateRatio, i);
  for (uint32_t i = 0; i < layer_count; ++i) {
    const double weight = std::pow(kGeometricRateRatio, layer_count - 1 - i);
    const BitsPerSecond weighted = ToRate(weight * static_cast<double>(total));
    rates.push_back(ToRate(static_cast<double>(weighted) / sum));
  }
  // Three layers and a total of 1000: the weights 2.25, 1.5 and 1 over 4.75 truncate to 473, 315
  // and 210, which add up to 998, so the last layer ends at 212.
  BitsPerSecond assigned = 0;
  for (BitsPerSecond rate : rates) assigned = AddRates(assigned, rate);
  if (assigned < total)
    rates.back() = AddRates(rates.back(), SubtractRates(total, assigned));
  else if (assigned > total)
    rates.back() = SubtractRates(rates.back(), SubtractRates(assigned, total));
  return rates;
}

std::vector<BitsPerSecond> DistributeLayerRates(const LayerRateSettings& settings,
                                                size_t first_layer,
                                                const std::vector<BitsPerSecond>& requested) {
  std::vector<BitsPerSecond> rates;
  if (requested.empty()) return rates;
  rates.reserve(requested.size());
  BitsPerSecond carry = 0;
  for (size_t i = 0; i < requested.size(); ++i) {
    if (first_layer + i >= settings.layers.size()) break;
    const LayerRateLimits& limits = settings.layers[first_layer + i];
    const BitsPerSecond max = static_cast<BitsPerSecond>(limits.max_kbps) * 1000;
    const BitsPerSecond min = static_cast<BitsPerSecond>(limits.min_kbps) * 1000;
    // Infinity has no remainder to work out, so this layer and each one after it get their
    // maximum, with no minimum check.
    if (requested[i] == kPlusInfiniteRate || carry == kPlusInfiniteRate) {
      rates.push_back(max);
      carry = kPlusInfiniteRate;
      continue;
    }
    const BitsPerSecond available = AddRates(requested[i], carry);
    if (available < min) {
      if (requested.size() == 1) return requested;
      return rates;
    }
    // With a maximum of 500 kbps, 700000 available gives this layer 500000 and carries 200000 to
    // the next.
    if (available > max) {
      rates.push_back(max);
      carry = SubtractRates(available, max);
    } else {
      rates.push_back(available);
      carry = 0;
    }
  }
  return rates;
}

}  // namespace rtc::svc
