#ifndef SHADER_COMPILER_TRANSFORMS_TESTS_PASS_TEST_SUPPORT_H_
#define SHADER_COMPILER_TRANSFORMS_TESTS_PASS_TEST_SUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/resolver/tests/test_support.h"
#include "shader_compiler/transforms/transform.h"
#include "shader_compiler/wgsl/printer.h"

namespace shc {

// Collects internal compiler errors for the life of the object.
class InternalErrors {
 public:
  InternalErrors() : previous_(SetInternalCompilerErrorReporter(&Report)) { Messages().clear(); }
  ~InternalErrors() { SetInternalCompilerErrorReporter(previous_); }
  const std::vector<std::string>& messages() const { return Messages(); }

 private:
  static std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
  }
  static void Report(const InternalCompilerError& error) { Messages().push_back(error.Message()); }
  InternalCompilerErrorReporter previous_;
};

// A program made from a source, with the source file its nodes' positions point into.
struct WaivedProgram {
  std::unique_ptr<SourceFile> file;
  std::unique_ptr<ShaderProgram> program;
  const ShaderProgram& operator*() const { return *program; }
};

// The program of `text` with its pointer parameters waived from two rules that user programs keep
// (arguments that point into a part of a variable, parameters into storage or uniform memory), as
// programs from earlier passes have them.
inline WaivedProgram WithWaivedPointerParameters(const std::string& text) {
  Parsed parsed(text);
  EXPECT_TRUE(parsed.diagnostics().empty()) << ::testing::PrintToString(parsed.Texts());
  ProgramBuilder b;
  CloneContext clone(&b);
  clone.CloneSymbolsOf(parsed.builder->Symbols());
  clone.ReplaceAll<AstParameter>([&](const AstParameter* parameter) -> const AstNode* {
    const auto* type = CastTo<AstIdentifierExpression>(parameter->type());
    if (!type || type->identifier()->symbol().name != "ptr") return nullptr;
    AttributeList attributes;
    for (const AstAttribute* attribute : parameter->attributes()) attributes.Push(clone.Clone(attribute));
    attributes.Push(b.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kPointerArgumentRoot));
    attributes.Push(b.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kAddressSpace));
    return b.Create<AstParameter>(Source{}, clone.Clone(parameter->name()), clone.Clone(parameter->type()),
                                  std::move(attributes));
  });
  clone.CloneModule(parsed.builder->Module());
  EXPECT_TRUE(ResolveProgram(b)) << FormatDiagnostics(b.Diagnostics());
  return WaivedProgram{std::move(parsed.file), std::make_unique<ShaderProgram>(std::move(b))};
}

// A valid source, resolved, and what passes make of it.
struct PassInput {
  explicit PassInput(const std::string& text) : parsed(text) {
    EXPECT_TRUE(parsed.diagnostics().empty()) << ::testing::PrintToString(parsed.Texts());
    EXPECT_TRUE(ResolveProgram(*parsed.builder)) << ::testing::PrintToString(parsed.Texts());
    program = std::make_unique<ShaderProgram>(std::move(*parsed.builder));
  }
  // A program made otherwise (see WithWaivedPointerParameters).
  explicit PassInput(WaivedProgram made) : parsed(""), file(std::move(made.file)), program(std::move(made.program)) {}

  // Runs the pass; the result (unless skipped) must be valid.
  TransformResult Run(const Transform& pass) {
    TransformResult result = pass.Apply(*program, inputs, outputs);
    if (!result.skipped()) {
      EXPECT_TRUE(result.program().IsValid()) << FormatDiagnostics(result.program().Diagnostics()) << "\n"
                                              << wgsl::GenerateWgsl(result.program()).wgsl;
    }
    return result;
  }
  // The pass's result as WGSL ("<skipped>" for the skip marker).
  std::string Wgsl(const Transform& pass) {
    TransformResult result = Run(pass);
    if (result.skipped()) return "<skipped>";
    return wgsl::GenerateWgsl(result.program()).wgsl;
  }

  Parsed parsed;
  std::unique_ptr<SourceFile> file;  // the source of a program made otherwise
  std::unique_ptr<ShaderProgram> program;
  TransformDataSet inputs;
  TransformDataSet outputs;
};

// True when `text` contains `part`; shows the text otherwise.
inline ::testing::AssertionResult Contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "missing \"" << part << "\" in:\n" << text;
}
inline ::testing::AssertionResult Lacks(const std::string& text, const std::string& part) {
  if (text.find(part) == std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "unexpected \"" << part << "\" in:\n" << text;
}
inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_TESTS_PASS_TEST_SUPPORT_H_
