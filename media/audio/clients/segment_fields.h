// Fields of the shared-memory segments that stream clients and device sides exchange, read and
// written at fixed byte offsets in the machine's byte order.
#ifndef BRONTILE_MEDIA_AUDIO_CLIENTS_SEGMENT_FIELDS_H_
#define BRONTILE_MEDIA_AUDIO_CLIENTS_SEGMENT_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/audio/audio_stream_parameters.h"

namespace media {

template <typename T>
T ReadSegmentField(const uint8_t* segment, size_t offset) {
  T value;
  std::memcpy(&value, segment + offset, sizeof value);
  return value;
}

template <typename T>
void WriteSegmentField(uint8_t* segment, size_t offset, T value) {
  std::memcpy(segment + offset, &value, sizeof value);
}

// A header of `header` bytes followed by one buffer of `params` as float channels; ends the
// process when that does not fit in 32 bits.
uint32_t StreamSegmentLength(size_t header, const AudioStreamParameters& params);

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_CLIENTS_SEGMENT_FIELDS_H_
