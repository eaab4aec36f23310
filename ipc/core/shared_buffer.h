// Shared memory regions on memfd, their mappings, and the serialised forms of shared buffers and
// wrapped descriptors.
#ifndef BRONTILE_IPC_CORE_SHARED_BUFFER_H_
#define BRONTILE_IPC_CORE_SHARED_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ipc/core/driver_object.h"

namespace ipc::core {

// A region of shared memory: its descriptor, size, access mode (0 read-only, 1 writable,
// 2 unsafe) and a 16-byte identifier.
struct SharedMemoryRegion {
  ScopedFd fd;
  uint64_t size = 0;
  uint32_t mode = 1;
  uint64_t id[2] = {0, 0};

  bool is_valid() const { return fd.is_valid() && size != 0 && (id[0] | id[1]) != 0; }
  static SharedMemoryRegion Create(uint64_t size);
  // A region that can later be sealed read-only (MakeReadOnly); otherwise as Create.
  static SharedMemoryRegion CreateSealable(uint64_t size);
  SharedMemoryRegion Duplicate() const;
  // Seals the memory against writes, growth and shrinking, for every holder of the descriptor,
  // and marks the region read-only (mode 0). Only a region made by CreateSealable with no
  // writable mapping left can be sealed; false otherwise, the region unchanged.
  bool MakeReadOnly();
  // Whether the memory itself refuses writes (the write seal is set), whatever the mode claims.
  bool IsSealedReadOnly() const;
};

// Kind 2: one mapped range; releasing the last reference unmaps it.
class SharedBufferMapping : public DriverObject {
 public:
  static Ref<SharedBufferMapping> Map(const SharedMemoryRegion& region, uint64_t offset,
                                      uint64_t num_bytes);
  uint8_t* address() const { return address_; }
  uint64_t size() const { return size_; }

 private:
  SharedBufferMapping(void* base, size_t base_size, uint8_t* address, uint64_t size)
      : DriverObject(kSharedBufferMapping), base_(base), base_size_(base_size), address_(address),
        size_(size) {}
  ~SharedBufferMapping() override;

  void* base_;
  size_t base_size_;
  uint8_t* address_;
  uint64_t size_;
};

// Kind 1.
class SharedBuffer : public DriverObject {
 public:
  explicit SharedBuffer(SharedMemoryRegion region)
      : DriverObject(kSharedBuffer), region_(std::move(region)) {}
  SharedMemoryRegion& region() { return region_; }

  static constexpr uint32_t kHeaderSize = 32;
  // Writes the 32-byte header and a duplicate of the descriptor. False when the descriptor
  // cannot be duplicated or `room` is short.
  bool Serialize(uint8_t* data, size_t room, std::vector<ScopedFd>* fds) const;
  static Ref<SharedBuffer> Deserialize(const uint8_t* data, size_t num_bytes,
                                       std::vector<ScopedFd>& fds);

 private:
  SharedMemoryRegion region_;
};

// Registry of mappings made by MapBuffer, keyed by base address.
uint32_t MapBuffer(IpcHandle buffer, uint64_t offset, uint64_t num_bytes, const void* options,
                   void** address);
uint32_t UnmapBuffer(void* address);

}  // namespace ipc::core

#endif  // BRONTILE_IPC_CORE_SHARED_BUFFER_H_
