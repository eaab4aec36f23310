// Where a task was posted from: function, file and line, taken with std::source_location.
//
//   runner->PostTask(SourceLocation::Current(), std::move(task));
#ifndef BRONTILE_BASE_LOCATION_H_
#define BRONTILE_BASE_LOCATION_H_

#include <ostream>
#include <source_location>
#include <string>

namespace base {

// Keeps the two name pointers without copying the text, so strings passed in must outlive the
// object and its copies; string literals and those of std::source_location do.
class SourceLocation {
 public:
  constexpr SourceLocation() = default;
  constexpr SourceLocation(const char* function_name, const char* file_name, int line)
      : function_name_(function_name), file_name_(file_name), line_(line) {}
  // A default argument is evaluated where the call is written, so Current() without arguments
  // yields the caller's position. Calling current() inside the body would yield this function's
  // instead.
  static constexpr SourceLocation Current(std::source_location here = std::source_location::current()) {
    return SourceLocation(here.function_name(), here.file_name(), static_cast<int>(here.line()));
  }

  constexpr const char* function_name() const { return function_name_; }
  constexpr const char* file_name() const { return file_name_; }
  constexpr int line() const { return line_; }
  // "function@file:line".
  std::string ToString() const {
    return std::string(function_name_) + "@" + file_name_ + ":" + std::to_string(line_);
  }

 private:
  const char* function_name_ = "unknown";
  const char* file_name_ = "unknown";
  int line_ = 0;
};

inline std::ostream& operator<<(std::ostream& out, const SourceLocation& location) {
  return out << location.ToString();
}

}  // namespace base

#endif  // BRONTILE_BASE_LOCATION_H_
