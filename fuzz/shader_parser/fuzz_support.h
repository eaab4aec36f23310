#ifndef FUZZ_SHADER_PARSER_FUZZ_SUPPORT_H_
#define FUZZ_SHADER_PARSER_FUZZ_SUPPORT_H_

// What the shader-compiler harnesses share: a failed promise or an internal compiler error ends the
// run with the input that caused it.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

namespace shc_fuzz {

inline void Require(bool condition, const char* what, const std::string& text) {
  if (condition) return;
  std::fprintf(stderr, "%s\n----\n%s\n----\n", what, text.c_str());
  std::abort();
}

inline void ReportInternalError(const shc::InternalCompilerError& error) {
  std::fprintf(stderr, "%s\n", error.Text().c_str());
  std::abort();
}

// Installs the aborting reporter once.
inline void AbortOnInternalErrors() {
  static const auto previous = shc::SetInternalCompilerErrorReporter(&ReportInternalError);
  (void)previous;
}

// The program of `file` when it parses without diagnostics and resolves; none otherwise.
inline std::optional<shc::ShaderProgram> ValidProgram(const shc::SourceFile& file) {
  shc::wgsl::WgslParser parser(shc::wgsl::Lex(file));
  parser.ParseModule();
  shc::ProgramBuilder builder = parser.TakeBuilder();
  if (!builder.Diagnostics().empty() || !shc::ResolveProgram(builder)) return std::nullopt;
  return shc::ShaderProgram(std::move(builder));
}

}  // namespace shc_fuzz

#endif  // FUZZ_SHADER_PARSER_FUZZ_SUPPORT_H_
