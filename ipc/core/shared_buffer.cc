/*
 * Creates memfd regions, passes them between processes as a 32-byte header plus a descriptor, and
 * maps ranges of them. A region becomes usable memory through SharedBufferMapping::Map, whose
 * result owns the mapping independently of the descriptor. MapBuffer and UnmapBuffer offer the
 * same to callers that hold only an address: a locked registry keeps the reference that holds each
 * such mapping alive until it is unmapped. Failures come back as invalid regions, null references,
 * false or result codes.
 */
#include "ipc/core/shared_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "base/logging.h"

namespace ipc::core {

void ScopedFd::reset(int fd) {
  // Resetting to the descriptor already held must not close it, or the object would keep a dead
  // number.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

ScopedFd ScopedFd::Duplicate() const {
  if (fd_ < 0) return ScopedFd();
  // The copy is close-on-exec like the memfd itself; on failure it holds fcntl's -1.
  return ScopedFd(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
}

namespace {
// The region is filled in only at the end, so every early return gives one that is_valid()
// refuses. Sizes up to and including 2^40 bytes are accepted.
SharedMemoryRegion CreateRegion(uint64_t size, unsigned int flags) {
  SharedMemoryRegion region;
  if (size == 0 || size > (uint64_t{1} << 40)) return region;
  ScopedFd fd(::memfd_create("vesk-shm", MFD_CLOEXEC | flags));
  if (!fd.is_valid() || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return region;
  uint64_t id[2] = {0, 0};
  // An all-zero identifier counts as invalid, so such a draw is repeated.
  while ((id[0] | id[1]) == 0) {
    if (::getrandom(id, sizeof(id), 0) != sizeof(id)) return region;
  }
  region.fd = std::move(fd);
  region.size = size;
  region.id[0] = id[0];
  region.id[1] = id[1];
  return region;
}
}  // namespace

SharedMemoryRegion SharedMemoryRegion::Create(uint64_t size) { return CreateRegion(size, 0); }

SharedMemoryRegion SharedMemoryRegion::CreateSealable(uint64_t size) {
  // Sealing has to be allowed when the memfd is created; without this flag the kernel refuses
  // later seals.
  return CreateRegion(size, MFD_ALLOW_SEALING);
}

bool SharedMemoryRegion::MakeReadOnly() {
  if (!is_valid()) return false;
  // The write seal is refused while any writable shared mapping of the memory remains.
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) !=
      0) {
    return false;
  }
  // The seals belong to the memory, but mode belongs to this object: a duplicate made earlier
  // keeps mode 1, and its attempts to map writable then fail.
  mode = 0;
  return true;
}

bool SharedMemoryRegion::IsSealedReadOnly() const {
  if (!fd.is_valid()) return false;
  const int seals = ::fcntl(fd.get(), F_GET_SEALS);
  // F_GET_SEALS gives -1 for a descriptor without seal support. All bits of -1 are set, so the
  // sign test is what keeps it from looking sealed.
  return seals >= 0 && (seals & F_SEAL_WRITE) != 0;
}

SharedMemoryRegion SharedMemoryRegion::Duplicate() const {
  SharedMemoryRegion copy;
  copy.fd = fd.Duplicate();
  // Size and id are still zero here, so a failed duplicate is wholly invalid.
  if (!copy.fd.is_valid()) return copy;
  copy.size = size;
  copy.mode = mode;
  copy.id[0] = id[0];
  copy.id[1] = id[1];
  return copy;
}

Ref<SharedBufferMapping> SharedBufferMapping::Map(const SharedMemoryRegion& region,
                                                  uint64_t offset, uint64_t num_bytes) {
  if (!region.fd.is_valid() || num_bytes == 0 || offset > region.size ||
      num_bytes > region.size - offset) {
    return nullptr;
  }
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // mmap accepts only page-aligned offsets. With 4096-byte pages, offset 5000 and 100 bytes, it
  // maps 1004 bytes from 4096 and the caller's address is base + 904.
  const uint64_t start = offset / page * page;
  const size_t length = static_cast<size_t>(offset - start + num_bytes);
  const int prot = region.mode == 0 ? PROT_READ : PROT_READ | PROT_WRITE;
  void* base = ::mmap(nullptr, length, prot, MAP_SHARED, region.fd.get(),
                      static_cast<off_t>(start));
  if (base == MAP_FAILED) return nullptr;
  return Ref<SharedBufferMapping>::Adopt(new SharedBufferMapping(
      base, length, static_cast<uint8_t*>(base) + (offset - start), num_bytes));
}

// Unmapping needs the page-aligned base and full length, not the address and size callers see.
SharedBufferMapping::~SharedBufferMapping() { ::munmap(base_, base_size_); }

namespace {
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void PutU64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint32_t GetU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t GetU64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
}  // namespace

bool SharedBuffer::Serialize(uint8_t* data, size_t room, std::vector<ScopedFd>* fds) const {
  // The size field is 32 bits wide, so a region of 4 GiB or more can be created but not
  // serialised.
  if (room < kHeaderSize || region_.size > 0xffffffffu) return false;
  ScopedFd fd = region_.fd.Duplicate();
  if (!fd.is_valid()) return false;
  PutU32(data, kHeaderSize);
  PutU32(data + 4, static_cast<uint32_t>(region_.size));
  PutU32(data + 8, region_.mode);
  PutU32(data + 12, 0);
  // The second id word goes first; Deserialize reads them in the same swapped order.
  PutU64(data + 16, region_.id[1]);
  PutU64(data + 24, region_.id[0]);
  fds->push_back(std::move(fd));
  return true;
}

Ref<SharedBuffer> SharedBuffer::Deserialize(const uint8_t* data, size_t num_bytes,
                                            std::vector<ScopedFd>& fds) {
  if (num_bytes < kHeaderSize || fds.empty() || !fds[0].is_valid()) return nullptr;
  const uint32_t header = GetU32(data);
  // A header longer than 32 bytes is accepted in multiples of 8, with the extra bytes left unread.
  if (header < kHeaderSize || header % 8 != 0 || header > num_bytes) return nullptr;
  SharedMemoryRegion region;
  region.size = GetU32(data + 4);
  region.mode = GetU32(data + 8);
  region.id[1] = GetU64(data + 16);
  region.id[0] = GetU64(data + 24);
  if (region.mode > 2) return nullptr;
  // The descriptor must really be a region of at least the claimed size: a peer does not get to
  // make us map past the end of its memory.
  struct stat st;
  if (::fstat(fds[0].get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) < region.size) {
    return nullptr;
  }
  region.fd = std::move(fds[0]);
  // Catches a zero size or all-zero id, which the checks above let through.
  if (!region.is_valid()) return nullptr;
  return Ref<SharedBuffer>::Adopt(new SharedBuffer(std::move(region)));
}

namespace {
struct MappingRegistry {
  std::mutex lock;
  std::map<uint64_t, Ref<SharedBufferMapping>> mappings;
};
MappingRegistry& Registry() {
  // Never deleted, so it stays usable while static objects are destroyed at exit.
  static auto* registry = new MappingRegistry();
  return *registry;
}
}  // namespace

uint32_t MapBuffer(IpcHandle buffer, uint64_t offset, uint64_t num_bytes, const void*,
                   void** address) {
  DriverObject* object = UnboxDriverObject(buffer);
  if (!object || object->kind() != DriverObject::kSharedBuffer || !address) {
    return kInvalidArgument;
  }
  Ref<SharedBufferMapping> mapping =
      SharedBufferMapping::Map(static_cast<SharedBuffer*>(object)->region(), offset, num_bytes);
  // A range outside the region also ends here, not as kInvalidArgument.
  if (!mapping) return kResourceExhausted;
  *address = mapping->address();
  MappingRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  // The key is the address handed out, which is not page-aligned when the offset is not;
  // UnmapBuffer needs exactly that value.
  registry.mappings.emplace(reinterpret_cast<uintptr_t>(mapping->address()), mapping);
  return kOk;
}

uint32_t UnmapBuffer(void* address) {
  // Declared outside the locked block so that a final release, and its munmap, runs after the lock
  // is dropped.
  Ref<SharedBufferMapping> mapping;
  MappingRegistry& registry = Registry();
  {
    std::lock_guard guard(registry.lock);
    auto it = registry.mappings.find(reinterpret_cast<uintptr_t>(address));
    if (it == registry.mappings.end()) return kInvalidArgument;
    mapping = std::move(it->second);
    registry.mappings.erase(it);
  }
  return kOk;
}

}  // namespace ipc::core
