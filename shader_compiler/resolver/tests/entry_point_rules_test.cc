// The rules of functions and entry points: attributes, parameters, returns, the pipeline interface
// (builtins, locations, interpolation, invariance), binding points, and what each entry point may
// reach through its calls.

#include <string>

#include <gtest/gtest.h>

#include "shader_compiler/resolver/tests/test_support.h"

namespace shc {
namespace {

// Runs short shader programs through Program and checks both whether they resolve and the exact
// diagnostics they produce. Each test builds a table of cases, and RunCases walks it, so adding a
// rule check means adding a row rather than new test code. A case states its outcome once, through
// its diagnostics: an empty list demands success, and a non-empty one demands failure with exactly
// those texts. The cases share no state. Expected texts begin with line and column counted from 1
// within the case's own source, so editing a program, even its spacing, can shift the numbers it
// must report.
struct Case {
  const char* name;
  // Owned text rather than a literal, because several cases assemble their program at run time
  // from Parameters, a shared prefix or kPosition.
  std::string source;
  // A note takes an entry of its own after the error it belongs to, so one broken rule can need
  // several strings here.
  Texts diagnostics;  // empty: the program is valid
};

void RunCases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    // Adds the case name to failure messages raised during this iteration; without it a failure
    // would point only at the shared checks below, not at the row that caused it.
    SCOPED_TRACE(c.name);
    Program p(c.source);
    // The EXPECT forms let the loop go on after a mismatch, so one run shows all failing rows.
    // This check also catches a program that is rejected without a diagnostic, or reported on but
    // still accepted.
    EXPECT_EQ(p.resolved, c.diagnostics.empty());
    // Compares the whole list, so an extra, missing or reworded diagnostic fails the case. A
    // program must therefore break just the rule under test, or list everything else it triggers.
    EXPECT_EQ(p.errors(), c.diagnostics);
  }
}

// Builds a comma-separated parameter list with distinct names, so that only the count can be at
// fault. Parameters(3) gives "p0 : i32, p1 : i32, p2 : i32", and a count of 0 gives an empty
// string.
std::string Parameters(int count) {
  std::string text;
  // The separator goes in front of every parameter but the first, which avoids a trailing comma.
  for (int i = 0; i < count; ++i) text += (i ? ", p" : "p") + std::to_string(i) + " : i32";
  return text;
}

// The tail of a vertex function, to be placed right after "-> ". It supplies the position output
// that vertex shaders must have, so a case about inputs does not also report a missing position.
// As this is a plain pointer, the text before it has to be a std::string for + to join them.
constexpr const char* kPosition = "@builtin(position) vec4<f32> { return vec4<f32>(); }";

TEST(EntryPointRulesTest, Functions) {
  // Errors about a function as a whole point at its fn keyword, while errors about an attribute
  // point at the name after the @. In "@fragment @workgroup_size(1) fn f() {}" the first attribute
  // and its space fill columns 1 to 10, the second @ is column 11, and the error is at 1:12. The
  // 255 and 256 rows pin both sides of the parameter limit. The last row shows that inputs and
  // outputs do not compete for the same location.
  const Case cases[] = {
      {"255 parameters", "fn f(" + Parameters(255) + ") {}", {}},
      {"256 parameters", "fn f(" + Parameters(256) + ") {}", {"1:1: function declares 256 parameters, maximum is 255"}},
      {"empty non-void body", "fn f() -> i32 {}", {"1:1: missing return at end of function"}},
      {"ends in a return", "fn f() -> i32 { let a = 1; return a; }", {}},
      {"ends in an if that returns on both branches",
       "fn f(c : bool) -> i32 { if (c) { return 1; } else { return 2; } }", {}},
      {"ends in an if with one returning branch", "fn f(c : bool) -> i32 { if (c) { return 1; } }",
       {"1:1: missing return at end of function"}},
      {"must_use on void", "@must_use fn f() {}", {"1:2: @must_use can only be applied to functions that return a value"}},
      {"must_use with a value", "@must_use fn f() -> i32 { return 1; }", {}},
      {"workgroup_size on fragment", "@fragment @workgroup_size(1) fn f() {}",
       {"1:12: the workgroup_size attribute is only valid for compute stages"}},
      {"compute without workgroup_size", "@compute fn f() {}",
       {"1:10: a compute shader must include 'workgroup_size' in its attributes"}},
      {"compute with workgroup_size", "@compute @workgroup_size(8, 8) fn f() {}", {}},
      {"vertex without position", "@vertex fn v() -> @location(0) vec4<f32> { return vec4<f32>(); }",
       {"1:9: a vertex shader must include the 'position' builtin in its return type"}},
      {"vertex with a position member",
       "struct O { @builtin(position) p : vec4<f32>, @location(0) c : vec4<f32> }\n"
       "@vertex fn v() -> O { return O(); }",
       {}},
      {"input and output share location 0",
       "@fragment fn f(@location(0) c : vec4<f32>) -> @location(0) vec4<f32> { return c; }", {}},
  };
  // The array converts to a span that does not own its elements, which is fine because the span is
  // used only during this call.
  RunCases(cases);
}

TEST(EntryPointRulesTest, BindingPoints) {
  const std::string resources =
      "@group(0) @binding(1) var<uniform> a : vec4<f32>;\n"
      "@group(0) @binding(1) var<uniform> b : vec4<f32>;\n";
  // Sharing a binding point is not an error in itself; it becomes one when a single entry point
  // reaches both variables. Uses inside callees count, so moving b into g gives the same
  // diagnostics as using it directly. With one variable per entry point the same declarations are
  // accepted.
  const Case cases[] = {
      {"one entry point uses both",
       resources + "@fragment fn f() -> @location(0) vec4<f32> { return a + b; }",
       {"2:36: entry point 'f' references multiple variables that use the same resource binding @group(0), "
        "@binding(1)",
        "1:36: note: first resource binding usage declared here"}},
      {"through a callee",
       resources + "fn g() -> vec4<f32> { return b; }\n"
                   "@fragment fn f() -> @location(0) vec4<f32> { return a + g(); }",
       {"2:36: entry point 'f' references multiple variables that use the same resource binding @group(0), "
        "@binding(1)",
        "1:36: note: first resource binding usage declared here"}},
      {"two entry points, one each",
       resources + "@fragment fn f() -> @location(0) vec4<f32> { return a; }\n"
                   "@fragment fn g() -> @location(0) vec4<f32> { return b; }",
       {}},
  };
  RunCases(cases);
}

TEST(EntryPointRulesTest, BuiltinAttributes) {
  // Whether a builtin is allowed depends on its type, the stage and the direction: position is
  // refused as a vertex input but accepted as a fragment input. When type and stage are both
  // wrong, only the type is reported. For a struct member the error points into the struct, so a
  // note adds the entry point being analyzed. The last row passes frag_depth as a parameter, which
  // a fragment entry point may not do, but f is an ordinary function and has no stage to check
  // against.
  const Case cases[] = {
      {"position as a vertex input", std::string("@vertex fn v(@builtin(position) p : vec4<f32>) -> ") + kPosition,
       {"1:15: @builtin(position) cannot be used for vertex shader input"}},
      {"position as a vec4<f32> fragment input", "@fragment fn f(@builtin(position) p : vec4<f32>) {}", {}},
      {"position as a vec3<f32> fragment input", "@fragment fn f(@builtin(position) p : vec3<f32>) {}",
       {"1:17: store type of @builtin(position) must be 'vec4<f32>'"}},
      // The type rule is looked at before the stage.
      {"position of the wrong type as a vertex input",
       std::string("@vertex fn v(@builtin(position) p : vec3<f32>) -> ") + kPosition,
       {"1:15: store type of @builtin(position) must be 'vec4<f32>'"}},
      {"sample_mask out of a fragment", "@fragment fn f() -> @builtin(sample_mask) u32 { return 1u; }", {}},
      {"sample_mask out of a vertex",
       "struct O { @builtin(position) p : vec4<f32>, @builtin(sample_mask) m : u32 }\n"
       "@vertex fn v() -> O { return O(); }",
       {"1:47: @builtin(sample_mask) cannot be used for vertex shader output",
        "2:9: note: while analyzing entry point 'v'"}},
      {"frag_depth as an input", "@fragment fn f(@builtin(frag_depth) d : f32) {}",
       {"1:17: @builtin(frag_depth) cannot be used for fragment shader input"}},
      {"local_invocation_index of i32",
       "@compute @workgroup_size(1) fn c(@builtin(local_invocation_index) i : i32) {}",
       {"1:35: store type of @builtin(local_invocation_index) must be 'u32'"}},
      {"global_invocation_id", "@compute @workgroup_size(1) fn c(@builtin(global_invocation_id) i : vec3<u32>) {}",
       {}},
      {"subgroup_size without the extension", "@compute @workgroup_size(1) fn c(@builtin(subgroup_size) s : u32) {}",
       {"1:35: use of @builtin(subgroup_size) attribute requires enabling extension 'subgroups'"}},
      {"subgroup_size in a fragment shader",
       "enable subgroups;\n@fragment fn f(@builtin(subgroup_size) s : u32) {}",
       {"2:17: @builtin(subgroup_size) is only valid as a compute shader input"}},
      {"a builtin outside entry points passes the stage rule",
       "struct S { @builtin(frag_depth) d : f32 }\nfn f(s : S) {}", {}},
  };
  RunCases(cases);
}

TEST(EntryPointRulesTest, Interpolation) {
  // The integer rule looks at the component type, so vec2<i32> is treated as integral. A sampling
  // argument on flat is refused even for an f32, where flat itself is a legal choice. Errors point
  // at the interpolate attribute: after the 15 characters of "@fragment fn f(" and the 13 of
  // "@location(0) ", its name starts at column 30.
  const Case cases[] = {
      {"integer varying with linear", "@fragment fn f(@location(0) @interpolate(linear) v : vec2<i32>) {}",
       {"1:30: interpolation type must be 'flat' for integral user-defined IO types"}},
      {"integer varying with flat", "@fragment fn f(@location(0) @interpolate(flat) v : vec2<i32>) {}", {}},
      {"flat with a sampling", "@fragment fn f(@location(0) @interpolate(flat, centroid) v : f32) {}",
       {"1:30: flat interpolation attribute must not have a sampling parameter"}},
      {"float varying with linear, sample", "@fragment fn f(@location(0) @interpolate(linear, sample) v : f32) {}", {}},
      {"interpolate without a location", "@fragment fn f(@builtin(position) @interpolate(flat) p : vec4<f32>) {}",
       {"1:36: @interpolate can only be used with @location"}},
  };
  RunCases(cases);
}

TEST(EntryPointRulesTest, IoAttributes) {
  // An entry point value needs exactly one of builtin or location, either on itself or on the
  // members of its struct. With two, the later one in source order is the error and the note names
  // the earlier, so swapping them swaps the texts. An index does not count as either: alone it
  // leaves the attribute missing, and beside a location it raises no conflict. It does separate
  // outputs, so two outputs at location 0 clash without indices but pass with index 0 and 1.
  // Integral values need flat between vertex and fragment stages, not as vertex inputs.
  const Case cases[] = {
      {"builtin and location on one parameter",
       "@fragment fn f(@builtin(position) @location(0) p : vec4<f32>) {}",
       {"1:36: multiple entry point IO attributes", "1:17: note: previously consumed @builtin"}},
      {"location then builtin",
       "@fragment fn f(@location(0) @builtin(position) p : vec4<f32>) {}",
       {"1:30: multiple entry point IO attributes", "1:17: note: previously consumed @location"}},
      {"two position outputs",
       "struct O { @builtin(position) a : vec4<f32>, @builtin(position) b : vec4<f32> }\n"
       "@vertex fn v() -> O { return O(); }",
       {"2:9: @builtin(position) appears multiple times as pipeline output",
        "2:9: note: while analyzing entry point 'v'"}},
      {"a position input and a position output",
       "@fragment fn f(@builtin(position) p : vec4<f32>) -> @location(0) vec4<f32> { return p; }", {}},
      {"a struct member of struct type",
       "struct I { @location(0) a : f32 }\nstruct O { i : I }\n"
       "@fragment fn f(o : O) {}",
       {"2:12: nested structures cannot be used for entry point IO", "3:11: note: while analyzing entry point 'f'"}},
      {"a parameter without IO attribute", "@fragment fn f(a : f32) {}",
       {"1:16: missing entry point IO attribute on parameter"}},
      {"a return type without IO attribute", "@fragment fn f() -> f32 { return 1.0; }",
       {"1:11: missing entry point IO attribute on return type"}},
      {"a struct member without IO attribute", "struct I { a : f32 }\n@fragment fn f(i : I) {}",
       {"1:12: missing entry point IO attribute", "2:11: note: while analyzing entry point 'f'"}},
      {"u32 vertex output without flat",
       "struct O { @builtin(position) p : vec4<f32>, @location(0) c : u32 }\n"
       "@vertex fn v() -> O { return O(); }",
       {"1:59: integral user-defined vertex outputs must have a flat interpolation attribute",
        "2:9: note: while analyzing entry point 'v'"}},
      {"u32 vertex input", std::string("@vertex fn v(@location(0) c : u32) -> ") + kPosition, {}},
      {"vec2<i32> fragment input without flat", "@fragment fn f(@location(0) c : vec2<i32>) {}",
       {"1:29: integral user-defined fragment inputs must have a flat interpolation attribute"}},
      {"two outputs at location 0",
       "struct O { @location(0) a : vec4<f32>, @location(0) b : vec4<f32> }\n"
       "@fragment fn f() -> O { return O(); }",
       {"1:41: @location(0) appears multiple times"}},
      {"two inputs at location 0",
       "@fragment fn f(@location(0) a : vec4<f32>, @location(0) b : vec4<f32>) {}",
       {"1:45: @location(0) appears multiple times"}},
      {"invariant on a location output", "@fragment fn f() -> @invariant @location(0) vec4<f32> { return vec4<f32>(); }",
       {"1:22: @invariant must only be applied to a position builtin"}},
      {"invariant on position", "@vertex fn v() -> @invariant @builtin(position) vec4<f32> { return vec4<f32>(); }", {}},
      {"invariant in a compute shader", "@compute @workgroup_size(1) fn c(@invariant @builtin(local_invocation_index) i : u32) {}",
       {"1:35: 'invariant' attribute is not valid for compute shader input"}},
      {"a location in a compute shader", "@compute @workgroup_size(1) fn c(@location(0) i : f32) {}",
       {"1:35: 'location' attribute is not valid for compute shader input"}},
      // An @index does not end the walk: the attributes after it and the rules of the whole
      // declaration still apply.
      {"index alone", "enable dual_source_blending;\n@fragment fn f() -> @index(0) vec4<f32> { return vec4<f32>(); }",
       {"2:11: missing entry point IO attribute on return type"}},
      {"index, location and invariant",
       "enable dual_source_blending;\n"
       "@fragment fn f() -> @index(0) @location(0) @invariant vec4<f32> { return vec4<f32>(); }",
       {"2:45: @invariant must only be applied to a position builtin"}},
      {"index, location and builtin",
       "enable dual_source_blending;\n@fragment fn f() -> @index(0) @location(0) @builtin(frag_depth) f32 { return 1.0; }",
       {"2:45: multiple entry point IO attributes", "2:32: note: previously consumed @location"}},
      {"index and location", "enable dual_source_blending;\n"
       "@fragment fn f() -> @index(0) @location(0) vec4<f32> { return vec4<f32>(); }", {}},
      {"dual-source outputs",
       "enable dual_source_blending;\n"
       "struct O { @location(0) @index(0) a : vec4<f32>, @location(0) @index(1) b : vec4<f32> }\n"
       "@fragment fn f() -> O { return O(); }",
       {}},
  };
  RunCases(cases);
}

TEST(EntryPointRulesTest, StageUse) {
  // Stage limits apply to everything an entry point reaches, and the error sits at the use, with
  // notes climbing from the function holding it up to the entry point. In the path row f calls n,
  // y and z in that order. n never reaches w, while y does through x, so the notes read w, x, y, f
  // and z is left out although it calls w too. For push constants the error sits at the entry
  // point instead, and it is distinct variables that count: one variable used both directly and
  // through g is accepted.
  const Case cases[] = {
      {"workgroup variable through E, A, B",
       "var<workgroup> w : i32;\n"
       "fn b() { w = 1; }\n"
       "fn a() { b(); }\n"
       "@fragment fn e() { a(); }",
       {"2:10: var with 'workgroup' address space cannot be used by fragment pipeline stage",
        "1:16: note: variable is declared here", "2:1: note: called by function 'b'",
        "3:1: note: called by function 'a'", "4:11: note: called by entry point 'e'"}},
      {"workgroup variable from compute", "var<workgroup> w : i32;\nfn b() { w = 1; }\n"
                                          "@compute @workgroup_size(1) fn e() { b(); }",
       {}},
      {"discard from a vertex entry point",
       "fn d() { discard; }\n"
       "@vertex fn v() -> @builtin(position) vec4<f32> { d(); return vec4<f32>(); }",
       {"1:10: discard statement cannot be used in vertex pipeline stage", "1:1: note: called by function 'd'",
        "2:9: note: called by entry point 'v'"}},
      {"discard from a fragment entry point",
       "fn d() { discard; }\n@fragment fn f() { d(); }", {}},
      {"a fragment-only builtin in a compute shader",
       "@compute @workgroup_size(1) fn c() { let x = dpdx(1.0); }",
       {"1:46: built-in cannot be used by compute pipeline stage"}},
      {"a compute-only builtin reached from a fragment shader",
       "fn g() { workgroupBarrier(); }\n@fragment fn f() { g(); }",
       {"1:10: built-in cannot be used by fragment pipeline stage", "1:1: note: called by function 'g'",
        "2:11: note: called by entry point 'f'"}},
      {"the path goes through the first callee that reaches the function",
       "fn w() { workgroupBarrier(); }\n"
       "fn n() {}\n"
       "fn x() { w(); }\n"
       "fn y() { n(); x(); }\n"
       "fn z() { w(); }\n"
       "@fragment fn f() { n(); y(); z(); }",
       {"1:10: built-in cannot be used by fragment pipeline stage", "1:1: note: called by function 'w'",
        "3:1: note: called by function 'x'", "4:1: note: called by function 'y'",
        "6:11: note: called by entry point 'f'"}},
      {"pixel-local variable in a vertex shader",
       "enable pixel_local;\nstruct P { a : u32 }\nvar<pixel_local> p : P;\n"
       "@vertex fn v() -> @builtin(position) vec4<f32> { p.a = 1u; return vec4<f32>(); }",
       {"4:50: var with 'pixel_local' address space cannot be used by vertex pipeline stage",
        "3:18: note: variable is declared here"}},
      {"pixel-local variable in a fragment shader",
       "enable pixel_local;\nstruct P { a : u32 }\nvar<pixel_local> p : P;\n@fragment fn f() { p.a = 1u; }", {}},
      {"two push-constant variables through two callees",
       "enable push_constant;\nvar<push_constant> a : u32;\nvar<push_constant> b : u32;\n"
       "fn g() -> u32 { return b; }\nfn h() -> u32 { return a; }\n"
       "@compute @workgroup_size(1) fn c() { _ = h(); _ = g(); }",
       {"6:29: entry point 'c' uses two different 'push_constant' variables",
        "3:20: note: second 'push_constant' variable declaration is here", "4:1: note: called by function 'g'",
        "6:29: note: called by entry point 'c'", "2:20: note: first 'push_constant' variable declaration is here",
        "5:1: note: called by function 'h'", "6:29: note: called by entry point 'c'"}},
      {"one push-constant variable from two functions",
       "enable push_constant;\nvar<push_constant> a : u32;\nfn g() -> u32 { return a; }\n"
       "@compute @workgroup_size(1) fn c() { _ = g() + a; }",
       {}},
  };
  // Because notes are compared as well, a change in how the call path is chosen fails here even
  // when the main error stays the same.
  RunCases(cases);
}

}  // namespace
}  // namespace shc
