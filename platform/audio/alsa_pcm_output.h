// Sound output through an ALSA PCM: a render thread asks for one period of interleaved signed
// 16-bit samples at a time and writes it to the device, recovering from underruns and suspends.
// libasound is loaded by the first output that opens a device, not at process start.
//
// Devices are ALSA PCM names; "" and "default" are ALSA's default PCM. With a configuration file
// the names are looked up in that file alone (a test's own devices, say), otherwise in ALSA's
// usual configuration.
#ifndef BRONTILE_PLATFORM_AUDIO_ALSA_PCM_OUTPUT_H_
#define BRONTILE_PLATFORM_AUDIO_ALSA_PCM_OUTPUT_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// Why a device could not be used.
enum class PcmError : int32_t {
  kNone = 0,
  kUnavailable = 1,    // libasound cannot be loaded
  kNotFound = 2,       // no such device, or the configuration file cannot be read
  kNotAuthorized = 3,  // the device may not be opened by this user
  kBusy = 4,           // another program holds it
  kFormat = 5,         // the device refuses the format
  kFailed = 6,         // any other failure of the device
};

struct PcmDevice {
  std::string name;         // "" or "default" for the default PCM
  std::string config_file;  // empty: ALSA's own configuration
};

// What a device offers near 48 kHz stereo with 10 ms periods.
struct PcmDeviceFormat {
  PcmError error = PcmError::kNone;
  std::string message;  // ALSA's text for a failure
  int sample_rate = 0;
  int channels = 0;
  int period_frames = 0;
};

// Whether ALSA knows at least one sound card; false when libasound cannot be loaded.
bool AlsaHasSoundCard();

// Opens the device once to read its preferred format; closes it again.
PcmDeviceFormat QueryPcmDevice(const PcmDevice& device);

class AlsaPcmOutput {
 public:
  // Fills `frames` frames of interleaved samples at `data`; `delay_frames` is how long the
  // device will take to play what it holds already. Runs on the render thread.
  using FillCallback = std::function<void(int16_t* data, int frames, int64_t delay_frames)>;
  // A failure the render thread cannot recover from; rendering has ended. On the render thread.
  using ErrorCallback = std::function<void(PcmError error, const std::string& message)>;

  AlsaPcmOutput(PcmDevice device, int sample_rate, int channels, int period_frames);
  ~AlsaPcmOutput();
  AlsaPcmOutput(const AlsaPcmOutput&) = delete;
  AlsaPcmOutput& operator=(const AlsaPcmOutput&) = delete;

  // Opens the device and starts the render thread paused; kNone on success.
  PcmError Open(FillCallback fill, ErrorCallback error);
  const std::string& open_message() const { return open_message_; }
  // Resume and pause the calls of `fill`; a paused device is stopped, dropping what it holds.
  void Play();
  void Pause();
  // Ends the render thread (after the period it is writing) and closes the device. Idempotent.
  void Close();

  // Underruns and suspends recovered from so far.
  int recovered_count() const;
  int period_frames() const { return period_frames_; }

 private:
  void RenderLoop();

  PcmDevice device_;
  int sample_rate_;
  int channels_;
  int period_frames_;
  void* pcm_ = nullptr;  // snd_pcm_t
  FillCallback fill_;
  ErrorCallback error_;
  std::string open_message_;
  std::thread thread_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool playing_ = false;
  bool closing_ = false;
  int recovered_ = 0;
  std::vector<int16_t> period_;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_AUDIO_ALSA_PCM_OUTPUT_H_
