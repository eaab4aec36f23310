#ifndef SHADER_COMPILER_TRANSFORMS_TESTS_PASS_CASE_SUPPORT_H_
#define SHADER_COMPILER_TRANSFORMS_TESTS_PASS_CASE_SUPPORT_H_

// A table row of a pass test: a source, the texts its result must hold and must not hold.

#include <string>
#include <vector>

#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {

struct PassCase {
  const char* name;
  const char* source;
  std::vector<const char*> present;  // "<skipped>" for the skip marker
  std::vector<const char*> absent;
};

// Runs `pass` over each case; the result must be valid and raise no internal error.
template <typename Pass, typename Configure>
void RunPassCases(const std::vector<PassCase>& cases, Configure&& configure) {
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    InternalErrors errors;
    PassInput input(c.source);
    configure(input);
    const std::string out = input.Wgsl(Pass());
    EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
    for (const char* part : c.present) EXPECT_TRUE(Contains(out, part));
    for (const char* part : c.absent) EXPECT_TRUE(Lacks(out, part));
  }
}
template <typename Pass>
void RunPassCases(const std::vector<PassCase>& cases) {
  RunPassCases<Pass>(cases, [](PassInput&) {});
}

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_TESTS_PASS_CASE_SUPPORT_H_
