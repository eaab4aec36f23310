// One input of the frame-data readers: the bytes become a payload struct read as the texture
// alternative and as a whole video frame payload (validated, then read; and read unvalidated when
// its union tag is one the reader knows, since the reader checks every bound itself), and the
// first words become a shared-memory frame's offsets, strides and mapping size. Shared by the
// harness and the corpus test of media/ipc.
#ifndef BRONTILE_FUZZ_MEDIA_FRAME_DATA_FEED_H_
#define BRONTILE_FUZZ_MEDIA_FRAME_DATA_FEED_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/validation/validation_context.h"
#include "media/ipc/frame_planes.h"
#include "media/ipc/video_frame_payload.h"

namespace fuzz {

inline void FeedFrameData(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return;
  ::ipc::bindings::Message m(0, 0);
  const uint32_t room = static_cast<uint32_t>((size + 7) & ~size_t{7});
  const uint32_t at = m.Allocate(room == 0 ? 8 : room);
  if (size > 0) std::memcpy(m.data() + at, data, size);
  ::ipc::bindings::PayloadReader reader(&m);
  media::TextureFrameDataValue value;
  if (media::ReadTextureFrameData(reader, at, &value)) {
    FUZZ_ASSERT(value.holders.size() == 4);
  }

  ::ipc::bindings::ValidationContext context(m.data(), m.size(), m.handle_count(),
                                             m.associated_count());
  context.claimed_end = context.data_begin() + at;
  ::ipc::bindings::ValidateVideoFramePayload(m.data() + at, &context);
  uint32_t tag = 4;
  if (size >= 56) std::memcpy(&tag, data + 52, 4);
  if (context.error() == 0 || tag <= 3) {
    media::VideoFrameRef frame;
    if (media::ReadVideoFramePayload(reader, at, &frame)) FUZZ_ASSERT(frame);
  }

  if (size < 2) return;
  const size_t planes = data[0] % 5;
  const size_t strides = data[1] % 5;
  std::vector<uint32_t> offsets;
  std::vector<int32_t> stride_list(strides, 16);
  for (size_t i = 0; i < planes && 2 + 4 * (i + 1) <= size; ++i) {
    uint32_t offset;
    std::memcpy(&offset, data + 2 + 4 * i, 4);
    offsets.push_back(offset);
  }
  std::vector<media::FramePlaneSpan> spans;
  const uint64_t mapping = size * 64;
  if (media::ComputeSharedMemoryPlanes(offsets, stride_list, mapping, &spans)) {
    uint64_t total = 0;
    for (const media::FramePlaneSpan& span : spans) {
      FUZZ_ASSERT(span.offset + span.size <= mapping);
      total += span.size;
    }
    FUZZ_ASSERT(total <= mapping);
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_MEDIA_FRAME_DATA_FEED_H_
