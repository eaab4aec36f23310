// The uniformity analysis over whole programs: which values and control flow it finds non-uniform,
// the chain of notes of a report, the severities the diagnostic rules give, and deep programs on a
// small stack.

#include <pthread.h>

#include <string>
#include <vector>

#include "shader_compiler/overload/builtin_table.h"
#include "shader_compiler/resolver/tests/test_support.h"
#include "shader_compiler/resolver/uniformity.h"

namespace shc {
namespace {

// The entry point every case below is written into: a compute shader with uniform and non-uniform
// builtin inputs.
std::string Compute(const std::string& declarations, const std::string& body) {
  return declarations +
         "\n@compute @workgroup_size(64)\n"
         "fn main(@builtin(local_invocation_index) li : u32, @builtin(workgroup_id) wg : vec3<u32>,\n"
         "        @builtin(num_workgroups) nwg : vec3<u32>, @builtin(global_invocation_id) gid : vec3<u32>) {\n" +
         body + "\n}\n";
}

// Holds plain copies, so it outlives the program it was taken from.
struct Verdict {
  bool resolved;
  Texts texts;
};

Verdict Analyse(const std::string& text) {
  Program p(text);
  return {p.resolved, p.errors()};
}

// A report of the analysis: its texts, the main diagnostic at `severity`, the rest notes.
void ExpectReport(const Program& p, const Texts& texts, DiagnosticSeverity severity) {
  EXPECT_EQ(p.errors(), texts);
  // Fatal, because the loop below indexes the diagnostics by the positions of the texts. It ends
  // just this helper; the calling test goes on.
  ASSERT_EQ(p.parsed.diagnostics().size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // For an info-level report the caller passes the note severity, and then the first diagnostic
    // is a note like the rest.
    EXPECT_EQ(p.parsed.diagnostics()[i].severity, i == 0 ? severity : DiagnosticSeverity::kNote);
    EXPECT_EQ(p.parsed.diagnostics()[i].system, DiagnosticSystem::kResolver);
  }
}

TEST(UniformityTest, BarrierUnderANonUniformCondition) {
  const std::string text =
      "@compute @workgroup_size(64)\n"
      "fn main(@builtin(local_invocation_id) lid : vec3<u32>) {\n"
      "  if (lid.x == 0u) {\n"
      "    workgroupBarrier();\n"
      "  }\n"
      "}\n";
  // The three diagnostics lead from effect to cause: the call that needs uniform control flow, the
  // `if` that splits it, and the value in the condition that differs between invocations.
  Program p(text);
  EXPECT_FALSE(p.resolved);
  ExpectReport(p,
               {"4:5: 'workgroupBarrier' must only be called from uniform control flow",
                "3:3: note: control flow depends on possibly non-uniform value",
                "3:7: note: builtin value 'lid' of 'main' may be non-uniform"},
               DiagnosticSeverity::kError);

  std::string uniform = text;
  // The 19 characters are the length of `local_invocation_id`. Just the builtin changes, while the
  // parameter keeps its name and the barrier stays under the same condition, so the different
  // verdict comes from the input alone.
  uniform.replace(uniform.find("local_invocation_id"), 19, "workgroup_id");
  const Verdict v = Analyse(uniform);
  EXPECT_TRUE(v.resolved);
  EXPECT_EQ(v.texts, Texts{});
}

TEST(UniformityTest, RequirementsOfCallees) {
  // A barrier inside a callee: the error lies in the callee, a note at the outer call names both.
  const std::string callees =
      "fn helper() {\n"
      "  workgroupBarrier();\n"
      "}\n"
      "fn outer() {\n"
      "  helper();\n"
      "}\n"
      "@compute @workgroup_size(64)\n"
      "fn main(@builtin(local_invocation_index) index : u32) {\n"
      "  if (index > 3u) {\n";
  EXPECT_EQ(Analyse(callees + "    helper();\n    outer();\n  }\n}\n").texts,
            (Texts{"2:3: 'workgroupBarrier' must only be called from uniform control flow",
                   "10:5: note: 'main' calls 'helper' here, which requires uniform control flow",
                   "9:3: note: control flow depends on possibly non-uniform value",
                   "9:7: note: builtin value 'index' of 'main' may be non-uniform"}));
  // Through a function that only calls the one with the barrier.
  EXPECT_EQ(Analyse(callees + "    outer();\n  }\n}\n").texts[1],
            "10:5: note: 'main' calls 'outer' here, which indirectly requires uniform control flow");
  // A non-uniform argument for a parameter that must be uniform: the callee's report, then the
  // argument and its source.
  EXPECT_EQ(Analyse("fn helper(x : u32) {\n"
                    "  if (x == 0u) {\n"
                    "    workgroupBarrier();\n"
                    "  }\n"
                    "}\n"
                    "@compute @workgroup_size(64)\n"
                    "fn main(@builtin(local_invocation_index) index : u32) {\n"
                    "  helper(index);\n"
                    "}\n")
                .texts,
            (Texts{"3:5: 'workgroupBarrier' must only be called from uniform control flow",
                   "2:3: note: control flow depends on possibly non-uniform value",
                   "2:7: note: parameter 'x' of 'helper' may be non-uniform",
                   "8:10: note: possibly non-uniform value passed here",
                   "8:10: note: builtin value 'index' of 'main' may be non-uniform"}));
  // A builtin's own requirement on its argument.
  EXPECT_EQ(Analyse(Compute("var<workgroup> arr : array<u32, 64>;", "  let v = workgroupUniformLoad(&arr[li]);")).texts,
            (Texts{"5:32: possibly non-uniform value passed here",
                   "5:37: note: builtin value 'li' of 'main' may be non-uniform"}));
  // The value returned by a function that reads non-uniform memory.
  EXPECT_EQ(Analyse(Compute("var<private> pv : u32;\nfn get() -> u32 { return pv; }",
                            "  if (get() == 0u) {\n    workgroupBarrier();\n  }"))
                .texts,
            (Texts{"7:5: 'workgroupBarrier' must only be called from uniform control flow",
                   "6:3: note: control flow depends on possibly non-uniform value",
                   "6:7: note: return value of 'get' may be non-uniform"}));
}

// Whether a value is non-uniform: it decides an if around a barrier.
TEST(UniformityTest, SourcesOfNonUniformValues) {
  // Each condition is placed in an `if` around a barrier in the compute entry point, so a program
  // is accepted exactly when its condition counts as uniform.
  struct Case {
    const char* declarations;
    const char* condition;
    bool uniform;
  };
  // Several rows come in pairs that differ in one point. `take` and `read` get the same pointer to
  // a private variable, but only `read` loads through it, so only its result is non-uniform. The
  // two versions of `f` both get `li`; the one that returns `1u` stays uniform, since its argument
  // does not reach the result. An atomic load from workgroup memory is non-uniform, while
  // `workgroupUniformLoad` from the same address space gives a uniform value.
  const Case cases[] = {
      {"@group(0) @binding(0) var<storage, read_write> rw : u32;", "rw == 0u", false},
      {"var<private> pv : u32;", "pv == 0u", false},
      {"var<workgroup> wv : u32;", "wv == 0u", false},
      // Taking an address reads nothing.
      {"@group(0) @binding(0) var<storage, read_write> rw : array<u32>;", "arrayLength(&rw) == 0u", true},
      {"var<private> pv : u32;\nfn take(p : ptr<private, u32>) -> u32 { return 1u; }", "take(&pv) == 1u", true},
      {"var<private> pv : u32;\nfn read(p : ptr<private, u32>) -> u32 { return *p; }", "read(&pv) == 1u", false},
      {"@group(0) @binding(0) var<uniform> ub : vec4<u32>;", "ub.x == 0u", true},
      {"@group(0) @binding(0) var<storage, read> ro : u32;", "ro == 0u", true},
      {"const c = 3u;", "c == 3u", true},
      {"override o : u32 = 3u;", "o == 3u", true},
      {"@group(0) @binding(0) var t : texture_2d<f32>;", "textureDimensions(t).x == 1u", true},
      {"@group(0) @binding(0) var t : texture_2d<f32>;", "textureLoad(t, vec2i(0), 0).x == 1.0", true},
      {"", "wg.x == 0u", true},
      {"", "nwg.y == 0u", true},
      {"", "li == 0u", false},
      {"", "gid.x == 0u", false},
      {"", "true", true},
      {"var<workgroup> a : atomic<u32>;", "atomicLoad(&a) == 0u", false},
      {"var<workgroup> w : u32;", "workgroupUniformLoad(&w) == 0u", true},
      {"fn f(x : u32) -> u32 { return x; }", "f(li) == 0u", false},
      {"fn f(x : u32) -> u32 { return 1u; }", "f(li) == 0u", true},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share the same expectations below.
    SCOPED_TRACE(std::string(c.declarations) + " / " + c.condition);
    const Verdict v =
        Analyse(Compute(c.declarations, std::string("  if (") + c.condition + ") {\n    workgroupBarrier();\n  }"));
    // The result and the diagnostics are checked apart: a uniform row must both resolve and stay
    // silent, so a mere warning would fail it at the second check.
    EXPECT_EQ(v.resolved, c.uniform) << ::testing::PrintToString(v.texts);
    EXPECT_EQ(v.texts.empty(), c.uniform) << ::testing::PrintToString(v.texts);
  }
  // The kind of storage names the variable in the source note.
  EXPECT_EQ(Analyse(Compute("var<workgroup> wv : u32;", "  if (wv == 0u) {\n    workgroupBarrier();\n  }"))
                .texts.back(),
            "5:7: note: reading from workgroup storage variable 'wv' may result in a non-uniform value");
}

TEST(UniformityTest, EntryPointInputs) {
  // A structure input is uniform only when all its members are uniform builtins.
  const char* uniform_struct =
      "struct In { @builtin(workgroup_id) wg : vec3<u32>, @builtin(num_workgroups) n : vec3<u32> }\n"
      "@compute @workgroup_size(64)\n"
      "fn main(input : In) {\n"
      "  if (input.wg.x == 0u) {\n    workgroupBarrier();\n  }\n"
      "}\n";
  // The condition reads a member of a structure whose members are both uniform builtins, so
  // nothing is reported.
  EXPECT_EQ(Analyse(uniform_struct).texts, Texts{});
  const char* mixed_struct =
      "struct In { @builtin(workgroup_id) wg : vec3<u32>, @builtin(local_invocation_index) li : u32 }\n"
      "@compute @workgroup_size(64)\n"
      "fn main(input : In) {\n"
      "  if (input.wg.x == 0u) {\n    workgroupBarrier();\n  }\n"
      "}\n";
  // The condition still reads just `wg`, which is uniform by itself, but `li` beside it makes the
  // whole parameter non-uniform. That is why the note names `input` and not a member.
  EXPECT_EQ(Analyse(mixed_struct).texts.back(), "4:7: note: parameter 'input' of 'main' may be non-uniform");
  // A location input in a fragment shader, under the derivative rule.
  EXPECT_EQ(Analyse("@fragment\n"
                    "fn main(@location(0) v : f32) -> @location(0) vec4<f32> {\n"
                    "  var d = 0.0;\n"
                    "  if (v > 0.0) {\n"
                    "    d = dpdx(v);\n"
                    "  }\n"
                    "  return vec4<f32>(d);\n"
                    "}\n")
                .texts,
            (Texts{"5:9: 'dpdx' must only be called from uniform control flow",
                   "4:3: note: control flow depends on possibly non-uniform value",
                   "4:7: note: user-defined input 'v' of 'main' may be non-uniform"}));
}

TEST(UniformityTest, PointersPassedToFunctions) {
  // The callee may leave a non-uniform value behind the pointer.
  const Verdict set = Analyse(Compute("var<private> pv : u32;\nfn set(p : ptr<function, u32>) { *p = pv; }",
                                      "  var x = 0u;\n  set(&x);\n  if (x == 0u) {\n    workgroupBarrier();\n  }"));
  // `set` copies a private variable, a non-uniform source, through its pointer. `x` starts as `0u`
  // in the caller, so the call is the only way it can become non-uniform.
  EXPECT_FALSE(set.resolved);
  EXPECT_EQ(set.texts.back(), "7:7: note: pointer contents may become non-uniform after calling 'set'");
  // The reverse case: `x` starts as `li`, but the callee overwrites it with a constant on its one
  // path, so the old value is gone after the call and the barrier is accepted.
  EXPECT_TRUE(Analyse(Compute("fn set(p : ptr<function, u32>) { *p = 1u; }",
                              "  var x = li;\n  set(&x);\n  if (x == 0u) {\n    workgroupBarrier();\n  }"))
                  .resolved);
  // The pointee keeps what the caller gave it: the callee's pointer is its own contents source.
  EXPECT_FALSE(Analyse(Compute("fn keep(p : ptr<function, u32>) { let v = *p; }",
                               "  var x = li;\n  keep(&x);\n  if (x == 0u) {\n    workgroupBarrier();\n  }"))
                   .resolved);
  // The pointee becomes the value of another argument.
  EXPECT_FALSE(Analyse(Compute("fn put(p : ptr<function, u32>, v : u32) { *p = v; }",
                               "  var x = 0u;\n  put(&x, li);\n  if (x == 0u) {\n    workgroupBarrier();\n  }"))
                   .resolved);
  // The same callee with `wg.x` in place of `li` is accepted. The effect of `put` on its pointer
  // therefore has to be worked out from the arguments of each call and not fixed once for the
  // function.
  EXPECT_TRUE(Analyse(Compute("fn put(p : ptr<function, u32>, v : u32) { *p = v; }",
                              "  var x = 0u;\n  put(&x, wg.x);\n  if (x == 0u) {\n    workgroupBarrier();\n  }"))
                  .resolved);
  // Writing through a let pointer into part of a variable keeps the rest of it.
  EXPECT_FALSE(Analyse(Compute("", "  var a = array<u32, 2>(li, 0u);\n  let p = &a[0];\n  *p = 0u;\n"
                                   "  if (a[1] == 0u) {\n    workgroupBarrier();\n  }"))
                   .resolved);
  // Here the pointer covers the whole variable, so the store replaces everything that was in it.
  // In the case above it covers `a[0]` alone, and `a[1]` shares its variable with the element that
  // was set from `li`.
  EXPECT_TRUE(Analyse(Compute("", "  var a = li;\n  let p = &a;\n  *p = 0u;\n"
                                  "  if (a == 0u) {\n    workgroupBarrier();\n  }"))
                  .resolved);
}

// How statements carry control flow and values; each body runs in the compute entry point above.
TEST(UniformityTest, Statements) {
  // Unlike the table of sources, a row here gives the complete body of the entry point, because
  // the order and nesting of statements is what is being tested.
  struct Case {
    const char* name;
    const char* body;
    // Whether the program is expected to resolve, that is, whether control flow is uniform at the
    // barrier the row reaches, directly or through `needs_uniform`.
    bool uniform;
  };
  // The first two rows differ just in the condition of an early return: with `wg.x` all
  // invocations of a workgroup take the same path, with `li` some may never reach the barrier.
  // Loops need more than one pass in source order: where `x` is `0u` at first and set to `li` at
  // the end of the body, the barrier above that store is reached with the new value on the second
  // iteration. A non-uniform `break` spoils a barrier inside the loop, but after the loop control
  // flow is again what it was before.
  const Case cases[] = {
      {"statements after a return are not analysed",
       "  if (wg.x == 0u) {\n    return;\n  }\n  workgroupBarrier();", true},
      {"a branch that returns makes later control flow depend on the condition",
       "  if (li == 0u) {\n    return;\n  }\n  workgroupBarrier();", false},
      {"branches that fall through leave control flow as it was",
       "  if (li == 0u) {\n    var a = 1;\n  } else {\n    var b = 2;\n  }\n  workgroupBarrier();", true},
      {"an if without else merges the body's value",
       "  var v = 0u;\n  if (wg.x == 0u) {\n    v = li;\n  }\n  if (v == 0u) {\n    workgroupBarrier();\n  }", false},
      {"an if without else keeps the value from before",
       "  var v = li;\n  if (wg.x == 0u) {\n    v = 0u;\n  }\n  if (v == 0u) {\n    workgroupBarrier();\n  }", false},
      {"both branches overwrite",
       "  var v = li;\n  if (wg.x == 0u) {\n    v = 0u;\n  } else {\n    v = 1u;\n  }\n"
       "  if (v == 0u) {\n    workgroupBarrier();\n  }",
       true},
      {"a branch that returns does not publish its value",
       "  var v = 0u;\n  if (wg.x == 0u) {\n    v = li;\n    return;\n  }\n  if (v == 0u) {\n    workgroupBarrier();\n  }",
       true},
      {"a value becomes non-uniform on a later iteration",
       "  var x = 0u;\n  loop {\n    if (x == 0u) {\n      workgroupBarrier();\n    }\n    x = li;\n"
       "    continuing {\n      break if wg.x == 0u;\n    }\n  }",
       false},
      {"a loop leaves a value uniform when it stays so",
       "  var x = 0u;\n  loop {\n    if (x == 0u) {\n      workgroupBarrier();\n    }\n    x = x + 1u;\n"
       "    if (x > 4u) {\n      break;\n    }\n  }",
       true},
      {"a non-uniform continue", "  for (var i = 0u; i < 4u; i++) {\n    if (li == i) {\n      continue;\n    }\n"
                                 "    workgroupBarrier();\n  }",
       false},
      {"a non-uniform break in a loop", "  loop {\n    workgroupBarrier();\n    if (li == 0u) {\n      break;\n    }\n  }",
       false},
      {"a non-uniform break in a for loop without condition",
       "  for (var i = 0u; ; i++) {\n    workgroupBarrier();\n    if (li == i) {\n      break;\n    }\n  }", false},
      {"a uniform for loop", "  for (var i = 0u; i < wg.x; i++) {\n    workgroupBarrier();\n  }", true},
      {"a non-uniform for condition", "  for (var i = 0u; i < li; i++) {\n    workgroupBarrier();\n  }", false},
      {"a non-uniform while condition", "  var i = 0u;\n  while (i < li) {\n    workgroupBarrier();\n    i++;\n  }", false},
      {"every invocation leaves a loop eventually",
       "  loop {\n    if (li == 0u) {\n      break;\n    }\n  }\n  workgroupBarrier();", true},
      {"a value assigned before a non-uniform break",
       "  var v = 0u;\n  loop {\n    v = li;\n    if (wg.x == 0u) {\n      break;\n    }\n    v = 0u;\n  }\n"
       "  if (v == 0u) {\n    workgroupBarrier();\n  }",
       false},
      {"a switch on a non-uniform selector",
       "  switch (li) {\n    case 0u: {\n      workgroupBarrier();\n    }\n    default: {\n    }\n  }", false},
      {"a break in a switch in a loop updates the switch",
       "  var v = 0u;\n  loop {\n    switch (wg.x) {\n      case 0u: {\n        v = li;\n        break;\n      }\n"
       "      default: {\n      }\n    }\n    if (v == 0u) {\n      workgroupBarrier();\n    }\n    break;\n  }",
       false},
      {"switch cases that all fall through", "  switch (li) {\n    default: {\n    }\n  }\n  workgroupBarrier();", true},
      {"a compound assignment keeps the old value",
       "  var x = li;\n  x += 1u;\n  if (x == 0u) {\n    workgroupBarrier();\n  }", false},
      {"an assignment replaces it", "  var x = li;\n  x = 1u;\n  if (x == 0u) {\n    workgroupBarrier();\n  }", true},
      {"an increment keeps it", "  var x = li;\n  x++;\n  if (x == 0u) {\n    workgroupBarrier();\n  }", false},
      {"an element assignment keeps the rest of the array",
       "  var a = array<u32, 2>(li, 0u);\n  a[0] = 0u;\n  if (a[1] == 0u) {\n    workgroupBarrier();\n  }", false},
      {"an element assignment depends on its index",
       "  var a = array<u32, 2>();\n  a[li % 2u] = 0u;\n  if (a[0] == 0u) {\n    workgroupBarrier();\n  }", false},
      {"a whole assignment does not keep it",
       "  var a = array<u32, 2>(li, 0u);\n  a = array<u32, 2>();\n  if (a[1] == 0u) {\n    workgroupBarrier();\n  }",
       true},
      {"a short-circuit operand runs under its left side",
       "  let b = (li == 0u) && needs_uniform();", false},
      {"control flow after a short-circuit is the one before it",
       "  let b = (li == 0u) && true;\n  workgroupBarrier();", true},
      {"phony assignment", "  _ = li;\n  workgroupBarrier();", true},
      {"a let keeps its initializer's value", "  let v = li;\n  if (v == 0u) {\n    workgroupBarrier();\n  }", false},
      {"a var declared in a loop has no exit node",
       "  loop {\n    var inner = li;\n    if (inner == 0u) {\n      break;\n    }\n  }\n  workgroupBarrier();", true},
      {"a constant assertion changes nothing", "  const_assert 1 < 2;\n  workgroupBarrier();", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict v =
        Analyse(Compute("fn needs_uniform() -> bool {\n  workgroupBarrier();\n  return true;\n}", c.body));
    // Only the result is compared; the texts are printed to explain a failing row.
    EXPECT_EQ(v.resolved, c.uniform) << ::testing::PrintToString(v.texts);
  }
}

TEST(UniformityTest, RuleSeverities) {
  // Off: accepted, but a derivative's result stays non-uniform.
  const std::string off =
      "@fragment\n"
      "fn main(@location(0) v : f32) -> @location(0) vec4<f32> {\n"
      "  var d = 0.0;\n"
      "  @diagnostic(off, derivative_uniformity) {\n"
      "    if (v > 0.0) {\n"
      "      d = dpdx(v);\n"
      "    }\n"
      "  }\n"
      "  if (dpdy(1.0) > 0.0) {\n"
      "    d += dpdx(2.0);\n"
      "  }\n"
      "  return vec4<f32>(d);\n"
      "}\n";
  EXPECT_EQ(Analyse(off).texts, (Texts{"10:10: 'dpdx' must only be called from uniform control flow",
                                       "9:3: note: control flow depends on possibly non-uniform value",
                                       "9:7: note: return value of 'dpdy' may be non-uniform"}));
  const std::string only_off = off.substr(0, off.find("  if (dpdy")) + "  return vec4<f32>(d);\n}\n";
  EXPECT_EQ(Analyse(only_off).texts, Texts{});

  // Warning: the same chain, which does not fail the program.
  const std::string warned =
      "diagnostic(warning, derivative_uniformity);\n"
      "@fragment\n"
      "fn main(@location(0) v : f32) -> @location(0) vec4<f32> {\n"
      "  var d = 0.0;\n"
      "  if (v > 0.0) {\n"
      "    d = dpdx(v);\n"
      "  }\n"
      "  return vec4<f32>(d);\n"
      "}\n";
  Program w(warned);
  // A warning must leave the resolution successful; the error count below checks the same from the
  // side of the diagnostics.
  EXPECT_TRUE(w.resolved);
  ExpectReport(w,
               {"6:9: 'dpdx' must only be called from uniform control flow",
                "5:3: note: control flow depends on possibly non-uniform value",
                "5:7: note: user-defined input 'v' of 'main' may be non-uniform"},
               DiagnosticSeverity::kWarning);
  EXPECT_EQ(w.parsed.builder->Diagnostics().error_count(), 0u);

  // Info: the same chain, all of it notes.
  std::string info = warned;
  info.replace(info.find("warning"), 7, "info");
  Program i(info);
  EXPECT_TRUE(i.resolved);
  // The first text now has the "note: " prefix too, because that prefix follows from the severity,
  // and an info-level report is stored as a note.
  ExpectReport(i,
               {"6:9: note: 'dpdx' must only be called from uniform control flow",
                "5:3: note: control flow depends on possibly non-uniform value",
                "5:7: note: user-defined input 'v' of 'main' may be non-uniform"},
               DiagnosticSeverity::kNote);

  // A warning-level violation suppresses the info pass of its function: the info-level call
  // beside it goes unreported, while on its own it is reported.
  const std::string warning_and_info =
      "diagnostic(warning, derivative_uniformity);\n"
      "@fragment\n"
      "fn main(@location(0) v : f32) -> @location(0) vec4<f32> {\n"
      "  var d = 0.0;\n"
      "  if (v > 0.0) {\n"
      "    d = dpdx(v);\n"
      "  }\n"
      "  @diagnostic(info, derivative_uniformity) if (v > 1.0) {\n"
      "    d = dpdy(v);\n"
      "  }\n"
      "  return vec4<f32>(d);\n"
      "}\n";
  Program both(warning_and_info);
  EXPECT_TRUE(both.resolved);
  ExpectReport(both,
               {"6:9: 'dpdx' must only be called from uniform control flow",
                "5:3: note: control flow depends on possibly non-uniform value",
                "5:7: note: user-defined input 'v' of 'main' may be non-uniform"},
               DiagnosticSeverity::kWarning);
  std::string info_alone = warning_and_info;
  // Sixteen characters are swapped for sixteen, padded with spaces, so the text keeps its layout
  // and the `dpdy` call stays at 9:9. The assignment no longer needs uniform control flow, which
  // removes the warning and lets the info-level report through.
  info_alone.replace(info_alone.find("    d = dpdx(v);"), 16, "    d = 1.0;    ");
  Program alone(info_alone);
  EXPECT_TRUE(alone.resolved);
  ExpectReport(alone,
               {"9:9: note: 'dpdy' must only be called from uniform control flow",
                "8:44: note: control flow depends on possibly non-uniform value",
                "8:48: note: user-defined input 'v' of 'main' may be non-uniform"},
               DiagnosticSeverity::kNote);

  // A warning in a callee that its caller then calls in non-uniform control flow: both warn.
  Program callee_warned("diagnostic(warning, derivative_uniformity);\n"
                        "fn g() -> f32 { return dpdx(1.0); }\n"
                        "@fragment\n"
                        "fn main(@location(0) v : f32) -> @location(0) vec4<f32> {\n"
                        "  var d = 0.0;\n"
                        "  if (v > 0.0) {\n"
                        "    d = g();\n"
                        "  }\n"
                        "  return vec4<f32>(d);\n"
                        "}\n");
  // Inside `g` the derivative is in uniform control flow; the violation arises from the call in
  // `main` under `v > 0.0`. As a warning it does not fail the program.
  EXPECT_TRUE(callee_warned.resolved);
  EXPECT_EQ(callee_warned.errors().front(), "2:24: 'dpdx' must only be called from uniform control flow");

  // Only the first function with an error-severity violation is reported.
  const Verdict two = Analyse("var<private> pv : u32;\n"
                              "fn first() {\n"
                              "  if (pv == 0u) {\n"
                              "    workgroupBarrier();\n"
                              "  }\n"
                              "}\n"
                              "fn second() {\n"
                              "  if (pv == 1u) {\n"
                              "    storageBarrier();\n"
                              "  }\n"
                              "}\n");
  EXPECT_FALSE(two.resolved);
  // Three texts make one report: the barrier, its condition and the private variable read there.
  // `second` has the same shape, so reporting it as well would double the count.
  EXPECT_EQ(two.texts.size(), 3u);
  EXPECT_EQ(two.texts.front(), "4:5: 'workgroupBarrier' must only be called from uniform control flow");
}

// A texel load is non-uniform only from a read_write storage texture. The language accepted here
// has no such textures, so the load's target is given one after resolution.
TEST(UniformityTest, TexelLoadFromAReadWriteStorageTexture) {
  Program p(Compute("@group(0) @binding(0) var t : texture_2d<f32>;",
                    "  if (textureLoad(t, vec2i(0), 0).x == 1.0) {\n    workgroupBarrier();\n  }"));
  // With the sampled texture it was written for, the load gives a uniform value and the program
  // must resolve. The changes below start from this accepted state.
  ASSERT_TRUE(p.resolved) << ::testing::PrintToString(p.errors());
  const SemanticFunction* main = p.Function(0);
  ASSERT_NE(main, nullptr);
  // The two calls are the texture load in the condition and the barrier in the body, in that
  // order, so the load is at index 0.
  ASSERT_EQ(main->builtin_calls.size(), 2u);
  // The resolved tree is reached through const pointers, and the cast lets the test edit the
  // call's target in place. The static cast is unchecked, so the next assertion confirms that this
  // is the texture load before its parameters are touched.
  auto* load = const_cast<SemanticBuiltinFn*>(static_cast<const SemanticBuiltinFn*>(main->builtin_calls[0]->target));
  ASSERT_EQ(load->builtin, static_cast<uint32_t>(BuiltinFn::kTextureLoad));
  TypeManager& types = p.parsed.builder->Types();
  for (const Access access : {Access::kRead, Access::kReadWrite}) {
    // The first parameter is the texture. Just its access mode differs between the two rounds, so
    // a change of verdict can come from nothing else.
    load->parameters[0] = types.StorageTexture(TextureDimension::k2d, TexelFormat::kR32Float, access);
    // Starts each round with an empty list, so that diagnostics of an earlier run do not remain.
    p.parsed.builder->Diagnostics() = DiagnosticList();
    // Runs the analysis alone on the program that is already resolved. Read access must pass, and
    // read-write access must fail at the barrier.
    EXPECT_EQ(RunUniformityAnalysis(*p.parsed.builder, p.resolver.dependencies()), access == Access::kRead);
  }
}

// 127 nested statements around a 512-deep expression analyse on a thread with a 256 KiB stack.
TEST(UniformityTest, DeepProgramsOnASmallStack) {
  // The function body, 123 blocks, the if, its body and the call: 127 statements, each inside the
  // one before (the deepest the resolver accepts); the condition is 512 expressions deep.
  std::string chain = "li";
  // The additions group to the left, so each adds one level: `li` alone is 1 deep, 510 additions
  // make it 511, and the comparison with `0u` on top makes 512.
  for (int i = 0; i < 510; ++i) chain += " + li";
  std::string body(123, '{');
  body += "if " + chain + " == 0u { workgroupBarrier(); }";
  body += std::string(123, '}');
  Program p(Compute("", body));
  // This first run happens on the test's own thread and sets the expected outcome. The message
  // check matters because a program nested too deeply would also fail to resolve, but with another
  // error, and the run below would then test nothing.
  ASSERT_FALSE(p.resolved);
  const Texts first = p.errors();
  ASSERT_EQ(first.size(), 3u) << ::testing::PrintToString(first);
  EXPECT_NE(first[0].find("'workgroupBarrier' must only be called from uniform control flow"), std::string::npos);

  // Carries the program into the thread and the outcome back. The starting values are the opposite
  // of what is expected at the end, so a thread that did no work would fail both checks.
  struct Run {
    Program* program;
    bool result = true;
    size_t diagnostics = 0;
  } run{&p};
  // Clears the report of the first run; otherwise the count at the end would include its three
  // diagnostics.
  p.parsed.builder->Diagnostics() = DiagnosticList();
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
#if defined(__SANITIZE_ADDRESS__)
  // 4 * 256 * 1024 bytes is 1 MiB, against 256 KiB in a normal build.
  constexpr size_t kStack = 4 * 256 * 1024;  // the sanitizer's frames are several times larger
#else
  constexpr size_t kStack = 256 * 1024;
#endif
  // The size is taken from the attributes when the thread is created, so it must be set before
  // that. A refused size ends the test here, since running with another stack would prove nothing.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kStack), 0);
  pthread_t thread;
  // The lambda captures nothing, which lets it convert to the plain function pointer that
  // pthread_create takes; everything it needs comes through the argument.
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  auto* r = static_cast<Run*>(argument);
                  // Just the analysis runs on the small stack. Parsing and the rest of the
                  // resolution were done earlier on the test's thread, so an overflow here would
                  // point at the analysis.
                  r->result = RunUniformityAnalysis(*r->program->parsed.builder, r->program->resolver.dependencies());
                  r->diagnostics = r->program->parsed.builder->Diagnostics().diagnostics().size();
                  return nullptr;
                },
                &run),
            0);
  // Must come before `run` is read: the join waits for the thread's writes to finish, and `run`
  // lives in this function's frame, which the thread uses until it ends.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  // The same outcome as on the large stack: the program is rejected with one report of three
  // diagnostics.
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.diagnostics, 3u);
}

}  // namespace
}  // namespace shc
