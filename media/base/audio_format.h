// Sample formats and channel layouts of decoded audio, with their sizes, channel counts and names.
#ifndef BRONTILE_MEDIA_BASE_AUDIO_FORMAT_H_
#define BRONTILE_MEDIA_BASE_AUDIO_FORMAT_H_

#include <cstdint>
#include <string_view>

namespace media {

enum class SampleFormat : int32_t {
  kUnknown = 0,
  kU8 = 1,         // unsigned 8-bit, interleaved
  kS16 = 2,        // signed 16-bit, interleaved
  kS32 = 3,        // signed 32-bit, interleaved
  kF32 = 4,        // float, interleaved
  kPlanarS16 = 5,
  kPlanarF32 = 6,
  kPlanarS32 = 7,
  kS24 = 8,        // signed 24-bit in 32-bit words, interleaved
  kPlanarU8 = 9,
  // Compressed bitstreams passed through to a sink.
  kAc3 = 10,
  kEac3 = 11,
  kMpegHAudio = 12,
  kDts = 13,
  kDtsxP2 = 14,
  kIec61937 = 15,
  kDtse = 16,
};
inline constexpr int32_t kMaxSampleFormat = 16;

// Bytes of one sample of one channel; 1 for the bitstream formats, 0 for unknown.
int SampleFormatBytesPerChannel(SampleFormat format);
bool IsPlanarSampleFormat(SampleFormat format);
bool IsBitstreamSampleFormat(SampleFormat format);
std::string_view SampleFormatName(SampleFormat format);

enum class ChannelLayout : int32_t {
  kNone = 0,
  kUnsupported = 1,
  kMono = 2,
  kStereo = 3,
  k2_1 = 4,
  kSurround = 5,     // 3.0
  k4_0 = 6,
  k2_2 = 7,
  kQuad = 8,
  k5_0 = 9,
  k5_1 = 10,
  k5_0Back = 11,
  k5_1Back = 12,
  k7_0 = 13,
  k7_1 = 14,
  k7_1Wide = 15,
  kStereoDownmix = 16,
  k2Point1 = 17,
  k3_1 = 18,
  k4_1 = 19,
  k6_0 = 20,
  k6_0Front = 21,
  kHexagonal = 22,
  k6_1 = 23,
  k6_1Back = 24,
  k6_1Front = 25,
  k7_0Front = 26,
  k7_1WideBack = 27,
  kOctagonal = 28,
  kDiscrete = 29,
  kStereoAndKeyboardMic = 30,
  k4_1QuadSide = 31,
  kBitstream = 32,
  k5_1_4 = 33,
  k1_1 = 34,
};
inline constexpr int32_t kMaxChannelLayout = 34;

// Channels of a layout; 0 for none, unsupported, discrete and bitstream.
int ChannelLayoutChannelCount(ChannelLayout layout);
std::string_view ChannelLayoutName(ChannelLayout layout);
// The usual layout of a channel count (1 mono, 2 stereo, 3 surround, 4 quad, 5 5.0, 6 5.1,
// 7 6.1, 8 7.1); unsupported for counts of 0 or above 8.
ChannelLayout GuessChannelLayout(int channels);

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_AUDIO_FORMAT_H_
