// A sink the test drives by hand, a client that records every report, and a clock the test sets.
#ifndef BRONTILE_MEDIA_RENDERERS_TESTS_RENDERER_TEST_PARTS_H_
#define BRONTILE_MEDIA_RENDERERS_TESTS_RENDERER_TEST_PARTS_H_

#include <optional>
#include <utility>
#include <vector>

#include "media/renderers/audio_renderer.h"

namespace media::testing {

// Passive test doubles for what surrounds a renderer: its audio output, the receiver of its
// reports and its source of time. Nothing here acts on its own. A test pulls audio through the
// sink, which calls straight back into the renderer on the caller's stack, then reads public
// counters and lists to see what the renderer did. The sink learns its callback in Initialize, so
// that call has to come before the first Render.
class ManualSink : public AudioRendererSink {
 public:
  explicit ManualSink(AudioSinkDeviceInfo info = {"", kOutputDeviceStatusOk, {}}) : info_(std::move(info)) {}
  void Initialize(const AudioStreamParameters& params, RenderCallback* callback) override {
    params_ = params;
    callback_ = callback;
  }
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
  void Play() override { playing = true; }
  void Pause() override { playing = false; }
  bool SetVolume(double volume) override {
    volumes.push_back(volume);
    return true;
  }
  AudioSinkDeviceInfo GetOutputDeviceInfo() override { return info_; }

  // One device callback of `frames` frames; the frames the renderer filled.
  int Render(AudioSampleBus& bus, base::TimeDelta delay = {}) {
    // Neither `playing` nor the start and stop counts are consulted, so a test can pull audio in
    // whatever state the renderer left the sink. The delay timestamp is a default TimeTicks and
    // the glitch argument is empty.
    return callback_->Render(delay, base::TimeTicks(), {}, &bus);
  }
  const AudioStreamParameters& params() const { return params_; }

  int starts = 0;
  int stops = 0;
  bool playing = false;
  std::vector<double> volumes;

 private:
  AudioSinkDeviceInfo info_;
  AudioStreamParameters params_;
  RenderCallback* callback_ = nullptr;
};

class RecordingClient : public RendererReportSink {
 public:
  void UpdatePlaybackStatistics(const PlaybackStatistics& delta) override {
    // Reports carry changes rather than totals, so they are summed. `memory` is signed, so a
    // report of released memory brings it back down.
    memory += delta.audio_memory_usage;
    video_decoded += delta.video_frames_decoded;
    video_dropped += delta.video_frames_dropped;
  }
  void OnBufferingStateChange(int32_t state, int32_t reason) override {
    buffering.emplace_back(state, reason);
  }
  void OnVideoNaturalSizeChange(const MediaSize& size) override { natural_sizes.push_back(size); }
  void OnVideoOpacityChange(bool) override {}
  void OnVideoFrameRateChange(std::optional<int32_t> rate) override { frame_rates.push_back(rate); }
  void OnWaiting(int32_t) override {}
  // Just the numeric code is kept, in arrival order; the rest of the status is dropped.
  void OnError(MediaStatus status) override { errors.push_back(status.code()); }
  void OnEnded() override { ++ended; }
  void OnAudioConfigChange(const AudioStreamConfig&) override { ++config_changes; }
  void OnVideoConfigChange(const VideoStreamConfig&) override {}
  bool IsVideoStreamAvailable() override { return video_available; }

  std::vector<std::pair<int32_t, int32_t>> buffering;
  std::vector<uint16_t> errors;
  int ended = 0;
  int config_changes = 0;
  int64_t memory = 0;
  uint64_t video_decoded = 0;
  uint64_t video_dropped = 0;
  std::vector<MediaSize> natural_sizes;
  std::vector<std::optional<int32_t>> frame_rates;
  bool video_available = true;
};

class ManualTickClock : public AudioTickClock {
 public:
  base::TimeTicks NowTicks() const override { return now; }
  // Starts at 1 s because a zero TimeTicks counts as null.
  base::TimeTicks now = base::TimeTicks::FromInternalValue(1000000);
};

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_RENDERERS_TESTS_RENDERER_TEST_PARTS_H_
