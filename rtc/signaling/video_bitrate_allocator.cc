/*
 * Splits a total bitrate over layers in doubling shares, and supplies the factory that does it.
 */
#include "rtc/signaling/video_bitrate_allocator.h"

namespace rtc {

std::vector<uint32_t> DefaultVideoBitrateAllocatorFactory::Allocate(uint32_t total_bps, size_t layers) const {
  std::vector<uint32_t> rates(layers, 0);
  if (layers == 0 || layers > 31) return rates;
  // Shares 1, 2, 4, ... of (2^layers - 1).
  const uint64_t shares = (uint64_t{1} << layers) - 1;
  uint64_t given = 0;
  for (size_t i = 0; i < layers; ++i) {
    rates[i] = static_cast<uint32_t>(uint64_t{total_bps} * (uint64_t{1} << i) / shares);
    given += rates[i];
  }
  // Division rounds down: 1000 over 3 layers gives 142, 285 and 571, and the 2 left over raise the
  // top to 573.
  rates.back() += static_cast<uint32_t>(total_bps - given);
  return rates;
}

std::unique_ptr<VideoBitrateAllocatorFactory> CreateDefaultVideoBitrateAllocatorFactory() {
  return std::make_unique<DefaultVideoBitrateAllocatorFactory>();
}

}  // namespace rtc
