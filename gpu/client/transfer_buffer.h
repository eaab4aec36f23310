// Transfer buffers as the GPU client holds them: a reference on a shared buffer record of
// gpu/ipc/ (a memfd region with its mapping), the discardable handle that guards one 32-bit lock
// word of such a buffer, and the memory-dump identities of transfer buffers.
#ifndef BRONTILE_GPU_CLIENT_TRANSFER_BUFFER_H_
#define BRONTILE_GPU_CLIENT_TRANSFER_BUFFER_H_

#include <cstdint>
#include <memory>

#include "gpu/ipc/shared_buffer_record.h"

namespace gpu::client {

// The shared transfer buffer a command channel hands out.
using SharedTransferBuffer = ::gpu::ipc::SharedBufferRecord;

// One counted reference on a SharedTransferBuffer; copying takes another, moving takes it over.
class TransferBufferRef {
 public:
  TransferBufferRef() = default;
  // Takes the first reference of a record made by gpu::ipc::CreateSharedBufferRecord.
  static TransferBufferRef Adopt(std::unique_ptr<SharedTransferBuffer> record);
  // A new memfd region of `size` bytes, mapped whole; empty when it cannot be made.
  static TransferBufferRef CreateShared(uint32_t size);

  TransferBufferRef(const TransferBufferRef& other);
  TransferBufferRef& operator=(const TransferBufferRef& other);
  TransferBufferRef(TransferBufferRef&& other) noexcept;
  TransferBufferRef& operator=(TransferBufferRef&& other) noexcept;
  ~TransferBufferRef();

  explicit operator bool() const { return ref_.record != nullptr; }
  SharedTransferBuffer* get() const { return ref_.record; }
  uint8_t* memory() const { return ref_.record ? ref_.record->data : nullptr; }
  uint32_t size() const;
  // Null without a buffer or a region.
  const ::gpu::ipc::SharedMemoryRegion* region() const;
  // The reference count (for tests and diagnostics).
  int32_t ref_count() const;
  void Reset();

 private:
  ::gpu::ipc::SharedBufferRef ref_;
};

// The lock word of a resource the service may discard: 2 while the client holds it locked, 0
// once the service has deleted it.
class DiscardableHandle {
 public:
  DiscardableHandle() = default;
  // Stores the three values and writes 2 (locked) into the word at `byte_offset`, which must lie
  // within the buffer and be 4-aligned.
  DiscardableHandle(TransferBufferRef buffer, uint32_t byte_offset, int32_t buffer_id);

  bool IsValid() const { return static_cast<bool>(buffer_); }
  const TransferBufferRef& buffer() const { return buffer_; }
  uint32_t byte_offset() const { return byte_offset_; }
  int32_t buffer_id() const { return buffer_id_; }
  // The word as it reads now; -1 without a buffer.
  int32_t WordValue() const;

 private:
  TransferBufferRef buffer_;
  uint32_t byte_offset_ = 0;
  int32_t buffer_id_ = -1;
};

// True when the handle's word reads 0: the service deleted it. No effect.
bool DiscardableHandleCanBeReused(const DiscardableHandle& handle);

// The global memory-dump identifier of transfer buffer `buffer_id` of a tracing process:
// FNV-1a of "gpu-transfer-buffer-<process>-<id>".
uint64_t BufferTracingGuid(uint64_t tracing_process_id, int32_t buffer_id);
// The identifier under which a shared-memory region is reported: from the region's 16-byte
// identity, or BufferTracingGuid of this process and `buffer_id` for a buffer without one.
uint64_t TransferBufferDumpGuid(const TransferBufferRef& buffer, int32_t buffer_id);
// The tracing process id of this process (its process id).
uint64_t TracingProcessId();

// How much a memory dump reports.
enum class DumpDetail { kBackground, kLight, kDetailed };

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_TRANSFER_BUFFER_H_
