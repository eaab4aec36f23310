// Frames for track-buffer tests.
#ifndef BRONTILE_MEDIA_SOURCE_TESTS_SOURCE_TEST_UTIL_H_
#define BRONTILE_MEDIA_SOURCE_TESTS_SOURCE_TEST_UTIL_H_

#include <vector>

#include "media/base/parsed_buffer.h"

namespace media {

inline MediaTime Us(int64_t us) { return MediaTime::Microseconds(us); }

// A frame of `size` bytes; the decode timestamp defaults to the presentation timestamp.
inline ParsedBufferRef MakeFrame(int64_t pts, int64_t duration, bool key,
                                 StreamType type = StreamType::kVideo, size_t size = 10,
                                 int64_t dts = MediaTime::kMinUs) {
  std::vector<uint8_t> bytes(size, 0);
  ParsedBufferRef frame = ParsedMediaBuffer::Create(bytes.data(), size, key, type, 1);
  frame->SetTimestamp(Us(pts));
  frame->SetDecodeTimestamp(Us(dts == MediaTime::kMinUs ? pts : dts));
  frame->set_duration(Us(duration));
  frame->SetConfigId(0);
  return frame;
}

// Frames every `step` us from `start`, a key frame every `gop` frames.
inline ParsedBufferQueue MakeFrames(int64_t start, int count, int64_t step, int gop,
                                    StreamType type = StreamType::kVideo, size_t size = 10) {
  ParsedBufferQueue frames;
  for (int i = 0; i < count; ++i) {
    frames.push_back(MakeFrame(start + i * step, step, i % gop == 0, type, size));
  }
  return frames;
}

inline std::vector<int64_t> Timestamps(const ParsedBufferQueue& frames) {
  std::vector<int64_t> out;
  for (const ParsedBufferRef& frame : frames) out.push_back(frame->timestamp().InMicroseconds());
  return out;
}

}  // namespace media

#endif  // BRONTILE_MEDIA_SOURCE_TESTS_SOURCE_TEST_UTIL_H_
