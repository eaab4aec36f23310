/*
 * Opens, counts and takes back device streams, and pools output streams behind dispatchers.
 * MakeOutputStreamProxy picks or adds a dispatcher and returns a proxy from it; the dispatcher is
 * given this manager as its host, whose MakeOutputStream makes real streams. Streams leave as raw
 * pointers and come back through the Release methods, which lower the counts that the limits are
 * checked against. Those counts and the dispatcher list have no lock, so the methods that make
 * streams and proxies insist on the audio thread.
 */
#include "media/audio/audio_stream_manager.h"

#include <atomic>
#include <charconv>
#include <cstdio>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "media/audio/fake_audio_streams.h"

namespace media {

namespace {

// Written by constructors on whatever thread makes a manager, read from anywhere.
std::atomic<AudioStreamManager*> g_last_manager{nullptr};

bool HasSwitch(const char* name) { return base::CommandLine::ForCurrentProcess()->HasSwitch(name); }

void RecordInputResult(InputStreamResult result) {
  // The 5 is the number of InputStreamResult values, 0 to 4, and has to grow with the enum.
  base::RecordHistogramEnumeration(kInputStreamResultHistogram, static_cast<int>(result), 5);
}

}  // namespace

AudioStreamManager::AudioStreamManager(std::unique_ptr<AudioThreadRunner> audio_thread)
    : audio_thread_(std::move(audio_thread)) {
  // The newest manager wins: the exchange publishes this one and returns the one it displaces, so
  // the warning appears only when another was still registered.
  if (g_last_manager.exchange(this) != nullptr)
    LOG(WARNING) << "Multiple instances of the audio manager were made";
}

// Clears the global only if it still names this manager. With A made first and B second,
// destroying A leaves B registered, while destroying B leaves null even if A is alive.
AudioStreamManager::~AudioStreamManager() {
  AudioStreamManager* self = this;
  g_last_manager.compare_exchange_strong(self, nullptr);
}

AudioStreamManager* AudioStreamManager::Get() { return g_last_manager.load(); }

AudioStreamManagerBase::AudioStreamManagerBase(std::unique_ptr<AudioThreadRunner> audio_thread,
                                               AudioLogFactory* log_factory)
    : AudioStreamManager(std::move(audio_thread)), log_factory_(log_factory) {}

// Dispatchers are given this manager as their host, so they are destroyed while its members still
// exist. If a derived destructor has already called Shutdown, the list is empty and this second
// call does nothing.
AudioStreamManagerBase::~AudioStreamManagerBase() { Shutdown(); }

void AudioStreamManagerBase::Shutdown() { dispatchers_.clear(); }

std::unique_ptr<AudioStreamManagerBase> AudioStreamManagerBase::Create(std::unique_ptr<AudioThreadRunner> audio_thread,
                                                                       AudioLogFactory* log_factory) {
  std::unique_ptr<AudioStreamManagerBase> manager =
      CreatePlatformAudioStreamManager(std::move(audio_thread), log_factory);
  // Off the audio thread this only posts the setup, so the manager can be returned with
  // debug_recording_ still null.
  manager->InitializeDebugRecording();
  return manager;
}

// Requests served before this has run go without recording: MakeInputStream skips its wrapper, and
// MakeOutputStreamProxy builds its dispatcher with an empty recording callback.
void AudioStreamManagerBase::InitializeDebugRecording() {
  if (!GetTaskRunner()->BelongsToCurrentThread()) {
    GetTaskRunner()->PostTask(base::SourceLocation::Current(),
                              base::BindOnce(&AudioStreamManagerBase::InitializeDebugRecording,
                                             weak_factory_.GetWeakReference()));
    return;
  }
  debug_recording_ = std::make_unique<AudioDebugRecordingManager>();
}

void AudioStreamManagerBase::SendStreamLogMessage(const StreamLogCallback& callback, const char* format, ...) {
  if (!callback) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut off, as vsnprintf keeps the last byte for the terminator.
  // The prefix is added afterwards and takes no room from it.
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  callback(std::string("AUDIO: ") + buffer);
}

int AudioStreamManagerBase::BufferSizeSwitchValue() {
  const std::string value = base::CommandLine::ForCurrentProcess()->GetSwitchValue(kAudioBufferSizeSwitch);
  int result = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
  // The whole text has to be consumed: "480" gives 480, but "480x" stops before the x and gives 0.
  // An empty value, a negative one and one too large for int give 0 as well, so callers can read 0
  // as no usable setting.
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || result < 0) return 0;
  return result;
}

// Returns null at whichever step fails and leaves the count as it was; a stream that is made holds
// one slot until ReleaseOutputStream deletes it. Simulated streams take a slot too.
AudioOutputStream* AudioStreamManagerBase::MakeOutputStream(const AudioStreamParameters& params,
                                                            const std::string& device_id,
                                                            const StreamLogCallback& log_callback) {
  CHECK(GetTaskRunner()->BelongsToCurrentThread());
  if (HasSwitch(kRefuseAudioStreamsSwitch)) return nullptr;
  SendStreamLogMessage(log_callback, "MakeOutputStream({params=[%s], device_id=%s})", params.Describe().c_str(),
                       device_id.c_str());
  if (open_output_streams_ >= max_output_streams_) {
    LOG(ERROR) << "Number of opened output audio streams " << open_output_streams_ << " exceed the max allowed number "
               << max_output_streams_;
    return nullptr;
  }
  AudioOutputStream* stream = nullptr;
  // Bitstream formats are split off first because the switch below handles only the fake and PCM
  // formats and would leave the stream null.
  if (params.IsBitstreamFormat()) {
    stream = MakeBitstreamOutputStream(params, device_id, log_callback);
  } else {
    switch (params.format) {
      case AudioStreamFormat::kFake:
        stream = new FakeRenderStream(this, params);
        break;
      case AudioStreamFormat::kLinearPcm:
        stream = MakeLinearOutputStream(params, log_callback);
        break;
      case AudioStreamFormat::kLowLatencyPcm:
        stream = MakeLowLatencyOutputStream(params, device_id, log_callback);
        break;
      default:
        break;
    }
  }
  if (stream) {
    ++open_output_streams_;
    SendStreamLogMessage(log_callback, "MakeOutputStream => (number of streams=%d)", open_output_streams_);
  }
  return stream;
}

// Each way out records one InputStreamResult, so a new early return has to record one too.
AudioInputStream* AudioStreamManagerBase::MakeInputStream(const AudioStreamParameters& params,
                                                          const std::string& device_id,
                                                          const StreamLogCallback& log_callback) {
  CHECK(GetTaskRunner()->BelongsToCurrentThread());
  if (HasSwitch(kRefuseAudioStreamsSwitch)) {
    RecordInputResult(InputStreamResult::kRefused);
    return nullptr;
  }
  AudioStreamParameters copy = params;
  // Changing the format before the checks means that a simulated stream must pass the same
  // parameter, device id and limit checks as a real one.
  if (HasSwitch(kFakeAudioInputSwitch)) copy.format = AudioStreamFormat::kFake;
  SendStreamLogMessage(log_callback, "MakeInputStream({params=[%s], device_id=%s})", copy.Describe().c_str(),
                       device_id.c_str());
  // Up to 3 channels pass; a request for 4 is turned down here, before it can count against the
  // limit.
  if (!copy.IsValid() || copy.channels > 3 || device_id.empty()) {
    RecordInputResult(InputStreamResult::kInvalidParameters);
    return nullptr;
  }
  if (open_input_stream_count() >= kMaxInputStreams) {
    LOG(ERROR) << "Number of opened input audio streams " << open_input_stream_count()
               << " exceed the max allowed number " << kMaxInputStreams;
    RecordInputResult(InputStreamResult::kTooManyStreams);
    return nullptr;
  }
  AudioInputStream* stream = nullptr;
  switch (copy.format) {
    case AudioStreamFormat::kFake:
      stream = new FakeCaptureStream(this, copy);
      break;
    case AudioStreamFormat::kLinearPcm:
      stream = MakeLinearInputStream(copy, device_id, log_callback);
      break;
    case AudioStreamFormat::kLowLatencyPcm:
      stream = MakeLowLatencyInputStream(copy, device_id, log_callback);
      break;
    default:
      break;
  }
  if (stream) {
    // The set holds the inner stream, not the wrapper returned further down, because
    // ReleaseInputStream looks streams up by the inner address.
    input_streams_.insert(stream);
    SendStreamLogMessage(log_callback, "MakeInputStream => (number of streams=%d)", open_input_stream_count());
    if (!params.IsBitstreamFormat() && debug_recording_) {
      auto wrapper = std::make_unique<RecordingInputStream>(
          stream, debug_recording_->RegisterStream(AudioRecordingDirection::kInput, copy));
      AudioInputStream* inner = stream;
      stream = wrapper.get();
      // The map owns the wrapper and the caller only borrows it. Keying it by the inner stream
      // lets ReleaseInputStream find and destroy it together with that stream.
      recording_wrappers_[inner] = std::move(wrapper);
    }
  }
  RecordInputResult(stream ? InputStreamResult::kCreated : InputStreamResult::kNoStream);
  return stream;
}

void AudioStreamManagerBase::ReleaseOutputStream(AudioOutputStream* stream) {
  CHECK(stream);
  // Frees a slot under max_output_streams_, so each stream from MakeOutputStream must come back
  // exactly once.
  --open_output_streams_;
  delete stream;
}

void AudioStreamManagerBase::ReleaseInputStream(AudioInputStream* stream) {
  CHECK(stream);
  // Checked before the delete, so a second release, or a wrapper passed in place of its inner
  // stream, aborts before anything is freed.
  CHECK(input_streams_.erase(stream) == 1) << "an input stream the manager did not make";
  delete stream;
  // The pointer serves only as a map key here. A stream that was not wrapped has no entry, and the
  // erase does nothing.
  recording_wrappers_.erase(stream);
}

// Works out the parameters the device is to be opened with, then reuses the dispatcher whose
// client parameters, output parameters and device id all match, or adds one. Dispatchers stay
// listed until Shutdown, so a later equal request finds the same one.
std::unique_ptr<OutputStreamProxy> AudioStreamManagerBase::MakeOutputStreamProxy(const AudioStreamParameters& params,
                                                                                 const std::string& device_id) {
  CHECK(GetTaskRunner()->BelongsToCurrentThread());
  // Resolving the default id first lets a client that asks for the default device share a
  // dispatcher with one that names the same device directly.
  const std::string output_device_id = IsDefaultAudioDeviceId(device_id) ? GetDefaultOutputDeviceId() : device_id;
  AudioStreamParameters output = params;
  std::optional<OutputStreamFormatKind> kind;
  if (HasSwitch(kFakeAudioOutputSwitch)) {
    output.format = AudioStreamFormat::kFake;
    kind = OutputStreamFormatKind::kFake;
  } else if (params.format == AudioStreamFormat::kLowLatencyPcm) {
    AudioStreamParameters preferred = GetPreferredOutputStreamParameters(output_device_id, params);
    if (preferred.IsValid()) {
      output = preferred;
      kind = OutputStreamFormatKind::kLowLatency;
      // The result keeps only effects the client asked for, and 0x80 survives even if the platform
      // left it out. With 0x81 asked and 0x03 preferred, output goes to 0x83 and then, masked by
      // 0x81, to 0x81.
      if (params.effects & 0x80) output.effects |= 0x80;
      if (output.effects != params.effects) output.effects &= params.effects;
    } else {
      LOG(ERROR) << "Invalid audio output parameters received; using fake audio path: " << params.Describe();
      output = params;
      output.format = AudioStreamFormat::kFake;
      kind = OutputStreamFormatKind::kFakeForInvalidPreferred;
    }
    // Runs for the preferred and the fake outcome alike, so the client's tag replaces whatever tag
    // the preferred parameters carried.
    output.latency_tag = params.latency_tag;
  } else if (params.format == AudioStreamFormat::kLinearPcm) {
    kind = OutputStreamFormatKind::kLinear;
  } else if (params.format == AudioStreamFormat::kFake) {
    kind = OutputStreamFormatKind::kFake;
  } else if (output.IsBitstreamFormat()) {
    kind = OutputStreamFormatKind::kBitstream;
  } else {
    base::ReportNotReached();
  }
  // Counted per request and before the lookup, so a reused dispatcher counts as well. A format
  // that matched no branch has no kind and records nothing.
  if (kind) base::RecordHistogramEnumeration(kOutputStreamFormatHistogram, static_cast<int>(*kind), 5);

  for (const auto& entry : dispatchers_)
    if (entry->input_params == params && entry->output_params == output && entry->device_id == output_device_id)
      return entry->dispatcher->MakeProxy();

  auto entry = std::make_unique<DispatcherEntry>();
  entry->input_params = params;
  entry->output_params = output;
  entry->device_id = output_device_id;
  // Fake and bitstream output goes straight to a pooled dispatcher. Other formats get a
  // FallbackOutputOpener, which is also handed the client's own parameters and, once debug
  // recording is set up, a callback that registers what is played.
  if (output.format == AudioStreamFormat::kFake || output.IsBitstreamFormat())
    entry->dispatcher =
        std::make_unique<PooledOutputDispatcher>(this, output, output_device_id, kDispatcherCloseDelayUs);
  else
    entry->dispatcher = std::make_unique<FallbackOutputOpener>(
        this, params, output, output_device_id, kDispatcherCloseDelayUs,
        debug_recording_ ? FallbackOutputOpener::DebugRecordingCallback(
                               [recording = debug_recording_->GetWeakReference()](const AudioStreamParameters& played) {
                                 // The recording manager may be gone by the time a stream is
                                 // played, so the weak reference is tested on each call and an
                                 // empty callback is returned in its place.
                                 AudioDebugRecordingManager* manager = recording.get();
                                 return manager ? manager->RegisterStream(AudioRecordingDirection::kOutput, played)
                                                : AudioRecordingCallback();
                               })
                         : FallbackOutputOpener::DebugRecordingCallback());
  // Taken before the move, which leaves entry null.
  OutputDispatcher* dispatcher = entry->dispatcher.get();
  dispatchers_.push_back(std::move(entry));
  return dispatcher->MakeProxy();
}

OutputDispatcher* AudioStreamManagerBase::dispatcher_at(size_t index) const {
  // An index past the end gives null, so callers can probe without first asking for
  // dispatcher_count().
  return index < dispatchers_.size() ? dispatchers_[index]->dispatcher.get() : nullptr;
}

AudioStreamParameters AudioStreamManagerBase::DefaultOutputParameters() {
  // Default-constructed parameters stand for a client with no wishes of its own.
  return GetPreferredOutputStreamParameters(GetDefaultOutputDeviceId(), AudioStreamParameters());
}

// Gives the default and communications ids the group of the real device behind them, so that they
// group with it. When the platform reports no such device, the id passed in is its own group.
std::string AudioStreamManagerBase::OutputGroupId(const std::string& output_device_id) {
  if (IsDefaultAudioDeviceId(output_device_id)) {
    std::string id = GetDefaultOutputDeviceId();
    if (!id.empty()) return id;
  } else if (IsCommunicationsAudioDeviceId(output_device_id)) {
    std::string id = GetCommunicationsOutputDeviceId();
    if (!id.empty()) return id;
  }
  return output_device_id;
}

std::string AudioStreamManagerBase::InputGroupId(const std::string& input_device_id) {
  std::string real = input_device_id;
  if (IsDefaultAudioDeviceId(input_device_id))
    real = GetDefaultInputDeviceId();
  else if (IsCommunicationsAudioDeviceId(input_device_id))
    real = GetCommunicationsInputDeviceId();
  // An input with an associated output takes that output's group, which ties the two halves of one
  // device together. Otherwise the suffix keeps its group apart from an output with the same id:
  // "mic1" becomes "mic1-input".
  const std::string output = GetAssociatedOutputDeviceId(real);
  if (!output.empty()) return OutputGroupId(output);
  return real + kInputGroupIdSuffix;
}

std::vector<AudioDeviceRecord> AudioStreamManagerBase::GetAudioDeviceDescriptions(bool is_input) {
  AudioDeviceQueries queries;
  if (is_input) {
    queries.list_devices = [this](std::vector<AudioDeviceEntry>& list) { GetAudioInputDeviceNames(&list); };
    queries.default_device_id = [this] { return GetDefaultInputDeviceId(); };
    queries.communications_device_id = [this] { return GetCommunicationsInputDeviceId(); };
    queries.group_id = [this](const std::string& id) { return InputGroupId(id); };
  } else {
    queries.list_devices = [this](std::vector<AudioDeviceEntry>& list) { GetAudioOutputDeviceNames(&list); };
    queries.default_device_id = [this] { return GetDefaultOutputDeviceId(); };
    queries.communications_device_id = [this] { return GetCommunicationsOutputDeviceId(); };
    queries.group_id = [this](const std::string& id) { return OutputGroupId(id); };
  }
  std::vector<AudioDeviceRecord> records;
  // Both records and queries live in this stack frame, so the collection has to be complete when
  // the call returns.
  CollectAudioDeviceRecords(*GetTaskRunner(), records, queries);
  return records;
}

void AudioStreamManagerBase::AddOutputDeviceChangeObserver(OutputDeviceChangeObserver* observer) {
  platform::AddUniqueObserverPointer(output_listeners_, observer);
}

void AudioStreamManagerBase::RemoveOutputDeviceChangeObserver(OutputDeviceChangeObserver* observer) {
  platform::RemoveObserverPointer(output_listeners_, observer);
}

void AudioStreamManagerBase::NotifyAllOutputDeviceChangeListeners() {
  CHECK(GetTaskRunner()->BelongsToCurrentThread());
  // An observer may go while the others are told: walk a copy, skipping those no longer listed.
  const std::vector<OutputDeviceChangeObserver*> observers = output_listeners_.observers;
  // With A, B and C listed, C is skipped if A's callback removes it. An observer added during the
  // walk is not in the copy and first hears of the next change.
  for (OutputDeviceChangeObserver* observer : observers)
    if (std::find(output_listeners_.observers.begin(), output_listeners_.observers.end(), observer) !=
        output_listeners_.observers.end())
      observer->OnOutputDeviceChange();
}

namespace {
// Lets CreateAudioLog return a usable log when there is no factory, so callers need no null check
// for that case.
class NullStreamLog : public StreamLog {
 public:
  void OnCreated(const AudioStreamParameters&, const std::string&) override {}
  void OnStarted() override {}
  void OnStopped() override {}
  void OnClosed() override {}
  void OnSetVolume(double) override {}
};
}  // namespace

std::unique_ptr<StreamLog> AudioStreamManagerBase::CreateAudioLog(StreamLogComponent component,
                                                                  int32_t component_id) {
  // The factory is a raw pointer that the manager does not delete, so it must outlive the calls
  // made here.
  if (log_factory_) return log_factory_->CreateAudioLog(component, component_id);
  return std::make_unique<NullStreamLog>();
}

}  // namespace media
