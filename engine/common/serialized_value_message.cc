#include "engine/common/serialized_value_message.h"

#include <sys/random.h>

#include <cstring>

#include "base/logging.h"
#include "ipc/core/core.h"

namespace engine {
namespace {

// A message may carry this many ports at the most; more is a malformed message.
constexpr uint32_t kMaxPorts = 1024;

}  // namespace

const SenderClusterToken& GetSenderClusterToken() {
  static const SenderClusterToken token = [] {
    SenderClusterToken made{};
    size_t filled = 0;
    while (filled < made.size()) {
      const ssize_t n = ::getrandom(made.data() + filled, made.size() - filled, 0);
      CHECK(n > 0) << "no random bytes for the sender-cluster token";
      filled += static_cast<size_t>(n);
    }
    return made;
  }();
  return token;
}

SenderClusterToken SerializedValueMessage::sender_cluster_token() const {
  SenderClusterToken token;
  std::memcpy(token.data(), identifiers.data() + identifiers.size() - token.size(), token.size());
  return token;
}

void SerializedValueMessage::set_sender_cluster_token(const SenderClusterToken& token) {
  std::memcpy(identifiers.data() + identifiers.size() - token.size(), token.data(), token.size());
}

void InitSerializedValueMessage(SerializedValueMessage* message) { *message = SerializedValueMessage(); }

void MoveSerializedValueMessage(SerializedValueMessage* to, SerializedValueMessage* from) {
  DestroySerializedValueMessage(to);
  *to = std::move(*from);
  // The view moves with the bytes it points into (a vector's storage survives the move).
  InitSerializedValueMessage(from);
}

void DestroySerializedValueMessage(SerializedValueMessage* message) {
  for (ipc::core::IpcHandle handle : message->blob_handles) {
    if (handle) ipc::core::Close(handle);
  }
  InitSerializedValueMessage(message);
}

void InitTransferableValueMessage(TransferableValueMessage* message) {
  InitSerializedValueMessage(&message->message);
  message->ports.clear();
}

void MoveTransferableValueMessage(TransferableValueMessage* to, TransferableValueMessage* from) {
  MoveSerializedValueMessage(&to->message, &from->message);
  to->ports = std::move(from->ports);
  from->ports.clear();
}

void DestroyTransferableValueMessage(TransferableValueMessage* message) {
  DestroySerializedValueMessage(&message->message);
  message->ports.clear();
}

void WriteSerializedValueMessage(const SerializedValueMessage& message, PayloadWriter* writer) {
  writer->String(std::string_view(reinterpret_cast<const char*>(message.encoded_data), message.encoded_size));
  const SenderClusterToken token = message.sender_cluster_token();
  writer->String(std::string_view(reinterpret_cast<const char*>(token.data()), token.size()));
  writer->U32(message.flags);
}

bool ReadSerializedValueMessage(PayloadReader* reader, SerializedValueMessage* message) {
  std::string bytes, token;
  uint32_t flags = 0;
  if (!reader->String(&bytes) || !reader->String(&token) || token.size() != kSenderClusterTokenSize ||
      !reader->U32(&flags))
    return false;
  InitSerializedValueMessage(message);
  message->owned_bytes.assign(bytes.begin(), bytes.end());
  message->encoded_data = message->owned_bytes.data();
  message->encoded_size = message->owned_bytes.size();
  SenderClusterToken cluster;
  std::memcpy(cluster.data(), token.data(), cluster.size());
  message->set_sender_cluster_token(cluster);
  message->flags = flags;
  return true;
}

void WriteTransferableValueMessage(TransferableValueMessage* message, PayloadWriter* writer) {
  WriteSerializedValueMessage(message->message, writer);
  writer->U32(static_cast<uint32_t>(message->ports.size()));
  for (MessagePortEndpoint& port : message->ports) writer->Handle(port.TakeHandle());
  message->ports.clear();
}

bool ReadTransferableValueMessage(PayloadReader* reader, TransferableValueMessage* message) {
  InitTransferableValueMessage(message);
  if (!ReadSerializedValueMessage(reader, &message->message)) return false;
  uint32_t count = 0;
  if (!reader->U32(&count) || count > kMaxPorts) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ipc::core::IpcHandle handle = 0;
    if (!reader->Handle(&handle)) return false;
    message->ports.emplace_back(handle);
  }
  return true;
}

bool WritePortMessage(ipc::core::IpcHandle pipe, TransferableValueMessage* message) {
  PayloadWriter writer;
  WriteTransferableValueMessage(message, &writer);
  std::vector<ipc::core::IpcHandle>& handles = writer.handles();
  const std::string bytes = writer.TakeBytes();
  auto close_all = [&handles] {
    for (ipc::core::IpcHandle handle : handles) ipc::core::Close(handle);
  };
  ipc::core::MessageHandle handle = 0;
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
  if (written == ipc::core::kInvalidArgument || written == ipc::core::kOutOfRange) {
    ipc::core::DestroyMessage(handle);  // not taken: the handles go with it
    return false;
  }
  return written == ipc::core::kOk;
}

PortMessageRead ReadPortMessage(ipc::core::IpcHandle pipe, TransferableValueMessage* message) {
  ipc::core::MessageHandle received = 0;
  const uint32_t result = ipc::core::ReadMessage(pipe, nullptr, &received);
  if (result == ipc::core::kShouldWait) return PortMessageRead::kEmpty;
  if (result != ipc::core::kOk) return PortMessageRead::kClosed;
  const void* bytes = nullptr;
  uint32_t num_bytes = 0, num_handles = 0;
  std::vector<ipc::core::IpcHandle> handles;
  uint32_t sized = ipc::core::GetMessageData(received, &bytes, &num_bytes, nullptr, &num_handles);
  if (sized == ipc::core::kResourceExhausted) {
    handles.resize(num_handles);
    sized = ipc::core::GetMessageData(received, &bytes, &num_bytes, handles.data(), &num_handles);
  }
  if (sized != ipc::core::kOk) {
    ipc::core::DestroyMessage(received);
    return PortMessageRead::kMalformed;
  }
  const std::string payload(static_cast<const char*>(bytes), num_bytes);
  ipc::core::DestroyMessage(received);
  PayloadReader reader(payload, &handles);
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
