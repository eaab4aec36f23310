/*
 * Compiles a program text together with the prelude and decides whether it is usable for one
 * pipeline stage. The combined text is lexed, parsed and resolved, then its functions are searched
 * for the entry point. A failure in compiling or in the search fills the diagnostics and returns
 * false, leaving the translated text unwritten.
 */
#include "graphics/gpu/program_check.h"

#include "graphics/gpu/program_assembly.h"
#include "shader_compiler/ast/node.h"
#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/core/symbol.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

namespace graphics::gpu {

std::string WithPrelude(const std::string& text) { return std::string(ProgramPrelude()) + text; }

bool TranslateProgram(const std::string& text, ProgramKind kind, std::string& diagnostics, std::string* translated) {
  const std::string full = WithPrelude(text);
  shc::SourceFile file("program.wgsl", full);
  shc::wgsl::WgslParser parser(shc::wgsl::Lex(file));
  parser.ParseModule();
  shc::ProgramBuilder builder = parser.TakeBuilder();
  // Resolving runs only on a module that parsed, so the check below catches the errors of both
  // phases.
  if (builder.IsValid()) shc::ResolveProgram(builder);
  if (!builder.IsValid()) {
    diagnostics = shc::FormatDiagnostics(builder.Diagnostics());
    return false;
  }
  const shc::PipelineStage stage = kind == kVertexProgram     ? shc::PipelineStage::kVertex
                                   : kind == kFragmentProgram ? shc::PipelineStage::kFragment
                                                              : shc::PipelineStage::kCompute;
  bool found = false;
  for (const shc::AstFunction* function : builder.Module().functions()) {
    // Stage and name must both match: a vertex function named main does not satisfy a fragment
    // request.
    if (function->Stage() == stage && shc::SymbolName(function->name()->symbol()) == ProgramEntryName()) found = true;
  }
  if (!found) {
    diagnostics = "no entry point \"main\" of the program's stage";
    return false;
  }
  if (translated) *translated = full;
  return true;
}

}  // namespace graphics::gpu
