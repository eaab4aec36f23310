// gpu/config first: its headers name ::ipc unqualified inside namespace gpu.
#include "gpu/config/gpu_trace.h"
// clang-format off
#include "gpu/client/command_stream_client.h"
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/time/time.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "media/ipc/buffer_handle_payload.h"

namespace gpu::client {

namespace bindings = ::ipc::bindings;

namespace {
std::atomic<int32_t> g_next_transfer_buffer_id{1};

}  // namespace

void WriteCommandStreamState(uint8_t* at, const CommandStreamState& state) {
  std::memcpy(at + 0, &state.read_position, 4);
  std::memcpy(at + 4, &state.marker, 4);
  std::memcpy(at + 8, &state.release_count, 8);
  std::memcpy(at + 16, &state.error_code, 4);
  std::memcpy(at + 20, &state.lost_reason, 4);
  std::memcpy(at + 24, &state.generation, 4);
  std::memcpy(at + 28, &state.ring_change_count, 4);
}
CommandStreamState ReadCommandStreamState(const uint8_t* at) {
  CommandStreamState state;
  std::memcpy(&state.read_position, at + 0, 4);
  std::memcpy(&state.marker, at + 4, 4);
  std::memcpy(&state.release_count, at + 8, 8);
  std::memcpy(&state.error_code, at + 16, 4);
  std::memcpy(&state.lost_reason, at + 20, 4);
  std::memcpy(&state.generation, at + 24, 4);
  std::memcpy(&state.ring_change_count, at + 28, 4);
  return state;
}

namespace {
// A transfer buffer's memory as the ring's allocators hold it: a channel region and its mapping,
// in the counted record of gpu/ipc.
class ChannelRegionMapping : public ::gpu::ipc::SharedRegionMapping {
 public:
  ChannelRegionMapping(bindings::SharedRegion region, uint8_t* memory)
      : SharedRegionMapping({}, {}), region_(std::move(region)), memory_(memory) {}
  ~ChannelRegionMapping() override { bindings::SharedRegion::Unmap(memory_); }

 private:
  bindings::SharedRegion region_;
  uint8_t* memory_;
};

TransferBufferRef AdoptChannelRegion(bindings::SharedRegion region, uint8_t* memory) {
  auto record = std::make_unique<SharedTransferBuffer>();
  record->size = static_cast<int32_t>(region.size());
  record->data = memory;
  record->object = std::make_unique<ChannelRegionMapping>(std::move(region), memory);
  return TransferBufferRef::Adopt(std::move(record));
}

int32_t LoadWord(const uint8_t* at) {
  return reinterpret_cast<const std::atomic<int32_t>*>(at)->load(std::memory_order_relaxed);
}
}  // namespace

// The GPU process calls back on the I/O thread.
class CommandStreamClient::Receiver : public bindings::CommandStreamClientSink {
 public:
  explicit Receiver(std::shared_ptr<std::atomic<CommandStreamClient*>> client)
      : client_(std::move(client)) {}
  void DeliverText(std::string) override {}
  void DeliverMode(int32_t) override {}
  void DeliverLossCodes(int32_t lost_reason, int32_t error_code) override {
    if (CommandStreamClient* client = client_->load()) client->ReportLoss(error_code, lost_reason);
  }
  void DeliverBytes(std::vector<uint8_t>) override {}
  void DeliverSignalReply(int32_t signal_id, CommandStreamState state) override {
    if (CommandStreamClient* client = client_->load()) {
      client->HandleSignalReply(signal_id, state);
    }
  }

 private:
  std::shared_ptr<std::atomic<CommandStreamClient*>> client_;
};

struct CommandStreamClient::Io {
  std::shared_ptr<bindings::Endpoint> stream_endpoint;
  std::unique_ptr<bindings::CommandStreamInterfaceProxy> stream;
  std::unique_ptr<Receiver> receiver;
  std::unique_ptr<bindings::CommandStreamClientSinkStub> stub;
  std::shared_ptr<bindings::Endpoint> client_endpoint;
  void Reset() {
    stream.reset();
    if (stream_endpoint) stream_endpoint->Close();
    stream_endpoint.reset();
    if (client_endpoint) client_endpoint->Close();
    client_endpoint.reset();
    stub.reset();
    receiver.reset();
  }
};

CommandStreamClient::CommandStreamClient(base::RefPtr<GpuChannelLink> link, int32_t stream_id,
                                         std::shared_ptr<base::SequencedTaskRunner> runner)
    : link_(std::move(link)),
      channel_id_(link_->channel_id()),
      route_id_(link_->NextRouteId()),
      stream_id_(stream_id),
      command_stream_id_((static_cast<uint64_t>(static_cast<uint32_t>(channel_id_)) << 32) |
                         static_cast<uint32_t>(route_id_)),
      io_(std::make_shared<Io>()),
      callback_runner_(runner ? std::move(runner) : base::GetCurrentTaskRunner()),
      self_(std::make_shared<std::atomic<CommandStreamClient*>>(this)) {}

CommandStreamClient::~CommandStreamClient() {
  self_->store(nullptr);
  if (link_ && !detached_) {
    detached_ = true;
    link_->ConfirmQueuedUpTo(link_->LastRequestId());
    const int32_t route = route_id_;
    link_->CallOnIoThread([route](GpuChannelProxy* channel) {
      if (channel) channel->DestroyCommandStream(route);
    });
    if (control_client_) control_client_->OnStreamDestroyed();
  }
  if (link_) {
    // Synchronously: once this returns no reply handler runs, nor can one start.
    std::shared_ptr<Io> io = std::move(io_);
    link_->CallOnIoThread([io](GpuChannelProxy*) { io->Reset(); });
  }
  signal_callbacks_.clear();  // unrun
  if (block_) bindings::SharedRegion::Unmap(block_);
}

int32_t CommandStreamClient::StartStream(uint64_t target_value, CommandStreamClient* share_group,
                                         uint32_t caller_value,
                                         const ::gpu::ipc::StreamCreationAttributes& attributes,
                                         const std::string& url) {
  ScopedGpuTraceEvent trace("CommandStreamClient::StartStream");
  base::RefPtr<GpuChannelLink> link = std::move(link_);  // put back on success only
  bindings::StreamInitParams params;
  params.surface_handle = target_value;
  params.share_group_route_id = share_group ? share_group->route_id() : -2;
  params.stream_id = stream_id_;
  params.priority = caller_value;
  params.attributes = attributes;
  params.active_url = url;

  block_region_ = bindings::SharedRegion::Create(kSharedBlockBytes);
  block_ = block_region_.valid() ? block_region_.Map() : nullptr;
  if (block_ == nullptr) return 2;
  for (int slot = 0; slot < 4; ++slot) WriteCommandStreamState(block_ + 32 * slot, CommandStreamState{});
  std::memset(block_ + 128, 0, 16);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  bindings::SharedRegion duplicate = media::DuplicateSharedRegion(block_region_);
  if (!duplicate.valid()) {
    LOG(ERROR) << "Command stream " << route_id_ << ": its state block cannot be shared";
    return 1;
  }

  int32_t result = 1;
  bool called = false;
  std::shared_ptr<Io> io = io_;
  auto self = self_;
  const int32_t route = route_id_;
  // The synchronous creation runs on the I/O thread with none of this client's locks held.
  link->CallOnIoThread([&](GpuChannelProxy* channel) {
    if (!channel) return;
    bindings::PendingAssociated far_stream;
    bindings::PendingAssociated far_client;
    io->stream_endpoint = channel->endpoint()->NewAssociated(
        bindings::CommandStreamInterfaceInfo(), &far_stream);
    io->client_endpoint = channel->endpoint()->NewAssociated(
        bindings::CommandStreamClientSinkInfo(), &far_client);
    io->receiver = std::make_unique<Receiver>(self);
    io->stub = std::make_unique<bindings::CommandStreamClientSinkStub>(io->receiver.get());
    io->client_endpoint->Start(io->stub.get());
    io->stream = std::make_unique<bindings::CommandStreamInterfaceProxy>(io->stream_endpoint);
    called = channel->CreateCommandStream(params, route, std::move(duplicate),
                                          std::move(far_stream), std::move(far_client), &result,
                                          &short_caps_, &long_caps_);
    if (!called || result != 0) io->Reset();
  });
  if (!called) {
    LOG(ERROR) << "Command stream " << route_id_ << ": the GPU process could not be asked";
    return 1;
  }
  if (result != 0) return result;
  link_ = std::move(link);
  return 0;
}

void CommandStreamClient::AdoptLocked(const CommandStreamState& state) {
  if (IsGenerationCurrent(state.generation, last_state_.generation)) last_state_ = state;
}

void CommandStreamClient::RefreshLocked() {
  if (block_ == nullptr || last_state_.error_code != 0) return;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const int32_t buffer = LoadWord(block_ + kLatestBufferWord) != 0 ? 1 : 0;
  reinterpret_cast<std::atomic<int32_t>*>(block_ + kReadingBufferWord)->store(buffer);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const int32_t slot = LoadWord(block_ + kLatestSlotWord + 4 * buffer) != 0 ? 1 : 0;
  AdoptLocked(ReadCommandStreamState(block_ + 64 * buffer + 32 * slot));
}

void CommandStreamClient::ReportLoss(int32_t error, int32_t reason) {
  auto self = self_;
  callback_runner_->PostTask(base::SourceLocation::Current(),
                             base::BindOnce(
                                 [](std::shared_ptr<std::atomic<CommandStreamClient*>> self,
                                    int32_t error, int32_t reason) {
                                   CommandStreamClient* client = self->load();
                                   if (client && client->control_client_) {
                                     client->control_client_->OnStreamLost(error, reason);
                                   }
                                 },
                                 self, error, reason));
}

void CommandStreamClient::RefreshWithLossReportLocked() {
  if (last_state_.error_code != 0) return;
  RefreshLocked();
  if (last_state_.error_code != 0) ReportLoss(last_state_.error_code, last_state_.lost_reason);
}

void CommandStreamClient::MarkLostLocked(int32_t error, int32_t reason) {
  last_state_.error_code = error;
  last_state_.lost_reason = reason;
  ReportLoss(error, reason);
}

CommandStreamState CommandStreamClient::LastState() {
  std::lock_guard lock(state_lock_);
  RefreshLocked();
  return last_state_;
}

void CommandStreamClient::SubmitLocked(int32_t write_position, bool send) {
  if (last_state_.error_code != 0 || !link_) return;
  if (write_position != last_write_position_) {
    last_write_position_ = write_position;
    last_flush_id_ =
        link_->AnnounceFlush(route_id_, write_position, std::move(pending_dependencies_));
    pending_dependencies_.clear();
  }
  if (send && !detached_) link_->SendQueuedUpTo(last_flush_id_);
}

void CommandStreamClient::SubmitWritePosition(int32_t write_position) {
  ScopedGpuTraceEvent trace("CommandStreamClient::SubmitWritePosition");
  std::lock_guard lock(state_lock_);
  SubmitLocked(write_position, true);
}

void CommandStreamClient::AnnounceWritePosition(int32_t write_position) {
  std::lock_guard lock(state_lock_);
  SubmitLocked(write_position, false);
}

CommandStreamState CommandStreamClient::WaitForReadPosition(int32_t count, int32_t start,
                                                            int32_t end) {
  ScopedGpuTraceEvent trace("CommandStreamClient::WaitForReadPosition");
  std::unique_lock lock(state_lock_);
  if (last_state_.error_code != 0 || !link_) {
    if (control_client_) control_client_->OnStreamLost(last_state_.error_code,
                                                       last_state_.lost_reason);
    return last_state_;
  }
  RefreshWithLossReportLocked();
  auto satisfied = [&] {
    return last_state_.ring_change_count == count &&
           ReadPositionInRange(last_state_.read_position, start, end);
  };
  if (last_state_.error_code == 0 && !satisfied()) {
    // The synchronous wait runs without the state lock: signal replies arriving meanwhile on the
    // I/O thread take it.
    lock.unlock();
    CommandStreamState answer;
    bool answered = false;
    const int32_t route = route_id_;
    link_->CallOnIoThread([&](GpuChannelProxy* channel) {
      if (channel) answered = channel->WaitForReadPosition(route, count, start, end, &answer);
    });
    lock.lock();
    if (answered && last_state_.error_code == 0 &&
        IsGenerationCurrent(answer.generation, last_state_.generation)) {
      last_state_ = answer;
      if (answer.error_code != 0) ReportLoss(answer.error_code, answer.lost_reason);
    }
    if (!satisfied() && last_state_.error_code == 0) {
      LOG(ERROR) << "Command stream " << route_id_ << ": the wait for " << start << ".." << end
                 << " ended at " << last_state_.read_position;
      MarkLostLocked(kErrorLost, kLostReasonWaitOutOfRange);
    }
  }
  return last_state_;
}

void CommandStreamClient::SetRingBuffer(int32_t id) {
  std::lock_guard lock(state_lock_);
  if (last_state_.error_code != 0 || !link_) return;
  std::shared_ptr<Io> io = io_;
  link_->PostToIoThread([io, id](GpuChannelProxy*) {
    if (io->stream) io->stream->SetRingBuffer(id);
  });
  last_write_position_ = -1;
  has_ring_buffer_ = id > 0;
}

TransferBufferRef CommandStreamClient::AllocateTransferBuffer(uint32_t size, int32_t* out_id,
                                                              bool null_on_failure) {
  std::lock_guard lock(state_lock_);
  *out_id = -1;
  const int32_t id = g_next_transfer_buffer_id.fetch_add(1);
  bindings::SharedRegion region = bindings::SharedRegion::Create(size);
  uint8_t* memory = region.valid() ? region.Map() : nullptr;
  if (memory == nullptr) {
    if (!null_on_failure && last_state_.error_code == 0) {
      MarkLostLocked(kErrorOutOfMemory, kLostReasonOutOfMemory);
    }
    return TransferBufferRef();
  }
  if (last_state_.error_code == 0 && link_) {
    bindings::SharedRegion duplicate = media::DuplicateSharedRegion(region);
    if (!duplicate.valid()) {
      MarkLostLocked(kErrorLost, kLostReasonOutOfMemory);
      bindings::SharedRegion::Unmap(memory);
      return TransferBufferRef();
    }
    std::shared_ptr<Io> io = io_;
    auto shared = std::make_shared<bindings::SharedRegion>(std::move(duplicate));
    link_->PostToIoThread([io, id, shared](GpuChannelProxy*) {
      if (io->stream) io->stream->RegisterTransferBuffer(id, std::move(*shared));
    });
  }
  *out_id = id;
  return AdoptChannelRegion(std::move(region), memory);
}

void CommandStreamClient::ReleaseTransferBuffer(int32_t id) {
  std::lock_guard lock(state_lock_);
  if (last_state_.error_code != 0 || !link_) return;
  ::gpu::ipc::CommandStreamRequest request{
      route_id_, ::gpu::ipc::CommandStreamRequestKind(std::in_place_index<1>, static_cast<uint32_t>(id))};
  last_flush_id_ = link_->QueueGpuRequest(std::move(request), {});
}

void CommandStreamClient::RequestTokenSignal(const FenceToken& token, base::OnceClosure callback) {
  std::lock_guard lock(state_lock_);
  if (last_state_.error_code != 0 || !link_) return;  // the callback goes unrun
  const uint32_t signal_id = next_signal_id_++;
  std::shared_ptr<Io> io = io_;
  link_->PostToIoThread([io, token, signal_id](GpuChannelProxy*) mutable {
    FenceToken copy = token;
    if (io->stream) io->stream->SignalFenceToken(copy, static_cast<int32_t>(signal_id));
  });
  signal_callbacks_.emplace(signal_id, std::move(callback));
}

void CommandStreamClient::HandleSignalReply(int32_t signal_id, const CommandStreamState& state) {
  std::unique_lock<std::mutex> external;
  if (external_lock_) external = std::unique_lock(*external_lock_);
  base::OnceClosure callback;
  {
    std::lock_guard lock(state_lock_);
    if (last_state_.error_code == 0) {
      AdoptLocked(state);
      if (last_state_.error_code != 0) ReportLoss(last_state_.error_code, last_state_.lost_reason);
    }
    auto it = signal_callbacks_.find(static_cast<uint32_t>(signal_id));
    if (it == signal_callbacks_.end()) {
      LOG(ERROR) << "Command stream " << route_id_ << ": a reply for unknown signal " << signal_id;
      if (last_state_.error_code == 0) MarkLostLocked(kErrorLost, kLostReasonUnknownSignal);
      return;
    }
    callback = std::move(it->second);
    signal_callbacks_.erase(it);
  }
  // The user's callback runs with neither lock held, so it may call back into the client.
  if (external.owns_lock()) external.unlock();
  std::move(callback).Run();
}

ChannelState CommandStreamClient::WaitForTokenInRange(int32_t start, int32_t end) {
  CommandStreamState state = LastState();
  if (state.error_code != 0 || ReadPositionInRange(state.marker, start, end)) return state;
  int32_t position;
  {
    std::lock_guard lock(state_lock_);
    position = last_write_position_;
  }
  if (position < 0) return state;
  return WaitForReadPosition(state.ring_change_count, position, position);
}

void CommandStreamClient::LoseContext(uint32_t reason) {
  std::lock_guard lock(state_lock_);
  if (last_state_.error_code == 0) MarkLostLocked(kErrorLost, static_cast<int32_t>(reason));
}

bool CommandStreamClient::IsReleaseReached(uint64_t release) {
  std::lock_guard lock(state_lock_);
  RefreshWithLossReportLocked();
  return last_state_.release_count >= release;
}

uint64_t CommandStreamClient::NextReleaseValue() {
  std::lock_guard lock(state_lock_);
  return next_release_value_++;
}

const std::vector<int64_t>& FlushTimingBucketBounds() {
  static const std::vector<int64_t> bounds = [] {
    std::vector<int64_t> b;
    for (int i = 0; i <= 60; ++i) b.push_back(static_cast<int64_t>(i * 50.5));
    for (int i = 1; i <= 119; ++i) b.push_back(static_cast<int64_t>(i * 4200.0));
    return b;
  }();
  return bounds;
}

int64_t FlushTimingBucketOf(int64_t microseconds) {
  const std::vector<int64_t>& bounds = FlushTimingBucketBounds();
  auto it = std::upper_bound(bounds.begin(), bounds.end(), microseconds);
  return it == bounds.begin() ? bounds.front() : *std::prev(it);
}

void CommandStreamClient::ConfirmAllSent() {
  if (!link_ || detached_) return;
  const base::TimeTicks start = base::TimeTicks::Now();
  {
    ScopedGpuTraceEvent trace("CommandStreamClient::ConfirmAllSent");
    link_->ConfirmQueuedUpTo(link_->LastRequestId());
  }
  const int64_t elapsed = (base::TimeTicks::Now() - start).InMicroseconds();
  base::RecordHistogramSample(kFlushTimingHistogram, FlushTimingBucketOf(elapsed));
  base::RecordHistogramSample(kConfirmTimeHistogram,
                              std::clamp<int64_t>(elapsed, 1000, 5'000'000));
}

void CommandStreamClient::SendAllQueued() {
  if (!link_ || detached_) return;
  link_->SendQueuedUpTo(link_->LastRequestId());
}

size_t CommandStreamClient::pending_signal_count() {
  std::lock_guard lock(state_lock_);
  return signal_callbacks_.size();
}

}  // namespace gpu::client
