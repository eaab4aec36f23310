/*
 * Builds the fixed set of draw steps and groups them into recipes of one to three steps. The
 * factory functions assemble each step's vertex and coverage statements as shader text, together
 * with its attributes, varyings, flags and depth-stencil settings, and hand them to
 * `FixedDrawStep`. `DrawRecipeSet` runs the factories once in its constructor, stores the recipes
 * in numbered slots and keeps the steps in `owned_`. Recipes hold plain pointers to steps and
 * `list_` holds plain pointers to slots, so construction and teardown both follow that ownership
 * order.
 */
#include "graphics/gpu/draw_recipes.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "graphics/core/fatal_error.h"
#include "graphics/gpu/snippet_generators.h"

namespace graphics::gpu {

namespace {

// Shader value type codes and vertex buffer formats the steps use.
constexpr uint8_t kFloat = 13;
constexpr uint8_t kFloat2 = 14;
constexpr uint8_t kFloat4 = 16;
constexpr uint8_t kFloat3x3 = 18;
constexpr uint8_t kHalf4 = 23;
// A format describes the bytes in the vertex buffer and a type code what the shader reads, so each
// attribute pairs the two: `kFormatUnorm8x4` goes with `kHalf4`, where a stored byte of 255
// arrives as 1.0.
constexpr uint8_t kFormatFloat32 = 19;
constexpr uint8_t kFormatFloat32x2 = 20;
constexpr uint8_t kFormatFloat32x4 = 22;
constexpr uint8_t kFormatUnorm8x4 = 6;

// WebGPU compare functions and stencil operations.
constexpr uint8_t kCompareAlways = 8;
constexpr uint8_t kCompareNotEqual = 6;
constexpr uint8_t kCompareEqual = 3;
constexpr uint8_t kStencilKeep = 0;
constexpr uint8_t kStencilZero = 1;
constexpr uint8_t kStencilInvert = 3;
constexpr uint8_t kStencilIncrementWrap = 6;
constexpr uint8_t kStencilDecrementWrap = 7;

// These names are spelled out in the text that `DevicePosition` emits, so a rename must be made in
// both places. The steps built here all use that text and therefore all declare these uniforms.
std::vector<UniformSlot> TransformUniforms() {
  return {{PackUniformType(kFloat3x3), 0, "localToDevice"}, {PackUniformType(kFloat4), 0, "rtAdjust"}};
}

// The statement that maps local point `p` to `devicePosition`.
std::string DevicePosition(const std::string& p) {
  // `p` is pasted in as text and must be a float2 expression already in scope. `rtAdjust.xy`
  // scales the device point and `rtAdjust.zw` shifts it: device x 50 with a scale of 0.02 and a
  // shift of -1 gives 0, the middle of clip space.
  return absl::StrFormat(
      "  let devicePosition = float4((stepUniforms.localToDevice * float3(%s, 1.0)).xy * stepUniforms.rtAdjust.xy"
      " + stepUniforms.rtAdjust.zw, 0.0, 1.0);\n",
      p);
}

// The point of the cubic (p01, p23) at the parameter given by a resolve level and an index.
std::string CurvePoint(int32_t max_level, bool clamp) {
  // The emitted text declares `level`, `t`, `mt` and `p`, so statements appended after it can use
  // `p` but must not declare these names again. With a level of 3, index 4 gives t = 4 / 8 = 0.5.
  // With `clamp`, an index past 2^level, such as 12, stays at t = 1 and its vertex falls on the
  // curve's end point; without it, t would be 1.5.
  return absl::StrFormat(
      "  let level = min(in.resolveLevelAndIndex.x, %d.0);\n"
      "  let t = %s;\n"
      "  let mt = 1.0 - t;\n"
      "  let p = mt * mt * mt * in.p01.xy + 3.0 * mt * mt * t * in.p01.zw + 3.0 * mt * t * t * in.p23.xy"
      " + t * t * t * in.p23.zw;\n",
      max_level, clamp ? "clamp(in.resolveLevelAndIndex.y / exp2(level), 0.0, 1.0)"
                       : "in.resolveLevelAndIndex.y / exp2(level)");
}

// Indexed by the fill rule `u` used throughout: 0 is winding, 1 is even-odd. No other value is
// valid.
const char* const kFillLabels[2] = {"winding", "even-odd"};

// Turns a fill rule into stencil arithmetic that leaves covered pixels nonzero for the cover step
// to find.
DepthStencilSettings StencilFillSettings(int32_t u) {
  DepthStencilSettings s;
  if (u == 0) {
    // Front faces add one and back faces subtract one, so the stencil ends at the winding number.
    // Wrapping makes the triangle order irrelevant: in an 8-bit stencil, a back face first takes 0
    // to 255 and a front face then brings it back to 0. Clamping operations would lose that
    // balance.
    s.front_pass = kStencilIncrementWrap;
    s.back_pass = kStencilDecrementWrap;
  } else {
    // Each covering triangle flips the bits, so two layers cancel out and three leave the pixel
    // marked, whichever way the triangles face.
    s.front_pass = s.back_pass = kStencilInvert;
  }
  return s;
}

// Passes positions straight through the transform and supplies no coverage code; its result is the
// stencil change chosen by `u`. It carries no `kStepShades` flag.
std::unique_ptr<DrawStep> MakeStencilFanStep(int32_t u) {
  return std::make_unique<FixedDrawStep>(
      "StencilFanStep", absl::StrFormat("StencilFan[%s]", kFillLabels[u]), 0, TransformUniforms(),
      std::vector<VertexAttribute>{{"position", kFormatFloat32x2, kFloat2}}, std::vector<VertexAttribute>{},
      std::vector<Varying>{}, FixedDrawStep::Code{DevicePosition("in.position")}, StencilFillSettings(u));
}

// Each instance is one cubic, with its four control points packed in pairs into `p01` and `p23`;
// the per-vertex level and index choose the point on it. Bit 0 of `cap` being clear turns on the
// clamp of the curve parameter.
std::unique_ptr<DrawStep> MakeStencilCurveStep(int32_t u, uint8_t cap, const SharedStepResources& shared) {
  return std::make_unique<FixedDrawStep>(
      "StencilCurveStep", absl::StrFormat("StencilCurves[%s]", kFillLabels[u]), 0, TransformUniforms(),
      std::vector<VertexAttribute>{{"resolveLevelAndIndex", kFormatFloat32x2, kFloat2}},
      std::vector<VertexAttribute>{{"p01", kFormatFloat32x4, kFloat4}, {"p23", kFormatFloat32x4, kFloat4}},
      std::vector<Varying>{},
      FixedDrawStep::Code{CurvePoint(shared.max_resolve_level, (cap & 1) == 0) + DevicePosition("p")},
      StencilFillSettings(u));
}

std::unique_ptr<DrawStep> MakeStencilWedgeStep(const char* label, const DepthStencilSettings& settings, uint8_t cap,
                                               const SharedStepResources& shared) {
  // A negative index marks the vertex that sits at `fanPoint` instead of on the curve. The curve
  // point is still computed for it, but `select` takes its second argument when the condition
  // holds and drops that result. The chosen point is named `point` because `CurvePoint` has
  // already declared `p`.
  std::string body = CurvePoint(shared.max_resolve_level, (cap & 1) == 0) +
                     "  let point = select(p, in.fanPoint, in.resolveLevelAndIndex.y < 0.0);\n" +
                     DevicePosition("point");
  return std::make_unique<FixedDrawStep>(
      "StencilWedgeStep", absl::StrFormat("MiddleOutWedges[%s]", label), 0, TransformUniforms(),
      std::vector<VertexAttribute>{{"resolveLevelAndIndex", kFormatFloat32x2, kFloat2}},
      std::vector<VertexAttribute>{{"p01", kFormatFloat32x4, kFloat4},
                                   {"p23", kFormatFloat32x4, kFloat4},
                                   {"fanPoint", kFormatFloat32x2, kFloat2}},
      std::vector<Varying>{}, FixedDrawStep::Code{std::move(body)}, settings);
}

// Second half of stencil-then-cover: draws a quad over the area the earlier steps may have marked.
// `corner` runs from 0 to 1 on each axis. The regular form interpolates it across the instance's
// bounds and applies the transform, while the inverse form maps it to -1 to 1 in clip space and so
// fills the whole target, whatever the transform. Both forms declare `bounds`, so they take the
// same vertex data.
std::unique_ptr<DrawStep> MakeCoverBoundsStep(bool inverse) {
  std::string body =
      inverse ? "  stepLocalCoords = in.corner;\n  let devicePosition = float4(in.corner * 2.0 - 1.0, 0.0, 1.0);\n"
              : "  let local = mix(in.bounds.xy, in.bounds.zw, in.corner);\n  stepLocalCoords = local;\n" +
                    DevicePosition("local");
  DepthStencilSettings settings;
  // The two forms test for opposite results, so for the same stencil contents they accept
  // complementary sets of pixels.
  settings.front_compare = settings.back_compare = inverse ? kCompareEqual : kCompareNotEqual;
  // Writing zero where the test passes clears the mark as the pixel is drawn, so overlapping cover
  // triangles do not draw it twice in the regular form and the next path does not find it.
  settings.front_pass = settings.back_pass = kStencilZero;
  return std::make_unique<FixedDrawStep>(
      "CoverBoundsStep", inverse ? "CoverBounds[inverse]" : "CoverBounds[regular]", kStepShades, TransformUniforms(),
      std::vector<VertexAttribute>{{"corner", kFormatFloat32x2, kFloat2}},
      std::vector<VertexAttribute>{{"bounds", kFormatFloat32x4, kFloat4}}, std::vector<Varying>{},
      FixedDrawStep::Code{std::move(body)}, settings);
}

std::unique_ptr<DrawStep> MakeAnalyticRRectStep(uint8_t cap) {
  std::string body = absl::StrFormat(
      "  let outset = %s;\n"
      "  let local = mix(in.rect.xy - outset, in.rect.zw + outset, in.corner);\n"
      "  out.localPos = local;\n  out.rectBounds = in.rect;\n  out.cornerRadius = in.radii.x;\n"
      "  stepLocalCoords = local;\n",
      (cap & 2) ? "2.0" : "1.0");
  body += DevicePosition("local");
  return std::make_unique<FixedDrawStep>(
      "AnalyticRRectStep", "AnalyticRRect", kStepShades | kStepSingleCoverage, TransformUniforms(),
      std::vector<VertexAttribute>{{"corner", kFormatFloat32x2, kFloat2}},
      std::vector<VertexAttribute>{{"rect", kFormatFloat32x4, kFloat4}, {"radii", kFormatFloat32x4, kFloat4}},
      std::vector<Varying>{{"localPos", kFloat2, false}, {"rectBounds", kFloat4, true}, {"cornerRadius", kFloat, true}},
      FixedDrawStep::Code{
          std::move(body),
          "  let halfSize = (in.rectBounds.zw - in.rectBounds.xy) * 0.5;\n"
          "  let center = (in.rectBounds.xy + in.rectBounds.zw) * 0.5;\n"
          "  let q = abs(in.localPos - center) - halfSize + in.cornerRadius;\n"
          "  let distance = length(max(q, float2(0))) + min(max(q.x, q.y), 0.0) - in.cornerRadius;\n"
          "  outputCoverage = half4(clamp(0.5 - distance, 0.0, 1.0));\n"});
}

// Coverage is the smallest of the four interpolated edge distances, clamped to 0 to 1: distances
// (3, 0.25, 5, 2) give 0.25. An edge whose distance stays at 1 or more over the whole quad
// therefore adds no softening.
std::unique_ptr<DrawStep> MakePerEdgeAAQuadStep() {
  return std::make_unique<FixedDrawStep>(
      "PerEdgeAAQuadStep", "PerEdgeAAQuad", kStepShades | kStepSingleCoverage, TransformUniforms(),
      std::vector<VertexAttribute>{{"position", kFormatFloat32x2, kFloat2},
                                   {"edgeDistance", kFormatFloat32x4, kFloat4}},
      std::vector<VertexAttribute>{}, std::vector<Varying>{{"edgeDistances", kFloat4, false}},
      FixedDrawStep::Code{"  out.edgeDistances = in.edgeDistance;\n  stepLocalCoords = in.position;\n" +
                              DevicePosition("in.position"),
                          "  let edges = in.edgeDistances;\n"
                          "  outputCoverage = half4(clamp(min(min(edges.x, edges.y), min(edges.z, edges.w)), 0.0,"
                          " 1.0));\n"});
}

// Glyphs from four atlas pages (plain masks, or distance fields).
std::unique_ptr<DrawStep> MakeGlyphStep(bool distance_field, bool lcd) {
  // The prefix has to match the names declared by `WriteSamplerDeclarations`: "atlas" goes with
  // sampler set 1 and "page" with set 2, the number passed in the last field of `Code` below.
  const char* prefix = distance_field ? "page" : "atlas";
  // All four pages are sampled before one is chosen, because WGSL requires `textureSample` to run
  // in uniform control flow and the page varies between glyphs. The thresholds lie halfway between
  // page numbers: page 2 passes 0.5 and 1.5 but not 2.5, which picks `s2`.
  std::string sample = absl::StrFormat(
      "  let s0 = textureSample(%1$s0_texture, %1$s0, in.uv);\n"
      "  let s1 = textureSample(%1$s1_texture, %1$s1, in.uv);\n"
      "  let s2 = textureSample(%1$s2_texture, %1$s2, in.uv);\n"
      "  let s3 = textureSample(%1$s3_texture, %1$s3, in.uv);\n"
      "  let texel = select(select(select(s0, s1, in.page > 0.5), s2, in.page > 1.5), s3, in.page > 2.5);\n",
      prefix);
  std::string coverage;
  if (distance_field) {
    // A stored distance of 0.5 gives half coverage, and the ramp runs from 0.45 to 0.55. The lcd
    // form does this separately for red, green and blue.
    coverage = lcd ? "  outputCoverage = half4(smoothstep(float3(0.45), float3(0.55), texel.rgb), 1.0);\n"
                   : "  outputCoverage = half4(smoothstep(0.45, 0.55, texel.r));\n";
  } else {
    coverage = lcd ? "  outputCoverage = half4(texel.rgb, 1.0);\n" : "  outputCoverage = half4(texel.r);\n";
  }
  // The coverage flag must agree with the text chosen above: per-channel for the rgb forms, single
  // when one value is spread over all channels.
  uint32_t flags = kStepShades | kStepOwnSamplers | (lcd ? kStepPerChannelCoverage : kStepSingleCoverage);
  std::string body =
      "  let local = mix(in.glyphRect.xy, in.glyphRect.zw, in.corner);\n"
      "  out.uv = mix(in.uvRect.xy, in.uvRect.zw, in.corner);\n  out.page = in.pageIndex;\n"
      "  stepLocalCoords = local;\n" +
      DevicePosition("local");
  return std::make_unique<FixedDrawStep>(
      distance_field ? "DistanceFieldTextStep" : "TextDirectStep",
      absl::StrFormat("%s[%s]", distance_field ? "DistanceFieldText" : "TextDirect", lcd ? "lcd" : "a8"), flags,
      TransformUniforms(), std::vector<VertexAttribute>{{"corner", kFormatFloat32x2, kFloat2}},
      std::vector<VertexAttribute>{{"glyphRect", kFormatFloat32x4, kFloat4},
                                   {"uvRect", kFormatFloat32x4, kFloat4},
                                   {"pageIndex", kFormatFloat32, kFloat}},
      std::vector<Varying>{{"uv", kFloat2, false}, {"page", kFloat, true}},
      FixedDrawStep::Code{std::move(body), sample + coverage, "", distance_field ? 2 : 1});
}

// Draws a stroke as a strip of points pushed to alternate sides of the cubic. `edgeId` sets both
// the parameter and the side: at a maximum level of 5, id 16 gives t = 16 / 32 = 0.5. Even ids go
// to -0.5 and odd ids to +0.5, since fract(5 * 0.5) = 0.5 exceeds 0.25, so `strokeParams.x` is the
// full width. The tiny x offset keeps `normalize` from receiving a zero vector where the tangent
// vanishes, as with coinciding control points; the normal is then (1, 0).
std::unique_ptr<DrawStep> MakeTessellateStrokeStep(const SharedStepResources& shared) {
  std::string body = absl::StrFormat(
      "  let t = clamp(in.edgeId / %d.0, 0.0, 1.0);\n"
      "  let mt = 1.0 - t;\n"
      "  let p = mt * mt * mt * in.p01.xy + 3.0 * mt * mt * t * in.p01.zw + 3.0 * mt * t * t * in.p23.xy"
      " + t * t * t * in.p23.zw;\n"
      "  let tangent = 3.0 * mt * mt * (in.p01.zw - in.p01.xy) + 6.0 * mt * t * (in.p23.xy - in.p01.zw)"
      " + 3.0 * t * t * (in.p23.zw - in.p23.xy);\n"
      "  let normal = normalize(float2(-tangent.y, tangent.x) + float2(1e-9, 0.0));\n"
      "  let side = select(-0.5, 0.5, fract(in.edgeId * 0.5) > 0.25);\n"
      "  let local = p + normal * in.strokeParams.x * side;\n"
      "  stepLocalCoords = local;\n",
      1 << shared.max_resolve_level);
  body += DevicePosition("local");
  return std::make_unique<FixedDrawStep>(
      "TessellateStrokeStep", "TessellateStroke", kStepShades, TransformUniforms(),
      std::vector<VertexAttribute>{{"edgeId", kFormatFloat32, kFloat}},
      std::vector<VertexAttribute>{{"p01", kFormatFloat32x4, kFloat4},
                                   {"p23", kFormatFloat32x4, kFloat4},
                                   {"strokeParams", kFormatFloat32x4, kFloat4}},
      std::vector<Varying>{}, FixedDrawStep::Code{std::move(body)});
}

// Interpolates the same corner through two rectangles, one for the position and one for the
// texture coordinates, then takes the mask's red channel as coverage. `deviceBounds` still passes
// through `localToDevice`. The names `mask` and `mask_texture` rely on sampler set 3.
std::unique_ptr<DrawStep> MakeCoverageMaskStep(const SharedStepResources&) {
  return std::make_unique<FixedDrawStep>(
      "CoverageMaskStep", "CoverageMask", kStepShades | kStepSingleCoverage | kStepOwnSamplers, TransformUniforms(),
      std::vector<VertexAttribute>{{"corner", kFormatFloat32x2, kFloat2}},
      std::vector<VertexAttribute>{{"deviceBounds", kFormatFloat32x4, kFloat4},
                                   {"maskBounds", kFormatFloat32x4, kFloat4}},
      std::vector<Varying>{{"maskUV", kFloat2, false}},
      FixedDrawStep::Code{"  let local = mix(in.deviceBounds.xy, in.deviceBounds.zw, in.corner);\n"
                          "  out.maskUV = mix(in.maskBounds.xy, in.maskBounds.zw, in.corner);\n"
                          "  stepLocalCoords = local;\n" +
                              DevicePosition("local"),
                          "  outputCoverage = half4(textureSample(mask_texture, mask, in.maskUV).r);\n", "", 3});
}

// Must be called with the same two switches as the `MeshDrawStep` program text, which reads
// `in.color` and `in.texCoords` only when the matching attribute is added here.
std::vector<VertexAttribute> MeshAttributes(bool color, bool texture_coordinates) {
  std::vector<VertexAttribute> attributes{{"position", kFormatFloat32x2, kFloat2}};
  if (color) attributes.push_back({"color", kFormatUnorm8x4, kHalf4});
  if (texture_coordinates) attributes.push_back({"texCoords", kFormatFloat32x2, kFloat2});
  return attributes;
}

// Both switches appear in the name, so the eight mesh variants stay distinct, for example
// "TriangleStrip-Color-TexCoords".
std::string MeshName(int32_t primitive_type, bool color, bool texture_coordinates) {
  std::string name = primitive_type == 0 ? "Triangles" : "TriangleStrip";
  if (color) name += "-Color";
  if (texture_coordinates) name += "-TexCoords";
  return name;
}

DepthStencilSettings MeshDepthStencil() {
  DepthStencilSettings s;
  s.depth_write = true;
  return s;
}

}  // namespace

// The set number comes from the last field of the step's `Code`. Steps that leave it out write
// nothing and leave `binding` unchanged.
void FixedDrawStep::WriteSamplerDeclarations(std::string& out, const BindingRules& rules, int32_t& binding) const {
  switch (code_.samplers) {
    case 1: FourAtlasSamplerDeclarations(out, rules, binding); break;
    case 2: FourPageSamplerDeclarations(out, rules, binding); break;
    case 3: OneSamplerDeclaration(out, rules, binding); break;
    default: break;
  }
}

// Without texture coordinates, the position doubles as the local coordinates, so paints are
// evaluated in the mesh's own space. A colour is carried through a varying to `primitiveColor`;
// without one, the attribute, varying, flag and both statements are all left out together.
MeshDrawStep::MeshDrawStep(int32_t primitive_type, bool has_color, bool has_texture_coordinates)
    : FixedDrawStep("MeshDrawStep", MeshName(primitive_type, has_color, has_texture_coordinates),
                    kStepShades | (has_color ? kStepPrimitiveColor : 0u), TransformUniforms(),
                    MeshAttributes(has_color, has_texture_coordinates), {},
                    has_color ? std::vector<Varying>{{"color", kHalf4, false}} : std::vector<Varying>{},
                    Code{std::string(has_color ? "  out.color = in.color;\n" : "") + "  stepLocalCoords = " +
                             (has_texture_coordinates ? "in.texCoords" : "in.position") + ";\n" +
                             DevicePosition("in.position"),
                         "", has_color ? "  primitiveColor = in.color;\n" : ""},
                    MeshDepthStencil()),
      primitive_type_(primitive_type),
      has_color_(has_color),
      has_texture_coordinates_(has_texture_coordinates) {
  // This check runs after the base class has been built, so `MeshName` has by then already seen
  // the value and named any nonzero type "TriangleStrip".
  if (primitive_type != 0 && primitive_type != 1)
    ReportGraphicsFatalError(absl::StrFormat("mesh primitive type %d", primitive_type));
}

// Stores the step pointers without taking ownership, so the steps must outlive the recipe. The
// order of `step_list` is kept in `steps`, with the stencil steps placed before the cover step by
// the callers that combine them.
DrawRecipe::DrawRecipe(std::vector<const DrawStep*> step_list, std::string recipe_name, uint32_t kinds)
    : name(std::move(recipe_name)), tag(0), draw_kinds(kinds) {
  if (step_list.empty() || step_list.size() > 3) ReportGraphicsFatalError("a recipe takes one to three steps");
  for (size_t i = 0; i < step_list.size(); ++i) steps[i] = step_list[i];
  step_count = static_cast<int32_t>(step_list.size());
}

void MakeSingleStepRecipe(std::vector<std::unique_ptr<DrawStep>>& owned, DrawRecipe& out,
                          std::unique_ptr<DrawStep> step, uint32_t draw_kinds) {
  // The pointer is read before the move empties `step`. It stays valid when `owned` grows, because
  // only the `unique_ptr` objects move, not the steps they point to.
  const DrawStep* raw = step.get();
  owned.push_back(std::move(step));
  DrawRecipe made({raw}, "SingleStep[" + raw->name() + "]", draw_kinds);
  out = std::move(made);
}

// Slots 0 to 3 hold the stencil-and-cover recipes, 4 to 7 the wedge-and-cover ones, 8 to 16 the
// single steps and 17 to 24 the meshes. `shared_resources` must not be null; the factories read
// only its `max_resolve_level`, which ends up as a number in the program text.
DrawRecipeSet::DrawRecipeSet(const ProgramCapabilities& capabilities,
                             std::shared_ptr<const SharedStepResources> shared_resources) {
  const uint8_t cap = capabilities.step_capability;
  const SharedStepResources& shared = *shared_resources;
  static const char* const kWedgeLabels[3] = {"winding", "even-odd", "convex"};
  DepthStencilSettings wedge_settings[3] = {StencilFillSettings(0), StencilFillSettings(1), {}};
  // The convex wedges draw straight through to the colour target once.
  wedge_settings[2].front_compare = wedge_settings[2].back_compare = kCompareAlways;
  // With a test that always passes and an operation that keeps the value, this step neither
  // depends on stencil contents nor leaves marks to clear.
  wedge_settings[2].front_pass = wedge_settings[2].back_pass = kStencilKeep;

  MakeSingleStepRecipe(owned_, slots_[8], MakeStencilWedgeStep(kWedgeLabels[2], wedge_settings[2], cap, shared),
                       kDrawKindPath);
  MakeSingleStepRecipe(owned_, slots_[9], MakeAnalyticRRectStep(cap), kDrawKindPath);
  MakeSingleStepRecipe(owned_, slots_[10], MakePerEdgeAAQuadStep(), kDrawKindPath);
  MakeSingleStepRecipe(owned_, slots_[11], MakeGlyphStep(false, false), kDrawKindShape);
  MakeSingleStepRecipe(owned_, slots_[12], MakeGlyphStep(false, true), kDrawKindShape);
  MakeSingleStepRecipe(owned_, slots_[13], MakeGlyphStep(true, false), kDrawKindShape);
  MakeSingleStepRecipe(owned_, slots_[14], MakeGlyphStep(true, true), kDrawKindShape);
  MakeSingleStepRecipe(owned_, slots_[15], MakeTessellateStrokeStep(shared), kDrawKindPath);
  MakeSingleStepRecipe(owned_, slots_[16], MakeCoverageMaskStep(shared), kDrawKindPath);
  // Each switch acts as one binary digit of the slot number: a strip with colour but no texture
  // coordinates is 17 + 4 + 2 + 0 = 23.
  for (int32_t p = 0; p < 2; ++p)
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t t = 0; t < 2; ++t)
        MakeSingleStepRecipe(owned_, slots_[static_cast<size_t>(17 + 4 * p + 2 * c + t)],
                             std::make_unique<MeshDrawStep>(p, c != 0, t != 0), kDrawKindMesh);

  // One regular and one inverse cover step serve both fill rules, so each is shared by four
  // recipes.
  std::unique_ptr<DrawStep> cover[2] = {MakeCoverBoundsStep(false), MakeCoverBoundsStep(true)};
  static const char* const kVariantLabels[4] = {"winding", "even-odd", "inverse-winding", "inverse-even-odd"};
  for (int32_t u = 0; u < 2; ++u) {
    std::unique_ptr<DrawStep> fan = MakeStencilFanStep(u);
    std::unique_ptr<DrawStep> curves = MakeStencilCurveStep(u, cap, shared);
    std::unique_ptr<DrawStep> wedges = MakeStencilWedgeStep(kWedgeLabels[u], wedge_settings[u], cap, shared);
    for (int32_t i = 0; i < 2; ++i) {
      // `i` selects regular or inverse and `u` the fill rule, in the order of `kVariantLabels`:
      // inverse even-odd is 2 * 1 + 1 = 3, and its wedge counterpart is in slot 7.
      const int32_t slot = 2 * i + u;
      DrawRecipe three({fan.get(), curves.get(), cover[i].get()},
                       absl::StrFormat("StencilAndCover[%s]", kVariantLabels[slot]), kDrawKindShape | kDrawKindPath);
      slots_[static_cast<size_t>(slot)] = std::move(three);
      DrawRecipe two({wedges.get(), cover[i].get()}, absl::StrFormat("WedgesAndCover[%s]", kVariantLabels[slot]),
                     kDrawKindShape | kDrawKindPath);
      slots_[static_cast<size_t>(4 + slot)] = std::move(two);
    }
    // Ownership moves only after the inner loop, since both of its passes call `get()` on these
    // pointers and a moved-from `unique_ptr` would yield null.
    owned_.push_back(std::move(fan));
    owned_.push_back(std::move(curves));
    owned_.push_back(std::move(wedges));
  }
  // The cover steps wait until both fill rules are done, for the same reason.
  owned_.push_back(std::move(cover[0]));
  owned_.push_back(std::move(cover[1]));

  // Runs last, when every recipe is in place. The list points at the slots themselves, so `slots_`
  // must keep its storage for as long as the list is used; slots with no steps are passed over.
  for (const DrawRecipe& recipe : slots_)
    if (recipe.step_count > 0) list_.push_back(&recipe);
}

// Takes things down from user to used: the list that points at slots, then the recipe names, then
// the steps the recipes point to.
DrawRecipeSet::~DrawRecipeSet() {
  list_.clear();
  for (size_t i = slots_.size(); i-- > 0;) slots_[i].name.clear();
  owned_.clear();
}

}  // namespace graphics::gpu
