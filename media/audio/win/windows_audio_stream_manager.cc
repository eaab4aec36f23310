/*
 * Builds the streams and device lists of the audio manager on top of the low-latency stream
 * classes. Low-latency streams are wrapped in thin adapters that hand themselves back to the
 * manager on Close, while the buffered output puts a pull FIFO between the client's large buffers
 * and the endpoint's smaller periods. On the render path the endpoint stream asks
 * LegacyOutputStream for a period, and the FIFO asks the client for a whole buffer when it needs
 * more. The default-device listener is created and destroyed on the audio thread, with a direct
 * fallback in teardown if posting fails. Command-line switches can change the buffer count, the
 * channel layout and the frames per buffer.
 */
#include "media/audio/win/windows_audio_stream_manager.h"

#include <charconv>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/threading/waitable_event.h"
#include "media/audio/win/core_audio_util.h"
#include "media/audio/win/low_latency_input_stream.h"

namespace media {

namespace {

bool HasSwitch(const char* name) { return base::CommandLine::ForCurrentProcess()->HasSwitch(name); }

// The value of a switch as a whole integer, none when it is absent or not one.
std::optional<int> IntegerSwitch(const char* name) {
  const std::string value = base::CommandLine::ForCurrentProcess()->GetSwitchValue(name);
  int result = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
  // from_chars stops at the first character that is not part of the number, so the check on `end`
  // refuses "4x" instead of reading it as 4. A leading space or plus sign is refused too, and a
  // number beyond the range of int sets `error`.
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return result;
}

// Whether the default render endpoint plays `layout`'s channel count (its mix format, or one of the
// formats it lists).
bool OutputSupportsChannelLayout(ChannelLayout layout) {
  std::optional<AudioEndpointDevice> device =
      CreateAudioEndpointDevice(kDefaultAudioDeviceId, AudioFlow::kRender, AudioRole::kConsole);
  if (!device) return false;
  // Only the counts are compared, not the speaker positions: kQuad, k4_0 and k2_2 all have 4
  // channels and get the same answer.
  const int channels = ChannelLayoutChannelCount(layout);
  if (device->mix_format.channels == channels) return true;
  for (const platform::AudioWaveFormat& format : device->formats)
    if (format.channels == channels) return true;
  return false;
}

// Gives a LowLatencyOutputStream the AudioOutputStream interface and owns it; calls are forwarded
// unchanged except Close, which ends in the manager.
class OutputStreamAdapter : public AudioOutputStream {
 public:
  OutputStreamAdapter(AudioStreamManagerBase* manager, std::unique_ptr<LowLatencyOutputStream> stream)
      : manager_(manager), stream_(std::move(stream)) {}
  bool Open() override { return stream_->Open(); }
  void Start(AudioSourceCallback* callback) override { stream_->Start(callback); }
  void Stop() override { stream_->Stop(); }
  void SetVolume(double volume) override { stream_->SetVolume(volume); }
  void GetVolume(double* volume) override { *volume = stream_->GetVolume(); }
  void Close() override {
    // Stopped first so that the client's callback is no longer driven when the manager takes the
    // adapter back. The release is the last statement, and no member is used after it.
    stream_->Stop();
    manager_->ReleaseOutputStream(this);
  }

 private:
  AudioStreamManagerBase* manager_;
  std::unique_ptr<LowLatencyOutputStream> stream_;
};

// The input counterpart, which also places itself between the stream and the client: captured
// blocks arrive here and are passed on to the client's callback.
class InputStreamAdapter : public AudioInputStream, public LowLatencyInputStream::InputCallback {
 public:
  InputStreamAdapter(AudioStreamManagerBase* manager, std::unique_ptr<LowLatencyInputStream> stream)
      : manager_(manager), stream_(std::move(stream)) {}
  // The detailed open outcome is reduced to success or not, so a caller cannot tell one failure
  // from another.
  bool Open() override { return stream_->Open() == InputOpenOutcome::kSuccess; }
  void Start(Callback* callback) override {
    // Stored before the stream starts, because a block may arrive as soon as it runs and would be
    // dropped while the callback is null.
    callback_ = callback;
    stream_->Start(this);
  }
  void Stop() override { stream_->Stop(); }
  void SetVolume(double volume) override { stream_->SetVolume(volume); }
  double GetVolume() override { return stream_->GetVolume(); }
  void Close() override {
    stream_->Stop();
    manager_->ReleaseInputStream(this);
  }
  void ReceiveCapturedAudio(const AudioSampleBus& block, int64_t capture_time_us, double volume,
                            const AudioGlitchSummary& glitches) override {
    if (callback_) callback_->OnData(block, capture_time_us, volume, glitches);
  }

 private:
  AudioStreamManagerBase* manager_;
  std::unique_ptr<LowLatencyInputStream> stream_;
  Callback* callback_ = nullptr;
};

}  // namespace

// The inner stream runs at the client's rate and channels but with the endpoint's period as its
// buffer size; the FIFO is sized by the client's own frames per buffer and bridges the two.
LegacyOutputStream::LegacyOutputStream(AudioStreamManagerBase* manager, const AudioStreamParameters& params,
                                       int buffer_count, uint32_t device_number)
    : manager_(manager), params_(params), buffer_count_(buffer_count), device_number_(device_number) {
  // One period of the default endpoint at the stream's rate (10 ms when it cannot be asked).
  endpoint_frames_ = std::max(params.sample_rate / 100, 1);
  AudioStreamParameters device;
  // Scales the device's period to the stream's rate: 480 frames at 48000 Hz become 480 * 44100 /
  // 48000 = 441 frames at 44100 Hz. The product is taken in 64 bits so that it cannot overflow
  // int, and the lower bound of 1 keeps a very low rate from giving an empty period.
  if (AudioSucceeded(GetPreferredAudioParameters("", true, &device)) && device.sample_rate > 0 &&
      device.frames_per_buffer > 0)
    endpoint_frames_ = std::max<int>(
        static_cast<int>(int64_t{device.frames_per_buffer} * params.sample_rate / device.sample_rate), 1);
  AudioStreamParameters endpoint = params;
  endpoint.format = AudioStreamFormat::kLowLatencyPcm;
  endpoint.frames_per_buffer = endpoint_frames_;
  stream_ = std::make_unique<LowLatencyOutputStream>("", endpoint, AudioRole::kConsole, AudioStreamLogCallback());
  // Runs inside Consume, whenever the FIFO needs another client buffer. The constructor arguments
  // are kept at 1 or more even for parameters that hold 0.
  fifo_ = std::make_unique<AudioPullFifo>(std::max(params.channels, 1), std::max(params.frames_per_buffer, 1),
                                          [this](int frame_delay, AudioSampleBus* bus) {
                                            // Loaded once, so the null check and the call below
                                            // use the same pointer even if Stop clears it
                                            // meanwhile. Without a source the buffer is silence.
                                            AudioSourceCallback* source = source_.load();
                                            if (!source) {
                                              bus->Zero();
                                              return;
                                            }
                                            // Frames of delay inside the FIFO are added to the
                                            // endpoint's delay as time: 480 frames at 48000 Hz add
                                            // 10000 us. A rate of 0 adds nothing, which avoids the
                                            // division by zero.
                                            const int64_t extra_us =
                                                params_.sample_rate > 0
                                                    ? int64_t{frame_delay} * 1'000'000 / params_.sample_rate
                                                    : 0;
                                            const int frames = source->ProvideRenderAudio(
                                                delay_us_ + extra_us, delay_timestamp_us_, glitches_, bus);
                                            // Cleared once delivered, so a further pull for the
                                            // same period does not report the same glitches twice.
                                            glitches_ = {};
                                            // A short answer is padded with silence. A negative
                                            // count is treated as 0 frames, which silences the
                                            // whole buffer.
                                            if (frames < bus->frames())
                                              bus->ZeroFrames(std::max(frames, 0), bus->frames() - std::max(frames, 0));
                                          });
}

// Stops rendering before the members go, since the stream calls into this object and its FIFO.
LegacyOutputStream::~LegacyOutputStream() { stream_->Stop(); }

// The order matters: the old playback is stopped before the FIFO is emptied, so no samples of an
// earlier source are heard, and the new source is set before the stream can ask for its first
// period. The stream gets this object as its callback, not the client.
void LegacyOutputStream::Start(AudioSourceCallback* callback) {
  stream_->Stop();
  fifo_->Clear();
  source_ = callback;
  stream_->Start(this);
}

void LegacyOutputStream::Stop() {
  // The stream stops before the source is cleared, so periods rendered until then still come from
  // the client.
  stream_->Stop();
  source_ = nullptr;
}

// Leaves the delay and glitches in members for the FIFO's callback, then fills `dest`. Glitches
// are added up rather than overwritten, because a period served wholly from buffered frames does
// not reach the client, and its glitches must wait for the next pull. The full frame count is
// returned because shortfalls have already been padded.
int LegacyOutputStream::ProvideRenderAudio(int64_t delay_us, int64_t delay_timestamp_us,
                                           const AudioGlitchSummary& glitches, AudioSampleBus* dest) {
  delay_us_ = delay_us;
  delay_timestamp_us_ = delay_timestamp_us;
  AddAudioGlitchSummary(glitches_, glitches);
  fifo_->Consume(dest, dest->frames());
  return dest->frames();
}

void LegacyOutputStream::ReportRenderError(int32_t error_type) {
  if (AudioSourceCallback* source = source_.load()) source->ReportRenderError(error_type);
}

// Without a manager the object deletes itself, so it must then live on the heap. Callers must not
// use the stream after this call.
void LegacyOutputStream::Close() {
  Stop();
  if (manager_)
    manager_->ReleaseOutputStream(this);
  else
    delete this;
}

WindowsAudioStreamManager::WindowsAudioStreamManager(std::unique_ptr<AudioThreadRunner> audio_thread,
                                                     AudioLogFactory* log_factory)
    : AudioStreamManagerBase(std::move(audio_thread), log_factory) {
  IsCoreAudioSupported();
  set_max_output_streams(kWindowsMaxOutputStreams);
  // When built on another thread, the listener is set up by a posted task, so device_listener()
  // can still be null right after construction.
  if (GetTaskRunner()->BelongsToCurrentThread()) {
    InitializeOnAudioThread();
  } else {
    GetTaskRunner()->PostTask(base::SourceLocation::Current(),
                              base::BindOnce([](WindowsAudioStreamManager* m) { m->InitializeOnAudioThread(); }, this));
  }
}

// Blocks until the audio thread has run the teardown. The lambda captures `done` and `teardown` by
// reference, which holds only because this frame waits for the signal; if the task is refused, the
// teardown runs here instead.
WindowsAudioStreamManager::~WindowsAudioStreamManager() {
  // The listener and the dispatchers belong to the audio thread.
  auto teardown = [this] {
    // The listener goes first so that it starts no new notifications; invalidating the weak
    // references then turns those already queued into no-ops, before the base class shuts down.
    listener_.reset();
    weak_factory_.InvalidateWeakReferences();
    Shutdown();
  };
  if (GetTaskRunner()->BelongsToCurrentThread()) {
    teardown();
  } else {
    base::WaitableEvent done;
    if (GetTaskRunner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
                                    teardown();
                                    done.Signal();
                                  })))
      done.Wait();
    else
      teardown();
  }
}

void WindowsAudioStreamManager::InitializeOnAudioThread() {
  // A second call keeps the existing listener.
  if (listener_) return;
  self_ = weak_factory_.GetWeakReference();
  // Holds a weak reference rather than `this`, as the closure is posted and may run after the
  // manager has begun its teardown.
  base::RepeatingClosure notify = base::BindRepeating(
      [](const base::WeakReference<WindowsAudioStreamManager>& self) {
        if (WindowsAudioStreamManager* manager = self.get()) manager->NotifyAllOutputDeviceChangeListeners();
      },
      self_);
  // Device changes are posted to the sequence that runs this setup, or to the manager's own runner
  // when there is no current one, so observers are not called from the listener's calling thread.
  std::shared_ptr<base::TaskRunner> here = base::GetCurrentSequencedTaskRunner();
  if (!here) here = GetTaskRunner();
  listener_ = std::make_unique<DefaultDeviceChangeListener>(
      base::BindPostTaskToRunner(std::move(here), std::move(notify), base::SourceLocation::Current()));
}

bool WindowsAudioStreamManager::HasAudioOutputDevices() {
  // Without the endpoint interfaces the legacy devices are the render endpoints all the same.
  return CountActiveAudioDevices(AudioFlow::kRender) > 0;
}

bool WindowsAudioStreamManager::HasAudioInputDevices() { return CountActiveAudioDevices(AudioFlow::kCapture) > 0; }

void WindowsAudioStreamManager::GetDeviceNames(bool is_input, std::vector<AudioDeviceEntry>* names) {
  GetAudioDeviceNames(is_input ? AudioFlow::kCapture : AudioFlow::kRender, names);
  // An empty list stays empty: the default and communications entries are offered only when there
  // is a real device behind them.
  if (names->empty()) return;
  // Both are inserted at the front, so the later one comes first: two devices give default,
  // communications, device 1, device 2.
  names->insert(names->begin(), AudioDeviceEntry{CommunicationsDeviceDisplayName(""), kCommunicationsAudioDeviceId});
  names->insert(names->begin(), AudioDeviceEntry{DefaultDeviceDisplayName(""), kDefaultAudioDeviceId});
}

void WindowsAudioStreamManager::GetAudioInputDeviceNames(std::vector<AudioDeviceEntry>* names) {
  GetDeviceNames(true, names);
}
void WindowsAudioStreamManager::GetAudioOutputDeviceNames(std::vector<AudioDeviceEntry>* names) {
  GetDeviceNames(false, names);
}

std::string WindowsAudioStreamManager::GetAssociatedOutputDeviceId(const std::string& input_device_id) {
  return GetMatchingOutputDeviceId(input_device_id);
}
std::string WindowsAudioStreamManager::GetDefaultInputDeviceId() { return media::GetDefaultInputDeviceId(); }
std::string WindowsAudioStreamManager::GetDefaultOutputDeviceId() { return media::GetDefaultOutputDeviceId(); }
std::string WindowsAudioStreamManager::GetCommunicationsInputDeviceId() {
  return media::GetCommunicationsInputDeviceId();
}
std::string WindowsAudioStreamManager::GetCommunicationsOutputDeviceId() {
  return media::GetCommunicationsOutputDeviceId();
}

AudioStreamParameters WindowsAudioStreamManager::GetInputStreamParameters(const std::string& device_id) {
  AudioStreamParameters params;
  if (!AudioSucceeded(GetPreferredAudioParameters(device_id, false, &params))) return AudioStreamParameters();
  return params;
}

// Shares the path of the preferred parameters with default-constructed input, so the switches read
// there apply here as well.
AudioStreamParameters WindowsAudioStreamManager::GetOutputStreamParameters(const std::string& device_id) {
  return GetPreferredOutputStreamParameters(device_id, AudioStreamParameters());
}

AudioOutputStream* WindowsAudioStreamManager::MakeLinearOutputStream(const AudioStreamParameters& params,
                                                                     const StreamLogCallback&) {
  if (params.channels > kMaxLegacyOutputChannels) return nullptr;
  std::optional<int> buffers = IntegerSwitch(kWaveOutBuffersSwitch);
  // An absent, malformed, zero or negative switch value falls back to 3 buffers.
  const int count = buffers && *buffers > 0 ? *buffers : kDefaultWaveOutBuffers;
  return new LegacyOutputStream(this, params, count, kWaveMapperDevice);
}

AudioOutputStream* WindowsAudioStreamManager::MakeLowLatencyOutputStream(const AudioStreamParameters& params,
                                                                         const std::string& device_id,
                                                                         const StreamLogCallback& log_callback) {
  if (params.channels > kMaxLegacyOutputChannels || HasSwitch(kLegacyAudioOnlySwitch)) return nullptr;
  std::string id = device_id;
  AudioRole role = AudioRole::kConsole;
  // Both special ids end as an empty id, and the role alone tells the communications device from
  // the default one. Any other id is passed on as it is, with the console role.
  if (IsCommunicationsAudioDeviceId(device_id)) {
    id.clear();
    role = AudioRole::kCommunications;
  } else if (IsDefaultAudioDeviceId(device_id)) {
    id.clear();
  }
  return new OutputStreamAdapter(this, std::make_unique<LowLatencyOutputStream>(id, params, role, log_callback));
}

AudioInputStream* WindowsAudioStreamManager::MakeLinearInputStream(const AudioStreamParameters& params,
                                                                   const std::string& device_id,
                                                                   const StreamLogCallback& log_callback) {
  // There is no separate buffered input; linear requests get the low-latency stream.
  return MakeLowLatencyInputStream(params, device_id, log_callback);
}

AudioInputStream* WindowsAudioStreamManager::MakeLowLatencyInputStream(const AudioStreamParameters& params,
                                                                       const std::string& device_id,
                                                                       const StreamLogCallback& log_callback) {
  return new InputStreamAdapter(this, std::make_unique<LowLatencyInputStream>(params, device_id, log_callback));
}

// Starts from the endpoint's own values, or fixed ones in exclusive mode, then applies the
// client's parameters if they are valid, and the buffer size switch last. A failed device query
// returns default-constructed parameters at once, without looking at the switch.
AudioStreamParameters WindowsAudioStreamManager::GetPreferredOutputStreamParameters(
    const std::string& output_device_id, const AudioStreamParameters& input_params) {
  ChannelLayout layout = ChannelLayout::kStereo;
  int channels = 2;
  int sample_rate = 0;
  int frames = 0;
  int32_t minimum = 0;
  int32_t maximum = 0;
  int32_t effects = 0;
  if (HasSwitch(kExclusiveRenderModeSwitch)) {
    // The endpoint is not queried here, so `minimum` and `maximum` stay 0 and the clamp below is
    // skipped: the 256 frames can be changed only by the buffer size switch.
    sample_rate = 48000;
    frames = 256;
    if (input_params.IsValid()) {
      layout = input_params.channel_layout;
      channels = input_params.channels;
    }
  } else {
    const std::string id = output_device_id.empty() ? media::GetDefaultOutputDeviceId() : output_device_id;
    AudioStreamParameters device;
    if (!AudioSucceeded(GetPreferredAudioParameters(id, true, &device))) return AudioStreamParameters();
    layout = device.channel_layout;
    channels = device.channels;
    sample_rate = device.sample_rate;
    frames = device.frames_per_buffer;
    effects = device.effects;
    if (device.hardware_capabilities) {
      minimum = device.hardware_capabilities->min_frames_per_buffer;
      maximum = device.hardware_capabilities->max_frames_per_buffer;
    }
  }
  if (input_params.IsValid()) {
    // The client's layout replaces the endpoint's only when asked for by the switch or when the
    // endpoint's is unsupported, and only if its channel count can be played. A stereo endpoint
    // that also lists a 6-channel format yields 5.1 for a 5.1 client with the switch set.
    if ((HasSwitch(kMatchInputLayoutSwitch) || layout == ChannelLayout::kUnsupported) &&
        input_params.channel_layout != layout && OutputSupportsChannelLayout(input_params.channel_layout)) {
      layout = input_params.channel_layout;
      channels = input_params.channels;
    }
    effects |= input_params.effects;
    // With limits of 128 and 480, a client asking for 1024 frames gets 480, one asking for 64 gets
    // 128, and 256 is kept. Without both limits the client's size is ignored and the device's
    // period stands.
    if (minimum > 0 && maximum > 0) frames = std::clamp(input_params.frames_per_buffer, minimum, maximum);
  }
  // Applied after the clamp, so a size given by the user may lie outside the limits; 0 means no
  // override.
  if (const int user_frames = BufferSizeSwitchValue(); user_frames != 0) frames = user_frames;
  AudioStreamParameters result(AudioStreamFormat::kLowLatencyPcm, layout, sample_rate, frames,
                               AudioHardwareCapabilities{minimum, maximum, 0, false});
  // Set explicitly because a layout does not always tell the count: kUnsupported maps to 0
  // channels while the endpoint still has some.
  result.channels = channels;
  result.effects = effects;
  return result;
}

std::unique_ptr<AudioStreamManagerBase> CreatePlatformAudioStreamManager(std::unique_ptr<AudioThreadRunner> audio_thread,
                                                                         AudioLogFactory* log_factory) {
  return std::make_unique<WindowsAudioStreamManager>(std::move(audio_thread), log_factory);
}

}  // namespace media
