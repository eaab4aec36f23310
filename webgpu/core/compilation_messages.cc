/*
 * Turns shader compiler diagnostics into API messages whose positions are given both in bytes and
 * in UTF-16 code units, and separately builds one readable summary text. Messages and their
 * strings sit in two parallel vectors that must grow together, since they are paired by index.
 * FinalizeCompilationMessages links the two and has to run after the last message is added,
 * because further growth can move the strings its pointers refer to.
 */
#include "webgpu/core/compilation_messages.h"

#include <algorithm>
#include <sstream>

#include "shader_compiler/core/source.h"

namespace webgpu {
namespace {

constexpr char kErrorsPhrase[] = " error(s) ";
constexpr char kJoiningWord[] = "and ";
constexpr char kWarningsPhrase[] = " warning(s) ";
constexpr char kSummarySentence[] = "generated while compiling the shader:";
static_assert(sizeof(kErrorsPhrase) - 1 == 10 && sizeof(kJoiningWord) - 1 == 4 && sizeof(kWarningsPhrase) - 1 == 12 &&
              sizeof(kSummarySentence) - 1 == 37);

// The byte offset of (line, column) in the source, clamped to it.
uint64_t ClampedOffset(const shc::SourceFileContent& content, uint64_t line, uint64_t column) {
  const std::string& data = content.data();
  const auto& lines = content.lines();
  if (line == 0 || line - 1 >= lines.size()) return data.size();
  uint64_t line_start = static_cast<uint64_t>(lines[line - 1].data() - data.data());
  uint64_t within = column == 0 ? 0 : column - 1;
  return std::min<uint64_t>(line_start + within, data.size());
}

}  // namespace

uint32_t CompilationMessageTypeForSeverity(shc::DiagnosticSeverity severity) {
  switch (severity) {
    case shc::DiagnosticSeverity::kNote: return kCompilationMessageInfo;
    case shc::DiagnosticSeverity::kWarning: return kCompilationMessageWarning;
    // Whatever is neither a note nor a warning is reported as an error.
    default: return kCompilationMessageError;
  }
}

// Code points above 0xFFFF need a surrogate pair: "a" followed by one four-byte character is 5
// bytes but 3 units. A decoded length of 0 means failure, and `count` is then left unwritten.
bool CountUtf16CodeUnits(std::string_view bytes, uint64_t* count) {
  uint64_t units = 0;
  while (!bytes.empty()) {
    uint32_t code_point = 0;
    size_t length = shc::DecodeUtf8(bytes, &code_point);
    if (length == 0) return false;
    units += code_point > 0xFFFF ? 2 : 1;
    bytes.remove_prefix(length);
  }
  *count = units;
  return true;
}

// Without a file, or with line or column 0, just the type, line and column are filled in and the
// other fields keep their defaults. The UTF-8 failure returns before anything is appended, so the
// two vectors stay paired.
GpuErrorPtr AddCompilationMessage(CompilationMessageList& list, const shc::Diagnostic& diagnostic) {
  const shc::SourceRange& range = diagnostic.source.range;
  GpuCompilationMessage message;
  message.type = CompilationMessageTypeForSeverity(diagnostic.severity);
  message.lineNum = range.begin.line;
  message.linePos = range.begin.column;
  const shc::SourceFile* file = diagnostic.source.file;
  if (range.begin.line != 0 && range.begin.column != 0 && file) {
    const shc::SourceFileContent& content = file->content();
    const std::string_view data = content.data();
    uint64_t line_start = ClampedOffset(content, range.begin.line, 1);
    uint64_t start = ClampedOffset(content, range.begin.line, range.begin.column);
    // A missing end position gives an empty range, and the max below stops an end before the start
    // from wrapping the unsigned length.
    uint64_t end = start;
    if (range.end.line != 0 && range.end.column != 0)
      end = std::max(start, ClampedOffset(content, range.end.line, range.end.column));
    uint64_t column_units = 0, prefix_units = 0, length_units = 0;
    if (!CountUtf16CodeUnits(data.substr(line_start, start - line_start), &column_units) ||
        !CountUtf16CodeUnits(data.substr(0, line_start), &prefix_units) ||
        !CountUtf16CodeUnits(data.substr(start, end - start), &length_units)) {
      return GPU_ERROR(GpuErrorKind::Validation, "The shader source is not valid UTF-8.", kCheckMessageUtf8);
    }
    message.offset = start;
    message.length = end - start;
    // Line positions count from 1, offsets from 0. In ASCII text with the line starting at byte
    // 10, column 4 gives start 13, 3 column units, utf16LinePos 4 and utf16Offset 13.
    message.utf16LinePos = column_units + 1;
    message.utf16Offset = prefix_units + column_units;
    message.utf16Length = length_units;
  }
  list.texts_.push_back(diagnostic.message);
  list.messages_.push_back(message);
  return nullptr;
}

GpuErrorPtr AddCompilationMessages(CompilationMessageList& list, const shc::DiagnosticList& diagnostics) {
  // Stops at the first failure; messages added before it stay in the list.
  for (const shc::Diagnostic& diagnostic : diagnostics.diagnostics())
    if (GpuErrorPtr error = AddCompilationMessage(list, diagnostic)) return GPU_PASS_ERROR(std::move(error), kCheckMessagePass);
  return nullptr;
}

void AddPlainCompilationMessage(CompilationMessageList& list, std::string_view text, uint32_t type, uint64_t line,
                                uint64_t line_pos, uint64_t offset, uint64_t length) {
  GpuCompilationMessage message;
  message.type = type;
  message.lineNum = line;
  message.linePos = line_pos;
  message.offset = offset;
  message.length = length;
  // Positions are taken as given, with no source to convert them against, so the UTF-16 fields
  // repeat the byte values.
  message.utf16LinePos = line_pos;
  message.utf16Offset = offset;
  message.utf16Length = length;
  list.texts_.emplace_back(text);
  list.messages_.push_back(message);
}

void AddFormattedDiagnostics(CompilationMessageList& list, const shc::DiagnosticList& diagnostics) {
  shc::DiagnosticList local;
  uint64_t errors = 0, warnings = 0;
  for (const shc::Diagnostic& diagnostic : diagnostics.diagnostics()) {
    // Notes are copied too, so they appear in the text beside an error or warning, but notes alone
    // produce no summary.
    local.Add(diagnostic);
    if (diagnostic.IsError())
      ++errors;
    else if (diagnostic.severity == shc::DiagnosticSeverity::kWarning)
      ++warnings;
  }
  if (errors == 0 && warnings == 0) return;
  std::ostringstream text;
  // Two errors and one warning read "2 error(s) and 1 warning(s) generated while compiling the
  // shader:".
  if (errors) text << errors << kErrorsPhrase;
  if (errors && warnings) text << kJoiningWord;
  if (warnings) text << warnings << kWarningsPhrase;
  text << kSummarySentence << "\n" << shc::FormatDiagnostics(local);
  list.formatted_.push_back(text.str());
}

const GpuCompilationInfo& FinalizeCompilationMessages(CompilationMessageList& list) {
  list.info_.messageCount = list.messages_.size();
  list.info_.messages = list.messages_.empty() ? nullptr : list.messages_.data();
  // Pointers are set here and not on insertion because a growing vector may relocate its strings,
  // and short ones can hold their characters inside the string object. The returned reference
  // lives as long as the list.
  for (size_t i = 0; i < list.messages_.size(); ++i) list.messages_[i].message = list.texts_[i].c_str();
  return list.info_;
}

}  // namespace webgpu
