// The framework's per-frame interfaces between a page's renderer and the browser, with their
// method ids and payloads; the renderer and the browser share these definitions.
#ifndef BRONTILE_RUNTIME_COMMON_FRAMEWORK_INTERFACES_H_
#define BRONTILE_RUNTIME_COMMON_FRAMEWORK_INTERFACES_H_

#include <cstdint>
#include <string>

#include "engine/common/channel_message.h"
#include "engine/common/serialized_value_message.h"

namespace runtime {

// Renderer to browser, bound by the renderer on the frame's channel.
inline constexpr char kFrameworkBrowserInterface[] = "brontile.FrameworkBrowser";

enum FrameworkBrowserMethod : uint32_t {
  // internal, channel, arguments
  kSendMessageMethod = 1,
  // internal, channel, arguments -> result (asynchronous)
  kInvokeMethod = 2,
  // channel, message with ports
  kPostMessageMethod = 3,
  // internal, channel, arguments -> result (synchronous)
  kSendMessageSyncMethod = 4,
  // channel, arguments
  kSendMessageToHostMethod = 5,
};

// SendMessage, Invoke and SendMessageSync carry {internal, channel, arguments}; SendMessageToHost
// {channel, arguments} (`internal` is then not written and reads as false).
struct FrameworkChannelMessage {
  bool internal = false;
  std::string channel;
  engine::SerializedValueMessage arguments;
};

inline void WriteFrameworkChannelMessage(uint32_t method, const FrameworkChannelMessage& message,
                                         engine::PayloadWriter* writer) {
  if (method != kSendMessageToHostMethod) writer->Bool(message.internal);
  writer->String(message.channel);
  engine::WriteSerializedValueMessage(message.arguments, writer);
}

inline bool ReadFrameworkChannelMessage(uint32_t method, engine::PayloadReader* reader,
                                        FrameworkChannelMessage* message) {
  message->internal = false;
  if (method != kSendMessageToHostMethod && !reader->Bool(&message->internal)) return false;
  return reader->String(&message->channel) && engine::ReadSerializedValueMessage(reader, &message->arguments) &&
         reader->AtEnd();
}

// PostMessage carries {channel, message with its ports}.
inline void WriteFrameworkPostMessage(const std::string& channel, engine::TransferableValueMessage* message,
                                      engine::PayloadWriter* writer) {
  writer->String(channel);
  engine::WriteTransferableValueMessage(message, writer);
}

inline bool ReadFrameworkPostMessage(engine::PayloadReader* reader, std::string* channel,
                                     engine::TransferableValueMessage* message) {
  return reader->String(channel) && engine::ReadTransferableValueMessage(reader, message) && reader->AtEnd();
}

// The replies of Invoke and SendMessageSync: the result's serialized value.
inline std::string WriteFrameworkReply(const engine::SerializedValueMessage& result) {
  engine::PayloadWriter writer;
  engine::WriteSerializedValueMessage(result, &writer);
  return writer.TakeBytes();
}

inline bool ReadFrameworkReply(const std::string& payload, engine::SerializedValueMessage* result) {
  engine::PayloadReader reader(payload);
  return engine::ReadSerializedValueMessage(&reader, result) && reader.AtEnd();
}

// Browser to renderer, bound by the browser on the frame's channel.
inline constexpr char kFrameworkRendererInterface[] = "brontile.FrameworkRenderer";

enum FrameworkRendererMethod : uint32_t {
  // internal, channel, arguments (as SendMessage)
  kDeliverMessageMethod = 1,
  // channel, message with ports (as PostMessage)
  kDeliverPostMessageMethod = 2,
  // handle (a wrapped file descriptor) -> bool
  kWriteHeapSnapshotMethod = 3,
};

// The key of the framework's private messaging object on a context's global object (an engine
// private symbol of this name); the page-side set-up script installs it.
inline constexpr char kPrivateMessagingKey[] = "brontile:messaging";
// The private boolean that marks an iframe element as an embedded page.
inline constexpr char kEmbeddedPageMarkerKey[] = "brontile:embeddedPage";
// The private value on the framework context's global object that the main world's embedded-page
// script receives, bridged, as frameworkApi.embeddedPageInternals.
inline constexpr char kEmbeddedPageInternalsKey[] = "brontile:embeddedPageInternals";

inline void WriteDeliverMessage(const FrameworkChannelMessage& message, engine::PayloadWriter* writer) {
  WriteFrameworkChannelMessage(kSendMessageMethod, message, writer);
}
inline bool ReadDeliverMessage(engine::PayloadReader* reader, FrameworkChannelMessage* message) {
  return ReadFrameworkChannelMessage(kSendMessageMethod, reader, message);
}

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_FRAMEWORK_INTERFACES_H_
