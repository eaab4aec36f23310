#ifndef SHADER_COMPILER_RESOLVER_TESTS_TEST_SUPPORT_H_
#define SHADER_COMPILER_RESOLVER_TESTS_TEST_SUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

namespace shc {

// A parsed source as a builder the resolver can work on, with the file its sources point into.
struct Parsed {
  explicit Parsed(const std::string& text, const std::string& path = "test.wgsl")
      : file(std::make_unique<SourceFile>(path, text)) {
    wgsl::WgslParser parser(wgsl::Lex(*file));
    parser.ParseModule();
    builder = std::make_unique<ProgramBuilder>(parser.TakeBuilder());
  }
  const std::vector<Diagnostic>& diagnostics() const { return builder->Diagnostics().diagnostics(); }
  // "line:column: [note] message" per diagnostic.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const Diagnostic& d : diagnostics()) {
      out.push_back(std::to_string(d.source.range.begin.line) + ":" + std::to_string(d.source.range.begin.column) +
                    ": " + (d.severity == DiagnosticSeverity::kNote ? "note: " : "") + d.message);
    }
    return out;
  }
  const AstFunction* Function(size_t i) const { return builder->Module().functions()[i]; }

  std::unique_ptr<SourceFile> file;
  std::unique_ptr<ProgramBuilder> builder;
};

}  // namespace shc

#endif  // SHADER_COMPILER_RESOLVER_TESTS_TEST_SUPPORT_H_
