/*
 * Drives an output stream from two threads: requests and device answers run as tasks on the IO
 * task runner, while rendering runs on a socket thread that calls the user's callback and leaves
 * samples in shared memory. Public calls post to the IO runner, where authorisation, creation and
 * shutdown move one state value. The device's creation answer starts the socket thread, and
 * stopping joins it. Two locks split the shared data: one covers the socket thread, its client and
 * the callback, the other covers a waiting device information request. InitializeRenderStream must
 * come before StartRenderStream, because creation sends the stored parameters.
 */
#include "media/audio/clients/render_stream_client.h"

#include <cstring>
#include <limits>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/threading/scoped_blocking_call.h"
#include "media/audio/clients/segment_fields.h"

namespace media {
namespace {

// Takes the callback and record by value and needs no client, so the posted task can still run
// after the client is destroyed.
void RunInfoCallback(RenderStreamClient::DeviceInfoCallback callback, AudioSinkDeviceInfo record) {
  callback(std::move(record));
}

// The empty body is enough: the by-value parameter ends its life on the thread that runs the task,
// and with it whatever the callback captured.
void DropInfoCallback(RenderStreamClient::DeviceInfoCallback) {}

}  // namespace

uint32_t RenderSegmentLayout::SegmentLength(const AudioStreamParameters& params) {
  return StreamSegmentLength(kAudio, params);
}

// ---- RenderThreadClient

RenderThreadClient::RenderThreadClient(const AudioStreamParameters& params,
                                       ipc::core::SharedMemoryRegion region,
                                       AudioRenderCallback* callback)
    : AudioSocketThreadClient(params, RenderSegmentLayout::SegmentLength(params), 1),
      region_(std::move(region)),
      callback_(callback),
      creation_time_(base::TimeTicks::Now()),
      reporter_(params, AudioStreamKind::kOutput) {
  // Process writes through raw offsets without further bounds checks, so a short region has to end
  // the process here.
  CHECK_GE(region_.size, memory_length()) << "render region shorter than its segment";
}

RenderThreadClient::~RenderThreadClient() = default;

// Maps the region before the first Process call, which relies on address_ and output_bus_ being
// set.
void RenderThreadClient::InitializeOnAudioThread() {
  CHECK_EQ(segment_count(), 1u);
  mapping_ = ipc::core::SharedBufferMapping::Map(region_, 0, memory_length());
  CHECK(mapping_) << "render memory could not be mapped";
  address_ = mapping_->address();
  // The bus wraps the shared memory itself, so what Render writes is already in place for the
  // device and no copy follows. Audio starts at byte 48, clear of the last header field, which
  // ends at 36.
  output_bus_ = AudioSampleBus::Wrap(params().channels, params().frames_per_buffer,
                                     reinterpret_cast<float*>(address_ + RenderSegmentLayout::kAudio));
  output_bus_->set_is_bitstream(params().IsBitstreamFormat());
}

void RenderThreadClient::MarkFirstPlayStart() {
  if (!first_play_start_) first_play_start_ = base::TimeTicks::Now();
}

// Handles one buffer request: takes the device's timing and glitch figures from the header, has
// the callback fill the wrapped bus, then reports statistics.
void RenderThreadClient::Process(uint32_t) {
  ++callback_number_;
  const AudioGlitchSummary glitches{
      ReadSegmentField<int64_t>(address_, RenderSegmentLayout::kGlitchDuration),
      static_cast<int32_t>(ReadSegmentField<uint32_t>(address_, RenderSegmentLayout::kGlitchCount))};
  // Cleared only after being copied into glitches, so the same glitches are not reported again
  // with the next buffer.
  WriteSegmentField<int64_t>(address_, RenderSegmentLayout::kGlitchDuration, 0);
  WriteSegmentField<uint32_t>(address_, RenderSegmentLayout::kGlitchCount, 0);
  const int64_t delay = ReadSegmentField<int64_t>(address_, RenderSegmentLayout::kDelay);
  const int64_t delay_timestamp = ReadSegmentField<int64_t>(address_, RenderSegmentLayout::kDelayTimestamp);
  // The counter was raised on entry, so it equals 2 during the second call only and the time is
  // recorded at most once per thread client. Without MarkFirstPlayStart nothing is recorded.
  if (callback_number_ == 2 && first_play_start_)
    base::RecordHistogramTimes(kFirstPlayTimeHistogram, base::TimeTicks::Now() - *first_play_start_);
  callback_->Render(delay, delay_timestamp, glitches, *output_bus_);
  reporter_.ReportCallback(delay, glitches);
  // These sizes are read from the bus after Render has had its chance to set them, so this block
  // has to stay below that call.
  if (params().IsBitstreamFormat()) {
    WriteSegmentField<uint32_t>(address_, RenderSegmentLayout::kBitstreamDataSize,
                         output_bus_->bitstream_data_size());
    WriteSegmentField<uint32_t>(address_, RenderSegmentLayout::kBitstreamFrames,
                         output_bus_->bitstream_frames());
  }
}

// ---- RenderStreamClient

std::shared_ptr<RenderStreamClient> RenderStreamClient::Create(
    std::unique_ptr<RenderStreamHost> host,
    std::shared_ptr<base::SingleThreadTaskRunner> io_task_runner, RenderSinkParams sink,
    base::TimeDelta authorization_timeout) {
  return std::shared_ptr<RenderStreamClient>(new RenderStreamClient(
      std::move(host), std::move(io_task_runner), std::move(sink), authorization_timeout));
}

RenderStreamClient::RenderStreamClient(std::unique_ptr<RenderStreamHost> host,
                                       std::shared_ptr<base::SingleThreadTaskRunner> io_task_runner,
                                       RenderSinkParams sink, base::TimeDelta authorization_timeout)
    : io_task_runner_(std::move(io_task_runner)),
      host_(std::move(host)),
      token_(sink.token),
      device_id_(std::move(sink.device_id)),
      authorization_timeout_(authorization_timeout) {
  CHECK(io_task_runner_ != nullptr);
}

// Answers a request that is still waiting, then takes the socket thread down before the objects it
// uses.
RenderStreamClient::~RenderStreamClient() {
  {
    std::lock_guard<std::mutex> hold(device_info_lock_);
    if (pending_info_) {
      AudioSinkDeviceInfo record = CurrentDeviceInfo();
      // Overrides whatever status was stored: after a timeout the client holds 3, yet the waiting
      // request still gets 4.
      record.device_status = kOutputDeviceInternalError;
      pending_info_runner_->PostTask(
          base::SourceLocation::Current(),
          base::BindOnce(&RunInfoCallback, std::move(pending_info_), std::move(record)));
    }
  }
  std::lock_guard<std::mutex> hold(audio_thread_lock_);
  // The socket thread works on thread_client_ through a raw pointer, so the thread goes first.
  socket_thread_.reset();
  thread_client_.reset();
}

// Relies on shared_from_this, so it works only once a shared_ptr owns the client, which Create
// ensures; it can't be called from the constructor.
void RenderStreamClient::PostToIo(std::function<void(RenderStreamClient&)> work) {
  // Each task keeps the client alive until it ran.
  io_task_runner_->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::shared_ptr<RenderStreamClient> self,
             std::function<void(RenderStreamClient&)> work) { work(*self); },
          shared_from_this(), std::move(work)));
}

void RenderStreamClient::InitializeRenderStream(const AudioStreamParameters& params,
                                                AudioRenderCallback* callback) {
  // Checked on the calling thread, before posting, so a bad call fails with its caller on the
  // stack.
  CHECK(params.IsValid()) << "render stream parameters are not valid: " << params.Describe();
  PostToIo([params, callback](RenderStreamClient& self) {
    self.params_ = params;
    std::lock_guard<std::mutex> hold(self.audio_thread_lock_);
    // If StopRenderStream has run but its shutdown task has not, the new callback is ignored.
    if (!self.stopping_) self.callback_ = callback;
  });
}

void RenderStreamClient::RequestOutputAuthorization() {
  PostToIo([](RenderStreamClient& self) { self.RequestAuthorizationOnIo(); });
}

void RenderStreamClient::StartRenderStream() {
  PostToIo([](RenderStreamClient& self) { self.CreateStreamOnIo(); });
}

void RenderStreamClient::StopRenderStream() {
  std::unique_ptr<AudioSocketThread> thread;
  {
    std::lock_guard<std::mutex> hold(audio_thread_lock_);
    // Taken out under the lock but joined after it is released, so a thread that wants the lock
    // meanwhile doesn't wait for the last buffer. thread_client_ stays until ShutdownOnIo, as the
    // thread uses it until joined.
    thread = std::move(socket_thread_);
    stopping_ = true;
  }
  thread.reset();  // joins outside the lock
  PostToIo([](RenderStreamClient& self) { self.ShutdownOnIo(); });
}

void RenderStreamClient::RequestAuthorizationOnIo() {
  state_ = kAuthorizing;
  if (host_) host_->RequestDeviceAuthorization(this, token_, device_id_);
  // A zero or negative timeout starts no timer, and the client then waits for the host's answer
  // without limit.
  if (authorization_timeout_ > base::TimeDelta()) {
    authorization_timer_ = std::make_unique<base::OneShotTimer>();
    // Weak, unlike the reference held by PostToIo, so a running timer doesn't keep the client
    // alive.
    std::weak_ptr<RenderStreamClient> weak = weak_from_this();
    authorization_timer_->Start(
        base::SourceLocation::Current(), authorization_timeout_,
        base::BindOnce(
            [](std::weak_ptr<RenderStreamClient> weak) {
              if (auto self = weak.lock())
                self->OnDeviceAuthorized(kOutputDeviceTimedOut, AudioStreamParameters(), "");
            },
            weak));
  }
}

// Calls out with audio_thread_lock_ held. The mutex is not recursive, so OnRenderError must not
// call StopRenderStream or has_socket_thread directly.
void RenderStreamClient::NotifyRenderError() {
  std::lock_guard<std::mutex> hold(audio_thread_lock_);
  if (callback_) callback_->OnRenderError();
}

void RenderStreamClient::CreateStreamOnIo() {
  if (!host_) {
    NotifyRenderError();
    return;
  }
  // After RequestOutputAuthorization the state is kAuthorizing and nothing is asked again. Started
  // straight from idle, the client asks first; once authorised, a restart asks again only if a
  // device id was given.
  if (state_ == kIdle) {
    if (authorized_.IsSignaled()) {
      if (!device_id_.empty()) RequestAuthorizationOnIo();
    } else {
      RequestAuthorizationOnIo();
    }
  }
  // Sent without waiting for the authorisation answer; a refusal that arrives later closes the
  // stream in OnDeviceAuthorized.
  host_->CreateStream(this, params_);
  host_->PlayStream();
  state_ = kCreateRequested;
}

void RenderStreamClient::ShutdownOnIo() {
  if (host_) host_->CloseStream();
  // Back to idle, so a creation answer that arrives after this is dropped by OnStreamCreated.
  state_ = kIdle;
  authorization_timer_.reset();
  // Only the last kind is kept: errors 2 and then 3 in one stream give a single sample of 3.
  if (error_kind_ != 0) base::RecordHistogramEnumeration(kRenderErrorKindHistogram, error_kind_, 4);
  error_kind_ = 0;
  // Joining the socket thread waits for its last buffer.
  base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::MAY_BLOCK);
  std::lock_guard<std::mutex> hold(audio_thread_lock_);
  socket_thread_.reset();
  thread_client_.reset();
  // Cleared last, under the lock, so the next start may create a thread again.
  stopping_ = false;
}

void RenderStreamClient::OnRenderPathError(int32_t kind) {
  error_kind_ = kind;
  NotifyRenderError();
}

void RenderStreamClient::OnIpcClosed() {}

// Takes no lock itself; its callers hold device_info_lock_. When the token selects the device, the
// id is the one the host matched, otherwise the one asked for.
AudioSinkDeviceInfo RenderStreamClient::CurrentDeviceInfo() const {
  AudioSinkDeviceInfo record;
  record.device_id = SelectsDeviceByToken(token_, device_id_) ? matched_device_id_ : device_id_;
  record.device_status = device_status_;
  record.output_params = output_params_;
  return record;
}

// Handles the host's answer and also the timer's, which arrives as status 3. The first success
// fixes the status, parameters and matched id; later answers leave them alone.
void RenderStreamClient::OnDeviceAuthorized(int32_t status,
                                            const AudioStreamParameters& output_params,
                                            const std::string& matched_device_id) {
  authorization_timer_.reset();
  if (!host_) return;
  base::RecordHistogramBoolean(kAuthorizationTimedOutHistogram, status == kOutputDeviceTimedOut);
  if (status == kOutputDeviceTimedOut) LOG(WARNING) << kAuthorizationTimedOutWarning;
  if (!authorized_.IsSignaled()) {
    device_status_ = status;
    base::RecordHistogramEnumeration(kDeviceStatusHistogram, status, 5);
  }
  if (status == kOutputDeviceOk) {
    if (!authorized_.IsSignaled()) {
      output_params_ = output_params;
      matched_device_id_ = matched_device_id;
      std::lock_guard<std::mutex> hold(device_info_lock_);
      // Signalled under the same lock that OutputDeviceInfoAsync holds while it checks and stores.
      // Otherwise a request could be stored just after the pending check below and miss this
      // answer.
      authorized_.Signal();
      if (pending_info_) {
        pending_info_runner_->PostTask(
            base::SourceLocation::Current(),
            base::BindOnce(&RunInfoCallback, std::move(pending_info_), CurrentDeviceInfo()));
        // A moved-from std::function has no specified content, so it is emptied explicitly to keep
        // later tests of pending_info_ right.
        pending_info_ = nullptr;
        pending_info_runner_.reset();
      }
    }
    return;
  }
  // Any status but 0 ends here. A waiting information request stays stored, to be answered by a
  // later success or by the destructor.
  host_->CloseStream();
  OnIpcClosed();
  NotifyRenderError();
}

void RenderStreamClient::OutputDeviceInfoAsync(DeviceInfoCallback callback) {
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  CHECK(runner != nullptr) << "device information is answered on the asking thread's loop";
  std::unique_lock<std::mutex> hold(device_info_lock_);
  if (authorized_.IsSignaled()) {
    AudioSinkDeviceInfo record = CurrentDeviceInfo();
    hold.unlock();
    // Posted even though the answer is known, so the callback doesn't run inside this call.
    runner->PostTask(base::SourceLocation::Current(),
                     base::BindOnce(&RunInfoCallback, std::move(callback), std::move(record)));
    return;
  }
  // A replaced request is released on the thread that made it.
  if (pending_info_)
    pending_info_runner_->PostTask(base::SourceLocation::Current(),
                                   base::BindOnce(&DropInfoCallback, std::move(pending_info_)));
  pending_info_ = std::move(callback);
  pending_info_runner_ = std::move(runner);
}

void RenderStreamClient::OnStreamCreated(ipc::core::SharedMemoryRegion region,
                                         ipc::core::ScopedFd socket, bool playing_automatically) {
  // Drops an answer to a stream that was already shut down.
  if (state_ != kCreateRequested) return;
  std::lock_guard<std::mutex> hold(audio_thread_lock_);
  // Covers the gap in which StopRenderStream has returned but ShutdownOnIo has not run, while the
  // state is still kCreateRequested.
  if (stopping_) return;
  // Tested before RenderThreadClient is built, whose own check would end the process instead of
  // reporting an error. For 480 mono frames the region needs at least 48 + 480 * 4 = 1968 bytes.
  if (region.size < RenderSegmentLayout::SegmentLength(params_) || !socket.is_valid()) {
    LOG(ERROR) << "render stream memory too short: " << region.size << " bytes";
    // Called directly because NotifyRenderError would lock the mutex already held here.
    if (callback_) callback_->OnRenderError();
    return;
  }
  // A previous thread must be gone before the next line destroys the client it works on.
  socket_thread_.reset();
  thread_client_ = std::make_unique<RenderThreadClient>(params_, std::move(region), callback_);
  // Set before the thread exists, so Process can read the time without a lock.
  if (playing_automatically) thread_client_->MarkFirstPlayStart();
  socket_thread_ = std::make_unique<AudioSocketThread>(thread_client_.get(), std::move(socket),
                                                       kRenderThreadName, kRenderThreadType);
}

// Locks because StopRenderStream moves the pointer out on its caller's thread.
bool RenderStreamClient::has_socket_thread() {
  std::lock_guard<std::mutex> hold(audio_thread_lock_);
  return socket_thread_ != nullptr;
}

}  // namespace media
