/*
 * Turns encoded audio and video frames into fragmented MP4, either as one buffer or piecewise
 * through a sink. The first frame of each kind creates its track; every frame then passes through
 * AddSample, which lets the fragment policy open a new fragment and stores size, timestamp and
 * bytes in the newest one. A sample's duration is the gap to the next timestamp, so a track's run
 * in a fragment is complete once it holds one timestamp more than samples. With a sink, complete
 * fragments leave as samples arrive; otherwise everything waits for Finish, which closes the
 * tracks and serialises the file.
 */
#include "media/muxers/mp4_fragment_builder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>

#include "base/logging.h"

namespace media::mp4 {
namespace {

// The most tracks a movie record holds.
constexpr size_t kMaxTracks = 16;
// Sample-data buffers grow to the needed size times this.
constexpr double kSampleDataGrowth = 1.5;
// Without video, a new fragment begins after this much audio.
constexpr int64_t kAudioFragmentUs = 1000000;

// Shared by all builders in the process, hence atomic; AppendFragment raises it.
std::atomic<int> g_unsupported_track_count_reports{0};

// Track ids are the track index plus one, so index 0 is looked up as id 1. The pointer goes into
// the fragment's vector and dangles once AppendTrackFragment adds another entry. Null means the
// track has no part in this fragment.
Mp4TrackFragmentRecord* FindTrackFragment(Mp4FragmentRecord& fragment, int track_index) {
  for (Mp4TrackFragmentRecord& traf : fragment.track_fragments) {
    if (traf.track_id == static_cast<uint32_t>(track_index + 1)) return &traf;
  }
  return nullptr;
}

// The same lookup as a position, which also indexes `sample_data`. An absent track gives the size
// of the vector, so callers must compare the result with the size before using it.
size_t TrackFragmentSlot(const Mp4FragmentRecord& fragment, int track_index) {
  for (size_t i = 0; i < fragment.track_fragments.size(); ++i) {
    if (fragment.track_fragments[i].track_id == static_cast<uint32_t>(track_index + 1)) return i;
  }
  return fragment.track_fragments.size();
}

// An infinite time has to stay as it is when a duration is added; the CHECK holds the addition to
// that.
MediaTime SaturatingEnd(MediaTime last, MediaTime duration) {
  const MediaTime end = last + duration;
  if (last.is_infinite()) CHECK(end == last);
  return end;
}

// Leaves the sample entry box open: the caller adds the codec's own box inside it and then closes
// both.
void WriteAudioEntryHeader(BoxWriteStream& s, uint32_t type, int channels, uint32_t sample_rate) {
  s.OpenBox(type);
  s.WriteU32(0);
  s.WriteU16(0);
  s.WriteU16(1);  // data reference index
  s.WriteU32(0);
  s.WriteU32(0);
  s.WriteU16(static_cast<uint16_t>(channels));
  s.WriteU16(16);
  s.WriteU16(0);
  s.WriteU16(0);
  // The rate is 16.16 fixed point, with the whole hertz in the upper half: 48000 (0xBB80) becomes
  // 0xBB800000. A rate above 65535, such as 96000, does not fit the upper half and is written as
  // 0.
  s.WriteU32(sample_rate <= 0xFFFF ? sample_rate << 16 : 0);
}

}  // namespace

int UnsupportedTrackCountReports() { return g_unsupported_track_count_reports.load(); }

// Adds the track record and its sample buffer together, because both vectors are indexed by the
// same slot. Growing them invalidates pointers and references to the fragment's earlier entries.
void AppendTrackFragment(Mp4FragmentRecord& fragment, int track_index, uint64_t base_decode_time,
                         bool is_audio) {
  fragment.track_fragments.emplace_back();
  fragment.sample_data.emplace_back();
  Mp4TrackFragmentRecord& traf = fragment.track_fragments.back();
  traf.is_audio = is_audio;
  traf.track_id = static_cast<uint32_t>(track_index + 1);
  traf.header_flags = kTrackFragmentHeaderFlags;
  traf.default_sample_flags = is_audio ? kAudioDefaultSampleFlags : kVideoDefaultSampleFlags;
  traf.decode_time_track_id = traf.track_id;
  traf.base_decode_time = base_decode_time;
  traf.run_flags = is_audio ? kAudioTrackRunFlags : kVideoTrackRunFlags;
  traf.sample_count = 0;
  // The first video sample gets flags that differ from the fragment's defaults. The video run
  // flags carry the extra bit 0x004 that announces this field (0x305 against 0x301 for audio), so
  // audio leaves it 0.
  traf.first_sample_flags = is_audio ? 0 : kVideoFirstSampleFlags;
}

void AppendFragment(Mp4FragmentList& fragments, int track_index, int track_count,
                    uint64_t base_decode_time, bool is_audio) {
  auto fragment = std::make_unique<Mp4FragmentRecord>();
  // Numbers start at 1 and follow the list length, so fragments must stay in the list even after
  // they have been written out.
  fragment->sequence_number = static_cast<uint32_t>(fragments.size() + 1);
  if (track_count == 2) {
    for (int index = 0; index < 2; ++index) {
      // With two tracks, one is audio and the other video, so the kind of the second follows from
      // that of the track that opened the fragment. Both get an entry at once, even if one of them
      // receives no sample here.
      AppendTrackFragment(*fragment, index, base_decode_time,
                          index == track_index ? is_audio : !is_audio);
    }
  } else if (track_count == 1) {
    AppendTrackFragment(*fragment, 0, base_decode_time, is_audio);
  } else {
    // The fragment is still appended, without any track entry, so a following lookup for a track
    // in it finds nothing.
    g_unsupported_track_count_reports.fetch_add(1);
    LOG(ERROR) << "unsupported MP4 track count " << track_count << ": fragment left empty";
  }
  fragments.push_back(std::move(fragment));
}

// Closes the track's run in the newest fragment by adding the end time of its last sample. The
// track must have an entry there; a run without samples is left alone. It does not test whether
// the run is closed already, so it is to be called once per run.
void AppendSampleEndTime(Mp4FragmentList& fragments, int track_index, MediaTime duration) {
  CHECK(!fragments.empty());
  Mp4TrackFragmentRecord* traf = FindTrackFragment(*fragments.back(), track_index);
  CHECK(traf);
  if (traf->timestamps.empty()) return;
  traf->timestamps.push_back(
      SaturatingEnd(MediaTime::Microseconds(traf->timestamps.back()), duration).InMicroseconds());
}

// Gives the complete sample entry box, or an empty vector when the description is unusable, which
// the caller takes as refusal of the track.
std::vector<uint8_t> BuildAudioSampleEntry(Mp4AudioCodec codec, const AudioStreamParameters& params,
                                           const std::vector<uint8_t>& description) {
  BoxWriteStream s;
  const uint32_t rate = static_cast<uint32_t>(params.sample_rate);
  if (codec == Mp4AudioCodec::kAac) {
    // The bound keeps each descriptor length in a single byte, whose top bit would mean that more
    // length bytes follow: the outermost length is 23 plus the description, so 100 gives 123,
    // below 128.
    if (description.empty() || description.size() > 100) return {};
    const uint8_t asc = static_cast<uint8_t>(description.size());
    WriteAudioEntryHeader(s, FourCcValue("mp4a"), params.channels, rate);
    s.OpenFullBox(FourCcValue("esds"), 0, 0);
    s.WriteU8(0x03);  // ES descriptor
    // ES id and flags (3), tag and length of the decoder configuration (2), its fixed fields (13),
    // tag and length of the specific information (2), the description, and the whole sync-layer
    // descriptor (3). A 2-byte description gives 25 here and 17 for the decoder configuration
    // below.
    s.WriteU8(static_cast<uint8_t>(3 + 2 + 13 + 2 + asc + 3));
    s.WriteU16(0);  // ES id
    s.WriteU8(0);
    s.WriteU8(0x04);  // decoder configuration
    s.WriteU8(static_cast<uint8_t>(13 + 2 + asc));
    s.WriteU8(0x40);  // MPEG-4 audio
    s.WriteU8(0x15);  // audio stream
    s.WriteU8(0);     // buffer size, 24 bits
    s.WriteU16(0);
    s.WriteU32(0);  // maximum bitrate
    s.WriteU32(0);  // average bitrate
    s.WriteU8(0x05);  // decoder-specific information
    s.WriteU8(asc);
    s.WriteBytes(description);
    s.WriteU8(0x06);  // sync-layer configuration
    s.WriteU8(1);
    s.WriteU8(0x02);
    s.CloseBox();
    s.CloseBox();
    return s.Flush();
  }
  // OpusHead: magic, version, channels, pre-skip, input rate, gain (little-endian), mapping.
  if (description.size() < 19 || std::memcmp(description.data(), "OpusHead", 8) != 0) return {};
  const uint8_t channels = description[9];
  const uint8_t family = description[18];
  // A nonzero mapping family appends a stream count, a coupled count and one byte per channel to
  // the 19 fixed bytes. Stereo therefore needs at least 23 bytes, of which the last 4 are copied
  // into the box.
  if (family != 0 && description.size() < 21u + channels) return {};
  // Channel count comes from the OpusHead and the rate is fixed at 48000; `params` has no say in
  // either.
  WriteAudioEntryHeader(s, FourCcValue("Opus"), channels, 48000);
  s.OpenBox(FourCcValue("dOps"));
  s.WriteU8(0);
  s.WriteU8(channels);
  // OpusHead is little-endian and the box big-endian, so multi-byte fields are rebuilt as numbers
  // first: bytes 38 01 (hex) make 0x0138, or 312, and are written as 01 38.
  s.WriteU16(static_cast<uint16_t>(description[10] | (description[11] << 8)));
  s.WriteU32(static_cast<uint32_t>(description[12]) | (static_cast<uint32_t>(description[13]) << 8) |
             (static_cast<uint32_t>(description[14]) << 16) |
             (static_cast<uint32_t>(description[15]) << 24));
  s.WriteU16(static_cast<uint16_t>(description[16] | (description[17] << 8)));
  s.WriteU8(family);
  if (family != 0) s.WriteBytes(std::span(description.data() + 19, 2u + channels));
  s.CloseBox();
  s.CloseBox();
  return s.Flush();
}

Mp4FragmentBuilder::Mp4FragmentBuilder(Mp4TrackRegistry& registry, Mp4AudioCodec audio_codec)
    : registry_(registry), audio_codec_(audio_codec) {}

Mp4FragmentBuilder::~Mp4FragmentBuilder() = default;

// Tracks must be added in index order, since the index is also the position in both vectors.
// Adding may move the existing records, so references into `movie_.tracks` have to be taken
// afterwards.
void Mp4FragmentBuilder::AddTrack(int index) {
  CHECK_EQ(static_cast<size_t>(index), movie_.tracks.size());
  CHECK_LT(movie_.tracks.size(), kMaxTracks);
  if (movie_.tracks.size() == movie_.tracks.capacity()) {
    movie_.tracks.reserve(std::max<size_t>(movie_.tracks.size() + 1, movie_.tracks.capacity() * 2));
  }
  movie_.tracks.emplace_back();
  movie_.track_extends.emplace_back();
}

// Fills what both kinds of track share; the caller adds the handler, the media header flags and,
// for video, the size. The creation time is copied now, so a later change to the movie's time does
// not reach this track.
void Mp4FragmentBuilder::InitTrackRecords(int track_index, bool is_audio, uint32_t timescale,
                                          const MuxerCodecConfig& config) {
  CHECK_GE(track_index, 0);
  CHECK_LT(static_cast<size_t>(track_index), movie_.tracks.size());
  Mp4TrackRecord& track = movie_.tracks[track_index];
  track.header.flags = 3;  // enabled, in movie
  track.header.track_id = static_cast<uint32_t>(track_index + 1);
  track.header.is_audio = is_audio;
  track.media_header.timescale = timescale;
  track.media_header.language = "und";
  track.media_header.creation_time = movie_.creation_time;
  track.media_header.modification_time = movie_.creation_time;
  track.data_entries = 1;
  CopyMuxerCodecConfig(&track.sample_table.description, config);
  Mp4TrackExtendsRecord& trex = movie_.track_extends[track_index];
  trex = Mp4TrackExtendsRecord();
  trex.track_id = static_cast<uint32_t>(track_index + 1);
  // Sample descriptions are counted from 1, and each track has a single one.
  trex.default_sample_description_index = 1;
}

// Once the track exists, `params` and `description` are ignored and the frame goes straight to
// AddSample. Until then a frame must be a key frame with a description. A refusal returns false
// before any member changes, so a later key frame can try again.
bool Mp4FragmentBuilder::OnEncodedVideoFrame(
    const Mp4VideoParameters& params, std::string_view data,
    const std::optional<std::vector<uint8_t>>& description, MediaTime timestamp,
    bool is_key_frame) {
  if (video_track_index_) {
    last_video_ = timestamp;
    AddSample(false, *video_track_index_, data, is_key_frame);
    return true;
  }
  CHECK(description.has_value());
  CHECK(is_key_frame);
  CHECK(video_start_.is_zero());
  // A size the sample entry cannot carry is refused before any record changes.
  if (params.width <= 0 || params.width > 0xFFFF || params.height <= 0 || params.height > 0xFFFF) {
    LOG(ERROR) << "video size " << params.width << "x" << params.height << " does not fit MP4";
    return false;
  }
  // The streamed header already lists the tracks, and no further one can be added to it.
  if (header_written_) {
    LOG(ERROR) << "video track after the streamed file header";
    return false;
  }
  MuxerCodecConfig config;
  config.entry_count = 1;
  VisualSampleEntryRecord& visual = config.visual.emplace();
  visual.width = params.width;
  visual.height = params.height;
  visual.compressor_name = kMp4CompressorName;
  // A description that gives no record the file can carry would make the whole file unwritable:
  // the track is refused instead.
  std::vector<uint8_t> record_bytes;
  // Parsing alone is not enough: the record is also serialised once as a trial, and the resulting
  // bytes are dropped.
  if (!visual.avc_config.ParseRecord(description->data(), description->size(), nullptr) ||
      !WriteAvcDecoderConfigRecord(visual.avc_config, &record_bytes)) {
    LOG(ERROR) << "video description is not an AVC decoder configuration record";
    return false;
  }
  CHECK_GT(params.frame_rate, 0);
  video_start_ = timestamp;
  last_video_ = timestamp;
  frame_rate_ = params.frame_rate;
  // Tracks are numbered in order of arrival, so audio may be track 0. The count has to rise before
  // AddSample, as AppendFragment uses it to decide how many track entries a fragment gets.
  const int index = track_count_++;
  video_track_index_ = index;
  const uint32_t timescale = static_cast<uint32_t>(params.frame_rate * kVideoTimescaleFactor);
  registry_.video = {index, timescale};
  AddTrack(index);

  CHECK(registry_.video.has_value());
  InitTrackRecords(registry_.video->first, false, registry_.video->second, config);
  Mp4TrackRecord& track = movie_.tracks[index];
  track.header.width = params.width;
  track.header.height = params.height;
  track.handler = {FourCcValue("vide"), "VideoHandler"};
  track.video_header = Mp4MediaHeaderFlags{0, 0};
  AddSample(false, index, data, is_key_frame);
  return true;
}

bool Mp4FragmentBuilder::OnEncodedAudioFrame(
    const AudioStreamParameters& params, std::string_view data,
    const std::optional<std::vector<uint8_t>>& description, MediaTime timestamp) {
  if (audio_track_index_) {
    // AddSample takes the sample's time from this member, so it must be set first.
    last_audio_ = timestamp;
    AddSample(true, *audio_track_index_, data, false);
    return true;
  }
  CHECK(audio_start_.is_zero());
  CHECK(params.IsValid());
  AudioSampleEntryRecord entry;
  entry.entry = BuildAudioSampleEntry(audio_codec_, params,
                                      description ? *description : std::vector<uint8_t>());
  if (entry.entry.empty()) {
    LOG(ERROR) << "audio description does not make an MP4 sample entry";
    return false;
  }
  if (header_written_) {
    LOG(ERROR) << "audio track after the streamed file header";
    return false;
  }
  audio_start_ = timestamp;
  last_audio_ = timestamp;
  sample_rate_ = static_cast<uint32_t>(params.sample_rate);
  const int index = track_count_++;
  audio_track_index_ = index;
  registry_.audio = {index, sample_rate_};
  AddTrack(index);
  MuxerCodecConfig config;
  config.audio = std::move(entry);
  InitTrackRecords(index, true, sample_rate_, config);
  Mp4TrackRecord& track = movie_.tracks[index];
  track.handler = {FourCcValue("soun"), "SoundHandler"};
  track.sound_header = Mp4MediaHeaderFlags{0, 0};
  // Starts the time window by which the fragment policy cuts files that have audio alone.
  fragment_audio_start_ = timestamp.InMicroseconds();
  AddSample(true, index, data, false);
  return true;
}

// Makes sure the newest fragment can take the sample. A new one opens when there is none, at each
// video key frame, or, while no video track exists, once a second of audio has passed: with a
// window starting at 0, a sample at 980000 µs stays and one at 1000000 µs opens the next fragment.
// Video key frames thus come first among the video samples of their fragment.
void Mp4FragmentBuilder::RunFragmentPolicy(bool is_audio, bool is_key_frame, int track_index,
                                           MediaTime last, MediaTime since_start) {
  const uint64_t base = static_cast<uint64_t>(std::max<int64_t>(since_start.InMicroseconds(), 0));
  bool open = fragments_.empty() || (!is_audio && is_key_frame);
  if (is_audio && !video_track_index_ &&
      last.InMicroseconds() - fragment_audio_start_ >= kAudioFragmentUs) {
    open = true;
  }
  if (open) {
    AppendFragment(fragments_, track_index, track_count_, base, is_audio);
    if (is_audio) fragment_audio_start_ = last.InMicroseconds();
    return;
  }
  // A track made after the current fragment began joins it.
  if (!FindTrackFragment(*fragments_.back(), track_index)) {
    // This is the case of audio starting after video. A new video track begins with a key frame,
    // which has already opened a fragment holding both tracks.
    AppendTrackFragment(*fragments_.back(), track_index, base, is_audio);
  }
}

// The last timestamp and, for a first frame, the start time and track records must be set
// beforehand. Policy runs first, so the sample lands in the fragment it may have opened.
void Mp4FragmentBuilder::AddSample(bool is_audio, int track_index, std::string_view data,
                                   bool is_key_frame) {
  const MediaTime last = is_audio ? last_audio_ : last_video_;
  const MediaTime start = is_audio ? audio_start_ : video_start_;
  RunFragmentPolicy(is_audio, is_key_frame, track_index, last, last - start);
  CHECK(!fragments_.empty());
  Mp4FragmentRecord& fragment = *fragments_.back();
  Mp4TrackFragmentRecord* traf = FindTrackFragment(fragment, track_index);
  CHECK(traf);
  traf->sample_count += 1;
  traf->sample_sizes.push_back(static_cast<uint32_t>(data.size()));
  // The track's first sample here also ends its run in the fragment before: 30 samples with 30
  // timestamps get a 31st, from which the last duration follows. Without it that fragment would
  // not count as closed.
  if (traf->timestamps.empty() && fragments_.size() >= 2) {
    Mp4TrackFragmentRecord* previous =
        FindTrackFragment(*fragments_[fragments_.size() - 2], track_index);
    if (previous && !previous->timestamps.empty()) {
      previous->timestamps.push_back(last.InMicroseconds());
    }
  }
  traf->timestamps.push_back(last.InMicroseconds());
  const size_t slot = TrackFragmentSlot(fragment, track_index);
  CHECK_LT(slot, fragment.sample_data.size());
  std::vector<uint8_t>& buffer = fragment.sample_data[slot];
  // No capacity means the slot is unused so far. Recycled buffers exist when streaming, where
  // written fragments give theirs back.
  if (buffer.capacity() == 0 && !spare_buffers_.empty()) {
    buffer = std::move(spare_buffers_.back());
    spare_buffers_.pop_back();
    buffer.clear();
  }
  const size_t needed = buffer.size() + data.size();
  if (buffer.empty() && fragments_.size() >= 2) {
    // A fragment's data is usually about the size of the one before it.
    const Mp4FragmentRecord& previous = *fragments_[fragments_.size() - 2];
    const size_t previous_slot = TrackFragmentSlot(previous, track_index);
    if (previous_slot < previous.sample_data.size()) {
      // The previous size plus a quarter: 400000 bytes reserve 500000. If that fragment has been
      // streamed its buffer is empty, and `needed` decides.
      buffer.reserve(std::max(needed, previous.sample_data[previous_slot].size() +
                                          previous.sample_data[previous_slot].size() / 4));
    }
  }
  if (needed > buffer.capacity()) {
    buffer.reserve(static_cast<size_t>(static_cast<double>(needed) * kSampleDataGrowth));
  }
  // As bytes, so that the copy is one block move rather than a per-character conversion.
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  buffer.insert(buffer.end(), bytes, bytes + data.size());
  // Comes last because the sample just stored may have closed the previous fragment.
  if (sink_) WriteClosedFragments(false);
}

// Must be called before the first sample: the sink decides between streaming and collecting, and
// the choice has to hold for the whole file.
void Mp4FragmentBuilder::SetStreamingOutput(OutputSink sink) {
  CHECK(fragments_.empty());
  sink_ = std::move(sink);
}

// `bytes_written_` serves as the file position for random-access offsets, so whatever goes to the
// sink has to be counted, as here.
void Mp4FragmentBuilder::Emit(BoxWriteStream& stream) {
  std::vector<uint8_t> bytes = stream.Flush();
  bytes_written_ += bytes.size();
  sink_(bytes);
  stream = BoxWriteStream();
}

void Mp4FragmentBuilder::TrackStartsAndTimescales(std::vector<int64_t>* starts,
                                                  std::vector<uint32_t>* timescales) const {
  starts->assign(movie_.tracks.size(), 0);
  timescales->assign(movie_.tracks.size(), 1000000);
  for (const auto& [index, start] : {std::pair{video_track_index_, video_start_},
                                     std::pair{audio_track_index_, audio_start_}}) {
    if (!index) continue;
    (*starts)[*index] = start.InMicroseconds();
    (*timescales)[*index] = movie_.tracks[*index].media_header.timescale;
  }
}

// Writes fragments strictly in order, from the first unwritten one. Unless `all` is set, the
// newest is held back since it can still gain samples: with three fragments and one written, the
// second goes out and the third waits.
void Mp4FragmentBuilder::WriteClosedFragments(bool all) {
  std::vector<int64_t> starts;
  std::vector<uint32_t> timescales;
  while (fragments_written_ + (all ? 0 : 1) < fragments_.size()) {
    Mp4FragmentRecord& fragment = *fragments_[fragments_written_];
    if (!all) {
      for (const Mp4TrackFragmentRecord& traf : fragment.track_fragments) {
        // A run of 30 samples needs 31 timestamps. An open run ends the whole pass instead of
        // being skipped, which keeps file order; the next sample tries again.
        if (traf.sample_count > 0 && traf.timestamps.size() <= traf.sample_count) return;
      }
    }
    // The header waits until a first fragment is ready, so that tracks arriving up to then are
    // still listed in it. If it cannot be written, nothing is emitted and the flag stays false.
    if (!header_written_) {
      Mp4FileTypeRecord file_type;
      FillFileTypeRecord(&file_type);
      BoxWriteStream header;
      if (!WriteFileHeader(file_type, movie_, header)) return;
      header_written_ = true;
      Emit(header);
    }
    TrackStartsAndTimescales(&starts, &timescales);
    // Taken before the fragment is emitted, so that the offset points at its first byte.
    AddRandomAccessEntry(random_access_, fragment, bytes_written_);
    // The boxes, then the sample buffers as they are.
    BoxWriteStream stream = std::move(output_);
    // Writes the boxes up to the 'mdat' header, so the sample buffers must follow at once and in
    // slot order, with nothing between.
    WriteFragment(fragment, starts, timescales, stream, false);
    std::vector<uint8_t> bytes = stream.Flush();
    bytes_written_ += bytes.size();
    sink_(bytes);
    for (const auto& data : fragment.sample_data) {
      bytes_written_ += data.size();
      sink_(data);
    }
    // The written buffers serve the next fragments.
    output_ = BoxWriteStream(std::move(bytes));
    for (auto& data : fragment.sample_data) spare_buffers_.push_back(std::move(data));
    // Empty buffers take the place of the moved ones, keeping `sample_data` as long as
    // `track_fragments` for later slot lookups.
    fragment.sample_data.assign(fragment.sample_data.size(), {});
    ++fragments_written_;
  }
}

// Adds at most one entry per fragment, for its first video sample, and none when there is no video
// in it. Times count from the video start: with a start of 5000000 µs, a fragment beginning at
// 7000000 µs is entered as 2000000.
void Mp4FragmentBuilder::AddRandomAccessEntry(std::vector<Mp4RandomAccessEntry>& table,
                                              const Mp4FragmentRecord& fragment,
                                              uint64_t fragment_offset) const {
  if (!video_track_index_) return;
  for (const Mp4TrackFragmentRecord& traf : fragment.track_fragments) {
    if (traf.track_id != static_cast<uint32_t>(*video_track_index_ + 1)) continue;
    if (traf.sample_count == 0) return;
    CHECK(!traf.timestamps.empty());
    const MediaTime time = MediaTime::Microseconds(traf.timestamps.front()) - video_start_;
    table.push_back({time.InMicroseconds(), fragment_offset, 1, 1, 1});
    return;
  }
}

void Mp4FragmentBuilder::CloseTrack(int track_index, MediaTime last_duration) {
  // The track's last sample lies in the last fragment where the track has samples.
  for (auto it = fragments_.rbegin(); it != fragments_.rend(); ++it) {
    Mp4TrackFragmentRecord* traf = FindTrackFragment(**it, track_index);
    if (!traf || traf->sample_count == 0) continue;
    if (traf->timestamps.size() > traf->sample_count) return;  // already closed
    MediaTime duration = last_duration;
    // Without a usable duration the last sample repeats the gap before it: timestamps 0, 33333 and
    // 66666 give 33333 and an end of 99999. A lone sample in its fragment has no gap to copy, so
    // the given duration stands.
    if (duration <= MediaTime::Zero() && traf->timestamps.size() >= 2) {
      duration = MediaTime::Microseconds(traf->timestamps.back()) -
                 MediaTime::Microseconds(traf->timestamps[traf->timestamps.size() - 2]);
    }
    traf->timestamps.push_back(
        SaturatingEnd(MediaTime::Microseconds(traf->timestamps.back()), duration).InMicroseconds());
    return;
  }
}

// Closes both tracks before anything else, because the remaining fragments and the durations
// depend on the final timestamps. The result is empty when there were no samples, when the header
// cannot be written, and when streaming, where the bytes have gone to the sink.
std::vector<uint8_t> Mp4FragmentBuilder::Finish(MediaTime video_last_duration,
                                                MediaTime audio_last_duration) {
  if (fragments_.empty()) return {};
  std::vector<int64_t> starts(movie_.tracks.size(), 0);
  std::vector<uint32_t> timescales(movie_.tracks.size(), 1000000);
  std::vector<MediaTime> ends(movie_.tracks.size());
  for (const auto& [index, start, duration] :
       {std::tuple{video_track_index_, video_start_, video_last_duration},
        std::tuple{audio_track_index_, audio_start_, audio_last_duration}}) {
    if (!index) continue;
    CloseTrack(*index, duration);
    starts[*index] = start.InMicroseconds();
    timescales[*index] = movie_.tracks[*index].media_header.timescale;
  }
  for (const auto& fragment : fragments_) {
    for (const Mp4TrackFragmentRecord& traf : fragment->track_fragments) {
      if (traf.timestamps.empty()) continue;
      // Keeps the latest timestamp of each track; subtracting 1 turns the track id back into its
      // index.
      MediaTime& end = ends[traf.track_id - 1];
      end = std::max(end, MediaTime::Microseconds(traf.timestamps.back()));
    }
  }
  // Streaming leaves here, before the durations below are set. The random-access table goes last,
  // once the offsets of all fragments are known.
  if (sink_) {
    WriteClosedFragments(true);
    if (video_track_index_) {
      BoxWriteStream stream;
      WriteRandomAccessTable(static_cast<uint32_t>(*video_track_index_ + 1),
                             timescales[*video_track_index_], random_access_, stream);
      Emit(stream);
    }
    return {};
  }
  // Durations must be in the records before WriteFileHeader reads them. A track from 5000000 to
  // 7000000 µs lasts 2000000, and the movie takes the longest track.
  movie_.duration = MediaTime::Zero();
  for (size_t i = 0; i < movie_.tracks.size(); ++i) {
    const MediaTime duration = ends[i] - MediaTime::Microseconds(starts[i]);
    movie_.tracks[i].media_header.duration = duration;
    movie_.tracks[i].header.duration = duration;
    movie_.duration = std::max(movie_.duration, duration);
  }

  BoxWriteStream stream;
  // The sample data plus room for the boxes around it, so that the file is written without
  // growing the buffer on the way.
  size_t estimate = 4096;
  for (const auto& fragment : fragments_) {
    estimate += 512;
    for (const auto& data : fragment->sample_data) estimate += data.size();
    // Each sample takes a 4-byte duration and a 4-byte size in its run, so 300 samples add 2400
    // bytes.
    for (const auto& traf : fragment->track_fragments) estimate += 8 * traf.sample_count;
  }
  stream.ReserveMore(estimate);
  Mp4FileTypeRecord file_type;
  FillFileTypeRecord(&file_type);
  if (!WriteFileHeader(file_type, movie_, stream)) return {};
  std::vector<Mp4RandomAccessEntry> table;
  for (const auto& fragment : fragments_) {
    // The stream position before the fragment is written is the file offset of its first box, so
    // this call must precede WriteFragment.
    AddRandomAccessEntry(table, *fragment, stream.position());
    WriteFragment(*fragment, starts, timescales, stream);
  }
  if (video_track_index_) {
    WriteRandomAccessTable(static_cast<uint32_t>(*video_track_index_ + 1),
                           timescales[*video_track_index_], table, stream);
  }
  return stream.Flush();
}

// The movie duration is cut to whole seconds, 2500000 µs reading as 2, while track durations stay
// in microseconds. Both are computed in Finish when there is no sink, so earlier calls do not show
// the length recorded so far.
std::string Mp4FragmentBuilder::DescribeMuxerState() const {
  std::ostringstream text;
  text << "movie timescale " << movie_.timescale << ", duration "
       << movie_.duration.InMicroseconds() / 1000000 << " s";
  for (const auto& [label, entry] : {std::pair{"video", registry_.video},
                                     std::pair{"audio", registry_.audio}}) {
    if (!entry) continue;
    text << "; " << label << " track " << entry->first << ", timescale " << entry->second;
    if (static_cast<size_t>(entry->first) < movie_.tracks.size()) {
      text << ", duration " << movie_.tracks[entry->first].media_header.duration.InMicroseconds()
           << " us";
    }
  }
  text << "; fragments " << fragments_.size();
  return text.str();
}

}  // namespace media::mp4
