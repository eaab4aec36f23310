// Zeroing of workgroup memory: the group forms by iteration count, the element-index lets, atomics,
// the local-index parameter and the constant-count error.

#include <string>

#include <gtest/gtest.h>

#include "shader_compiler/transforms/tests/pass_test_support.h"
#include "shader_compiler/transforms/workgroup_memory_zeroing.h"

namespace shc {
namespace {

// Returns the text of the pass's output, or "<skipped>" when the pass had nothing to do. The error
// collector is declared ahead of the input, so it lives through both the parse and the pass. An
// internal error fails the calling test even when the text matches.
std::string Zeroed(const std::string& source) {
  InternalErrors errors;
  PassInput input(source);
  std::string out = input.Wgsl(WorkgroupMemoryZeroing());
  EXPECT_TRUE(errors.messages().empty()) << ::testing::PrintToString(errors.messages());
  return out;
}

// The form follows from the element count and the workgroup size. One element in a group of 64
// needs a condition, 4 elements in a group of 4 need none, and 12 elements in a group of 5 need a
// loop. There, invocation 3 takes idx 3 and 8, which are w[1][0] and w[2][2], and stops at 13.
TEST(WorkgroupMemoryZeroingTest, GroupFormsByIterationCount) {
  struct Case {
    const char* declarations;
    const char* size;
    const char* expected;
  };
  const Case cases[] = {
      {"var<workgroup> w : f32;", "64",
       "  if (local_invocation_index < 1u) {\n    w = f32();\n  }\n  workgroupBarrier();\n"},
      {"var<workgroup> w : array<u32, 4>;", "4",
       "  {\n    let zero_index : u32 = local_invocation_index;\n    w[zero_index] = u32();\n  }\n"
       "  workgroupBarrier();\n"},
      {"var<workgroup> w : array<array<u32, 3>, 4>;", "5",
       "  for (var idx : u32 = local_invocation_index; (idx < 12u); idx = (idx + 5u)) {\n"
       "    let zero_index : u32 = (idx / 3u);\n    let zero_index_1 : u32 = (idx % 3u);\n"
       "    w[zero_index][zero_index_1] = u32();\n  }\n  workgroupBarrier();\n"},
      // Groups in ascending count; two arrays with the same pairs share the lets.
      {"var<workgroup> big : array<f32, 8>;\nvar<workgroup> same : array<i32, 8>;\nvar<workgroup> one : vec2<f32>;",
       "2, 2",
       "  if (local_invocation_index < 1u) {\n    one = vec2<f32>();\n  }\n"
       "  for (var idx : u32 = local_invocation_index; (idx < 8u); idx = (idx + 4u)) {\n"
       "    let zero_index : u32 = idx;\n    big[zero_index] = f32();\n    same[zero_index] = i32();\n  }\n"
       "  workgroupBarrier();\n"},
      // An override-sized workgroup loops over any count, stepping by the size expression.
      {"override n : i32 = 8;\nvar<workgroup> w : f32;", "n, 2",
       "  for (var idx : u32 = local_invocation_index; (idx < 1u); idx = (idx + (u32(n) * 2u))) {\n"
       "    w = f32();\n  }\n  workgroupBarrier();\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declarations);
    std::string uses;
    // The entry point has to refer to a variable for it to be zeroed, so main takes the address of
    // each one declared. The blank after the name makes the search match a whole name.
    for (const char* name : {"w", "big", "same", "one"}) {
      if (std::string(c.declarations).find(std::string("var<workgroup> ") + name + " ") != std::string::npos) {
        uses += std::string("  _ = &") + name + ";\n";
      }
    }
    const std::string out = Zeroed(std::string(c.declarations) + "\n@compute @workgroup_size(" + c.size +
                                   ")\nfn main() {\n" + uses + "}\n");
    // The expected text runs without a gap from the signature to the first use, which proves that
    // zeroing and the barrier come before main's own statements.
    EXPECT_TRUE(Contains(out, "fn main(@builtin(local_invocation_index) local_invocation_index : u32) {\n" +
                                  std::string(c.expected) + uses))
        << out;
  }
}

// An entry point that already receives the local index, as a structure member or as a parameter,
// must use that one and gain no second parameter. The function none touches no workgroup variable
// and stays as it was.
TEST(WorkgroupMemoryZeroingTest, AtomicsExistingLocalIndexAndNothingToDo) {
  const std::string out = Zeroed(R"(
struct Counter { hits : atomic<u32>, total : f32 }
struct In { @builtin(local_invocation_index) li : u32, @builtin(global_invocation_id) g : vec3<u32> }
var<workgroup> c : Counter;
@compute @workgroup_size(2) fn main(input : In) {
  atomicAdd(&c.hits, 1u);
}
@compute @workgroup_size(2) fn plain(@builtin(local_invocation_index) mine : u32) {
  atomicAdd(&c.hits, mine);
}
@compute @workgroup_size(2) fn none() {}
)");
  EXPECT_TRUE(Contains(out, "fn main(input : In) {\n  if (input.li < 1u) {\n    atomicStore(&c.hits, u32());\n"
                            "    c.total = f32();\n  }\n  workgroupBarrier();\n"));
  EXPECT_TRUE(Contains(out, "fn plain(@builtin(local_invocation_index) mine : u32) {\n  if (mine < 1u) {"));
  EXPECT_TRUE(Contains(out, "fn none() {\n}"));
  // A private variable is not workgroup memory, so the whole pass skips.
  EXPECT_EQ(Zeroed("var<private> p : f32;\n@compute @workgroup_size(1) fn main() { p = 1.0; }\n"), "<skipped>");
}

TEST(WorkgroupMemoryZeroingTest, AnOverrideSizedArrayIsAConstantCountError) {
  PassInput input(R"(
override n : u32 = 4;
var<workgroup> w : array<u32, n>;
var<workgroup> fine : f32;
@compute @workgroup_size(1) fn main() { _ = &fine; _ = &w; }
)");
  // Apply is called directly because the diagnostics are wanted here, not the text.
  TransformResult result = WorkgroupMemoryZeroing().Apply(*input.program, input.inputs, input.outputs);
  // This has to stop the test on failure, since program() may not be called on the skip marker.
  ASSERT_FALSE(result.skipped());
  ASSERT_FALSE(result.program().IsValid());
  EXPECT_TRUE(Contains(FormatDiagnostics(result.program().Diagnostics()), "array count must be a constant expression"));
}

}  // namespace
}  // namespace shc
