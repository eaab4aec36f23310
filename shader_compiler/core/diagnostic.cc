/*
 * Stores diagnostics in the order they arrive and renders a list as text. Appends go through Add,
 * which alone raises the error count, so the count matches the stored entries. Formatting only
 * reads the list.
 */
#include "shader_compiler/core/diagnostic.h"

#include "shader_compiler/core/string_stream.h"

namespace shc {

void DiagnosticList::Add(Diagnostic diagnostic) {
  if (diagnostic.IsError()) ++error_count_;
  diagnostics_.push_back(std::move(diagnostic));
}

void DiagnosticList::AddError(DiagnosticSystem system, std::string_view message, const Source& source) {
  // The text is copied, so the view need only last for this call; with a null `owned_file`,
  // something else must keep the source's file alive.
  Add(Diagnostic{DiagnosticSeverity::kError, source, std::string(message), system, nullptr});
}

void DiagnosticList::AddNote(DiagnosticSystem system, std::string_view message, const Source& source) {
  Add(Diagnostic{DiagnosticSeverity::kNote, source, std::string(message), system, nullptr});
}

void DiagnosticList::AddAll(const DiagnosticList& other) {
  for (const Diagnostic& diagnostic : other.diagnostics_) Add(diagnostic);
}

std::string_view DiagnosticSeverityName(DiagnosticSeverity severity) {
  switch (severity) {
    case DiagnosticSeverity::kNote:
      return "note";
    case DiagnosticSeverity::kWarning:
      return "warning";
    case DiagnosticSeverity::kError:
      return "error";
    case DiagnosticSeverity::kInternalCompilerError:
      return "internal compiler error";
    case DiagnosticSeverity::kFatal:
      return "fatal";
  }
  // Reached only by a value outside the enumeration.
  return "unknown";
}

std::string FormatDiagnostics(const DiagnosticList& list) {
  StringStream out;
  for (const Diagnostic& diagnostic : list.diagnostics()) {
    const Source& source = diagnostic.source;
    if (source.file) out << source.file->path() << kLocationSeparator;
    if (source.range.begin.line != 0) {
      out << source.range.begin.line << kLocationSeparator;
      if (source.range.begin.column != 0) out << source.range.begin.column << kLocationSeparator;
    }
    if (source.file || source.range.begin.line != 0) out << ' ';
    out << DiagnosticSeverityName(diagnostic.severity) << ": " << diagnostic.message;
    out.EndLine();
    if (source.file && source.range.begin.line != 0) {
      // The marked lines of the range, without its location (already written above).
      Source lines_only = source;
      const std::string marked = FormatSourceRange(lines_only);
      // Keeps what follows the first blank line: in "a\n\nbc" the match is at 1, so the text from
      // 3, "bc", is written. Without a blank line nothing is added.
      const size_t body = marked.find("\n\n");
      if (body != std::string::npos) out << std::string_view(marked).substr(body + 2);
    }
  }
  return out.str();
}

}  // namespace shc
