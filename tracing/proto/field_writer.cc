#include "tracing/proto/field_writer.h"

namespace tracing::proto {

ProtoMessageWriter* ProtoFieldWriter::HandOver(const Origin& origin, uint8_t* cursor, size_t more, uint32_t depth,
                                               const LengthFields* length_fields) {
  LengthFields fields = *length_fields;
  ProtoMessageWriter* root = origin.root;
  if (!root && origin.move && more != 0 && more < kMaxMessageLength) {
    // The bytes so far go to the moved message's stream, at its cursor, with the nested messages
    // open in them.
    const size_t size = static_cast<size_t>(cursor - origin.begin);
    if ((root = origin.move(origin.owner, size, more))) {
      uint8_t* const at = root->stream_writer()->cursor();
      for (uint32_t level = 0; level < depth; ++level)
        fields[level] = at + (fields[level] - origin.begin);
      cursor = at + size;
    }
  }
  if (!root)
    root = origin.open(origin.owner);
  root->EndInPlace(cursor);
  // Each nested message takes the bytes written into it so far and becomes its parent's open nested
  // message, as if begun there: its length field is patched when it is finished, or moved with the
  // buffer that holds it.
  ProtoMessageWriter* message = root;
  for (uint32_t level = 0; level < depth; ++level) {
    uint8_t* const length_field = fields[level];
    const auto size = static_cast<uint32_t>(cursor - length_field) - static_cast<uint32_t>(kMessageLengthFieldSize);
    message = message->ResumeNestedMessage(length_field, size);
  }
  return root;
}

ProtoMessageWriter* ProtoFieldWriter::MessageAt(ProtoMessageWriter* root, uint32_t depth) {
  ProtoMessageWriter* message = root;
  for (uint32_t level = 0; level < depth; ++level)
    message = message->nested_message();
  return message;
}

}  // namespace tracing::proto
