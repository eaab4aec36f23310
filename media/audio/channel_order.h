// Speaker positions of the channel layouts: where each position sits within a layout's frames.
#ifndef BRONTILE_MEDIA_AUDIO_CHANNEL_ORDER_H_
#define BRONTILE_MEDIA_AUDIO_CHANNEL_ORDER_H_

#include <cstdint>

#include "media/base/audio_format.h"

namespace media {

enum class Channel : int32_t {
  kLeft = 0,
  kRight = 1,
  kCenter = 2,
  kLfe = 3,
  kBackLeft = 4,
  kBackRight = 5,
  kLeftOfCenter = 6,
  kRightOfCenter = 7,
  kBackCenter = 8,
  kSideLeft = 9,
  kSideRight = 10,
};
inline constexpr int32_t kMaxChannel = 10;

// Index of `channel` within the frames of `layout`; -1 when the layout lacks it (and for none,
// unsupported, discrete, bitstream and out-of-range values).
int ChannelOrder(ChannelLayout layout, Channel channel);

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_CHANNEL_ORDER_H_
