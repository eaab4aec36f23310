// The text route's GLSL run as compute shaders on a GLES 3.1 context (Mesa's llvmpipe when the
// machine has no GPU), with storage buffers read back, and GL's program introspection compared
// with the resolver's layouts.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/glsl/tests/gles_compute.h"
#include "shader_compiler/glsl/generate_glsl.h"
#include "shader_compiler/glsl/tests/glslang_check.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"
#include "shader_compiler/wgsl/tests/test_helpers.h"

namespace shc {
namespace {

using namespace gles_test;

// Counts how often each part of a loop runs, so a continuing block that is skipped or run twice
// changes a number. The inner loop runs 4 times in each of 3 outer rounds, giving 12, and
// continues early for j = 0 and 2, giving 6. In the for loop `counted` runs for n = 0 to 5 but not
// for n = 6, where && stops first, so calls is 6. The while loop steps through 3, 6, 9 and 12. The
// buffer starts as 0xDEAD, which no result equals, so an element left unwritten is noticed.
TEST(GlslOnLlvmpipeTest, LoopsWithContinuingBlocksAndContinues) {
  REQUIRE_CONTEXT(context);
  const auto out = RunWgsl(R"(
@group(0) @binding(0) var<storage, read_write> result : array<u32, 8>;

fn counted(calls : ptr<function, u32>) -> bool {
  *calls += 1u;
  return true;
}

@compute @workgroup_size(1) fn cs() {
  var outer = 0u;
  var inner = 0u;
  var skipped = 0u;
  var i = 0u;
  loop {
    if (i >= 3u) { break; }
    outer++;
    var j = 0u;
    loop {
      if (j >= 4u) { break; }
      inner++;
      if (j % 2u == 0u) {
        skipped++;
        continue;
      }
      continuing { j++; }
    }
    if (i == 1u) { continue; }
    continuing { i++; }
  }
  result[0] = outer;
  result[1] = inner;
  result[2] = skipped;
  result[3] = i;

  var calls = 0u;
  var body = 0u;
  var k = 0u;
  for (var n = 0u; n < 6u && counted(&calls); n++) {
    k = n;
    if (n % 2u == 1u) { continue; }
    body++;
  }
  result[4] = calls;
  result[5] = body;
  result[6] = k;
  var w = 0u;
  while (w < 10u) {
    w += 3u;
    if (w == 6u) { continue; }
  }
  result[7] = w;
}
)",
                           {std::vector<uint32_t>(8, 0xDEAD)});
  // An empty result means that generation or linking has already failed, and indexing it would
  // crash the test program.
  ASSERT_EQ(out.size(), 1u);
  // Each loop runs its own continuing part, also before every continue.
  EXPECT_EQ(out[0], (std::vector<uint32_t>{3, 12, 6, 3, 6, 3, 5, 12}));
}

// Checks both the shape of the text and the outcome for a for loop that is generated as an endless
// loop. There the increment has to be repeated in front of each continue: without it n would stay
// 0 and the shader would not end.
TEST(GlslOnLlvmpipeTest, ForWithShortCircuitConditionRunsItsIncrementBeforeContinue) {
  REQUIRE_CONTEXT(context);
  const std::string wgsl = R"(
@group(0) @binding(0) var<storage, read_write> result : array<u32, 2>;
@compute @workgroup_size(1) fn cs() {
  var seen = 0u;
  for (var n = 0u; n < 5u && result[0] == 0u; n++) {
    seen |= 1u << n;
    if (n < 4u) { continue; }
    result[1] = n;
  }
  result[0] = seen;
}
)";
  const std::string glsl = ComputeGlsl(wgsl);
  EXPECT_TRUE(Contains(glsl, "while (true) {"));
  // Matches the indentation and the extra parentheses exactly, so a change in the printer's
  // formatting also fails here.
  EXPECT_TRUE(Contains(glsl, "      if ((n < 4u)) {\n        n++;\n        continue;\n      }"));
  // result[0] has to start at 0, or the condition is false at once and nothing is recorded. The
  // loop then sets bits 0 to 4 of seen, which is 0x1F, and only n = 4 gets past the continue to be
  // stored in result[1].
  const auto out = RunWgsl(wgsl, {{0, 0}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (std::vector<uint32_t>{0x1F, 4}));
}

// Covers the operations where plain GLSL operators leave the result undefined or have no float
// form, each as scalar and as vector: division by zero, the lowest integer divided by -1,
// remainders with negative operands, and shifts of 32 or more. The first buffer is one Inputs
// structure of ten words: four floats, four signed and two unsigned integers.
TEST(GlslOnLlvmpipeTest, ArithmeticHasWgslResults) {
  REQUIRE_CONTEXT(context);
  // The operands come from a buffer so that nothing is folded.
  const auto out = RunWgsl(R"(
struct Inputs { f : array<f32, 4>, i : array<i32, 4>, u : array<u32, 2> }
@group(0) @binding(0) var<storage, read> inputs : Inputs;
@group(0) @binding(1) var<storage, read_write> floats : array<f32, 4>;
@group(0) @binding(2) var<storage, read_write> ints : array<i32, 12>;
@group(0) @binding(3) var<storage, read_write> uints : array<u32, 4>;
@compute @workgroup_size(1) fn cs() {
  let a = inputs.f[0];
  let b = inputs.f[1];
  floats[0] = a % b;
  floats[1] = (-a) % b;
  floats[2] = a % (-b);
  floats[3] = (vec2<f32>(a) % vec2<f32>(b, inputs.f[2])).y;
  let x = inputs.i[0];
  let zero = inputs.i[1];
  let lowest = inputs.i[2];
  let minus_one = inputs.i[3];
  ints[0] = x / zero;
  ints[1] = x % zero;
  ints[2] = lowest / minus_one;
  ints[3] = lowest % minus_one;
  ints[4] = (-x) / 2;
  ints[5] = (-x) % 2;
  ints[6] = x % (-2);
  let v = vec2<i32>(x, lowest) / vec2<i32>(zero, minus_one);
  ints[7] = v.x;
  ints[8] = v.y;
  var c = x;
  c /= zero;
  ints[9] = c;
  c %= zero;
  ints[10] = c;
  ints[11] = (vec3<i32>(x) % vec3<i32>(zero)).z;
  let p = inputs.u[0];
  let q = inputs.u[1];
  uints[0] = p / q;
  uints[1] = p % q;
  uints[2] = (vec2<u32>(p) / vec2<u32>(q, 2u)).y;
  uints[3] = p << (q + 33u);
}
)",
                           {{Bits(7.5f), Bits(2.0f), Bits(-2.0f), 0, Bits(7), Bits(0), Bits(INT32_MIN), Bits(-1), 7, 0},
                            std::vector<uint32_t>(4, 0),
                            std::vector<uint32_t>(12, 0),
                            std::vector<uint32_t>(4, 0)});
  ASSERT_EQ(out.size(), 4u);
  // The remainder truncates and takes the sign of the dividend: 7.5 - 2 * 3 is 1.5, -7.5 gives
  // -1.5, and a negative divisor changes nothing.
  EXPECT_EQ(Float(out[1][0]), 1.5f);
  EXPECT_EQ(Float(out[1][1]), -1.5f);
  EXPECT_EQ(Float(out[1][2]), 1.5f);
  EXPECT_EQ(Float(out[1][3]), 1.5f);
  // Dividing by zero yields the dividend and its remainder is 0, so 7 / 0 is 7 and 7 % 0 is 0. The
  // lowest integer divided by -1 stays itself, with remainder 0. -7 / 2 truncates to -3 and leaves
  // -1. After c /= zero c is still 7, and c %= zero makes it 0.
  const std::vector<int32_t> expected_ints{7, 0, INT32_MIN, 0, -3, -1, 1, 7, INT32_MIN, 7, 0, 0};
  for (size_t i = 0; i < expected_ints.size(); ++i) {
    EXPECT_EQ(static_cast<int32_t>(out[2][i]), expected_ints[i]) << "ints[" << i << "]";
  }
  // 7u << 33u shifts by 1 in WGSL.
  EXPECT_EQ(out[3], (std::vector<uint32_t>{7, 0, 3, 14}));
}

// Looks for the helper functions by name in the text of the IR route and then runs the same
// shader. The operands and the results share one buffer, so the shader reads all four elements
// before it writes the first.
TEST(GlslOnLlvmpipeTest, TheIrRouteDividesWithTheSameHelpers) {
  REQUIRE_CONTEXT(context);
  const std::string wgsl = R"(
@group(0) @binding(0) var<storage, read_write> ints : array<i32, 4>;
@compute @workgroup_size(1) fn cs() {
  let x = ints[0];
  let zero = ints[1];
  let lowest = ints[2];
  let minus_one = ints[3];
  ints[0] = x / zero;
  ints[1] = x % zero;
  ints[2] = lowest / minus_one;
  ints[3] = (vec2<i32>(lowest) % vec2<i32>(minus_one)).y;
}
)";
  const std::string glsl = ComputeGlsl(wgsl, true);
  EXPECT_TRUE(Contains(glsl, "int hule_div_int(int lhs, int rhs) {"));
  EXPECT_TRUE(Contains(glsl, "ivec2 hule_mod_ivec2(ivec2 lhs, ivec2 rhs) {"));
  // The last argument selects the IR route again; without it the run would cover text other than
  // the one just inspected.
  const auto out = RunWgsl(wgsl, {{Bits(7), Bits(0), Bits(INT32_MIN), Bits(-1)}}, true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (std::vector<uint32_t>{7, 0, Bits(INT32_MIN), 0}));
}

// --- Layouts ---

struct Expected {
  std::string name;  // the GL resource name
  uint32_t offset;
  int32_t array_stride;   // 0 when not an array
  int32_t matrix_stride;  // 0 when not a matrix
};

// The leaf members of `structure` as GL names them under `prefix`, with the resolver's layout.
void Leaves(const StructType* structure, const std::string& prefix, uint32_t base, bool uniform,
            std::vector<Expected>& out) {
  // Walks the members depth first and adds each member's offset to `base`, so the results are
  // offsets from the start of the buffer even inside nested structures. In U2, inner starts at 16
  // and its v lies 16 further on, which gives inner.v the offset 32.
  for (const StructTypeMember* member : structure->members()) {
    const std::string name = prefix + std::string(SymbolName(member->name()));
    const uint32_t offset = base + member->offset();
    const ShaderType* type = member->type();
    int32_t array_stride = 0;
    std::string suffix;
    if (const auto* array = CastTo<ArrayType>(type)) {
      array_stride = static_cast<int32_t>(array->stride());
      // Goes on with the element type, so that an array of structures is descended into and an
      // array of matrices would still get its matrix stride.
      type = array->element();
      suffix = "[0]";
    }
    if (const auto* inner = CastTo<StructType>(type)) {
      // Members of an array of structures are named through its first element; GL reports their
      // strides as 0 below a top-level array in a storage buffer.
      Leaves(inner, name + suffix + ".", offset, uniform, out);
      continue;
    }
    int32_t matrix_stride = 0;
    // Columns lie apart by their alignment and not by their size: a vec3<f32> column holds 12
    // bytes but is aligned to 16, so mat3x3 has a stride of 16, while mat2x2 has 8.
    if (const auto* matrix = CastTo<MatrixType>(type)) matrix_stride = static_cast<int32_t>(matrix->column_type()->Align());
    // GL lists an array of plain values under its first element. Member c of S1 becomes
    // S1_ssbo.c[0] with offset 16, array stride 8 and matrix stride 0.
    out.push_back({name + suffix, offset, array_stride, matrix_stride});
  }
}

// One buffer structure to compare; the test builds a whole shader around it by pasting these
// strings together.
struct LayoutCase {
  const char* name;
  const char* declarations;
  const char* structure;  // the buffer's structure
  bool uniform;
  const char* use;  // a u32 read from the buffer, which keeps it active
};

// The cases aim at places where padding appears. In U3, b is given 20 bytes at offset 4, so c
// lands at 24, and the alignment of 32 moves d from 28 to 32.
const LayoutCase kLayoutCases[] = {
    {"uniform scalars, vectors, a matrix and an array",
     "struct U1 { a : f32, b : vec3<f32>, c : f32, m : mat4x4<f32>, arr : array<vec4<f32>, 3>, d : vec2<u32> }",
     "U1", true, "u32(buffer_in.a)"},
    {"uniform nested structure and mat3",
     "struct Inner { u : u32, v : vec4<f32> }\n"
     "struct U2 { x : vec2<f32>, inner : Inner, y : f32, m3 : mat3x3<f32>, tail : vec3<i32> }",
     "U2", true, "buffer_in.inner.u"},
    {"uniform explicit alignment and size", "struct U3 { @align(16) a : f32, @size(20) b : u32, c : f32, @align(32) d : vec2<f32> }",
     "U3", true, "buffer_in.b"},
    {"storage vectors, arrays and matrices",
     "struct S1 { a : vec3<f32>, b : f32, c : array<vec2<f32>, 3>, m : mat2x2<f32>, m43 : mat4x3<f32>, d : array<u32> }",
     "S1", false, "arrayLength(&buffer_in.d)"},
    {"storage structure array", "struct Item { q : f32, r : vec3<f32> }\nstruct S2 { p : vec2<u32>, items : array<Item, 2>, tail : f32 }",
     "S2", false, "buffer_in.p.x"},
};

// Compares the layout the driver derives from the generated GLSL with the one the resolver
// computed from the WGSL. A mismatch would mean that data laid out by the WGSL rules is read from
// wrong places. The programs are linked and queried but not dispatched.
TEST(GlslOnLlvmpipeTest, IntrospectedLayoutsEqualTheResolvers) {
  REQUIRE_CONTEXT(context);
  const Gl& gl = context->gl();
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.name);
    const std::string wgsl = std::string(c.declarations) + "\n@group(0) @binding(0) var<" +
                             (c.uniform ? "uniform" : "storage, read_write") + "> buffer_in : " + c.structure +
                             ";\n@group(0) @binding(1) var<storage, read_write> sink : u32;\n"
                             "@compute @workgroup_size(1) fn cs() {\n  sink = " + c.use + ";\n}\n";
    PassInput source(wgsl);
    const StructType* structure = nullptr;
    // Finds the structure by name among the type declarations. The null check passes over
    // declarations that have no structure semantics.
    for (const AstTypeDecl* d : source.program->Module().type_decls()) {
      const auto* s = source.program->Semantics().GetAs<SemanticStruct>(d);
      if (s && SymbolName(d->name()->symbol()) == c.structure) structure = s->type;
    }
    ASSERT_NE(structure, nullptr);
    const std::string glsl = ComputeGlsl(wgsl);
    ASSERT_FALSE(glsl.empty());
    const GLuint program = Link(gl, glsl);
    ASSERT_NE(program, 0u);
    std::vector<Expected> expected;
    // The prefix is the structure's name with _ubo or _ssbo, and must agree with the block name
    // the generator writes, or the lookups below find nothing.
    Leaves(structure, std::string(c.structure) + (c.uniform ? "_ubo." : "_ssbo."), 0, c.uniform, expected);
    const GLenum interface = c.uniform ? kUniformInterface : kBufferVariable;
    for (const Expected& e : expected) {
      SCOPED_TRACE(e.name);
      const GLuint index = gl.GetProgramResourceIndex(program, interface, e.name.c_str());
      ASSERT_NE(index, kInvalidIndex) << glsl;
      const GLenum properties[] = {kOffset, kArrayStride, kMatrixStride};
      // Starts at -1, which equals no expected offset or stride, so a property the driver leaves
      // unwritten fails the comparison.
      GLint values[3] = {-1, -1, -1};
      gl.GetProgramResourceiv(program, interface, index, 3, properties, 3, nullptr, values);
      EXPECT_EQ(values[0], static_cast<GLint>(e.offset));
      // Below a top-level array of structures in a storage buffer GL reports the inner strides.
      if (e.name.find("].") == std::string::npos) {
        // Reached for S1_ssbo.c[0], where the index ends the name, but not for S2_ssbo.items[0].q,
        // where a member follows it.
        EXPECT_EQ(values[1], e.array_stride);
      }
      EXPECT_EQ(values[2], e.matrix_stride);
    }
    gl.DeleteProgram(program);
  }
}

}  // namespace
}  // namespace shc
