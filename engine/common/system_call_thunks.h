// The interception of a child's system-call stubs: recognising a stub, building the absolute jump
// that replaces its start, and writing both into the child, where its calls then reach the broker.
// The process's memory is reached through ProcessMemory, so the same logic serves another process
// (ProcessVmMemory) and a buffer of bytes. (This build confines its renderers with a seccomp filter
// instead; nothing patches a child's code.)
#ifndef BRONTILE_ENGINE_COMMON_SYSTEM_CALL_THUNKS_H_
#define BRONTILE_ENGINE_COMMON_SYSTEM_CALL_THUNKS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace engine {

inline constexpr size_t kThunkSize = 32;
inline constexpr size_t kJumpThunkSize = 12;
// The jump is written as this many bytes (the thunk's tail is zero).
inline constexpr size_t kJumpBufferSize = 16;

// Status codes.
inline constexpr uint32_t kThunkSuccess = 0;
inline constexpr uint32_t kThunkUnsuccessful = 0xC0000001;
inline constexpr uint32_t kThunkInvalidParameter = 0xC000000D;
inline constexpr uint32_t kThunkBufferTooSmall = 0xC0000023;
inline constexpr uint32_t kThunkNotAStub = 0xC0000035;

// Memory protections, as mprotect(2) has them.
inline constexpr uint32_t kProtectRead = 1;
inline constexpr uint32_t kProtectWrite = 2;
inline constexpr uint32_t kProtectExecute = 4;

class ProcessMemory {
 public:
  virtual ~ProcessMemory() = default;
  // The number of bytes read or written (fewer at an unmapped page).
  virtual size_t Read(uint64_t address, void* out, size_t size) = 0;
  virtual size_t Write(uint64_t address, const void* data, size_t size) = 0;
  // Sets the range's protection; false when it cannot. `old` receives the previous one.
  virtual bool Protect(uint64_t address, size_t size, uint32_t protection, uint32_t* old) = 0;
  // Whether the range may be written as it is.
  virtual bool IsWritable(uint64_t address, size_t size) = 0;
};

// Another process's memory through process_vm_readv(2) and process_vm_writev(2): writable pages
// only, and no protection changes (those are the process's own to make).
class ProcessVmMemory : public ProcessMemory {
 public:
  explicit ProcessVmMemory(pid_t pid) : pid_(pid) {}
  size_t Read(uint64_t address, void* out, size_t size) override;
  size_t Write(uint64_t address, const void* data, size_t size) override;
  bool Protect(uint64_t address, size_t size, uint32_t protection, uint32_t* old) override { return false; }
  bool IsWritable(uint64_t address, size_t size) override { return true; }

 private:
  pid_t pid_;
};

size_t GetThunkSize();

// movabs rax, target; jmp rax (48 B8 <8 bytes> FF E0). False when `size` is below 12.
bool BuildJumpThunk(uint8_t* buffer, size_t size, uint64_t target);

// Reads the target's first 32 bytes into `saved` and answers whether they are a system-call stub:
//   4C 8B D1 B8 <number> 0F 05 C3                                       (mov r10, rcx; mov eax; syscall; ret)
//   4C 8B D1 B8 <number> F6 04 25 <address> 01 75 03 0F 05 C3 CD 2E C3   (with the shared-data test)
// or either one after the fixed prologue 48 89 4C 24 08 48 89 54 24 10 (two argument stores).
bool IsSystemCallStub(ProcessMemory* process, uint64_t function, uint8_t saved[kThunkSize]);

// Writes `size` bytes, making the range writable (copy-on-write) for the write and restoring its
// protection after; true only when every step succeeded and every byte was written.
bool WriteProtectedMemory(ProcessMemory* process, uint64_t address, const void* data, size_t size);

// Saves the stub into the storage and writes the jump to `interceptor` over the target.
uint32_t PatchSystemCallStub(ProcessMemory* process, uint64_t target, uint64_t storage,
                             const uint8_t saved[kThunkSize], uint64_t interceptor);

// Checks the arguments, recognises the target and patches it; the storage's address goes to
// `thunk` on success.
uint32_t SetUpInterception(ProcessMemory* process, uint64_t target, uint64_t interceptor, uint64_t storage,
                           size_t storage_size, uint64_t* thunk);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_SYSTEM_CALL_THUNKS_H_
