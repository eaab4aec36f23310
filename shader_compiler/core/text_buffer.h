#ifndef SHADER_COMPILER_CORE_TEXT_BUFFER_H_
#define SHADER_COMPILER_CORE_TEXT_BUFFER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "shader_compiler/core/string_stream.h"

namespace shc {

// Output of the code writers: lines with their own indent, plus the indent new lines get.
struct TextBuffer {
  struct Line {
    uint32_t indent = 0;
    std::string text;
  };

  // Indent characters per nesting level of the writers.
  static constexpr uint32_t kIndentStep = 2;

  uint32_t current_indent = 0;
  std::vector<Line> lines;

  void IncreaseIndent() { current_indent += kIndentStep; }
  void DecreaseIndent() { current_indent -= current_indent >= kIndentStep ? kIndentStep : current_indent; }
};

// Adds one line with the buffer's current indent.
void AppendTextLine(TextBuffer& buffer, const std::string& text);
void AppendTextLine(TextBuffer& buffer, std::string&& text);
// Inserts one line so that it becomes line `before`; `before` must be below the line count.
void InsertTextLine(TextBuffer& buffer, const std::string& text, uint64_t before, uint32_t indent);
// Adds copies of `other`'s lines, each with the buffer's current indent added.
void AppendTextBuffer(TextBuffer& buffer, const TextBuffer& other);
// Inserts copies of `other`'s lines in front of line `before`, each with `indent` added.
void InsertTextBuffer(TextBuffer& buffer, const TextBuffer& other, uint64_t before, uint32_t indent);
// The whole buffer as text: every line ends with a line end; empty lines carry no indent.
std::string TextBufferToString(const TextBuffer& buffer, uint32_t extra_indent = 0);

// Builds one line; the line goes into the buffer (with the indent of that moment) when the writer
// is destroyed. A null buffer drops the text.
class LineWriter {
 public:
  explicit LineWriter(TextBuffer* buffer) : buffer_(buffer) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  ~LineWriter();

  template <typename T>
  LineWriter& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }
  StringStream& stream() { return stream_; }

 private:
  StringStream stream_;
  TextBuffer* buffer_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_TEXT_BUFFER_H_
