// Flattens a protobuf message into arguments through its schema: every scalar field goes to an
// argument sink under a key that spells its path ("outer.inner" in the flat key, with element
// indexes, "list[2].name", in the key). Nested messages recurse, enum values become their names,
// and handlers registered for a field path or a message type take over where they answer.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_PROTO_ARGS_PARSER_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_PROTO_ARGS_PARSER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "trace_processor/util/descriptor_pool.h"
#include "tracing/proto/field_decoder.h"

namespace trace_processor {

using tracing::proto::ProtoFieldView;

// The key an argument is added under.
struct ArgKey {
  std::string flat_key;  // field names only
  std::string key;       // field names with the indexes of repeated fields
};

// Receives the arguments of a parse.
class ArgsParseDelegate {
 public:
  virtual ~ArgsParseDelegate() = default;
  virtual void AddInteger(const ArgKey& key, int64_t value) = 0;
  virtual void AddUnsignedInteger(const ArgKey& key, uint64_t value) = 0;
  virtual void AddDouble(const ArgKey& key, double value) = 0;
  virtual void AddBoolean(const ArgKey& key, bool value) = 0;
  virtual void AddString(const ArgKey& key, std::string_view value) = 0;
  // A message without any field sits at `key`.
  virtual void AddEmptyMessage(const ArgKey& key) {}
};

// Hands `bytes` to the sink as text (upper-case hexadecimal).
void RenderBytesArgument(ArgsParseDelegate& sink, const ArgKey& key, std::string_view bytes);

class ProtoArgsParser {
 public:
  // Nested messages deeper than this fail the parse.
  static constexpr int kMaxDepth = 64;
  static constexpr char kArrayOpen = '[';
  static constexpr char kArrayClose = ']';

  // Answers a status when it dealt with the field (or message) itself; nothing lets parsing go on.
  using FieldHandler = std::function<std::optional<TraceStatus>(const ProtoFieldView& field, ArgsParseDelegate& sink)>;
  using TypeHandler = std::function<std::optional<TraceStatus>(const ArgKey& key, std::string_view bytes,
                                                                ArgsParseDelegate& sink)>;

  explicit ProtoArgsParser(const MessageSchemaPool* pool) : pool_(pool) {
    field_overrides_.max_load_factor(1.0f);
    type_overrides_.max_load_factor(1.0f);
  }

  // Walks a message of `type_name` (a full name) under the current key. With `allowed_fields`, only
  // those numbers (and extensions) are read; fields the schema does not know are counted in
  // `unknown_fields` when given.
  TraceStatus ParseMessage(std::string_view type_name, std::string_view bytes,
                           const std::vector<uint32_t>* allowed_fields, ArgsParseDelegate& sink,
                           int* unknown_fields = nullptr);

  void AddParsingOverrideForField(const std::string& field_path, FieldHandler handler) {
    field_overrides_[field_path] = std::move(handler);
  }
  void AddParsingOverrideForType(const std::string& type_name, TypeHandler handler) {
    type_overrides_[type_name] = std::move(handler);
  }

  // A level of the current key; restores both key strings when it ends.
  class KeyLevel {
   public:
    KeyLevel(KeyLevel&& other) noexcept : key_(other.key_), flat_size_(other.flat_size_), size_(other.size_) {
      other.key_ = nullptr;
    }
    KeyLevel(const KeyLevel&) = delete;
    KeyLevel& operator=(const KeyLevel&) = delete;
    ~KeyLevel() {
      if (key_) {
        key_->flat_key.resize(flat_size_);
        key_->key.resize(size_);
      }
    }

   private:
    friend class ProtoArgsParser;
    explicit KeyLevel(ArgKey* key) : key_(key), flat_size_(key->flat_key.size()), size_(key->key.size()) {}
    ArgKey* key_;
    size_t flat_size_;
    size_t size_;
  };
  // The key grows by "[index]"; the flat key stays.
  KeyLevel EnterArrayKey(uint64_t index);
  // Both keys grow by the name.
  KeyLevel EnterDictionaryKey(std::string_view name);
  const ArgKey& key() const { return key_; }
  // Puts `key` in place of the current key and answers the one it replaces (to be put back).
  ArgKey SwapKey(ArgKey key) {
    std::swap(key, key_);
    return key;
  }

 private:
  using RepeatedCounters = std::unordered_map<uint32_t, uint64_t>;
  TraceStatus ParseMessageInternal(std::string_view type_name, std::string_view bytes, ArgsParseDelegate& sink,
                                   const std::vector<uint32_t>* allowed_fields, int* unknown_fields);
  TraceStatus ParseField(const FieldSchema& field, uint64_t index, const ProtoFieldView& wire, ArgsParseDelegate& sink,
                         int* unknown_fields);
  TraceStatus ParsePackedField(const FieldSchema& field, RepeatedCounters* counters, const ProtoFieldView& wire,
                               ArgsParseDelegate& sink, int* unknown_fields);
  TraceStatus ParseSimpleField(const FieldSchema& field, const ProtoFieldView& wire, ArgsParseDelegate& sink);
  static void AppendKeyName(std::string* key, std::string_view name);

  std::unordered_map<std::string, FieldHandler> field_overrides_;
  std::unordered_map<std::string, TypeHandler> type_overrides_;
  const MessageSchemaPool* pool_;
  ArgKey key_;
  int depth_ = 0;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_PROTO_ARGS_PARSER_H_
