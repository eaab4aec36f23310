// Media values that travel as legacy pickles inside payloads: enumerations read back within their
// ranges, the audio stream parameters with their microphone points and optional hardware block,
// and the point list. Readers take (iterator, out value) and return false on refusal, leaving the
// out value unspecified; writers cannot fail.
#ifndef BRONTILE_MEDIA_IPC_PICKLED_MEDIA_PARAMS_H_
#define BRONTILE_MEDIA_IPC_PICKLED_MEDIA_PARAMS_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "base/pickle.h"
#include "media/audio/audio_stream_parameters.h"

namespace media {

// One pickled i32 accepted within a range (an unsigned comparison: negatives fail unless the
// range starts below 0).
bool ReadPickledEnumMax21(base::PickleIterator* it, int32_t* out);
bool ReadPickledEnumMax1(base::PickleIterator* it, int32_t* out);
bool ReadPickledEnumMax2(base::PickleIterator* it, int32_t* out);
bool ReadPickledEnumMax3(base::PickleIterator* it, int32_t* out);
bool ReadPickledVideoCodec(base::PickleIterator* it, int32_t* out);      // 0 to 10
bool ReadPickledEnumMax67(base::PickleIterator* it, int32_t* out);
bool ReadPickledVideoProfile(base::PickleIterator* it, int32_t* out);    // -1 to 51
bool ReadPickledEnumMax19(base::PickleIterator* it, int32_t* out);
bool ReadPickledEnumMax9(base::PickleIterator* it, int32_t* out);
// The command stream's error code (0 to 8) and lost reason (0 to 6).
bool ReadPickledEnumMax8(base::PickleIterator* it, int32_t* out);
bool ReadPickledEnumMax6(base::PickleIterator* it, int32_t* out);
bool ReadPickledPixelFormat(base::PickleIterator* it, int32_t* out);     // 0 to 39

// The 8-bit value zero-extended as a pickled i32.
void WriteEnumAsPickleInt(base::Pickle* pickle, uint8_t value);

// The media library's pickle forms of the record's parts: a point is three 32-bit floats, the
// hardware block four 32-bit words (minimum and maximum frames, bitstream formats, the
// encapsulation flag).
void WritePickledPoint(base::Pickle* pickle, const AudioPoint& point);
bool ReadPickledPoint(base::PickleIterator* it, AudioPoint* out);
void WritePickledBlock16(base::Pickle* pickle, const AudioHardwareCapabilities& block);
bool ReadPickledBlock16(base::PickleIterator* it, AudioHardwareCapabilities* out);

inline constexpr int32_t kMaxPickledAudioFormat = 256;
inline constexpr int32_t kMaxPickledChannelLayout = 33;
inline constexpr int32_t kMaxPickledLatencyTag = 4;
inline constexpr int32_t kMaxPickledPointCount = 178956970;  // 12-byte points within 2^31 bytes

// Format, layout, sample rate, frames per buffer, channel count, effects, the point count and
// points, the latency tag, then 0 or 1 and the block when present.
void WritePickledAudioParameters(base::Pickle* pickle, const AudioStreamParameters& params);
// The same order. Refuses a format above 256 or a layout above 33 before reading on, a tag above
// 4 after the points; the read record must pass the record's validity test.
bool ReadPickledAudioParameters(base::PickleIterator* it, AudioStreamParameters* out);

// A count, then that many points. A count that is negative, above kMaxPickledPointCount or more
// than the remaining bytes could hold is refused before the list is touched.
bool ReadPickledPointList(base::PickleIterator* it, std::vector<AudioPoint>* out);

// A pickled bool: false leaves the optional as it was; true reads the block into it.
bool ReadPickledOptionalBlock(base::PickleIterator* it,
                              std::optional<AudioHardwareCapabilities>* out);

// What the generated pickled-record helpers call (found by argument-dependent lookup).
inline void WritePickle(const AudioStreamParameters& params, base::Pickle* pickle) {
  WritePickledAudioParameters(pickle, params);
}
inline bool ReadPickle(base::PickleIterator* it, AudioStreamParameters* out) {
  return ReadPickledAudioParameters(it, out);
}

}  // namespace media

#endif  // BRONTILE_MEDIA_IPC_PICKLED_MEDIA_PARAMS_H_
