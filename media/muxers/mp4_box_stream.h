// Writing fragmented MP4 files: the big-endian box stream with back-patched sizes, the records of
// the movie, its tracks, fragments and random-access entries, and the writers that serialise them.
#ifndef BRONTILE_MEDIA_MUXERS_MP4_BOX_STREAM_H_
#define BRONTILE_MEDIA_MUXERS_MP4_BOX_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media/base/media_time.h"
#include "media/parsers/mp4/avc.h"

namespace media::mp4 {

// The fixed compressor name of every video sample entry this writer makes.
inline constexpr char kMp4CompressorName[] = "Pelvanta";

constexpr uint32_t FourCcValue(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

class BoxWriteStream {
 public:
  BoxWriteStream();
  // Writes into `storage`, whose capacity is kept (its bytes are not).
  explicit BoxWriteStream(std::vector<uint8_t> storage);

  void OpenBox(uint32_t type);
  void OpenFullBox(uint32_t type, uint32_t flags, uint8_t version);
  // Writes the size of the innermost open box into its first four bytes.
  void CloseBox();

  void WriteU8(uint8_t value);
  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  void WriteU64(uint64_t value);
  void WriteBytes(std::span<const uint8_t> bytes);
  // Patches four bytes already written, at `offset` from the start of the stream.
  void WriteU32At(uint32_t value, uint64_t offset);

  // Makes room for `bytes` more without growing on the way.
  void ReserveMore(size_t bytes);

  uint64_t position() const { return position_; }
  size_t open_boxes() const { return open_.size(); }
  // The bytes written; the stream is empty afterwards and starts over on the next write.
  std::vector<uint8_t> Flush();

 private:
  uint8_t* Reserve(size_t bytes);

  std::vector<uint8_t> buffer_;
  uint64_t position_ = 0;
  std::vector<uint64_t> open_;
};

// 'stsd' content: one sample entry, visual or audio.
struct VisualSampleEntryRecord {
  int32_t width = 0;
  int32_t height = 0;
  std::string compressor_name;
  AvcDecoderConfigRecord avc_config;
};
struct AudioSampleEntryRecord {
  std::vector<uint8_t> entry;  // the whole sample entry box ('mp4a' or 'Opus')
};
struct MuxerCodecConfig {
  uint32_t entry_count = 1;
  std::optional<VisualSampleEntryRecord> visual;
  std::optional<AudioSampleEntryRecord> audio;
};
void CopyMuxerCodecConfig(MuxerCodecConfig* destination, const MuxerCodecConfig& source);
void DestroyMuxerCodecConfig(MuxerCodecConfig* config);

struct Mp4FileTypeRecord {
  uint32_t major_brand = 0;
  uint32_t minor_version = 0;
  std::vector<uint32_t> compatible_brands;
};
void FillFileTypeRecord(Mp4FileTypeRecord* record);

struct Mp4TrackHeaderRecord {
  uint8_t version = 0;
  uint32_t flags = 0;
  uint32_t track_id = 0;
  MediaTime duration;
  bool is_audio = false;
  int32_t width = 0;
  int32_t height = 0;
};

// Times are seconds since 1970-01-01 00:00:00 UTC.
struct Mp4MediaHeaderRecord {
  double creation_time = 0;
  double modification_time = 0;
  uint32_t timescale = 0;
  MediaTime duration;
  std::string language = "und";
};

struct Mp4HandlerRecord {
  uint32_t handler_type = 0;
  std::string name;
};

struct Mp4MediaHeaderFlags {
  uint8_t version = 0;
  uint32_t flags = 0;
};

struct Mp4SampleTableRecord {
  MuxerCodecConfig description;
};

struct Mp4TrackRecord {
  Mp4TrackHeaderRecord header;
  Mp4MediaHeaderRecord media_header;
  Mp4HandlerRecord handler;
  std::optional<Mp4MediaHeaderFlags> video_header;
  std::optional<Mp4MediaHeaderFlags> sound_header;
  uint32_t data_entries = 0;
  Mp4SampleTableRecord sample_table;
};

struct Mp4TrackExtendsRecord {
  uint8_t version = 0;
  uint32_t flags = 0;
  uint32_t track_id = 0;
  uint32_t default_sample_description_index = 0;
  uint32_t default_sample_duration = 0;
  uint32_t default_sample_size = 0;
  uint32_t default_sample_flags = 0;
};

struct Mp4MovieRecord {
  uint32_t timescale = 1000;
  MediaTime duration;
  double creation_time = 0;
  std::vector<Mp4TrackRecord> tracks;
  std::vector<Mp4TrackExtendsRecord> track_extends;
};

inline constexpr uint32_t kTrackFragmentHeaderFlags = 0x020020;
inline constexpr uint32_t kVideoDefaultSampleFlags = 0x01010000;
inline constexpr uint32_t kAudioDefaultSampleFlags = 0x02000000;
inline constexpr uint32_t kVideoTrackRunFlags = 0x000305;
inline constexpr uint32_t kAudioTrackRunFlags = 0x000301;
inline constexpr uint32_t kVideoFirstSampleFlags = 0x02000000;

struct Mp4TrackFragmentRecord {
  bool is_audio = false;
  // 'tfhd'
  uint8_t header_version = 0;
  uint32_t header_flags = 0;
  uint32_t track_id = 0;
  uint64_t base_data_offset = 0;         // not written under these flags
  uint32_t sample_description_index = 0;  // not written under these flags
  uint32_t default_sample_flags = 0;
  // 'tfdt'
  uint32_t decode_time_track_id = 0;
  uint64_t base_decode_time = 0;
  // 'trun'
  uint8_t run_version = 0;
  uint32_t run_flags = 0;
  uint32_t sample_count = 0;
  uint32_t first_sample_flags = 0;
  std::vector<int64_t> timestamps;  // microseconds; one more than the samples once closed
  std::vector<uint32_t> sample_sizes;
};

struct Mp4FragmentRecord {
  uint32_t sequence_number = 0;
  std::vector<Mp4TrackFragmentRecord> track_fragments;
  std::vector<std::vector<uint8_t>> sample_data;
};

struct Mp4RandomAccessEntry {
  int64_t time = 0;
  uint64_t fragment_offset = 0;
  uint32_t traf_number = 1;
  uint32_t trun_number = 1;
  uint32_t sample_number = 1;
};

// The writer's names for the sample description, track and movie records. Copies are
// member-wise, an absent entry staying absent; destroying a movie releases its tracks from the
// last to the first.
using Mp4WriterSampleDescription = MuxerCodecConfig;
using Mp4WriterTrack = Mp4TrackRecord;
using Mp4WriterMovie = Mp4MovieRecord;
void CopyMp4WriterSampleDescription(Mp4WriterSampleDescription* destination,
                                    const Mp4WriterSampleDescription& source);
void DestroyMp4WriterSampleDescription(Mp4WriterSampleDescription* description);
void DestroyMp4WriterTrack(Mp4WriterTrack* track);
void DestroyMp4WriterMovie(Mp4WriterMovie* movie);

// The box writers whose layout is fixed field by field.
void WriteMediaHeaderBox(const Mp4MediaHeaderRecord& record, BoxWriteStream& stream);
void WriteHandlerBox(const Mp4HandlerRecord& record, BoxWriteStream& stream);
// False, with nothing written, when the size does not fit the entry's 16-bit fields.
bool WriteVisualSampleEntryBox(const VisualSampleEntryRecord& record, BoxWriteStream& stream);

// 'ftyp' and 'moov'; false when a track's records cannot be written.
bool WriteFileHeader(const Mp4FileTypeRecord& file_type, const Mp4MovieRecord& movie,
                     BoxWriteStream& stream);
// 'moof' and its 'mdat'. `track_start` holds each track's start time (µs) and `timescales` its
// timescale, by track index; sample durations come from consecutive timestamps, so a fragment's
// last sample of a track needs the timestamp that follows it.
// Without `with_sample_data` only the 'mdat' header is written; the track buffers follow it
// in the file, in track-fragment order.
void WriteFragment(const Mp4FragmentRecord& fragment, const std::vector<int64_t>& track_start,
                   const std::vector<uint32_t>& timescales, BoxWriteStream& stream,
                   bool with_sample_data = true);
// 'mfra' with one 'tfra' for `track_id` (times in `timescale`) and 'mfro'.
void WriteRandomAccessTable(uint32_t track_id, uint32_t timescale,
                            const std::vector<Mp4RandomAccessEntry>& entries,
                            BoxWriteStream& stream);

// Microseconds into units of `timescale`, rounded to the nearest unit; saturates.
uint64_t RescaleMicroseconds(int64_t us, uint32_t timescale);

}  // namespace media::mp4

#endif  // BRONTILE_MEDIA_MUXERS_MP4_BOX_STREAM_H_
