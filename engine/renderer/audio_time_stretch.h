// The audio of a media element played at another rate than 1: either time-stretched with its
// pitch kept (overlap-add of windows placed where they best match the waveform so far, WSOLA) or
// resampled, which moves the pitch with the rate. Planar float input goes in with the media time
// of its first frame; output is pulled at the rate asked at the moment of the pull.
#ifndef BRONTILE_ENGINE_RENDERER_AUDIO_TIME_STRETCH_H_
#define BRONTILE_ENGINE_RENDERER_AUDIO_TIME_STRETCH_H_

#include <cstdint>
#include <vector>

namespace engine {

class AudioTimeStretch {
 public:
  AudioTimeStretch(int channels, int sample_rate);

  // Appends `frames` frames of each channel; `time_us` is the media time of the first of them (a
  // jump from where the input was starts over there).
  void Push(const float* const* planes, int frames, int64_t time_us);
  // Writes up to `frames` frames into `out` (one plane per channel) at `rate`; returns how many
  // were written (fewer when the input runs out). `keep_pitch` picks stretching over resampling.
  int Pull(float* const* out, int frames, double rate, bool keep_pitch);
  // Input not consumed yet, in frames.
  int64_t buffered_frames() const;
  // The media time of the input at the place the output has reached.
  int64_t position_us() const;
  void Reset();

  int channels() const { return channels_; }
  int sample_rate() const { return sample_rate_; }

 private:
  void Drop(int64_t frames);
  // The next stretched hop_ frames into step_; false without enough input.
  bool StretchStep(double rate);
  int BestOffset(int64_t nominal, int64_t target) const;

  const int channels_;
  const int sample_rate_;
  const int window_;  // frames of a window: two hops
  const int hop_;
  const int search_;  // how far either way a window may move to match
  std::vector<std::vector<float>> input_;
  int64_t input_time_us_ = 0;  // of input_[.][0]
  double position_ = 0;        // the place reached, in frames of input_
  // Stretching: the falling half of the last window, still to add, and where that window began.
  std::vector<std::vector<float>> tail_;
  int64_t last_start_ = -1;
  int tail_left_ = 0;   // frames of a finished step not handed out yet
  std::vector<std::vector<float>> step_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_AUDIO_TIME_STRETCH_H_
