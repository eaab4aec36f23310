/*
 * Converts a script value, with the ports, records and items that travel with it, between an
 * in-memory message and its wire record. Writing takes the port endpoints out of their holders, so
 * afterwards the message no longer carries those ports; reading consumes the wire record and
 * builds new holders around its pipes. Empty lists and default states are mostly sent as absent
 * fields, which the reader turns back into empty ones. Moving expects a target whose embedded
 * message is empty, so move assignment destroys the old contents first.
 */
#include "render_common/messaging/transferable_value_message.h"

namespace render_common {
namespace wire = ipc::bindings;
namespace {

std::optional<wire::PortEndpointWire> PortToWire(MessagePortEndpoint endpoint) {
  // An endpoint with neither pipe nor id becomes a null array element, which DeserializePortArray
  // reads back as an empty endpoint, so the other ports keep their positions.
  if (endpoint.pipe_handle == 0 && !endpoint.has_id()) return std::nullopt;
  wire::PortEndpointWire out;
  // The exchange zeroes the local handle, so the pipe belongs to the wire endpoint alone when
  // `endpoint` is destroyed.
  out.pipe = wire::InterfaceEndpoint(std::exchange(endpoint.pipe_handle, 0));
  out.id_high = endpoint.id.high;
  out.id_low = endpoint.id.low;
  out.sequence_number = endpoint.sequence_number;
  // What stays in `endpoint` is only its id: the wire carries the port on, so it is not retired.
  endpoint.id = PortId();
  endpoint.sequence_number = 0;
  return out;
}

wire::PortEndpointArray PortsToWire(const std::vector<MessagePortHandle>& handles) {
  // No ports is sent as an absent array, not an empty one; the reader makes an empty list of
  // either.
  if (handles.empty()) return std::nullopt;
  wire::PortEndpointArray out;
  out.emplace();
  for (MessagePortEndpoint& endpoint : EndpointsFromPortHandles(handles)) out->push_back(PortToWire(std::move(endpoint)));
  return out;
}

}  // namespace

void MoveExtraState(ExtraState* target, ExtraState* source) {
  target->Clear();
  std::swap(target->part_16, source->part_16);
  std::swap(target->part_32, source->part_32);
}

TransferableValueMessage::TransferableValueMessage(TransferableValueMessage&& source) noexcept {
  MoveTransferableValueMessage(this, &source);
}

TransferableValueMessage& TransferableValueMessage::operator=(TransferableValueMessage&& source) noexcept {
  // Without this test a self-assignment would destroy the very contents it is about to move.
  if (this != &source) {
    DestroyTransferableValueMessage(this);
    MoveTransferableValueMessage(this, &source);
  }
  return *this;
}

TransferableValueMessage::~TransferableValueMessage() { DestroyTransferableValueMessage(this); }

void InitTransferableValueMessage(TransferableValueMessage* message) {
  InitSerializedValueMessage(&message->message);
  ClearPortHandleVector(&message->ports);
  ClearPortHandleVector(&message->secondary_ports);
  message->transferred_records.clear();
  message->transferred_items.clear();
  message->extra_state.Clear();
  message->extra_value = 0;
  message->optional_value.reset();
}

void MoveTransferableValueMessage(TransferableValueMessage* target, TransferableValueMessage* source) {
  MoveSerializedValueMessage(&target->message, &source->message);
  target->ports = std::move(source->ports);
  // The standard leaves a moved-from vector's contents unspecified, so each clear() makes sure
  // that the source list ends empty.
  source->ports.clear();
  target->secondary_ports = std::move(source->secondary_ports);
  source->secondary_ports.clear();
  target->transferred_records = std::move(source->transferred_records);
  source->transferred_records.clear();
  target->transferred_items = std::move(source->transferred_items);
  source->transferred_items.clear();
  MoveExtraState(&target->extra_state, &source->extra_state);
  target->extra_value = source->extra_value;
  target->optional_value = source->optional_value;
}

// Leaves extra_value and optional_value as they are; Init resets them and Move overwrites them.
void DestroyTransferableValueMessage(TransferableValueMessage* message) {
  message->extra_state.Clear();
  // Swapping with a fresh vector gives the storage back, which clear() would not do.
  std::vector<TransferredItem>().swap(message->transferred_items);
  while (!message->transferred_records.empty()) message->transferred_records.pop_back();
  std::vector<std::unique_ptr<TransferredRecord>>().swap(message->transferred_records);
  ClearPortHandleVector(&message->secondary_ports);
  ClearPortHandleVector(&message->ports);
  DestroySerializedValueMessage(&message->message);
}

void ClearPortHandleVector(std::vector<MessagePortHandle>* handles) {
  if (handles->capacity() == 0) return;
  for (MessagePortHandle& handle : *handles) ReleaseSharedMessagePortEndpoint(&handle);
  std::vector<MessagePortHandle>().swap(*handles);
}

void DeserializePortArray(wire::PortEndpointArray* in, std::vector<MessagePortEndpoint>* out) {
  // Clearing before the resize makes each slot a fresh endpoint, so a null element cannot leave an
  // old port in its place.
  out->clear();
  if (!*in) return;
  out->resize((*in)->size());
  for (size_t i = 0; i < (*in)->size(); ++i) {
    std::optional<wire::PortEndpointWire>& element = (**in)[i];
    if (!element) continue;
    // release() takes the pipe out of the wire element, which then no longer owns it.
    MessagePortEndpoint endpoint(element->pipe.release(), PortId{element->id_high, element->id_low},
                                 element->sequence_number);
    MoveAssignMessagePortEndpoint(&(*out)[i], &endpoint);
  }
}

bool ReadTransferableValueMessage(wire::TransferableValueMessageWire* in, TransferableValueMessage* message) {
  // 1. The embedded message, when there is one.
  if (in->message && !ReadSerializedValueMessage(&*in->message, &message->message)) return false;
  // 2, 3. Records and items; absent arrays empty them.
  while (message->transferred_records.size() > in->records.size()) message->transferred_records.pop_back();
  // After the pops this can only grow the list; new slots are null until the loop fills them.
  message->transferred_records.resize(in->records.size());
  for (size_t i = 0; i < in->records.size(); ++i) {
    message->transferred_records[i] =
        std::make_unique<TransferredRecord>(TransferredRecord{in->records[i].kind, in->records[i].value});
  }
  if (in->items) {
    message->transferred_items = std::move(*in->items);
  } else {
    message->transferred_items.clear();
  }
  // 4, 5. The ports, into temporaries first.
  std::vector<MessagePortEndpoint> ports, secondary_ports;
  DeserializePortArray(&in->ports, &ports);
  DeserializePortArray(&in->secondary_ports, &secondary_ports);
  // 6, 7. The extra state and the optional value.
  if (in->extra_state) {
    message->extra_state = {in->extra_state->part_16, in->extra_state->part_32};
  } else {
    message->extra_state.Clear();
  }
  if (in->optional_value) {
    message->optional_value = in->optional_value->value;
  } else {
    message->optional_value.reset();
  }
  // 8. The ports replace the lists, each endpoint in a holder of its own.
  message->ports = PortHandlesFromEndpoints(std::move(ports));
  message->secondary_ports = PortHandlesFromEndpoints(std::move(secondary_ports));
  // 9.
  message->extra_value = in->extra_value;
  return true;
}

bool ReadTransferableValueMessage(const wire::PayloadReader& reader, uint64_t at, TransferableValueMessage* message) {
  wire::TransferableValueMessageWire in;
  // Decoding into a local record first means that a struct which fails to decode leaves `message`
  // untouched.
  if (!wire::ReadTransferableValueMessageWire(reader, at, &in)) return false;
  return ReadTransferableValueMessage(&in, message);
}

wire::TransferableValueMessageWire TransferableValueMessageToWire(TransferableValueMessage* message) {
  wire::TransferableValueMessageWire out;
  out.message = SerializedValueMessageToWire(&message->message);
  // Each pointer is dereferenced, so the list must hold no null; the reader keeps to this by
  // allocating a record per wire entry.
  for (const std::unique_ptr<TransferredRecord>& record : message->transferred_records)
    out.records.push_back({record->kind, record->value});
  // Copied, not moved: unlike the ports, the items stay in the message.
  if (!message->transferred_items.empty()) out.items = message->transferred_items;
  out.ports = PortsToWire(message->ports);
  out.secondary_ports = PortsToWire(message->secondary_ports);
  // A default state is left out, and the reader clears its state when the field is absent, so the
  // two sides agree.
  if (message->extra_state != ExtraState()) {
    out.extra_state = wire::ExtraStateWire{message->extra_state.part_16, message->extra_state.part_32};
  }
  // Presence is kept apart from value: a set 0 is sent as a field holding 0, an unset value as no
  // field.
  if (message->optional_value) out.optional_value = wire::OptionalValueWire{*message->optional_value};
  out.extra_value = message->extra_value;
  return out;
}

void SerializeTransferableValueMessage(TransferableValueMessage* message, wire::PayloadFragment* fragment) {
  wire::TransferableValueMessageWire out = TransferableValueMessageToWire(message);
  wire::SerializeTransferableValueMessageWire(out, fragment);
}

}  // namespace render_common
