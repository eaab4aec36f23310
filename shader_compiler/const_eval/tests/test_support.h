#ifndef SHADER_COMPILER_CONST_EVAL_TESTS_TEST_SUPPORT_H_
#define SHADER_COMPILER_CONST_EVAL_TESTS_TEST_SUPPORT_H_

#include <string>
#include <vector>

#include "shader_compiler/core/internal_error.h"

namespace shc {

// Collects the internal compiler errors raised while it lives.
class InternalErrorCollector {
 public:
  InternalErrorCollector() : previous_(SetInternalCompilerErrorReporter(&Record)) { Messages().clear(); }
  ~InternalErrorCollector() { SetInternalCompilerErrorReporter(previous_); }
  static std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
  }

 private:
  static void Record(const InternalCompilerError& error) { Messages().push_back(error.Message()); }
  InternalCompilerErrorReporter previous_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_CONST_EVAL_TESTS_TEST_SUPPORT_H_
