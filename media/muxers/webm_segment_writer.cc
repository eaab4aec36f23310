/*
 * Builds a WebM file in memory as nested EBML elements. An element's size comes before its
 * content, so each body is filled in its own buffer first and then wrapped by PutElement. Both
 * frame methods pass through StartBlock, which checks the track and time and decides when a new
 * cluster begins. Finished clusters collect in one buffer, and Finish puts the header, segment
 * information and track entries in front of them.
 */
#include "media/muxers/webm_segment_writer.h"

#include <bit>
#include <cstring>
#include <limits>

namespace media {
namespace {

// An id already contains its own length marker, so its bytes go out unchanged: 0xD7 takes one
// byte, 0x73C5 two and 0x1F43B675 four.
void PutId(std::vector<uint8_t>& out, uint32_t id) {
  int bytes = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(id >> (8 * i)));
}

// Sizes are written in the 8-byte form.
void PutSize(std::vector<uint8_t>& out, uint64_t size) {
  // The leading 0x01 announces eight bytes, leaving seven for the value: 300 is written as 01 00
  // 00 00 00 00 01 2C.
  out.push_back(0x01);
  for (int i = 6; i >= 0; --i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
}

void PutElement(std::vector<uint8_t>& out, uint32_t id, const std::vector<uint8_t>& body) {
  PutId(out, id);
  PutSize(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

void PutUint(std::vector<uint8_t>& out, uint32_t id, uint64_t value) {
  std::vector<uint8_t> body;
  // Uses the fewest bytes that hold the value, and one for zero: 1000 is 03 E8. The limit of 8
  // also keeps the shift below 64 bits.
  int bytes = 1;
  while (bytes < 8 && (value >> (8 * bytes)) != 0) ++bytes;
  for (int i = bytes - 1; i >= 0; --i) body.push_back(static_cast<uint8_t>(value >> (8 * i)));
  PutElement(out, id, body);
}

void PutString(std::vector<uint8_t>& out, uint32_t id, const std::string& text) {
  PutElement(out, id, std::vector<uint8_t>(text.begin(), text.end()));
}

void PutFloat(std::vector<uint8_t>& out, uint32_t id, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  std::vector<uint8_t> body;
  for (int i = 7; i >= 0; --i) body.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  PutElement(out, id, body);
}

// A block's header: track number as a one-byte size-form number, relative time, flags.
std::vector<uint8_t> BlockHeader(uint64_t track, int16_t relative, uint8_t flags) {
  // The 0x80 bit marks a one-byte number, which leaves seven bits for the track: track 1 becomes
  // 0x81. The time is signed, high byte first.
  return {static_cast<uint8_t>(0x80 | track), static_cast<uint8_t>(static_cast<uint16_t>(relative) >> 8),
          static_cast<uint8_t>(relative), flags};
}

constexpr uint64_t kNanosecondsPerTick = 1000000;  // millisecond ticks

}  // namespace

WebmSegmentWriter::WebmSegmentWriter() = default;
WebmSegmentWriter::~WebmSegmentWriter() = default;

uint64_t WebmSegmentWriter::AddVideoTrack(int32_t width, int32_t height, const std::string& codec_id,
                                          bool alpha) {
  // The number is the position in `tracks_` plus one, and StartBlock indexes by it, so entries
  // must not be removed or reordered.
  const uint64_t number = tracks_.size() + 1;
  std::vector<uint8_t> entry;
  PutUint(entry, 0xD7, number);
  PutUint(entry, 0x73C5, number);
  PutUint(entry, 0x83, 1);
  PutString(entry, 0x86, codec_id);
  if (alpha) PutUint(entry, 0x55EE, 1);  // highest block additional id
  std::vector<uint8_t> video;
  PutUint(video, 0xB0, static_cast<uint64_t>(width));
  PutUint(video, 0xBA, static_cast<uint64_t>(height));
  // Marks the track as having alpha; the limit of 1 above matches the additional id that
  // WriteWebmFrame passes.
  if (alpha) PutUint(video, 0x53C0, 1);
  PutElement(entry, 0xE0, video);
  tracks_.push_back({number, true, entry});
  return number;
}

uint64_t WebmSegmentWriter::AddAudioTrack(int32_t sample_rate, int32_t channels,
                                          const std::string& codec_id,
                                          const std::vector<uint8_t>& codec_private) {
  const uint64_t number = tracks_.size() + 1;
  std::vector<uint8_t> entry;
  PutUint(entry, 0xD7, number);
  PutUint(entry, 0x73C5, number);
  PutUint(entry, 0x83, 2);
  PutString(entry, 0x86, codec_id);
  if (!codec_private.empty()) PutElement(entry, 0x63A2, codec_private);
  std::vector<uint8_t> audio;
  PutFloat(audio, 0xB5, sample_rate);
  PutUint(audio, 0x9F, static_cast<uint64_t>(channels));
  PutElement(entry, 0xE1, audio);
  tracks_.push_back({number, false, entry});
  return number;
}

// Must succeed before a block is built: it may close the open cluster, and `relative` is set only
// on success.
bool WebmSegmentWriter::StartBlock(uint64_t track, int64_t timestamp_ns, bool key,
                                   int16_t* relative) {
  // Guards the index into `tracks_` and the unsigned conversion of the time below.
  if (track == 0 || track > tracks_.size() || timestamp_ns < 0) return false;
  const uint64_t ms = static_cast<uint64_t>(timestamp_ns) / kNanosecondsPerTick;
  // Compared with the start of the open cluster, not with the previous frame, so a small step back
  // inside a cluster is accepted. It also keeps the subtraction below from wrapping.
  if (cluster_open_ && ms < cluster_ms_) return false;
  const bool video_key = key && tracks_[track - 1].video;
  // A block stores its time as a signed 16-bit offset. With a cluster at 1000 ms, a frame at 33767
  // still fits and one at 33768 opens a new cluster. A video key frame also opens one, so that it
  // starts a cluster; audio key frames do not.
  if (!cluster_open_ || ms - cluster_ms_ > 32767 || video_key) {
    CloseCluster();
    cluster_open_ = true;
    cluster_ms_ = ms;
    // Written before any block of the cluster, since their times are offsets from it.
    PutUint(cluster_, 0xE7, ms);
  }
  *relative = static_cast<int16_t>(ms - cluster_ms_);
  last_timestamp_ns_ = timestamp_ns;
  return true;
}

bool WebmSegmentWriter::AddFrame(const uint8_t* data, size_t size, uint64_t track,
                                 int64_t timestamp_ns, bool key) {
  int16_t relative = 0;
  if (!StartBlock(track, timestamp_ns, key, &relative)) return false;
  std::vector<uint8_t> block = BlockHeader(track, relative, key ? 0x80 : 0);
  block.insert(block.end(), data, data + size);
  PutElement(cluster_, 0xA3, block);
  return true;
}

bool WebmSegmentWriter::AddFrameWithAdditional(const uint8_t* data, size_t size,
                                               const uint8_t* additional, size_t additional_size,
                                               uint64_t additional_id, uint64_t track,
                                               int64_t timestamp_ns, bool key) {
  int16_t relative = 0;
  if (!StartBlock(track, timestamp_ns, key, &relative)) return false;
  // Flags stay 0 because a block inside a group has no key flag; the reference element below
  // carries that information instead.
  std::vector<uint8_t> block = BlockHeader(track, relative, 0);
  block.insert(block.end(), data, data + size);
  std::vector<uint8_t> group;
  PutElement(group, 0xA1, block);
  std::vector<uint8_t> more;
  PutUint(more, 0xEE, additional_id);
  PutElement(more, 0xA5, std::vector<uint8_t>(additional, additional + additional_size));
  std::vector<uint8_t> additions;
  PutElement(additions, 0xA6, more);
  PutElement(group, 0x75A1, additions);
  if (!key) PutUint(group, 0xFB, 0);  // refers to an earlier frame: not a key frame
  PutElement(cluster_, 0xA0, group);
  return true;
}

void WebmSegmentWriter::CloseCluster() {
  if (!cluster_open_) return;
  PutElement(clusters_, 0x1F43B675, cluster_);
  cluster_.clear();
  cluster_open_ = false;
}

// Works on copies and keeps the closed clusters, so it can be called again; a frame added in
// between starts a new cluster.
std::vector<uint8_t> WebmSegmentWriter::Finish() {
  CloseCluster();
  std::vector<uint8_t> out;
  std::vector<uint8_t> ebml;
  PutUint(ebml, 0x4286, 1);
  PutUint(ebml, 0x42F7, 1);
  PutUint(ebml, 0x42F2, 4);
  PutUint(ebml, 0x42F3, 8);
  PutString(ebml, 0x4282, "webm");
  PutUint(ebml, 0x4287, 4);
  PutUint(ebml, 0x4285, 2);
  PutElement(out, 0x1A45DFA3, ebml);
  std::vector<uint8_t> segment;
  std::vector<uint8_t> info;
  // Must equal the divisor used in StartBlock, or all times in the file would be scaled wrongly.
  PutUint(info, 0x2AD7B1, kNanosecondsPerTick);
  PutString(info, 0x4D80, "Brontile");
  PutString(info, 0x5741, "Brontile");
  PutElement(segment, 0x1549A966, info);
  std::vector<uint8_t> tracks;
  for (const Track& track : tracks_) PutElement(tracks, 0xAE, track.entry);
  PutElement(segment, 0x1654AE6B, tracks);
  // These bytes are already complete cluster elements, so they are appended without another
  // wrapper.
  segment.insert(segment.end(), clusters_.begin(), clusters_.end());
  PutElement(out, 0x18538067, segment);
  return out;
}

}  // namespace media
