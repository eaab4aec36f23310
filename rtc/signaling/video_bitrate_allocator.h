// The default maker of the bitrate allocators of a connection's video channels: the connection's
// set-up takes one from its dependencies, or makes this one, and channel creation receives it.
#ifndef BRONTILE_RTC_SIGNALING_VIDEO_BITRATE_ALLOCATOR_H_
#define BRONTILE_RTC_SIGNALING_VIDEO_BITRATE_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtc/peer_connection/connection_dependencies.h"

namespace rtc {

// Gives each layer twice the rate of the one below it, as video layers of doubling resolution
// roughly need.
class DefaultVideoBitrateAllocatorFactory final : public VideoBitrateAllocatorFactory {
 public:
  // The rates of `layers` simulcast or spatial layers that share `total_bps`, lowest layer first;
  // the rounding remainder goes to the top layer. Zeros for more than 31 layers.
  std::vector<uint32_t> Allocate(uint32_t total_bps, size_t layers) const;
};

std::unique_ptr<VideoBitrateAllocatorFactory> CreateDefaultVideoBitrateAllocatorFactory();

}  // namespace rtc

#endif  // BRONTILE_RTC_SIGNALING_VIDEO_BITRATE_ALLOCATOR_H_
