/*
 * Keeps objects registered under an id until an EndpointRecord claims them. Registration must come
 * first: the constructor looks once, removes what it finds, and ends up with either a descriptor
 * or a channel name, or with neither when the id is unknown.
 */
#include "ipc/core/small_records.h"

#include <cstring>
#include <map>
#include <mutex>
#include <variant>

#include "base/logging.h"

namespace ipc::core {

namespace {

using LaunchObject = std::variant<ScopedFd, std::vector<uint8_t>>;

struct LaunchRegistry {
  std::mutex lock;
  std::map<uint64_t, LaunchObject> objects;
};

LaunchRegistry& Registry() {
  static auto* registry = new LaunchRegistry();
  return *registry;
}

}  // namespace

void RegisterLaunchDescriptor(uint64_t id, ScopedFd fd) {
  LaunchRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  // Registering an id again replaces the earlier object, whichever kind it was, and destroys it.
  registry.objects.insert_or_assign(id, LaunchObject(std::move(fd)));
}

void RegisterLaunchBytes(uint64_t id, std::vector<uint8_t> bytes) {
  LaunchRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  registry.objects.insert_or_assign(id, LaunchObject(std::move(bytes)));
}

EndpointRecord::EndpointRecord(const uint64_t (&source)[2], bool use_launch_record) {
  source_[0] = source[0];
  source_[1] = source[1];
  CHECK(id() != 0 && id() != ~uint64_t{0}) << "endpoint id " << id() << " names nothing";
  if (!use_launch_record) return;
  LaunchObject object;
  {
    LaunchRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    auto it = registry.objects.find(id());
    if (it == registry.objects.end()) return;
    object = std::move(it->second);
    // Each object is claimed once; a second record with the same id finds nothing. Parsing then
    // works on the local object without the lock.
    registry.objects.erase(it);
  }
  if (auto* fd = std::get_if<ScopedFd>(&object)) {
    endpoint_ = std::move(*fd);
    return;
  }
  const std::vector<uint8_t>& block = std::get<std::vector<uint8_t>>(object);
  CHECK_GE(block.size(), 12u) << "endpoint name block too short";
  uint32_t length;
  std::memcpy(&length, block.data() + 8, 4);
  // A length of 3 needs exactly 12 + 6 = 18 bytes. The 64-bit product keeps a huge length from
  // wrapping into a match.
  CHECK(length != 0 && block.size() == 2 * uint64_t{length} + 12)
      << "malformed endpoint name block";
  channel_name_.resize(length);
  std::memcpy(channel_name_.data(), block.data() + 12, 2 * size_t{length});
}

}  // namespace ipc::core
