// Queues decoded audio between the decoder and the output device and plays it out at the
// playback rate. It decides how much decoded audio the player keeps queued (the capacity, and the
// threshold that must be reached before playback may start, optionally set by a latency hint),
// and fills output by one of three means:
// - direct copy when the rate is so close to 1 that stretching would change nothing at the
//   window's resolution;
// - waveform-similarity overlap-add (pitch preserving): 20 ms windows advancing by half a window,
//   each placed where it best continues the previous one within a 30 ms search interval;
// - resampling (the pitch follows the rate) when pitch preservation is off.
// Compressed pass-through audio is never stretched: it is copied as it was queued.
#ifndef BRONTILE_MEDIA_RENDERERS_AUDIO_RATE_STRETCHER_H_
#define BRONTILE_MEDIA_RENDERERS_AUDIO_RATE_STRETCHER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/feature_list.h"
#include "media/audio/audio_sample_bus.h"
#include "media/audio/audio_stream_parameters.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/audio/decoded_audio_containers.h"
#include "media/audio/multi_channel_resampler.h"
#include "media/base/media_log.h"
#include "media/base/media_time.h"

namespace media {

// Which producer last wrote output.
enum class StretchFillMode : int32_t { kDirectCopy = 0, kResample = 1, kOverlapAdd = 2 };

// The starting capacity of encrypted streams: at least 500 ms, more through its parameter.
inline constexpr base::Feature kEncryptedAudioStartingCapacity{"EncryptedAudioStartingCapacity",
                                                               base::FEATURE_ENABLED_BY_DEFAULT};
inline constexpr char kEncryptedAudioStartingCapacityParam[] = "capacity_ms";
inline constexpr int kDefaultEncryptedAudioStartingCapacityMs = 500;

class AudioRateStretcher {
 public:
  static constexpr int64_t kMaxCapacityUs = 3000000;
  static constexpr int64_t kStartingCapacityUs = 200000;
  static constexpr int64_t kMinLargeStartingCapacityUs = 500000;
  static constexpr int64_t kWindowUs = 20000;
  static constexpr int64_t kSearchIntervalUs = 30000;

  // `log` may be null and must outlive the stretcher. The large starting capacity comes from the
  // feature parameter unless `large_starting_capacity` is given.
  explicit AudioRateStretcher(MediaEventLog* log,
                              std::optional<MediaTime> large_starting_capacity = std::nullopt);
  ~AudioRateStretcher();
  AudioRateStretcher(const AudioRateStretcher&) = delete;
  AudioRateStretcher& operator=(const AudioRateStretcher&) = delete;

  // The parameters must be valid. `encrypted` picks the large starting capacity.
  void Configure(const AudioStreamParameters& params, bool encrypted);
  // One bit per channel; only set channels take part in the similarity search. An empty mask
  // becomes all channels at the next configuration.
  void SetChannelMask(std::vector<bool> mask);
  // Buffers of at least one frame, in the output's channel count and rate.
  void EnqueueDecodedAudio(DecodedAudioBufferRef buffer);
  // Writes up to `requested` frames into `dest` from `dest_offset`; returns the frames written
  // (fewer when the queue runs short: the caller plays silence for the rest).
  int FillStretchedAudio(AudioSampleBus* dest, int dest_offset, int requested, double rate);
  void SetLatencyHint(std::optional<MediaTime> hint);
  void SetPreservesPitch(bool preserves_pitch) { preserves_pitch_ = preserves_pitch; }
  // No more input comes: the overlap-add path may read past the queue's end (as silence) so the
  // last queued frames are played too. Cleared by Flush.
  void MarkEndOfStream() { end_of_stream_ = true; }
  // Drops all queued audio and the stretching state.
  void Flush();
  // After an underflow: doubles the playback threshold, up to the maximum capacity; the capacity
  // follows. Does nothing while a latency hint is set.
  void IncreasePlaybackThreshold();

  bool IsQueueAdequate() const { return queue_.frames() >= playback_threshold_; }
  bool IsQueueFull() const { return queue_.frames() >= capacity_; }
  int32_t BufferedFrames() const;
  int64_t MemoryUsage() const;

  int channels() const { return channels_; }
  int sample_rate() const { return sample_rate_; }
  int64_t playback_threshold() const { return playback_threshold_; }
  int64_t min_playback_threshold() const { return min_playback_threshold_; }
  int64_t capacity() const { return capacity_; }
  int64_t starting_capacity() const { return starting_capacity_; }
  int64_t max_capacity() const { return max_capacity_; }
  MediaTime large_starting_capacity_time() const { return large_starting_capacity_time_; }
  int window_size() const { return window_size_; }
  int hop_size() const { return hop_size_; }
  int candidate_blocks() const { return candidate_blocks_; }
  int search_center_offset() const { return search_center_offset_; }
  StretchFillMode fill_mode() const { return fill_mode_; }
  const std::vector<bool>& channel_mask() const { return channel_mask_; }
  bool has_working_buffers() const { return !window_.empty(); }
  int queued_frames() const { return queue_.frames(); }
  const std::optional<MediaTime>& latency_hint() const { return latency_hint_; }

 private:
  void ResetOverlapAdd();
  void CreateWorkingBuffers();
  void BuildSearchViews();
  int WriteCompletedFrames(AudioSampleBus* dest, int dest_offset, int frames);
  bool RunOverlapAddIteration(double rate);
  // Copies `frames` input frames starting `offset` frames after the queue's front (negative or
  // past the end reads as silence) into `dest` from frame 0.
  void PeekInput(int offset, int frames, AudioSampleBus* dest);
  int FindBestCandidate(int first, int last);
  int FillResampled(AudioSampleBus* dest, int dest_offset, int requested, double rate);
  MediaTime FramesToTime(int64_t frames) const;

  MediaEventLog* log_;
  const MediaTime max_capacity_time_ = MediaTime::Microseconds(kMaxCapacityUs);
  const MediaTime starting_capacity_time_ = MediaTime::Microseconds(kStartingCapacityUs);
  MediaTime large_starting_capacity_time_;
  int channels_ = 0;
  int sample_rate_ = 0;
  bool bitstream_format_ = false;
  DecodedAudioBufferQueue queue_;
  std::optional<MediaTime> latency_hint_;
  bool preserves_pitch_ = true;
  int64_t playback_threshold_ = 0;
  int64_t min_playback_threshold_ = 0;
  int64_t capacity_ = 0;
  int64_t starting_capacity_ = 0;
  int64_t max_capacity_ = 0;

  // Overlap-add state. Positions count input frames from the queue's front.
  int search_center_offset_ = 0;
  int search_block_index_ = 0;
  int candidate_blocks_ = 0;
  int target_block_index_ = 0;
  int window_size_ = 0;
  int hop_size_ = 0;
  int completed_frames_ = 0;
  int output_position_ = 0;        // completed frames already written out
  double ideal_input_position_ = 0;  // where the next window would start at the exact rate
  bool has_previous_block_ = false;
  bool end_of_stream_ = false;

  std::unique_ptr<MultiChannelResampler> resampler_;
  double resampler_rate_ = 0;
  std::unique_ptr<AudioSampleBus> resample_bus_;

  std::unique_ptr<AudioSampleBus> ola_bus_;
  std::vector<float> window_;
  std::vector<float> transition_window_;
  std::unique_ptr<AudioSampleBus> optimal_block_;
  std::unique_ptr<AudioSampleBus> search_block_;
  std::unique_ptr<AudioSampleBus> target_block_;
  std::vector<bool> channel_mask_;
  // Scratch of the similarity search.
  std::vector<float> coarse_target_;
  std::vector<float> coarse_search_;
  std::vector<const float*> view_pointers_[2];
  std::unique_ptr<AudioSampleBus> search_view_;
  std::unique_ptr<AudioSampleBus> target_view_;
  StretchFillMode fill_mode_ = StretchFillMode::kDirectCopy;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_RENDERERS_AUDIO_RATE_STRETCHER_H_
