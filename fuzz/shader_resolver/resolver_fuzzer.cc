// Parses and resolves arbitrary bytes. Resolution of a cleanly parsed program must not raise an
// internal compiler error, must report an error whenever it fails, and must leave every identifier
// of a program whose dependency analysis passed bound to an entry.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/shader_parser/fuzz_support.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

using shc_fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shc_fuzz::AbortOnInternalErrors();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const shc::SourceFile file("fuzz.wgsl", input);
  shc::wgsl::WgslParser parser(shc::wgsl::Lex(file));
  parser.ParseModule();
  shc::ProgramBuilder builder = parser.TakeBuilder();
  const bool parsed = builder.Diagnostics().empty();

  shc::Resolver resolver(builder);
  const bool resolved = resolver.ResolveProgram();
  Require(resolved || builder.Diagnostics().ContainsErrors(), "resolution failed without an error", input);
  if (!parsed) {
    Require(builder.Semantic() == nullptr, "a program with parse errors got a semantic module", input);
    return 0;
  }
  if (builder.Semantic() == nullptr) return 0;  // the dependency analysis failed
  for (size_t i = 0; i < builder.NodeCount(); ++i) {
    const auto* expression = shc::CastTo<shc::AstIdentifierExpression>(builder.NodeAt(i));
    if (!expression) continue;
    Require(resolver.dependencies().resolved_identifiers.Contains(expression->identifier()),
            "an identifier without a resolution", input);
  }
  return 0;
}
