// Turns encoded H.264 video frames and AAC or Opus audio frames into the movie, track and fragment
// records of a fragmented MP4 file, and writes the file: one fragment per video key frame (about
// one second of samples when there is no video), the random-access table of the video track.
#ifndef BRONTILE_MEDIA_MUXERS_MP4_FRAGMENT_BUILDER_H_
#define BRONTILE_MEDIA_MUXERS_MP4_FRAGMENT_BUILDER_H_

#include <cstdint>
#include <functional>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/audio/audio_stream_parameters.h"
#include "media/base/media_time.h"
#include "media/muxers/mp4_box_stream.h"

namespace media::mp4 {

// The index and timescale of each kind of track, set when the track is made.
struct Mp4TrackRegistry {
  std::optional<std::pair<int, uint32_t>> video;
  std::optional<std::pair<int, uint32_t>> audio;
};

struct Mp4VideoParameters {
  int32_t width = 0;
  int32_t height = 0;
  double frame_rate = 0;
};

enum class Mp4AudioCodec { kAac, kOpus };

using Mp4FragmentList = std::vector<std::unique_ptr<Mp4FragmentRecord>>;

// The video track's timescale is its frame rate times this.
inline constexpr double kVideoTimescaleFactor = 1000.0;

// Closes the last fragment's last sample of the track with `duration` after its timestamp.
void AppendSampleEndTime(Mp4FragmentList& fragments, int track_index, MediaTime duration);
// Opens a fragment with a track fragment per track (one or two tracks). `track_index` and
// `is_audio` name the track whose sample opens it.
void AppendFragment(Mp4FragmentList& fragments, int track_index, int track_count,
                    uint64_t base_decode_time, bool is_audio);
void AppendTrackFragment(Mp4FragmentRecord& fragment, int track_index, uint64_t base_decode_time,
                         bool is_audio);
// How many times a fragment was asked for with a track count the writer does not support.
int UnsupportedTrackCountReports();

// The audio sample entry ('mp4a' with 'esds' for AAC, 'Opus' with 'dOps'); the description is
// the AudioSpecificConfig or the OpusHead. Empty when the description does not fit.
std::vector<uint8_t> BuildAudioSampleEntry(Mp4AudioCodec codec, const AudioStreamParameters& params,
                                           const std::vector<uint8_t>& description);

class Mp4FragmentBuilder {
 public:
  Mp4FragmentBuilder(Mp4TrackRegistry& registry, Mp4AudioCodec audio_codec);
  ~Mp4FragmentBuilder();

  // `data` is one access unit in 4-byte length-prefixed form; the first frame must be a key frame
  // with the AVC decoder configuration record as description. False, with nothing kept, when the
  // frame size does not fit a sample entry.
  bool OnEncodedVideoFrame(const Mp4VideoParameters& params, std::string_view data,
                           const std::optional<std::vector<uint8_t>>& description,
                           MediaTime timestamp, bool is_key_frame);
  // The first frame needs the description. False when the sample entry cannot be made.
  bool OnEncodedAudioFrame(const AudioStreamParameters& params, std::string_view data,
                           const std::optional<std::vector<uint8_t>>& description,
                           MediaTime timestamp);

  void AddRandomAccessEntry(std::vector<Mp4RandomAccessEntry>& table,
                            const Mp4FragmentRecord& fragment, uint64_t fragment_offset) const;

  // Hands the file to `sink` as it goes: the header when the first fragment is complete (the
  // tracks made by then are the file's; later first frames of another kind are refused), then each
  // fragment once all its samples are closed, its sample memory reused for later fragments.
  // Durations in the header are then unknown (0). The bytes are valid during the call only. Set
  // before the first frame.
  using OutputSink = std::function<void(std::span<const uint8_t> bytes)>;
  void SetStreamingOutput(OutputSink sink);

  // Closes each track's last sample (with the given duration, or the one before it when zero)
  // and writes what is left of the file: the whole file without a sink, nothing with one (the
  // rest goes to the sink). Empty when nothing was received.
  std::vector<uint8_t> Finish(MediaTime video_last_duration, MediaTime audio_last_duration);

  std::string DescribeMuxerState() const;

  const Mp4MovieRecord& movie() const { return movie_; }
  const Mp4FragmentList& fragments() const { return fragments_; }
  std::optional<int> video_track_index() const { return video_track_index_; }
  std::optional<int> audio_track_index() const { return audio_track_index_; }

 private:
  void AddTrack(int index);
  void RunFragmentPolicy(bool is_audio, bool is_key_frame, int track_index, MediaTime last,
                         MediaTime since_start);
  void AddSample(bool is_audio, int track_index, std::string_view data, bool is_key_frame);
  void InitTrackRecords(int track_index, bool is_audio, uint32_t timescale,
                        const MuxerCodecConfig& config);
  void CloseTrack(int track_index, MediaTime last_duration);
  void TrackStartsAndTimescales(std::vector<int64_t>* starts, std::vector<uint32_t>* timescales) const;
  // Streaming: writes the fragments before the current one whose samples are all closed.
  void WriteClosedFragments(bool all);
  void Emit(BoxWriteStream& stream);

  Mp4TrackRegistry& registry_;
  Mp4AudioCodec audio_codec_;
  Mp4MovieRecord movie_;
  Mp4FragmentList fragments_;
  std::optional<int> video_track_index_;
  std::optional<int> audio_track_index_;
  int32_t track_count_ = 0;
  MediaTime video_start_;
  MediaTime last_video_;
  MediaTime audio_start_;
  MediaTime last_audio_;
  double frame_rate_ = 0;
  uint32_t sample_rate_ = 0;
  // The audio time at which the current fragment began, for recordings without video.
  int64_t fragment_audio_start_ = 0;

  OutputSink sink_;
  bool header_written_ = false;
  size_t fragments_written_ = 0;
  uint64_t bytes_written_ = 0;
  std::vector<Mp4RandomAccessEntry> random_access_;
  std::vector<std::vector<uint8_t>> spare_buffers_;
  BoxWriteStream output_;
};

}  // namespace media::mp4

#endif  // BRONTILE_MEDIA_MUXERS_MP4_FRAGMENT_BUILDER_H_
