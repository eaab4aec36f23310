// Array and structure constructors hoisted into lets, outermost constant expressions only.

#include <gtest/gtest.h>

#include "shader_compiler/transforms/tests/pass_case_support.h"
#include "shader_compiler/transforms/value_constructor_hoisting.h"

namespace shc {
namespace {

// The constructor hoisted in the first case reads the variable x, so hoisting is not limited to
// constant expressions. In the second case hule_symbol_1 is the name a second let would take, as
// the third case shows, so finding it would mean In(1) had been hoisted on its own as well.
TEST(ValueConstructorHoistingTest, Cases) {
  // In the third case the lets are initialized with the constants' names, not with copies of their
  // constructors, and stand in argument order ahead of the statement that uses them. The last case
  // passes a vector and a matrix as arguments and still expects the skip marker.
  RunPassCases<ValueConstructorHoisting>({
      {"an argument is hoisted, a declaration's initializer stays",
       "fn take(a : array<f32, 2>) -> f32 { return a[0]; }\n"
       "fn main() {\n  var x = 1.0;\n  var kept = array<f32, 2>(x, x);\n  let y = take(array<f32, 2>(x, 2.0));\n}\n",
       {"  var kept = array<f32, 2>(x, x);\n  let hule_symbol : array<f32, 2> = array<f32, 2>(x, 2.0);\n"
        "  let y = take(hule_symbol);\n"},
       {}},
      {"a nested constant structure is hoisted once, as part of the outermost",
       "struct In { a : i32 }\nstruct Out { i : In, b : i32 }\nfn take(o : Out) -> i32 { return o.b; }\n"
       "fn main() {\n  let y = take(Out(In(1), 2));\n}\n",
       {"  let hule_symbol : Out = Out(In(1), 2);\n  let y = take(hule_symbol);\n"},
       {"hule_symbol_1"}},
      // An untyped constant is used materialized, with a concrete type.
      {"a constant's name stands for its constructor",
       "const typed = array<i32, 2>(1, 2);\nconst untyped = array(1, 2);\nfn take(a : array<i32, 2>) -> i32 { return a[0]; }\n"
       "fn main() {\n  let y = take(typed) + take(untyped);\n}\n",
       {"  let hule_symbol : array<i32, 2> = typed;\n  let hule_symbol_1 : array<i32, 2> = untyped;\n"
        "  let y = (take(hule_symbol) + take(hule_symbol_1));\n"},
       {}},
      {"vectors and matrices are never hoisted, and in hoisting order",
       "fn take(v : vec2<f32>, m : mat2x2<f32>) -> f32 { return v.x; }\n"
       "fn main() {\n  var x = 1.0;\n  let y = take(vec2<f32>(x), mat2x2<f32>(x, x, x, x));\n}\n",
       {"<skipped>"}, {}},
  });
}

}  // namespace
}  // namespace shc
