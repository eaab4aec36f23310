// The capture side of an audio stream whose device runs in another process: audio arrives in a
// ring of shared-memory segments, one socket word per buffer, and goes to the user's sink.
#ifndef BRONTILE_MEDIA_AUDIO_CLIENTS_CAPTURE_STREAM_CLIENT_H_
#define BRONTILE_MEDIA_AUDIO_CLIENTS_CAPTURE_STREAM_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/core/shared_buffer.h"
#include "media/audio/audio_sample_bus.h"
#include "media/audio/audio_stream_parameters.h"
#include "media/audio/clients/audio_socket_thread.h"
#include "media/audio/stream_callback_stats_reporter.h"

namespace media {

// Byte offsets inside one capture segment.
struct CaptureSegmentLayout {
  static constexpr size_t kVolume = 0;
  static constexpr size_t kCaptureTime = 8;
  static constexpr size_t kGlitchDuration = 16;
  static constexpr size_t kGlitchCount = 24;
  static constexpr size_t kBufferId = 32;
  static constexpr size_t kKeyPressed = 36;
  static constexpr size_t kAudio = 48;
  // Segment size for one buffer of `params` as float channels.
  static uint32_t SegmentLength(const AudioStreamParameters& params);
};
inline constexpr uint32_t kCaptureSegmentCount = 10;

// What the capture client's processing controls expose to the user; opaque here.
struct AudioProcessorControls {
  virtual ~AudioProcessorControls() = default;
};

class CaptureDataSink {
 public:
  virtual ~CaptureDataSink() = default;
  virtual void NotifyStarted() = 0;
  virtual void DeliverCaptured(const AudioSampleBus& bus, int64_t capture_time_us, double volume,
                               bool key_pressed) = 0;
  virtual void NotifyError(int32_t code, const std::string& message) = 0;
  virtual void NotifyMuted(bool muted) = 0;
  virtual void NotifyProcessorControls(AudioProcessorControls* controls) = 0;
};

// The device side's end of a capture stream.
class CaptureStreamHost {
 public:
  virtual ~CaptureStreamHost() = default;
  virtual void StartCapturing() = 0;
  virtual void SetOutputDeviceForEchoCancellation(const std::string& device_id) = 0;
  virtual AudioProcessorControls* GetProcessorControls() = 0;
};

inline constexpr char kCaptureCreateFailedMessage[] =
    "Capture stream creation failed: the device was in use.";
inline constexpr char kCaptureCreateErrorMessage[] =
    "Capture stream creation failed: the audio service could not open it.";
inline constexpr char kCaptureRunErrorMessage[] = "The audio capture failed.";
inline constexpr char kCaptureDeadStreamMessage[] = "The capture device has sent no audio lately.";
inline constexpr char kCaptureThreadName[] = "AudioCapture";

// Watches a stream for signs of life. Once started, runs the dead-stream callback when no alive
// notification came within the timeout; checks run every interval on the creating task runner.
class StreamLivenessChecker {
 public:
  StreamLivenessChecker(std::function<void()> on_dead, int64_t check_interval_us,
                        int64_t timeout_us, bool stop_at_first_alive, bool pause_during_suspend);
  ~StreamLivenessChecker();
  void Start();
  void Stop();
  // Safe from any thread.
  void NotifyAlive();
  int64_t check_interval_us() const { return check_interval_us_; }
  int64_t timeout_us() const { return timeout_us_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  int64_t check_interval_us_;
  int64_t timeout_us_;
};

class CaptureThreadClient : public AudioSocketThreadClient {
 public:
  // The region must hold at least segment length × segment count bytes.
  CaptureThreadClient(const AudioStreamParameters& params, ipc::core::SharedMemoryRegion region,
                      uint32_t segment_count, CaptureDataSink* sink,
                      std::function<void()> got_data, bool flag);
  ~CaptureThreadClient() override;

  void InitializeOnAudioThread() override;
  void Process(uint32_t pending_data) override;
  uint32_t current_segment() const { return current_segment_; }
  // Frames after which the got-data callback runs.
  static constexpr int kGotDataFrames = 4800;

 private:
  ipc::core::SharedMemoryRegion region_;
  ipc::core::Ref<ipc::core::SharedBufferMapping> mapping_;
  const uint8_t* address_ = nullptr;
  uint32_t current_segment_ = 0;
  uint32_t last_buffer_id_ = 0;
  bool first_buffer_ = true;
  std::vector<std::unique_ptr<AudioSampleBus>> buses_;
  CaptureDataSink* sink_;
  int frames_since_got_data_ = 0;
  std::function<void()> got_data_;
  bool flag_;
  StreamCallbackStatsReporter reporter_;
};

class CaptureStreamClient {
 public:
  enum State : int32_t { kIdle = 0, kCreating = 2, kCapturing = 3 };
  enum ErrorKind : int32_t { kNoError = 0, kCreateError = 1, kCaptureError = 2 };

  CaptureStreamClient(const AudioStreamParameters& params, CaptureDataSink* sink,
                      CaptureStreamHost* host, bool liveness_check, uint32_t thread_type,
                      bool thread_client_flag);
  ~CaptureStreamClient();

  // The stream was asked of the device side.
  void OnStreamRequested() { state_ = kCreating; }
  // The device side's answer: the audio segments and the socket.
  void OnStreamCreated(ipc::core::SharedMemoryRegion region, ipc::core::ScopedFd socket,
                       bool initially_muted);
  void OnError(int32_t code);
  void OnDeadStream();
  void SetOutputDeviceForEchoCancellation(const std::string& device_id);
  // Ends the audio thread.
  void Stop();

  State state() const { return state_; }
  ErrorKind error_kind() const { return error_kind_; }
  bool has_audio_thread() const { return socket_thread_ != nullptr; }
  StreamLivenessChecker* liveness_checker() const { return checker_.get(); }

 private:
  AudioStreamParameters params_;
  uint32_t thread_type_;
  bool thread_client_flag_;
  CaptureDataSink* sink_;
  CaptureStreamHost* host_;
  State state_ = kIdle;
  ErrorKind error_kind_ = kNoError;
  bool liveness_check_;
  std::unique_ptr<StreamLivenessChecker> checker_;
  std::unique_ptr<CaptureThreadClient> thread_client_;
  std::unique_ptr<AudioSocketThread> socket_thread_;
  std::optional<std::string> echo_cancellation_device_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_CLIENTS_CAPTURE_STREAM_CLIENT_H_
