// What a media player sees as its audio sink: renders through a shared mixer that a pool hands
// out per owner, device and format, and fades each start of playback in over 5 ms.
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_RENDERER_MIXER_INPUT_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_RENDERER_MIXER_INPUT_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "base/task/task_runner.h"
#include "media/audio/audio_renderer_mixer.h"

namespace media {

using AudioOwnerToken = std::array<uint8_t, 16>;

// Device status given to a switch superseded before it could start.
inline constexpr int32_t kSwitchSuperseded = kOutputDeviceStatusErrorInternal;

// Hands out sinks for devices, and mixers shared by every input of one owner, device, latency
// and format. Sinks come from a factory (a device sink, or the null sink when a device fails).
class AudioRendererMixerPool {
 public:
  using SinkFactory =
      std::function<std::shared_ptr<AudioRendererSink>(const std::string& device_id)>;
  explicit AudioRendererMixerPool(SinkFactory factory);
  ~AudioRendererMixerPool();

  std::shared_ptr<AudioRendererSink> GetSink(const AudioOwnerToken& owner,
                                             const std::string& device_id);
  // The mixer for the key, created on `sink` in the device's format when new.
  AudioRendererMixer* GetMixer(const AudioOwnerToken& owner, const AudioStreamParameters& format,
                               int32_t latency, const AudioSinkDeviceInfo& info,
                               std::shared_ptr<AudioRendererSink> sink);
  // Drops one use; the last one destroys the mixer.
  void ReturnMixer(AudioRendererMixer* mixer);
  size_t mixer_count() const;

 private:
  using Key = std::tuple<AudioOwnerToken, std::string, int32_t, int32_t, int32_t>;
  struct Entry {
    std::unique_ptr<AudioRendererMixer> mixer;
    int uses = 0;
  };
  SinkFactory factory_;
  mutable std::mutex lock_;
  std::map<Key, Entry> mixers_;
};

class AudioRendererMixerInput : public AudioConverterInput,
                                public std::enable_shared_from_this<AudioRendererMixerInput> {
 public:
  static constexpr base::TimeDelta kFadeIn = base::TimeDelta::FromMicroseconds(5000);
  using InfoCallback = std::function<void(const AudioSinkDeviceInfo&)>;
  using StatusCallback = std::function<void(int32_t status)>;

  // Device callbacks and device queries run on `task_runner` (the player's sequence).
  AudioRendererMixerInput(AudioRendererMixerPool* pool, const AudioOwnerToken& owner,
                          std::string device_id, int32_t latency,
                          std::shared_ptr<base::TaskRunner> task_runner);
  ~AudioRendererMixerInput() override;

  void Initialize(const AudioStreamParameters& format, AudioRendererSink::RenderCallback* callback);
  // Device information must have arrived first.
  void Start();
  void Stop();
  void Play();
  void Pause();
  bool SetVolume(double volume);
  void GetOutputDeviceInfoAsync(InfoCallback callback);
  void SwitchOutputDevice(const std::string& device_id, StatusCallback callback);

  double ProvideInput(AudioSampleBus* bus, uint32_t frames_delayed,
                      const AudioGlitchSummary& glitch_info) override;

  bool playing() const { return playing_; }
  const std::string& device_id() const { return device_id_; }

 private:
  void QueryDeviceInfo(std::shared_ptr<AudioRendererSink> sink,
                       std::function<void(const AudioSinkDeviceInfo&)> done);
  void OnDeviceInfo(InfoCallback callback, const AudioSinkDeviceInfo& info);
  void OnSwitchInfo(std::string device_id, std::shared_ptr<AudioRendererSink> sink,
                    StatusCallback callback, const AudioSinkDeviceInfo& info);

  AudioRendererMixerPool* const pool_;
  std::mutex volume_lock_;
  bool started_ = false;
  double volume_ = 1.0;
  std::shared_ptr<AudioRendererSink> sink_;
  std::optional<AudioSinkDeviceInfo> device_info_;
  AudioStreamParameters format_;
  int fade_in_total_ = 0;
  int fade_in_remaining_ = 0;
  const AudioOwnerToken owner_;
  std::string device_id_;
  const int32_t latency_;
  std::shared_ptr<base::TaskRunner> task_runner_;
  AudioRendererMixer* mixer_ = nullptr;
  AudioRendererSink::RenderCallback* render_callback_ = nullptr;
  std::function<void()> error_callback_;
  bool device_info_pending_ = false;
  bool switching_ = false;
  InfoCallback held_info_callback_;
  std::optional<std::pair<std::string, StatusCallback>> pending_switch_;
  bool playing_ = false;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_RENDERER_MIXER_INPUT_H_
