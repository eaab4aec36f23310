// Phony assignment removal: what stays of `_ = e`, the shared sink functions, and removed
// constant call statements.

#include <gtest/gtest.h>

#include "shader_compiler/transforms/phony_assignment_removal.h"
#include "shader_compiler/transforms/tests/pass_case_support.h"

namespace shc {
namespace {

// Runs PhonyAssignmentRemoval over a table of sources, each made of these shared functions and a
// main body supplied by the case. The functions all write g, so their calls have side effects and
// must survive when the assignment around them goes.
constexpr char kFunctions[] =
    "var<private> g : i32;\n"
    "fn f() -> i32 { g += 1; return g; }\n"
    "fn h() -> f32 { g += 2; return 1.0; }\n"
    "@must_use fn m() -> i32 { g += 3; return g; }\n";

// The body brings its own indentation and line ends; only the closing brace is added after it.
std::string With(const char* body) { return std::string(kFunctions) + "fn main() {\n" + body + "}\n"; }

TEST(PhonyAssignmentRemovalTest, Cases) {
  // PassCase stores bare const char pointers, so these strings must be named locals that outlive
  // the RunPassCases call.
  const std::string no_calls = With("  var x = 1;\n  _ = x + 2;\n");
  const std::string one_call = With("  _ = f();\n");
  const std::string must_use = With("  _ = m();\n");
  // Sink parameters follow the calls' own types in order, not the converted ones: i32, f32 for the
  // first two statements and f32, i32 for the third.
  const std::string two_calls = With("  _ = f() + i32(h());\n  _ = f() * i32(h());\n  _ = h() + f32(f());\n");
  const std::string constructor = With("  _ = vec2<i32>(f(), 1);\n");
  const std::string nested = With("  _ = max(f(), f());\n");
  const std::string none = With("  g = f();\n");
  RunPassCases<PhonyAssignmentRemoval>({
      {"a value without calls disappears", no_calls.c_str(), {"  var x = 1;\n}"}, {"_ ="}},
      {"one call becomes a call statement", one_call.c_str(), {"fn main() {\n  f();\n}"}, {"_ ="}},
      {"a must-use call becomes a let", must_use.c_str(), {"  let phony_call = m();\n"}, {"_ ="}},
      // One sink per list of argument types: the first two statements share one.
      {"several calls go to a sink", two_calls.c_str(),
       {"fn phony_sink(p0 : i32, p1 : f32) {\n}", "  phony_sink(f(), h());\n  phony_sink(f(), h());\n",
        "fn phony_sink_1(p0_1 : f32, p1_1 : i32) {\n}", "  phony_sink_1(h(), f());\n"},
       {"phony_sink_2"}},
      {"a constructor's arguments are walked", constructor.c_str(), {"fn main() {\n  f();\n}"}, {"vec2"}},
      {"a call inside a call with side effects stays inside", nested.c_str(), {"  let phony_call = max(f(), f());"}, {}},
      {"nothing to remove", none.c_str(), {"<skipped>"}, {}},
  });
}

}  // namespace
}  // namespace shc
