#ifndef SHADER_COMPILER_WGSL_PRINTER_H_
#define SHADER_COMPILER_WGSL_PRINTER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/diagnostic.h"

namespace shc::wgsl {

// The resolved layout of a structure member, in bytes.
struct WgslMemberLayout {
  uint32_t offset = 0;
  uint32_t align = 1;
  uint32_t size = 0;
};

struct WgslPrinterOptions {
  // The layout of a member when the program has been resolved; with layouts the printer writes
  // explicit padding members where a member's offset is not its natural one.
  std::function<std::optional<WgslMemberLayout>(const AstStructMember*)> member_layout;
};

// Tag 1: success with the text; tag 2: failure with the diagnostics that explain it.
struct WgslPrinterResult {
  int tag = -1;
  std::string wgsl;
  DiagnosticList diagnostics;
  bool ok() const { return tag == 1; }
};

// Writes the program's syntax tree as WGSL: one declaration or statement per line, blocks indented,
// declarations separated by one empty line. A node the printer does not know is an internal error
// and makes the generation fail; the text of the rest is still produced.
WgslPrinterResult GenerateWgsl(const ShaderProgram& program, const WgslPrinterOptions& options = {});
WgslPrinterResult GenerateWgsl(const AstModule& module, const WgslPrinterOptions& options = {});

}  // namespace shc::wgsl

#endif  // SHADER_COMPILER_WGSL_PRINTER_H_
