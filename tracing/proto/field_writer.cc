#include "tracing/proto/field_writer.h"

namespace tracing::proto {

ProtoMessageWriter* ProtoFieldWriter::HandOver(ProtoMessageWriter* root, OpenMessage open, void* owner,
                                               uint8_t* cursor, uint32_t depth, const LengthFields* length_fields) {
  const LengthFields& fields = *length_fields;
  if (!root)
    root = open(owner);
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
