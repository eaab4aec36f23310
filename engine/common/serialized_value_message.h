// The records a serialized script value travels in between processes: the bytes with what goes
// along with them, and the same plus transferred message ports. Each record owns what it holds;
// Init*, Move* and Destroy* are their zero-initialisation, move and release.
#ifndef BRONTILE_ENGINE_COMMON_SERIALIZED_VALUE_MESSAGE_H_
#define BRONTILE_ENGINE_COMMON_SERIALIZED_VALUE_MESSAGE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/channel_message.h"
#include "engine/common/message_port_endpoint.h"

namespace engine {

inline constexpr size_t kSenderClusterTokenSize = 16;
using SenderClusterToken = std::array<uint8_t, kSenderClusterTokenSize>;

// The one sender-cluster token of this process: 16 random bytes, made on first use.
const SenderClusterToken& GetSenderClusterToken();

// Bytes that grow without being zero-filled first: a serializer writes every byte it asks for.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using MessageBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

struct SerializedValueMessage {
  // A view of the encoded bytes; after a serialisation it points into `owned_bytes`.
  const uint8_t* encoded_data = nullptr;
  size_t encoded_size = 0;
  MessageBytes owned_bytes;
  std::vector<ipc::core::IpcHandle> blob_handles;
  std::optional<std::string> sender_origin;
  // The identifier block; its last 16 bytes are the sender-cluster token.
  std::array<uint8_t, 32> identifiers{};
  uint32_t flags = 0;
  std::vector<std::string> file_system_access_tokens;

  SenderClusterToken sender_cluster_token() const;
  void set_sender_cluster_token(const SenderClusterToken& token);
};

struct TransferableValueMessage {
  SerializedValueMessage message;
  std::vector<MessagePortEndpoint> ports;
};

void InitSerializedValueMessage(SerializedValueMessage* message);
void MoveSerializedValueMessage(SerializedValueMessage* to, SerializedValueMessage* from);
void DestroySerializedValueMessage(SerializedValueMessage* message);
void InitTransferableValueMessage(TransferableValueMessage* message);
void MoveTransferableValueMessage(TransferableValueMessage* to, TransferableValueMessage* from);
void DestroyTransferableValueMessage(TransferableValueMessage* message);

// On a channel: the bytes, the sender-cluster token and the flags; the receiver owns what it
// reads (its view points into its own bytes). Ports travel as handles.
void WriteSerializedValueMessage(const SerializedValueMessage& message, PayloadWriter* writer);
bool ReadSerializedValueMessage(PayloadReader* reader, SerializedValueMessage* message);
// Takes the message's ports over (their handles go with the payload).
void WriteTransferableValueMessage(TransferableValueMessage* message, PayloadWriter* writer);
bool ReadTransferableValueMessage(PayloadReader* reader, TransferableValueMessage* message);

// A message port's own pipe carries one transferable value per pipe message, its ports as the
// message's handles. Writing takes the ports over (closed when the write fails); false when the
// pipe refused the message.
bool WritePortMessage(ipc::core::IpcHandle pipe, TransferableValueMessage* message);
enum class PortMessageRead { kMessage, kEmpty, kClosed, kMalformed };
// kEmpty: nothing to read yet; kClosed: the peer is gone; kMalformed: a message that is not a
// port message was read and dropped (its handles closed).
PortMessageRead ReadPortMessage(ipc::core::IpcHandle pipe, TransferableValueMessage* message);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_SERIALIZED_VALUE_MESSAGE_H_
