// What a network context keeps of its network objects: a holder owns one, and the object is in
// its context's set from the moment the holder takes it until the holder goes. Joining, the
// object is told once of its context.
#ifndef BRONTILE_ENGINE_BROWSER_NETWORK_OBJECT_HOLDER_H_
#define BRONTILE_ENGINE_BROWSER_NETWORK_OBJECT_HOLDER_H_

#include <memory>

#include "base/memory/weak_reference.h"

namespace engine {

class NetworkContext;

class NetworkObject {
 public:
  virtual ~NetworkObject() = default;
  // Called once, right after the object joined `context`'s set.
  virtual void OnJoinedNetworkContext(NetworkContext* context) {}
};

class NetworkObjectHolder {
 public:
  // Takes `object` out of the caller's pointer and registers it with `context` (which may be null:
  // then the object is only held).
  NetworkObjectHolder(NetworkContext* context, std::unique_ptr<NetworkObject> object);
  NetworkObjectHolder(NetworkObjectHolder&& other) noexcept;
  NetworkObjectHolder& operator=(NetworkObjectHolder&& other) noexcept;
  NetworkObjectHolder(const NetworkObjectHolder&) = delete;
  NetworkObjectHolder& operator=(const NetworkObjectHolder&) = delete;
  // The object leaves its context's set (when the context is still there) and goes.
  ~NetworkObjectHolder();

  NetworkObject* get() const { return object_.get(); }

 private:
  void Release();

  base::WeakReference<NetworkContext> context_;
  std::unique_ptr<NetworkObject> object_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_NETWORK_OBJECT_HOLDER_H_
