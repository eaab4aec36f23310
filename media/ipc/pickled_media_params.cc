/*
 * Moves media values in and out of pickles as plain sequences of words. The enumeration readers
 * all end in one range check, and floats travel as their raw 32 bits. The writer and reader of the
 * audio parameters walk the same fields in the same order, and that order is the whole format, so
 * a change to one side needs the same change to the other. The reader gathers the fields in locals
 * and builds the record only after the last one has been read.
 */
#include "media/ipc/pickled_media_params.h"

#include <bit>
#include <limits>

#include "base/logging.h"

namespace media {
namespace {

// Needs low <= high. For -1 to 51 the span is 52: a value of -1 lies at distance 0 and 51 at
// distance 52, both accepted, while -2 wraps to 0xffffffff and is refused.
bool ReadInRange(base::PickleIterator* it, int32_t low, int32_t high, int32_t* out) {
  int32_t value = 0;
  if (!it->ReadInt32(&value)) return false;
  // One unsigned comparison of the distance from the low end.
  const uint32_t span = static_cast<uint32_t>(high) - static_cast<uint32_t>(low);
  // The subtraction is done unsigned because the signed one could overflow, which is undefined;
  // unsigned wrapping sends values below the low end to large distances.
  if (static_cast<uint32_t>(value) - static_cast<uint32_t>(low) > span) return false;
  *out = value;
  return true;
}

bool ReadAtMost(base::PickleIterator* it, int32_t high, int32_t* out) {
  return ReadInRange(it, 0, high, out);
}

// Mirrors the bit casts in WritePickledPoint, so a value comes back bit for bit, negative zero
// included.
bool ReadFloat(base::PickleIterator* it, float* out) {
  uint32_t bits = 0;
  if (!it->ReadUInt32(&bits)) return false;
  *out = std::bit_cast<float>(bits);
  return true;
}

}  // namespace

bool ReadPickledEnumMax21(base::PickleIterator* it, int32_t* out) { return ReadAtMost(it, 21, out); }
bool ReadPickledEnumMax1(base::PickleIterator* it, int32_t* out) { return ReadAtMost(it, 1, out); }
bool ReadPickledEnumMax2(base::PickleIterator* it, int32_t* out) { return ReadAtMost(it, 2, out); }
bool ReadPickledEnumMax3(base::PickleIterator* it, int32_t* out) { return ReadAtMost(it, 3, out); }
bool ReadPickledVideoCodec(base::PickleIterator* it, int32_t* out) { return ReadAtMost(it, 10, out); }
bool ReadPickledEnumMax67(base::PickleIterator* it, int32_t* out) { return ReadAtMost(it, 67, out); }
bool ReadPickledVideoProfile(base::PickleIterator* it, int32_t* out) {
  return ReadInRange(it, -1, 51, out);
}
bool ReadPickledEnumMax19(base::PickleIterator* it, int32_t* out) { return ReadAtMost(it, 19, out); }
bool ReadPickledEnumMax9(base::PickleIterator* it, int32_t* out) { return ReadAtMost(it, 9, out); }
bool ReadPickledEnumMax8(base::PickleIterator* it, int32_t* out) { return ReadAtMost(it, 8, out); }
bool ReadPickledEnumMax6(base::PickleIterator* it, int32_t* out) { return ReadAtMost(it, 6, out); }
bool ReadPickledPixelFormat(base::PickleIterator* it, int32_t* out) { return ReadAtMost(it, 39, out); }

void WriteEnumAsPickleInt(base::Pickle* pickle, uint8_t value) {
  pickle->WriteInt32(static_cast<int32_t>(value));
}

void WritePickledPoint(base::Pickle* pickle, const AudioPoint& point) {
  pickle->WriteUInt32(std::bit_cast<uint32_t>(point.x));
  pickle->WriteUInt32(std::bit_cast<uint32_t>(point.y));
  pickle->WriteUInt32(std::bit_cast<uint32_t>(point.z));
}

// Stops at the first coordinate that cannot be read; those before it have already been stored in
// the point.
bool ReadPickledPoint(base::PickleIterator* it, AudioPoint* out) {
  return ReadFloat(it, &out->x) && ReadFloat(it, &out->y) && ReadFloat(it, &out->z);
}

void WritePickledBlock16(base::Pickle* pickle, const AudioHardwareCapabilities& block) {
  pickle->WriteInt32(block.min_frames_per_buffer);
  pickle->WriteInt32(block.max_frames_per_buffer);
  pickle->WriteInt32(block.bitstream_formats);
  pickle->WriteBool(block.require_encapsulation);
}

bool ReadPickledBlock16(base::PickleIterator* it, AudioHardwareCapabilities* out) {
  return it->ReadInt32(&out->min_frames_per_buffer) &&
         it->ReadInt32(&out->max_frames_per_buffer) && it->ReadInt32(&out->bitstream_formats) &&
         it->ReadBool(&out->require_encapsulation);
}

void WritePickledAudioParameters(base::Pickle* pickle, const AudioStreamParameters& params) {
  pickle->WriteInt32(static_cast<int32_t>(params.format));
  pickle->WriteInt32(static_cast<int32_t>(params.channel_layout));
  pickle->WriteInt32(params.sample_rate);
  pickle->WriteInt32(params.frames_per_buffer);
  pickle->WriteInt32(params.channels);
  pickle->WriteInt32(params.effects);
  // The count travels as a signed 32-bit value, so a larger size would be narrowed to a wrong or
  // negative count. The process ends here instead.
  CHECK_LE(params.points.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      << "too many audio points for a pickle";
  pickle->WriteInt32(static_cast<int32_t>(params.points.size()));
  for (const AudioPoint& point : params.points) WritePickledPoint(pickle, point);
  pickle->WriteInt32(params.latency_tag);
  // This word is what ReadPickledOptionalBlock takes as its bool. It has to be written even
  // without a block, or the reader would run past the end of the record.
  pickle->WriteInt32(params.hardware_capabilities.has_value() ? 1 : 0);
  if (params.hardware_capabilities) WritePickledBlock16(pickle, *params.hardware_capabilities);
}

bool ReadPickledPointList(base::PickleIterator* it, std::vector<AudioPoint>* out) {
  int32_t count = 0;
  // At the limit, 178956970 points of 12 bytes take 2147483640 bytes, just under 2^31. The test
  // for negatives also makes the unsigned casts below it exact.
  if (!it->ReadInt32(&count) || count < 0 || count > kMaxPickledPointCount) return false;
  // Twelve bytes a point must still be there before the list grows for them.
  if (static_cast<uint64_t>(count) * 12 > it->RemainingBytes()) return false;
  // Sized in one step, which is reasonable only because the byte check has passed: a count of 3
  // gets here only with at least 36 bytes left.
  out->resize(static_cast<size_t>(count));
  for (AudioPoint& point : *out) {
    if (!ReadPickledPoint(it, &point)) return false;
  }
  return true;
}

bool ReadPickledOptionalBlock(base::PickleIterator* it,
                              std::optional<AudioHardwareCapabilities>* out) {
  bool present = false;
  if (!it->ReadBool(&present)) return false;
  if (!present) return true;
  // Read into a local so that a block cut short never shows up as a present value in the optional.
  AudioHardwareCapabilities block;
  if (!ReadPickledBlock16(it, &block)) return false;
  *out = block;
  return true;
}

bool ReadPickledAudioParameters(base::PickleIterator* it, AudioStreamParameters* out) {
  int32_t format = 0;
  int32_t layout = 0;
  // Format and layout are held as integers until their ranges have been checked; the casts to the
  // enumerations come only when the record is built.
  if (!ReadAtMost(it, kMaxPickledAudioFormat, &format)) return false;
  if (!ReadAtMost(it, kMaxPickledChannelLayout, &layout)) return false;
  int32_t sample_rate = 0;
  int32_t frames_per_buffer = 0;
  int32_t channel_count = 0;
  int32_t effects = 0;
  if (!it->ReadInt32(&sample_rate) || !it->ReadInt32(&frames_per_buffer) ||
      !it->ReadInt32(&channel_count) || !it->ReadInt32(&effects)) {
    return false;
  }
  std::vector<AudioPoint> points;
  if (!ReadPickledPointList(it, &points)) return false;
  int32_t tag = 0;
  if (!ReadAtMost(it, kMaxPickledLatencyTag, &tag)) return false;
  // Starts empty and stays so when the presence word is false, since the optional reader does not
  // touch it in that case.
  std::optional<AudioHardwareCapabilities> block;
  if (!ReadPickledOptionalBlock(it, &block)) return false;

  AudioStreamParameters read(static_cast<AudioStreamFormat>(format),
                             static_cast<ChannelLayout>(layout), sample_rate, frames_per_buffer,
                             block);
  // The channel configuration is the layout with the count that travelled (a discrete layout
  // has no count of its own).
  read.channels = channel_count;
  read.effects = effects;
  read.points = std::move(points);
  read.latency_tag = tag;
  *out = std::move(read);
  // Validity is asked of *out because the local has been moved from. A record that fails has
  // therefore already replaced the caller's value, whereas the earlier refusals leave it as it
  // was.
  return out->IsValid();
}

}  // namespace media
