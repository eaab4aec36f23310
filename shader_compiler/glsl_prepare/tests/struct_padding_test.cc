// Explicit padding of structures used in host-shareable address spaces.

#include "shader_compiler/glsl_prepare/struct_padding.h"

#include <gtest/gtest.h>

#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

// The offsets of a structure's members in a result.
std::vector<std::pair<std::string, uint32_t>> Layout(const ShaderProgram& program, const std::string& name) {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const AstTypeDecl* declaration : program.Module().type_decls()) {
    const auto* s = program.Semantics().GetAs<SemanticStruct>(declaration);
    if (!s || SymbolName(s->type->name()) != name) continue;
    for (const StructTypeMember* member : s->type->members()) out.emplace_back(SymbolName(member->name()), member->offset());
    out.emplace_back("<size>", s->type->Size());
  }
  return out;
}

using LayoutList = std::vector<std::pair<std::string, uint32_t>>;

TEST(StructPaddingTest, MembersKeepTheirOffsets) {
  PassInput input(
      "struct A { a : f32, b : vec4<f32> }\n"
      "struct Inner { a : f32, b : f32, c : f32, d : f32, e : f32 }\n"
      "struct Outer { i : Inner, @align(16) x : f32 }\n"
      "struct Runtime { n : u32, data : array<vec4<f32>> }\n"
      "@group(0) @binding(0) var<uniform> ua : A;\n"
      "@group(0) @binding(1) var<uniform> uo : Outer;\n"
      "@group(0) @binding(2) var<storage, read_write> r : Runtime;\n"
      "@compute @workgroup_size(1) fn main() { r.n = u32(ua.a + uo.x + uo.i.e); }\n");
  TransformResult result = input.Run(StructPaddingPass());
  ASSERT_FALSE(result.skipped());
  const ShaderProgram& out = result.program();
  // Bytes 4 to 15 of A are covered; A ends at 32 with b, so nothing trails.
  EXPECT_EQ(Layout(out, "A"), (LayoutList{{"a", 0}, {"pad", 4}, {"pad_1", 8}, {"pad_2", 12}, {"b", 16}, {"<size>", 32}}));
  // A structure member in a uniform counts as a multiple of 16 bytes: Inner (20 bytes) takes 32.
  const LayoutList outer = Layout(out, "Outer");
  ASSERT_GE(outer.size(), 2u);
  EXPECT_EQ(outer[0], (std::pair<std::string, uint32_t>{"i", 0}));
  EXPECT_EQ(outer[1], (std::pair<std::string, uint32_t>{"x", 32}));
  EXPECT_EQ(outer.back(), (std::pair<std::string, uint32_t>{"<size>", 48}));
  // No padding after a runtime-sized array.
  const LayoutList runtime = Layout(out, "Runtime");
  ASSERT_GE(runtime.size(), 2u);
  EXPECT_EQ(runtime[runtime.size() - 2].first, "data");
  EXPECT_EQ(runtime[runtime.size() - 2].second, 16u);
  const std::string text = wgsl::GenerateWgsl(out).wgsl;
  EXPECT_EQ(CountOf(text, "@internal(waive_validation_8)"), 4u) << text;
}

TEST(StructPaddingTest, ConstructorsPassZeroForPadding) {
  PassInput input(
      "fn make() -> S { return S(1.0, vec2(2.0)); }\n"
      "fn zero() -> S { return S(); }\n"
      "struct S { x : f32, @align(8) y : vec2<f32> }\n"
      "@group(0) @binding(0) var<storage, read_write> out_value : S;\n"
      "@compute @workgroup_size(1) fn main() { out_value = make(); out_value = zero(); }\n");
  const std::string out = input.Wgsl(StructPaddingPass());
  EXPECT_TRUE(Contains(out, "return S(1.0, 0u, vec2(2.0));"));
  EXPECT_TRUE(Contains(out, "return S();"));
  EXPECT_TRUE(Contains(out, "struct S {\n  x : f32,\n  pad : u32,\n  y : vec2<f32>,\n}"));
}

// A structure that is also an entry point's output stays as it is (padding members would be
// interface members without attributes); the interface attributes of a padded one stay too.
TEST(StructPaddingTest, InterfaceStructuresAndAttributes) {
  PassInput input(
      "struct Out { @location(0) color : vec4<f32>, @location(1) @interpolate(flat) id : u32 }\n"
      "struct Kept { @location(0) color : vec4<f32>, @location(1) @interpolate(flat) id : u32 }\n"
      "@group(0) @binding(0) var<storage, read_write> last : Out;\n"
      "@group(0) @binding(1) var<storage, read_write> kept : Kept;\n"
      "@fragment fn main() -> Out { let o = Out(vec4(1.0), 2u); last = o; kept = Kept(o.color, 3u); return o; }\n");
  const std::string out = input.Wgsl(StructPaddingPass());
  EXPECT_TRUE(Contains(out, "struct Out {\n  @location(0)\n  color : vec4<f32>,\n  @location(1) @interpolate(flat)\n  id : u32,\n}"));
  EXPECT_TRUE(Contains(out, "Out(vec4(1.0), 2u)"));
  EXPECT_TRUE(Contains(out, "  @location(1) @interpolate(flat)\n  id : u32,\n  pad : u32,"));
  EXPECT_TRUE(Contains(out, "Kept(o.color, 3u, 0u, 0u, 0u)"));
}

// Two bytes of padding after an f16 member take an f16, which constructors pass as 0.0h.
TEST(StructPaddingTest, HalfPrecisionPadding) {
  PassInput input(
      "enable f16;\n"
      "struct L { pos : vec3<f32>, intensity : f16, @align(16) color : vec3<f32> }\n"
      "@group(0) @binding(0) var<storage, read_write> l : L;\n"
      "@compute @workgroup_size(1) fn main() { l = L(vec3(1.0), 2.0h, vec3(3.0)); }\n");
  const std::string out = input.Wgsl(StructPaddingPass());
  EXPECT_TRUE(Contains(out, "  intensity : f16,\n  pad : f16,\n  color : vec3<f32>,\n  pad_1 : u32,\n}"));
  EXPECT_TRUE(Contains(out, "L(vec3(1.0), 2.0h, 0.0h, vec3(3.0), 0u)"));
}

TEST(StructPaddingTest, StructuresOutsideHostShareableSpacesAreLeftAlone) {
  PassInput input("struct S { x : f32, @align(16) y : f32 }\n"
                  "var<private> p : S;\n"
                  "@compute @workgroup_size(1) fn main() { var f : S; f.x = p.y; }\n");
  EXPECT_TRUE(input.Run(StructPaddingPass()).skipped());
}

}  // namespace
}  // namespace shc
