#include "media/audio/output_dispatcher.h"

#include <algorithm>
#include <atomic>
#include <set>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "media/audio/audio_converter.h"
#include "media/audio/audio_stream_manager.h"

namespace media {

namespace {

template <typename K, typename V>
auto FindSorted(std::vector<std::pair<K*, V>>& entries, K* key) {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const std::pair<K*, V>& e, K* k) { return std::less<K*>()(e.first, k); });
  return (it != entries.end() && it->first == key) ? it : entries.end();
}

template <typename K, typename V>
void InsertSorted(std::vector<std::pair<K*, V>>& entries, K* key, V value) {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const std::pair<K*, V>& e, K* k) { return std::less<K*>()(e.first, k); });
  if (it != entries.end() && it->first == key)
    it->second = std::move(value);
  else
    entries.emplace(it, key, std::move(value));
}

}  // namespace

// The dispatcher's registration with the manager for output-device changes.
class PooledOutputDispatcher::DeviceChangeListener : public OutputDeviceChangeObserver {
 public:
  explicit DeviceChangeListener(PooledOutputDispatcher* dispatcher) : dispatcher_(dispatcher) {}
  void OnOutputDeviceChange() override { dispatcher_->OnDeviceChange(); }

 private:
  PooledOutputDispatcher* dispatcher_;
};

PooledOutputDispatcher::PooledOutputDispatcher(OutputDispatcherHost* host, const AudioStreamParameters& params,
                                               std::string device_id, int64_t close_delay_us)
    : OutputDispatcher(host),
      params_(params),
      device_id_(std::move(device_id)),
      close_delay_us_(close_delay_us),
      listener_(std::make_unique<DeviceChangeListener>(this)) {
  close_timer_.SetTaskRunner(host->GetDispatcherTaskRunner());
  host->AddOutputDeviceChangeObserver(listener_.get());
}

PooledOutputDispatcher::~PooledOutputDispatcher() {
  auto playing = std::move(playing_);
  playing_.clear();
  for (auto& [proxy, stream] : playing) StopPhysicalStream(stream);
  CloseIdleStreams(0);
  close_timer_.Stop();
  host()->RemoveOutputDeviceChangeObserver(listener_.get());
  CHECK(idle_streams_.empty());
}

void PooledOutputDispatcher::RestartCloseTimer() {
  close_timer_.Start(base::SourceLocation::Current(), base::Microseconds(close_delay_us_),
                     base::BindOnce([](base::WeakReference<PooledOutputDispatcher> self) {
                       if (self) self->CloseIdleStreams(0);
                     }, weak_factory_.GetWeakReference()));
}

StreamLog* PooledOutputDispatcher::LogOf(AudioOutputStream* stream) {
  auto it = FindSorted(logs_, stream);
  CHECK(it != logs_.end()) << "a stream the dispatcher did not make";
  return it->second.get();
}

bool PooledOutputDispatcher::CreateAndOpenPhysicalStream() {
  const int32_t id = static_cast<int32_t>(next_stream_id_++);
  std::unique_ptr<StreamLog> log = host()->CreateAudioLog(StreamLogComponent::kOutputStream, id);
  StreamLog* log_raw = log.get();
  AudioOutputStream* stream = host()->MakeOutputStream(params_, device_id_, [log_raw](const std::string& line) {
    if (log_raw) log_raw->OnLogMessage(line);
  });
  if (!stream) return false;
  if (!stream->Open()) {
    stream->Close();
    return false;
  }
  if (log) log->OnCreated(params_, device_id_);
  InsertSorted(logs_, stream, std::move(log));
  idle_streams_.push_back(stream);
  return true;
}

bool PooledOutputDispatcher::OpenStream() {
  if (idle_streams_.empty() && !CreateAndOpenPhysicalStream()) return false;
  ++idle_proxies_;
  RestartCloseTimer();
  return true;
}

bool PooledOutputDispatcher::StartStream(AudioSourceCallback* callback, OutputStreamProxy* proxy) {
  if (idle_streams_.empty() && !CreateAndOpenPhysicalStream()) return false;
  AudioOutputStream* stream = idle_streams_.back();
  idle_streams_.pop_back();
  if (idle_proxies_ > 0) --idle_proxies_;
  double volume = 1.0;
  proxy->GetVolume(&volume);
  stream->SetVolume(volume);
  StreamLog* log = LogOf(stream);
  if (log) log->OnSetVolume(volume);
  stream->Start(callback);
  if (log) log->OnStarted();
  InsertSorted(playing_, proxy, stream);
  RestartCloseTimer();
  return true;
}

void PooledOutputDispatcher::StopStream(OutputStreamProxy* proxy) {
  auto it = FindSorted(playing_, proxy);
  CHECK(it != playing_.end()) << "a proxy that is not playing was stopped";
  AudioOutputStream* stream = it->second;
  playing_.erase(it);
  StopPhysicalStream(stream);
  ++idle_proxies_;
}

void PooledOutputDispatcher::StopPhysicalStream(AudioOutputStream* stream) {
  stream->Stop();
  if (StreamLog* log = LogOf(stream)) log->OnStopped();
  idle_streams_.push_back(stream);
  RestartCloseTimer();
}

void PooledOutputDispatcher::StreamVolumeSet(OutputStreamProxy* proxy, double volume) {
  auto it = FindSorted(playing_, proxy);
  if (it == playing_.end()) return;
  it->second->SetVolume(volume);
  if (StreamLog* log = LogOf(it->second)) log->OnSetVolume(volume);
}

void PooledOutputDispatcher::CloseStream(OutputStreamProxy* proxy) {
  if (idle_proxies_ > 0) --idle_proxies_;
  // One stream stays open until the timer fires, so that a client closing and opening again at
  // once does not wait for a device.
  CloseIdleStreams(std::max<uint64_t>(idle_proxies_, 1));
}

void PooledOutputDispatcher::CloseIdleStreams(size_t keep) {
  if (idle_streams_.size() <= keep) return;
  for (size_t i = keep; i < idle_streams_.size(); ++i) {
    AudioOutputStream* stream = idle_streams_[i];
    auto it = FindSorted(logs_, stream);
    CHECK(it != logs_.end()) << "an idle stream without its log";
    // The stream's own log lines go to its log until it is closed: the log goes after it.
    stream->Close();
    if (it->second) it->second->OnClosed();
    logs_.erase(it);
  }
  idle_streams_.erase(idle_streams_.begin() + static_cast<std::ptrdiff_t>(keep), idle_streams_.end());
}

void PooledOutputDispatcher::OnDeviceChange() { CloseIdleStreams(0); }

std::unique_ptr<OutputStreamProxy> PooledOutputDispatcher::MakeProxy() {
  return std::make_unique<OutputStreamProxy>(base::WeakReference<OutputDispatcher>(weak_factory_.GetWeakReference()));
}

// One client's audio brought to the opened parameters: the client is asked in its own buffers,
// the stream is fed in its own.
class FallbackOutputOpener::Converter : public AudioSourceCallback, public AudioConverterInput {
 public:
  Converter(const AudioStreamParameters& input, const AudioStreamParameters& output)
      : input_(input), output_(output), converter_(input, output, false) {
    converter_.AddInput(this);
  }
  ~Converter() override { converter_.RemoveInput(this); }

  void Start(AudioSourceCallback* source) { source_ = source; }
  void Stop() { source_ = nullptr; }

  int ProvideRenderAudio(int64_t delay_us, int64_t delay_timestamp_us, const AudioGlitchSummary& glitches,
                         AudioSampleBus* dest) override {
    delay_us_ = delay_us;
    delay_timestamp_us_ = delay_timestamp_us;
    converter_.ConvertWithInfo(0, glitches, dest);
    return dest->frames();
  }
  void ReportRenderError(int32_t error_type) override {
    if (AudioSourceCallback* source = source_.load()) source->ReportRenderError(error_type);
  }
  double ProvideInput(AudioSampleBus* bus, uint32_t frames_delayed, const AudioGlitchSummary& glitches) override {
    AudioSourceCallback* source = source_.load();
    if (!source) {
      bus->Zero();
      return 1.0;
    }
    const int64_t extra_us = input_.sample_rate > 0 ? int64_t{frames_delayed} * 1'000'000 / input_.sample_rate : 0;
    const int frames = source->ProvideRenderAudio(delay_us_ + extra_us, delay_timestamp_us_, glitches, bus);
    if (frames < bus->frames()) bus->ZeroFrames(std::max(frames, 0), bus->frames() - std::max(frames, 0));
    return 1.0;
  }

 private:
  AudioStreamParameters input_;
  AudioStreamParameters output_;
  AudioConverter converter_;
  std::atomic<AudioSourceCallback*> source_{nullptr};
  int64_t delay_us_ = 0;
  int64_t delay_timestamp_us_ = 0;
};

// Passes what a stream plays on and hands each buffer to the stream's recorder.
class FallbackOutputOpener::RecordingTap : public AudioSourceCallback {
 public:
  explicit RecordingTap(std::function<void(const AudioSampleBus&)> record) : record_(std::move(record)) {}
  void Start(AudioSourceCallback* source) { source_ = source; }
  void Stop() { source_ = nullptr; }
  int ProvideRenderAudio(int64_t delay_us, int64_t delay_timestamp_us, const AudioGlitchSummary& glitches,
                         AudioSampleBus* dest) override {
    AudioSourceCallback* source = source_.load();
    if (!source) {
      dest->Zero();
      return dest->frames();
    }
    const int frames = source->ProvideRenderAudio(delay_us, delay_timestamp_us, glitches, dest);
    if (frames < dest->frames()) dest->ZeroFrames(std::max(frames, 0), dest->frames() - std::max(frames, 0));
    if (record_) record_(*dest);
    return frames;
  }
  void ReportRenderError(int32_t error_type) override {
    if (AudioSourceCallback* source = source_.load()) source->ReportRenderError(error_type);
  }

 private:
  std::function<void(const AudioSampleBus&)> record_;
  std::atomic<AudioSourceCallback*> source_{nullptr};
};

FallbackOutputOpener::FallbackOutputOpener(OutputDispatcherHost* host, const AudioStreamParameters& input_params,
                                           const AudioStreamParameters& output_params, std::string device_id,
                                           int64_t close_delay_us, DebugRecordingCallback debug_recording)
    : OutputDispatcher(host),
      debug_recording_(std::move(debug_recording)),
      close_delay_us_(close_delay_us),
      input_params_(input_params),
      output_params_(output_params),
      preferred_params_(output_params),
      device_id_(std::move(device_id)) {}

FallbackOutputOpener::~FallbackOutputOpener() {
  auto converters = std::move(converters_);
  converters_.clear();
  // Every proxy that plays through a converter or a tap stops once, before they go.
  std::set<OutputStreamProxy*> playing;
  for (auto& [proxy, converter] : converters)
    if (converter) playing.insert(proxy);
  for (auto& [proxy, tap] : taps_) playing.insert(proxy);
  if (dispatcher_)
    for (OutputStreamProxy* proxy : playing) dispatcher_->StopStream(proxy);
  dispatcher_.reset();
  taps_.clear();
}

void FallbackOutputOpener::MakeDispatcher(const std::string& device_id) {
  dispatcher_.reset();
  dispatcher_ = std::make_unique<PooledOutputDispatcher>(host(), output_params_, device_id, close_delay_us_);
}

void FallbackOutputOpener::Restore() {
  output_params_ = preferred_params_;
  dispatcher_.reset();
}

bool FallbackOutputOpener::OpenWithFallback() {
  const bool first_open = !dispatcher_;
  if (!dispatcher_) MakeDispatcher(device_id_);
  const bool low_latency = preferred_params_.format == AudioStreamFormat::kLowLatencyPcm;
  const auto format_value = [this](int base) { return base + 2 * static_cast<int>(output_params_.format); };
  if (dispatcher_->OpenStream()) {
    if (low_latency) {
      if (first_open) {
        base::RecordHistogramEnumeration(kOpenOutcomeHistogram, 3, 10);
        base::RecordHistogramBoolean(kFallbackUsedHistogram, false);
      } else if (static_cast<int>(output_params_.format) <= 2) {
        base::RecordHistogramEnumeration(kOpenOutcomeHistogram, format_value(5), 10);
      }
    }
    return true;
  }
  if (!first_open) {
    if (low_latency && static_cast<int>(output_params_.format) <= 2)
      base::RecordHistogramEnumeration(kOpenOutcomeHistogram, format_value(4), 10);
    return false;
  }
  if (!low_latency) return false;

  base::RecordHistogramBoolean(kFallbackUsedHistogram, true);
  output_params_ = preferred_params_;
  output_params_.format = AudioStreamFormat::kLinearPcm;
  output_params_.frames_per_buffer = std::max(preferred_params_.frames_per_buffer, kMinHighLatencyFrames);
  MakeDispatcher("");
  if (dispatcher_->OpenStream()) {
    base::RecordHistogramEnumeration(kOpenOutcomeHistogram, 2, 10);
    return true;
  }
  output_params_ = input_params_;
  output_params_.format = AudioStreamFormat::kFake;
  MakeDispatcher(device_id_);
  if (dispatcher_->OpenStream()) {
    base::RecordHistogramEnumeration(kOpenOutcomeHistogram, 1, 10);
    return true;
  }
  Restore();
  base::RecordHistogramEnumeration(kOpenOutcomeHistogram, 0, 10);
  return false;
}

bool FallbackOutputOpener::OpenStream() { return OpenWithFallback(); }

bool FallbackOutputOpener::StartStream(AudioSourceCallback* callback, OutputStreamProxy* proxy) {
  if (!dispatcher_) return false;
  AudioStreamParameters in = input_params_;
  AudioStreamParameters out = output_params_;
  in.format = out.format = AudioStreamFormat::kLinearPcm;
  const bool same = in.channels == out.channels && in.sample_rate == out.sample_rate &&
                    in.frames_per_buffer == out.frames_per_buffer;
  AudioSourceCallback* played = callback;
  Converter* converter = nullptr;
  if (!same) {
    auto it = std::find_if(converters_.begin(), converters_.end(), [proxy](const auto& e) { return e.first == proxy; });
    if (it == converters_.end()) {
      converters_.emplace_back(proxy, std::make_unique<Converter>(in, out));
      it = converters_.end() - 1;
    }
    converter = it->second.get();
    converter->Start(callback);
    played = converter;
  }
  RecordingTap* tap = nullptr;
  if (debug_recording_) {
    auto it = std::find_if(taps_.begin(), taps_.end(), [proxy](const auto& e) { return e.first == proxy; });
    if (it == taps_.end()) {
      taps_.emplace_back(proxy, std::make_unique<RecordingTap>(debug_recording_(output_params_)));
      it = taps_.end() - 1;
    }
    tap = it->second.get();
    tap->Start(played);
    played = tap;
  }
  if (!dispatcher_->StartStream(played, proxy)) {
    if (converter) converter->Stop();
    if (tap) tap->Stop();
    return false;
  }
  return true;
}

void FallbackOutputOpener::StopConverter(OutputStreamProxy* proxy) {
  auto it = std::find_if(converters_.begin(), converters_.end(), [proxy](const auto& e) { return e.first == proxy; });
  if (it != converters_.end()) it->second->Stop();
  auto tap = std::find_if(taps_.begin(), taps_.end(), [proxy](const auto& e) { return e.first == proxy; });
  if (tap != taps_.end()) tap->second->Stop();
}

void FallbackOutputOpener::StopStream(OutputStreamProxy* proxy) {
  if (dispatcher_) dispatcher_->StopStream(proxy);
  StopConverter(proxy);
}

void FallbackOutputOpener::StreamVolumeSet(OutputStreamProxy* proxy, double volume) {
  if (dispatcher_) dispatcher_->StreamVolumeSet(proxy, volume);
}

void FallbackOutputOpener::CloseStream(OutputStreamProxy* proxy) {
  if (dispatcher_) dispatcher_->CloseStream(proxy);
  std::erase_if(converters_, [proxy](const auto& e) { return e.first == proxy; });
  std::erase_if(taps_, [proxy](const auto& e) { return e.first == proxy; });
}

std::unique_ptr<OutputStreamProxy> FallbackOutputOpener::MakeProxy() {
  return std::make_unique<OutputStreamProxy>(base::WeakReference<OutputDispatcher>(weak_factory_.GetWeakReference()));
}

OutputStreamProxy::OutputStreamProxy(base::WeakReference<OutputDispatcher> dispatcher)
    : dispatcher_(std::move(dispatcher)) {}

OutputStreamProxy::~OutputStreamProxy() {
  if (state_ != ProxyState::kClosed) Close();
}

bool OutputStreamProxy::Open() {
  OutputDispatcher* dispatcher = dispatcher_.get();
  if (dispatcher && dispatcher->OpenStream()) {
    state_ = ProxyState::kOpened;
    return true;
  }
  state_ = ProxyState::kOpenFailed;
  return false;
}

void OutputStreamProxy::Start(AudioSourceCallback* callback) {
  OutputDispatcher* dispatcher = dispatcher_.get();
  if (dispatcher && dispatcher->StartStream(callback, this)) {
    state_ = ProxyState::kPlaying;
    return;
  }
  state_ = ProxyState::kStartFailed;
  callback->ReportRenderError(0);
}

void OutputStreamProxy::Stop() {
  if (state_ != ProxyState::kPlaying) return;
  if (OutputDispatcher* dispatcher = dispatcher_.get()) dispatcher->StopStream(this);
  state_ = ProxyState::kOpened;
}

void OutputStreamProxy::SetVolume(double volume) {
  volume_ = volume;
  if (OutputDispatcher* dispatcher = dispatcher_.get()) dispatcher->StreamVolumeSet(this, volume);
}

void OutputStreamProxy::Close() {
  if (state_ == ProxyState::kClosed) return;
  Stop();
  // Only an opened proxy counts among the dispatcher's idle proxies.
  if (state_ == ProxyState::kOpened || state_ == ProxyState::kStartFailed)
    if (OutputDispatcher* dispatcher = dispatcher_.get()) dispatcher->CloseStream(this);
  state_ = ProxyState::kClosed;
}

}  // namespace media
