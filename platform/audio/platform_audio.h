// The audio endpoint facility: render and capture endpoints by flow and state (id, name,
// controller id, default and communications roles), an event-driven stream client on one endpoint
// (shared or exclusive; formats with closest match, period, buffer, padding, flagged packets,
// position with counter time), session and endpoint volume and mute, and default-device
// notifications.
//
// On Linux the endpoints are those of the JSON file BRONTILE_AUDIO_DEVICES names, watched for
// changes; without the variable there is none. A started render client takes frames at its rate
// into the endpoint's WAV file (32-bit float); a started capture client plays the endpoint's WAV
// file (looped) or silence. An endpoint with "clock": "manual" moves only when
// AudioEndpoints::Advance is called, and its capture packets may be given one by one.
//
// The file: {"endpoints": [{"id": "render-1", "name": "Speakers", "controller": "USB\\VID_...",
//   "flow": "render" | "capture", "state": "active" | "disabled" | "notPresent" | "unplugged",
//   "default": ["console", "multimedia", "communications"],
//   "mixFormat": {"sampleRate": 48000, "channels": 2, "bits": 32, "float": true, "channelMask": 3},
//   "formats": [{"sampleRate": 44100, "channels": 2, "bits": 16}],   // also supported
//   "closestMatch": {"sampleRate": 44100, "channels": 2, "bits": 32}, // offered for the rest
//   "period": 100000, "minimumPeriod": 30000,                         // 100-ns units
//   "enginePeriod": {"default": 480, "fundamental": 16, "minimum": 128, "maximum": 480}, // frames
//   "bufferFrames": 1056, "exclusiveBufferFrames": 448,
//   "effects": {"default": [1, 2], "raw": []},
//   "wav": "/path/file.wav", "volume": 1.0, "muted": false, "clock": "manual",
//   "failures": {"initialize": "deviceInUse", "enumerator": {"status": "notInitialized",
//                "times": 1}}}]}
// Failure steps: enumerator, enumerate, activate, endpointVolume, state, formatSupported,
// initialize, bufferSize, devicePeriod, eventHandle, captureClient, renderClient, sessionVolume,
// clock, start, stop, reset, padding, getBuffer, releaseBuffer, position, nextPacketSize,
// clientProperties. Statuses are the names of AudioStatus below ("failed", "accessDenied", ...).
#ifndef BRONTILE_PLATFORM_AUDIO_PLATFORM_AUDIO_H_
#define BRONTILE_PLATFORM_AUDIO_PLATFORM_AUDIO_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

enum class AudioFlow : int32_t { kRender = 0, kCapture = 1 };
enum class AudioRole : int32_t { kConsole = 0, kMultimedia = 1, kCommunications = 2 };

// Endpoint state bits.
inline constexpr uint32_t kAudioEndpointActive = 1;
inline constexpr uint32_t kAudioEndpointDisabled = 2;
inline constexpr uint32_t kAudioEndpointNotPresent = 4;
inline constexpr uint32_t kAudioEndpointUnplugged = 8;

// One status per case the callers tell apart. The first three are successes.
enum class AudioStatus : int32_t {
  kOk = 0,
  kClosestMatch = 1,  // the format is not supported as asked; a closest match is offered
  kBufferEmpty = 2,   // capture: no packet is ready
  kFailed = 3,
  kNotInitialized = 4,  // the calling thread has not initialised the audio facility
  kNotFound = 5,
  kAccessDenied = 6,
  kDeviceInUse = 7,
  kInvalidArgument = 8,
  kUnsupportedFormat = 9,
  kOutOfOrder = 10,
  kWrongState = 11,
  kBufferTooLarge = 12,
  kDeviceInvalidated = 13,
};
inline constexpr int32_t kMaxAudioStatus = 13;
inline bool AudioSucceeded(AudioStatus status) { return static_cast<int32_t>(status) <= 2; }
// "ok", "closestMatch", ... as in the endpoints file.
std::string_view AudioStatusName(AudioStatus status);
std::optional<AudioStatus> AudioStatusFromName(std::string_view name);
// A sentence for log lines.
std::string_view AudioStatusMessage(AudioStatus status);

// Marks the calling thread as one that uses the facility (the answer to kNotInitialized).
void InitializeAudioOnThread();

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatFloat = 3;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
enum class AudioSubFormat : int32_t { kNone = 0, kPcm = 1, kFloat = 2, kOther = 3 };

// A wave format, plain or extensible (valid bits, channel mask and sub-format with cb_size 22).
struct AudioWaveFormat {
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t samples_per_sec = 0;
  uint32_t avg_bytes_per_sec = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint16_t cb_size = 0;
  uint16_t valid_bits_per_sample = 0;
  uint32_t channel_mask = 0;
  AudioSubFormat sub_format = AudioSubFormat::kNone;
  bool IsFloat() const {
    return format_tag == kWaveFormatFloat ||
           (format_tag == kWaveFormatExtensible && sub_format == AudioSubFormat::kFloat);
  }
  bool operator==(const AudioWaveFormat&) const = default;
};

struct AudioEndpointFailure {
  AudioStatus status = AudioStatus::kFailed;
  int32_t times = -1;  // -1: every time
};

struct AudioEndpointInfo {
  std::string id;
  std::optional<std::string> name;  // none: the name does not read
  std::string controller_id;
  AudioFlow flow = AudioFlow::kRender;
  uint32_t state = kAudioEndpointActive;
  std::vector<AudioRole> default_roles;
  AudioWaveFormat mix_format;
  std::vector<AudioWaveFormat> formats;
  std::optional<AudioWaveFormat> closest_match;
  int64_t period_100ns = 100000;
  int64_t minimum_period_100ns = 30000;
  // Frames; none: the endpoint answers no engine period.
  struct EnginePeriod {
    uint32_t default_frames = 0;
    uint32_t fundamental_frames = 0;
    uint32_t minimum_frames = 0;
    uint32_t maximum_frames = 0;
  };
  std::optional<EnginePeriod> engine_period;
  uint32_t buffer_frames = 0;            // 0: from the requested duration
  uint32_t exclusive_buffer_frames = 0;  // 0: the requested period
  std::vector<int32_t> default_effects;
  std::vector<int32_t> raw_effects;
  std::string wav;
  float volume = 1.0f;
  bool muted = false;
  bool manual_clock = false;
  std::map<std::string, AudioEndpointFailure, std::less<>> failures;
};

// The endpoints of the file's text; false (and `out` untouched) when it is not such a list or an
// id is empty or repeated.
bool ParseAudioEndpointsJson(std::string_view text, std::vector<AudioEndpointInfo>* out);

// An automatic-reset event that a client signals and a stream thread waits on.
class AudioEvent {
 public:
  void Signal();
  void Reset();
  // The index of the first signalled event of `events` (which is reset), waiting for one.
  static size_t WaitAny(AudioEvent* const* events, size_t count);

 private:
  bool signalled_ = false;
};

class AudioEndpoints;
struct AudioEndpointState;

// The stream client of one endpoint. Not thread-safe by itself except where a stream thread and
// its owner meet (padding, buffers and position vs. start, stop and the engine).
enum class AudioShareMode : int32_t { kShared = 0, kExclusive = 1 };
inline constexpr uint32_t kAudioStreamFlagLoopback = 0x20000;
inline constexpr uint32_t kAudioStreamFlagEventCallback = 0x40000;
inline constexpr uint32_t kAudioStreamFlagNoPersist = 0x80000;
inline constexpr uint32_t kAudioBufferDiscontinuity = 1;
inline constexpr uint32_t kAudioBufferSilent = 2;
inline constexpr uint32_t kAudioBufferTimestampError = 4;

class AudioStreamClient {
 public:
  AudioStreamClient(std::shared_ptr<AudioEndpointState> endpoint, AudioEndpoints* owner);
  ~AudioStreamClient();
  AudioStreamClient(const AudioStreamClient&) = delete;
  AudioStreamClient& operator=(const AudioStreamClient&) = delete;

  const std::string& endpoint_id() const;
  AudioStatus GetMixFormat(AudioWaveFormat* out) const;
  // kOk, kClosestMatch with `closest` filled (shared mode only), or kUnsupportedFormat.
  AudioStatus IsFormatSupported(AudioShareMode mode, const AudioWaveFormat& format,
                                std::optional<AudioWaveFormat>* closest) const;
  AudioStatus GetDevicePeriod(int64_t* default_100ns, int64_t* minimum_100ns) const;
  // The shared-mode engine's periods in frames (kFailed when the endpoint has none).
  AudioStatus GetSharedModeEnginePeriod(AudioEndpointInfo::EnginePeriod* out) const;
  AudioStatus Initialize(AudioShareMode mode, uint32_t flags, int64_t buffer_duration_100ns,
                         int64_t periodicity_100ns, const AudioWaveFormat& format,
                         bool communications_session);
  AudioStatus SetRawMode(bool raw);
  AudioStatus GetBufferSize(uint32_t* frames) const;
  AudioStatus SetEventHandle(AudioEvent* event);
  AudioStatus Start();
  AudioStatus Stop();
  AudioStatus Reset();
  AudioStatus GetCurrentPadding(uint32_t* frames);

  // Render side.
  AudioStatus GetRenderBuffer(uint32_t frames, uint8_t** data);
  AudioStatus ReleaseRenderBuffer(uint32_t frames, uint32_t flags);
  // Capture side.
  AudioStatus GetNextPacketSize(uint32_t* frames);
  AudioStatus GetCaptureBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags,
                               uint64_t* device_position, uint64_t* counter_position);
  AudioStatus ReleaseCaptureBuffer(uint32_t frames);
  // Clock: positions in frames at the frequency (the sample rate); counter positions in 100 ns.
  AudioStatus GetFrequency(uint64_t* frequency);
  AudioStatus GetPosition(uint64_t* position, uint64_t* counter_position);
  // Session volume.
  AudioStatus SetMasterVolume(float volume);
  AudioStatus GetMasterVolume(float* volume);
  AudioStatus SetMute(bool muted);
  AudioStatus GetMute(bool* muted);

  // The engine's work for `frames` frames over `elapsed_100ns`: a render client plays that much
  // of its buffer; a capture client makes a packet of them. Then the event is signalled.
  void Advance(uint32_t frames, int64_t elapsed_100ns);
  struct CapturePacket {
    std::vector<uint8_t> data;  // empty: silence
    uint32_t frames = 0;
    uint32_t flags = 0;
    uint64_t device_position = 0;
    uint64_t counter_position = 0;
  };
  void QueuePacket(CapturePacket packet);

 private:
  friend class AudioEndpoints;
  AudioStatus Fail(std::string_view step) const;
  void RunEngine();
  void WriteWav(const uint8_t* data, uint32_t frames);
  void FinishWav();
  void FillCapture(uint8_t* out, uint32_t frames);

  std::shared_ptr<AudioEndpointState> endpoint_;
  AudioEndpoints* owner_;
  mutable std::mutex mutex_;
  bool initialized_ = false;
  bool started_ = false;
  bool raw_ = false;
  AudioShareMode mode_ = AudioShareMode::kShared;
  uint32_t flags_ = 0;
  AudioWaveFormat format_;
  uint32_t buffer_frames_ = 0;
  uint32_t period_frames_ = 0;
  AudioEvent* event_ = nullptr;
  // Render: the ring of buffer_frames_ frames; padding frames wait from read_frame_.
  std::vector<uint8_t> ring_;
  uint64_t read_frame_ = 0;
  uint32_t padding_ = 0;
  std::vector<uint8_t> scratch_;
  uint32_t pending_get_ = 0;
  // Clock.
  uint64_t position_ = 0;
  int64_t counter_ = 0;
  // Capture.
  std::vector<CapturePacket> packets_;
  bool packet_out_ = false;
  std::vector<float> source_;  // interleaved, at the source's own rate and channels
  int source_channels_ = 0;
  size_t source_frame_ = 0;
  // WAV of a render endpoint.
  FILE* wav_ = nullptr;
  uint64_t wav_bytes_ = 0;
  float session_volume_ = 1.0f;
  bool session_muted_ = false;
  std::thread engine_;
  std::condition_variable engine_cv_;
  bool engine_stop_ = false;
};

class AudioEndpointsObserver {
 public:
  virtual ~AudioEndpointsObserver() = default;
  virtual void OnDefaultDeviceChanged(AudioFlow flow, AudioRole role, const std::string& id) {}
  virtual void OnEndpointsChanged() {}
};

// The endpoint list; thread-safe.
class AudioEndpoints {
 public:
  // The endpoints of `file` (none when it is empty or does not read), watched when `watch`.
  explicit AudioEndpoints(std::string file, bool watch = true);
  ~AudioEndpoints();
  AudioEndpoints(const AudioEndpoints&) = delete;
  AudioEndpoints& operator=(const AudioEndpoints&) = delete;

  // The process's endpoints, from BRONTILE_AUDIO_DEVICES on first use.
  static AudioEndpoints* Get();
  // Replaces the process's endpoints (tests); null goes back to the variable's file on next Get.
  static void SetForProcess(std::unique_ptr<AudioEndpoints> endpoints);

  // The enumerator step: kNotInitialized or an injected failure, else kOk.
  AudioStatus CreateEnumerator();
  // Ids of the endpoints of `flow` whose state has a bit of `state_mask`, in file order.
  AudioStatus Enumerate(AudioFlow flow, uint32_t state_mask, std::vector<std::string>* ids);
  AudioStatus GetDefault(AudioFlow flow, AudioRole role, std::string* id);
  std::optional<AudioEndpointInfo> Find(std::string_view id);
  AudioStatus GetState(std::string_view id, uint32_t* state);
  // The stream client of an endpoint (activation may fail as injected).
  AudioStatus Activate(std::string_view id, std::unique_ptr<AudioStreamClient>* out);
  // Endpoint volume and mute (all streams of the endpoint).
  AudioStatus CheckEndpointVolume(std::string_view id);
  AudioStatus GetEndpointMute(std::string_view id, bool* muted);
  AudioStatus SetEndpointMute(std::string_view id, bool muted);

  // The engine of every started client of a manual-clock endpoint.
  void Advance(std::string_view id, uint32_t frames, int64_t elapsed_100ns);
  void QueueCapturePacket(std::string_view id, AudioStreamClient::CapturePacket packet);

  void Reload();
  void AddObserver(AudioEndpointsObserver* observer);
  void RemoveObserver(AudioEndpointsObserver* observer);

  // An injected failure of `step` on `endpoint` ("" for the list), used up once when counted.
  std::optional<AudioStatus> TakeFailure(std::string_view endpoint, std::string_view step);

 private:
  friend class AudioStreamClient;
  void Apply(std::vector<AudioEndpointInfo> endpoints);
  std::shared_ptr<AudioEndpointState> StateOf(std::string_view id);
  void Register(AudioStreamClient* client);
  void Unregister(AudioStreamClient* client);

  std::string file_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<AudioEndpointState>> endpoints_;
  std::vector<AudioStreamClient*> clients_;
  std::vector<AudioEndpointsObserver*> observers_;
  int inotify_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::thread watcher_;
};

// WAV files: 16-bit PCM, 32-bit PCM or 32-bit float, read to interleaved floats.
bool ReadWavFile(const std::string& path, std::vector<float>* samples, int* channels,
                 int* sample_rate);
// The same for the bytes of a file; false (and the outputs untouched) for anything else.
bool ParseWav(std::string_view bytes, std::vector<float>* samples, int* channels, int* sample_rate);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_AUDIO_PLATFORM_AUDIO_H_
