// The graphics device that the media platform shares with its decoders, and the manager that
// hands it out and makes a new one when it is lost. The Linux form keeps the device in memory:
// its health is a removal reason that tests (or a lost GPU) set.
#ifndef BRONTILE_PLATFORM_MEDIA_GRAPHICS_DEVICE_H_
#define BRONTILE_PLATFORM_MEDIA_GRAPHICS_DEVICE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell/guid.h"

namespace platform {

// Result codes: 0 success, negative failure.
inline constexpr int32_t kGraphicsDeviceRemoved = static_cast<int32_t>(0x887A0005);
inline constexpr int32_t kGraphicsInvalidArgument = static_cast<int32_t>(0x80070057);

// An object made by a device (a texture, a query), with named private data.
class GraphicsDeviceChild {
 public:
  // Stores a copy of `size` bytes under `key`; size 0 removes the entry.
  int32_t SetPrivateData(const Guid& key, uint32_t size, const void* data);
  // The bytes stored under `key`, empty when none.
  std::vector<uint8_t> PrivateData(const Guid& key) const;

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<Guid, std::vector<uint8_t>>> data_;  // guarded by lock_
};

class GraphicsDevice {
 public:
  // 0 while the device is usable, the reason it was lost afterwards.
  int32_t GetDeviceRemovedReason() const;
  // Marks the device lost with `reason` (a failure code).
  void Remove(int32_t reason);

 private:
  mutable std::mutex lock_;
  int32_t removed_reason_ = 0;  // guarded by lock_
};

class GraphicsDeviceManager {
 public:
  // The device in use, null when none was made.
  std::shared_ptr<GraphicsDevice> CurrentDevice() const;
  // Replaces the device with a new one; the failure code set by FailRecreation when refused.
  int32_t RecreateDevice();
  // Makes every later re-creation fail with `code` (0 lets them succeed again).
  void FailRecreation(int32_t code);
  int recreation_count() const;

 private:
  mutable std::mutex lock_;
  std::shared_ptr<GraphicsDevice> device_;  // guarded by lock_
  int32_t recreation_failure_ = 0;          // guarded by lock_
  int recreations_ = 0;                     // guarded by lock_
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_MEDIA_GRAPHICS_DEVICE_H_
