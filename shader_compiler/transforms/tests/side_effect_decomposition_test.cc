// Side-effect decomposition: which values are saved before a call that could change them, the
// rewrite of && and || with side effects, and the places without room (loop conditions, else-if
// conditions, a for loop's initializer and continuing statement).

#include <gtest/gtest.h>

#include "shader_compiler/transforms/side_effect_decomposition.h"
#include "shader_compiler/transforms/tests/pass_case_support.h"

namespace shc {
namespace {

constexpr char kDeclarations[] =
    "@group(0) @binding(0) var<storage, read> ro : i32;\n"
    "@group(0) @binding(1) var t : texture_2d<f32>;\n"
    "const k = 3;\n"
    "var<private> x : i32;\n"
    "var<private> i : i32;\n"
    "var<private> a : array<i32, 4>;\n"
    "fn f() -> i32 { x += 1; i = 0; return x; }\n"
    "fn b() -> bool { x += 1; return x > 2; }\n"
    "fn p(q : ptr<function, i32>, v : i32) -> i32 { return *q + v; }\n";

std::string With(const char* body) { return std::string(kDeclarations) + "fn main() {\n" + body + "}\n"; }

TEST(SideEffectDecompositionTest, Cases) {
  const std::string old_value = With("  var y = 0;\n  y = x + f();\n");
  const std::string index_first = With("  a[i] = f();\n");
  const std::string no_calls = With("  var y = x + i;\n");
  const std::string never = With("  var l = 1;\n  let y = p(&l, f()) + ro + k + i32(textureDimensions(t).x) + f();\n");
  const std::string logical_and = With("  var c = x > 1;\n  let y = c && b();\n");
  const std::string logical_or = With("  var c = x > 1;\n  let y = c || b();\n");
  const std::string loops = With("  while (b() && x < 9) {\n  }\n  for (var n = x + f(); n < 3; n = x + f()) {\n  }\n");
  const std::string else_if = With("  if (x == 1) {\n  } else if (b() || x > 2) {\n    x = 5;\n  }\n");
  RunPassCases<SideEffectDecomposition>({
      {"the old value of x is added", old_value.c_str(),
       {"  let hule_symbol = x;\n  let hule_symbol_1 = f();\n  y = (hule_symbol + hule_symbol_1);\n"}, {}},
      {"the left side is walked first", index_first.c_str(),
       {"  let hule_symbol = i;\n  a[hule_symbol] = f();\n"}, {}},
      {"no calls, nothing to do", no_calls.c_str(), {"<skipped>"}, {}},
      // An address, a read-only buffer, a constant and a texture are never saved.
      {"values a call cannot change", never.c_str(),
       {"  let hule_symbol = f();\n  let hule_symbol_1 = p(&l, hule_symbol);\n",
        "  let y = (hule_symbol_1 + ro + k + hule_symbol_2 + hule_symbol_3);\n"},
       {"= &", "= ro;", "= k;", "= t;", "= l;"}},
      {"a && b() with side effects", logical_and.c_str(),
       {"  var hule_symbol = c;\n  if hule_symbol {\n    hule_symbol = b();\n  }\n  let y = hule_symbol;\n"}, {}},
      {"a || b() tests !t", logical_or.c_str(),
       {"  var hule_symbol = c;\n  if !hule_symbol {\n    hule_symbol = b();\n  }\n  let y = hule_symbol;\n"}, {}},
      // Conditions run their declarations on every evaluation; the for's initializer and
      // continuing statement are decomposed in their places.
      {"loops", loops.c_str(),
       {"  loop {\n    var hule_symbol = b();\n    if hule_symbol {\n      hule_symbol = (x < 9);\n    }\n"
        "    if !hule_symbol {\n      break;\n    }\n",
        "    let hule_symbol_1 = x;\n    let hule_symbol_2 = f();\n    var n = (hule_symbol_1 + hule_symbol_2);\n",
        "      continuing {\n        let hule_symbol_3 = x;\n        let hule_symbol_4 = f();\n"
        "        n = (hule_symbol_3 + hule_symbol_4);\n      }\n"},
       {"while"}},
      {"an else-if's condition is decomposed in its own branch", else_if.c_str(),
       {"  if (x == 1) {\n  } else {\n    var hule_symbol = b();\n    if !hule_symbol {\n"
        "      hule_symbol = (x > 2);\n    }\n    if hule_symbol {\n      x = 5;\n    }\n  }\n"},
       {}},
  });
}

}  // namespace
}  // namespace shc
