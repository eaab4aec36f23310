// A video frame's colour space as its 40-byte payload struct (ipc/bindings/defs/media/
// color_space.toml): the four enumerations as i32 values and the sixteen custom parameters as
// the primary matrix (the first nine) and the transfer parameters (the last seven).
#ifndef BRONTILE_MEDIA_IPC_COLOR_SPACE_PAYLOAD_H_
#define BRONTILE_MEDIA_IPC_COLOR_SPACE_PAYLOAD_H_

#include <cstdint>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "media/base/video_color.h"

namespace media {

inline constexpr uint32_t kMaxWirePrimaries = 15;
inline constexpr uint32_t kMaxWireTransfer = 25;
inline constexpr uint32_t kMaxWireMatrix = 11;
inline constexpr uint32_t kMaxWireRange = 3;

// A value above its enumeration's wire maximum is reported and sent as 0.
void SerializeColorSpace(const VideoColorSpace& color_space,
                         ::ipc::bindings::PayloadFragment* fragment);
// The struct at `at` (validated): false for a value outside the wire ranges, an absent or
// short float array.
bool ReadColorSpacePayload(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                           VideoColorSpace* out);

}  // namespace media

#endif  // BRONTILE_MEDIA_IPC_COLOR_SPACE_PAYLOAD_H_
