// What makes the bitrate allocators of a connection's video channels: the connection's set-up
// takes one from its dependencies, or makes the default one, and channel creation receives it.
#ifndef BRONTILE_RTC_SIGNALING_VIDEO_BITRATE_ALLOCATOR_H_
#define BRONTILE_RTC_SIGNALING_VIDEO_BITRATE_ALLOCATOR_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace rtc {

class VideoBitrateAllocatorFactory {
 public:
  virtual ~VideoBitrateAllocatorFactory() = default;
  // The rates of `layers` simulcast or spatial layers that share `total_bps`, lowest layer first.
  virtual std::vector<uint32_t> Allocate(uint32_t total_bps, size_t layers) const = 0;
};

// Gives each layer twice the rate of the one below it, as video layers of doubling resolution
// roughly need.
std::unique_ptr<VideoBitrateAllocatorFactory> CreateDefaultVideoBitrateAllocatorFactory();

}  // namespace rtc

#endif  // BRONTILE_RTC_SIGNALING_VIDEO_BITRATE_ALLOCATOR_H_
