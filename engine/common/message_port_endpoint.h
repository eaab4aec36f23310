// One end of a message port's pipe, outside any script context: what a port becomes when it is
// detached from its context to travel, and what a context attaches to make a port again. The
// endpoint owns its pipe handle and closes it when destroyed or reset.
#ifndef BRONTILE_ENGINE_COMMON_MESSAGE_PORT_ENDPOINT_H_
#define BRONTILE_ENGINE_COMMON_MESSAGE_PORT_ENDPOINT_H_

#include <utility>

#include "ipc/core/driver_object.h"

namespace engine {

class MessagePortEndpoint {
 public:
  MessagePortEndpoint() = default;
  explicit MessagePortEndpoint(ipc::core::IpcHandle pipe) : pipe_(pipe) {}
  MessagePortEndpoint(MessagePortEndpoint&& other) noexcept : pipe_(std::exchange(other.pipe_, 0)) {}
  MessagePortEndpoint& operator=(MessagePortEndpoint&& other) noexcept;
  MessagePortEndpoint(const MessagePortEndpoint&) = delete;
  MessagePortEndpoint& operator=(const MessagePortEndpoint&) = delete;
  ~MessagePortEndpoint() { reset(); }

  // Two entangled endpoints; both invalid when no pipe can be made.
  static std::pair<MessagePortEndpoint, MessagePortEndpoint> CreatePair();

  bool is_valid() const { return pipe_ != 0; }
  ipc::core::IpcHandle handle() const { return pipe_; }
  // Gives the handle up (the endpoint becomes invalid).
  ipc::core::IpcHandle TakeHandle() { return std::exchange(pipe_, 0); }
  // Attaches a detached handle back; an earlier one is closed.
  void Attach(ipc::core::IpcHandle pipe);
  void reset();

 private:
  ipc::core::IpcHandle pipe_ = 0;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_MESSAGE_PORT_ENDPOINT_H_
