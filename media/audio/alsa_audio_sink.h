// The audio sink over an ALSA PCM of the platform layer: the render callback fills one bus per
// period on the output's render thread, written to the device as interleaved 16-bit samples.
// Device ids "" and "default" are ALSA's default PCM, other ids ALSA PCM names.
#ifndef BRONTILE_MEDIA_AUDIO_ALSA_AUDIO_SINK_H_
#define BRONTILE_MEDIA_AUDIO_ALSA_AUDIO_SINK_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/task/task_runner.h"
#include "media/audio/audio_renderer_sink.h"
#include "media/audio/fake_audio_worker.h"
#include "media/base/media_support_provider.h"
#include "platform/audio/alsa_pcm_output.h"

namespace media {

class AlsaAudioSink : public AudioRendererSink {
 public:
  // `config_file`: look the device up in that ALSA configuration alone (empty: ALSA's own).
  explicit AlsaAudioSink(std::string device_id, std::string config_file = {});
  ~AlsaAudioSink() override;

  void Initialize(const AudioStreamParameters& params, RenderCallback* callback) override;
  // A device that cannot be opened reports OnRenderError to the callback.
  void Start() override;
  void Stop() override;
  void Play() override;
  void Pause() override;
  // Volumes from 0 to 1 scale the samples written; others are refused.
  bool SetVolume(double volume) override;
  // The device's preferred format near 48 kHz stereo; status not OK when it cannot be opened.
  AudioSinkDeviceInfo GetOutputDeviceInfo() override;

  // The float to 16-bit conversion of the written samples: clamped to [-1, 1], times 32768,
  // rounded, 1.0 giving 32767.
  static int16_t ToS16(float sample);
  // The bus channel written at each position of an interleaved frame. ALSA's surround devices
  // take front left and right, the rear pair, center, LFE, then the side pair of 7-channel and
  // 8-channel layouts; a layout with a rear or side pair (quad to 7.1) is written in that order
  // (a lone side pair as the rear one), any other in its own.
  static std::vector<int> InterleaveOrder(ChannelLayout layout, int channels);

 private:
  void Fill(int16_t* data, int frames, int64_t delay_frames);

  const std::string device_id_;
  const platform::PcmDevice device_;
  AudioStreamParameters params_;
  RenderCallback* callback_ = nullptr;
  std::unique_ptr<platform::AlsaPcmOutput> output_;
  std::unique_ptr<AudioSampleBus> bus_;
  std::vector<int> order_;  // InterleaveOrder of the format
  std::atomic<float> volume_{1.0f};
  std::atomic<int> last_recovered_{0};
  std::mutex info_lock_;
  std::optional<AudioSinkDeviceInfo> info_;
  bool started_ = false;
};

// The sink of `device_id`: ALSA's when the device opens, otherwise a null sink on `task_runner`
// (the device's failure in the log).
std::unique_ptr<AudioRendererSink> CreateAudioOutputSink(
    const std::string& device_id, std::shared_ptr<base::TaskRunner> task_runner,
    const std::string& alsa_config_file = {}, FakeAudioWorker::Clock clock = nullptr);

// Our media client's answer to bitstream output: AC-3 and E-AC-3 pass through when ALSA offers an
// IEC 958 (S/PDIF) PCM, "iec958", in its configuration (or in `alsa_config_file` alone); the
// device is asked once, at construction. Every other question goes to `next` (refused without one).
class AlsaBitstreamSupportProvider final : public MediaSupportProvider {
 public:
  explicit AlsaBitstreamSupportProvider(const std::string& alsa_config_file = {},
                                        MediaSupportProvider* next = nullptr);
  bool IsSupportedAudioType(const AudioTypeQuery& query) override;
  bool IsSupportedVideoType(const VideoTypeQuery& query) override;
  bool IsSupportedBitstreamAudioCodec(AudioCodec codec) override;
  bool IsSupportedKeySystem(std::string_view key_system) override;
  std::vector<std::string> GetSupportedKeySystems() override;
  bool iec958_offered() const { return iec958_; }

 private:
  MediaSupportProvider* next_;
  bool iec958_ = false;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_ALSA_AUDIO_SINK_H_
