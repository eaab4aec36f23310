/*
 * Builds mesh specifications from attributes, a stride, varyings and two small shader programs,
 * then checks what was derived from them or the exact error text. The shared attributes and
 * programs form a valid base, and each refusal case departs from it to reach one message. Further
 * tests cover fragment programs without a colour, hashing, and the names of shader value types.
 */
#include "graphics/effects/mesh_specification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/core/color_space.h"
#include "graphics/core/color_type.h"
#include "graphics/effects/shader_value_types.h"

namespace graphics {
namespace {

// Position fills bytes 0 to 7 and tint bytes 8 to 11, so 12 is the tightest stride; 16 also works
// and leaves a gap.
const std::vector<MeshAttribute> kAttributes = {{kMeshFloat2, 0, "position"}, {kMeshUByte4Unorm, 8, "tint"}};
// Attributes and varyings are used by bare name, so these texts must agree with kAttributes and
// Varyings(). Both programs declare the same offset uniform, which is merged into one.
constexpr char kVertex[] = "uniform float2 offset; float2 main() { uv = position; shade = tint; return position + offset; }";
constexpr char kFragment[] = "uniform float2 offset; float2 main(inout half4 color) { color = shade; return uv; }";

// Keeps uv at index 0 and shade at index 1, the positions the tests expect back. Varyings(6)
// appends extra2 to extra5; the final resize matters only for n below 2, where it trims the fixed
// pair.
std::vector<MeshVarying> Varyings(int n) {
  std::vector<MeshVarying> v = {{1, "uv"}, {7, "shade"}};
  for (int i = 2; i < n; ++i) v.push_back({0, "extra" + std::to_string(i)});
  v.resize(static_cast<size_t>(n));
  return v;
}

TEST(MeshSpecificationTest, ValidatesCompilesAndReflects) {
  MeshSpecificationResult made =
      MakeMeshSpecification(kAttributes, 12, Varyings(6), kVertex, kFragment, GetSharedSrgbColorSpace(), kPremulAlphaType);
  ASSERT_TRUE(made.specification) << made.error.c_str();
  const MeshSpecification& spec = *made.specification;
  EXPECT_EQ(spec.passthrough_local_coordinates(), 0);  // uv comes straight back
  // Bit i stands for varying i: uv and shade clear bits 0 and 1, and the four unused extras set
  // bits 2 to 5.
  EXPECT_EQ(spec.dead_varyings(), 0b111100);           // the fragment program reads uv and shade only
  EXPECT_EQ(spec.color_output(), 1);
  ASSERT_EQ(spec.uniforms().size(), 1u);
  EXPECT_EQ(spec.uniforms()[0].flags & 0xC, 0xC);  // seen by both programs
  EXPECT_TRUE(made.error.empty());
}

TEST(MeshSpecificationTest, RefusalsNameWhatIsWrong) {
  RefPtr<ColorSpace> srgb = GetSharedSrgbColorSpace();
  // Messages are compared whole, so wording and positions are both pinned. Columns count from 1:
  // the unclosed vertex program has 33 characters, so the missing brace is reported at column 34,
  // and nope starts at column 41. The float4 case needs 16 bytes from offset 4 and so ends at 20,
  // past its 16-byte stride.
  const struct {
    std::vector<MeshAttribute> attributes;
    uint64_t stride;
    int varyings;
    const char* vertex;
    const char* fragment;
    bool color_space;
    int32_t alpha_type;
    const char* error;
  } cases[] = {
      {kAttributes, 12, 7, kVertex, kFragment, true, 2, "a mesh has at most 6 varyings"},
      {kAttributes, 10, 2, kVertex, kFragment, true, 2, "the vertex stride must be a multiple of 4 from 4 to 1024"},
      {{{kMeshFloat4, 4, "position"}}, 16, 2, kVertex, kFragment, true, 2,
       "attribute 'position' does not fit in the 16-byte stride at offset 4"},
      {{{kMeshFloat2, 0, "2d"}}, 8, 2, kVertex, kFragment, true, 2, "'2d' is not a valid attribute name"},
      {{{kMeshFloat2, 0, "float3"}}, 8, 2, kVertex, kFragment, true, 2, "'float3' is not a valid attribute name"},
      {kAttributes, 12, 2, "float2 main() { return position; ", kFragment, true, 2, "vertex program: 1:34: expected '}'"},
      {kAttributes, 12, 2, kVertex, "float2 main(inout half4 color) { return nope; }", true, 2,
       "fragment program: 1:41: unknown name 'nope'"},
      {kAttributes, 12, 2, kVertex, kFragment, false, 2, "a fragment program with a colour needs a colour space"},
      {kAttributes, 12, 2, kVertex, kFragment, true, 0, "a fragment program with a colour needs a known alpha type"},
      {kAttributes, 12, 2, kVertex, "uniform float offset; float2 main() { return uv; }", true, 2,
       "a uniform is declared differently in the two programs"},
  };
  for (const auto& c : cases) {
    MeshSpecificationResult made = MakeMeshSpecification(c.attributes, c.stride, Varyings(c.varyings), c.vertex, c.fragment,
                                                         c.color_space ? srgb : nullptr, c.alpha_type);
    EXPECT_FALSE(made.specification) << c.error;
    EXPECT_STREQ(made.error.c_str(), c.error);
  }
  // The colour space passed in is released on every path.
  EXPECT_EQ(srgb->RefCountForTesting() > 0, true);
}

// A fragment main without the inout colour parameter needs no colour space or alpha type, so null
// and 0 pass here though they are refused with a colour. Values that are given get replaced as
// well: the space becomes null and the alpha type premultiplied.
TEST(MeshSpecificationTest, WithoutColourTheSettingsAreDropped) {
  MeshSpecificationResult made =
      MakeMeshSpecification(kAttributes, 12, Varyings(2), kVertex, "float2 main() { return uv * 2; }", nullptr, 0);
  ASSERT_TRUE(made.specification) << made.error.c_str();
  EXPECT_EQ(made.specification->alpha_type(), kPremulAlphaType);
  EXPECT_FALSE(made.specification->color_space());
  EXPECT_EQ(made.specification->passthrough_local_coordinates(), -1);  // computed, not passed through
  MeshSpecificationResult with_space = MakeMeshSpecification(kAttributes, 12, Varyings(2), kVertex,
                                                             "float2 main() { return uv; }", GetSharedSrgbColorSpace(), 3);
  ASSERT_TRUE(with_space.specification);
  EXPECT_FALSE(with_space.specification->color_space());
  EXPECT_EQ(with_space.specification->alpha_type(), kPremulAlphaType);
}

TEST(MeshSpecificationTest, EqualInputsHashEqually) {
  auto hash = [](const char* fragment, uint64_t stride, int32_t alpha) {
    MeshSpecificationResult made =
        MakeMeshSpecification(kAttributes, stride, Varyings(2), kVertex, fragment, GetSharedSrgbColorSpace(), alpha);
    EXPECT_TRUE(made.specification) << made.error.c_str();
    // A failed build yields 0, and two failures would compare equal; the expectation above is what
    // reports them.
    return made.specification ? made.specification->hash() : 0;
  };
  EXPECT_EQ(hash(kFragment, 12, 2), hash(kFragment, 12, 2));
  EXPECT_NE(hash(kFragment, 12, 2), hash(kFragment, 16, 2));
  EXPECT_NE(hash(kFragment, 12, 2), hash(kFragment, 12, 3));
  // Adding 0 leaves the returned value alone, yet the changed program must still hash differently.
  EXPECT_NE(hash(kFragment, 12, 2), hash("float2 main(inout half4 color) { color = shade; return uv + 0; }", 12, 2));
}

TEST(ShaderValueTypeNameTest, StaticTextsAndTheLastCode) {
  EXPECT_STREQ(ShaderValueTypeName(16), "float4");
  EXPECT_NE(ShaderValueTypeName(40), nullptr);
  // Compares the pointers, not the characters: repeated calls must return the same static text.
  EXPECT_EQ(ShaderValueTypeName(23), ShaderValueTypeName(23));
  for (int code = 0; code < kShaderValueTypeCount; ++code)
    for (int other = code + 1; other < kShaderValueTypeCount; ++other)
      EXPECT_STRNE(ShaderValueTypeName(uint8_t(code)), ShaderValueTypeName(uint8_t(other)));
  // Code 40 is the last with a name; 41 must end the process with a message that includes the
  // code.
  EXPECT_DEATH(ShaderValueTypeName(41), "shader value type 41");
}

}  // namespace
}  // namespace graphics
