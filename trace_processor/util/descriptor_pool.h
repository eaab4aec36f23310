// The protobuf schemas the trace processor knows at run time: message and enum descriptors read
// from serialised file-descriptor sets, with their fields, resolved type names, extensions attached
// to the messages they extend and custom field options rewritten as ordinary option fields.
#ifndef BRONTILE_TRACE_PROCESSOR_UTIL_DESCRIPTOR_POOL_H_
#define BRONTILE_TRACE_PROCESSOR_UTIL_DESCRIPTOR_POOL_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tracing/base/status.h"

namespace trace_processor {

using tracing::TraceStatus;

// Field type codes of the protobuf schema encoding.
enum ProtoFieldType : uint32_t {
  kProtoDouble = 1, kProtoFloat = 2, kProtoInt64 = 3, kProtoUint64 = 4, kProtoInt32 = 5,
  kProtoFixed64 = 6, kProtoFixed32 = 7, kProtoBool = 8, kProtoString = 9, kProtoGroup = 10,
  kProtoMessage = 11, kProtoBytes = 12, kProtoUint32 = 13, kProtoEnum = 14, kProtoSfixed32 = 15,
  kProtoSfixed64 = 16, kProtoSint32 = 17, kProtoSint64 = 18,
};

struct FieldSchema {
  std::string name;
  uint32_t number = 0;
  uint32_t type = kProtoMessage;
  std::string raw_type_name;       // as written in the schema, possibly relative
  std::string resolved_type_name;  // the full name once resolved
  std::vector<uint8_t> options;    // serialised field options
  bool is_repeated = false;
  bool is_packed = false;
  bool is_extension = false;
};

enum SchemaKind : uint32_t { kSchemaEnum = 0, kSchemaMessage = 1 };

struct MessageSchema {
  std::string file_name;
  std::string package_name;  // "." and the file's package; empty for a file without one
  std::string full_name;
  uint32_t kind = kSchemaMessage;
  uint32_t parent_index = 0;
  bool has_parent = false;
  std::unordered_map<uint32_t, FieldSchema> fields;
  std::unordered_map<int32_t, std::string> enum_names;
  std::unordered_map<std::string, int32_t> enum_values;

  MessageSchema() {
    fields.max_load_factor(1.0f);
    enum_names.max_load_factor(1.0f);
    enum_values.max_load_factor(1.0f);
  }
  const FieldSchema* FindFieldByNumber(uint32_t number) const {
    auto it = fields.find(number);
    return it == fields.end() ? nullptr : &it->second;
  }
  const FieldSchema* FindFieldByName(std::string_view name) const;
  std::optional<std::string_view> FindEnumName(int32_t value) const {
    auto it = enum_names.find(value);
    return it == enum_names.end() ? std::nullopt : std::optional<std::string_view>(it->second);
  }
};

class MessageSchemaPool {
 public:
  // The full name of the standard field-options message.
  static constexpr const char* kFieldOptionsName = ".google.protobuf.FieldOptions";

  MessageSchemaPool() { index_by_name_.max_load_factor(1.0f); }

  // Reads a serialised file-descriptor set. Files whose names start with one of `skip_prefixes` are
  // left out; without `merge` a file read before is skipped, with it read again into the known types.
  TraceStatus AddFromFileDescriptorSet(std::string_view bytes, const std::vector<std::string>& skip_prefixes = {},
                                       bool merge = false);

  std::optional<uint32_t> FindDescriptorIndex(std::string_view full_name) const;
  const MessageSchema* FindDescriptor(std::string_view full_name) const {
    std::optional<uint32_t> index = FindDescriptorIndex(full_name);
    return index ? &descriptors_[*index] : nullptr;
  }
  const std::vector<MessageSchema>& descriptors() const { return descriptors_; }

 private:
  struct PendingExtension {
    std::string scope;
    std::string_view field;  // the encoded field descriptor, inside the set's bytes
    std::string file_name;
  };

  // The descriptor of a type declared in a file: a new one, or with `merge` the known one of that
  // name; fails on a duplicate without `merge` and on a name known as the other kind.
  TraceStatus DeclareDescriptor(const std::string& file_name, const std::string& package_name,
                                std::optional<uint32_t> parent, std::string_view name, uint32_t kind, bool merge,
                                uint32_t* index);
  TraceStatus AddMessageDescriptor(const std::string& file_name, const std::string& package_name,
                                   std::optional<uint32_t> parent, std::string_view bytes,
                                   std::vector<PendingExtension>* extensions, bool merge);
  TraceStatus AddEnumDescriptor(const std::string& file_name, const std::string& package_name,
                                std::optional<uint32_t> parent, std::string_view bytes, bool merge);
  TraceStatus AddExtensionField(const PendingExtension& extension);
  TraceStatus CheckFieldCompatible(const MessageSchema& descriptor, const FieldSchema& field) const;
  void AddFieldToDescriptor(uint32_t descriptor, FieldSchema field);
  uint32_t AddDescriptor(MessageSchema descriptor);
  std::optional<uint32_t> ResolveShortTypeName(std::string scope, std::string_view type_name) const;
  TraceStatus RewriteFieldOptions(FieldSchema* field) const;

  std::vector<MessageSchema> descriptors_;
  std::unordered_map<std::string, uint32_t> index_by_name_;
  std::set<std::string> processed_files_;
};

// Reads a field descriptor's encoding (name, number, label, type, type name, options).
FieldSchema ReadFieldSchema(std::string_view bytes, bool is_extension);

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_UTIL_DESCRIPTOR_POOL_H_
