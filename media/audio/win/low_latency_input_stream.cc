#include "media/audio/win/low_latency_input_stream.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/time/time.h"
#include "media/audio/win/stream_time.h"

namespace media {
namespace {

using stream_time::AddSaturating;
using stream_time::FramesToUs;
using stream_time::SubSaturating;

using platform::AudioShareMode;
using platform::AudioSucceeded;
using platform::AudioWaveFormat;

constexpr int64_t kUnreliableCounterSkewUs = 500000;
constexpr int64_t kCaptureBufferDuration100ns = 1000000;

constexpr const char* kOpenResultTexts[] = {
    "opened",
    "creating the device enumerator failed",
    "the endpoint was not found",
    "reading the endpoint's state failed",
    "the endpoint is not active",
    "activating an interface on the endpoint failed",
    "the format is not supported and no closest match is usable",
    "initialising the audio client failed",
    "reading the endpoint buffer size failed",
    "activating the loopback event client failed",
    "initialising the loopback event client failed",
    "setting the event handle failed",
    "getting the capture client failed",
    "getting the session volume failed",
};

bool CanTakeBitDepth(uint16_t bits) { return bits > 0 && bits <= 32 && bits % 8 == 0; }

int64_t CounterToUs(uint64_t counter_100ns) {
  return stream_time::SaturatedUs(static_cast<double>(counter_100ns) / 10.0);
}

}  // namespace

// --- CaptureFormatConverter ---

CaptureFormatConverter::CaptureFormatConverter(int in_channels, int in_rate, int out_channels, int out_rate,
                                               int out_frames)
    : in_channels_(in_channels),
      in_rate_(in_rate),
      out_channels_(out_channels),
      out_rate_(out_rate),
      step_(static_cast<double>(in_rate) / out_rate),
      pending_(static_cast<size_t>(out_channels)) {
  for (auto& channel : pending_) channel.reserve(static_cast<size_t>(out_frames) * 2 + 16);
}

void CaptureFormatConverter::Convert(BlockedAudioFifo& fifo, AudioSampleBus& out) {
  const int frames = out.frames();
  const bool resample = in_rate_ != out_rate_;
  auto needed = [&](int i) { return static_cast<size_t>(std::floor(position_ + i * step_)) + (resample ? 2 : 1); };
  while (pending_[0].size() < needed(frames - 1)) {
    const AudioSampleBus* block = fifo.Consume();
    if (!block) break;
    for (int c = 0; c < out_channels_; ++c) {
      auto& into = pending_[static_cast<size_t>(c)];
      if (out_channels_ == 1 && in_channels_ > 1) {
        for (int f = 0; f < block->frames(); ++f) {
          float sum = 0.0f;
          for (int k = 0; k < in_channels_; ++k) sum += block->channel(k)[f];
          into.push_back(sum / in_channels_);
        }
      } else {
        const float* from = block->channel(c % in_channels_);
        into.insert(into.end(), from, from + block->frames());
      }
    }
  }
  const size_t available = pending_[0].size();
  for (int c = 0; c < out_channels_; ++c) {
    const auto& in = pending_[static_cast<size_t>(c)];
    float* dest = out.channel(c);
    for (int i = 0; i < frames; ++i) {
      const double at = position_ + i * step_;
      const size_t index = static_cast<size_t>(at);
      if (index >= available) {
        dest[i] = 0.0f;
        continue;
      }
      const double fraction = at - static_cast<double>(index);
      const float next = index + 1 < available ? in[index + 1] : in[index];
      dest[i] = resample ? static_cast<float>(in[index] + (next - in[index]) * fraction) : in[index];
    }
  }
  position_ += frames * step_;
  const size_t drop = std::min(static_cast<size_t>(position_), available);
  for (auto& channel : pending_) channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(drop));
  position_ -= static_cast<double>(drop);
}

// --- LowLatencyInputStream ---

LowLatencyInputStream::LowLatencyInputStream(const AudioStreamParameters& params, std::string device_id,
                                             AudioStreamLogCallback log_callback, AudioStreamObserver observer)
    : observer_(std::move(observer)),
      device_id_(std::move(device_id)),
      params_(params),
      log_callback_(std::move(log_callback)),
      now_([] { return base::TimeTicks::Now().ToInternalValue(); }) {
  Log("ctor: device_id=%s params=%s", device_id_.c_str(), params_.Describe().c_str());
  if (!IsCoreAudioSupported()) Log("ctor: the endpoint facility is not usable");

  const uint16_t bits = 16;
  wanted_format_.format_tag = platform::kWaveFormatExtensible;
  wanted_format_.channels = static_cast<uint16_t>(params_.channels);
  wanted_format_.samples_per_sec = static_cast<uint32_t>(params_.sample_rate);
  wanted_format_.bits_per_sample = bits;
  wanted_format_.block_align = static_cast<uint16_t>(bits / 8 * params_.channels);
  wanted_format_.avg_bytes_per_sec = wanted_format_.block_align * wanted_format_.samples_per_sec;
  wanted_format_.cb_size = 22;
  wanted_format_.valid_bits_per_sample = bits;
  switch (params_.channel_layout) {
    case ChannelLayout::kMono: wanted_format_.channel_mask = 4; break;
    case ChannelLayout::kStereo: wanted_format_.channel_mask = 3; break;
    case ChannelLayout::kDiscrete: wanted_format_.channel_mask = 0; break;
    default:
      wanted_format_.channel_mask = 0;
      LOG(WARNING) << "Capture with channel layout " << static_cast<int>(params_.channel_layout)
                   << " gets no channel mask";
  }
  wanted_format_.sub_format = platform::AudioSubFormat::kPcm;
  Log("ctor: wanted format=%s", WaveFormatToText(wanted_format_).c_str());

  plain_format_ = wanted_format_;
  plain_format_.format_tag = platform::kWaveFormatPcm;
  plain_format_.cb_size = 0;
  plain_format_.valid_bits_per_sample = 0;
  plain_format_.channel_mask = 0;
  plain_format_.sub_format = platform::AudioSubFormat::kNone;
  Log("ctor: plain format=%s", WaveFormatToText(plain_format_).c_str());

  frame_size_ = wanted_format_.block_align;
  packet_size_bytes_ = params_.BytesPerBuffer(2);
  packet_size_frames_ = frame_size_ ? packet_size_bytes_ / frame_size_ : 0;
  Log("ctor: packet_size_frames=%llu packet_size_bytes=%llu buffer_ms=%.2f",
      static_cast<unsigned long long>(packet_size_frames_), static_cast<unsigned long long>(packet_size_bytes_),
      params_.sample_rate > 0 ? params_.BufferDurationUs() / 1000.0 : 0.0);
}

std::string CaptureDeviceInterfacePath(std::string_view endpoint_id, std::string_view selector) {
  const size_t open = selector.find('{');
  if (open == std::string_view::npos) return {};
  const size_t close = selector.find('}', open);
  if (close == std::string_view::npos) return {};
  std::string path = kCaptureInterfacePathPrefix;
  path += endpoint_id;
  path += '#';
  path += selector.substr(open, close - open + 1);
  return path;
}

void QueryCaptureEffects(std::string_view path, std::vector<int32_t>* default_effects,
                         std::vector<int32_t>* raw_effects, const std::function<void(const std::string&)>& log) {
  const auto say = [&log](const std::string& line) {
    if (log) log(line);
  };
  say("QueryCaptureEffects");
  platform::AudioEndpoints* endpoints = platform::AudioEndpoints::Get();
  if (std::optional<AudioStatus> failed = endpoints->TakeFailure("", "effectsStatics")) {
    say("QueryCaptureEffects: no effects manager statics: " + HresultToText(*failed));
    return;
  }
  say("QueryCaptureEffects: path=" + std::string(path));
  // The endpoint id sits between the prefix and the last "#".
  std::string_view id = path;
  if (id.starts_with(kCaptureInterfacePathPrefix)) id.remove_prefix(std::string_view(kCaptureInterfacePathPrefix).size());
  if (const size_t hash = id.rfind('#'); hash != std::string_view::npos) id = id.substr(0, hash);
  const std::optional<AudioEndpointDevice> device = endpoints->Find(id);
  std::vector<int32_t>* const lists[] = {default_effects, raw_effects};
  for (int mode = 0; mode < 2; ++mode) {
    if (std::optional<AudioStatus> failed = endpoints->TakeFailure(id, "effectsManager"); failed || !device) {
      say("QueryCaptureEffects: no effects manager for mode " + std::to_string(mode) + ": " +
          HresultToText(failed.value_or(AudioStatus::kNotFound)));
      return;
    }
    if (std::optional<AudioStatus> failed = endpoints->TakeFailure(id, "effectsList")) {
      say("QueryCaptureEffects: no effects list for mode " + std::to_string(mode) + ": " + HresultToText(*failed));
      return;
    }
    const std::vector<int32_t>& effects = mode == 0 ? device->default_effects : device->raw_effects;
    for (int32_t effect : effects) lists[mode]->push_back(effect);
    if (effects.empty()) lists[mode]->push_back(0);
  }
}

LowLatencyInputStream::~LowLatencyInputStream() { StopCaptureThread(); }

void LowLatencyInputStream::Log(const char* format, ...) {
  if (!log_callback_) return;
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  log_callback_(std::string("LLIS: ") + message);
}

InputOpenOutcome LowLatencyInputStream::Open() {
  Log("Open: opened=%s", opened_ ? "true" : "false");
  if (opened_) return InputOpenOutcome::kAlreadyOpen;
  open_result_ = InputOpenResult::kOk;
  converter_.reset();
  converter_output_.reset();
  AudioStatus status = SelectCaptureDevice();
  if (!AudioSucceeded(status)) {
    ReportOpenResult(status);
    return InputOpenOutcome::kFailed;
  }
  effects_query_ = true;
  if (effects_query_ && !IsLoopbackAudioDeviceId(device_id_)) {
    std::string selector = kAudioCaptureSelector;
    if (platform::AudioEndpoints::Get()->TakeFailure("", "mediaDeviceStatics")) selector.clear();
    const std::string path = selector.empty() ? std::string() : CaptureDeviceInterfacePath(endpoint_id_, selector);
    if (!path.empty())
      QueryCaptureEffects(path, &default_effects_, &raw_effects_, [this](const std::string& line) {
        Log("%s", line.c_str());
      });
  }
  client_.reset();
  status = platform::AudioEndpoints::Get()->Activate(endpoint_id_, &client_);
  if (!client_) {
    open_result_ = InputOpenResult::kActivateFailed;
    ReportOpenResult(status);
    return InputOpenOutcome::kFailed;
  }
  // The raw-processing preference: asked of the parameters' effects (none asked: 0).
  const uint16_t raw_value = 0;
  if (effects_query_ && !IsLoopbackAudioDeviceId(device_id_)) SetCaptureClientProperties(raw_value);

  status = AudioStatus::kOk;
  if (!NegotiateCaptureFormat(&status)) {
    open_result_ = InputOpenResult::kFormatNotSupported;
    ReportOpenResult(status);
    return InputOpenOutcome::kFailed;
  }
  status = InitializeCaptureClient();
  if (AudioSucceeded(status)) {
    if (converter_) open_result_ = InputOpenResult::kOkWithConverter;
    ReportOpenResult(status);
    opened_ = true;
    return InputOpenOutcome::kSuccess;
  }
  ReportOpenResult(status);
  opened_ = false;
  if (status == AudioStatus::kAccessDenied) return InputOpenOutcome::kFailedAccessDenied;
  if (status == AudioStatus::kDeviceInUse) return InputOpenOutcome::kFailedDeviceInUse;
  return InputOpenOutcome::kFailed;
}

AudioStatus LowLatencyInputStream::SelectCaptureDevice() {
  Log("SelectCaptureDevice");
  platform::AudioEndpoints* endpoints = platform::AudioEndpoints::Get();
  AudioStatus status = endpoints->CreateEnumerator();
  if (!AudioSucceeded(status)) {
    open_result_ = InputOpenResult::kCreateEnumeratorFailed;
    return status;
  }
  endpoint_id_.clear();
  if (IsDefaultAudioDeviceId(device_id_) || device_id_ == kCommunicationsAudioDeviceId ||
      IsLoopbackAudioDeviceId(device_id_)) {
    const AudioFlow flow = IsLoopbackAudioDeviceId(device_id_) ? AudioFlow::kRender : AudioFlow::kCapture;
    const AudioRole role =
        device_id_ == kCommunicationsAudioDeviceId ? AudioRole::kCommunications : AudioRole::kConsole;
    status = endpoints->GetDefault(flow, role, &endpoint_id_);
  } else {
    status = endpoints->Find(device_id_) ? AudioStatus::kOk : AudioStatus::kNotFound;
    if (AudioSucceeded(status)) endpoint_id_ = device_id_;
  }
  if (!AudioSucceeded(status)) {
    open_result_ = InputOpenResult::kNoEndpoint;
    return status;
  }
  endpoint_volume_ = false;
  status = endpoints->CheckEndpointVolume(endpoint_id_);
  if (!AudioSucceeded(status)) {
    open_result_ = InputOpenResult::kActivateFailed;
    return status;
  }
  endpoint_volume_ = true;
  uint32_t state = platform::kAudioEndpointDisabled;
  status = endpoints->GetState(endpoint_id_, &state);
  if (!AudioSucceeded(status)) {
    open_result_ = InputOpenResult::kGetStateFailed;
    return status;
  }
  if (!(state & platform::kAudioEndpointActive)) {
    open_result_ = InputOpenResult::kNotActive;
    return AudioStatus::kAccessDenied;
  }
  return AudioStatus::kOk;
}

AudioStatus LowLatencyInputStream::SetCaptureClientProperties(uint16_t value) {
  Log("SetCaptureClientProperties: value=%u", value);
  const AudioStatus status = client_->SetRawMode(value >= 1 && value <= 8);
  if (!AudioSucceeded(status)) Log("SetCaptureClientProperties: %s", HresultToText(status).c_str());
  return status;
}

bool LowLatencyInputStream::NegotiateCaptureFormat(AudioStatus* out) {
  Log("NegotiateCaptureFormat");
  std::optional<AudioWaveFormat> closest;
  const AudioStatus status = client_->IsFormatSupported(AudioShareMode::kShared, wanted_format_, &closest);
  if (!AudioSucceeded(status)) {
    Log("NegotiateCaptureFormat: %s", HresultToText(status).c_str());
    *out = status;
    return false;
  }
  if (status == AudioStatus::kOk) {
    *out = AudioStatus::kOk;
    return true;
  }
  if (status != AudioStatus::kClosestMatch || !closest) {
    *out = status;
    return false;
  }
  Log("NegotiateCaptureFormat: closest match %s", WaveFormatToText(*closest).c_str());
  wanted_format_.channels = closest->channels;
  wanted_format_.samples_per_sec = closest->samples_per_sec;
  if (CanTakeBitDepth(closest->bits_per_sample)) {
    wanted_format_.bits_per_sample = closest->bits_per_sample;
    wanted_format_.valid_bits_per_sample = closest->bits_per_sample;
  }
  wanted_format_.block_align = static_cast<uint16_t>(wanted_format_.bits_per_sample / 8 * wanted_format_.channels);
  wanted_format_.avg_bytes_per_sec = wanted_format_.block_align * wanted_format_.samples_per_sec;
  const uint32_t rate = wanted_format_.samples_per_sec;
  const uint16_t bits = wanted_format_.bits_per_sample;
  const bool layout_ok = GuessChannelLayout(wanted_format_.channels) != ChannelLayout::kUnsupported;
  const bool usable = rate >= 3000 && rate <= 768000 && (bits == 8 || bits == 16 || bits == 32) && layout_ok;
  if (!usable) {
    if (!layout_ok) LOG(ERROR) << "The engine's closest match has no usable channel layout.";
    *out = AudioStatus::kClosestMatch;
    return false;
  }
  Log("NegotiateCaptureFormat: plain=%s wanted=%s", WaveFormatToText(plain_format_).c_str(),
      WaveFormatToText(wanted_format_).c_str());
  SetUpConverter();
  *out = AudioStatus::kOk;
  return true;
}

void LowLatencyInputStream::SetUpConverter() {
  const int out_frames = static_cast<int>(packet_size_frames_);
  converter_ = std::make_unique<CaptureFormatConverter>(wanted_format_.channels,
                                                        static_cast<int>(wanted_format_.samples_per_sec),
                                                        plain_format_.channels,
                                                        static_cast<int>(plain_format_.samples_per_sec), out_frames);
  converter_output_ = AudioSampleBus::Create(plain_format_.channels, out_frames);
  hold_back_ = converter_->holds_back();
}

AudioStatus LowLatencyInputStream::InitializeCaptureClient() {
  Log("InitializeCaptureClient");
  const bool loopback = IsLoopbackAudioDeviceId(device_id_);
  const bool communications = device_id_ == kCommunicationsAudioDeviceId;
  const uint32_t flags = loopback ? (platform::kAudioStreamFlagLoopback | platform::kAudioStreamFlagNoPersist)
                                  : (platform::kAudioStreamFlagEventCallback | platform::kAudioStreamFlagNoPersist);
  AudioStatus status = client_->Initialize(AudioShareMode::kShared, flags, kCaptureBufferDuration100ns, 0,
                                           wanted_format_, communications);
  if (!AudioSucceeded(status)) {
    Log("InitializeCaptureClient: %s", HresultToText(status).c_str());
    open_result_ = InputOpenResult::kInitializeFailed;
    base::RecordHistogramSample(kInputInitializeErrorHistogram, static_cast<int>(status));
    if (status == AudioStatus::kInvalidArgument)
      base::RecordHistogramEnumeration(kInputFormatFailureHistogram, converter_ ? 3 : 2, 4);
    else if (status == AudioStatus::kUnsupportedFormat)
      base::RecordHistogramEnumeration(kInputFormatFailureHistogram, converter_ ? 1 : 0, 4);
    return status;
  }
  status = client_->GetBufferSize(&endpoint_buffer_frames_);
  if (!AudioSucceeded(status)) {
    open_result_ = InputOpenResult::kGetBufferSizeFailed;
    return status;
  }
  Log("InitializeCaptureClient: endpoint buffer %u frames (%.2f ms)", endpoint_buffer_frames_,
      FramesToUs(endpoint_buffer_frames_, wanted_format_.samples_per_sec) / 1000.0);
  platform::AudioStreamClient* event_client = client_.get();
  if (loopback) {
    Log("InitializeCaptureClient: loopback event client");
    loopback_client_.reset();
    status = platform::AudioEndpoints::Get()->Activate(endpoint_id_, &loopback_client_);
    if (!loopback_client_) {
      open_result_ = InputOpenResult::kLoopbackActivateFailed;
      return status;
    }
    status = loopback_client_->Initialize(
        AudioShareMode::kShared, platform::kAudioStreamFlagEventCallback | platform::kAudioStreamFlagNoPersist, 0, 0,
        wanted_format_, communications);
    if (!AudioSucceeded(status)) {
      open_result_ = InputOpenResult::kLoopbackInitializeFailed;
      return status;
    }
    event_client = loopback_client_.get();
  }
  status = event_client->SetEventHandle(&samples_ready_);
  if (!AudioSucceeded(status)) {
    open_result_ = InputOpenResult::kSetEventHandleFailed;
    return status;
  }
  if (std::optional<AudioStatus> failed = platform::AudioEndpoints::Get()->TakeFailure(endpoint_id_, "captureClient")) {
    open_result_ = InputOpenResult::kNoCaptureClient;
    return *failed;
  }
  if (std::optional<AudioStatus> failed = platform::AudioEndpoints::Get()->TakeFailure(endpoint_id_, "sessionVolume")) {
    open_result_ = InputOpenResult::kNoSessionVolume;
    return *failed;
  }
  session_volume_ = true;
  const int block_frames =
      converter_ ? static_cast<int>(FramesToUs(packet_size_frames_, plain_format_.samples_per_sec) *
                                    static_cast<int64_t>(wanted_format_.samples_per_sec) / 1000000)
                 : static_cast<int>(packet_size_frames_);
  fifo_ = std::make_unique<BlockedAudioFifo>(wanted_format_.channels, std::max(1, block_frames), 2);
  return status;
}

void LowLatencyInputStream::ReportOpenResult(AudioStatus status) {
  base::RecordHistogramEnumeration(kInputOpenResultHistogram, static_cast<int>(open_result_), 15);
  if (open_result_ == InputOpenResult::kOk || open_result_ == InputOpenResult::kOkWithConverter) return;
  const auto index = static_cast<size_t>(open_result_);
  const char* text = index < std::size(kOpenResultTexts) ? kOpenResultTexts[index] : "opening failed";
  Log("Open failed: %s: %s; wanted %s; plain %s", text, HresultToText(status).c_str(),
      WaveFormatToText(wanted_format_).c_str(), WaveFormatToText(plain_format_).c_str());
}

bool LowLatencyInputStream::StartClients(InputCallback* callback, bool with_thread) {
  Log("Start: opened=%s started=%s", opened_ ? "true" : "false", started_ ? "true" : "false");
  if (!opened_ || started_) return false;
  if (GetVolume() == 0.0) {
    Log("Start: the capture volume is zero");
    started_at_zero_volume_ = true;
  }
  if (device_id_ == kMuteWhileCapturingDeviceId && endpoint_volume_) {
    bool muted = false;
    platform::AudioEndpoints::Get()->GetEndpointMute(endpoint_id_, &muted);
    if (!muted) {
      platform::AudioEndpoints::Get()->SetEndpointMute(endpoint_id_, true);
      muted_by_stream_ = true;
    }
  }
  callback_ = callback;
  // Gain control: the volume is read once here and followed through SetVolume.
  max_volume_ = 1.0;
  normalized_volume_.store(GetVolume() / max_volume_);
  gain_control_running_ = true;
  start_time_us_ = now_();
  if (with_thread) {
    StopCaptureThread();
    capture_thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "audio_capture_th");
      RunCaptureThread();
    });
  }
  AudioStatus status = client_->Start();
  if (AudioSucceeded(status) && loopback_client_) status = loopback_client_->Start();
  if (!AudioSucceeded(status)) {
    Log("Start: %s", HresultToText(status).c_str());
    // Nothing is captured: the thread goes now rather than with the next start.
    StopCaptureThread();
    client_->Stop();
    callback_ = nullptr;
    gain_control_running_ = false;
    return false;
  }
  started_ = true;
  return true;
}

void LowLatencyInputStream::Start(InputCallback* callback) { StartClients(callback, true); }

void LowLatencyInputStream::StartWithoutThreadForTesting(InputCallback* callback) { StartClients(callback, false); }

void LowLatencyInputStream::StopCaptureThread() {
  if (!capture_thread_.joinable()) return;
  stop_capture_.Signal();
  capture_thread_.join();
  stop_capture_.Reset();
}

void LowLatencyInputStream::Stop() {
  Log("Stop: started=%s", started_ ? "true" : "false");
  if (!started_) return;
  const bool record_zero_volume = true;
  if (device_id_ == kMuteWhileCapturingDeviceId && muted_by_stream_ && endpoint_volume_) {
    platform::AudioEndpoints::Get()->SetEndpointMute(endpoint_id_, false);
    muted_by_stream_ = false;
  }
  gain_control_running_ = false;
  stop_capture_.Signal();
  const AudioStatus status = client_->Stop();
  if (!AudioSucceeded(status)) Log("Stop: %s", HresultToText(status).c_str());
  StopCaptureThread();
  if (record_zero_volume) {
    base::RecordHistogramBoolean(kInputStartedAtZeroVolumeHistogram, started_at_zero_volume_);
    started_at_zero_volume_ = false;
  }
  Log("Stop: longest interval %.3f ms, shortest %.3f ms", longest_interval_us_ / 1000.0,
      shortest_interval_us_ == std::numeric_limits<int64_t>::max() ? 0.0 : shortest_interval_us_ / 1000.0);
  started_ = false;
  callback_ = nullptr;
}

void LowLatencyInputStream::SetVolume(double volume) {
  Log("SetVolume: volume=%.3f opened=%s", volume, opened_ ? "true" : "false");
  if (!opened_) return;
  const AudioStatus status = client_->SetMasterVolume(static_cast<float>(volume));
  if (!AudioSucceeded(status)) Log("SetVolume: %s", HresultToText(status).c_str());
  if (gain_control_running_) normalized_volume_.store(GetVolume() / max_volume_);
}

double LowLatencyInputStream::GetVolume() {
  if (!opened_) return 0.0;
  float volume = 0.0f;
  const AudioStatus status = client_->GetMasterVolume(&volume);
  if (!AudioSucceeded(status)) Log("GetVolume: %s", HresultToText(status).c_str());
  return volume;
}

bool LowLatencyInputStream::IsMuted() {
  if (!opened_) return false;
  bool muted = false;
  const AudioStatus status = client_->GetMute(&muted);
  if (!AudioSucceeded(status)) Log("IsMuted: %s", HresultToText(status).c_str());
  return muted;
}

void LowLatencyInputStream::RunCaptureThread() {
  platform::AudioEvent* events[2] = {&stop_capture_, &samples_ready_};
  for (;;) {
    if (platform::AudioEvent::WaitAny(events, 2) == 0) return;
    CaptureAvailablePackets();
  }
}

void LowLatencyInputStream::CaptureAvailablePackets() {
  uint32_t next_size = 0;
  AudioStatus status = client_->GetNextPacketSize(&next_size);
  if (!AudioSucceeded(status)) {
    LOG(ERROR) << "Capture: reading the next packet size failed: " << HresultToText(status);
    return;
  }
  uint64_t previous_position = 0;
  const uint32_t sample_rate = wanted_format_.samples_per_sec;
  while (next_size != 0) {
    uint8_t* data = nullptr;
    uint32_t frames = 0;
    uint32_t flags = 0;
    uint64_t device_position = 0;
    uint64_t counter_position = 0;
    status = client_->GetCaptureBuffer(&data, &frames, &flags, &device_position, &counter_position);
    if (status == AudioStatus::kBufferEmpty) return;
    if (status == AudioStatus::kOutOfOrder) {
      client_->ReleaseCaptureBuffer(frames);
      LOG(ERROR) << "Capture: buffer calls out of order: " << HresultToText(status);
      return;
    }
    if (!AudioSucceeded(status)) {
      LOG(ERROR) << "Capture: getting the buffer failed: " << HresultToText(status);
      return;
    }
    const int64_t now = now_();
    if (!unreliable_counter_) {
      const int64_t diff = SubSaturating(now, CounterToUs(counter_position));
      const int64_t skew = diff == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max()
                                                                        : std::llabs(diff);
      unreliable_counter_ = skew > kUnreliableCounterSkewUs;
      if (*unreliable_counter_) LOG(WARNING) << "Capture: packet times are " << skew << " us off; using current time";
      base::RecordHistogramBoolean(kInputUnreliableCounterHistogram, *unreliable_counter_);
      base::RecordHistogramTimes(kInputCounterSkewHistogram, base::TimeDelta::FromMicroseconds(skew));
    }
    const bool discontinuous = device_position != 0 && (flags & platform::kAudioBufferDiscontinuity);
    if (discontinuous) {
      LOG(WARNING) << "Capture: data discontinuity";
      ++discontinuities_;
    }
    if (flags & platform::kAudioBufferTimestampError) {
      LOG(WARNING) << "Capture: timestamp error";
      if (timestamp_errors_ == 0) time_to_first_timestamp_error_us_ = SubSaturating(now, start_time_us_);
      ++timestamp_errors_;
    }
    if (device_position == previous_position) {
      expected_next_position_ += frames;
    } else {
      if (expected_next_position_ != 0 && device_position > expected_next_position_) {
        const int64_t gap = FramesToUs(device_position - expected_next_position_, sample_rate);
        glitch_counters_.Account(gap);
        if (gap > 0) AddAudioGlitchSummary(pending_glitches_, AudioGlitchSummary{gap, 1});
      } else {
        glitch_counters_.Account(0);
      }
      previous_position = device_position;
      expected_next_position_ = device_position + frames;
    }
    int64_t capture_time = 0;
    if (*unreliable_counter_) capture_time = now;
    else if (!(flags & platform::kAudioBufferTimestampError)) capture_time = CounterToUs(counter_position);
    const int64_t new_time =
        capture_time > last_capture_time_us_ ? capture_time : AddSaturating(last_capture_time_us_, 1);
    if (last_capture_time_us_ != 0) {
      const int64_t interval = new_time - last_capture_time_us_;
      if (interval > longest_interval_us_) longest_interval_us_ = interval;
      else if (interval < shortest_interval_us_) shortest_interval_us_ = interval;
    }
    last_capture_time_us_ = new_time;
    int64_t delivery_time = SubSaturating(new_time, FramesToUs(static_cast<uint64_t>(fifo_->frames_queued()), sample_rate));

    if (flags & platform::kAudioBufferSilent) {
      fifo_->PushSilence(static_cast<int>(frames));
    } else {
      const int bytes_per_sample = wanted_format_.bits_per_sample / 8;
      if (observer_) {
        BlockedAudioFifo one(wanted_format_.channels, static_cast<int>(frames), 1);
        one.PushInterleaved(data, static_cast<int>(frames), bytes_per_sample);
        if (const AudioSampleBus* block = one.Consume()) observer_(*block);
      }
      fifo_->PushInterleaved(data, static_cast<int>(frames), bytes_per_sample);
    }
    status = client_->ReleaseCaptureBuffer(frames);
    if (!AudioSucceeded(status)) {
      LOG(ERROR) << "Capture: releasing the buffer failed: " << HresultToText(status);
      return;
    }
    while (fifo_->available_blocks() > 0) {
      if (!converter_) {
        AudioGlitchSummary glitches;
        TakeAudioGlitchSummary(pending_glitches_, glitches);
        const AudioSampleBus* block = fifo_->Consume();
        if (callback_) callback_->ReceiveCapturedAudio(*block, delivery_time, normalized_volume_.load(), glitches);
        delivery_time = AddSaturating(delivery_time, FramesToUs(packet_size_frames_, sample_rate));
      } else {
        if (fifo_->available_blocks() == 1 && hold_back_) return;
        converter_->Convert(*fifo_, *converter_output_);
        AudioGlitchSummary glitches;
        TakeAudioGlitchSummary(pending_glitches_, glitches);
        if (callback_)
          callback_->ReceiveCapturedAudio(*converter_output_, delivery_time, normalized_volume_.load(), glitches);
        delivery_time = AddSaturating(
            delivery_time,
            FramesToUs(static_cast<uint64_t>(converter_output_->frames()), plain_format_.samples_per_sec));
      }
    }
    status = client_->GetNextPacketSize(&next_size);
    if (!AudioSucceeded(status)) {
      LOG(ERROR) << "Capture: reading the next packet size failed: " << HresultToText(status);
      return;
    }
  }
}

}  // namespace media
