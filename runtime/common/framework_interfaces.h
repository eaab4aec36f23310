// The framework's per-frame interfaces between a page's renderer and the browser, with their
// method ids and payloads; the renderer and the browser share these definitions.
#ifndef BRONTILE_RUNTIME_COMMON_FRAMEWORK_INTERFACES_H_
#define BRONTILE_RUNTIME_COMMON_FRAMEWORK_INTERFACES_H_

#include <cstdint>
#include <string>
#include <vector>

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
//
// The readers below leave the serialized values in the payload they read (nothing is copied): a
// value read is good while that payload lives, which is while its frame is dispatched, and is
// deserialised there.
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
  return reader->String(&message->channel) && engine::ReadSerializedValueMessageInPlace(reader, &message->arguments) &&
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
  return reader->String(channel) && engine::ReadTransferableValueMessageInPlace(reader, message) && reader->AtEnd();
}

// The replies of Invoke and SendMessageSync: the result's serialized value (read in place, good
// while `payload` lives).
inline std::string WriteFrameworkReply(const engine::SerializedValueMessage& result) {
  engine::PayloadWriter writer;
  engine::WriteSerializedValueMessage(result, &writer);
  return writer.TakeBytes();
}

inline bool ReadFrameworkReply(const std::string& payload, engine::SerializedValueMessage* result) {
  engine::PayloadReader reader(payload);
  return engine::ReadSerializedValueMessageInPlace(&reader, result) && reader.AtEnd();
}

// Browser to renderer, asked of the renderer process on a pipe of its own
// (RendererHost::GetExposedInterface): the renderer's text service. Strings are UTF-8.
inline constexpr char kTextServiceInterface[] = "brontile.TextService";

enum TextServiceMethod : uint32_t {
  // count, that many languages, dictionary folder (may be empty) -> count of languages loaded
  kTextServiceUseLanguagesMethod = 0,
  // word -> correct, count, that many suggestions
  kTextServiceCheckWordMethod = 1,
  // count, that many words: the user's own words, spelled correctly from now on (the list replaces
  // the last one) -> nothing
  kTextServiceUseCustomWordsMethod = 2,
};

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

// Renderer to browser, bound by the renderer on the frame's channel: facts about the frame's page
// that the browser's window needs.
inline constexpr char kFrameUtilityInterface[] = "brontile.FrameUtility";

enum FrameUtilityMethod : uint32_t {
  // u32 count, then per region: bool draggable, i32 x, y, width, height
  kUpdateDraggableRegionsMethod = 1,
  // nothing: the first visually non-empty layout
  kFirstMeaningfulLayoutMethod = 2,
  // u64 (the bits of a double): the page's new zoom level; one-way
  kSetFrameZoomLevelMethod = 3,
  // nothing; the reply is u64 (the bits of a double): the page's zoom level
  kGetFrameZoomLevelMethod = 4,
};

// One draggable region of a document, in window coordinates.
struct DragRegionRecord {
  bool draggable = true;
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const DragRegionRecord&) const = default;
};

inline void WriteDragRegionRecords(const std::vector<DragRegionRecord>& regions, engine::PayloadWriter* writer) {
  writer->U32(static_cast<uint32_t>(regions.size()));
  for (const DragRegionRecord& region : regions)
    writer->Bool(region.draggable).I32(region.x).I32(region.y).I32(region.width).I32(region.height);
}

// False (and `regions` partly filled) when the payload is short or longer than its count says.
inline bool ReadDragRegionRecords(engine::PayloadReader* reader, std::vector<DragRegionRecord>* regions) {
  regions->clear();
  uint32_t count = 0;
  if (!reader->U32(&count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    DragRegionRecord region;
    if (!reader->Bool(&region.draggable) || !reader->I32(&region.x) || !reader->I32(&region.y) ||
        !reader->I32(&region.width) || !reader->I32(&region.height))
      return false;
    regions->push_back(region);
  }
  return reader->AtEnd();
}

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_FRAMEWORK_INTERFACES_H_
