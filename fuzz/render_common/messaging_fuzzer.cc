// Arbitrary payloads as the three script-message and input-event structs, read with and without
// validation. A payload that validated and read must write back to one that validates and reads
// again alike (without validation a reader may take what the rows refuse, e.g. a blob without its
// remote, so only the reading is exercised there).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ipc/bindings/render/validators.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "render_common/input/input_event_wire.h"
#include "render_common/messaging/serialized_value_message.h"
#include "render_common/messaging/transferable_value_message.h"

namespace {

namespace wire = ipc::bindings;
using Validator = bool (*)(const void*, wire::ValidationContext*);

// The input becomes the payload of an otherwise empty message. Allocate gives an offset, not a
// pointer, so it is added to the data() asked for after the allocation. An empty input skips the
// copy, as its data pointer may be null.
wire::Message MessageOf(const uint8_t* data, size_t size) {
  wire::Message message(0, 0);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
  if (size != 0) std::memcpy(message.data() + at, data, size);
  return message;
}

bool Valid(const wire::Message& message, Validator validator) {
  wire::ValidationContext context(message.data(), message.size(), message.handle_count());
  // Claims start at the payload's first byte, the same offset the readers get as their start.
  context.claimed_end = wire::kMessageHeaderSize;
  return validator(message.payload(), &context);
}

// The fragment points at the local message, so the callback must finish with it before returning.
template <typename Write>
wire::Message Written(Write write) {
  wire::Message message(0, 0);
  wire::PayloadFragment fragment{&message};
  write(&fragment);
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace render_common;
  // An input of exactly 1,048,576 bytes still runs. The limit also keeps MessageOf's cast to 32
  // bits lossless.
  if (size > (1u << 20)) return 0;
  const uint64_t at = wire::kMessageHeaderSize;
  for (bool validate : {false, true}) {
    {
      wire::Message message = MessageOf(data, size);
      // The first pass skips the validator and reads the raw bytes; the second reads only what the
      // validator accepted. Each block builds its own message, so no read depends on what an
      // earlier one left.
      if (!validate || Valid(message, wire::ValidateSerializedValueMessage)) {
        SerializedValueMessage read;
        // The read comes before the test of validate, so it runs in both passes and only the
        // writing back is limited to the second.
        if (ReadSerializedValueMessage(wire::PayloadReader(&message), at, &read) && validate) {
          wire::Message again = Written([&](wire::PayloadFragment* f) { SerializeSerializedValueMessage(&read, f); });
          SerializedValueMessage back;
          // The comparison runs after read was written, so writing must leave its length and
          // carried_id as they were. The encoded bytes themselves are not compared.
          if (!Valid(again, wire::ValidateSerializedValueMessage) ||
              !ReadSerializedValueMessage(wire::PayloadReader(&again), at, &back) ||
              back.encoded_message.length != read.encoded_message.length || back.carried_id != read.carried_id) {
            std::abort();
          }
        }
      }
    }
    {
      wire::Message message = MessageOf(data, size);
      if (!validate || Valid(message, wire::ValidateTransferableValueMessage)) {
        TransferableValueMessage read;
        // The result is dropped: this struct is exercised for reading alone, in both passes.
        ReadTransferableValueMessage(wire::PayloadReader(&message), at, &read);
      }
    }
    {
      wire::Message message = MessageOf(data, size);
      if (!validate || Valid(message, wire::ValidateInputEvent)) {
        std::unique_ptr<MergedInputEvent> read;
        if (ReadInputEventWire(wire::PayloadReader(&message), at, &read) && validate) {
          wire::Message again = Written([&](wire::PayloadFragment* f) { SerializeInputEventWire(*read, f); });
          std::unique_ptr<MergedInputEvent> back;
          // The order matters: back is dereferenced only once its read has succeeded. Of the
          // event, only the type is compared.
          if (!Valid(again, wire::ValidateInputEvent) ||
              !ReadInputEventWire(wire::PayloadReader(&again), at, &back) || back->event().type != read->event().type) {
            std::abort();
          }
        }
      }
    }
  }
  // The same bytes as a plain channel carries an input event.
  std::unique_ptr<MergedInputEvent> from_bytes;
  // This runs once per input, on the bytes without a message header and with no separate validator
  // call.
  if (InputEventFromWireBytes(std::string_view(reinterpret_cast<const char*>(data), size), &from_bytes)) {
    std::unique_ptr<MergedInputEvent> again;
    if (!InputEventFromWireBytes(InputEventToWireBytes(*from_bytes), &again) ||
        again->event().type != from_bytes->event().type) {
      std::abort();
    }
  }
  return 0;
}
