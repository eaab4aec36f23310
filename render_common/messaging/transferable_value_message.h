// A script value with the objects whose ownership moves with it: the transferred message ports
// (two lists), transferred records and items, and three small values that the engine code which
// produces and consumes them interprets.
#ifndef BRONTILE_RENDER_COMMON_MESSAGING_TRANSFERABLE_VALUE_MESSAGE_H_
#define BRONTILE_RENDER_COMMON_MESSAGING_TRANSFERABLE_VALUE_MESSAGE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "render_common/messaging/message_port.h"
#include "render_common/messaging/serialized_value_message.h"

namespace render_common {

// A record of the engine that moves with a message.
struct TransferredRecord {
  uint32_t kind = 0;
  uint64_t value = 0;
  bool operator==(const TransferredRecord&) const = default;
};
using TransferredItem = uint64_t;

struct ExtraState {
  uint16_t part_16 = 0;
  uint32_t part_32 = 0;
  void Clear() { part_16 = 0, part_32 = 0; }
  bool operator==(const ExtraState&) const = default;
};
// Clears the target, then exchanges the parts: the source ends cleared.
void MoveExtraState(ExtraState* target, ExtraState* source);

struct TransferableValueMessage {
  TransferableValueMessage() = default;
  TransferableValueMessage(TransferableValueMessage&& source) noexcept;
  TransferableValueMessage& operator=(TransferableValueMessage&& source) noexcept;
  TransferableValueMessage(const TransferableValueMessage&) = delete;
  TransferableValueMessage& operator=(const TransferableValueMessage&) = delete;
  ~TransferableValueMessage();

  SerializedValueMessage message;
  std::vector<MessagePortHandle> ports;
  std::vector<MessagePortHandle> secondary_ports;
  std::vector<std::unique_ptr<TransferredRecord>> transferred_records;
  std::vector<TransferredItem> transferred_items;
  ExtraState extra_state;
  uint32_t extra_value = 0;
  std::optional<uint32_t> optional_value;
};

void InitTransferableValueMessage(TransferableValueMessage* message);
void MoveTransferableValueMessage(TransferableValueMessage* target, TransferableValueMessage* source);
// Items, records, secondary ports, ports (handles released), then the embedded message.
void DestroyTransferableValueMessage(TransferableValueMessage* message);
void ClearPortHandleVector(std::vector<MessagePortHandle>* handles);

// A wire array of port structs into endpoints: resized to the wire count, a null element an
// empty endpoint.
void DeserializePortArray(ipc::bindings::PortEndpointArray* in, std::vector<MessagePortEndpoint>* out);
// The wire record's values into `message` in the reader's order (consumed); false on a failed
// nested read, with the ports as they were.
bool ReadTransferableValueMessage(ipc::bindings::TransferableValueMessageWire* in, TransferableValueMessage* message);
bool ReadTransferableValueMessage(const ipc::bindings::PayloadReader& reader, uint64_t at,
                                  TransferableValueMessage* message);
// The wire record of `message`: the ports' endpoints (taken out of their holders), blobs and
// endpoints move into it.
ipc::bindings::TransferableValueMessageWire TransferableValueMessageToWire(TransferableValueMessage* message);
void SerializeTransferableValueMessage(TransferableValueMessage* message, ipc::bindings::PayloadFragment* fragment);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_MESSAGING_TRANSFERABLE_VALUE_MESSAGE_H_
