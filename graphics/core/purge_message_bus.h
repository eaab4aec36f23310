// The process-wide purge message bus. A dying source of cached data (pixel storage, a picture)
// posts a 64-bit key, (tag << 32) | id; every registered inbox receives it and its owner (a
// cache) drains the inbox at its next operation.
#ifndef BRONTILE_GRAPHICS_CORE_PURGE_MESSAGE_BUS_H_
#define BRONTILE_GRAPHICS_CORE_PURGE_MESSAGE_BUS_H_

#include <cstdint>
#include <vector>

#include "graphics/core/semaphore_lock.h"

namespace graphics {

inline constexpr uint32_t kBitmapPurgeTag = 0x626D6170;   // "bmap"
inline constexpr uint32_t kPicturePurgeTag = 0x70696374;  // "pict"

constexpr uint64_t MakePurgeKey(uint32_t tag, uint32_t id) { return (uint64_t{tag} << 32) | id; }

// Registers itself on the bus when made and leaves it when destroyed.
class PurgeMessageInbox {
 public:
  explicit PurgeMessageInbox(uint32_t owner_id = 0);
  PurgeMessageInbox(const PurgeMessageInbox&) = delete;
  PurgeMessageInbox& operator=(const PurgeMessageInbox&) = delete;
  ~PurgeMessageInbox();

  uint32_t owner_id() const { return owner_id_; }
  void Append(uint64_t key);
  // The keys received since the last call, in order of posting.
  std::vector<uint64_t> TakeMessages();

 private:
  SemaphoreLock lock_;
  std::vector<uint64_t> messages_;
  uint32_t owner_id_;
};

// Posts `key` to every registered inbox, in registration order.
void PostPurgeMessage(uint64_t key);
// Posts the bitmap purge key of a pixel-storage generation id.
void PostBitmapPurgeMessage(uint32_t generation_id);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_PURGE_MESSAGE_BUS_H_
