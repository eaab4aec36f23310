/*
 * Walks the wire fields of a message in arrival order, pairs each with its schema field and hands
 * the values to the sink under key_, the path built so far. ParseMessageInternal sends a field
 * either to ParsePackedField, which splits the payload into single elements, or to ParseField,
 * which extends the key, asks the field handlers and then recurses into a nested message or ends
 * in ParseSimpleField. key_ and depth_ are shared by the whole recursion and put back as each
 * level ends. Arguments handed to the sink before a failure stay there.
 */
#include "trace_processor/importers/proto_args_parser.h"

#include <algorithm>
#include <cstring>

#include "base/strings/string_util.h"

namespace trace_processor {

using tracing::MakeErrorStatus;
using tracing::proto::ProtoDecoder;
using tracing::proto::WireType;

namespace {

// The wire type a field of schema type `type` arrives with when it is not packed.
std::optional<WireType> WireTypeOf(uint32_t type) {
  switch (type) {
    case kProtoInt64: case kProtoUint64: case kProtoInt32: case kProtoBool: case kProtoUint32: case kProtoEnum:
    case kProtoSint32: case kProtoSint64:
      return WireType::kVarInt;
    case kProtoDouble: case kProtoFixed64: case kProtoSfixed64:
      return WireType::kFixed64;
    case kProtoFloat: case kProtoFixed32: case kProtoSfixed32:
      return WireType::kFixed32;
    case kProtoString: case kProtoBytes: case kProtoMessage:
      return WireType::kLengthDelimited;
    default:
      // Groups and unknown types end here, so ParseField skips its wire type check for them and
      // ParseSimpleField decides what happens.
      return std::nullopt;
  }
}

bool IsPackable(uint32_t type) {
  const std::optional<WireType> wire = WireTypeOf(type);
  return wire && *wire != WireType::kLengthDelimited;
}

// Dresses one packed element as a field of its own, so that ParseField can treat it like an
// unpacked one. The id takes the low 24 bits and the wire type the bits above: id 3 with wire type
// 5 gives 0x05000003. Only a number fits, as no payload pointer or size is set.
ProtoFieldView MakeWireField(uint32_t id, WireType type, uint64_t value) {
  ProtoFieldView view;
  view.value = value;
  view.id_and_type = id | (static_cast<uint32_t>(type) << 24);
  return view;
}

}  // namespace

void RenderBytesArgument(ArgsParseDelegate& sink, const ArgKey& key, std::string_view bytes) {
  sink.AddString(key, base::HexEncode(bytes));
}

void ProtoArgsParser::AppendKeyName(std::string* key, std::string_view name) {
  // The dot goes between names only: "a" added to an empty key gives "a", and "b" after it gives
  // "a.b".
  if (!key->empty())
    key->push_back('.');
  key->append(name);
}

// The caller has to hold the returned level for as long as the index should apply; dropping it
// cuts the key back at once.
ProtoArgsParser::KeyLevel ProtoArgsParser::EnterArrayKey(uint64_t index) {
  KeyLevel level(&key_);
  key_.key.push_back(kArrayOpen);
  key_.key.append(std::to_string(index));
  key_.key.push_back(kArrayClose);
  return level;
}

ProtoArgsParser::KeyLevel ProtoArgsParser::EnterDictionaryKey(std::string_view name) {
  // The level notes the key lengths, so it has to exist before the names are appended. Levels must
  // end in reverse order of their creation, since each one resizes the keys to the lengths it saw.
  KeyLevel level(&key_);
  AppendKeyName(&key_.flat_key, name);
  AppendKeyName(&key_.key, name);
  return level;
}

TraceStatus ProtoArgsParser::ParseMessage(std::string_view type_name, std::string_view bytes,
                                          const std::vector<uint32_t>* allowed_fields, ArgsParseDelegate& sink,
                                          int* unknown_fields) {
  return ParseMessageInternal(type_name, bytes, sink, allowed_fields, unknown_fields);
}

TraceStatus ProtoArgsParser::ParseMessageInternal(std::string_view type_name, std::string_view bytes,
                                                  ArgsParseDelegate& sink, const std::vector<uint32_t>* allowed_fields,
                                                  int* unknown_fields) {
  // The outermost message is parsed at depth 0, so 64 levels pass and the 65th fails. The depth
  // belongs to the parser, so a handler that calls back into the same parser uses up the same
  // allowance.
  if (depth_ >= kMaxDepth)
    return MakeErrorStatus("messages nest more than " + std::to_string(kMaxDepth) + " levels deep at " + key_.key);
  // Type handlers come before the schema lookup, so they can also take a type the pool has no
  // descriptor for. A handler that answers nothing lets the normal walk go on.
  if (!type_overrides_.empty()) {
    auto it = type_overrides_.find(std::string(type_name));
    if (it != type_overrides_.end()) {
      if (std::optional<TraceStatus> status = it->second(key_, bytes, sink))
        return std::move(*status);
    }
  }
  const MessageSchema* descriptor = pool_->FindDescriptor(type_name);
  if (!descriptor)
    return MakeErrorStatus("no descriptor for the message type " + std::string(type_name));
  ++depth_;
  struct DepthGuard {
    int* depth;
    // Lowers the depth on every way out, the early error returns in the loop included.
    ~DepthGuard() { --*depth; }
  } guard{&depth_};

  ProtoDecoder decoder(bytes);
  RepeatedCounters counters;
  counters.max_load_factor(1.0f);
  bool any_field = false;
  for (ProtoFieldView wire = ReadNextProtoField(decoder); wire.valid(); wire = ReadNextProtoField(decoder)) {
    // Set before the field is looked up, so a message that holds only unknown or filtered fields
    // is not reported as empty.
    any_field = true;
    const FieldSchema* field = descriptor->FindFieldByNumber(wire.id());
    if (!field) {
      if (unknown_fields)
        ++*unknown_fields;
      continue;
    }
    // Extensions pass the filter whatever their number.
    if (allowed_fields && !field->is_extension &&
        std::find(allowed_fields->begin(), allowed_fields->end(), field->number) == allowed_fields->end())
      continue;
    // Repeated number fields may arrive packed or not, whatever their schema says.
    const bool length_delimited = wire.type() == WireType::kLengthDelimited;
    // A field declared packed that arrives as a plain number is read as a single element, and one
    // declared unpacked that arrives length-delimited is split. A length-delimited number in a
    // field that is not repeated goes to ParseField, whose wire type check rejects it.
    const bool packed = field->is_packed ? length_delimited || !IsPackable(field->type)
                                         : field->is_repeated && IsPackable(field->type) && length_delimited;
    if (packed) {
      TraceStatus status = ParsePackedField(*field, &counters, wire, sink, unknown_fields);
      if (!status.ok)
        return status;
      continue;
    }
    // Packed and single elements of a field share one counter, so their indexes run on: a packed
    // run of two followed by a single element gives 0, 1 and 2. The counters belong to this
    // message, so a nested message starts again at 0.
    uint64_t& counter = counters[wire.id()];
    TraceStatus status = ParseField(*field, counter, wire, sink, unknown_fields);
    if (!status.ok)
      return status;
    if (field->is_repeated)
      ++counter;
  }
  if (!any_field)
    sink.AddEmptyMessage(key_);
  return TraceStatus::Ok();
}

TraceStatus ProtoArgsParser::ParseField(const FieldSchema& field, uint64_t index, const ProtoFieldView& wire,
                                        ArgsParseDelegate& sink, int* unknown_fields) {
  // Restores both keys on every return. Only the key gets the index below; the flat key stays the
  // same for all elements of a list.
  KeyLevel level(&key_);
  AppendKeyName(&key_.flat_key, field.name);
  AppendKeyName(&key_.key, field.name);
  if (field.is_repeated) {
    key_.key.push_back(kArrayOpen);
    key_.key.append(std::to_string(index));
    key_.key.push_back(kArrayClose);
  }
  if (!field_overrides_.empty()) {
    // Handlers are found by the flat key, so one registered for "list.name" is asked for
    // "list[0].name" and "list[1].name" alike. It runs before the wire type check and may get a
    // field whose wire type does not match the schema.
    auto it = field_overrides_.find(key_.flat_key);
    if (it != field_overrides_.end()) {
      if (std::optional<TraceStatus> status = it->second(wire, sink))
        return std::move(*status);
    }
  }
  const std::optional<WireType> expected = WireTypeOf(field.type);
  if (expected && *expected != wire.type())
    return MakeErrorStatus("field " + field.name + " arrives with wire type " +
                           std::to_string(static_cast<int>(wire.type())) + ", not the one of its type " +
                           std::to_string(field.type));
  // The null filter means that allowed_fields limits the outer message only; nested messages are
  // read with all their known fields. The unknown-field count does go on into them.
  if (field.type == kProtoMessage)
    return ParseMessageInternal(field.resolved_type_name, wire.as_string_view(), sink, nullptr, unknown_fields);
  return ParseSimpleField(field, wire, sink);
}

TraceStatus ProtoArgsParser::ParseSimpleField(const FieldSchema& field, const ProtoFieldView& wire,
                                              ArgsParseDelegate& sink) {
  switch (field.type) {
    case kProtoDouble:
      sink.AddDouble(key_, wire.as_double());
      break;
    case kProtoFloat:
      sink.AddDouble(key_, static_cast<double>(wire.as_float()));
      break;
    case kProtoInt64:
    case kProtoSfixed64:
      sink.AddInteger(key_, wire.as_int64());
      break;
    case kProtoUint64:
    case kProtoFixed64:
      sink.AddUnsignedInteger(key_, wire.as_uint64());
      break;
    case kProtoInt32:
    case kProtoSfixed32:
      sink.AddInteger(key_, wire.as_int32());
      break;
    case kProtoFixed32:
    case kProtoUint32:
      sink.AddUnsignedInteger(key_, wire.as_uint32());
      break;
    case kProtoBool:
      sink.AddBoolean(key_, wire.as_uint64() != 0);
      break;
    case kProtoString:
      sink.AddString(key_, wire.as_string_view());
      break;
    case kProtoBytes:
      RenderBytesArgument(sink, key_, wire.as_string_view());
      break;
    case kProtoEnum: {
      // Enum types are found in the same pool as messages. A number without a name, or an enum
      // type the pool lacks, is added as an integer, so the value is kept.
      const MessageSchema* enum_type = pool_->FindDescriptor(field.resolved_type_name);
      std::optional<std::string_view> name;
      if (enum_type)
        name = enum_type->FindEnumName(wire.as_int32());
      if (name)
        sink.AddString(key_, *name);
      else
        sink.AddInteger(key_, wire.as_int32());
      break;
    }
    case kProtoSint32:
      // Undoes the zigzag encoding, where the lowest bit holds the sign: 3 gives 1 ^ 0xffffffff,
      // which is -2, and 4 gives 2 ^ 0, which is 2.
      sink.AddInteger(key_, static_cast<int32_t>((wire.as_uint32() >> 1) ^ -(wire.as_uint32() & 1)));
      break;
    case kProtoSint64:
      sink.AddInteger(key_, wire.as_sint64());
      break;
    case kProtoGroup:
      break;  // groups are not read
    default:
      return MakeErrorStatus("field " + field.name + " of type " + field.resolved_type_name +
                             " has the unexpected type " + std::to_string(field.type));
  }
  return TraceStatus::Ok();
}

TraceStatus ProtoArgsParser::ParsePackedField(const FieldSchema& field, RepeatedCounters* counters,
                                              const ProtoFieldView& wire, ArgsParseDelegate& sink, int* unknown_fields) {
  // The elements need indexes, which only a repeated field's key has.
  if (!field.is_repeated)
    return MakeErrorStatus("packed field " + field.name + " is not repeated");
  if (wire.type() != WireType::kLengthDelimited)
    return MakeErrorStatus("packed field " + field.name + " is not length-delimited");
  uint64_t& counter = (*counters)[wire.id()];
  const uint8_t* data = wire.data();
  const uint32_t size = wire.size;
  switch (field.type) {
    case kProtoInt64: case kProtoUint64: case kProtoInt32: case kProtoUint32: case kProtoEnum: {
      size_t position = 0;
      // Each round reads one varint, seven bits per byte with the lowest first: 0xac 0x02 gives
      // 0x2c + (2 << 7) = 300, and position moves on by two. A varint cut off by the end of the
      // payload, or longer than kMaxVarIntSize bytes, ends the run; the elements before it are
      // kept.
      while (position < size) {
        uint64_t value = 0;
        size_t i = 0;
        bool ended = false;
        for (; i < tracing::proto::kMaxVarIntSize && position + i < size; ++i) {
          value |= static_cast<uint64_t>(data[position + i] & 0x7f) << (7 * i);
          if (!(data[position + i] & 0x80)) {
            ended = true;
            break;
          }
        }
        if (!ended)
          break;
        position += i + 1;
        ParseField(field, counter++, MakeWireField(wire.id(), WireType::kVarInt, value), sink, unknown_fields);
      }
      break;
    }
    case kProtoFloat: case kProtoFixed32: case kProtoSfixed32:
      // Only a payload of whole elements is read: 12 bytes give three, while 10 bytes give none.
      if (size % 4 == 0) {
        for (uint32_t offset = 0; offset < size; offset += 4) {
          uint32_t value;
          // Copying the bytes avoids a misaligned read, since an element can start at any address
          // within the message.
          std::memcpy(&value, data + offset, 4);
          ParseField(field, counter++, MakeWireField(wire.id(), WireType::kFixed32, value), sink, unknown_fields);
        }
      }
      break;
    case kProtoDouble: case kProtoFixed64: case kProtoSfixed64:
      // The same rule with eight bytes per element: 16 bytes give two, 12 give none.
      if (size % 8 == 0) {
        for (uint32_t offset = 0; offset < size; offset += 8) {
          uint64_t value;
          std::memcpy(&value, data + offset, 8);
          ParseField(field, counter++, MakeWireField(wire.id(), WireType::kFixed64, value), sink, unknown_fields);
        }
      }
      break;
    default:
      return MakeErrorStatus("packed field " + field.name + " has type " + std::to_string(field.type) +
                             ", which cannot be packed");
  }
  return TraceStatus::Ok();
}

}  // namespace trace_processor
