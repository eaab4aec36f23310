/*
 * Builds a pool of message and enum schemas from a serialized file-descriptor set, so that fields
 * can be looked up by number or name. AddFromFileDescriptorSet drives the work in passes: it
 * declares the types of each accepted file, attaches the extensions collected on the way, resolves
 * field type names to full names, and finally rewrites uninterpreted field options. The order
 * matters, because each pass looks up names that the earlier ones registered. Descriptors sit in
 * one list and refer to each other by index, with a name index beside it whose keys start with a
 * dot, as in ".pkg.Outer.Inner".
 */
#include "trace_processor/util/descriptor_pool.h"

#include <utility>

#include "trace_processor/importers/indexed_field_decoder.h"
#include "tracing/base/string_utils.h"

namespace trace_processor {

using tracing::MakeErrorStatus;
using tracing::proto::WireType;

namespace {

// Field ids of the schema encoding.
namespace set_fields { constexpr uint32_t kFile = 1; }
namespace file_fields {
constexpr uint32_t kName = 1, kPackage = 2, kMessage = 4, kEnum = 5, kExtension = 7, kHighest = 11;
}
namespace message_fields {
constexpr uint32_t kName = 1, kField = 2, kNested = 3, kEnum = 4, kExtension = 6, kHighest = 10;
}
namespace field_fields {
constexpr uint32_t kName = 1, kExtendee = 2, kNumber = 3, kLabel = 4, kType = 5, kTypeName = 6, kOptions = 8,
                   kHighest = 9;
}
namespace option_fields { constexpr uint32_t kPacked = 2, kUninterpreted = 999, kHighest = 999; }
namespace enum_fields { constexpr uint32_t kName = 1, kValue = 2, kHighest = 5; }
namespace enum_value_fields { constexpr uint32_t kName = 1, kNumber = 2, kHighest = 2; }
namespace uninterpreted_fields {
constexpr uint32_t kName = 2, kIdentifier = 3, kPositive = 4, kNegative = 5, kDouble = 6, kString = 7,
                   kAggregate = 8, kHighest = 8;
}
namespace name_part_fields { constexpr uint32_t kPart = 1, kHighest = 2; }
constexpr uint32_t kLabelRepeated = 3;

const uint8_t* Bytes(std::string_view view) { return reinterpret_cast<const uint8_t*>(view.data()); }

// Writes seven bits per byte, lowest group first, with the top bit set on all but the last byte.
// 300 becomes AC 02: the low seven bits are 2C, plus 80, and 300 >> 7 is 2.
void AppendVarint(std::vector<uint8_t>* out, uint64_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<uint8_t>(value));
}

// The field number sits above the three wire-type bits, so field 1 with a length-delimited payload
// gives 0A. Widening to 64 bits first keeps the shift from dropping high bits of the number.
void AppendTag(std::vector<uint8_t>* out, uint32_t number, WireType type) {
  AppendVarint(out, (uint64_t{number} << 3) | static_cast<uint32_t>(type));
}

void AppendLengthDelimited(std::vector<uint8_t>* out, uint32_t number, std::string_view bytes) {
  AppendTag(out, number, WireType::kLengthDelimited);
  AppendVarint(out, bytes.size());
  out->insert(out->end(), bytes.begin(), bytes.end());
}

}  // namespace

// The fields are keyed by number, so a lookup by name has to walk them. The result points into
// this schema and is null when no name matches.
const FieldSchema* MessageSchema::FindFieldByName(std::string_view name) const {
  for (const auto& [number, field] : fields) {
    if (field.name == name)
      return &field;
  }
  return nullptr;
}

// Decodes one serialized field declaration, for plain fields and extensions alike. The strings and
// option bytes are copied, so the result does not depend on the input buffer. The type name is
// kept as written; AddFromFileDescriptorSet resolves it once all types are known.
FieldSchema ReadFieldSchema(std::string_view bytes, bool is_extension) {
  IndexedFieldDecoder decoder(Bytes(bytes), bytes.size(), field_fields::kHighest);
  FieldSchema field;
  field.name = std::string(decoder.GetString(field_fields::kName));
  field.number = decoder.Get(field_fields::kNumber).as_uint32();
  // A declaration without a type keeps the default that FieldSchema gives it.
  if (decoder.Has(field_fields::kType))
    field.type = decoder.Get(field_fields::kType).as_uint32();
  field.raw_type_name = std::string(decoder.GetString(field_fields::kTypeName));
  field.is_repeated = decoder.Get(field_fields::kLabel).as_uint32() == kLabelRepeated;
  field.is_extension = is_extension;
  const std::string_view options = decoder.GetString(field_fields::kOptions);
  field.options.assign(options.begin(), options.end());
  if (!options.empty()) {
    IndexedFieldDecoder option_decoder(Bytes(options), options.size(), option_fields::kHighest);
    field.is_packed = option_decoder.Get(option_fields::kPacked).as_uint64() != 0;
  }
  return field;
}

std::optional<uint32_t> MessageSchemaPool::FindDescriptorIndex(std::string_view full_name) const {
  auto it = index_by_name_.find(std::string(full_name));
  return it == index_by_name_.end() ? std::nullopt : std::optional<uint32_t>(it->second);
}

// With merge off, files already processed are skipped and a type declared twice is an error; with
// merge on, repeated declarations add to the existing entry. There is no rollback: after an error,
// the pool keeps whatever was added before it.
TraceStatus MessageSchemaPool::AddFromFileDescriptorSet(std::string_view bytes,
                                                         const std::vector<std::string>& skip_prefixes, bool merge) {
  IndexedFieldDecoder set(Bytes(bytes), bytes.size(), set_fields::kFile);
  // Checked before anything is stored, so a set that fails here leaves the pool as it was.
  if (!set.complete())
    return MakeErrorStatus("the file-descriptor set is truncated or malformed");
  // Extensions wait here until all files are read, because the message they extend may be declared
  // in a later file.
  std::vector<PendingExtension> extensions;
  TraceStatus status;
  // The callback cannot stop the iteration, so after the first error it returns early for the
  // remaining files and that error is preserved.
  set.ForEach(set_fields::kFile, [&](const ProtoFieldView& file_field) {
    if (!status.ok || file_field.type() != WireType::kLengthDelimited)
      return;
    IndexedFieldDecoder file(file_field.data(), file_field.size, file_fields::kHighest);
    const std::string file_name(file.GetString(file_fields::kName));
    // Skipped files are not recorded as processed, so a later call with other prefixes can still
    // load them.
    if (tracing::StringStartsWithAny(file_name, skip_prefixes))
      return;
    if (!merge && processed_files_.count(file_name))
      return;
    processed_files_.insert(file_name);
    const std::string_view package = file.GetString(file_fields::kPackage);
    // Package "foo.bar" becomes ".foo.bar". An empty package stays empty, so a top-level type Msg
    // is still named ".Msg".
    const std::string package_name = package.empty() ? std::string() : "." + std::string(package);
    file.ForEach(file_fields::kMessage, [&](const ProtoFieldView& message) {
      if (status.ok && message.type() == WireType::kLengthDelimited)
        status = AddMessageDescriptor(file_name, package_name, std::nullopt, message.as_string_view(), &extensions,
                                      merge);
    });
    file.ForEach(file_fields::kEnum, [&](const ProtoFieldView& enum_type) {
      if (status.ok && enum_type.type() == WireType::kLengthDelimited)
        status = AddEnumDescriptor(file_name, package_name, std::nullopt, enum_type.as_string_view(), merge);
    });
    file.ForEach(file_fields::kExtension, [&](const ProtoFieldView& extension) {
      if (extension.type() == WireType::kLengthDelimited)
        extensions.push_back({package_name, extension.as_string_view(), file_name});
    });
  });
  if (!status.ok)
    return status;
  for (const PendingExtension& extension : extensions) {
    status = AddExtensionField(extension);
    if (!status.ok)
      return status;
  }
  // Runs after the extensions are attached so that their types are resolved too. It covers the
  // whole pool, but fields resolved by an earlier call are passed over. Lookup starts from the
  // message that holds the field, which for an extension is the extended message.
  for (MessageSchema& descriptor : descriptors_) {
    for (auto& [number, field] : descriptor.fields) {
      if (!field.resolved_type_name.empty() || (field.type != kProtoMessage && field.type != kProtoEnum))
        continue;
      std::optional<uint32_t> index = ResolveShortTypeName(descriptor.full_name, field.raw_type_name);
      if (!index)
        return MakeErrorStatus("type " + field.raw_type_name + " of a field of " + descriptor.full_name +
                               " is not defined");
      field.resolved_type_name = descriptors_[*index].full_name;
    }
  }
  // Comes last because the rewrite looks options up in the options message, including extensions
  // added to it above. Repeating it on a later call is harmless: options already rewritten have no
  // uninterpreted entries left and are copied through.
  for (MessageSchema& descriptor : descriptors_) {
    for (auto& [number, field] : descriptor.fields) {
      if (!field.options.empty())
        RewriteFieldOptions(&field);  // a failure keeps the options as they were
    }
  }
  return TraceStatus::Ok();
}

// Finds or creates the entry for a type and returns its position through index. The full name is
// the parent's full name, or the package for a top-level type, plus the name: parent ".pkg.Outer"
// and "Inner" give ".pkg.Outer.Inner". A merged type keeps the file name and parent of its first
// declaration.
TraceStatus MessageSchemaPool::DeclareDescriptor(const std::string& file_name, const std::string& package_name,
                                                  std::optional<uint32_t> parent, std::string_view name, uint32_t kind,
                                                  bool merge, uint32_t* index) {
  const std::string full_name =
      (parent ? descriptors_[*parent].full_name : package_name) + "." + std::string(name);
  if (std::optional<uint32_t> existing = FindDescriptorIndex(full_name)) {
    if (!merge)
      return MakeErrorStatus(file_name + " declares " + full_name + ", already declared by " +
                             descriptors_[*existing].file_name);
    *index = *existing;
  } else {
    MessageSchema descriptor;
    descriptor.file_name = file_name;
    descriptor.package_name = package_name;
    descriptor.full_name = full_name;
    descriptor.kind = kind;
    descriptor.has_parent = parent.has_value();
    // Zero is also a valid index, so parent_index means something only when has_parent is set.
    descriptor.parent_index = parent.value_or(0);
    *index = AddDescriptor(std::move(descriptor));
  }
  // Can fail only for an entry that already existed, when one name is used for both a message and
  // an enum.
  if (descriptors_[*index].kind != kind)
    return MakeErrorStatus(full_name + (kind == kSchemaMessage ? " is declared as a message but is known as an enum"
                                                               : " is declared as an enum but is known as a message"));
  return TraceStatus::Ok();
}

// Declares the message first, so that its enums and nested messages can use its index as their
// parent, then recurses into them. Entries are addressed by index throughout, since nested
// declarations append to the descriptor list.
TraceStatus MessageSchemaPool::AddMessageDescriptor(const std::string& file_name, const std::string& package_name,
                                                     std::optional<uint32_t> parent, std::string_view bytes,
                                                     std::vector<PendingExtension>* extensions, bool merge) {
  IndexedFieldDecoder message(Bytes(bytes), bytes.size(), message_fields::kHighest);
  uint32_t index;
  TraceStatus declared = DeclareDescriptor(file_name, package_name, parent, message.GetString(message_fields::kName),
                                           kSchemaMessage, merge, &index);
  if (!declared.ok)
    return declared;
  TraceStatus status;
  message.ForEach(message_fields::kField, [&](const ProtoFieldView& field_bytes) {
    if (!status.ok || field_bytes.type() != WireType::kLengthDelimited)
      return;
    FieldSchema field = ReadFieldSchema(field_bytes.as_string_view(), false);
    // Checked before adding, because AddFieldToDescriptor silently keeps the older field when the
    // number is taken.
    status = CheckFieldCompatible(descriptors_[index], field);
    if (status.ok)
      AddFieldToDescriptor(index, std::move(field));
  });
  message.ForEach(message_fields::kEnum, [&](const ProtoFieldView& enum_type) {
    if (status.ok && enum_type.type() == WireType::kLengthDelimited)
      status = AddEnumDescriptor(file_name, package_name, index, enum_type.as_string_view(), merge);
  });
  message.ForEach(message_fields::kNested, [&](const ProtoFieldView& nested) {
    if (status.ok && nested.type() == WireType::kLengthDelimited)
      status = AddMessageDescriptor(file_name, package_name, index, nested.as_string_view(), extensions, merge);
  });
  // The scope passed on is the package, not this message, so a relative extendee name is looked up
  // directly under the package.
  message.ForEach(message_fields::kExtension, [&](const ProtoFieldView& extension) {
    if (extension.type() == WireType::kLengthDelimited)
      extensions->push_back({package_name, extension.as_string_view(), file_name});
  });
  return status;
}

TraceStatus MessageSchemaPool::AddEnumDescriptor(const std::string& file_name, const std::string& package_name,
                                                  std::optional<uint32_t> parent, std::string_view bytes, bool merge) {
  IndexedFieldDecoder enum_type(Bytes(bytes), bytes.size(), enum_fields::kHighest);
  uint32_t index;
  TraceStatus declared = DeclareDescriptor(file_name, package_name, parent, enum_type.GetString(enum_fields::kName),
                                           kSchemaEnum, merge, &index);
  if (!declared.ok)
    return declared;
  // Holding a reference is fine here because the loop below adds no descriptors.
  MessageSchema& descriptor = descriptors_[index];
  enum_type.ForEach(enum_fields::kValue, [&](const ProtoFieldView& value_bytes) {
    if (value_bytes.type() != WireType::kLengthDelimited)
      return;
    IndexedFieldDecoder value(value_bytes.data(), value_bytes.size, enum_value_fields::kHighest);
    const std::string name(value.GetString(enum_value_fields::kName));
    const int32_t number = value.Get(enum_value_fields::kNumber).as_int32();
    // When two names share a number, the later one wins in enum_names while both stay in
    // enum_values: A = 1 then B = 1 maps 1 to B, and both A and B to 1.
    descriptor.enum_names[number] = name;
    descriptor.enum_values[name] = number;
  });
  return TraceStatus::Ok();
}

// Attaches an extension to the message it extends, as an ordinary field marked is_extension. The
// extendee must already be in the pool.
TraceStatus MessageSchemaPool::AddExtensionField(const PendingExtension& extension) {
  IndexedFieldDecoder decoder(Bytes(extension.field), extension.field.size(), field_fields::kHighest);
  std::string extendee(decoder.GetString(field_fields::kExtendee));
  FieldSchema field = ReadFieldSchema(extension.field, true);
  if (extendee.empty())
    return MakeErrorStatus("extension " + field.name + " of " + extension.file_name + " names no message to extend");
  // "Msg" in scope ".pkg" becomes ".pkg.Msg". Only that one name is tried; there is no outward
  // search as in ResolveShortTypeName.
  if (extendee[0] != '.')
    extendee = extension.scope + "." + extendee;
  std::optional<uint32_t> index = FindDescriptorIndex(extendee);
  if (!index)
    return MakeErrorStatus("extension " + field.name + " extends " + extendee + ", which is not defined");
  TraceStatus status = CheckFieldCompatible(descriptors_[*index], field);
  if (!status.ok)
    return status;
  AddFieldToDescriptor(*index, std::move(field));
  return TraceStatus::Ok();
}

// A number not yet in use is compatible. Otherwise the type must match, and for messages and enums
// the type name too. The names are compared as written, so "Foo" and ".pkg.Foo" count as
// different. Field name and label are not compared.
TraceStatus MessageSchemaPool::CheckFieldCompatible(const MessageSchema& descriptor, const FieldSchema& field) const {
  const FieldSchema* existing = descriptor.FindFieldByNumber(field.number);
  if (!existing)
    return TraceStatus::Ok();
  if (existing->type != field.type)
    return MakeErrorStatus("field " + field.name + " of " + descriptor.full_name +
                           " is redeclared with another type");
  if ((field.type == kProtoMessage || field.type == kProtoEnum) && existing->raw_type_name != field.raw_type_name)
    return MakeErrorStatus("field " + field.name + " of " + descriptor.full_name + " is redeclared as " +
                           field.raw_type_name + " after " + existing->raw_type_name);
  return TraceStatus::Ok();
}

void MessageSchemaPool::AddFieldToDescriptor(uint32_t descriptor, FieldSchema field) {
  descriptors_[descriptor].fields.emplace(field.number, std::move(field));  // the first one stays
}

uint32_t MessageSchemaPool::AddDescriptor(MessageSchema descriptor) {
  const uint32_t index = static_cast<uint32_t>(descriptors_.size());
  // Must come before the move below, which may leave full_name empty. The index is the list size
  // before the append, which is where the entry lands.
  index_by_name_[descriptor.full_name] = index;
  descriptors_.push_back(std::move(descriptor));
  return index;
}

// Searches from the innermost scope outwards. For "Type" in ".pkg.Msg" it tries ".pkg.Msg.Type",
// ".pkg.Type" and ".Type", then gives up. A name with a leading dot is appended without a second
// dot, so ".pkg.Type" matches as is once the scope is empty.
std::optional<uint32_t> MessageSchemaPool::ResolveShortTypeName(std::string scope, std::string_view type_name) const {
  for (;;) {
    const std::string candidate =
        !type_name.empty() && type_name[0] == '.' ? scope + std::string(type_name) : scope + "." + std::string(type_name);
    if (std::optional<uint32_t> index = FindDescriptorIndex(candidate))
      return index;
    // Tested after the lookup so that the empty scope gets its turn too.
    if (scope.empty())
      return std::nullopt;
    const size_t dot = scope.rfind('.');
    scope.resize(dot == std::string::npos ? 0 : dot);
  }
}

// Turns options that were stored by name with a loosely typed value into normal encoded fields,
// using the field numbers of the options message. Output is built separately, since the decoder is
// still reading field->options, and replaces it only at the end; every error return leaves the
// field unchanged.
TraceStatus MessageSchemaPool::RewriteFieldOptions(FieldSchema* field) const {
  const MessageSchema* options_type = FindDescriptor(kFieldOptionsName);
  if (!options_type)
    return MakeErrorStatus(std::string("the pool has no ") + kFieldOptionsName + " to rewrite options with");
  std::vector<uint8_t> rewritten;
  ProtoDecoder decoder(field->options.data(), field->options.size());
  // Marks where the current option begins, tag included, so that it can be copied byte for byte.
  // The loop step must update it before reading the next option, as the read moves the cursor.
  const uint8_t* field_start = decoder.cursor;
  for (ProtoFieldView option = ReadNextProtoField(decoder); option.valid();
       field_start = decoder.cursor, option = ReadNextProtoField(decoder)) {
    if (option.id() != option_fields::kUninterpreted) {
      rewritten.insert(rewritten.end(), field_start, decoder.cursor);
      continue;
    }
    IndexedFieldDecoder uninterpreted(option.data(), option.size, uninterpreted_fields::kHighest);
    std::vector<std::string_view> parts;
    uninterpreted.ForEach(uninterpreted_fields::kName, [&](const ProtoFieldView& part) {
      IndexedFieldDecoder name_part(part.data(), part.size, name_part_fields::kHighest);
      parts.push_back(name_part.GetString(name_part_fields::kPart));
    });
    if (parts.empty())
      return MakeErrorStatus("an option of field " + field->name + " has no name");
    // Only single-part names are handled; a path into a nested option message is refused.
    if (parts.size() > 1)
      return MakeErrorStatus("option " + std::string(parts[0]) + " of field " + field->name +
                             " has a compound name");
    // Extensions of the options message are among its fields by now, so custom options are found
    // here by their plain name.
    const FieldSchema* target = options_type->FindFieldByName(parts[0]);
    if (!target)
      return MakeErrorStatus("option " + std::string(parts[0]) + " of field " + field->name + " is not a field of " +
                             kFieldOptionsName);
    if (uninterpreted.Has(uninterpreted_fields::kIdentifier)) {
      AppendLengthDelimited(&rewritten, target->number, uninterpreted.GetString(uninterpreted_fields::kIdentifier));
    } else if (uninterpreted.Has(uninterpreted_fields::kPositive)) {
      AppendTag(&rewritten, target->number, WireType::kVarInt);
      AppendVarint(&rewritten, uninterpreted.Get(uninterpreted_fields::kPositive).as_uint64());
    } else if (uninterpreted.Has(uninterpreted_fields::kNegative)) {
      AppendTag(&rewritten, target->number, WireType::kVarInt);
      // The negative value is written as its 64-bit two's complement pattern, so -1 takes ten
      // bytes.
      AppendVarint(&rewritten, uninterpreted.Get(uninterpreted_fields::kNegative).as_uint64());
    } else if (uninterpreted.Has(uninterpreted_fields::kDouble)) {
      AppendTag(&rewritten, target->number, WireType::kFixed64);
      // The raw bits of the double are emitted lowest byte first, whatever the host byte order:
      // 1.0 is 3FF0000000000000 and comes out as six zero bytes, F0, 3F.
      const uint64_t bits = uninterpreted.Get(uninterpreted_fields::kDouble).as_uint64();
      for (int i = 0; i < 8; ++i)
        rewritten.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    } else if (uninterpreted.Has(uninterpreted_fields::kString)) {
      AppendLengthDelimited(&rewritten, target->number, uninterpreted.GetString(uninterpreted_fields::kString));
    } else if (uninterpreted.Has(uninterpreted_fields::kAggregate)) {
      AppendLengthDelimited(&rewritten, target->number, uninterpreted.GetString(uninterpreted_fields::kAggregate));
    } else {
      return MakeErrorStatus("option " + std::string(parts[0]) + " of field " + field->name + " (" +
                             options_type->full_name + ") has no value");
    }
  }
  field->options = std::move(rewritten);
  return TraceStatus::Ok();
}

}  // namespace trace_processor
