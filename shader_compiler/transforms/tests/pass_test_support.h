#ifndef SHADER_COMPILER_TRANSFORMS_TESTS_PASS_TEST_SUPPORT_H_
#define SHADER_COMPILER_TRANSFORMS_TESTS_PASS_TEST_SUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// A valid source, resolved, and what passes make of it.
struct PassInput {
  explicit PassInput(const std::string& text) : parsed(text) {
    EXPECT_TRUE(parsed.diagnostics().empty()) << ::testing::PrintToString(parsed.Texts());
    EXPECT_TRUE(ResolveProgram(*parsed.builder)) << ::testing::PrintToString(parsed.Texts());
    program = std::make_unique<ShaderProgram>(std::move(*parsed.builder));
  }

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
