// A small structured value for media diagnostics: null, bool, integer, double, string, list or
// dictionary. Status records keep their source locations and extra data in it, and media-log records
// keep their payload in a dictionary of them.
#ifndef BRONTILE_MEDIA_BASE_MEDIA_VALUE_H_
#define BRONTILE_MEDIA_BASE_MEDIA_VALUE_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace media {

class MediaValue {
 public:
  using List = std::vector<MediaValue>;
  using Dict = std::map<std::string, MediaValue, std::less<>>;

  MediaValue() = default;
  MediaValue(bool value) : value_(value) {}
  MediaValue(int value) : value_(static_cast<int64_t>(value)) {}
  MediaValue(int64_t value) : value_(value) {}
  MediaValue(double value) : value_(value) {}
  MediaValue(const char* value) : value_(std::string(value)) {}
  MediaValue(std::string value) : value_(std::move(value)) {}
  MediaValue(List value) : value_(std::move(value)) {}
  MediaValue(Dict value) : value_(std::move(value)) {}

  bool is_none() const { return std::holds_alternative<std::monostate>(value_); }
  bool is_bool() const { return std::holds_alternative<bool>(value_); }
  bool is_int() const { return std::holds_alternative<int64_t>(value_); }
  bool is_double() const { return std::holds_alternative<double>(value_); }
  bool is_string() const { return std::holds_alternative<std::string>(value_); }
  bool is_list() const { return std::holds_alternative<List>(value_); }
  bool is_dict() const { return std::holds_alternative<Dict>(value_); }

  // The accessors require the matching kind.
  bool GetBool() const { return std::get<bool>(value_); }
  int64_t GetInt() const { return std::get<int64_t>(value_); }
  double GetDouble() const { return std::get<double>(value_); }
  const std::string& GetString() const { return std::get<std::string>(value_); }
  const List& GetList() const { return std::get<List>(value_); }
  List& GetList() { return std::get<List>(value_); }
  const Dict& GetDict() const { return std::get<Dict>(value_); }
  Dict& GetDict() { return std::get<Dict>(value_); }

  bool operator==(const MediaValue& other) const { return value_ == other.value_; }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, List, Dict> value_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_MEDIA_VALUE_H_
