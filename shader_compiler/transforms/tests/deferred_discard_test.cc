// Deferred discard: the flag, the checks where entry points end, and which side effects are
// guarded. The discarded fragments' effects are checked on llvmpipe by the GLSL back end's tests.

#include <gtest/gtest.h>

#include "shader_compiler/transforms/deferred_discard.h"
#include "shader_compiler/transforms/tests/pass_case_support.h"

namespace shc {
namespace {

constexpr char kDeclarations[] =
    "@group(0) @binding(0) var<storage, read_write> buffer : array<u32, 4>;\n"
    "@group(0) @binding(1) var<storage, read_write> counters : array<atomic<u32>, 4>;\n"
    "@group(0) @binding(2) var image : texture_storage_2d<rgba8unorm, write>;\n"
    "var<private> flagged : u32;\n";

TEST(DeferredDiscardTest, Cases) {
  const std::string callee = std::string(kDeclarations) + R"(
fn reject(x : f32) { if (x > 0.5) { discard; } }
fn effects() -> u32 {
  var local = 1u;
  local = 2u;
  flagged = 3u;
  buffer[0] = 4u;
  _ = buffer[1];
  let loaded = atomicLoad(&counters[0]);
  atomicAdd(&counters[1], 1u);
  let old = atomicAdd(&counters[2], 1u) + loaded;
  let a = atomicCompareExchangeWeak(&counters[3], 0u, 1u);
  let b = atomicCompareExchangeWeak(&counters[3], 1u, 2u);
  textureStore(image, vec2<i32>(0, 0), vec4<f32>(1.0));
  return old + a.old_value + b.old_value;
}
@fragment fn fs(@location(0) x : f32) -> @location(0) vec4<f32> {
  reject(x);
  if (x > 0.25) { return vec4<f32>(f32(effects())); }
  return vec4<f32>(0.0);
}
@fragment fn falls_off(@location(0) x : f32) {
  reject(x);
}
@compute @workgroup_size(1) fn untouched() { textureStore(image, vec2<i32>(1, 1), vec4<f32>(0.0)); }
)";
  RunPassCases<DeferredDiscard>({
      {"a discard in a callee", callee.c_str(),
       {"var<private> discard_called = false;", "    discard_called = true;\n",
        "  var local = 1u;\n  local = 2u;\n  flagged = 3u;\n  if !discard_called {\n    buffer[0] = 4u;\n  }\n"
        "  _ = buffer[1];\n  let loaded = atomicLoad(&counters[0]);\n"
        "  if !discard_called {\n    atomicAdd(&counters[1], 1u);\n  }\n",
        // A result that is used comes through a variable that stays unset.
        "  var hule_symbol : u32;\n  if !discard_called {\n    hule_symbol = atomicAdd(&counters[2], 1u);\n  }\n"
        "  let old = (hule_symbol + loaded);\n",
        "  if !discard_called {\n    textureStore(image, vec2<i32>(0, 0), vec4<f32>(1.0));\n  }\n",
        // The entry point that always returns checks before each return only.
        "    if discard_called {\n      discard;\n    }\n    return vec4<f32>(f32(effects()));\n",
        "  if discard_called {\n    discard;\n  }\n  return vec4<f32>(0.0);\n}",
        // One that can fall off its end checks at its end.
        "  reject(x);\n  if discard_called {\n    discard;\n  }\n}",
        "fn untouched() {\n  textureStore(image, vec2<i32>(1, 1), vec4<f32>(0.0));\n}"},
       {"if !discard_called {\n    local", "if !discard_called {\n    flagged",
        "if !discard_called {\n    _ =", "if !discard_called {\n    let loaded"}},
      // Pixel-local memory outlives the invocation like storage does, so its stores are guarded
      // too (no internal error).
      {"a pixel-local store",
       "enable pixel_local;\nstruct P { a : u32 }\nvar<pixel_local> p : P;\n"
       "@fragment fn fs(@location(0) x : f32) { if (x > 0.5) { discard; } p.a = 1u; }\n",
       {"  if !discard_called {\n    p.a = 1u;\n  }\n"},
       {}},
      {"no discard", "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }\n", {"<skipped>"}, {}},
  });
}

// Two compare-exchanges of one value type share their result structure.
TEST(DeferredDiscardTest, CompareExchangeResultsShareAStructure) {
  PassInput input(std::string(kDeclarations) + R"(
@fragment fn fs(@location(0) x : f32) {
  if (x > 0.5) { discard; }
  let a = atomicCompareExchangeWeak(&counters[3], 0u, 1u);
  let b = atomicCompareExchangeWeak(&counters[3], 1u, 2u);
  buffer[0] = u32(a.exchanged) + b.old_value;
}
)");
  const std::string out = input.Wgsl(DeferredDiscard());
  EXPECT_EQ(CountOf(out, "  old_value : u32,\n  exchanged : bool,\n"), 1u) << out;
  EXPECT_EQ(CountOf(out, ".old_value = "), 2u) << out;
}

}  // namespace
}  // namespace shc
