/*
 * Owns one end of a message pipe: Attach closes the handle held before taking another, and
 * assignment by move goes through it.
 */
#include "engine/common/message_port_endpoint.h"

#include "ipc/core/core.h"

namespace engine {

MessagePortEndpoint& MessagePortEndpoint::operator=(MessagePortEndpoint&& other) noexcept {
  if (this != &other) Attach(other.TakeHandle());
  return *this;
}

std::pair<MessagePortEndpoint, MessagePortEndpoint> MessagePortEndpoint::CreatePair() {
  ipc::core::IpcHandle a = 0, b = 0;
  // On failure both returned endpoints are default-constructed, so callers must check them.
  if (ipc::core::CreateMessagePipe(nullptr, &a, &b) != ipc::core::kOk) return {};
  return {MessagePortEndpoint(a), MessagePortEndpoint(b)};
}

void MessagePortEndpoint::Attach(ipc::core::IpcHandle pipe) {
  reset();
  pipe_ = pipe;
}

void MessagePortEndpoint::reset() {
  if (pipe_) ipc::core::Close(pipe_);
  pipe_ = 0;
}

}  // namespace engine
