/*
 * Answers questions about sample formats and channel layouts from two constant tables indexed by
 * the enums' numeric values. Each lookup checks the range first, so a value cast from outside data
 * gets a neutral answer rather than a read past the table. Guessing a layout from a channel count
 * is a separate switch, as several layouts share a count.
 */
#include "media/base/audio_format.h"

#include <iterator>

namespace media {

namespace {

struct SampleFormatInfo {
  std::string_view name;
  int bytes;
  bool planar;
  bool bitstream;
};
// The rows must follow the order of SampleFormat, since the enum value is the index: kS24 is 8 and
// finds the ninth row, with 4 bytes because its samples sit in 32-bit words.
constexpr SampleFormatInfo kSampleFormats[] = {
    {"Unknown sample format", 0, false, false},
    {"Unsigned 8-bit with bias of 128", 1, false, false},
    {"Signed 16-bit", 2, false, false},
    {"Signed 32-bit", 4, false, false},
    {"Float 32-bit", 4, false, false},
    {"Signed 16-bit planar", 2, true, false},
    {"Float 32-bit planar", 4, true, false},
    {"Signed 32-bit planar", 4, true, false},
    {"Signed 24-bit", 4, false, false},
    {"Unsigned 8-bit with bias of 128 planar", 1, true, false},
    {"AC3 bitstream", 1, false, true},
    {"E-AC3 bitstream", 1, false, true},
    {"MPEG-H audio bitstream", 1, false, true},
    {"DTS bitstream", 1, false, true},
    {"DTS:X profile 2 bitstream", 1, false, true},
    {"IEC 61937 bitstream", 1, false, true},
    {"DTS Express bitstream", 1, false, true},
};
// Catches a row missing or added without the matching maximum, but not two rows swapped.
static_assert(std::size(kSampleFormats) == kMaxSampleFormat + 1);

// Null for values outside 0 to 16, such as -1 or 17; callers turn that into their own fallback.
// The pointer refers to static data and stays valid.
const SampleFormatInfo* FindFormat(SampleFormat format) {
  auto index = static_cast<int32_t>(format);
  if (index < 0 || index > kMaxSampleFormat) return nullptr;
  return &kSampleFormats[index];
}

struct LayoutInfo {
  std::string_view name;
  int channels;
};
// Indexed by ChannelLayout in the same way: k5_1_4 is 33 and finds 10 channels. A new layout needs
// its row at the position of its value and a new kMaxChannelLayout.
constexpr LayoutInfo kLayouts[] = {
    {"NONE", 0},         {"UNSUPPORTED", 0},   {"MONO", 1},
    {"STEREO", 2},       {"2.1", 3},           {"SURROUND", 3},
    {"4.0", 4},          {"2_2", 4},           {"QUAD", 4},
    {"5.0", 5},          {"5.1", 6},           {"5.0_BACK", 5},
    {"5.1_BACK", 6},     {"7.0", 7},           {"7.1", 8},
    {"7.1_WIDE", 8},     {"STEREO_DOWNMIX", 2}, {"2POINT1", 3},
    {"3_1", 4},          {"4.1", 5},           {"6.0", 6},
    {"6.0_FRONT", 6},    {"HEXAGONAL", 6},     {"6.1", 7},
    {"6.1_BACK", 7},     {"6.1_FRONT", 7},     {"7.0_FRONT", 7},
    {"7.1_WIDE_BACK", 8}, {"OCTAGONAL", 8},    {"DISCRETE", 0},
    {"STEREO_AND_KEYBOARD_MIC", 3}, {"4.1_QUAD_SIDE", 5}, {"BITSTREAM", 0},
    {"5.1.4", 10},       {"1.1", 2},
};
static_assert(std::size(kLayouts) == kMaxChannelLayout + 1);

}  // namespace

int SampleFormatBytesPerChannel(SampleFormat format) {
  const SampleFormatInfo* info = FindFormat(format);
  return info ? info->bytes : 0;
}

bool IsPlanarSampleFormat(SampleFormat format) {
  const SampleFormatInfo* info = FindFormat(format);
  return info && info->planar;
}

bool IsBitstreamSampleFormat(SampleFormat format) {
  const SampleFormatInfo* info = FindFormat(format);
  return info && info->bitstream;
}

// An out-of-range value reads differently from kUnknown, which has a row and a name of its own.
std::string_view SampleFormatName(SampleFormat format) {
  const SampleFormatInfo* info = FindFormat(format);
  return info ? info->name : "Invalid sample format";
}

int ChannelLayoutChannelCount(ChannelLayout layout) {
  auto index = static_cast<int32_t>(layout);
  // The result 0 is ambiguous: it stands for an invalid value as well as for layouts without a
  // fixed count, such as kDiscrete.
  if (index < 0 || index > kMaxChannelLayout) return 0;
  return kLayouts[index].channels;
}

std::string_view ChannelLayoutName(ChannelLayout layout) {
  auto index = static_cast<int32_t>(layout);
  if (index < 0 || index > kMaxChannelLayout) return "INVALID";
  return kLayouts[index].name;
}

// For 1 to 8, the returned layout has exactly the given count, but the way back from a layout may
// differ: k4_0 has 4 channels, and 4 gives kQuad.
ChannelLayout GuessChannelLayout(int channels) {
  switch (channels) {
    case 1: return ChannelLayout::kMono;
    case 2: return ChannelLayout::kStereo;
    case 3: return ChannelLayout::kSurround;
    case 4: return ChannelLayout::kQuad;
    case 5: return ChannelLayout::k5_0;
    case 6: return ChannelLayout::k5_1;
    case 7: return ChannelLayout::k6_1;
    case 8: return ChannelLayout::k7_1;
    default: return ChannelLayout::kUnsupported;
  }
}

}  // namespace media
