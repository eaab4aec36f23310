/*
 * Holds the state of graphics objects in memory: byte blobs stored under GUIDs, a device's removal
 * reason, and the manager's current device. State is read and changed under the object's mutex,
 * and results leave as copies or shared pointers, so they stay valid after the lock is released.
 */
#include "platform/media/graphics_device.h"

#include <algorithm>

namespace platform {

int32_t GraphicsDeviceChild::SetPrivateData(const Guid& key, uint32_t size, const void* data) {
  // Null data is accepted with size 0, which erases the key; erasing an absent key also succeeds.
  if (size && !data) return kGraphicsInvalidArgument;
  std::lock_guard<std::mutex> hold(lock_);
  auto found = std::find_if(data_.begin(), data_.end(), [&](const auto& entry) { return entry.first == key; });
  if (size == 0) {
    if (found != data_.end()) data_.erase(found);
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> copy(bytes, bytes + size);
  if (found != data_.end())
    found->second = std::move(copy);
  else
    data_.emplace_back(key, std::move(copy));
  return 0;
}

std::vector<uint8_t> GraphicsDeviceChild::PrivateData(const Guid& key) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [stored, bytes] : data_)
    if (stored == key) return bytes;
  return {};
}

int32_t GraphicsDevice::GetDeviceRemovedReason() const {
  std::lock_guard<std::mutex> hold(lock_);
  return removed_reason_;
}

void GraphicsDevice::Remove(int32_t reason) {
  std::lock_guard<std::mutex> hold(lock_);
  // Only a negative reason is kept as given.
  removed_reason_ = reason < 0 ? reason : kGraphicsDeviceRemoved;
}

std::shared_ptr<GraphicsDevice> GraphicsDeviceManager::CurrentDevice() const {
  std::lock_guard<std::mutex> hold(lock_);
  return device_;
}

int32_t GraphicsDeviceManager::RecreateDevice() {
  std::lock_guard<std::mutex> hold(lock_);
  // A failure leaves the current device and the count untouched.
  if (recreation_failure_ < 0) return recreation_failure_;
  // Holders of the old device keep it alive through their own pointers and must ask for the
  // current one again.
  device_ = std::make_shared<GraphicsDevice>();
  ++recreations_;
  return 0;
}

void GraphicsDeviceManager::FailRecreation(int32_t code) {
  std::lock_guard<std::mutex> hold(lock_);
  // A negative code makes each recreation fail until a code of zero or above is set.
  recreation_failure_ = code;
}

int GraphicsDeviceManager::recreation_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return recreations_;
}

}  // namespace platform
