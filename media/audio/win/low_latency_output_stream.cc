/*
 * Renders audio from a Source to one endpoint client, with control calls on the caller's thread
 * and sample writing on a render thread. Open must succeed before Start, which passes through
 * PrepareStart to set the source and the position counters before the thread exists. The thread
 * then loops in RenderAudioFromSource until stop_render_ is signalled or a call fails.
 * StopRenderThread joins it before source_ is cleared, so source_, written_frames_ and the last
 * positions need no lock; volume_ can change during rendering and is atomic.
 */
#include "media/audio/win/low_latency_output_stream.h"

#include <pthread.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/time/time.h"
#include "media/audio/win/stream_time.h"

namespace media {
namespace {

using stream_time::FramesToUs;
using stream_time::SubSaturating;

using platform::AudioShareMode;
using platform::AudioSucceeded;

// Except for the delay, which is in milliseconds, these histograms receive an AudioStatus cast to
// int, so renumbering that enum would change the meaning of recorded samples.
constexpr char kOpenErrorHistogram[] = "Media.Audio.Render.OpenError";
constexpr char kStartErrorHistogram[] = "Media.Audio.Render.StartError";
constexpr char kStopErrorHistogram[] = "Media.Audio.Render.StopError";
constexpr char kRenderThreadErrorHistogram[] = "Media.Audio.Render.ThreadError";
constexpr char kRenderErrorHistogram[] = "Media.Audio.Render.Error";
constexpr char kDelayHistogram[] = "Media.Audio.Render.DelayMs";

const char* RoleName(AudioRole role) {
  switch (role) {
    case AudioRole::kConsole: return "console";
    case AudioRole::kMultimedia: return "multimedia";
    case AudioRole::kCommunications: return "communications";
  }
  return "unknown";
}

// Turns a count of 100 ns units into microseconds, so 10,000,000 units become 1,000,000 us.
int64_t CounterToUs(uint64_t counter_100ns) {
  return stream_time::SaturatedUs(static_cast<double>(counter_100ns) * 0.1);
}

}  // namespace

// Stereo takes a fast path and other channel counts use the strided loop below. `out` must have
// room for frames * channels floats and must not overlap the bus, because the stereo pointers are
// declared __restrict.
void InterleaveScaled(AudioSampleBus& bus, int frames, float volume, bool scale_bus, float* out) {
  const int channels = bus.channels();
  if (channels == 2) {
    const float* __restrict left = bus.channel(0);
    const float* __restrict right = bus.channel(1);
    float* __restrict dest = out;
    int i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(volume);
    // Four frames are handled per pass: unpacklo yields L0 R0 L1 R1 and unpackhi yields L2 R2 L3
    // R3. The unaligned loads and stores put no alignment demand on the buffers. With 10 frames
    // this loop covers 0 to 7 and the scalar loop below finishes 8 and 9.
    for (; i + 4 <= frames; i += 4) {
      const __m128 l = _mm_mul_ps(_mm_loadu_ps(left + i), scale);
      const __m128 r = _mm_mul_ps(_mm_loadu_ps(right + i), scale);
      _mm_storeu_ps(dest + 2 * i, _mm_unpacklo_ps(l, r));
      _mm_storeu_ps(dest + 2 * i + 4, _mm_unpackhi_ps(l, r));
    }
#endif
    for (; i < frames; ++i) {
      dest[2 * i] = left[i] * volume;
      dest[2 * i + 1] = right[i] * volume;
    }
  } else {
    for (int c = 0; c < channels; ++c) {
      const float* in = bus.channel(c);
      for (int i = 0; i < frames; ++i) out[static_cast<size_t>(i) * channels + c] = in[i] * volume;
    }
  }
  // The bus is scaled only after `out` has been written; doing it earlier would apply the volume
  // twice to the output. It covers bus.frames(), not just `frames`, so an observer sees the whole
  // block at one level.
  if (scale_bus && volume != 1.0f) {
    for (int c = 0; c < channels; ++c) {
      float* data = bus.channel(c);
      for (int i = 0; i < bus.frames(); ++i) data[i] *= volume;
    }
  }
}

LowLatencyOutputStream::LowLatencyOutputStream(std::string device_id, const AudioStreamParameters& params,
                                               AudioRole role, AudioStreamLogCallback log_callback,
                                               AudioStreamObserver observer)
    : creation_thread_(std::this_thread::get_id()),
      observer_(std::move(observer)),
      params_(params),
      device_id_(std::move(device_id)),
      role_(role),
      log_callback_(std::move(log_callback)) {
  if (base::CommandLine::ForCurrentProcess()->HasSwitch(kExclusiveRenderModeSwitch))
    share_mode_ = AudioShareMode::kExclusive;
  Log("ctor: device_id=%s params=%s role=%s", device_id_.c_str(), params_.Describe().c_str(), RoleName(role_));
  if (!IsCoreAudioSupported()) Log("ctor: the endpoint facility is not usable");
  bus_ = AudioSampleBus::Create(params_.channels, params_.frames_per_buffer);

  // The format is fixed here and reused by each Open. Stereo at 48000 Hz gives a block_align of 8
  // bytes and 384000 bytes per second. The 22 in cb_size is the number of bytes the extensible
  // layout adds after the basic wave header.
  format_.format_tag = platform::kWaveFormatExtensible;
  format_.channels = static_cast<uint16_t>(params_.channels);
  format_.samples_per_sec = static_cast<uint32_t>(params_.sample_rate);
  format_.bits_per_sample = 32;
  format_.block_align = static_cast<uint16_t>(params_.channels * 4);
  format_.avg_bytes_per_sec = format_.block_align * format_.samples_per_sec;
  format_.cb_size = 22;
  format_.valid_bits_per_sample = 32;
  // The channel mask is copied from the endpoint's own mix format. If no device is found, the mask
  // keeps its default and construction still completes; the lookup is repeated in Open, which
  // reports the failure.
  if (std::optional<AudioEndpointDevice> device = CreateAudioEndpointDevice(
          device_id_.empty() ? kDefaultAudioDeviceId : device_id_, AudioFlow::kRender, role_))
    format_.channel_mask = device->mix_format.channel_mask;
  format_.sub_format = platform::AudioSubFormat::kFloat;
  Log("ctor: format=%s", WaveFormatToText(format_).c_str());

  packet_size_frames_ = static_cast<uint64_t>(std::max(0, params_.frames_per_buffer));
  packet_size_bytes_ = params_.BytesPerBuffer(4);
  Log("ctor: packet_size_frames=%llu packet_size_bytes=%llu buffer_ms=%.2f",
      static_cast<unsigned long long>(packet_size_frames_), static_cast<unsigned long long>(packet_size_bytes_),
      params_.sample_rate > 0 ? params_.BufferDurationUs() / 1000.0 : std::numeric_limits<double>::infinity());
  // A period is requested only when the packet is exactly the hardware minimum; otherwise the
  // value stays 0 and Open passes a period of 0 in shared mode.
  if (params_.hardware_capabilities &&
      params_.hardware_capabilities->min_frames_per_buffer == params_.frames_per_buffer)
    requested_period_frames_ = static_cast<uint64_t>(params_.frames_per_buffer);
}

// The thread is joined before the client is stopped and the members are destroyed, since it uses
// client_, bus_ and both events. Destroying a std::thread that is still joinable would end the
// process.
LowLatencyOutputStream::~LowLatencyOutputStream() {
  StopRenderThread();
  if (client_) client_->Stop();
}

// A message longer than 511 characters is cut, but the identity suffix is formatted apart and so
// is kept. The render thread's functions write through LOG instead, so log_callback_ is not run
// from that thread.
void LowLatencyOutputStream::Log(const char* format, ...) {
  if (!log_callback_) return;
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  char identity[40];
  std::snprintf(identity, sizeof(identity), " [this=%p]", static_cast<void*>(this));
  log_callback_(std::string("LLOS: ") + message + identity);
}

// Sets up a local client and moves it into client_ only once it is initialised, so an earlier
// failure leaves the members untouched and Open can be called again. On an opened stream it does
// nothing and returns true.
bool LowLatencyOutputStream::Open() {
  Log("Open: opened=%s", opened_ ? "true" : "false");
  if (opened_) return true;
  std::optional<AudioEndpointDevice> device = CreateAudioEndpointDevice(
      device_id_.empty() ? kDefaultAudioDeviceId : device_id_, AudioFlow::kRender, role_);
  std::unique_ptr<platform::AudioStreamClient> client;
  AudioStatus status = AudioStatus::kNotFound;
  if (device) status = platform::AudioEndpoints::Get()->Activate(device->id, &client);
  if (!client) {
    base::RecordHistogramSample(kOpenErrorHistogram, static_cast<int>(status));
    Log("Open: no audio client: %s", HresultToText(status).c_str());
    return false;
  }
  if (client->IsFormatSupported(share_mode_, format_, nullptr) != AudioStatus::kOk) {
    base::RecordHistogramSample(kOpenErrorHistogram, static_cast<int>(AudioStatus::kUnsupportedFormat));
    Log("Open: format not supported: %s", WaveFormatToText(format_).c_str());
    return false;
  }
  const uint32_t flags = platform::kAudioStreamFlagEventCallback | platform::kAudioStreamFlagNoPersist;
  // Packet length in 100 ns units: 480 frames at 48000 Hz give 100000, which is 10 ms. The lower
  // bound of 1 on the rate prevents a division by zero.
  const int64_t packet_100ns =
      static_cast<int64_t>(packet_size_frames_) * 10000000 / std::max<uint32_t>(1, format_.samples_per_sec);
  uint32_t buffer_frames = 0;
  if (share_mode_ == AudioShareMode::kExclusive) {
    Log("Open: exclusive mode");
    status = client->Initialize(AudioShareMode::kExclusive, flags, packet_100ns, packet_100ns, format_, false);
    if (AudioSucceeded(status)) status = client->SetEventHandle(&samples_ready_);
    if (AudioSucceeded(status)) status = client->GetBufferSize(&buffer_frames);
    if (!AudioSucceeded(status)) {
      Log("Open: exclusive initialisation failed: %s", HresultToText(status).c_str());
      return false;
    }
    // In exclusive mode RenderAudioFromSource takes the whole endpoint buffer as free without
    // reading the padding, so the buffer must be exactly one packet long.
    if (buffer_frames != packet_size_frames_) {
      LOG(ERROR) << "The exclusive-mode endpoint buffer (" << buffer_frames << " frames) is not one packet ("
                 << packet_size_frames_ << " frames)";
      return false;
    }
  } else {
    const int64_t period_100ns = static_cast<int64_t>(requested_period_frames_) * 10000000 /
                                 std::max<uint32_t>(1, format_.samples_per_sec);
    const bool communications = device_id_.empty() && role_ == AudioRole::kCommunications;
    status = client->Initialize(AudioShareMode::kShared, flags, 0, period_100ns, format_, communications);
    if (AudioSucceeded(status)) status = client->SetEventHandle(&samples_ready_);
    if (AudioSucceeded(status)) status = client->GetBufferSize(&buffer_frames);
    if (!AudioSucceeded(status)) {
      base::RecordHistogramSample(kOpenErrorHistogram, static_cast<int>(status));
      Log("Open: shared initialisation failed: %s", HresultToText(status).c_str());
      return false;
    }
    int64_t device_period = 0;
    status = client->GetDevicePeriod(&device_period, nullptr);
    if (!AudioSucceeded(status)) {
      base::RecordHistogramSample(kOpenErrorHistogram, static_cast<int>(status));
      Log("Open: no device period: %s", HresultToText(status).c_str());
      return false;
    }
    const double period_us = static_cast<double>(device_period) / 10.0;
    // Adding 0.5 rounds to the nearest frame: a period of 101587 units at 44100 Hz comes to
    // 447.999 and must count as 448, not 447. A period that is not a whole number of packets is
    // only logged, because rendering works from the free space it finds.
    const uint64_t frames_per_period = static_cast<uint64_t>(period_us / 1e6 * format_.samples_per_sec + 0.5);
    Log("Open: frames per device period=%llu", static_cast<unsigned long long>(frames_per_period));
    if (packet_size_frames_ == 0 || frames_per_period % packet_size_frames_ != 0)
      Log("Open: the device period is not a whole number of packets");
  }
  endpoint_buffer_frames_ = buffer_frames;
  client_ = std::move(client);
  uint64_t frequency = 0;
  // The frequency itself is discarded here, as the render thread reads it again. The check makes a
  // missing clock fail Open instead of the thread, and client_ has to be dropped because it was
  // already stored.
  if (status = client_->GetFrequency(&frequency); !AudioSucceeded(status)) {
    base::RecordHistogramSample(kOpenErrorHistogram, static_cast<int>(status));
    Log("Open: no audio clock: %s", HresultToText(status).c_str());
    client_.reset();
    return false;
  }
  opened_ = true;
  return true;
}

// Fills whatever room the endpoint buffer has with silence, so that playback starts from a full
// buffer. The silent flag makes the engine ignore the bytes, which is why `data` is never written.
// With a buffer of 1056 frames and a padding of 96, 960 frames are released; a full buffer counts
// as success.
bool LowLatencyOutputStream::FillWithSilence() {
  uint32_t padding = 0;
  if (!AudioSucceeded(client_->GetCurrentPadding(&padding))) return false;
  const uint32_t free_frames = endpoint_buffer_frames_ - std::min(padding, endpoint_buffer_frames_);
  if (free_frames == 0) return true;
  uint8_t* data = nullptr;
  if (!AudioSucceeded(client_->GetRenderBuffer(free_frames, &data))) return false;
  return AudioSucceeded(client_->ReleaseRenderBuffer(free_frames, platform::kAudioBufferSilent));
}

// Returns true only when the caller should go on to start the client. Starting again while the
// thread runs is a no-op, but must be done with the same source.
bool LowLatencyOutputStream::PrepareStart(Source* source) {
  CHECK(source);
  CHECK(opened_);
  Log("Start: render thread=%s", render_thread_running_ ? "true" : "false");
  if (render_thread_running_) {
    CHECK_EQ(source, source_);
    return false;
  }
  // Nothing in this class clears the flag, so once it is set each later start that gets this far
  // reports error 1 and does not render.
  if (device_change_pending_) {
    source->ReportRenderError(1);
    return false;
  }
  if (share_mode_ == AudioShareMode::kShared && !FillWithSilence()) {
    Log("Start: the silence fill failed; opening again");
    // opened_ must be cleared first, or Open would return early without making a new client. The
    // reopening is tried once; a second failure goes to the source as error 0.
    opened_ = false;
    client_.reset();
    if (!Open() || !FillWithSilence()) {
      base::RecordHistogramSample(kStartErrorHistogram, static_cast<int>(AudioStatus::kFailed));
      Log("Start: the silence fill failed again");
      source->ReportRenderError(0);
      return false;
    }
  }
  source_ = source;
  // The silence fill counts as frames already written, so the first delay includes it: 1056 frames
  // at 48000 Hz with nothing played yet give 22 ms. A last_position_ of 0 marks that there is no
  // earlier reading to compare with.
  written_frames_ = endpoint_buffer_frames_;
  last_position_ = 0;
  last_qpc_position_ = 0;
  return true;
}

void LowLatencyOutputStream::Start(Source* source) {
  if (!PrepareStart(source)) return;
  // The thread is created before the client starts, so it is there to serve the first
  // samples-ready signals.
  render_thread_ = std::thread([this] {
    // Linux limits a thread name to 15 characters, which this one fills exactly; a longer name
    // would be refused.
    pthread_setname_np(pthread_self(), "audio_render_th");
    RunRenderThread();
  });
  render_thread_running_ = true;
  const AudioStatus status = client_->Start();
  if (AudioSucceeded(status)) return;
  base::RecordHistogramSample(kStartErrorHistogram, static_cast<int>(status));
  Log("Start: starting the audio client failed: %s", HresultToText(status).c_str());
  // StopRenderThread clears source_, so the pointer is kept to report the error once the thread
  // has been joined.
  Source* reported = source_;
  StopRenderThread();
  reported->ReportRenderError(0);
}

bool LowLatencyOutputStream::StartWithoutThreadForTesting(Source* source) {
  if (!PrepareStart(source)) return false;
  return AudioSucceeded(client_->Start());
}

// Must not be reached from the render thread, for instance through ReportRenderError, since a
// thread cannot join itself. stop_render_ is reset after the join, so that the next thread does
// not leave on its first wait.
void LowLatencyOutputStream::StopRenderThread() {
  if (render_thread_running_) {
    stop_render_.Signal();
    render_thread_.join();
    stop_render_.Reset();
    render_thread_running_ = false;
  }
  source_ = nullptr;
}

// Stops the client, joins the thread, then resets the client. Reset comes last because it needs a
// stopped stream with no buffer still held by the render thread. Failures are reported to the
// source, but the teardown continues.
void LowLatencyOutputStream::Stop() {
  Log("Stop");
  if (!render_thread_running_) return;
  AudioStatus status = client_->Stop();
  if (!AudioSucceeded(status)) {
    base::RecordHistogramSample(kStopErrorHistogram, static_cast<int>(status));
    Log("Stop: stopping the audio client failed: %s", HresultToText(status).c_str());
    if (source_) source_->ReportRenderError(0);
  }
  Source* source = source_;
  StopRenderThread();
  status = client_->Reset();
  if (!AudioSucceeded(status)) {
    base::RecordHistogramSample(kStopErrorHistogram, static_cast<int>(status));
    Log("Stop: resetting the audio client failed: %s", HresultToText(status).c_str());
    if (source) source->ReportRenderError(0);
  }
  if (share_mode_ == AudioShareMode::kShared) {
    uint32_t padding = 0;
    if (AudioSucceeded(client_->GetCurrentPadding(&padding)) && padding != 0)
      Log("Stop: the endpoint buffer was not emptied (%u frames)", padding);
  }
}

void LowLatencyOutputStream::SetVolume(double volume) {
  // Written as a negated range test so that NaN is rejected too. A refused value leaves the
  // earlier volume in place.
  if (!(volume >= 0.0 && volume <= 1.0)) return;
  volume_.store(static_cast<float>(volume), std::memory_order_relaxed);
}

void LowLatencyOutputStream::RunRenderThread() {
  // The order matters: index 0 is the stop event and ends the loop without an error, while index 1
  // asks for audio.
  platform::AudioEvent* events[2] = {&stop_render_, &samples_ready_};
  uint64_t frequency = 0;
  const AudioStatus status = client_->GetFrequency(&frequency);
  bool error = !AudioSucceeded(status);
  if (error) LOG(ERROR) << "The audio clock has no frequency: " << HresultToText(status);
  while (!error) {
    const size_t index = platform::AudioEvent::WaitAny(events, 2);
    if (index == 0) break;
    if (!RenderAudioFromSource(frequency)) error = true;
  }
  // The thread ends itself here, but render_thread_running_ stays true. Stop or the destructor
  // must still join it, and until then another Start does nothing.
  if (error) {
    base::RecordHistogramSample(kRenderThreadErrorHistogram, static_cast<int>(AudioStatus::kFailed));
    LOG(ERROR) << "The render thread ends on an error";
    client_->Stop();
    if (source_) source_->ReportRenderError(0);
  }
}

// Returns false only when a padding or buffer call fails, which ends the render thread. A failed
// position reading is tolerated, and the source is then given a delay of 0 with the current time.
bool LowLatencyOutputStream::RenderAudioFromSource(uint64_t device_frequency) {
  const int64_t packet_duration_us = FramesToUs(packet_size_frames_, format_.samples_per_sec);
  uint32_t free_frames = endpoint_buffer_frames_;
  if (share_mode_ == AudioShareMode::kShared) {
    uint32_t padding = 0;
    const AudioStatus status = client_->GetCurrentPadding(&padding);
    if (!AudioSucceeded(status)) {
      base::RecordHistogramSample(kRenderErrorHistogram, static_cast<int>(status));
      LOG(ERROR) << "Reading the padding failed: " << HresultToText(status);
      return false;
    }
    free_frames = endpoint_buffer_frames_ - std::min(padding, endpoint_buffer_frames_);
  }
  // Too little room for a packet is not an error; the next signal tries again. With 1000 free
  // frames and packets of 480, two packets are written and 40 frames stay free.
  if (packet_size_frames_ == 0 || free_frames < packet_size_frames_) return true;
  const uint64_t packets = free_frames / packet_size_frames_;
  for (uint64_t n = 0; n < packets; ++n) {
    uint8_t* data = nullptr;
    AudioStatus status = client_->GetRenderBuffer(static_cast<uint32_t>(packet_size_frames_), &data);
    if (!AudioSucceeded(status)) {
      base::RecordHistogramSample(kRenderErrorHistogram, static_cast<int>(status));
      LOG(ERROR) << "Getting the endpoint buffer failed: " << HresultToText(status);
      return false;
    }
    AudioGlitchSummary glitches;
    int64_t delay_us = 0;
    int64_t delay_timestamp_us = 0;
    uint64_t position = 0;
    uint64_t qpc_position = 0;
    status = client_->GetPosition(&position, &qpc_position);
    if (!AudioSucceeded(status)) {
      base::RecordHistogramSample(kRenderErrorHistogram, static_cast<int>(status));
      LOG(ERROR) << "Reading the device position failed: " << HresultToText(status);
      delay_timestamp_us = base::TimeTicks::Now().ToInternalValue();
    } else {
      // Compares how far the device clock and the performance counter moved since the last
      // reading. If the counter advanced 30 ms but the device only 10 ms, the gap is 20 ms; with
      // 10 ms packets that exceeds the 5 ms threshold and counts as a glitch. Smaller gaps are
      // treated as jitter and accounted as 0.
      if (last_position_ != 0 && device_frequency != 0) {
        const int64_t position_us = FramesToUs(position - last_position_, device_frequency);
        const int64_t qpc_us =
            qpc_position >= last_qpc_position_ ? static_cast<int64_t>((qpc_position - last_qpc_position_) / 10) : 0;
        const int64_t gap = SubSaturating(qpc_us, position_us);
        const bool glitch = gap > packet_duration_us / 2;
        glitch_counters_.Account(glitch ? gap : 0);
        if (glitch) AddAudioGlitchSummary(glitches, AudioGlitchSummary{gap, 1});
      }
      last_position_ = position;
      last_qpc_position_ = qpc_position;
      // Converts device clock units to frames: position 3840000 at a frequency of 384000 is 10 s,
      // or 480000 frames at 48000 Hz. The 128-bit product keeps a long-running stream from
      // overflowing before the division.
      const uint64_t played =
          device_frequency ? static_cast<uint64_t>(static_cast<unsigned __int128>(position) * format_.samples_per_sec /
                                                   device_frequency)
                           : 0;
      // written_frames_ does not include the current packet yet, so the difference is the time
      // until its first frame is heard. The comparison prevents unsigned wraparound when the
      // device has played past what was written.
      delay_us = FramesToUs(written_frames_ > played ? written_frames_ - played : 0, format_.samples_per_sec);
      delay_timestamp_us = CounterToUs(qpc_position);
    }
    base::RecordHistogramSample(kDelayHistogram, delay_us / 1000);
    AudioGlitchSummary taken;
    TakeAudioGlitchSummary(glitches, taken);
    int filled = source_->ProvideRenderAudio(delay_us, delay_timestamp_us, taken, bus_.get());
    // A source may claim more frames than a packet holds, or fewer than none.
    filled = std::clamp(filled, 0, static_cast<int>(packet_size_frames_));
    // The bus is scaled in place only when there is an observer, which then sees the samples at
    // the played volume.
    InterleaveScaled(*bus_, filled, volume_.load(std::memory_order_relaxed), static_cast<bool>(observer_),
                     reinterpret_cast<float*>(data));
    if (observer_) observer_(*bus_);
    // A short fill silences the whole packet, including the frames that were provided: 400 of 480
    // stereo frames are 3200 bytes against 3840. This keeps the unwritten tail of the endpoint
    // buffer from being played.
    const uint32_t flags =
        static_cast<uint64_t>(filled) * format_.block_align < packet_size_bytes_ ? platform::kAudioBufferSilent : 0;
    status = client_->ReleaseRenderBuffer(static_cast<uint32_t>(packet_size_frames_), flags);
    if (!AudioSucceeded(status)) {
      base::RecordHistogramSample(kRenderErrorHistogram, static_cast<int>(status));
      LOG(ERROR) << "Releasing the endpoint buffer failed: " << HresultToText(status);
      return false;
    }
    // A full packet is released even after a short fill, so the count advances by the packet size
    // and not by `filled`.
    written_frames_ += packet_size_frames_;
  }
  return true;
}

}  // namespace media
