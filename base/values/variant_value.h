// The generic tree value that records travel in when they have no converter of their own: request
// headers, option dictionaries handed on unchanged, event payloads, promise results, parser replies.
// A tagged variant of none, bool, integer, double, string (UTF-8), binary, dictionary (string keys,
// kept in key order) and list. Has no dependency on the script engine; messages between processes
// carry it too.
#ifndef BRONTILE_BASE_VALUES_VARIANT_VALUE_H_
#define BRONTILE_BASE_VALUES_VARIANT_VALUE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/values/flat_dict.h"

namespace base {

class VariantValue {
 public:
  // The 8-bit kind tag; its numbers are part of the value's wire form.
  enum class Type : uint8_t {
    kNone = 0,
    kBoolean = 1,
    kInteger = 2,
    kDouble = 3,
    kString = 4,
    kBinary = 5,
    kDictionary = 6,
    kList = 7,
  };
  // String keys in key order, kept as one sorted vector (see flat_dict.h: insertions invalidate
  // references into it).
  using Dict = FlatDict<VariantValue>;
  using List = std::vector<VariantValue>;
  using Blob = std::vector<uint8_t>;

  VariantValue() = default;
  explicit VariantValue(bool value) : data_(value) {}
  explicit VariantValue(int value) : data_(value) {}
  explicit VariantValue(double value) : data_(value) {}
  explicit VariantValue(std::string value) : data_(std::move(value)) {}
  explicit VariantValue(std::string_view value) : data_(std::string(value)) {}
  explicit VariantValue(const char* value) : data_(std::string(value)) {}
  explicit VariantValue(Blob value) : data_(std::move(value)) {}
  explicit VariantValue(Dict value) : data_(std::move(value)) {}
  explicit VariantValue(List value) : data_(std::move(value)) {}
  // Template guards against implicit conversions choosing the bool constructor.
  template <typename T>
  explicit VariantValue(T*) = delete;

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_none() const { return type() == Type::kNone; }
  bool is_bool() const { return type() == Type::kBoolean; }
  bool is_int() const { return type() == Type::kInteger; }
  bool is_double() const { return type() == Type::kDouble; }
  bool is_string() const { return type() == Type::kString; }
  bool is_blob() const { return type() == Type::kBinary; }
  bool is_dict() const { return type() == Type::kDictionary; }
  bool is_list() const { return type() == Type::kList; }

  // Accessors of the held kind; asking for another kind is a programming error.
  bool GetBool() const { return std::get<bool>(data_); }
  int GetInt() const { return std::get<int>(data_); }
  // Integers read as doubles too.
  double GetDouble() const { return is_int() ? GetInt() : std::get<double>(data_); }
  const std::string& GetString() const { return std::get<std::string>(data_); }
  std::string& GetString() { return std::get<std::string>(data_); }
  const Blob& GetBlob() const { return std::get<Blob>(data_); }
  const Dict& GetDict() const { return std::get<Dict>(data_); }
  Dict& GetDict() { return std::get<Dict>(data_); }
  const List& GetList() const { return std::get<List>(data_); }
  List& GetList() { return std::get<List>(data_); }

  // Dictionary lookups; null when absent or when this is no dictionary.
  const VariantValue* Find(std::string_view key) const;

  bool operator==(const VariantValue& other) const = default;

 private:
  // Alternative order matches Type.
  std::variant<std::monostate, bool, int, double, std::string, Blob, Dict, List> data_;
};

// A non-owning view of a tree value, a dictionary or a list that the caller owns; what the
// conversion to script takes.
class VariantValueView {
 public:
  VariantValueView(const VariantValue& value) : value_(&value) {}  // NOLINT: implicit by design
  VariantValueView(const VariantValue::Dict& dict) : value_(&dict) {}  // NOLINT
  VariantValueView(const VariantValue::List& list) : value_(&list) {}  // NOLINT

  VariantValue::Type type() const;
  // Exactly one of these is set.
  const VariantValue* value() const;
  const VariantValue::Dict* dict() const;
  const VariantValue::List* list() const;

 private:
  std::variant<const VariantValue*, const VariantValue::Dict*, const VariantValue::List*> value_;
};

}  // namespace base

#endif  // BRONTILE_BASE_VALUES_VARIANT_VALUE_H_
