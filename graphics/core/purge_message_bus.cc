/*
 * Delivers each posted key to all registered inboxes, where it waits until the owner takes it.
 * Registration and posting share the bus lock, while each inbox guards its own messages with a
 * second lock. Posting takes the bus lock first and then the inbox lock, so code holding an inbox
 * lock must not call into the bus.
 */
#include "graphics/core/purge_message_bus.h"

#include <algorithm>
#include <utility>

namespace graphics {
namespace {

struct PurgeMessageBus {
  SemaphoreLock lock;
  std::vector<PurgeMessageInbox*> inboxes;
};

// Made once, never destroyed, so that storages dying during process exit can still post.
PurgeMessageBus& GetBus() {
  static PurgeMessageBus* bus = new PurgeMessageBus;
  return *bus;
}

}  // namespace

PurgeMessageInbox::PurgeMessageInbox(uint32_t owner_id) : owner_id_(owner_id) {
  PurgeMessageBus& bus = GetBus();
  SemaphoreLockHolder hold(bus.lock);
  bus.inboxes.push_back(this);
}

PurgeMessageInbox::~PurgeMessageInbox() {
  PurgeMessageBus& bus = GetBus();
  // Waits for a post in progress, which keeps the raw pointers on the bus valid while they are
  // used.
  SemaphoreLockHolder hold(bus.lock);
  auto it = std::find(bus.inboxes.begin(), bus.inboxes.end(), this);
  if (it != bus.inboxes.end()) bus.inboxes.erase(it);
}

void PurgeMessageInbox::Append(uint64_t key) {
  SemaphoreLockHolder hold(lock_);
  messages_.push_back(key);
}

std::vector<uint64_t> PurgeMessageInbox::TakeMessages() {
  SemaphoreLockHolder hold(lock_);
  return std::exchange(messages_, {});
}

void PostPurgeMessage(uint64_t key) {
  PurgeMessageBus& bus = GetBus();
  SemaphoreLockHolder hold(bus.lock);
  for (PurgeMessageInbox* inbox : bus.inboxes) inbox->Append(key);
}

void PostBitmapPurgeMessage(uint32_t generation_id) {
  PostPurgeMessage(MakePurgeKey(kBitmapPurgeTag, generation_id));
}

}  // namespace graphics
