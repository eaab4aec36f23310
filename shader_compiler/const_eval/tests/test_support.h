/*
 * Gives tests a program with an evaluator bound to it, short makers for constants, and a way to
 * catch internal compiler errors. Types, constants and diagnostics all come from the fixture's one
 * builder, so they can be compared with each other and start afresh with each test.
 */
#ifndef SHADER_COMPILER_CONST_EVAL_TESTS_TEST_SUPPORT_H_
#define SHADER_COMPILER_CONST_EVAL_TESTS_TEST_SUPPORT_H_

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/const_eval/evaluator.h"
#include "shader_compiler/core/internal_error.h"

namespace shc {

// Collects the internal compiler errors raised while it lives.
class InternalErrorCollector {
 public:
  // Installs the recorder first and keeps the old reporter for the destructor. The list is shared
  // by all collectors, so creating a second one empties what the first has gathered.
  InternalErrorCollector() : previous_(SetInternalCompilerErrorReporter(&Record)) { Messages().clear(); }
  ~InternalErrorCollector() { SetInternalCompilerErrorReporter(previous_); }
  // Static because the reporter is a plain function without an object to write to.
  static std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
  }

 private:
  static void Record(const InternalCompilerError& error) { Messages().push_back(error.Message()); }
  InternalCompilerErrorReporter previous_;
};

// A program with an evaluator, and makers of scalar and vector constants in it.
class ConstantFixture : public testing::Test {
 protected:
  TypeManager& types() { return b.Types(); }
  ConstantManager& constants() { return b.Constants(); }
  const ScalarValue* AI(int64_t v) { return constants().CreateAbstractInt(types().AbstractInt(), v); }
  const ScalarValue* AF(double v) { return constants().CreateAbstractFloat(types().AbstractFloat(), v); }
  const ScalarValue* F32(float v) { return constants().CreateF32(types().F32(), v); }
  const ScalarValue* F16(float v) { return constants().CreateF16(types().F16(), v); }
  const ScalarValue* I32(int32_t v) { return constants().CreateI32(types().I32(), v); }
  const ScalarValue* U32(uint32_t v) { return constants().CreateU32(types().U32(), v); }
  const ScalarValue* Bool(bool v) { return constants().CreateBool(types().Bool(), v); }
  const ConstantValue* Vec(std::initializer_list<const ConstantValue*> elements) {
    ConstantList list(elements);
    // The first element decides the element type, so the list must not be empty.
    return constants().CreateComposite(types().Vector((*elements.begin())->Type(), elements.size()), std::move(list));
  }
  const std::vector<Diagnostic>& diagnostics() { return b.Diagnostics().diagnostics(); }
  static const ScalarValue* S(const EvalResult& r) { return r.ok() ? CastTo<ScalarValue>(r.value) : nullptr; }

  ProgramBuilder b;
  // Declared after `b`, since members are initialized in order and the evaluator is built from it.
  ConstantEvaluator ev{b};
  Source source{{{2, 3}, {2, 12}}, nullptr};
};

}  // namespace shc

#endif  // SHADER_COMPILER_CONST_EVAL_TESTS_TEST_SUPPORT_H_
