/*
 * Serialises MP4 structures as big-endian boxes into a growing byte buffer: the file header, the
 * movie fragments and the random access table. BoxWriteStream keeps a write position and a stack
 * of open boxes; OpenBox() leaves a size of zero that CloseBox() fills in, so boxes close in the
 * reverse order of opening. The movie box describes tracks with empty sample tables, and
 * WriteFragment() supplies the samples. Flush() hands the bytes out, after which the stream can be
 * filled again.
 */
#include "media/muxers/mp4_box_stream.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/logging.h"

namespace media::mp4 {
namespace {

constexpr size_t kInitialStreamSize = 4096;
// Seconds from 1904-01-01 to 1970-01-01, the origin of the records' times.
constexpr double kSeconds1904To1970 = 2082844800.0;

// Zero Unix seconds gives 2082844800. NaN and times at or before 1904 give 0, and the upper limit
// is tested before the cast because converting a double beyond the integer's range is undefined.
uint64_t ToMp4Seconds(double unix_seconds) {
  const double seconds = unix_seconds + kSeconds1904To1970;
  if (std::isnan(seconds) || seconds <= 0) return 0;
  if (seconds >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(seconds);
}

// A duration in units of the timescale; plus infinity is the all-ones "unknown" value.
uint64_t DurationInTimescale(MediaTime duration, uint32_t timescale) {
  if (duration.is_positive_infinite()) return std::numeric_limits<uint64_t>::max();
  if (duration.InMicroseconds() <= 0) return 0;
  return RescaleMicroseconds(duration.InMicroseconds(), timescale);
}

// Packs three lowercase letters into five bits each, a as 1 to z as 26: "und" gives 21, 14 and 4,
// so 0x55C4. Anything else becomes "und", which passes both tests, so the recursion ends after one
// step.
uint16_t PackLanguage(const std::string& language) {
  if (language.size() != 3) return PackLanguage("und");
  uint16_t packed = 0;
  for (char c : language) {
    if (c < 'a' || c > 'z') return PackLanguage("und");
    packed = static_cast<uint16_t>((packed << 5) | ((c - 0x60) & 0x1F));
  }
  return packed;
}

void WriteMatrix(BoxWriteStream& s) {
  constexpr uint32_t kUnity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t v : kUnity) s.WriteU32(v);
}

// The parameter fields is the number of zero words after the box header: an entry count, or for
// stsz a common sample size and a count. The tables stay empty because the samples are described
// in the fragments.
void WriteEmptyTable(BoxWriteStream& s, const char (&type)[5], int fields) {
  s.OpenFullBox(FourCcValue(type), 0, 0);
  for (int i = 0; i < fields; ++i) s.WriteU32(0);
  s.CloseBox();
}

void WriteMovieHeader(const Mp4MovieRecord& movie, BoxWriteStream& s) {
  s.OpenFullBox(FourCcValue("mvhd"), 0, 1);
  const uint64_t time = ToMp4Seconds(movie.creation_time);
  s.WriteU64(time);
  s.WriteU64(time);
  s.WriteU32(movie.timescale);
  s.WriteU64(DurationInTimescale(movie.duration, movie.timescale));
  s.WriteU32(0x00010000);  // rate 1.0
  s.WriteU16(0x0100);      // volume 1.0
  s.WriteU16(0);
  s.WriteU32(0);
  s.WriteU32(0);
  WriteMatrix(s);
  for (int i = 0; i < 6; ++i) s.WriteU32(0);
  // Assumes track ids run from 1 without gaps, as WriteFragment() does when it uses the id minus
  // one as an index: two tracks give 3.
  s.WriteU32(static_cast<uint32_t>(movie.tracks.size() + 1));  // next track id
  s.CloseBox();
}

void WriteTrackHeader(const Mp4TrackHeaderRecord& header, uint32_t movie_timescale,
                      double creation_time, BoxWriteStream& s) {
  s.OpenFullBox(FourCcValue("tkhd"), header.flags, 1);
  const uint64_t time = ToMp4Seconds(creation_time);
  s.WriteU64(time);
  s.WriteU64(time);
  s.WriteU32(header.track_id);
  s.WriteU32(0);
  // This duration counts in the movie's timescale, while the one in the media header box uses the
  // track's own.
  s.WriteU64(DurationInTimescale(header.duration, movie_timescale));
  s.WriteU32(0);
  s.WriteU32(0);
  s.WriteU16(0);  // layer
  s.WriteU16(0);  // alternate group
  s.WriteU16(header.is_audio ? 0x0100 : 0);
  s.WriteU16(0);
  WriteMatrix(s);
  s.WriteU32(static_cast<uint32_t>(header.is_audio ? 0 : header.width) << 16);
  s.WriteU32(static_cast<uint32_t>(header.is_audio ? 0 : header.height) << 16);
  s.CloseBox();
}

// False comes from a refused video sample entry and leaves the boxes opened so far open;
// WriteFileHeader() then cuts them away.
bool WriteTrack(const Mp4TrackRecord& track, const Mp4MovieRecord& movie, BoxWriteStream& s) {
  s.OpenBox(FourCcValue("trak"));
  WriteTrackHeader(track.header, movie.timescale, movie.creation_time, s);
  s.OpenBox(FourCcValue("mdia"));
  WriteMediaHeaderBox(track.media_header, s);
  WriteHandlerBox(track.handler, s);
  s.OpenBox(FourCcValue("minf"));
  if (track.video_header) {
    s.OpenFullBox(FourCcValue("vmhd"), track.video_header->flags, track.video_header->version);
    s.WriteU16(0);  // graphics mode: copy
    for (int i = 0; i < 3; ++i) s.WriteU16(0);
    s.CloseBox();
  }
  if (track.sound_header) {
    s.OpenFullBox(FourCcValue("smhd"), track.sound_header->flags, track.sound_header->version);
    s.WriteU16(0);  // balance
    s.WriteU16(0);
    s.CloseBox();
  }
  s.OpenBox(FourCcValue("dinf"));
  s.OpenFullBox(FourCcValue("dref"), 0, 0);
  s.WriteU32(track.data_entries);
  for (uint32_t i = 0; i < track.data_entries; ++i) {
    s.OpenFullBox(FourCcValue("url "), 1, 0);  // the media data is in this file
    s.CloseBox();
  }
  s.CloseBox();
  s.CloseBox();
  s.OpenBox(FourCcValue("stbl"));
  const MuxerCodecConfig& config = track.sample_table.description;
  s.OpenFullBox(FourCcValue("stsd"), 0, 0);
  s.WriteU32(config.entry_count);
  if (config.visual) {
    if (!WriteVisualSampleEntryBox(*config.visual, s)) return false;
  }
  if (config.audio) s.WriteBytes(config.audio->entry);
  s.CloseBox();
  WriteEmptyTable(s, "stts", 1);
  WriteEmptyTable(s, "stsc", 1);
  WriteEmptyTable(s, "stsz", 2);
  WriteEmptyTable(s, "stco", 1);
  s.CloseBox();  // stbl
  s.CloseBox();  // minf
  s.CloseBox();  // mdia
  s.CloseBox();  // trak
  return true;
}

}  // namespace

// Rounds to the nearest unit by adding half the divisor: 33333 microseconds at 30000 per second
// give 1000490000 / 1000000 = 1000. The product can exceed 64 bits, hence the 128-bit arithmetic,
// and a result too large is capped.
uint64_t RescaleMicroseconds(int64_t us, uint32_t timescale) {
  if (us <= 0) return 0;
  const unsigned __int128 scaled =
      (static_cast<unsigned __int128>(us) * timescale + 500000) / 1000000;
  if (scaled > std::numeric_limits<uint64_t>::max()) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(scaled);
}

BoxWriteStream::BoxWriteStream() : buffer_(kInitialStreamSize) {}

BoxWriteStream::BoxWriteStream(std::vector<uint8_t> storage) : buffer_(std::move(storage)) {
  // Growing to the vector's capacity uses the allocation handed in without a new one, unless it is
  // smaller than 4096 bytes.
  buffer_.resize(std::max(buffer_.capacity(), kInitialStreamSize));
}

// Advances the position and returns where the bytes go; the pointer holds only until the next
// growth. With 4096 bytes and the position at 4090, ten more need 4100, so the buffer doubles to
// 8192.
uint8_t* BoxWriteStream::Reserve(size_t bytes) {
  if (buffer_.empty()) buffer_.resize(kInitialStreamSize);
  if (position_ + bytes > buffer_.size()) {
    buffer_.resize(std::max<size_t>(buffer_.size() * 2, position_ + bytes));
  }
  uint8_t* at = buffer_.data() + position_;
  position_ += bytes;
  return at;
}

void BoxWriteStream::ReserveMore(size_t bytes) {
  if (position_ + bytes > buffer_.size()) buffer_.resize(position_ + bytes);
}

void BoxWriteStream::OpenBox(uint32_t type) {
  open_.push_back(position_);
  WriteU32(0);
  WriteU32(type);
}

void BoxWriteStream::OpenFullBox(uint32_t type, uint32_t flags, uint8_t version) {
  OpenBox(type);
  // One word holds both: version 1 with flags 3 becomes 0x01000003, and flag bits above the lower
  // 24 are dropped.
  WriteU32((static_cast<uint32_t>(version) << 24) | (flags & 0xFFFFFF));
}

// Closes the innermost box by writing its length, header included, over the placeholder. A full
// box with one 32-bit field, such as mfhd, comes to 4 + 4 + 4 + 4 = 16 bytes. Closing with no box
// open ends the process.
void BoxWriteStream::CloseBox() {
  CHECK(!buffer_.empty());
  CHECK(!open_.empty()) << "no open box";
  const uint64_t start = open_.back();
  open_.pop_back();
  CHECK_LE(start + 4, buffer_.size());
  WriteU32At(static_cast<uint32_t>(position_ - start), start);
}

void BoxWriteStream::WriteU8(uint8_t value) { *Reserve(1) = value; }
void BoxWriteStream::WriteU16(uint16_t value) {
  uint8_t* at = Reserve(2);
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}
void BoxWriteStream::WriteU32(uint32_t value) {
  uint8_t* at = Reserve(4);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
void BoxWriteStream::WriteU64(uint64_t value) {
  WriteU32(static_cast<uint32_t>(value >> 32));
  WriteU32(static_cast<uint32_t>(value));
}
// The bytes must not lie in this stream's own buffer, since Reserve() may move it before the copy.
void BoxWriteStream::WriteBytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  std::memcpy(Reserve(bytes.size()), bytes.data(), bytes.size());
}

void BoxWriteStream::WriteU32At(uint32_t value, uint64_t offset) {
  CHECK(!buffer_.empty());
  CHECK_LE(offset + 4, position_);
  for (int i = 0; i < 4; ++i) buffer_[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Cuts the unused tail and hands the buffer over. Boxes still open are forgotten with their size
// left at zero, so close them first.
std::vector<uint8_t> BoxWriteStream::Flush() {
  buffer_.resize(position_);
  open_.clear();
  position_ = 0;
  return std::move(buffer_);
}

void CopyMuxerCodecConfig(MuxerCodecConfig* destination, const MuxerCodecConfig& source) {
  *destination = source;
}

void DestroyMuxerCodecConfig(MuxerCodecConfig* config) { *config = MuxerCodecConfig(); }

void CopyMp4WriterSampleDescription(Mp4WriterSampleDescription* destination,
                                    const Mp4WriterSampleDescription& source) {
  CopyMuxerCodecConfig(destination, source);
}

void DestroyMp4WriterSampleDescription(Mp4WriterSampleDescription* description) {
  DestroyMuxerCodecConfig(description);
}

void DestroyMp4WriterTrack(Mp4WriterTrack* track) {
  DestroyMp4WriterSampleDescription(&track->sample_table.description);
  track->handler.name.clear();
  track->media_header.language.clear();
  *track = Mp4WriterTrack();
}

void DestroyMp4WriterMovie(Mp4WriterMovie* movie) {
  movie->track_extends.clear();
  while (!movie->tracks.empty()) {
    DestroyMp4WriterTrack(&movie->tracks.back());
    movie->tracks.pop_back();
  }
  movie->tracks.shrink_to_fit();
  *movie = Mp4WriterMovie();
}

void FillFileTypeRecord(Mp4FileTypeRecord* record) {
  record->major_brand = FourCcValue("mp41");
  record->minor_version = 0;
  record->compatible_brands.push_back(FourCcValue("isom"));
  record->compatible_brands.push_back(FourCcValue("avc1"));
}

void WriteMediaHeaderBox(const Mp4MediaHeaderRecord& record, BoxWriteStream& s) {
  s.OpenFullBox(FourCcValue("mdhd"), 0, 1);
  s.WriteU64(ToMp4Seconds(record.creation_time));
  s.WriteU64(ToMp4Seconds(record.modification_time));
  s.WriteU32(record.timescale);
  s.WriteU64(DurationInTimescale(record.duration, record.timescale));
  s.WriteU16(PackLanguage(record.language));
  s.WriteU16(0);
  s.CloseBox();
}

void WriteHandlerBox(const Mp4HandlerRecord& record, BoxWriteStream& s) {
  s.OpenFullBox(FourCcValue("hdlr"), 0, 0);
  s.WriteU32(0);
  s.WriteU32(record.handler_type);
  for (int i = 0; i < 3; ++i) s.WriteU32(0);
  s.WriteBytes(std::span(reinterpret_cast<const uint8_t*>(record.name.data()), record.name.size()));
  s.WriteU8(0);
  s.CloseBox();
}

// Both refusals, a size beyond 16 bits and an AVC configuration that cannot be written, come
// before the first write, so false leaves the stream unchanged.
bool WriteVisualSampleEntryBox(const VisualSampleEntryRecord& record, BoxWriteStream& s) {
  if (record.width < 0 || record.width > 0xFFFF || record.height < 0 || record.height > 0xFFFF) {
    return false;
  }
  std::vector<uint8_t> avcc;
  if (!WriteAvcDecoderConfigRecord(record.avc_config, &avcc)) return false;
  s.OpenBox(FourCcValue("avc1"));
  s.WriteU32(0);
  s.WriteU16(0);
  s.WriteU16(1);  // data reference index
  s.WriteU16(0);
  s.WriteU16(0);
  for (int i = 0; i < 3; ++i) s.WriteU32(0);
  s.WriteU16(static_cast<uint16_t>(record.width));
  s.WriteU16(static_cast<uint16_t>(record.height));
  s.WriteU32(0x00480000);
  s.WriteU32(0x00480000);
  s.WriteU32(0);
  s.WriteU16(1);  // frame count
  uint8_t name[32] = {};
  // The name field is always 32 bytes: a length byte, at most 30 characters, and zeros to the end.
  const size_t length = std::min<size_t>(record.compressor_name.size(), 30);
  name[0] = static_cast<uint8_t>(length);
  std::memcpy(name + 1, record.compressor_name.data(), length);
  s.WriteBytes(name);
  s.WriteU16(0x0018);
  s.WriteU16(0xFFFF);
  s.OpenBox(FourCcValue("avcC"));
  s.WriteBytes(avcc);
  s.CloseBox();
  s.CloseBox();
  return true;
}

bool WriteFileHeader(const Mp4FileTypeRecord& file_type, const Mp4MovieRecord& movie,
                     BoxWriteStream& s) {
  s.OpenBox(FourCcValue("ftyp"));
  s.WriteU32(file_type.major_brand);
  s.WriteU32(file_type.minor_version);
  for (uint32_t brand : file_type.compatible_brands) s.WriteU32(brand);
  s.CloseBox();
  const uint64_t moov_start = s.position();
  s.OpenBox(FourCcValue("moov"));
  WriteMovieHeader(movie, s);
  for (const Mp4TrackRecord& track : movie.tracks) {
    if (!WriteTrack(track, movie, s)) {
      // Drop the unfinished boxes and keep what was whole.
      while (s.open_boxes() > 0) s.CloseBox();
      // Flush() sets the position back to 0, and writing back the first moov_start bytes leaves
      // the stream just after the file type box. The loop above closes every open box, so the
      // caller should have none of its own open.
      std::vector<uint8_t> bytes = s.Flush();
      bytes.resize(moov_start);
      s.WriteBytes(bytes);
      return false;
    }
  }
  s.OpenBox(FourCcValue("mvex"));
  for (const Mp4TrackExtendsRecord& trex : movie.track_extends) {
    s.OpenFullBox(FourCcValue("trex"), trex.flags, trex.version);
    s.WriteU32(trex.track_id);
    s.WriteU32(trex.default_sample_description_index);
    s.WriteU32(trex.default_sample_duration);
    s.WriteU32(trex.default_sample_size);
    s.WriteU32(trex.default_sample_flags);
    s.CloseBox();
  }
  s.CloseBox();
  s.CloseBox();  // moov
  return true;
}

void WriteFragment(const Mp4FragmentRecord& fragment, const std::vector<int64_t>& track_start,
                   const std::vector<uint32_t>& timescales, BoxWriteStream& s,
                   bool with_sample_data) {
  const uint64_t moof_start = s.position();
  s.OpenBox(FourCcValue("moof"));
  s.OpenFullBox(FourCcValue("mfhd"), 0, 0);
  s.WriteU32(fragment.sequence_number);
  s.CloseBox();
  std::vector<std::pair<uint64_t, size_t>> data_offset_fields;  // (field position, track slot)
  for (size_t slot = 0; slot < fragment.track_fragments.size(); ++slot) {
    const Mp4TrackFragmentRecord& traf = fragment.track_fragments[slot];
    // Ids start at 1, so track 2 reads slot 1 of both lists. Without an entry the start is 0, and
    // the timescale of 1000000 leaves microseconds unchanged.
    const size_t index = traf.track_id - 1;
    const int64_t start = index < track_start.size() ? track_start[index] : 0;
    const uint32_t timescale = index < timescales.size() ? timescales[index] : 1000000;
    s.OpenBox(FourCcValue("traf"));
    s.OpenFullBox(FourCcValue("tfhd"), traf.header_flags, traf.header_version);
    s.WriteU32(traf.track_id);
    // A reader finds these optional fields by the flags alone, so they must follow in this order,
    // and the record must not set a flag for an optional field that is not written here.
    if (traf.header_flags & 0x000001) s.WriteU64(traf.base_data_offset);
    if (traf.header_flags & 0x000002) s.WriteU32(traf.sample_description_index);
    if (traf.header_flags & 0x000020) s.WriteU32(traf.default_sample_flags);
    s.CloseBox();
    s.OpenFullBox(FourCcValue("tfdt"), 0, 1);
    s.WriteU64(traf.timestamps.empty()
                   ? RescaleMicroseconds(static_cast<int64_t>(traf.base_decode_time), timescale)
                   : RescaleMicroseconds(traf.timestamps.front() - start, timescale));
    s.CloseBox();
    s.OpenFullBox(FourCcValue("trun"), traf.run_flags, traf.run_version);
    s.WriteU32(traf.sample_count);
    if (traf.run_flags & 0x000001) {
      data_offset_fields.emplace_back(s.position(), slot);
      s.WriteU32(0);
    }
    if (traf.run_flags & 0x000004) s.WriteU32(traf.first_sample_flags);
    for (uint32_t i = 0; i < traf.sample_count; ++i) {
      if (traf.run_flags & 0x000100) {
        uint64_t duration = 0;
        // Subtracting rounded times, not rounding each difference, keeps errors from adding up: 0,
        // 33333 and 66667 microseconds at timescale 1000 become 0, 33 and 67, so durations 33 and
        // 34. The last sample needs one timestamp beyond the sample count, else its duration is 0.
        if (i + 1 < traf.timestamps.size()) {
          duration = RescaleMicroseconds(traf.timestamps[i + 1] - start, timescale) -
                     RescaleMicroseconds(traf.timestamps[i] - start, timescale);
        }
        s.WriteU32(static_cast<uint32_t>(std::min<uint64_t>(duration, 0xFFFFFFFF)));
      }
      if (traf.run_flags & 0x000200) s.WriteU32(i < traf.sample_sizes.size() ? traf.sample_sizes[i] : 0);
    }
    s.CloseBox();  // trun
    s.CloseBox();  // traf
  }
  s.CloseBox();  // moof
  // Each track's data follows the 'mdat' header, in track-fragment order.
  uint64_t offset = s.position() - moof_start + 8;
  // Offsets count from the start of moof and can be filled in only now that its size is known.
  // With a moof of 100 bytes and data of 500 and 300 bytes, slot 0 gets 108 and slot 1 gets 608.
  for (const auto& [field, slot] : data_offset_fields) {
    uint64_t at = offset;
    for (size_t i = 0; i < slot && i < fragment.sample_data.size(); ++i) at += fragment.sample_data[i].size();
    s.WriteU32At(static_cast<uint32_t>(at), field);
  }
  // Writes only the mdat header, with the full size; the caller must then append exactly the bytes
  // of sample_data in order. CloseBox() would count just the 8 header bytes.
  if (!with_sample_data) {
    uint64_t size = 8;
    for (const std::vector<uint8_t>& data : fragment.sample_data) size += data.size();
    s.WriteU32(static_cast<uint32_t>(size));
    s.WriteU32(FourCcValue("mdat"));
    return;
  }
  s.OpenBox(FourCcValue("mdat"));
  for (const std::vector<uint8_t>& data : fragment.sample_data) s.WriteBytes(data);
  s.CloseBox();
}

void WriteRandomAccessTable(uint32_t track_id, uint32_t timescale,
                            const std::vector<Mp4RandomAccessEntry>& entries, BoxWriteStream& s) {
  const uint64_t start = s.position();
  s.OpenBox(FourCcValue("mfra"));
  s.OpenFullBox(FourCcValue("tfra"), 0, 1);
  s.WriteU32(track_id);
  s.WriteU32(0);  // one byte each for the traf, trun and sample numbers
  s.WriteU32(static_cast<uint32_t>(entries.size()));
  for (const Mp4RandomAccessEntry& entry : entries) {
    // Times are rescaled as given, with no track start subtracted as in WriteFragment().
    s.WriteU64(RescaleMicroseconds(entry.time, timescale));
    s.WriteU64(entry.fragment_offset);
    // The three numbers are cut to the one byte announced above, so each must stay below 256.
    s.WriteU8(static_cast<uint8_t>(entry.traf_number));
    s.WriteU8(static_cast<uint8_t>(entry.trun_number));
    s.WriteU8(static_cast<uint8_t>(entry.sample_number));
  }
  s.CloseBox();
  s.OpenFullBox(FourCcValue("mfro"), 0, 0);
  // The size of the whole mfra box, from which a reader at the end of the file finds its start.
  // The added 4 is this field itself, not yet written: with no entries, 44 + 4 = 48.
  s.WriteU32(static_cast<uint32_t>(s.position() - start + 4));
  s.CloseBox();
  s.CloseBox();
}

}  // namespace media::mp4
