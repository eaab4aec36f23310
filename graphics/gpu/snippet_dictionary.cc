/*
 * Turns a paint's list of snippet ids into a tree of nodes that program assembly can write out as
 * WGSL. The constructor fills a table tying ids to uniforms, function names and code generators,
 * and afterwards that table is only read. Registered id lists sit behind a mutex and are named by
 * paint ids counted from 1. BuildPaintProgramInfo copies one such list, reads it in prefix order
 * through TreeReader, then derives the blend mode and flags. The prelude supplies the WGSL library
 * functions, whose parameters have to agree with the uniform tables.
 */
#include "graphics/gpu/snippet_dictionary.h"

#include "absl/strings/str_format.h"
#include "graphics/core/fatal_error.h"
#include "graphics/gpu/snippet_generators.h"

namespace graphics::gpu {

namespace {

// Type codes of the uniforms below.
constexpr uint32_t kInt = 27;
constexpr uint32_t kFloat2 = 14;
constexpr uint32_t kFloat4 = 16;
constexpr uint32_t kFloat3x3 = 18;
constexpr uint32_t kFloat4x4 = 19;

constexpr UniformSlot kSolidColorUniforms[] = {{PackUniformType(kFloat4), 0, "color"}};
constexpr UniformSlot kPaintColorUniforms[] = {{PackUniformType(kFloat4), 1, "paintColor"}};
// The order follows the parameters of linear_grad_4 after coords. The array count of 4 matches its
// array<float4, 4>, offsets packs the four stop positions into one vector, and points holds the
// start in xy and the end in zw.
constexpr UniformSlot kGradientUniforms[] = {{PackUniformType(kFloat4, 4), 0, "colors"},
                                             {PackUniformType(kFloat4), 0, "offsets"},
                                             {PackUniformType(kFloat4), 0, "points"}};
constexpr UniformSlot kImageUniforms[] = {{PackUniformType(kFloat2), 0, "imageSize"}};
constexpr UniformSlot kBlendModeUniforms[] = {{PackUniformType(kInt), 0, "blendMode"}};
// The matrix is applied to the unpremultiplied colour and translate is added afterwards;
// matrix_color_filter then clamps to 0..1 and premultiplies again.
constexpr UniformSlot kMatrixUniforms[] = {{PackUniformType(kFloat4x4), 0, "matrix"},
                                           {PackUniformType(kFloat4), 0, "translate"}};
// No library function takes this one: UniformChildPreamble writes it straight into the function it
// generates. The subset below is used the same way by DoubleUniformChildPreamble, with the low
// corner in xy and the high corner in zw.
constexpr UniformSlot kLocalMatrixUniforms[] = {{PackUniformType(kFloat3x3), 0, "localMatrix"}};
constexpr UniformSlot kClampUniforms[] = {{PackUniformType(kFloat4), 0, "subset"}};
constexpr UniformSlot kColorSpaceUniforms[] = {
    {PackUniformType(kFloat4), 0, "flags"},  {PackUniformType(kFloat4), 0, "flags2"},
    {PackUniformType(kFloat4), 0, "srcTF0"}, {PackUniformType(kFloat4), 0, "srcTF1"},
    {PackUniformType(kFloat3x3), 0, "gamut"}, {PackUniformType(kFloat4), 0, "dstTF0"},
    {PackUniformType(kFloat4), 0, "dstTF1"}};
constexpr const char* kImageSamplers[] = {"image"};

// Snippets whose colour is one of the call's arguments or a program variable.
void PriorOutputExpression(std::string& out, const PaintProgramInfo&, const SnippetNode&, const SnippetCallArgs& args) {
  out += args.prior_output;
}
void PrimitiveColorExpression(std::string& out, const PaintProgramInfo&, const SnippetNode&, const SnippetCallArgs&) {
  out += "primitiveColor";
}

constexpr uint32_t kCoords = kSnippetTakesCoordinates;
constexpr uint32_t kPrior = kSnippetTakesPriorOutput;
constexpr uint32_t kDest = kSnippetTakesDestination;

// Takes the length from the array type, so a uniform added to a table above is counted without a
// second edit.
template <size_t N>
constexpr int32_t Count(const UniformSlot (&)[N]) {
  return static_cast<int32_t>(N);
}

}  // namespace

// Both vectors are indexed directly by snippet id, so they need 52 slots for a highest id of 51.
// The ids have gaps, such as 16 to 28, and present_ tells those empty slots from filled ones.
SnippetDictionary::SnippetDictionary() : entries_(kSnippetFixedBlendLast + 1), present_(kSnippetFixedBlendLast + 1) {
  auto add = [&](uint32_t id, SnippetEntry entry) {
    entries_[id] = entry;
    present_[id] = true;
  };
  // The fields are positional: name, uniforms and their count, requirement flags, samplers and
  // their count, static function, expression generator, preamble generator, child count.
  add(kSnippetPriorOutput, {"PriorOutput", nullptr, 0, kPrior, nullptr, 0, nullptr, &PriorOutputExpression, nullptr, 0});
  add(kSnippetSolidColor, {"SolidColor", kSolidColorUniforms, Count(kSolidColorUniforms), 0, nullptr, 0, "solid_color",
                           &StaticFunctionCallExpression, nullptr, 0});
  add(kSnippetPaintColor, {"PaintColor", kPaintColorUniforms, Count(kPaintColorUniforms), 0, nullptr, 0, "solid_color",
                           &StaticFunctionCallExpression, nullptr, 0});
  add(kSnippetLinearGradient4, {"LinearGradient4", kGradientUniforms, Count(kGradientUniforms), kCoords, nullptr, 0,
                                "linear_grad_4", &StaticFunctionCallExpression, nullptr, 0});
  // The name and the static function have to be the same string here: the preamble defines the
  // function under the static name, while the call uses the entry name. The luma, invert and
  // premul filters below depend on the same match.
  add(kSnippetImage, {"image_shader", kImageUniforms, Count(kImageUniforms), kCoords, kImageSamplers, 1,
                      "image_shader", &NodeFunctionCallExpression, &SampledUniformPreamble, 0});
  // The three children are, in key order, the source, the destination and the blender that
  // combines them.
  add(kSnippetBlendShader, {"BlendShader", nullptr, 0, 0, nullptr, 0, "blend_shader", &StaticFunctionCallExpression,
                            &BlendChildrenPreamble, 3});
  add(kSnippetBlendModeBlender, {"BlendModeBlender", kBlendModeUniforms, Count(kBlendModeUniforms), kPrior | kDest,
                                 nullptr, 0, "blend_mode_blend", &StaticFunctionCallExpression, nullptr, 0});
  add(kSnippetMatrixColorFilter, {"MatrixColorFilter", kMatrixUniforms, Count(kMatrixUniforms), kPrior, nullptr, 0,
                                  "matrix_color_filter", &StaticFunctionCallExpression, nullptr, 0});
  // There is no static function, so both the definition and the call take their name from the
  // entry name.
  add(kSnippetComposeColorFilter, {"compose_filters", nullptr, 0, 0, nullptr, 0, nullptr, &NodeFunctionCallExpression,
                                   &ChainChildrenPreamble, 2});
  // The wrapper does not ask for coordinates itself. ReadNode also visits the child, so the paint
  // gets the local-coordinates flag only when something beneath needs them.
  add(kSnippetLocalMatrixShader, {"LocalMatrixShader", kLocalMatrixUniforms, Count(kLocalMatrixUniforms), 0, nullptr,
                                  0, "local_matrix_shader", &StaticFunctionCallExpression, &UniformChildPreamble, 1});
  add(kSnippetClampShader, {"ClampShader", kClampUniforms, Count(kClampUniforms), 0, nullptr, 0, "clamp_shader",
                            &StaticFunctionCallExpression, &DoubleUniformChildPreamble, 1});
  add(kSnippetModulateShader, {"ModulateShader", nullptr, 0, 0, nullptr, 0, "modulate_colors",
                               &StaticFunctionCallExpression, &ComposeFunctionPreamble, 2});
  add(kSnippetLumaColorFilter, {"luma_filter", nullptr, 0, kPrior, nullptr, 0, "luma_filter",
                                &NodeFunctionCallExpression, &LuminancePreamble, 0});
  add(kSnippetInvertColorFilter, {"invert_filter", nullptr, 0, kPrior, nullptr, 0, "invert_filter",
                                  &NodeFunctionCallExpression, &InvertPreamble, 0});
  add(kSnippetPremulColorFilter, {"premul_filter", nullptr, 0, kPrior, nullptr, 0, "premul_filter",
                                  &NodeFunctionCallExpression, &PremultiplyPreamble, 0});
  add(kSnippetColorSpaceTransform, {"ColorSpaceTransform", kColorSpaceUniforms, Count(kColorSpaceUniforms), kPrior,
                                    nullptr, 0, "color_space_transform", &StaticFunctionCallExpression, nullptr, 0});
  add(kSnippetAlphaOnlyPaintColor, {"AlphaOnlyPaintColor", kPaintColorUniforms, Count(kPaintColorUniforms), 0, nullptr,
                                    0, "alpha_only_color", &StaticFunctionCallExpression, nullptr, 0});
  add(kSnippetPrimitiveColor,
      {"PrimitiveColor", nullptr, 0, 0, nullptr, 0, nullptr, &PrimitiveColorExpression, nullptr, 0});
  // These entries carry no generators because they produce no shader code. They exist so that Find
  // accepts the ids and BuildPaintProgramInfo can read a blend mode from them.
  for (uint32_t id = kSnippetFixedBlendFirst; id <= kSnippetFixedBlendLast; ++id)
    add(id, {"FixedBlend", nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, 0});
}

// Needs no lock, since the constructor alone writes the table. The range test must come before the
// lookup in present_; ids beyond the table give null, as do the gaps.
const SnippetEntry* SnippetDictionary::Find(uint32_t id) const {
  return id < present_.size() && present_[id] ? &entries_[id] : nullptr;
}

uint32_t SnippetDictionary::RegisterPaint(const Int32List& ids) {
  return RegisterPaint(std::vector<int32_t>(ids.data, ids.data + ids.count));
}

// Compares whole lists in order, so the same ids in another order get a new paint id. The search
// and the append share one lock; otherwise two threads could register equal lists twice. Lists are
// never removed, which keeps earlier paint ids valid.
uint32_t SnippetDictionary::RegisterPaint(const std::vector<int32_t>& ids) {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < paints_.size(); ++i)
    if (paints_[i] == ids) return static_cast<uint32_t>(i + 1);
  paints_.push_back(ids);
  return static_cast<uint32_t>(paints_.size());
}

// Returns a copy because a later registration may reallocate paints_ once the lock is released.
// Paint id 0 is tested first, as subtracting 1 from it would wrap around.
std::vector<int32_t> SnippetDictionary::PaintIds(uint32_t paint_id) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (paint_id == 0 || paint_id > paints_.size()) return {};
  return paints_[paint_id - 1];
}

namespace {

// Reads the flat id list as a prefix-order forest, with next as the cursor shared by all recursion
// levels. For ids 12, 2, 4, 40, the first ReadNode returns the modulate node at index 0 with
// children at 1 and 2, and the second returns the fixed blend at index 3.
struct TreeReader {
  const SnippetDictionary& snippets;
  const std::vector<int32_t>& ids;
  PaintProgramInfo& info;
  size_t next = 0;

  SnippetNode* ReadNode() {
    if (next >= ids.size()) ReportGraphicsFatalError("paint key ends inside a node's children");
    // The position is taken before the cursor moves. It is unique within the paint, which lets two
    // uses of one snippet get different generated names.
    uint32_t index = static_cast<uint32_t>(next);
    // A negative id becomes a very large unsigned value, which Find rejects as out of range.
    uint32_t id = static_cast<uint32_t>(ids[next++]);
    const SnippetEntry* entry = snippets.Find(id);
    if (entry == nullptr) ReportGraphicsFatalError(absl::StrFormat("unknown snippet id %d", id));
    auto node = std::make_unique<SnippetNode>();
    node->entry = entry;
    node->snippet_id = id;
    node->index = index;
    if (entry->requirement_flags & kSnippetTakesCoordinates) info.flags |= kPaintNeedsLocalCoordinates;
    if (entry->child_count > 0) {
      auto children = std::make_unique<SnippetNode*[]>(static_cast<size_t>(entry->child_count));
      for (int32_t i = 0; i < entry->child_count; ++i) children[i] = ReadNode();
      // Nodes hold plain pointers, while info owns the arrays and the nodes. Moving the unique_ptr
      // into info leaves the array's address unchanged, so this pointer stays valid as long as
      // info lives.
      node->children = children.get();
      node->child_count = entry->child_count;
      info.owned_child_lists.push_back(std::move(children));
    }
    SnippetNode* raw = node.get();
    info.owned_nodes.push_back(std::move(node));
    return raw;
  }
};

}  // namespace

std::unique_ptr<PaintProgramInfo> BuildPaintProgramInfo(uint32_t paint_id, const SnippetDictionary& snippets,
                                                        const RuntimeEffectDictionary& effects,
                                                        const char* storage_index) {
  std::vector<int32_t> ids = snippets.PaintIds(paint_id);
  // An empty list covers both an unknown paint id and a paint registered with no ids. Past this
  // check at least one root exists, which the call to back() below relies on.
  if (ids.empty()) ReportGraphicsFatalError(absl::StrFormat("unknown paint id %d", paint_id));
  auto info = std::make_unique<PaintProgramInfo>();
  info->storage_index = storage_index;
  TreeReader reader{snippets, ids, *info};
  while (reader.next < ids.size()) info->owned_roots.push_back(reader.ReadNode());
  // Set only after the loop, because appending roots can reallocate the vector and leave an
  // earlier pointer dangling.
  info->roots = info->owned_roots.data();
  info->root_count = static_cast<int32_t>(info->owned_roots.size());
  // Only the last root can fix the blend mode: id 40 there gives 40 - 37 = 3, source-over. A fixed
  // blend at an earlier root leaves blend_mode untouched.
  const SnippetNode& last = *info->owned_roots.back();
  if (last.snippet_id >= kSnippetFixedBlendFirst && last.snippet_id <= kSnippetFixedBlendLast)
    info->blend_mode = last.snippet_id - kSnippetFixedBlendFirst;
  // Looks at roots only, so a blender nested as the third child of a blend shader does not set the
  // flag.
  for (const SnippetNode* root : info->owned_roots)
    if (root->snippet_id == kSnippetBlendModeBlender) info->flags |= kPaintBlendsInProgram;
  return info;
}

// Aliases and functions shared by the generated code. In linear_grad_4, offsets 0, 0.25, 0.75, 1
// and t = 0.5 first give stop 1, then the midpoint of stops 1 and 2, and the last interval is
// skipped. The small lower bounds prevent division by zero when end points or offsets coincide, or
// alpha is 0. In blend_mode_blend, mode 3 and unlisted modes keep the initial source-over result.
const char* ProgramPrelude() {
  return R"(// ---- shading library
alias half = f32;
alias half2 = vec2<f32>;
alias half3 = vec3<f32>;
alias half4 = vec4<f32>;
alias half2x2 = mat2x2<f32>;
alias half3x3 = mat3x3<f32>;
alias half4x4 = mat4x4<f32>;
alias float = f32;
alias float2 = vec2<f32>;
alias float3 = vec3<f32>;
alias float4 = vec4<f32>;
alias float2x2 = mat2x2<f32>;
alias float3x3 = mat3x3<f32>;
alias float4x4 = mat4x4<f32>;
alias short = i32;
alias short2 = vec2<i32>;
alias short3 = vec3<i32>;
alias short4 = vec4<i32>;
alias ushort = u32;
alias ushort2 = vec2<u32>;
alias ushort3 = vec3<u32>;
alias ushort4 = vec4<u32>;
alias int = i32;
alias int2 = vec2<i32>;
alias int3 = vec3<i32>;
alias int4 = vec4<i32>;
alias uint = u32;
alias uint2 = vec2<u32>;
alias uint3 = vec3<u32>;
alias uint4 = vec4<u32>;
alias bool2 = vec2<bool>;
alias bool3 = vec3<bool>;
alias bool4 = vec4<bool>;

fn solid_color(color : float4) -> half4 { return half4(color); }
fn alpha_only_color(color : float4) -> half4 { return half4(0, 0, 0, color.a); }
fn modulate_colors(a : half4, b : half4) -> half4 { return a * b; }

fn linear_grad_4(coords : float2, colors : array<float4, 4>, offsets : float4, points : float4) -> half4 {
  var stops = colors;
  let d = points.zw - points.xy;
  let t = clamp(dot(coords - points.xy, d) / max(dot(d, d), 1e-12), 0.0, 1.0);
  var color = stops[0];
  for (var i = 1; i < 4; i++) {
    let span = max(offsets[i] - offsets[i - 1], 1e-6);
    if (t > offsets[i - 1]) {
      color = mix(stops[i - 1], stops[i], clamp((t - offsets[i - 1]) / span, 0.0, 1.0));
    }
  }
  return half4(color);
}

fn blend_mode_blend(src : half4, dst : half4, mode : int) -> half4 {
  var result = src + dst * (1.0 - src.a);
  switch mode {
    case 0: { result = half4(0); }
    case 1: { result = src; }
    case 2: { result = dst; }
    case 4: { result = dst + src * (1.0 - dst.a); }
    case 5: { result = src * dst.a; }
    case 6: { result = dst * src.a; }
    case 7: { result = src * (1.0 - dst.a); }
    case 8: { result = dst * (1.0 - src.a); }
    case 9: { result = src * dst.a + dst * (1.0 - src.a); }
    case 10: { result = dst * src.a + src * (1.0 - dst.a); }
    case 11: { result = src * (1.0 - dst.a) + dst * (1.0 - src.a); }
    case 12: { result = min(src + dst, half4(1)); }
    case 13: { result = src * dst; }
    case 14: { result = src + dst - src * dst; }
    default: {}
  }
  return result;
}

fn matrix_color_filter(inColor : half4, m : float4x4, t : float4) -> half4 {
  let a = max(inColor.a, 1e-4);
  let unpremul = float4(inColor.rgb / a, inColor.a);
  let c = clamp(m * unpremul + t, float4(0), float4(1));
  return half4(c.rgb * c.a, c.a);
}

fn apply_transfer(x : f32, tf0 : float4, tf1 : float4) -> f32 {
  let s = sign(x);
  let v = abs(x);
  if (v < tf1.x) {
    return s * (tf0.w * v + tf1.z);
  }
  return s * (pow(tf0.y * v + tf0.z, tf0.x) + tf1.y);
}

fn color_space_transform(inColor : half4, flags : float4, flags2 : float4, srcTF0 : float4, srcTF1 : float4,
                         gamut : float3x3, dstTF0 : float4, dstTF1 : float4) -> half4 {
  var c = inColor;
  if (flags.x != 0.0) { c = float4(c.rgb / max(c.a, 1e-4), c.a); }
  if (flags.y != 0.0) {
    c = float4(apply_transfer(c.r, srcTF0, srcTF1), apply_transfer(c.g, srcTF0, srcTF1),
               apply_transfer(c.b, srcTF0, srcTF1), c.a);
  }
  if (flags.z != 0.0) { c = float4(gamut * c.rgb, c.a); }
  if (flags.w != 0.0) {
    c = float4(apply_transfer(c.r, dstTF0, dstTF1), apply_transfer(c.g, dstTF0, dstTF1),
               apply_transfer(c.b, dstTF0, dstTF1), c.a);
  }
  if (flags2.x != 0.0) { c = float4(c.rgb * c.a, c.a); }
  return half4(c);
}
// ---- end of the shading library
)";
}

}  // namespace graphics::gpu
