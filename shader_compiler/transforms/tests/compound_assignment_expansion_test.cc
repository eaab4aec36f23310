// Compound assignments and increments as plain assignments: which left operands need lets, and
// that the left operand is evaluated once.

#include <gtest/gtest.h>

#include "shader_compiler/transforms/compound_assignment_expansion.h"
#include "shader_compiler/transforms/tests/pass_case_support.h"

namespace shc {
namespace {

// Runs CompoundAssignmentExpansion over small WGSL programs and looks for fragments in the printed
// result. Each body is wrapped by With into a main that follows these shared declarations. A table
// row then names the text that must appear and the text that must not. The function f has a side
// effect on arr, so a left operand that calls it shows whether the operand is evaluated once.
constexpr char kDeclarations[] =
    "struct S { m : f32, v : vec4<f32> }\n"
    "var<private> arr : array<i32, 4>;\n"
    "var<private> structs : array<S, 4>;\n"
    "fn f() -> i32 { arr[0] += 1; return arr[0] & 3; }\n";

// The closing brace is appended directly, so `body` has to end with its own newline.
std::string With(const char* body) { return std::string(kDeclarations) + "fn main() {\n" + body + "}\n"; }

TEST(CompoundAssignmentExpansionTest, Cases) {
  // The table below holds pointers into these strings, so they must live until RunPassCases
  // returns.
  const std::string plain = With("  var x = 1;\n  x += 1;\n");
  const std::string member = With("  var s : S;\n  s.m *= 2.0;\n");
  // A plain rewrite to arr[f()] = arr[f()] + 1 would call f twice and add 2 to arr[0] before the
  // store, hence the let for the index.
  const std::string element = With("  arr[f()] += 1;\n");
  // WGSL does not allow the address of a vector component, so the pointer stops at the vector and
  // the index gets its own let.
  const std::string vector_element = With("  var v : vec4<f32>;\n  var i = 1;\n  v[i] -= 1.0;\n");
  const std::string component = With("  structs[f()].v.y += 1.0;\n");
  const std::string for_loop = With("  for (var i = 0; i < 4; i++) {\n  }\n");
  RunPassCases<CompoundAssignmentExpansion>({
      {"a plain variable needs no let", plain.c_str(), {"  x = (x + 1);\n"}, {"&x"}},
      {"a member of a plain variable needs no let", member.c_str(), {"  s.m = (s.m * 2.0);\n"}, {"&s"}},
      // The index with side effects is saved first: a pointer let is printed as its view at each use.
      {"an array element through the address of the element", element.c_str(),
       {"  let hule_symbol_1 = f();\n  let hule_symbol_2 = &arr[hule_symbol_1];\n"
        "  *hule_symbol_2 = (*hule_symbol_2 + 1);\n"},
       {}},
      {"a vector element through the vector's address and the index", vector_element.c_str(),
       {"  let hule_symbol_1 = &v;\n  let hule_symbol_2 = i;\n"
        "  (*hule_symbol_1)[hule_symbol_2] = ((*hule_symbol_1)[hule_symbol_2] - 1.0);\n"},
       {"&v[", "&(*"}},
      {"a component of a vector in an array", component.c_str(),
       {"  let hule_symbol_1 = f();\n  let hule_symbol_2 = &structs[hule_symbol_1].v;\n"
        "  (*hule_symbol_2).y = ((*hule_symbol_2).y + 1.0);\n"},
       {}},
      {"an increment in a for loop's continuing statement", for_loop.c_str(),
       {"  for (var i = 0; (i < 4); i = (i + 1)) {\n"}, {"i++", "loop"}},
      {"nothing to expand", "fn main() {\n  var x = 1;\n  x = 2;\n}\n", {"<skipped>"}, {}},
  });
}

}  // namespace
}  // namespace shc
