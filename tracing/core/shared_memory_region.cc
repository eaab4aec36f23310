/*
 * Makes or adopts a memfd and maps it shared into this process. Create and MapSealedDescriptor
 * both end in MapDescriptor, which checks the file's length, maps it and builds the owning object;
 * a failure on the way logs an error and returns null. The object holds descriptor and mapping
 * together and unmaps on destruction, so pointers from start() must not outlive it.
 */
#include "tracing/core/shared_memory_region.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/logging.h"

namespace tracing {

std::unique_ptr<SharedMemoryRegion> SharedMemoryRegion::Create(size_t size) {
  if (size == 0 || size % 4096 != 0) {
    LOG(ERROR) << "a trace shared-memory region of " << size << " bytes (a multiple of 4096 is needed)";
    return nullptr;
  }
  ScopedFileDescriptor fd(::memfd_create("trace-shm", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.is_valid()) {
    LOG(ERROR) << "memfd_create failed: " << std::strerror(errno);
    return nullptr;
  }
  // A new memfd has length 0 and the grow seal below would refuse this call, so sizing comes
  // before sealing.
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    LOG(ERROR) << "sizing a trace shared-memory region to " << size << " bytes failed: "
               << std::strerror(errno);
    return nullptr;
  }
  // Its size can no longer change: a process it is handed to may map it without fearing that the
  // maker cuts it short under its reads.
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
    LOG(ERROR) << "sealing the size of a trace shared-memory region failed: " << std::strerror(errno);
    return nullptr;
  }
  return MapDescriptor(std::move(fd), size);
}

std::unique_ptr<SharedMemoryRegion> SharedMemoryRegion::MapSealedDescriptor(ScopedFileDescriptor fd,
                                                                            size_t size) {
  // The result is -1 for an invalid descriptor and for a file without seal support. The shrink
  // seal alone is demanded, since growth leaves the mapped pages backed.
  const int seals = fd.is_valid() ? ::fcntl(fd.get(), F_GET_SEALS) : -1;
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) {
    LOG(ERROR) << "a trace shared-memory descriptor whose size is not sealed";
    return nullptr;
  }
  return MapDescriptor(std::move(fd), size);
}

std::unique_ptr<SharedMemoryRegion> SharedMemoryRegion::MapDescriptor(ScopedFileDescriptor fd,
                                                                      size_t size) {
  struct stat info;
  // A longer file passes and is mapped in part. A shorter one must fail here: touching a mapped
  // page past the file's end raises SIGBUS rather than returning an error.
  if (!fd.is_valid() || size == 0 || ::fstat(fd.get(), &info) != 0 ||
      static_cast<uint64_t>(info.st_size) < size) {
    LOG(ERROR) << "a trace shared-memory descriptor that does not hold " << size << " bytes";
    return nullptr;
  }
  void* start = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (start == MAP_FAILED) {
    LOG(ERROR) << "mapping " << size << " bytes of trace shared memory failed: " << std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<SharedMemoryRegion>(
      new SharedMemoryRegion(std::move(fd), static_cast<uint8_t*>(start), size));
}

SharedMemoryRegion::SharedMemoryRegion(ScopedFileDescriptor fd, uint8_t* start, size_t size)
    : fd_(std::move(fd)), start_(start), size_(size) {}

SharedMemoryRegion::~SharedMemoryRegion() { ::munmap(start_, size_); }

}  // namespace tracing
