#ifndef SHADER_COMPILER_CORE_DIAGNOSTIC_H_
#define SHADER_COMPILER_CORE_DIAGNOSTIC_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/core/source.h"

namespace shc {

// A diagnostic counts as an error when its severity is greater than kWarning.
enum class DiagnosticSeverity : int32_t {
  kNote = 0,
  kWarning = 1,
  kError = 2,
  kInternalCompilerError = 3,
  kFatal = 4,
};

// The compiler component that raised a diagnostic.
enum class DiagnosticSystem : uint32_t {
  kOverloadResolution = 5,
  kIrConversion = 6,
  kWgslParser = 9,
  kResolver = 10,  // also the constant evaluator
  kTransform = 17,
};

struct Diagnostic {
  DiagnosticSeverity severity = DiagnosticSeverity::kError;
  Source source;
  std::string message;
  DiagnosticSystem system = DiagnosticSystem::kWgslParser;
  // Keeps the file of `source` alive when nothing else does; usually empty.
  std::shared_ptr<const SourceFile> owned_file;

  bool IsError() const { return static_cast<int32_t>(severity) > 1; }
};

class DiagnosticList {
 public:
  void Add(Diagnostic diagnostic);
  void AddError(DiagnosticSystem system, std::string_view message, const Source& source);
  void AddNote(DiagnosticSystem system, std::string_view message, const Source& source);
  // Appends every diagnostic of `other`, keeping the error count in step.
  void AddAll(const DiagnosticList& other);

  const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
  uint64_t error_count() const { return error_count_; }
  bool ContainsErrors() const { return error_count_ > 0; }
  size_t size() const { return diagnostics_.size(); }
  bool empty() const { return diagnostics_.empty(); }

 private:
  std::vector<Diagnostic> diagnostics_;
  uint64_t error_count_ = 0;
};

std::string_view DiagnosticSeverityName(DiagnosticSeverity severity);

// One diagnostic per entry: "path:line:column severity: message", followed by the source lines
// with markers when the diagnostic has a file.
std::string FormatDiagnostics(const DiagnosticList& list);

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_DIAGNOSTIC_H_
