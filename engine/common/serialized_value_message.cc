/*
 * Carries serialized script values and the message ports that go with them, as fields of a channel
 * payload or as one message on a port's own pipe. A value is written as bytes, sender token and
 * flags, and a transferable value adds its ports after that. The pipe functions wrap the same form
 * in a pipe message with the ports as its handles. Handle ownership moves along with the ports, so
 * each failure path has to close or keep what it holds.
 */
#include "engine/common/serialized_value_message.h"

#include <sys/random.h>

#include <cstring>

#include "base/logging.h"
#include "ipc/core/core.h"

namespace engine {
// The header's limit is a plain number; this stops the build if it drifts from what one pipe
// message can hold.
static_assert(kMaxMessagePorts == ipc::core::kMaxMessageHandles);

std::string TooManyPortsText(size_t count) {
  return "The message is too large to send: it transfers " + std::to_string(count) +
         " ports, and a message carries at most " + std::to_string(kMaxMessagePorts) + ".";
}

const SenderClusterToken& GetSenderClusterToken() {
  // The static is initialised once even when several threads ask first, so the token stays the
  // same for the life of the process.
  static const SenderClusterToken token = [] {
    SenderClusterToken made{};
    size_t filled = 0;
    // getrandom may return fewer bytes than asked for, so the loop asks for the rest. A failure
    // ends the process rather than leave part of the token zero.
    while (filled < made.size()) {
      const ssize_t n = ::getrandom(made.data() + filled, made.size() - filled, 0);
      CHECK(n > 0) << "no random bytes for the sender-cluster token";
      filled += static_cast<size_t>(n);
    }
    return made;
  }();
  return token;
}

render_common::SenderContextId SenderClusterContextId() {
  static const render_common::SenderContextId id = [] {
    render_common::SenderContextId made;
    const SenderClusterToken& token = GetSenderClusterToken();
    // Bytes 0 to 7 become the first half and 8 to 15 the second, copied raw. SenderClusterTokenOf
    // copies them back the same way, so the round trip gives the same 16 bytes.
    std::memcpy(&made.first, token.data(), 8);
    std::memcpy(&made.second, token.data() + 8, 8);
    return made;
  }();
  return id;
}

SenderClusterToken SenderClusterTokenOf(const SerializedValueMessage& message) {
  SenderClusterToken token;
  std::memcpy(token.data(), &message.sender_context_id.first, 8);
  std::memcpy(token.data() + 8, &message.sender_context_id.second, 8);
  return token;
}

std::vector<MessagePortEndpoint> TakePortEndpoints(TransferableValueMessage* message) {
  std::vector<MessagePortEndpoint> endpoints = render_common::EndpointsFromPortHandles(message->ports);
  render_common::ClearPortHandleVector(&message->ports);
  return endpoints;
}

void WriteMessagePorts(std::vector<MessagePortEndpoint>* ports, PayloadWriter* writer) {
  writer->U32(static_cast<uint32_t>(ports->size()));
  // TakeHandle moves each pipe into the payload, so clearing the list afterwards drops only
  // emptied endpoints.
  for (MessagePortEndpoint& port : *ports) writer->Handle(port.TakeHandle());
  ports->clear();
}

bool ReadMessagePorts(PayloadReader* reader, std::vector<MessagePortEndpoint>* ports) {
  ports->clear();
  uint32_t count = 0;
  // The count comes from the sender, so it is bounded before the reserve: 4096 passes, 4097 fails.
  if (!reader->U32(&count) || count > kMaxMessagePorts) return false;
  ports->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ipc::core::IpcHandle handle = 0;
    // Ports read so far stay in the caller's list, which still owns them.
    if (!reader->Handle(&handle)) return false;
    ports->emplace_back(handle);
  }
  return true;
}

void AddPortEndpoint(TransferableValueMessage* message, MessagePortEndpoint endpoint) {
  // The holder is made in place first, then filled from the endpoint.
  message->ports.emplace_back();
  render_common::MakeSharedMessagePortEndpoint(&message->ports.back(), &endpoint);
}

void WriteSerializedValueMessage(const SerializedValueMessage& message, PayloadWriter* writer) {
  writer->String(std::string_view(reinterpret_cast<const char*>(message.encoded_message.data),
                                  static_cast<size_t>(message.encoded_message.length)));
  const SenderClusterToken token = SenderClusterTokenOf(message);
  writer->String(std::string_view(reinterpret_cast<const char*>(token.data()), token.size()));
  // Bit 0 is the carried flag and bit 1 the sender lock, so both set gives 3. The reader ignores
  // higher bits.
  writer->U32((message.carried_flag ? 1u : 0u) | (message.sender_lock_flag ? 2u : 0u));
}

namespace {

// The bytes, the token and the flags; `bytes` views the reader's payload.
bool ReadSerializedValueFields(PayloadReader* reader, std::string_view* bytes, SerializedValueMessage* message) {
  std::string_view token;
  uint32_t flags = 0;
  if (!reader->StringView(bytes) || !reader->StringView(&token) || token.size() != kSenderClusterTokenSize ||
      !reader->U32(&flags))
    return false;
  // Cleared only after all the fields have been read, so a record that fails here leaves the old
  // message as it was.
  DestroySerializedValueMessage(message);
  std::memcpy(&message->sender_context_id.first, token.data(), 8);
  std::memcpy(&message->sender_context_id.second, token.data() + 8, 8);
  message->carried_flag = (flags & 1u) != 0;
  message->sender_lock_flag = (flags & 2u) != 0;
  return true;
}

}  // namespace

bool ReadSerializedValueMessage(PayloadReader* reader, SerializedValueMessage* message) {
  std::string_view bytes;
  if (!ReadSerializedValueFields(reader, &bytes, message)) return false;
  message->owned_encoded_message.assign(bytes.begin(), bytes.end());
  // The view has to be set after the assign, which may have moved the owned bytes to new storage.
  message->ViewOwnedBytes();
  return true;
}

bool ReadSerializedValueMessageInPlace(PayloadReader* reader, SerializedValueMessage* message) {
  std::string_view bytes;
  if (!ReadSerializedValueFields(reader, &bytes, message)) return false;
  // No bytes are owned here, and an empty value gets a null pointer with length 0.
  message->encoded_message = {bytes.size(), bytes.empty() ? nullptr : reinterpret_cast<const uint8_t*>(bytes.data())};
  return true;
}

void WriteTransferableValueMessage(TransferableValueMessage* message, PayloadWriter* writer) {
  WriteSerializedValueMessage(message->message, writer);
  // The ports leave the message here, while its value bytes stay.
  std::vector<MessagePortEndpoint> ports = TakePortEndpoints(message);
  WriteMessagePorts(&ports, writer);
}

namespace {

bool ReadTransferableValueMessageWith(bool (*read_value)(PayloadReader*, SerializedValueMessage*),
                                      PayloadReader* reader, TransferableValueMessage* message) {
  // Unlike the value reader, this clears the message before reading, so after a failure the
  // earlier content is gone and the new value may be there without its ports.
  DestroyTransferableValueMessage(message);
  if (!read_value(reader, &message->message)) return false;
  std::vector<MessagePortEndpoint> ports;
  if (!ReadMessagePorts(reader, &ports)) return false;
  message->ports = render_common::PortHandlesFromEndpoints(std::move(ports));
  return true;
}

}  // namespace

bool ReadTransferableValueMessage(PayloadReader* reader, TransferableValueMessage* message) {
  return ReadTransferableValueMessageWith(&ReadSerializedValueMessage, reader, message);
}

bool ReadTransferableValueMessageInPlace(PayloadReader* reader, TransferableValueMessage* message) {
  return ReadTransferableValueMessageWith(&ReadSerializedValueMessageInPlace, reader, message);
}

bool WritePortMessage(ipc::core::IpcHandle pipe, TransferableValueMessage* message) {
  PayloadWriter writer;
  WriteTransferableValueMessage(message, &writer);
  // A reference into the writer, which therefore has to outlive the send.
  std::vector<ipc::core::IpcHandle>& handles = writer.handles();
  const std::string bytes = writer.TakeBytes();
  auto close_all = [&handles] {
    for (ipc::core::IpcHandle handle : handles) ipc::core::Close(handle);
  };
  ipc::core::MessageHandle handle = 0;
  // Until the append succeeds the handles are still this function's, so both early failures close
  // them one by one.
  if (ipc::core::CreateMessage(nullptr, &handle) != ipc::core::kOk) {
    close_all();
    return false;
  }
  if (ipc::core::AppendMessageData(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), handles.data(),
                                   static_cast<uint32_t>(handles.size())) != ipc::core::kOk) {
    ipc::core::DestroyMessage(handle);
    close_all();
    return false;
  }
  const uint32_t written = ipc::core::WriteMessage(pipe, handle, nullptr);
  // These two results leave the message with the caller. After any other result it has been
  // consumed, so destroying it again would be wrong even when the write failed, as when the peer
  // is gone.
  if (written == ipc::core::kInvalidArgument || written == ipc::core::kOutOfRange) {
    ipc::core::DestroyMessage(handle);  // not taken: the handles go with it
    return false;
  }
  return written == ipc::core::kOk;
}

PortMessageRead ReadRawPortMessage(ipc::core::IpcHandle pipe, std::string* payload,
                                   std::vector<ipc::core::IpcHandle>* handles) {
  ipc::core::MessageHandle received = 0;
  const uint32_t result = ipc::core::ReadMessage(pipe, nullptr, &received);
  if (result == ipc::core::kShouldWait) return PortMessageRead::kEmpty;
  if (result != ipc::core::kOk) return PortMessageRead::kClosed;
  const void* bytes = nullptr;
  uint32_t num_bytes = 0, num_handles = 0;
  handles->clear();
  // Asked first without room for handles: a message that carries none is done in this one call,
  // and one that does answers kResourceExhausted with the count to make room for.
  uint32_t sized = ipc::core::GetMessageData(received, &bytes, &num_bytes, nullptr, &num_handles);
  if (sized == ipc::core::kResourceExhausted) {
    handles->resize(num_handles);
    sized = ipc::core::GetMessageData(received, &bytes, &num_bytes, handles->data(), &num_handles);
  }
  if (sized != ipc::core::kOk) {
    ipc::core::DestroyMessage(received);
    handles->clear();
    return PortMessageRead::kMalformed;
  }
  handles->resize(num_handles);
  // The bytes belong to the pipe message, so they are copied before it is destroyed.
  payload->assign(static_cast<const char*>(bytes), num_bytes);
  ipc::core::DestroyMessage(received);
  return PortMessageRead::kMessage;
}

PortMessageRead ReadPortMessage(ipc::core::IpcHandle pipe, TransferableValueMessage* message) {
  std::string payload;
  std::vector<ipc::core::IpcHandle> handles;
  const PortMessageRead read = ReadRawPortMessage(pipe, &payload, &handles);
  if (read != PortMessageRead::kMessage) return read;
  PayloadReader reader(payload, &handles);
  // Uses the copying reader because the payload is a local that ends with this call. Bytes left
  // after the ports make the message malformed too.
  if (!ReadTransferableValueMessage(&reader, message) || !reader.AtEnd()) {
    DestroyTransferableValueMessage(message);
    for (ipc::core::IpcHandle handle : reader.TakeHandles())
      if (handle) ipc::core::Close(handle);
    return PortMessageRead::kMalformed;
  }
  for (ipc::core::IpcHandle handle : reader.TakeHandles())
      if (handle) ipc::core::Close(handle);  // extras
  return PortMessageRead::kMessage;
}

}  // namespace engine
