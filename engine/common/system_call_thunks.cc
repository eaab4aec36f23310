#include "engine/common/system_call_thunks.h"

#include <sys/uio.h>

#include <cstring>

namespace engine {
namespace {

constexpr uint8_t kStubStart[] = {0x4C, 0x8B, 0xD1, 0xB8};
constexpr uint8_t kArgumentStores[] = {0x48, 0x89, 0x4C, 0x24, 0x08, 0x48, 0x89, 0x54, 0x24, 0x10};

bool Matches(const uint8_t* bytes, size_t size, size_t offset, const uint8_t* expected, size_t count) {
  return offset + count <= size && std::memcmp(bytes + offset, expected, count) == 0;
}

// A stub at bytes[0, size): either form after the start and the 4-byte call number.
bool IsStubAt(const uint8_t* bytes, size_t size) {
  if (!Matches(bytes, size, 0, kStubStart, sizeof(kStubStart))) return false;
  constexpr uint8_t kSyscallReturn[] = {0x0F, 0x05, 0xC3};
  if (Matches(bytes, size, 8, kSyscallReturn, sizeof(kSyscallReturn))) return true;
  // test byte [shared data], 1; jne over the syscall; syscall; ret.
  constexpr uint8_t kSharedDataTest[] = {0xF6, 0x04, 0x25};
  constexpr uint8_t kJumpOver[] = {0x75, 0x03};
  return Matches(bytes, size, 8, kSharedDataTest, sizeof(kSharedDataTest)) &&
         Matches(bytes, size, 16, kJumpOver, sizeof(kJumpOver)) &&
         Matches(bytes, size, 18, kSyscallReturn, sizeof(kSyscallReturn));
}

}  // namespace

size_t ProcessVmMemory::Read(uint64_t address, void* out, size_t size) {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const ssize_t read = process_vm_readv(pid_, &local, 1, &remote, 1, 0);
  return read < 0 ? 0 : static_cast<size_t>(read);
}

size_t ProcessVmMemory::Write(uint64_t address, const void* data, size_t size) {
  iovec local{const_cast<void*>(data), size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const ssize_t written = process_vm_writev(pid_, &local, 1, &remote, 1, 0);
  return written < 0 ? 0 : static_cast<size_t>(written);
}

size_t GetThunkSize() { return kThunkSize; }

bool BuildJumpThunk(uint8_t* buffer, size_t size, uint64_t target) {
  if (size < kJumpThunkSize) return false;
  buffer[0] = 0x48;  // movabs rax, imm64
  buffer[1] = 0xB8;
  for (int i = 0; i < 8; ++i) buffer[2 + i] = static_cast<uint8_t>(target >> (8 * i));
  buffer[10] = 0xFF;  // jmp rax
  buffer[11] = 0xE0;
  return true;
}

bool IsSystemCallStub(ProcessMemory* process, uint64_t function, uint8_t saved[kThunkSize]) {
  uint8_t bytes[kThunkSize];
  if (process->Read(function, bytes, kThunkSize) != kThunkSize) return false;
  const bool stub = IsStubAt(bytes, kThunkSize) ||
                    (Matches(bytes, kThunkSize, 0, kArgumentStores, sizeof(kArgumentStores)) &&
                     IsStubAt(bytes + sizeof(kArgumentStores), kThunkSize - sizeof(kArgumentStores)));
  if (stub) std::memcpy(saved, bytes, kThunkSize);
  return stub;
}

bool WriteProtectedMemory(ProcessMemory* process, uint64_t address, const void* data, size_t size) {
  uint32_t old = 0;
  if (!process->Protect(address, size, kProtectRead | kProtectWrite | kProtectExecute, &old)) return false;
  const bool written = process->Write(address, data, size) == size;
  uint32_t ignored = 0;
  const bool restored = process->Protect(address, size, old, &ignored);
  return written && restored;
}

uint32_t PatchSystemCallStub(ProcessMemory* process, uint64_t target, uint64_t storage,
                             const uint8_t saved[kThunkSize], uint64_t interceptor) {
  uint8_t jump[kJumpBufferSize] = {};
  if (!BuildJumpThunk(jump, sizeof(jump), interceptor)) return kThunkUnsuccessful;
  if (process->Write(storage, saved, kThunkSize) != kThunkSize) return kThunkUnsuccessful;
  const bool patched = process->IsWritable(target, sizeof(jump))
                           ? process->Write(target, jump, sizeof(jump)) == sizeof(jump)
                           : WriteProtectedMemory(process, target, jump, sizeof(jump));
  return patched ? kThunkSuccess : kThunkUnsuccessful;
}

uint32_t SetUpInterception(ProcessMemory* process, uint64_t target, uint64_t interceptor, uint64_t storage,
                           size_t storage_size, uint64_t* thunk) {
  if (!process || !target || !interceptor || !storage || storage_size == 0) return kThunkInvalidParameter;
  if (storage_size < GetThunkSize()) return kThunkBufferTooSmall;
  uint8_t saved[kThunkSize];
  if (!IsSystemCallStub(process, target, saved)) return kThunkNotAStub;
  const uint32_t status = PatchSystemCallStub(process, target, storage, saved, interceptor);
  if (status == kThunkSuccess && thunk) *thunk = storage;
  return status;
}

}  // namespace engine
