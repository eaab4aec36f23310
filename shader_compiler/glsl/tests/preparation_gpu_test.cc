// The preparation passes' code run on GLES 3.1 (llvmpipe without a GPU), each result compared with
// what WGSL defines, computed here: the bit builtins at each polyfill level, the order of side
// effects, pointer arguments formed before their indices change, discard in a callee, and matrices
// of two rows in a uniform buffer laid out as WGSL lays them out.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/glsl/tests/gles_compute.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/wgsl/printer.h"

namespace shc {
namespace {

using namespace gles_test;

// --- The bit builtins ---

uint32_t Clz(uint32_t v) { return v == 0 ? 32 : static_cast<uint32_t>(__builtin_clz(v)); }
uint32_t Ctz(uint32_t v) { return v == 0 ? 32 : static_cast<uint32_t>(__builtin_ctz(v)); }
// Turns a count from the top into a position from the bottom: 0x12345678 has 3 leading zeros, so
// its highest set bit is 31 - 3 = 28. Zero has no such bit and gives all ones.
uint32_t FirstLeadingBitU(uint32_t v) { return v == 0 ? ~0u : 31 - Clz(v); }
// For a signed value the bit sought is the highest one that differs from the sign. In 0 and -1
// none does, so both give all ones. A negative value is inverted so that the first differing bit
// becomes the first set one: 0xfffffffe becomes 1 and gives 0, 0x80000000 becomes 0x7fffffff and
// gives 30.
uint32_t FirstLeadingBitI(uint32_t v) {
  const auto s = static_cast<int32_t>(v);
  if (s == 0 || s == -1) return ~0u;
  return 31 - Clz(s < 0 ? ~v : v);
}
uint32_t FirstTrailingBit(uint32_t v) { return v == 0 ? ~0u : Ctz(v); }
// WGSL clamps the offset to 32 and the count to the bits left above it.
void Clamp(uint32_t offset, uint32_t count, uint32_t& o, uint32_t& c) {
  // The offset is clamped first because the next line subtracts it from 32; an offset of 40 left
  // as it is would wrap that difference to a huge count.
  o = std::min(offset, 32u);
  // (28, 8) leaves 4 bits, (5, 0xffffffff) leaves 27, and (40, 3) leaves none. Since o + c never
  // passes 32, the shifts in the callers stay inside 64 bits.
  c = std::min(count, 32u - o);
}
uint32_t ExtractBits(uint32_t e, uint32_t offset, uint32_t count, bool is_signed) {
  uint32_t o, c;
  Clamp(offset, count, o, c);
  // An empty field has no top bit; leaving here keeps c - 1 below from wrapping.
  if (c == 0) return 0;
  // A count of 32 is allowed, and shifting a 32-bit one by 32 is undefined, so the mask is built
  // in 64 bits.
  const uint64_t mask = (uint64_t{1} << c) - 1;
  uint64_t field = (uint64_t{e} >> o) & mask;
  // Sign extension copies the field's top bit into the bits above it. Eight bits at offset 4 of
  // 0xfffffffe are 0xff, whose top bit is set, so the signed result is 0xffffffff and the unsigned
  // one 0xff. A field of 32 bits already fills the word.
  if (is_signed && c < 32 && (field >> (c - 1)) & 1) field |= ~mask;
  return static_cast<uint32_t>(field);
}
uint32_t InsertBits(uint32_t e, uint32_t n, uint32_t offset, uint32_t count) {
  uint32_t o, c;
  Clamp(offset, count, o, c);
  if (c == 0) return e;
  // The mask covers just the bits being replaced. With e = 0x12345678, n = 1, offset 4 and count 8
  // it is 0xff0, and the result is 0x12345018: the low digit 8 and everything from bit 12 up
  // survive.
  const uint64_t mask = ((uint64_t{1} << c) - 1) << o;
  return static_cast<uint32_t>((e & ~mask) | ((uint64_t{n} << o) & mask));
}

// The shader spells out the length of this table as well, as 6u and in its array types, so they
// must agree.
constexpr uint32_t kValues[] = {0, 1, 0x80000000u, 0xffffffffu, 0xfffffffeu, 0x12345678u};
constexpr uint32_t kValueCount = 6;
// (offset, count): inside, at the top, past the top, offset of 32 and more, counts near 2^32.
constexpr uint32_t kRanges[][2] = {{0, 0},  {0, 32},  {4, 8},          {28, 8},          {31, 1},          {32, 0},
                                   {32, 5}, {40, 3},  {5, 0xffffffffu}, {1, 0xfffffffeu}, {0xffffffffu, 0xffffffffu}};
constexpr uint32_t kRangeCount = 11;
// Words written per value: 4 scans of 6 forms, then 12 words per range, so 24 + 11 * 12 = 156. The
// shader has this as 156u and its output length 936 as 6 * 156; a new value or range must reach
// those literals too.
constexpr uint32_t kStride = 24 + kRangeCount * 12;

// Each builtin fills six words per operand: u32, i32, unsigned x and y, signed x and y. The y
// operand is the next value in the table and n, the bits to insert, the one after that, both
// wrapping round. Signed results are bitcast so that a single u32 array holds everything.
const char* const kBitsShader = R"(
@group(0) @binding(0) var<storage, read> values : array<u32, 6>;
@group(0) @binding(1) var<storage, read> ranges : array<vec2<u32>, 11>;
@group(0) @binding(2) var<storage, read_write> out : array<u32, 936>;
@compute @workgroup_size(1) fn main() {
  for (var i = 0u; i < 6u; i++) {
    let u = values[i];
    let n = values[(i + 2u) % 6u];
    let s = bitcast<i32>(u);
    let uv = vec2<u32>(u, values[(i + 1u) % 6u]);
    let sv = bitcast<vec2<i32>>(uv);
    let o = i * 156u;
    out[o] = countLeadingZeros(u);
    out[o + 1u] = bitcast<u32>(countLeadingZeros(s));
    let clz_u = countLeadingZeros(uv);
    let clz_s = bitcast<vec2<u32>>(countLeadingZeros(sv));
    out[o + 2u] = clz_u.x; out[o + 3u] = clz_u.y; out[o + 4u] = clz_s.x; out[o + 5u] = clz_s.y;
    out[o + 6u] = countTrailingZeros(u);
    out[o + 7u] = bitcast<u32>(countTrailingZeros(s));
    let ctz_u = countTrailingZeros(uv);
    let ctz_s = bitcast<vec2<u32>>(countTrailingZeros(sv));
    out[o + 8u] = ctz_u.x; out[o + 9u] = ctz_u.y; out[o + 10u] = ctz_s.x; out[o + 11u] = ctz_s.y;
    out[o + 12u] = firstLeadingBit(u);
    out[o + 13u] = bitcast<u32>(firstLeadingBit(s));
    let flb_u = firstLeadingBit(uv);
    let flb_s = bitcast<vec2<u32>>(firstLeadingBit(sv));
    out[o + 14u] = flb_u.x; out[o + 15u] = flb_u.y; out[o + 16u] = flb_s.x; out[o + 17u] = flb_s.y;
    out[o + 18u] = firstTrailingBit(u);
    out[o + 19u] = bitcast<u32>(firstTrailingBit(s));
    let ftb_u = firstTrailingBit(uv);
    let ftb_s = bitcast<vec2<u32>>(firstTrailingBit(sv));
    out[o + 20u] = ftb_u.x; out[o + 21u] = ftb_u.y; out[o + 22u] = ftb_s.x; out[o + 23u] = ftb_s.y;
    for (var r = 0u; r < 11u; r++) {
      let offset = ranges[r].x;
      let count = ranges[r].y;
      let q = o + 24u + r * 12u;
      out[q] = extractBits(u, offset, count);
      out[q + 1u] = bitcast<u32>(extractBits(s, offset, count));
      let eu = extractBits(uv, offset, count);
      let es = bitcast<vec2<u32>>(extractBits(sv, offset, count));
      out[q + 2u] = eu.x; out[q + 3u] = eu.y; out[q + 4u] = es.x; out[q + 5u] = es.y;
      out[q + 6u] = insertBits(u, n, offset, count);
      out[q + 7u] = bitcast<u32>(insertBits(s, bitcast<i32>(n), offset, count));
      let iu = insertBits(uv, vec2<u32>(n, ~n), offset, count);
      let is = bitcast<vec2<u32>>(insertBits(sv, bitcast<vec2<i32>>(vec2<u32>(n, ~n)), offset, count));
      out[q + 8u] = iu.x; out[q + 9u] = iu.y; out[q + 10u] = is.x; out[q + 11u] = is.y;
    }
  }
}
)";

// Fills the same slots as the shader, word for word, so the two must be changed together. w is the
// y component of the vectors.
std::vector<uint32_t> ExpectedBits() {
  std::vector<uint32_t> out(kValueCount * kStride);
  for (uint32_t i = 0; i < kValueCount; ++i) {
    const uint32_t u = kValues[i];
    const uint32_t w = kValues[(i + 1) % kValueCount];
    const uint32_t n = kValues[(i + 2) % kValueCount];
    uint32_t* o = &out[i * kStride];
    auto six = [&](uint32_t* at, uint32_t (*unsigned_fn)(uint32_t), uint32_t (*signed_fn)(uint32_t)) {
      at[0] = unsigned_fn(u);
      at[1] = signed_fn(u);
      at[2] = unsigned_fn(u);
      at[3] = unsigned_fn(w);
      at[4] = signed_fn(u);
      at[5] = signed_fn(w);
    };
    six(o, Clz, Clz);
    six(o + 6, Ctz, Ctz);
    // This is the one scan whose signed result differs, because it looks for a bit unlike the
    // sign; the other three depend on the bits alone.
    six(o + 12, FirstLeadingBitU, FirstLeadingBitI);
    six(o + 18, FirstTrailingBit, FirstTrailingBit);
    for (uint32_t r = 0; r < kRangeCount; ++r) {
      const uint32_t offset = kRanges[r][0];
      const uint32_t count = kRanges[r][1];
      uint32_t* q = o + 24 + r * 12;
      q[0] = ExtractBits(u, offset, count, false);
      q[1] = ExtractBits(u, offset, count, true);
      q[2] = ExtractBits(u, offset, count, false);
      q[3] = ExtractBits(w, offset, count, false);
      q[4] = ExtractBits(u, offset, count, true);
      q[5] = ExtractBits(w, offset, count, true);
      q[6] = InsertBits(u, n, offset, count);
      q[7] = InsertBits(u, n, offset, count);
      q[8] = InsertBits(u, n, offset, count);
      q[9] = InsertBits(w, ~n, offset, count);
      q[10] = InsertBits(u, n, offset, count);
      q[11] = InsertBits(w, ~n, offset, count);
    }
  }
  return out;
}

// Labels for the six forms in slot order. All begin with a four-character prefix, which the
// failure text skips with + 4 so that the labels serve each builtin.
const char* const kOutputNames[] = {"clz u32", "clz i32", "clz vec2<u32>.x", "clz vec2<u32>.y", "clz vec2<i32>.x",
                                    "clz vec2<i32>.y"};

struct LevelCase {
  const char* name;
  bool scans;  // the four bit scans through their helpers
  PolyfillLevel bit_fields;
};
constexpr LevelCase kLevels[] = {
    {"GLSL's own builtins", false, PolyfillLevel::kNone},
    {"helpers, clamped arguments", true, PolyfillLevel::kClampArguments},
    {"helpers, complete", true, PolyfillLevel::kComplete},
};

TEST(PreparationOnLlvmpipeTest, BitBuiltinsHaveWgslResultsAtEachLevel) {
  REQUIRE_CONTEXT(context);
  std::vector<uint32_t> ranges;
  for (const auto& range : kRanges) ranges.insert(ranges.end(), {range[0], range[1]});
  const std::vector<uint32_t> expected = ExpectedBits();
  for (const LevelCase& level : kLevels) {
    SCOPED_TRACE(level.name);
    GlslOptions options;
    options.builtin_polyfills.count_leading_zeros = level.scans;
    options.builtin_polyfills.count_trailing_zeros = level.scans;
    options.builtin_polyfills.first_leading_bit = level.scans;
    options.builtin_polyfills.first_trailing_bit = level.scans;
    options.builtin_polyfills.extract_bits_level = level.bit_fields;
    options.builtin_polyfills.insert_bits_level = level.bit_fields;
    const std::string glsl = ComputeGlsl(kBitsShader, options);
    // Without this check a setting that had no effect could go unnoticed, since the driver's own
    // builtins can give the same numbers.
    if (level.scans) {
      EXPECT_TRUE(Contains(glsl, "count_leading_zeros(")) << glsl;
    }
    if (level.bit_fields != PolyfillLevel::kNone) {
      EXPECT_TRUE(Contains(glsl, "extract_bits(")) << glsl;
    }
    // Buffers are listed in binding order. The output starts as 0xdeadbeef because zero is a
    // frequent right answer, and a slot left unwritten would otherwise pass for one.
    const auto out = RunWgslWith(kBitsShader, options,
                                 {std::vector<uint32_t>(std::begin(kValues), std::end(kValues)), ranges,
                                  std::vector<uint32_t>(expected.size(), 0xdeadbeefu)});
    ASSERT_EQ(out.size(), 3u);
    // Works back from a flat index to what it tested: k = 200 is value 1, slot 44, so range (44 -
    // 24) / 12 = 1 and part 8, which is insertBits in its unsigned x form.
    for (size_t k = 0; k < expected.size(); ++k) {
      const size_t value = k / kStride;
      const size_t slot = k % kStride;
      std::string what;
      if (slot < 24) {
        const char* scans[] = {"countLeadingZeros", "countTrailingZeros", "firstLeadingBit", "firstTrailingBit"};
        what = std::string(scans[slot / 6]) + " " + (kOutputNames[slot % 6] + 4);
      } else {
        const size_t r = (slot - 24) / 12;
        const size_t part = (slot - 24) % 12;
        what = std::string(part < 6 ? "extractBits " : "insertBits ") + (kOutputNames[part % 6] + 4) + " offset " +
               std::to_string(kRanges[r][0]) + " count " + std::to_string(kRanges[r][1]);
      }
      EXPECT_EQ(out[2][k], expected[k]) << what << " of 0x" << std::hex << kValues[value];
    }
  }
}

// --- Side effects in their order ---

TEST(PreparationOnLlvmpipeTest, SideEffectsHappenInWgslOrder) {
  REQUIRE_CONTEXT(context);
  // The functions add different steps to calls, so a wrong order leaves its own number. f adds 1
  // and g 100, giving 101 in out[2], where evaluating a[g()] twice would give 201. k adds 1000, so
  // running it after h returned true would leave 1001 in out[6].
  const std::string wgsl = R"(
@group(0) @binding(0) var<storage, read_write> out : array<u32, 10>;
var<private> x : u32 = 1u;
var<private> calls : u32 = 0u;
fn f() -> u32 { x = x + 10u; calls = calls + 1u; return 2u; }
fn g() -> u32 { calls = calls + 100u; return 0u; }
fn h() -> bool { calls = calls + 1u; return calls < 5u; }
fn k() -> bool { calls = calls + 1000u; return true; }
@compute @workgroup_size(1) fn main() {
  let y = x + f();
  out[0] = y;
  var a = array<u32, 4>(0u, 0u, 0u, 0u);
  a[g()] += 1u;
  out[1] = a[0];
  out[2] = calls;
  calls = 0u;
  var n = 0u;
  while (h() && calls < 100u) { n += 1u; }
  out[3] = n;
  out[4] = calls;
  calls = 0u;
  if (out[0] == 7u) { out[5] = 1u; } else if (h() || k()) { out[5] = 2u; }
  out[6] = calls;
  if (out[0] == 3u) { out[7] = 1u; } else if (h() || k()) { out[7] = 2u; }
  out[8] = calls;
}
)";
  const std::string glsl = ComputeGlsl(wgsl, GlslOptions{});
  // The else-if's condition is evaluated inside its else.
  EXPECT_TRUE(Contains(glsl, "  } else {\n    bool hule_symbol")) << glsl;
  const auto out = RunWgsl(wgsl, {std::vector<uint32_t>(10, 0)});
  ASSERT_EQ(out.size(), 1u);
  // y adds the x of before the call; g runs once; the loop calls h on every test (5 times, the
  // fifth ends it); an else-if runs its condition only when reached, and its || stops after h.
  EXPECT_EQ(out[0], (std::vector<uint32_t>{3, 1, 101, 4, 5, 2, 1, 1, 1, 0}));
}

// --- Pointer arguments ---

TEST(PreparationOnLlvmpipeTest, PointerArgumentsKeepTheElementChosenWhenFormed) {
  REQUIRE_CONTEXT(context);
  // Both pointers are formed with index 1, and the index changes before the call. Evaluating it at
  // the call instead would make out[0] 3 and out[1] 2, as f would then read and bump s.a[2].b;
  // out[5] would be 1003 in place of 1001.
  const auto program = WithWaivedPointerParameters(R"(
struct B { b : u32, c : u32 }
struct A { a : array<B, 4> }
@group(0) @binding(0) var<storage, read_write> s : A;
@group(0) @binding(1) var<storage, read_write> out : array<u32, 8>;
var<private> ps : A;
fn f(p : ptr<storage, u32, read_write>) -> u32 { let v = *p; *p = v + 100u; return v; }
fn g(q : ptr<storage, B, read_write>) -> u32 { return f(&(*q).c); }
fn fp(p : ptr<private, u32>) -> u32 { return *p; }
@compute @workgroup_size(1) fn main() {
  for (var k = 0u; k < 4u; k++) { s.a[k].b = k + 1u; s.a[k].c = 10u * (k + 1u); ps.a[k].b = 1000u + k; }
  var i = 1u;
  let p = &s.a[i].b;
  i = 2u;
  out[0] = f(p);
  out[1] = s.a[1].b;
  out[2] = s.a[2].b;
  out[3] = g(&s.a[i]);
  out[4] = s.a[2].c;
  var j = 1u;
  let pp = &ps.a[j].b;
  j = 3u;
  out[5] = fp(pp);
}
)");
  GlslOptions options;
  options.version = kEs310;
  GlslResult result;
  GenerateGlsl(result, *program, options, GlslPreparationInputs{});
  // A tag of 1 means value() holds the GLSL; otherwise the diagnostics are what there is to read,
  // so this must stop the test before value() is used.
  ASSERT_EQ(result.tag(), 1) << FormatDiagnostics(*result.diagnostics());
  const std::string glsl = result.value()->glsl;
  // The variants read their root through an array of the indices.
  EXPECT_TRUE(Contains(glsl, "uint f_s_a_X_b(uint p[1])")) << glsl;
  EXPECT_TRUE(Contains(glsl, "uint g_s_a_X(uint q[1])")) << glsl;
  EXPECT_EQ(ValidateWithGlslang(glsl, PipelineStage::kCompute), "") << glsl;
  const GLuint linked = Link(context->gl(), glsl);
  ASSERT_NE(linked, 0u);
  const auto out = gles_test::Run(context->gl(), linked, {std::vector<uint32_t>(8, 0), std::vector<uint32_t>(8, 0)});
  context->gl().DeleteProgram(linked);
  ASSERT_EQ(out.size(), 2u);
  // f reads and bumps s.a[1].b, chosen before i changed; g reaches s.a[2].c through its own path.
  EXPECT_EQ(out[1], (std::vector<uint32_t>{2, 102, 3, 30, 130, 1001, 0, 0}));
}

// --- Discard in a callee ---

constexpr GLenum kVertexShader = 0x8B31;
constexpr GLenum kFragmentShader = 0x8B30;
constexpr GLenum kFramebuffer = 0x8D40;
constexpr GLenum kRenderbuffer = 0x8D41;
constexpr GLenum kRgba8 = 0x8058;
constexpr GLenum kColorAttachment0 = 0x8CE0;
constexpr GLenum kTriangleStrip = 0x0005;

// Returns the shader even when compiling fails: the failure is recorded, and the link check in the
// caller then ends the test. The caller owns the returned name and deletes it.
GLuint CompileStage(const Gl& gl, GLenum kind, const std::string& glsl) {
  const GLuint shader = gl.CreateShader(kind);
  const char* source = glsl.c_str();
  gl.ShaderSource(shader, 1, &source, nullptr);
  gl.CompileShader(shader);
  GLint ok = 0;
  gl.GetShaderiv(shader, kCompileStatus, &ok);
  if (!ok) {
    char log[4096] = {};
    gl.GetShaderInfoLog(shader, sizeof(log), nullptr, log);
    ADD_FAILURE() << "the driver refused the shader: " << log << "\n" << glsl;
  }
  return shader;
}

// Generates the GLSL of one entry point of a program that holds several. After recording a failure
// it gives an empty string, which callers must test for.
std::string StageGlsl(const ShaderProgram& program, const std::string& entry) {
  GlslOptions options;
  options.version = kEs310;
  GlslResult result;
  GenerateGlsl(result, program, options, GlslPreparationInputs{entry});
  if (result.tag() != 1) {
    ADD_FAILURE() << FormatDiagnostics(*result.diagnostics());
    return "";
  }
  return result.value()->glsl;
}

TEST(PreparationOnLlvmpipeTest, AfterADiscardInACalleeStoresAndAtomicsHaveNoEffect) {
  REQUIRE_CONTEXT(context);
  // Positions are pixel centres, so pixel 3 at x = 3.5 is discarded and pixel 4 at 4.5 is kept.
  // The strip's corners cover the whole viewport, which gives each pixel exactly one fragment.
  PassInput input(R"(
@group(0) @binding(0) var<storage, read_write> hits : array<u32, 64>;
@group(0) @binding(1) var<storage, read_write> counter : atomic<u32>;
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  var corners = array<vec2<f32>, 4>(vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
  return vec4<f32>(corners[i], 0.0, 1.0);
}
fn reject(p : vec4<f32>) { if (p.x < 4.0) { discard; } }
@fragment fn fs(@builtin(position) p : vec4<f32>) -> @location(0) vec4<f32> {
  reject(p);
  hits[u32(p.y) * 8u + u32(p.x)] = 1u + atomicAdd(&counter, 1u);
  atomicAdd(&counter, 1000u);
  return vec4<f32>(1.0);
}
)");
  const std::string vertex = StageGlsl(*input.program, "vs");
  const std::string fragment = StageGlsl(*input.program, "fs");
  ASSERT_FALSE(vertex.empty() || fragment.empty());
  EXPECT_TRUE(Contains(fragment, "if (discard_called) {\n    discard;\n  }")) << fragment;
  EXPECT_EQ(ValidateWithGlslang(fragment, PipelineStage::kFragment), "") << fragment;
  const Gl& gl = context->gl();
  const GLuint program = gl.CreateProgram();
  const GLuint vs = CompileStage(gl, kVertexShader, vertex);
  const GLuint fs = CompileStage(gl, kFragmentShader, fragment);
  gl.AttachShader(program, vs);
  gl.AttachShader(program, fs);
  gl.LinkProgram(program);
  gl.DeleteShader(vs);
  gl.DeleteShader(fs);
  GLint linked = 0;
  gl.GetProgramiv(program, kLinkStatus, &linked);
  ASSERT_TRUE(linked);
  GLuint framebuffer = 0;
  GLuint color = 0;
  gl.GenFramebuffers(1, &framebuffer);
  gl.BindFramebuffer(kFramebuffer, framebuffer);
  gl.GenRenderbuffers(1, &color);
  gl.BindRenderbuffer(kRenderbuffer, color);
  // Size and viewport agree with hits, which has 8 * 8 = 64 elements indexed by y * 8 + x.
  gl.RenderbufferStorage(kRenderbuffer, kRgba8, 8, 8);
  gl.FramebufferRenderbuffer(kFramebuffer, kColorAttachment0, kRenderbuffer, color);
  gl.Viewport(0, 0, 8, 8);
  std::vector<std::vector<uint32_t>> buffers = {std::vector<uint32_t>(64, 0), {0}};
  GLuint names[2];
  gl.GenBuffers(2, names);
  for (size_t i = 0; i < 2; ++i) {
    gl.BindBuffer(kShaderStorageBuffer, names[i]);
    gl.BufferData(kShaderStorageBuffer, static_cast<intptr_t>(buffers[i].size() * 4), buffers[i].data(), kDynamicRead);
    gl.BindBufferBase(kShaderStorageBuffer, static_cast<GLuint>(i), names[i]);
  }
  gl.UseProgram(program);
  gl.DrawArrays(kTriangleStrip, 0, 4);
  // Storage writes made by shaders are not ordered with later reads of the buffer unless a barrier
  // stands between them, so it has to come after the draw and before the mapping.
  gl.MemoryBarrier(kAllBarriers);
  for (size_t i = 0; i < 2; ++i) {
    gl.BindBuffer(kShaderStorageBuffer, names[i]);
    const void* mapped = gl.MapBufferRange(kShaderStorageBuffer, 0, static_cast<intptr_t>(buffers[i].size() * 4), kMapRead);
    ASSERT_NE(mapped, nullptr);
    std::memcpy(buffers[i].data(), mapped, buffers[i].size() * 4);
    gl.UnmapBuffer(kShaderStorageBuffer);
  }
  gl.DeleteBuffers(2, names);
  gl.DeleteRenderbuffers(1, &color);
  gl.BindFramebuffer(kFramebuffer, 0);
  gl.DeleteFramebuffers(1, &framebuffer);
  gl.DeleteProgram(program);
  EXPECT_EQ(gl.GetError(), 0u);
  // The left half discards: nothing of it is stored or counted. Each kept pixel stores one more
  // than the count it found, and the 32 of them add 1001 each.
  std::vector<uint32_t> found;
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const uint32_t hit = buffers[0][y * 8 + x];
      if (x < 4) {
        EXPECT_EQ(hit, 0u) << "pixel " << x << ", " << y;
      } else {
        found.push_back(hit);
      }
    }
  }
  EXPECT_EQ(buffers[1][0], 32u * 1001u);
  // Fragments run in no fixed order, so the values are sorted; adjacent_find then sees any
  // duplicate, as equal values stand side by side.
  std::sort(found.begin(), found.end());
  ASSERT_EQ(found.size(), 32u);
  EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end()) << "two pixels found one count";
  // The first atomicAdd may find 0, and 1u is added to what it finds, so a 0 here would be a kept
  // pixel whose store was lost.
  EXPECT_GE(found.front(), 1u);
}

// --- Matrices of two rows in a uniform buffer ---

TEST(PreparationOnLlvmpipeTest, UniformMatricesOfTwoRowsReadTheHostsLayout) {
  REQUIRE_CONTEXT(context);
  // In std140, a GLSL uniform layout, the columns of a mat2 lie 16 bytes apart. Read that way, the
  // second column would start at byte 16 and give 5 and 0 in place of 3 and 4. The index i comes
  // from a buffer, so one column is chosen only at run time.
  const std::string wgsl = R"(
struct S { m : mat2x2<f32>, x : f32 }
struct U { s : S }
@group(0) @binding(0) var<uniform> u : U;
@group(0) @binding(1) var<storage, read_write> out : array<f32, 16>;
@group(0) @binding(2) var<storage, read> at : array<u32, 2>;
@compute @workgroup_size(1) fn main() {
  let i = at[0];
  let s = u.s;
  out[0] = s.m[0].x; out[1] = s.m[0].y; out[2] = s.m[1].x; out[3] = s.m[1].y; out[4] = s.x;
  let m = u.s.m;
  out[5] = m[0].x; out[6] = m[0].y; out[7] = m[1].x; out[8] = m[1].y;
  out[9] = u.s.m[1].y;
  let column = u.s.m[i];
  out[10] = column.x; out[11] = column.y;
  let p = &u.s;
  out[12] = (*p).m[0].x; out[13] = (*p).m[0].y;
}
)";
  // WGSL's layout: the columns 8 bytes apart, x at 16; the block is read as 32 bytes.
  const float host[8] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 0.0f, 0.0f, 0.0f};
  GLuint uniform = 0;
  // Binding 0 belongs to the uniform buffer, so the first storage buffer is an unused word that
  // keeps the other two at 1 and 2. Uniform and storage bindings are separate in GL and do not
  // clash.
  const auto out = RunWgslWith(wgsl, GlslOptions{},
                               {std::vector<uint32_t>(1, 0), std::vector<uint32_t>(16, 0), std::vector<uint32_t>{1, 0}},
                               [&](GLuint) {
                                 const Gl& gl = context->gl();
                                 gl.GenBuffers(1, &uniform);
                                 gl.BindBuffer(kUniformBuffer, uniform);
                                 gl.BufferData(kUniformBuffer, sizeof(host), host, kDynamicRead);
                                 gl.BindBufferBase(kUniformBuffer, 0, uniform);
                               });
  context->gl().DeleteBuffers(1, &uniform);
  ASSERT_EQ(out.size(), 3u);
  std::vector<float> values;
  // The shader only copies small whole numbers held exactly by f32, so the floats can be compared
  // for equality.
  for (uint32_t bits : out[1]) values.push_back(Float(bits));
  EXPECT_EQ(values, (std::vector<float>{1, 2, 3, 4, 5, 1, 2, 3, 4, 4, 3, 4, 1, 2, 0, 0}));
}

}  // namespace
}  // namespace shc
