// Frame headers of the self-delimiting audio formats: the 4-byte MPEG-1/2/2.5 audio header
// (layers I to III) and the 7- or 9-byte ADTS header of AAC.
#ifndef BRONTILE_MEDIA_PARSERS_MPEG_MPEG_AUDIO_HEADER_H_
#define BRONTILE_MEDIA_PARSERS_MPEG_MPEG_AUDIO_HEADER_H_

#include <cstdint>
#include <vector>

#include "media/base/audio_format.h"
#include "media/base/media_log.h"

namespace media {

struct MpegAudioFrameHeader {
  int32_t version = 0;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1 (1 reserved)
  int32_t layer = 0;    // 1 Layer III, 2 Layer II, 3 Layer I (0 reserved)
  int32_t frame_size = 0;
  int32_t sample_rate = 0;
  int32_t channel_mode = 0;  // 3 = single channel
  ChannelLayout channel_layout = ChannelLayout::kNone;
  int32_t sample_count = 0;
};

inline constexpr int32_t kMpegVersion25 = 0;
inline constexpr int32_t kMpegVersion2 = 2;
inline constexpr int32_t kMpegVersion1 = 3;
inline constexpr int32_t kMpegLayer3 = 1;
inline constexpr int32_t kMpegLayer2 = 2;
inline constexpr int32_t kMpegLayer1 = 3;

// The 64-character notice that the last limited message of a parser carries.
extern const char kMpegAudioSuppressedNotice[];

// Decodes `data[0..3]`. Bad headers write a limited message (at most five per `counter`) to `log`
// when both are given. `header` may be null.
bool ParseMpegAudioHeader(MediaEventLog* log, uint64_t* counter, const uint8_t* data,
                          MpegAudioFrameHeader* header);

// Whether `data[0..3]` is a valid MPEG audio frame header; nothing is logged.
bool IsMpegAudioFrameHeader(const uint8_t* data);

// What a frame-header operation reports of one frame.
struct AudioFrameInfo {
  int32_t frame_size = 0;
  int32_t sample_rate = 0;
  ChannelLayout channel_layout = ChannelLayout::kNone;
  int32_t sample_count = 0;
  bool metadata_frame = false;
  std::vector<uint8_t> extra_data;
};

// The MPEG audio frame-header operation: 0 needs more data, -1 is an error, otherwise the header
// bytes examined (4, or 4 + side information + 4 for a "Xing"/"Info" metadata frame).
int32_t ParseMpeg1FrameHeader(MediaEventLog* log, uint64_t* counter, const uint8_t* data,
                              int size, AudioFrameInfo* info);

// The ADTS frame-header operation: 0 below 7 bytes, -1 for a bad header, otherwise 7 or 9 (with
// the CRC). Appends the two-byte AudioSpecificConfig to `info->extra_data`.
int32_t ParseAdtsFrameHeader(MediaEventLog* log, uint64_t* counter, const uint8_t* data, int size,
                             AudioFrameInfo* info);

}  // namespace media

#endif  // BRONTILE_MEDIA_PARSERS_MPEG_MPEG_AUDIO_HEADER_H_
