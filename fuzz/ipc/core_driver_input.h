// Feeds a peer's bytes to the core driver's deserialiser as a transferred object would arrive:
// the first byte picks how many descriptors come with it (a memfd region of 4 KiB, or a pipe).
// Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_IPC_CORE_DRIVER_INPUT_H_
#define BRONTILE_FUZZ_IPC_CORE_DRIVER_INPUT_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ipc/core/core_internal.h"
#include "ipc/core/driver_object.h"

namespace fuzz {

inline void FeedCoreDriverObject(const uint8_t* data, size_t size) {
  using namespace ipc::core;
  if (size < 1) return;
  const uint8_t mode = data[0];
  ++data;
  --size;
  std::vector<uint64_t> handles;
  for (int i = 0; i < (mode & 3); ++i) {
    ScopedFd fd;
    if (mode & 4) {
      int fds[2];
      if (::pipe(fds) != 0) break;
      ::close(fds[1]);
      fd.reset(fds[0]);
    } else {
      fd.reset(::memfd_create("fuzz", MFD_CLOEXEC));
      if (!fd.is_valid() || ::ftruncate(fd.get(), 4096) != 0) break;
    }
    handles.push_back(DriverObject::ToHandle(
        Ref<DriverObject>::Adopt(new WrappedPlatformHandle(std::move(fd)))));
  }
  uint64_t object = 0;
  const ipc::routing::DriverTable* driver = CoreDriver();
  if (driver->deserialize(data, size, handles.data(), handles.size(), 0, &object, 0, nullptr) ==
      0) {
    driver->close(object, 0, nullptr);
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_IPC_CORE_DRIVER_INPUT_H_
