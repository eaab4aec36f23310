// The records a serialized script value travels in between processes (the rendering-engine
// common library's), and their form on a frame channel and on a message port's own pipe.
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
#include "render_common/messaging/serialized_value_message.h"
#include "render_common/messaging/transferable_value_message.h"

namespace engine {

inline constexpr size_t kSenderClusterTokenSize = 16;
using SenderClusterToken = std::array<uint8_t, kSenderClusterTokenSize>;

// The one sender-cluster token of this process: 16 random bytes, made on first use.
const SenderClusterToken& GetSenderClusterToken();

using render_common::MessageBytes;
using render_common::SerializedValueMessage;
using render_common::TransferableValueMessage;
using render_common::InitSerializedValueMessage;
using render_common::MoveSerializedValueMessage;
using render_common::DestroySerializedValueMessage;
using render_common::InitTransferableValueMessage;
using render_common::MoveTransferableValueMessage;
using render_common::DestroyTransferableValueMessage;

// The sender context id a message of this process carries: its sender-cluster token.
render_common::SenderContextId SenderClusterContextId();
SenderClusterToken SenderClusterTokenOf(const SerializedValueMessage& message);

// The most ports one message may carry: as many handles as one message between processes holds.
// A sender refuses more (TooManyPortsText says why) before it detaches any; a reader takes more
// as a malformed message.
inline constexpr size_t kMaxMessagePorts = 4096;
std::string TooManyPortsText(size_t count);

// A message's ports on a channel: their count, then each port's pipe as a handle. Writing takes
// the pipes over (the list is left empty). Reading answers false for a count over kMaxMessagePorts
// or a handle the payload does not carry (an index past its handles, or one named twice); the
// endpoints read before it close with the list. What follows the ports is the caller's to read.
void WriteMessagePorts(std::vector<MessagePortEndpoint>* ports, PayloadWriter* writer);
bool ReadMessagePorts(PayloadReader* reader, std::vector<MessagePortEndpoint>* ports);

// A transferable message's ports as endpoints, taken out of their holders (the list is left
// empty), and one endpoint added as a port of its own.
std::vector<MessagePortEndpoint> TakePortEndpoints(TransferableValueMessage* message);
void AddPortEndpoint(TransferableValueMessage* message, MessagePortEndpoint endpoint);

// On a channel: the bytes, the sender context id and the carried flags; the receiver owns what it
// reads (its view points into its own bytes). Ports travel as handles.
void WriteSerializedValueMessage(const SerializedValueMessage& message, PayloadWriter* writer);
bool ReadSerializedValueMessage(PayloadReader* reader, SerializedValueMessage* message);
// The same without a copy: the message owns no bytes, its view points into the reader's payload,
// which must outlive it (a message read while its frame is dispatched and deserialised there).
bool ReadSerializedValueMessageInPlace(PayloadReader* reader, SerializedValueMessage* message);
// Takes the message's ports over (their handles go with the payload).
void WriteTransferableValueMessage(TransferableValueMessage* message, PayloadWriter* writer);
bool ReadTransferableValueMessage(PayloadReader* reader, TransferableValueMessage* message);
// Its bytes in place, as ReadSerializedValueMessageInPlace; the ports are taken over as above.
bool ReadTransferableValueMessageInPlace(PayloadReader* reader, TransferableValueMessage* message);

// A message port's own pipe carries one transferable value per pipe message, its ports as the
// message's handles. Writing takes the ports over (closed when the write fails); false when the
// pipe refused the message.
bool WritePortMessage(ipc::core::IpcHandle pipe, TransferableValueMessage* message);
enum class PortMessageRead { kMessage, kEmpty, kClosed, kMalformed };
// kEmpty: nothing to read yet; kClosed: the peer is gone; kMalformed: a message that is not a
// port message was read and dropped (its handles closed).
PortMessageRead ReadPortMessage(ipc::core::IpcHandle pipe, TransferableValueMessage* message);
// The next pipe message as it came, unread: its bytes and the handles it carries (the caller's).
// kMalformed: a message whose data could not be taken, dropped.
PortMessageRead ReadRawPortMessage(ipc::core::IpcHandle pipe, std::string* payload,
                                   std::vector<ipc::core::IpcHandle>* handles);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_SERIALIZED_VALUE_MESSAGE_H_
