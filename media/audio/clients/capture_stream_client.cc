/*
 * Receives captured audio from the device side and hands it to the user's sink. OnStreamCreated,
 * accepted only after OnStreamRequested, checks the shared memory and starts an AudioSocketThread.
 * That thread has CaptureThreadClient map the segments, then calls Process for each buffer word,
 * which passes samples and metadata to the sink. Process also reports progress to the
 * StreamLivenessChecker, whose delayed tasks raise an error when audio stays away. The sink is
 * therefore called from the audio thread as well as from the control side.
 */
#include "media/audio/clients/capture_stream_client.h"

#include <cstring>
#include <limits>
#include <mutex>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "media/audio/clients/segment_fields.h"

namespace media {
namespace {

// Subtraction overflows only when the signs differ, so the sign of b tells the direction: 5 minus
// the smallest int64 gives the maximum. The capture time comes from shared memory and can hold any
// value.
int64_t SaturatedSub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

uint32_t StreamSegmentLength(size_t header, const AudioStreamParameters& params) {
  const size_t bytes = header + AudioSampleBus::BytesFor(params.channels, params.frames_per_buffer);
  // The size is checked before it is narrowed to 32 bits; a wrapped length would put the segments
  // at wrong offsets.
  CHECK_LE(bytes, std::numeric_limits<uint32_t>::max()) << "audio stream segment too large";
  return static_cast<uint32_t>(bytes);
}

uint32_t CaptureSegmentLayout::SegmentLength(const AudioStreamParameters& params) {
  return StreamSegmentLength(kAudio, params);
}

// ---- StreamLivenessChecker

struct StreamLivenessChecker::State {
  std::mutex lock;
  bool running = false;
  bool alive_seen = false;
  bool stop_at_first_alive = false;
  int64_t last_alive_us = 0;
  // Start and Stop raise this number, and a queued check that carries an older one ends without
  // rescheduling. Restarting thus never leaves two chains of checks running.
  uint64_t generation = 0;
  std::function<void()> on_dead;
  std::shared_ptr<base::SingleThreadTaskRunner> runner;
};

StreamLivenessChecker::StreamLivenessChecker(std::function<void()> on_dead,
                                             int64_t check_interval_us, int64_t timeout_us,
                                             bool stop_at_first_alive, bool pause_during_suspend)
    : state_(std::make_shared<State>()),
      check_interval_us_(check_interval_us),
      timeout_us_(timeout_us) {
  // Suspend and resume are not reported on this platform; the pause flag changes nothing.
  (void)pause_during_suspend;
  state_->on_dead = std::move(on_dead);
  state_->stop_at_first_alive = stop_at_first_alive;
  state_->runner = base::GetCurrentTaskRunner();
}

StreamLivenessChecker::~StreamLivenessChecker() { Stop(); }

void StreamLivenessChecker::Start() {
  std::shared_ptr<State> state = state_;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> hold(state->lock);
    // Without a task runner on the creating thread there is nowhere to run checks, so Start does
    // nothing.
    if (!state->runner) return;
    state->running = true;
    // The timeout counts from the start, not from a stale notification of an earlier run.
    state->last_alive_us = base::TimeTicks::Now().ToInternalValue();
    generation = ++state->generation;
  }
  const int64_t interval = check_interval_us_;
  const int64_t timeout = timeout_us_;
  std::weak_ptr<State> weak = state;
  // Each check runs on the creating task runner and schedules the next one.
  struct Check {
    static void Run(std::weak_ptr<State> weak, uint64_t generation, int64_t interval,
                    int64_t timeout) {
      // Queued checks hold a weak reference, so they neither keep the state alive nor touch it
      // after the checker is gone.
      std::shared_ptr<State> state = weak.lock();
      if (!state) return;
      std::function<void()> dead;
      {
        std::lock_guard<std::mutex> hold(state->lock);
        if (!state->running || state->generation != generation) return;
        const int64_t now = base::TimeTicks::Now().ToInternalValue();
        // With checks every 5 s and a 12 s timeout, a silent stream passes at 5 s and 10 s and is
        // declared dead at about 15 s.
        if (now - state->last_alive_us >= timeout) {
          state->running = false;
          // The callback is copied here and run after the lock is released, since it may call Stop
          // or NotifyAlive, which take the same mutex. Clearing running limits it to one report
          // per Start.
          dead = state->on_dead;
        }
      }
      if (dead) {
        dead();
        return;
      }
      state->runner->PostDelayedTask(base::SourceLocation::Current(),
                                     base::BindOnce(&Run, weak, generation, interval, timeout),
                                     base::TimeDelta::FromMicroseconds(interval));
    }
  };
  state->runner->PostDelayedTask(base::SourceLocation::Current(),
                                 base::BindOnce(&Check::Run, weak, generation, interval, timeout),
                                 base::TimeDelta::FromMicroseconds(interval));
}

void StreamLivenessChecker::Stop() {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->running = false;
  ++state_->generation;
}

void StreamLivenessChecker::NotifyAlive() {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->last_alive_us = base::TimeTicks::Now().ToInternalValue();
  state_->alive_seen = true;
  // In this mode the first sign of life ends the watch, and later silence goes unreported.
  if (state_->stop_at_first_alive) {
    state_->running = false;
    ++state_->generation;
  }
}

// ---- CaptureThreadClient

CaptureThreadClient::CaptureThreadClient(const AudioStreamParameters& params,
                                         ipc::core::SharedMemoryRegion region,
                                         uint32_t segment_count, CaptureDataSink* sink,
                                         std::function<void()> got_data, bool flag)
    : AudioSocketThreadClient(params, CaptureSegmentLayout::SegmentLength(params), segment_count),
      region_(std::move(region)),
      sink_(sink),
      got_data_(std::move(got_data)),
      flag_(flag),
      reporter_(params, AudioStreamKind::kCapture) {
  CHECK_GE(region_.size, memory_length()) << "capture region shorter than its segments";
}

CaptureThreadClient::~CaptureThreadClient() = default;

void CaptureThreadClient::InitializeOnAudioThread() {
  // This runs before the thread reads its first word, so Process can rely on address_ and buses_
  // being set.
  mapping_ = ipc::core::SharedBufferMapping::Map(region_, 0, memory_length());
  CHECK(mapping_) << "capture memory could not be mapped";
  address_ = mapping_->address();
  for (uint32_t i = 0; i < segment_count(); ++i) {
    // The bus only reads: the device side owns the samples.
    auto* audio = reinterpret_cast<float*>(const_cast<uint8_t*>(
        address_ + static_cast<size_t>(i) * segment_length() + CaptureSegmentLayout::kAudio));
    buses_.push_back(AudioSampleBus::Wrap(params().channels, params().frames_per_buffer, audio));
  }
  sink_->NotifyStarted();
}

void CaptureThreadClient::Process(uint32_t pending_data) {
  const uint8_t* segment =
      address_ + static_cast<size_t>(current_segment_) * segment_length();
  const uint32_t buffer_id = ReadSegmentField<uint32_t>(segment, CaptureSegmentLayout::kBufferId);
  // The first buffer only sets the baseline. For ids 7, 9, 10 the error comes at 9 (expected 8)
  // and not at 10, because the received id becomes the new reference. Unsigned arithmetic lets
  // 0xFFFFFFFF be followed by 0.
  if (!first_buffer_ && buffer_id != last_buffer_id_ + 1) {
    const std::string message = "Capture buffer id mismatch: expected " +
                                std::to_string(last_buffer_id_ + 1) + ", got " +
                                std::to_string(buffer_id);
    LOG(ERROR) << message;
    sink_->NotifyError(0, message);
  }
  // The device's word is compared but never used as an index. After a mismatch the client keeps to
  // its own ring position, so a lasting offset is reported on each buffer.
  if (pending_data != current_segment_) {
    const std::string message = "Capture segment mismatch: expected " +
                                std::to_string(current_segment_) + ", device sent " +
                                std::to_string(pending_data);
    LOG(ERROR) << message;
    sink_->NotifyError(0, message);
  }
  first_buffer_ = false;
  last_buffer_id_ = buffer_id;
  CHECK_LT(current_segment_, buses_.size());
  const AudioSampleBus& bus = *buses_[current_segment_];
  frames_since_got_data_ += bus.frames();
  // 480-frame buffers trigger the callback on every tenth one. Any excess is discarded: with 1024
  // frames it runs on every fifth, at 5120.
  if (frames_since_got_data_ >= kGotDataFrames) {
    if (got_data_) got_data_();
    frames_since_got_data_ = 0;
  }
  const int64_t capture_time = ReadSegmentField<int64_t>(segment, CaptureSegmentLayout::kCaptureTime);
  const AudioGlitchSummary glitches{
      ReadSegmentField<int64_t>(segment, CaptureSegmentLayout::kGlitchDuration),
      static_cast<int32_t>(ReadSegmentField<uint32_t>(segment, CaptureSegmentLayout::kGlitchCount))};
  reporter_.ReportCallback(SaturatedSub(base::TimeTicks::Now().ToInternalValue(), capture_time),
                           glitches);
  // The bus is a view of the shared segment, not a copy. The answer word goes out only after this
  // call returns.
  sink_->DeliverCaptured(bus, capture_time, ReadSegmentField<double>(segment, CaptureSegmentLayout::kVolume),
                         ReadSegmentField<uint8_t>(segment, CaptureSegmentLayout::kKeyPressed) != 0);
  current_segment_ = current_segment_ + 1 == segment_count() ? 0 : current_segment_ + 1;
}

// ---- CaptureStreamClient

CaptureStreamClient::CaptureStreamClient(const AudioStreamParameters& params,
                                         CaptureDataSink* sink, CaptureStreamHost* host,
                                         bool liveness_check, uint32_t thread_type,
                                         bool thread_client_flag)
    : params_(params),
      thread_type_(thread_type),
      thread_client_flag_(thread_client_flag),
      sink_(sink),
      host_(host),
      liveness_check_(liveness_check) {
  CHECK(sink_ != nullptr);
  CHECK(host_ != nullptr);
}

CaptureStreamClient::~CaptureStreamClient() { Stop(); }

void CaptureStreamClient::Stop() {
  // The order matters: destroying the socket thread joins it, and until then it uses the thread
  // client and, through got_data, the checker.
  socket_thread_.reset();
  thread_client_.reset();
  if (checker_) checker_->Stop();
}

void CaptureStreamClient::OnStreamCreated(ipc::core::SharedMemoryRegion region,
                                          ipc::core::ScopedFd socket, bool initially_muted) {
  // Outside stream creation the handles close here.
  if (state_ != kCreating) return;
  // The product is computed in 64 bits so that ten large segments cannot wrap and make a short
  // region look sufficient.
  const uint64_t needed = static_cast<uint64_t>(CaptureSegmentLayout::SegmentLength(params_)) *
                          kCaptureSegmentCount;
  if (!region.is_valid() || region.size < needed || !socket.is_valid()) {
    // A region too short for the segments would be read past its end.
    const std::string message = "Capture stream memory too short: " +
                                std::to_string(region.size) + " of " + std::to_string(needed) +
                                " bytes";
    LOG(ERROR) << message;
    error_kind_ = kCreateError;
    sink_->NotifyError(0, message);
    return;
  }
  if (initially_muted) sink_->NotifyMuted(true);
  if (AudioProcessorControls* controls = host_->GetProcessorControls())
    sink_->NotifyProcessorControls(controls);
  // A device chosen before the stream existed was only stored, so it is passed on now.
  if (echo_cancellation_device_) host_->SetOutputDeviceForEchoCancellation(*echo_cancellation_device_);
  if (liveness_check_) {
    checker_ = std::make_unique<StreamLivenessChecker>([this] { OnDeadStream(); }, 5000000,
                                                       12000000, false, true);
  }
  std::function<void()> got_data = [] {};
  // The audio thread calls this with a raw pointer, so the checker must exist first and outlast
  // that thread.
  if (checker_) got_data = [checker = checker_.get()] { checker->NotifyAlive(); };
  socket_thread_.reset();
  thread_client_ = std::make_unique<CaptureThreadClient>(
      params_, std::move(region), kCaptureSegmentCount, sink_, std::move(got_data),
      thread_client_flag_);
  // The thread runs from here on, so the sink may hear NotifyStarted before the host is told to
  // start capturing.
  socket_thread_ = std::make_unique<AudioSocketThread>(thread_client_.get(), std::move(socket),
                                                       kCaptureThreadName, thread_type_);
  state_ = kCapturing;
  host_->StartCapturing();
  if (checker_) checker_->Start();
}

void CaptureStreamClient::OnError(int32_t code) {
  if (state_ < kCreating) return;
  // A creation error leaves the state at kCreating; code 1 selects the message about a device in
  // use.
  if (state_ == kCreating) {
    error_kind_ = kCreateError;
    sink_->NotifyError(code, code == 1 ? kCaptureCreateFailedMessage : kCaptureCreateErrorMessage);
    return;
  }
  error_kind_ = kCaptureError;
  // After Stop the thread is gone, so a late error is recorded in error_kind_ but not passed to
  // the sink.
  if (socket_thread_) sink_->NotifyError(code, kCaptureRunErrorMessage);
}

void CaptureStreamClient::OnDeadStream() { sink_->NotifyError(0, kCaptureDeadStreamMessage); }

void CaptureStreamClient::SetOutputDeviceForEchoCancellation(const std::string& device_id) {
  // Repeating the current device is a no-op. Before capturing, the id is just kept for
  // OnStreamCreated to forward.
  if (echo_cancellation_device_ && *echo_cancellation_device_ == device_id) return;
  echo_cancellation_device_ = device_id;
  if (state_ >= kCapturing) host_->SetOutputDeviceForEchoCancellation(device_id);
}

}  // namespace media
