#include "gpu/client/command_stream_helper.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/logging.h"
#include "gpu/config/gpu_trace.h"

namespace gpu::client {

CommandStreamHelper::CommandStreamHelper(GpuCommandChannel* channel) : channel_(channel) {
  CHECK(channel_ != nullptr);
}

CommandStreamHelper::~CommandStreamHelper() {
  FreeRingBuffer();
  ring_buffer_.Reset();
  channel_ = nullptr;
}

int32_t CommandStreamHelper::Initialize(uint32_t ring_size) {
  ring_buffer_size_ = ring_size;
  if (!AllocateRingBuffer()) {
    LOG(ERROR) << kRingSetupFailedText << kRingAllocationFailedText;
    return kHelperInitFailed;
  }
  return kHelperInitialized;
}

bool CommandStreamHelper::AllocateRingBuffer() {
  if (!usable_) return false;
  if (ring_buffer_) return true;
  int32_t id = -1;
  TransferBufferRef buffer = channel_->CreateTransferBuffer(ring_buffer_size_, &id, 0, 0);
  if (id < 0 || !buffer || buffer.size() < ring_buffer_size_) {
    usable_ = false;
    context_lost_ = true;
    RecalcImmediateEntries();
    return false;
  }
  SetGetBuffer(id, std::move(buffer));
  return true;
}

void CommandStreamHelper::SetGetBuffer(int32_t id, TransferBufferRef buffer) {
  channel_->SetGetBuffer(id);
  ring_buffer_ = std::move(buffer);
  ring_buffer_id_ = id;
  ++set_get_buffer_count_;
  entries_ = ring_buffer_ ? reinterpret_cast<CommandEntry*>(ring_buffer_.memory()) : nullptr;
  total_entry_count_ = ring_buffer_ ? static_cast<int32_t>(ring_buffer_size_ / 4) : 0;
  put_ = 0;
  last_flush_put_ = 0;
  last_barrier_put_ = 0;
  cached_get_offset_ = 0;
  service_on_old_buffer_ = true;
  if (!ring_buffer_) {
    immediate_entry_count_ = 0;
    return;
  }
  // A ring of fewer than 16 entries gives no immediate entries with automatic flushes.
  immediate_entry_count_ =
      std::min(total_entry_count_ - 1,
               flush_automatically_ ? total_entry_count_ / 16 : total_entry_count_);
  if (immediate_entry_count_ < 0) immediate_entry_count_ = 0;
}

void CommandStreamHelper::FreeRingBuffer() {
  if (!ring_buffer_) return;
  OrderingBarrier();
  channel_->DestroyTransferBuffer(ring_buffer_id_);
  Flush();
  SetGetBuffer(-1, TransferBufferRef());
}

int32_t CommandStreamHelper::CalcImmediateEntries(int32_t waiting) const {
  if (!ring_buffer_ || total_entry_count_ == 0) return 0;
  const int32_t get = cached_get_offset_;
  int32_t immediate =
      get > put_ ? get - put_ - 1 : total_entry_count_ - put_ - (get == 0 ? 1 : 0);
  if (flush_automatically_) {
    int32_t limit = total_entry_count_ / (get == last_flush_put_ ? 16 : 2);
    const int32_t pending =
        (put_ + total_entry_count_ - last_barrier_put_) % total_entry_count_;
    if (pending > 0 && pending >= limit) return 0;  // time to flush
    limit = std::max(limit - pending, waiting);
    immediate = std::min(immediate, limit);
  }
  return immediate;
}

void CommandStreamHelper::UpdateCachedState(const ChannelState& state) {
  service_on_old_buffer_ = state.ring_change_count != set_get_buffer_count_;
  cached_get_offset_ = service_on_old_buffer_ ? 0 : state.read_position;
  cached_last_token_read_ = state.marker;
  context_lost_ |= IsChannelError(state.error_code);
}

void CommandStreamHelper::OrderingBarrier() {
  if (put_ == total_entry_count_) put_ = 0;
  if (!ring_buffer_) return;
  last_barrier_put_ = put_;
  channel_->OrderingBarrier(put_);
  ++flush_generation_;
  RecalcImmediateEntries();
}

void CommandStreamHelper::Flush() {
  ScopedGpuTraceEvent trace("CommandStreamHelper::Flush");
  if (put_ == total_entry_count_) put_ = 0;
  if (!ring_buffer_) return;
  last_flush_time_ = std::chrono::steady_clock::now();
  last_flush_put_ = put_;
  last_barrier_put_ = put_;
  channel_->Flush(put_);
  ++flush_generation_;
  RecalcImmediateEntries();
}

void CommandStreamHelper::FlushLazy() {
  if (PutIsFlushed()) return;
  Flush();
}

void CommandStreamHelper::SetAutomaticFlushes(bool enabled) {
  flush_automatically_ = enabled;
  RecalcImmediateEntries();
}

bool CommandStreamHelper::WaitForGetOffsetInRange(int32_t start, int32_t end) {
  ScopedGpuTraceEvent trace("CommandStreamHelper::WaitForGetOffsetInRange");
  UpdateCachedState(channel_->WaitForGetOffsetInRange(
      static_cast<uint32_t>(set_get_buffer_count_), start, end));
  return !context_lost_;
}

bool CommandStreamHelper::Finish() {
  ScopedGpuTraceEvent trace("CommandStreamHelper::Finish");
  if (put_ == cached_get_offset_ && !service_on_old_buffer_) return !context_lost_;
  FlushLazy();
  if (!WaitForGetOffsetInRange(put_, put_)) return false;
  RecalcImmediateEntries();
  return true;
}

bool CommandStreamHelper::IsContextLost() {
  if (!context_lost_) context_lost_ = IsChannelError(channel_->GetLastState().error_code);
  return context_lost_;
}

int32_t CommandStreamHelper::InsertToken() {
  if (!AllocateRingBuffer()) return token_;
  const bool wraps = token_ == 0x7FFFFFFF;
  token_ = wraps ? 1 : token_ + 1;
  CommandEntry* command = GetSpace(2);
  if (command != nullptr) {
    command[0] = MakeCommandHeader(2, kSetTokenCommand);
    command[1] = static_cast<CommandEntry>(token_);
    // Every token handed out before the wrap must really be passed before the small numbers
    // count as passed.
    if (wraps) Finish();
  }
  return token_;
}

bool CommandStreamHelper::HasTokenPassed(int32_t token) const {
  return token > token_ || token <= cached_last_token_read_;
}

void CommandStreamHelper::WaitForToken(int32_t token) {
  if (token > token_ || token <= cached_last_token_read_) return;
  UpdateCachedState(channel_->GetLastState());
  if (HasTokenPassed(token) || context_lost_) return;
  FlushLazy();
  UpdateCachedState(channel_->WaitForTokenInRange(token, token_));
}

void CommandStreamHelper::WaitForAvailableEntries(int32_t count) {
  if (!AllocateRingBuffer()) return;
  if (put_ + count > total_entry_count_) {
    // The command does not fit before the end: the service must have left the start of the ring
    // before the rest of it is skipped with no-ops.
    const int32_t get = cached_get_offset_;
    if (!(get > 0 && get <= put_)) {
      FlushLazy();
      if (!WaitForGetOffsetInRange(1, put_)) return;
    }
    int32_t remaining = total_entry_count_ - put_;
    while (remaining > 0) {
      const int32_t skip = std::min(static_cast<int32_t>(kMaxCommandSize), remaining);
      entries_[put_] = MakeCommandHeader(static_cast<uint32_t>(skip), kNoopCommand);
      put_ += skip;
      remaining -= skip;
    }
    put_ = 0;
  }
  immediate_entry_count_ = CalcImmediateEntries(count);
  if (immediate_entry_count_ >= count) return;
  UpdateCachedState(channel_->GetLastState());
  immediate_entry_count_ = CalcImmediateEntries(count);
  if (immediate_entry_count_ >= count) return;
  FlushLazy();
  immediate_entry_count_ = CalcImmediateEntries(count);
  if (immediate_entry_count_ >= count) return;
  if (!WaitForGetOffsetInRange((put_ + count + 1) % total_entry_count_, put_)) return;
  immediate_entry_count_ = CalcImmediateEntries(count);
  if (immediate_entry_count_ >= count) return;
  // The service read everything and there is still no room: the ring cannot hold the command.
  channel_->LoseContext(0);
  FreeRingBuffer();
  usable_ = false;
  context_lost_ = true;
}

CommandEntry* CommandStreamHelper::GetSpace(int32_t count) {
  CHECK_GT(count, 0);
  if (count > immediate_entry_count_) {
    WaitForAvailableEntries(count);
    if (count > immediate_entry_count_) return nullptr;
  }
  CommandEntry* space = entries_ + put_;
  immediate_entry_count_ -= count;
  put_ += count;
  ++commands_issued_;
  return space;
}

bool CommandStreamHelper::InsertNoop(int32_t count) {
  CHECK_GT(count, 0);
  CHECK_LE(static_cast<uint32_t>(count), kMaxCommandSize);
  CommandEntry* command = GetSpace(count);
  if (command == nullptr) return false;
  command[0] = MakeCommandHeader(static_cast<uint32_t>(count), kNoopCommand);
  return true;
}

int32_t CommandStreamHelper::FreeEntries() const {
  const int32_t get = cached_get_offset_;
  return get > put_ ? get - put_ - 1 : total_entry_count_ - put_ - (get == 0 ? 1 : 0);
}

bool CommandStreamHelper::OnMemoryDump(tracing::memory::ProcessDumpRecord* dump,
                                       DumpDetail detail) const {
  if (!ring_buffer_) return true;
  tracing::memory::AllocatorDumpRecord* record =
      dump->CreateAllocatorDump("gpu/command_ring/ring_" + std::to_string(ring_buffer_id_));
  record->AddScalar(tracing::memory::kEntrySize, tracing::memory::kUnitsBytes, ring_buffer_size_);
  if (detail != DumpDetail::kBackground) {
    record->AddScalar("free_size", tracing::memory::kUnitsBytes,
                      static_cast<uint64_t>(std::max(FreeEntries(), 0)) * 4);
    dump->AddOwnershipEdge(record->guid, TransferBufferDumpGuid(ring_buffer_, ring_buffer_id_), 2);
  }
  return true;
}

}  // namespace gpu::client
