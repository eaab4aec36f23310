// The robustness passes' code run on GLES 3.1: the bounds guard's clamped and predicated accesses
// (indices and texel coordinates come from a buffer so that nothing is folded away; every buffer
// the shaders touch is bound at its full size, and the guard is what keeps the accesses inside
// them) and the zeroing of workgroup memory.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/glsl/tests/gles_compute.h"

namespace shc {
namespace {

using namespace gles_test;

struct ModeCase {
  BoundsMode mode;
  const char* name;
};
constexpr ModeCase kModes[] = {{BoundsMode::kClamped, "clamped"}, {BoundsMode::kPredicated, "predicated"}};

std::vector<std::vector<uint32_t>> RunGuarded(const std::string& wgsl, BoundsMode mode,
                                              std::vector<std::vector<uint32_t>> buffers) {
  GlslOptions options;
  options.bounds_mode = mode;
  return RunWgslWith(wgsl, options, std::move(buffers));
}

// out[k] receives what each access reads; `at` holds the indices.
TEST(BoundsGuardOnLlvmpipeTest, IndexAccessesStayInsideTheirObjects) {
  REQUIRE_CONTEXT(context);
  const std::string wgsl = R"(
@group(0) @binding(0) var<storage, read_write> out : array<u32, 16>;
@group(0) @binding(1) var<storage, read_write> at : array<i32, 4>;
@group(0) @binding(2) var<storage, read_write> data : array<u32>;

var<private> nested : array<array<u32, 3>, 4>;
var<private> row = array<u32, 3>(10u, 11u, 12u);

fn element(p : ptr<function, array<u32, 4>>, i : i32) -> u32 { return (*p)[i]; }
fn store(p : ptr<private, array<u32, 3>>, i : i32, v : u32) { (*p)[i] = v; }

@compute @workgroup_size(1) fn main() {
  let big = at[0];           // 100
  let negative = at[1];      // -1
  let all_ones = bitcast<u32>(at[2]);  // 0xffffffff
  let two = at[3];           // 2
  var a = array<f32, 4>(1.0, 2.0, 3.0, 4.0);
  out[0] = u32(a[big]);
  out[1] = u32(a[negative]);
  out[2] = u32(a[all_ones]);
  a[big] = 9.0;
  out[3] = u32(a[3]);
  out[4] = data[big];
  data[all_ones] = 77u;
  for (var i = 0; i < 4; i++) {
    for (var j = 0; j < 3; j++) { nested[i][j] = u32(i * 10 + j); }
  }
  out[5] = nested[big][negative];
  out[6] = nested[two][big];
  var m = mat4x4<f32>(vec4(1.0), vec4(2.0), vec4(3.0), vec4(4.0));
  out[7] = u32(m[big].x);
  var v = vec4<u32>(5u, 6u, 7u, 8u);
  out[8] = v[big];
  v[negative] = 50u;
  out[9] = v.w;
  var local = array<u32, 4>(11u, 12u, 13u, 14u);
  out[10] = element(&local, big);
  out[11] = element(&local, two);
  let row_of_nested = &nested[big];
  (*row_of_nested)[0] = 99u;
  out[12] = nested[3][0];
  store(&row, big, 98u);
  out[13] = row[2];
  out[14] = data[two];
}
)";
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.name);
    std::vector<uint32_t> data(10);
    for (uint32_t k = 0; k < 10; ++k) data[k] = 200 + k;
    const auto out = RunGuarded(wgsl, mode.mode,
                                {std::vector<uint32_t>(16, 0xdead), {Bits(100), Bits(-1), Bits(-1), Bits(2)}, data});
    ASSERT_EQ(out.size(), 3u);
    const bool clamped = mode.mode == BoundsMode::kClamped;
    const std::vector<uint32_t>& o = out[0];
    EXPECT_EQ(o[0], clamped ? 4u : 0u);
    EXPECT_EQ(o[1], clamped ? 4u : 0u);
    EXPECT_EQ(o[2], clamped ? 4u : 0u);
    // A predicated store changes nothing; a clamped one lands on the last element.
    EXPECT_EQ(o[3], clamped ? 9u : 4u);
    EXPECT_EQ(o[4], clamped ? 209u : 0u);
    EXPECT_EQ(o[5], clamped ? 32u : 0u);
    EXPECT_EQ(o[6], clamped ? 22u : 0u);
    EXPECT_EQ(o[7], clamped ? 4u : 0u);
    EXPECT_EQ(o[8], clamped ? 8u : 0u);
    EXPECT_EQ(o[9], clamped ? 50u : 8u);
    EXPECT_EQ(o[10], clamped ? 14u : 0u);
    EXPECT_EQ(o[11], 13u);
    // Through a pointer to an element out of range, and an index out of range behind a pointer.
    EXPECT_EQ(o[12], clamped ? 99u : 30u);
    EXPECT_EQ(o[13], clamped ? 98u : 12u);
    EXPECT_EQ(o[14], 202u);
    // The runtime-sized array's real length is 10: the store went to its last element or nowhere.
    std::vector<uint32_t> expected = data;
    if (clamped) expected[9] = 77;
    EXPECT_EQ(out[2], expected);
  }
}

// A 4x4 r32uint array texture of two layers and three levels; texel (x, y) of layer l at level m
// holds 1000 m + 100 l + 10 y + x.
TEST(BoundsGuardOnLlvmpipeTest, TexelLoadsStayInsideTheTexture) {
  REQUIRE_CONTEXT(context);
  const Gl& gl = context->gl();
  constexpr GLenum kTexture2dArray = 0x8C1A;
  constexpr GLenum kR32ui = 0x8236;
  constexpr GLenum kRedInteger = 0x8D94;
  constexpr GLenum kUnsignedInt = 0x1405;
  constexpr GLenum kUniformBufferTarget = 0x8A11;
  GLuint texture = 0;
  gl.GenTextures(1, &texture);
  gl.ActiveTexture(0x84C0);  // GL_TEXTURE0
  gl.BindTexture(kTexture2dArray, texture);
  gl.TexStorage3D(kTexture2dArray, 3, kR32ui, 4, 4, 2);
  for (GLint level = 0; level < 3; ++level) {
    const GLsizei size = 4 >> level;
    std::vector<uint32_t> texels;
    for (uint32_t layer = 0; layer < 2; ++layer) {
      for (GLsizei y = 0; y < size; ++y) {
        for (GLsizei x = 0; x < size; ++x) texels.push_back(1000 * level + 100 * layer + 10 * y + x);
      }
    }
    gl.TexSubImage3D(kTexture2dArray, level, 0, 0, 0, size, size, 2, kRedInteger, kUnsignedInt, texels.data());
  }
  gl.TexParameteri(kTexture2dArray, 0x2801, 0x2700);  // nearest mipmap nearest
  gl.TexParameteri(kTexture2dArray, 0x2800, 0x2600);  // nearest
  ASSERT_EQ(gl.GetError(), 0u);
  // The level count the texture-query buffer hands the shader.
  const std::vector<uint32_t> levels = {3, 0, 0, 0};
  GLuint query = 0;
  gl.GenBuffers(1, &query);
  gl.BindBuffer(kUniformBufferTarget, query);
  gl.BufferData(kUniformBufferTarget, 16, levels.data(), 0x88E4);  // GL_STATIC_DRAW
  const std::string wgsl = R"(
@group(0) @binding(0) var<storage, read_write> out : array<u32, 8>;
@group(0) @binding(1) var<storage, read_write> at : array<i32, 32>;
@group(1) @binding(0) var t : texture_2d_array<u32>;
@compute @workgroup_size(1) fn main() {
  for (var k = 0; k < 8; k++) {
    out[k] = textureLoad(t, vec2<i32>(at[4 * k], at[4 * k + 1]), at[4 * k + 2], at[4 * k + 3]).x;
  }
}
)";
  // x, y, layer, level.
  const std::vector<int32_t> cases = {1, 2, 1, 0,   9, -1, 0, 0,  0, 0, 5, 0,  0, 0, 0, 7,
                                      1, 1, 0, 1,   3, 3, 0, 1,   -7, 2, -1, 0, 2, 2, 1, -1};
  std::vector<uint32_t> at;
  for (const int32_t c : cases) at.push_back(Bits(c));
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.name);
    GlslOptions options;
    options.bounds_mode = mode.mode;
    options.texture_queries_from_uniform = true;
    options.texture_query_binding = {0, 3};
    const auto out = RunWgslWith(wgsl, options, {std::vector<uint32_t>(8, 0xdead), at}, [&](GLuint) {
      gl.BindBufferBase(kUniformBufferTarget, 3, query);
      gl.ActiveTexture(0x84C0);
      gl.BindTexture(kTexture2dArray, texture);
    });
    ASSERT_EQ(out.size(), 2u);
    const bool clamped = mode.mode == BoundsMode::kClamped;
    const std::vector<uint32_t> expected = clamped
        ? std::vector<uint32_t>{121, 33, 100, 2000, 1011, 1011, 123, 2000 + 100}
        : std::vector<uint32_t>{121, 0, 0, 0, 1011, 0, 0, 0};
    EXPECT_EQ(out[0], expected);
  }
  gl.DeleteBuffers(1, &query);
  gl.DeleteTextures(1, &texture);
}

// Lengths of runtime-sized arrays read from the size buffer equal the bound buffers' real lengths,
// and the bounds guard, clamping against them, stays inside the buffers.
TEST(ArrayLengthsOnLlvmpipeTest, LengthsFromTheSizeBufferAreTheRealOnes) {
  REQUIRE_CONTEXT(context);
  const Gl& gl = context->gl();
  const std::string wgsl = R"(
struct S { head : vec4<f32>, items : array<f32> }
@group(0) @binding(0) var<storage, read_write> out : array<u32, 4>;
@group(0) @binding(1) var<storage, read_write> data : array<u32>;
@group(0) @binding(2) var<storage, read_write> s : S;
@compute @workgroup_size(1) fn main() {
  out[0] = arrayLength(&data);
  out[1] = arrayLength(&s.items);
  data[out[3] + 40u] = 7u;
  s.items[out[3] + 9u] = 2.5;
}
)";
  // data holds 10 u32 (40 bytes); s a vec4 and 5 floats (36 bytes).
  const std::vector<uint32_t> sizes = {40, 36, 0, 0};
  constexpr GLenum kUniformBufferTarget = 0x8A11;
  GLuint size_buffer = 0;
  gl.GenBuffers(1, &size_buffer);
  gl.BindBuffer(kUniformBufferTarget, size_buffer);
  gl.BufferData(kUniformBufferTarget, 16, sizes.data(), 0x88E4);
  GlslOptions options;
  options.array_length_buffer = {0, 4};
  options.array_length_size_indices = {{{0, 1}, 0u}, {{0, 2}, 1u}};
  const std::string glsl = ComputeGlsl(wgsl, options);
  EXPECT_TRUE(Lacks(glsl, ".length()")) << glsl;
  const auto out = RunWgslWith(wgsl, options, {{0, 0, 0, 0}, std::vector<uint32_t>(10, 0), std::vector<uint32_t>(9, 0)},
                               [&](GLuint) { gl.BindBufferBase(kUniformBufferTarget, 4, size_buffer); });
  gl.DeleteBuffers(1, &size_buffer);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0][0], 10u);
  EXPECT_EQ(out[0][1], 5u);
  EXPECT_EQ(out[1][9], 7u);
  EXPECT_EQ(Float(out[2][8]), 2.5f);
}

// A structure with a gap stored to storage memory: the gap and the tail keep the bytes the buffer
// was filled with.
TEST(PaddingOnLlvmpipeTest, StoresLeaveThePaddingAsItWas) {
  REQUIRE_CONTEXT(context);
  const auto out = RunWgsl(R"(
struct S { a : f32, b : vec3<f32> }
@group(0) @binding(0) var<storage, read_write> s : array<S, 2>;
@compute @workgroup_size(1) fn main() {
  s[1] = S(1.5, vec3<f32>(2.0, 3.0, 4.0));
  s[0] = s[1];
}
)",
                           {std::vector<uint32_t>(16, 0xabababab)});
  ASSERT_EQ(out.size(), 1u);
  for (const size_t base : {0u, 8u}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(Float(out[0][base + 0]), 1.5f);
    for (const size_t pad : {1u, 2u, 3u, 7u}) EXPECT_EQ(out[0][base + pad], 0xababababu) << pad;
    EXPECT_EQ(Float(out[0][base + 4]), 2.0f);
    EXPECT_EQ(Float(out[0][base + 5]), 3.0f);
    EXPECT_EQ(Float(out[0][base + 6]), 4.0f);
  }
}

// Five invocations zero twelve elements in the loop form; the first run leaves the same shared
// memory dirty, in case the driver hands it over again.
TEST(WorkgroupZeroingOnLlvmpipeTest, EveryElementReadsZeroAfterTheBarrier) {
  REQUIRE_CONTEXT(context);
  const std::string dirty = R"(
var<workgroup> grid : array<array<u32, 3>, 4>;
@group(0) @binding(0) var<storage, read_write> out : array<u32, 12>;
@compute @workgroup_size(5) fn main(@builtin(local_invocation_index) li : u32) {
  if (li == 0u) {
    for (var k = 0u; k < 12u; k++) { grid[k / 3u][k % 3u] = 0xababababu; }
    for (var k = 0u; k < 12u; k++) { out[k] = grid[k / 3u][k % 3u]; }
  }
}
)";
  const std::string zeroed = R"(
var<workgroup> grid : array<array<u32, 3>, 4>;
@group(0) @binding(0) var<storage, read_write> out : array<u32, 12>;
@compute @workgroup_size(5) fn main(@builtin(local_invocation_index) li : u32) {
  if (li == 4u) {
    for (var k = 0u; k < 12u; k++) { out[k] = grid[k / 3u][k % 3u]; }
  }
}
)";
  const std::string glsl = ComputeGlsl(zeroed);
  EXPECT_TRUE(Contains(glsl, "for (uint idx = li; (idx < 12u); idx = (idx + 5u))")) << glsl;
  const auto first = RunWgsl(dirty, {std::vector<uint32_t>(12, 0)});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], std::vector<uint32_t>(12, 0xababababu));
  const auto out = RunWgsl(zeroed, {std::vector<uint32_t>(12, 0xdead)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], std::vector<uint32_t>(12, 0u));
}

}  // namespace
}  // namespace shc
