// The compilation messages of a shader module, kept for the client in the C interface's layout
// (positions in bytes and in UTF-16 code units) and as one formatted summary per diagnostic list.
#ifndef BRONTILE_WEBGPU_CORE_COMPILATION_MESSAGES_H_
#define BRONTILE_WEBGPU_CORE_COMPILATION_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/core/diagnostic.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

enum GpuCompilationMessageType : uint32_t {
  kCompilationMessageError = 0,
  kCompilationMessageWarning = 1,
  kCompilationMessageInfo = 2,
};

struct GpuCompilationMessage {
  const WGPUChainedStruct* nextInChain = nullptr;
  const char* message = nullptr;  // set by FinalizeCompilationMessages
  uint32_t type = kCompilationMessageError;
  uint64_t lineNum = 0;  // 1-based
  uint64_t linePos = 0;  // 1-based byte column
  uint64_t offset = 0;   // bytes from the start of the source
  uint64_t length = 0;   // bytes
  uint64_t utf16LinePos = 0;
  uint64_t utf16Offset = 0;
  uint64_t utf16Length = 0;
};

struct GpuCompilationInfo {
  const WGPUChainedStruct* nextInChain = nullptr;
  uint64_t messageCount = 0;
  const GpuCompilationMessage* messages = nullptr;
};

class CompilationMessageList {
 public:
  const std::vector<GpuCompilationMessage>& messages() const { return messages_; }
  const std::vector<std::string>& message_texts() const { return texts_; }
  const std::vector<std::string>& formatted_texts() const { return formatted_; }

 private:
  friend GpuErrorPtr AddCompilationMessage(CompilationMessageList& list, const shc::Diagnostic& diagnostic);
  friend void AddPlainCompilationMessage(CompilationMessageList& list, std::string_view text, uint32_t type,
                                         uint64_t line, uint64_t line_pos, uint64_t offset, uint64_t length);
  friend void AddFormattedDiagnostics(CompilationMessageList& list, const shc::DiagnosticList& diagnostics);
  friend const GpuCompilationInfo& FinalizeCompilationMessages(CompilationMessageList& list);

  GpuCompilationInfo info_;
  std::vector<std::string> texts_;
  std::vector<GpuCompilationMessage> messages_;
  std::vector<std::string> formatted_;
};

// Severity note -> information, warning -> warning, the rest -> error.
uint32_t CompilationMessageTypeForSeverity(shc::DiagnosticSeverity severity);
// Code units of `bytes` in UTF-16; false when they are not valid UTF-8.
bool CountUtf16CodeUnits(std::string_view bytes, uint64_t* count);

// Positions come from the diagnostic's range in its file; one that lies outside the source is
// clamped to it, and an end before the start gives length 0. Without a position (line, column or
// file missing) offset, length and the UTF-16 values are 0. Bytes that are not UTF-8 fail and add
// nothing.
GpuErrorPtr AddCompilationMessage(CompilationMessageList& list, const shc::Diagnostic& diagnostic);
GpuErrorPtr AddCompilationMessages(CompilationMessageList& list, const shc::DiagnosticList& diagnostics);
// The UTF-16 values equal the byte values given.
void AddPlainCompilationMessage(CompilationMessageList& list, std::string_view text, uint32_t type, uint64_t line,
                                uint64_t line_pos, uint64_t offset, uint64_t length);
// A summary ("2 error(s) and 1 warning(s) generated while compiling the shader:" and the
// diagnostics) when the list holds an error or a warning.
void AddFormattedDiagnostics(CompilationMessageList& list, const shc::DiagnosticList& diagnostics);
// Points each record at its text; run after the last addition.
const GpuCompilationInfo& FinalizeCompilationMessages(CompilationMessageList& list);

enum GpuCompilationCheck : int32_t {
  kCheckMessageUtf8 = 2501,
  kCheckMessagePass = 2502,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_COMPILATION_MESSAGES_H_
