// The playing side of an output stream whose device runs in another process: authorisation of the
// output device, stream creation, and one rendered buffer per socket word into shared memory.
#ifndef BRONTILE_MEDIA_AUDIO_CLIENTS_RENDER_STREAM_CLIENT_H_
#define BRONTILE_MEDIA_AUDIO_CLIENTS_RENDER_STREAM_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/task/task_runner.h"
#include "base/task/timer.h"
#include "base/threading/waitable_event.h"
#include "base/time/time.h"
#include "ipc/core/shared_buffer.h"
#include "media/audio/audio_device_ids.h"
#include "media/audio/audio_sample_bus.h"
#include "media/audio/audio_stream_parameters.h"
#include "media/audio/clients/audio_socket_thread.h"
#include "media/audio/stream_callback_stats_reporter.h"

namespace media {

// Byte offsets inside the one render segment.
struct RenderSegmentLayout {
  static constexpr size_t kDelay = 0;
  static constexpr size_t kDelayTimestamp = 8;
  static constexpr size_t kGlitchDuration = 16;
  static constexpr size_t kGlitchCount = 24;
  static constexpr size_t kBitstreamDataSize = 28;
  static constexpr size_t kBitstreamFrames = 32;
  static constexpr size_t kAudio = 48;
  static uint32_t SegmentLength(const AudioStreamParameters& params);
};

enum OutputDeviceStatus : int32_t {
  kOutputDeviceOk = 0,
  kOutputDeviceNotFound = 1,
  kOutputDeviceNotAuthorized = 2,
  kOutputDeviceTimedOut = 3,
  kOutputDeviceInternalError = 4,
};

inline constexpr char kRenderThreadName[] = "AudioRender";
inline constexpr uint32_t kRenderThreadType = 6;
inline constexpr char kAuthorizationTimedOutWarning[] = "Output device authorization timed out";
inline constexpr char kRenderErrorKindHistogram[] = "Media.Audio.Render.StreamErrorKind";
inline constexpr char kAuthorizationTimedOutHistogram[] = "Media.Audio.Render.AuthorizationTimedOut";
inline constexpr char kDeviceStatusHistogram[] = "Media.Audio.Render.DeviceStatus";
inline constexpr char kFirstPlayTimeHistogram[] = "Media.Audio.Render.FirstPlayToSecondCallback";

class AudioRenderCallback {
 public:
  virtual ~AudioRenderCallback() = default;
  // Fills `dest` with the next buffer; returns the frames written.
  virtual int Render(int64_t delay_us, int64_t delay_timestamp_us,
                     const AudioGlitchSummary& glitches, AudioSampleBus& dest) = 0;
  virtual void OnRenderError() = 0;
};

class RenderThreadClient : public AudioSocketThreadClient {
 public:
  // The region must hold at least one segment for `params`.
  RenderThreadClient(const AudioStreamParameters& params, ipc::core::SharedMemoryRegion region,
                     AudioRenderCallback* callback);
  ~RenderThreadClient() override;

  void InitializeOnAudioThread() override;
  void Process(uint32_t pending_data) override;
  void MarkFirstPlayStart();
  uint64_t callback_number() const { return callback_number_; }

 private:
  ipc::core::SharedMemoryRegion region_;
  ipc::core::Ref<ipc::core::SharedBufferMapping> mapping_;
  uint8_t* address_ = nullptr;
  AudioRenderCallback* callback_;
  std::unique_ptr<AudioSampleBus> output_bus_;
  uint64_t callback_number_ = 0;
  base::TimeTicks creation_time_;
  std::optional<base::TimeTicks> first_play_start_;
  StreamCallbackStatsReporter reporter_;
};

// The device side's end of an output stream.
class RenderStreamClient;
class RenderStreamHost {
 public:
  virtual ~RenderStreamHost() = default;
  virtual void RequestDeviceAuthorization(RenderStreamClient* delegate,
                                          const AudioSelectionToken& token,
                                          const std::string& device_id) = 0;
  virtual void CreateStream(RenderStreamClient* delegate, const AudioStreamParameters& params) = 0;
  virtual void PlayStream() = 0;
  virtual void CloseStream() = 0;
};

struct RenderSinkParams {
  AudioSelectionToken token;
  std::string device_id;
};

class RenderStreamClient : public std::enable_shared_from_this<RenderStreamClient> {
 public:
  enum State : int32_t { kIdle = 0, kAuthorizing = 1, kCreateRequested = 2 };
  using DeviceInfoCallback = std::function<void(AudioSinkDeviceInfo)>;

  static std::shared_ptr<RenderStreamClient> Create(
      std::unique_ptr<RenderStreamHost> host,
      std::shared_ptr<base::SingleThreadTaskRunner> io_task_runner, RenderSinkParams sink,
      base::TimeDelta authorization_timeout);
  ~RenderStreamClient();

  // Invalid parameters end the process.
  void InitializeRenderStream(const AudioStreamParameters& params, AudioRenderCallback* callback);
  void RequestOutputAuthorization();
  void StartRenderStream();
  void StopRenderStream();
  // Answered on the calling thread's task runner once the device is authorised, or with status 4
  // when the client goes away first.
  void OutputDeviceInfoAsync(DeviceInfoCallback callback);

  // Device-side answers, on the IO task runner.
  void OnDeviceAuthorized(int32_t status, const AudioStreamParameters& output_params,
                          const std::string& matched_device_id);
  void OnStreamCreated(ipc::core::SharedMemoryRegion region, ipc::core::ScopedFd socket,
                       bool playing_automatically);
  void OnIpcClosed();
  // The render path reports an error (the kind is 1 to 3).
  void OnRenderPathError(int32_t kind);

  // For tests, read on the IO task runner.
  State state() const { return state_; }
  bool has_authorization_timer() const { return authorization_timer_ != nullptr; }
  bool has_socket_thread();
  int32_t device_status() const { return device_status_; }

 private:
  RenderStreamClient(std::unique_ptr<RenderStreamHost> host,
                     std::shared_ptr<base::SingleThreadTaskRunner> io_task_runner,
                     RenderSinkParams sink, base::TimeDelta authorization_timeout);
  void PostToIo(std::function<void(RenderStreamClient&)> work);
  void RequestAuthorizationOnIo();
  void CreateStreamOnIo();
  void ShutdownOnIo();
  void NotifyRenderError();
  AudioSinkDeviceInfo CurrentDeviceInfo() const;

  std::shared_ptr<base::SingleThreadTaskRunner> io_task_runner_;
  AudioStreamParameters params_;
  AudioRenderCallback* callback_ = nullptr;
  std::unique_ptr<RenderStreamHost> host_;
  State state_ = kIdle;
  int32_t error_kind_ = 0;
  double volume_ = 1.0;
  AudioSelectionToken token_;
  std::string device_id_;
  std::string matched_device_id_;
  std::mutex audio_thread_lock_;
  std::unique_ptr<RenderThreadClient> thread_client_;
  std::unique_ptr<AudioSocketThread> socket_thread_;
  bool stopping_ = false;
  base::WaitableEvent authorized_;
  AudioStreamParameters output_params_;
  int32_t device_status_ = kOutputDeviceInternalError;
  base::TimeDelta authorization_timeout_;
  std::unique_ptr<base::OneShotTimer> authorization_timer_;
  mutable std::mutex device_info_lock_;
  // The pending request and the task runner of the thread that asked.
  DeviceInfoCallback pending_info_;
  std::shared_ptr<base::SingleThreadTaskRunner> pending_info_runner_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_CLIENTS_RENDER_STREAM_CLIENT_H_
