#ifndef SHADER_COMPILER_CORE_SOURCE_H_
#define SHADER_COMPILER_CORE_SOURCE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shc {

// 1-based line and byte column; 0 means unknown. Column c is the byte at index c - 1 of the line.
struct SourceLocation {
  uint64_t line = 0;
  uint64_t column = 0;
  bool operator==(const SourceLocation&) const = default;
};

// `end` is exclusive: a one-byte token at column 5 ends at column 6.
struct SourceRange {
  SourceLocation begin;
  SourceLocation end;
  bool operator==(const SourceRange&) const = default;
};

class SourceFile;

struct Source {
  SourceRange range;
  const SourceFile* file = nullptr;  // not owning
  bool operator==(const Source&) const = default;
};

// The shader text with its lines split once. The line views point into `data`, so a copy
// rebuilds them instead of copying the views.
class SourceFileContent {
 public:
  explicit SourceFileContent(std::string_view text);
  SourceFileContent(const SourceFileContent& other) : SourceFileContent(std::string_view(other.data_)) {}
  SourceFileContent& operator=(const SourceFileContent&) = delete;

  const std::string& data() const { return data_; }
  const std::vector<std::string_view>& lines() const { return lines_; }

 private:
  std::string data_;
  std::vector<std::string_view> lines_;
};

class SourceFile {
 public:
  SourceFile(std::string_view path, std::string_view content) : path_(path), content_(content) {}

  const std::string& path() const { return path_; }
  const SourceFileContent& content() const { return content_; }

 private:
  std::string path_;
  SourceFileContent content_;
};

// Separator between path, line and column in every location text.
inline constexpr char kLocationSeparator = ':';

// Decodes one UTF-8 code point from `bytes`. Returns its length in bytes, or 0 when the bytes
// at the front are not a valid encoding (overlong forms, surrogates and values above U+10FFFF
// included).
size_t DecodeUtf8(std::string_view bytes, uint32_t* code_point);

// "path:line:column", then (with a file) the covered lines with caret markers under them.
std::string FormatSourceRange(const Source& source);

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_SOURCE_H_
