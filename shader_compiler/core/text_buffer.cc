/*
 * Adds, inserts and renders the lines of a TextBuffer. Indents are kept as numbers beside the
 * text, so a nested buffer is shifted by plain addition, and spaces are written when
 * TextBufferToString renders. Both insert functions pass their position through CheckPosition
 * first and leave the buffer untouched when it is refused.
 */
#include "shader_compiler/core/text_buffer.h"

#include "shader_compiler/core/internal_error.h"

namespace shc {

namespace {

// The line count itself is refused too: with 3 lines, 0 to 2 pass and 3 is reported, so an empty
// buffer accepts no position.
bool CheckPosition(const TextBuffer& buffer, uint64_t before) {
  if (before < buffer.lines.size()) return true;
  SHC_ICE() << "a line can only be inserted in front of an existing line, not at position " << before
            << "; the buffer has " << static_cast<uint64_t>(buffer.lines.size()) << " lines";
  return false;
}

}  // namespace

void AppendTextLine(TextBuffer& buffer, const std::string& text) {
  buffer.lines.push_back({buffer.current_indent, text});
}

void AppendTextLine(TextBuffer& buffer, std::string&& text) {
  buffer.lines.push_back({buffer.current_indent, std::move(text)});
}

void InsertTextLine(TextBuffer& buffer, const std::string& text, uint64_t before, uint32_t indent) {
  if (!CheckPosition(buffer, before)) return;
  buffer.lines.insert(buffer.lines.begin() + static_cast<std::ptrdiff_t>(before), {indent, text});
}

void AppendTextBuffer(TextBuffer& buffer, const TextBuffer& other) {
  buffer.lines.reserve(buffer.lines.size() + other.lines.size());
  for (size_t i = 0; i < other.lines.size(); ++i) {
    const TextBuffer::Line& line = other.lines[i];
    buffer.lines.push_back({line.indent + buffer.current_indent, line.text});
  }
}

void InsertTextBuffer(TextBuffer& buffer, const TextBuffer& other, uint64_t before, uint32_t indent) {
  if (!CheckPosition(buffer, before)) return;
  // The copies get their final indent first, so one range insert is enough and the tail moves
  // once.
  std::vector<TextBuffer::Line> copies;
  copies.reserve(other.lines.size());
  for (const TextBuffer::Line& line : other.lines) copies.push_back({indent + line.indent, line.text});
  buffer.lines.insert(buffer.lines.begin() + static_cast<std::ptrdiff_t>(before), copies.begin(), copies.end());
}

std::string TextBufferToString(const TextBuffer& buffer, uint32_t extra_indent) {
  size_t size = 0;
  for (const TextBuffer::Line& line : buffer.lines) {
    // Counts exactly what the second loop writes: indent 2, extra indent 2 and 5 characters give
    // 9, plus the line end 10; an empty line gives 1.
    size += (line.text.empty() ? 0 : line.indent + extra_indent + line.text.size()) + 1;
  }
  std::string out;
  out.reserve(size);
  for (const TextBuffer::Line& line : buffer.lines) {
    if (!line.text.empty()) {
      out.append(line.indent + extra_indent, ' ');
      out += line.text;
    }
    out += '\n';
  }
  return out;
}

LineWriter::~LineWriter() {
  if (buffer_ != nullptr) AppendTextLine(*buffer_, stream_.Take());
}

}  // namespace shc
