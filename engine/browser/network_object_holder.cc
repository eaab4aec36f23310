/*
 * Keeps ownership and registration in step: the constructor registers the object before telling it
 * of the context, and Release unregisters it while it is still alive, then frees it. The context
 * is held weakly, as it may go first.
 */
#include "engine/browser/network_object_holder.h"

#include <utility>

#include "engine/browser/network_context.h"

namespace engine {

NetworkObjectHolder::NetworkObjectHolder(NetworkContext* context, std::unique_ptr<NetworkObject> object)
    : context_(context ? context->GetWeakReference() : nullptr), object_(std::move(object)) {
  if (context && object_) {
    context->RegisterNetworkObject(object_.get());
    object_->OnJoinedNetworkContext(context);
  }
}

NetworkObjectHolder::NetworkObjectHolder(NetworkObjectHolder&& other) noexcept
    : context_(std::move(other.context_)), object_(std::move(other.object_)) {}

NetworkObjectHolder& NetworkObjectHolder::operator=(NetworkObjectHolder&& other) noexcept {
  if (this != &other) {
    Release();
    context_ = std::move(other.context_);
    object_ = std::move(other.object_);
  }
  return *this;
}

NetworkObjectHolder::~NetworkObjectHolder() { Release(); }

void NetworkObjectHolder::Release() {
  // A moved-from holder stops here, so it never unregisters the object its successor owns.
  if (!object_) return;
  if (NetworkContext* context = context_.get()) context->UnregisterNetworkObject(object_.get());
  object_.reset();
}

}  // namespace engine
