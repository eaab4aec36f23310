// The platform's audio stream manager: the device lists with the default and communications
// entries in front, the default and communications ids, the legacy (buffered) and low-latency
// output streams, the low-latency input streams and the preferred output parameters; on the audio
// thread a listener whose default-device changes reach the manager's observers.
#ifndef BRONTILE_MEDIA_AUDIO_WIN_WINDOWS_AUDIO_STREAM_MANAGER_H_
#define BRONTILE_MEDIA_AUDIO_WIN_WINDOWS_AUDIO_STREAM_MANAGER_H_

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "media/audio/audio_pull_fifo.h"
#include "media/audio/audio_stream_manager.h"
#include "media/audio/win/default_device_listener.h"
#include "media/audio/win/low_latency_output_stream.h"

namespace media {

inline constexpr char kWaveOutBuffersSwitch[] = "wave-out-buffers";
inline constexpr char kMatchInputLayoutSwitch[] = "match-input-layout";
inline constexpr int32_t kWindowsMaxOutputStreams = 50;
inline constexpr int kDefaultWaveOutBuffers = 3;
inline constexpr int kMaxLegacyOutputChannels = 8;
// The legacy output's device number that means "the system's choice".
inline constexpr uint32_t kWaveMapperDevice = 0xFFFFFFFF;

// The buffered output of the legacy path on the default render endpoint: the client's source is
// asked for whole buffers of the parameters' frames (2048 and more for high latency), which are
// played out in the endpoint's own, smaller periods. `buffer_count` is how many buffers the path
// is asked to keep queued.
class LegacyOutputStream : public AudioOutputStream, private AudioSourceCallback {
 public:
  LegacyOutputStream(AudioStreamManagerBase* manager, const AudioStreamParameters& params, int buffer_count,
                     uint32_t device_number);
  ~LegacyOutputStream() override;
  bool Open() override { return stream_->Open(); }
  void Start(AudioSourceCallback* callback) override;
  void Stop() override;
  void SetVolume(double volume) override { stream_->SetVolume(volume); }
  void GetVolume(double* volume) override { *volume = stream_->GetVolume(); }
  void Close() override;
  int buffer_count() const { return buffer_count_; }
  uint32_t device_number() const { return device_number_; }
  // The frames of one period on the endpoint.
  int endpoint_frames() const { return endpoint_frames_; }

 private:
  // The endpoint asks for one period.
  int ProvideRenderAudio(int64_t delay_us, int64_t delay_timestamp_us, const AudioGlitchSummary& glitches,
                         AudioSampleBus* dest) override;
  void ReportRenderError(int32_t error_type) override;

  AudioStreamManagerBase* manager_;
  AudioStreamParameters params_;
  int buffer_count_;
  uint32_t device_number_;
  int endpoint_frames_ = 0;
  std::atomic<AudioSourceCallback*> source_{nullptr};
  // Set for the pull of one period (the render thread's).
  int64_t delay_us_ = 0;
  int64_t delay_timestamp_us_ = 0;
  AudioGlitchSummary glitches_;
  std::unique_ptr<AudioPullFifo> fifo_;
  std::unique_ptr<LowLatencyOutputStream> stream_;
};

class WindowsAudioStreamManager : public AudioStreamManagerBase {
 public:
  WindowsAudioStreamManager(std::unique_ptr<AudioThreadRunner> audio_thread, AudioLogFactory* log_factory);
  ~WindowsAudioStreamManager() override;

  bool HasAudioOutputDevices() override;
  bool HasAudioInputDevices() override;
  void GetAudioInputDeviceNames(std::vector<AudioDeviceEntry>* names) override;
  void GetAudioOutputDeviceNames(std::vector<AudioDeviceEntry>* names) override;
  std::string GetAssociatedOutputDeviceId(const std::string& input_device_id) override;
  std::string GetDefaultInputDeviceId() override;
  std::string GetDefaultOutputDeviceId() override;
  std::string GetCommunicationsInputDeviceId() override;
  std::string GetCommunicationsOutputDeviceId() override;
  AudioStreamParameters GetInputStreamParameters(const std::string& device_id) override;
  AudioStreamParameters GetOutputStreamParameters(const std::string& device_id) override;
  const char* GetName() override { return "Windows"; }

  AudioStreamParameters GetPreferredOutputStreamParameters(const std::string& output_device_id,
                                                           const AudioStreamParameters& input_params) override;
  DefaultDeviceChangeListener* device_listener() const { return listener_.get(); }

 protected:
  AudioOutputStream* MakeLinearOutputStream(const AudioStreamParameters& params,
                                            const StreamLogCallback& log_callback) override;
  AudioOutputStream* MakeLowLatencyOutputStream(const AudioStreamParameters& params, const std::string& device_id,
                                                const StreamLogCallback& log_callback) override;
  AudioInputStream* MakeLinearInputStream(const AudioStreamParameters& params, const std::string& device_id,
                                          const StreamLogCallback& log_callback) override;
  AudioInputStream* MakeLowLatencyInputStream(const AudioStreamParameters& params, const std::string& device_id,
                                              const StreamLogCallback& log_callback) override;

 private:
  void InitializeOnAudioThread();
  void GetDeviceNames(bool is_input, std::vector<AudioDeviceEntry>* names);

  std::unique_ptr<DefaultDeviceChangeListener> listener_;
  base::WeakReference<WindowsAudioStreamManager> self_;
  base::WeakReferenceFactory<WindowsAudioStreamManager> weak_factory_{this};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_WIN_WINDOWS_AUDIO_STREAM_MANAGER_H_
