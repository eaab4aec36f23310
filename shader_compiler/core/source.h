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

// A Source as the tokens and syntax nodes keep it, in 24 bytes: lines and columns in 32 bits
// (larger values, which no source the lexer accepts reaches, are kept as the largest 32-bit value).
struct PackedSource {
  PackedSource() = default;
  // Implicit: a Source given where a PackedSource is kept is packed on the way.
  PackedSource(const Source& source) : PackedSource(source.range.begin, source.range.end, source.file) {}
  PackedSource(SourceLocation begin, SourceLocation end, const SourceFile* file)
      : begin_line(Narrow(begin.line)), begin_column(Narrow(begin.column)), end_line(Narrow(end.line)),
        end_column(Narrow(end.column)), file(file) {}

  // A range on one line whose numbers are known to fit (the lexer's, which refuses larger sources).
  static PackedSource OnOneLine(uint32_t line, uint32_t begin_column, uint32_t end_column, const SourceFile* file) {
    PackedSource source;
    source.begin_line = source.end_line = line;
    source.begin_column = begin_column;
    source.end_column = end_column;
    source.file = file;
    return source;
  }

  Source Unpack() const { return Source{{Begin(), End()}, file}; }
  SourceLocation Begin() const { return {begin_line, begin_column}; }
  SourceLocation End() const { return {end_line, end_column}; }
  void SetBegin(SourceLocation location) {
    begin_line = Narrow(location.line);
    begin_column = Narrow(location.column);
  }
  void SetEnd(SourceLocation location) {
    end_line = Narrow(location.line);
    end_column = Narrow(location.column);
  }

  static uint32_t Narrow(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value); }

  uint32_t begin_line = 0;
  uint32_t begin_column = 0;
  uint32_t end_line = 0;
  uint32_t end_column = 0;
  const SourceFile* file = nullptr;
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
