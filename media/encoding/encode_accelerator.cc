/*
 * Creates the shared memory behind encoder buffers and recycles input buffers through two pools.
 * Take hands out a free buffer, or makes one, together with a release callback; running that
 * callback brings the buffer back through Return. The lock guards only the free list, so new
 * buffers are made without holding it.
 */
#include "media/encoding/encode_accelerator.h"

#include <sys/mman.h>
#include <unistd.h>

namespace media {

std::shared_ptr<SharedMemoryRegion> SharedMemoryRegion::Create(size_t size) {
  if (size == 0) return nullptr;
  const int fd = memfd_create("brontile-encoder", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  // A new memfd has length 0, and touching mapped pages past the end of a file raises SIGBUS, so
  // it is sized before mapping.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return nullptr;
  }
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  // The constructor is private, which rules out make_shared. From here the destructor owns both
  // descriptor and mapping.
  return std::shared_ptr<SharedMemoryRegion>(new SharedMemoryRegion(fd, size, static_cast<uint8_t*>(memory)));
}

SharedMemoryRegion::~SharedMemoryRegion() {
  munmap(memory_, size_);
  close(fd_);
}

SharedMemoryPool::Lease SharedMemoryPool::Take() {
  Lease lease;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!free_.empty()) {
      lease.region = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!lease.region) {
    lease.region = SharedMemoryRegion::Create(size_);
    if (!lease.region) return lease;
  }
  // The weak reference lets the pool die while leases are out; a late release then just drops its
  // region. The pool itself must be owned by a shared_ptr for this to work.
  std::weak_ptr<SharedMemoryPool> weak = weak_from_this();
  lease.release = base::BindOnce([](std::weak_ptr<SharedMemoryPool> pool, std::shared_ptr<SharedMemoryRegion> region) {
    if (auto alive = pool.lock()) alive->Return(std::move(region));
  }, std::move(weak), lease.region);
  return lease;
}

size_t SharedMemoryPool::free_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return free_.size();
}

void SharedMemoryPool::Return(std::shared_ptr<SharedMemoryRegion> region) {
  std::lock_guard<std::mutex> hold(lock_);
  if (free_.size() < kMaxFree && region && region->size() == size_) free_.push_back(std::move(region));
}

GpuMemoryBufferPool::Lease GpuMemoryBufferPool::Take() {
  Lease lease;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!free_.empty()) {
      lease.buffer = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!lease.buffer && service_) {
    lease.buffer = service_->CreateBuffer(size_.width, size_.height, kBufferFormat, kBufferUsage);
  }
  if (!lease.buffer) return lease;
  std::weak_ptr<GpuMemoryBufferPool> weak = weak_from_this();
  // The buffer has a single owner, so it comes back as a callback argument instead of being bound
  // here.
  lease.release = base::BindOnce(
      [](std::weak_ptr<GpuMemoryBufferPool> pool, const GpuSyncToken&,
         std::unique_ptr<GpuMemoryBuffer> buffer) {
        if (auto alive = pool.lock()) alive->Return(std::move(buffer));
      },
      std::move(weak));
  return lease;
}

size_t GpuMemoryBufferPool::free_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return free_.size();
}

void GpuMemoryBufferPool::Return(std::unique_ptr<GpuMemoryBuffer> buffer) {
  std::lock_guard<std::mutex> hold(lock_);
  if (buffer && free_.size() < kMaxFree) free_.push_back(std::move(buffer));
}

}  // namespace media
