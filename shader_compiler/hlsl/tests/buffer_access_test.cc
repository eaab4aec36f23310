// The buffer access lowering (as WGSL: which helpers, with which offsets) and the writer's buffer
// accesses (as HLSL: rows and components of uniform buffers, byte-address methods of storage).

#include "shader_compiler/hlsl/buffer_access_lowering.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/hlsl/tests/hlsl_test_support.h"

namespace shc {
namespace {

// Helpers are separated by buffer, by accessed type and by operation: `first` and `second` share a
// type and still get their own loads, while the exchange and the add on `counters` get two
// functions. A helper takes a byte offset, so the call site multiplies the index by the element
// stride.
TEST(BufferAccessLoweringTest, HelpersPerBufferTypeAndOperation) {
  // The user function `first_load` is there to occupy the name the first helper would take.
  PassInput input(
      "struct S { a: f32, b: array<vec4f, 4> }\n"
      "@group(0) @binding(0) var<storage, read_write> first: array<u32, 8>;\n"
      "@group(0) @binding(1) var<storage, read_write> second: array<u32, 8>;\n"
      "@group(0) @binding(2) var<storage, read_write> whole: S;\n"
      "@group(0) @binding(3) var<storage, read_write> counters: array<atomic<u32>, 2>;\n"
      "fn first_load() {}\n"
      "fn f(i: u32) -> f32 {\n"
      "  let x = first[i] + first[2] + second[i];\n"
      "  second[1] = x;\n"
      "  let s = whole;\n"
      "  let old = atomicExchange(&counters[1], 4u);\n"
      "  atomicAdd(&counters[i], 7u);\n"
      "  return s.a + f32(old);\n"
      "}\n");
  BufferAccessLowering pass;
  // The collector is not handed to the pass, so it has to exist before the pass runs to pick up
  // what the pass reports.
  InternalErrors errors;
  const std::string wgsl = input.Wgsl(pass);
  // The streamed `messages()[0]` is evaluated only when the expectation fails, which means the
  // list has an element; on success the empty list is not indexed.
  EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
  // One helper for both reads of `first` (the taken name gets a suffix), one of its own for `second`.
  EXPECT_EQ(CountOf(wgsl, "fn first_load_1(offset : u32) -> u32\n"), 1u) << wgsl;
  // The stride of u32 is 4, so `first[i]` becomes `i * 4u`, while the constant index 2 is folded
  // to 8u.
  EXPECT_TRUE(Contains(wgsl, "let x = (first_load_1((i * 4u)) + first_load_1(8u) + second_load((i * 4u)));"));
  EXPECT_TRUE(Contains(wgsl, "fn second_load(offset : u32) -> u32\n"));
  EXPECT_TRUE(Contains(wgsl, "second_store(4u, x);"));
  // The structure: one loop over the array at offset + i * 16, one constructor.
  EXPECT_TRUE(Contains(wgsl,
                       "fn whole_load_2(offset : u32) -> array<vec4<f32>, 4> {\n"
                       "  var arr : array<vec4<f32>, 4>;\n"
                       "  for (var i_1 = 0u; (i_1 < 4u); i_1++) {\n"
                       "    arr[i_1] = whole_load_3((offset + (i_1 * 16u)));\n"
                       "  }\n"
                       "  return arr;\n"
                       "}"));
  // Loading S uses four functions: `whole_load` for the structure, `_1` for the f32, `_2` for the
  // array and `_3` for its vec4f element. Member `a` is at offset 0; `b` needs 16-byte alignment,
  // so it starts at 16 and not at 4.
  EXPECT_TRUE(Contains(wgsl, "return S(whole_load_1(offset), whole_load_2((offset + 16u)));"));
  // Atomics keep their arguments after the offset.
  EXPECT_TRUE(Contains(wgsl, "counters_atomic(4u, 4u)"));
  // The offset comes first, then the value. In the exchange above, the first 4u is the byte offset
  // of `counters[1]` (1 * 4) and the second is the value being stored.
  EXPECT_TRUE(Contains(wgsl, "counters_atomic_1((i * 4u), 7u);"));
}

TEST(BufferAccessLoweringTest, AProgramWithoutBufferAccessIsNotCopied) {
  PassInput input("var<private> p: f32;\n@group(0) @binding(0) var<uniform> u: f32;\nfn f() { p = p + 1.0; }\n");
  BufferAccessLowering pass;
  // The uniform `u` is declared but never read, and `p` is a private variable, so a declaration
  // alone does not make the pass produce a new program.
  EXPECT_TRUE(input.Run(pass).skipped());
}

TEST(BufferAccessLoweringTest, AnInternalErrorOfThePassFailsTheGeneration) {
  // A read-modify-write whose index calls a function evaluates the index once, into a let of a
  // block; a for loop's continuing statement has no room for one. The pass reports it and goes
  // on, and the generation fails on the count.
  InternalErrors errors;
  PassInput input(
      "@group(0) @binding(0) var<storage, read_write> data: array<u32, 4>;\n"
      "var<private> n: u32;\n"
      "fn next() -> u32 { n++; return n; }\n"
      "@compute @workgroup_size(1) fn main() { for (var i = 0u; i < 2u; data[next()] += 1u) { i++; } }\n");
  HlslResult result;
  GenerateHlsl(result, *input.program, {});
  // This has to be an ASSERT: the checks below dereference `diagnostics()` and index the messages,
  // so the test must stop here if the generation gave another result.
  ASSERT_EQ(result.tag(), 2);
  ASSERT_FALSE(errors.messages().empty());
  EXPECT_EQ(errors.messages()[0], "a read-modify-write of a buffer in a for loop's header whose index has side effects");
  // The internal error also reaches the caller as the first diagnostic of the result, with the
  // same text.
  EXPECT_EQ(result.diagnostics()->diagnostics()[0].message, errors.messages()[0]);
  // In a statement list the index is evaluated once.
  PassInput listed(
      "@group(0) @binding(0) var<storage, read_write> data: array<u32, 4>;\n"
      "var<private> n: u32;\n"
      "fn next() -> u32 { n++; return n; }\n"
      "@compute @workgroup_size(1) fn main() { data[next()] += 1u; data[next()]++; }\n");
  const std::string out = listed.Wgsl(BufferAccessLowering());
  // Load and store both use the saved `buffer_index`. Calling `next()` in each would advance `n`
  // twice and read one element while writing another.
  EXPECT_TRUE(Contains(out, "let buffer_index = next();\n    data_store((buffer_index * 4u), (data_load((buffer_index * 4u)) + 1u));"));
  // `data[next()]++` takes the same route as `+= 1u`; its let gets a suffix because the first
  // statement already used the name.
  EXPECT_TRUE(Contains(out, "let buffer_index_1 = next();"));
}

// One table row. `declarations` goes to module scope and `body` into `main`, where `i` is the
// invocation index and `out` an f32 array in group 1; a row must not reuse those names or that
// binding. `present` lists fragments of the expected HLSL.
struct AccessCase {
  const char* name;
  const char* declarations;
  const char* body;
  std::vector<std::string> present;
};

// A uniform buffer is read as an array of 16-byte rows of four words: row = offset / 16, component
// = (offset % 16) / 4. Byte 20 gives row 1 and component 1, `u[1].y`. Storage buffers take the
// byte offset directly in their Load and Store methods.
TEST(HlslBufferAccessTest, UniformAndStorageAccesses) {
  // A computed offset is first turned into words. For `u[i].b` with i = 2 the byte offset is 2 *
  // 16 + 8 = 40, so `scalar_offset` is 10: row 10 / 4 = 2, and 10 & 2 is non-zero, which picks
  // `zw`.
  const AccessCase cases[] = {
      {"a uniform f32 at byte 20 is row 1, component y",
       "struct U { pad: array<vec4u, 1>, a: u32, b: f32 }\n@group(0) @binding(0) var<uniform> u: U;\n",
       "out[0] = u.b;", {"asfloat(u[1].y)"}},
      {"at byte 12 row 0, component w", "struct U { a: vec3u, b: f32 }\n@group(0) @binding(0) var<uniform> u: U;\n",
       "out[0] = u.b;", {"asfloat(u[0].w)"}},
      {"a vec2 at byte 24 the second half of row 1",
       "struct U { a: vec4f, b: vec2f, c: vec2f }\n@group(0) @binding(0) var<uniform> u: U;\n",
       "let c = u.c; let b = u.b; out[0] = c.x + b.y;", {"asfloat(u[1].zw)", "asfloat(u[1].xy)"}},
      {"a vec3 is the row's first three components, a vec4 the row",
       "struct U { a: vec3i, b: vec4f }\n@group(0) @binding(0) var<uniform> u: U;\n",
       "let a = u.a; let b = u.b; out[0] = f32(a.x) + b.w;", {"asint(u[0].xyz)", "asfloat(u[1])"}},
      {"a computed offset declares one constant; two in one statement two",
       "@group(0) @binding(0) var<uniform> u: array<vec4f, 4>;\n", "let a = u[i]; let b = u[i + 1u]; out[0] = a.x + b.y;",
       {"const uint scalar_offset = (((i * 16u)) / 4);", "const uint scalar_offset_1 = ((((i + 1u) * 16u)) / 4);",
        "asfloat(u[scalar_offset / 4])", "asfloat(u[scalar_offset_1 / 4])"}},
      {"a computed offset of one word indexes the row and the component",
       "@group(0) @binding(0) var<uniform> u: array<vec4u, 4>;\n", "out[0] = f32(u[i][i]);",
       {"const uint scalar_offset = ((((i * 16u) + (i * 4u))) / 4);",
        "u[scalar_offset / 4][scalar_offset % 4]"}},
      {"a computed offset of two words reads the row once and picks the half",
       "struct E { a: vec2f, b: vec2f }\n@group(0) @binding(0) var<uniform> u: array<E, 4>;\n",
       "let b = u[i].b; out[0] = b.x;",
       {"uint4 ubo_load = u[scalar_offset / 4];", "asfloat(((scalar_offset & 2) ? ubo_load.zw : ubo_load.xy))"}},
      {"a storage vec3<i32> is asint of Load3; a u32 store is Store of asuint",
       "struct S { a: vec3i, b: u32 }\n@group(0) @binding(1) var<storage, read_write> s: S;\n",
       "let a = s.a; s.b = u32(a.y); out[0] = f32(a.x);",
       {"const int3 a = asint(s.Load3(0u));", "s.Store(12u, asuint(uint(a.y)));"}},
      {"a storage store of a structure goes member by member",
       "struct S { a: vec2f, b: array<u32, 2> }\n@group(0) @binding(1) var<storage, read_write> s: S;\n",
       "s = S(vec2f(1.0), array(2u, 3u));",
       {"void s_store(uint offset, S value) {", "s.Store2(offset, asuint(value.a));", "s_store_2((offset + 8u), value.b);",
        "s.Store((offset + (i_1 * 4u)), asuint(value[i_1]));"}},
      {"a constant signed splat stored keeps its vector type",
       "@group(0) @binding(1) var<storage, read_write> s: vec3i;\n", "s = vec3i(2);",
       {"s.Store3(0u, asuint(int3((2).xxx)));"}},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    // `i` comes from a builtin input, so offsets built from it cannot be folded and the computed
    // forms are exercised.
    const std::string wgsl = std::string(c.declarations) +
                             "@group(1) @binding(0) var<storage, read_write> out: array<f32, 4>;\n"
                             "@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) i: u32) {\n  " +
                             c.body + "\n}\n";
    InternalErrors errors;
    const HlslGenerated generated = GenerateFor(wgsl);
    // A failed generation ends the whole test, so later rows are not tried; a missing fragment
    // only records a failure and the loop goes on.
    ASSERT_TRUE(generated.ok) << generated.messages;
    EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
    // Only presence is checked, neither the order of the fragments nor how often they occur.
    for (const std::string& part : c.present) EXPECT_TRUE(Contains(generated.text, part));
    for (const HlslEntryPointRecord& entry : generated.entry_points) {
      // An empty string means glslang accepted the text for that stage and entry point, which
      // covers the code around the matched fragments too.
      EXPECT_EQ(ValidateHlslWithGlslang(generated.text, entry.stage, entry.name), "") << generated.text;
    }
  }
}

// Two f16 values share a word, so the byte offset also decides the half: byte 6 is word 1 (`y`)
// with 6 % 4 = 2, hence the shift by 16, while byte 4 is the low half of the same word. For
// `u[i].v.y` with i = 1 the offset is 18: word 4, row 1, component 0, high half. Dividing to words
// loses that remainder, so the byte offset is kept in its own constant.
TEST(HlslBufferAccessTest, HalfFloatsInUniformAndStorageBuffers) {
  // glslang's HLSL front end takes no 16-bit types here: the text alone is checked.
  const AccessCase cases[] = {
      {"an f16 at byte 6 takes row 0's high half",
       "struct U { a: f32, b: f16, c: f16 }\n@group(0) @binding(0) var<uniform> u: U;\n", "out[0] = f32(u.c + u.b);",
       {"float16_t(f16tof32(((u[0].y >> 16) & 0xFFFF)))", "float16_t(f16tof32(((u[0].y) & 0xFFFF)))"}},
      {"a computed f16 offset keeps the byte offset for the half",
       "struct E { @size(16) v: vec4h }\n@group(0) @binding(0) var<uniform> u: array<E, 4>;\n", "out[0] = f32(u[i].v.y);",
       {"const uint scalar_offset_bytes = (((i * 16u) + 2u));",
        "const uint scalar_offset_index = scalar_offset_bytes / 4;",
        "float16_t(f16tof32(((u[scalar_offset_index / 4][scalar_offset_index % 4] >> (scalar_offset_bytes % 4 == 0 ? 0 : 16)) & 0xFFFF)))"}},
      {"f16 vectors from words and half rows",
       "struct U { a: vec2h, b: vec4h }\n@group(0) @binding(0) var<uniform> u: U;\n",
       "let a = u.a; let b = u.b; out[0] = f32(a.x) + f32(b.w);",
       {"uint ubo_load = u[0].x;",
        "vector<float16_t, 2>(float16_t(f16tof32(ubo_load & 0xFFFF)), float16_t(f16tof32(ubo_load >> 16)))",
        "uint2 ubo_load_1 = u[0].zw;",
        "vector<float16_t, 4>(ubo_load_1_xz[0], ubo_load_1_yw[0], ubo_load_1_xz[1], ubo_load_1_yw[1])"}},
      {"storage f16 through the templated methods",
       "@group(0) @binding(1) var<storage, read_write> s: array<vec2h, 4>;\n", "s[1] = s[0]; out[0] = f32(s[2].x);",
       {"s.Store<vector<float16_t, 2> >(4u, s.Load<vector<float16_t, 2> >(0u));"}},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    // WGSL requires `enable` directives before any declaration, so this one goes in front of the
    // row's text.
    const std::string wgsl = std::string("enable f16;\n") + c.declarations +
                             "@group(1) @binding(0) var<storage, read_write> out: array<f32, 4>;\n"
                             "@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) i: u32) {\n  " +
                             c.body + "\n}\n";
    InternalErrors errors;
    const HlslGenerated generated = GenerateFor(wgsl);
    ASSERT_TRUE(generated.ok) << generated.messages;
    EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
    for (const std::string& part : c.present) EXPECT_TRUE(Contains(generated.text, part)) << generated.text;
  }
}

}  // namespace
}  // namespace shc
