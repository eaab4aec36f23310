/*
 * Writes the WGSL text for snippet nodes: expressions that call a function, and preambles that
 * define the functions being called. The two sides meet only through names built from a node's
 * index and through one shared parameter order, so a change to either must be made on both. Parent
 * nodes obtain their children's code through the children's own generators and place it inside
 * their function bodies. The effect callbacks apply the same scheme to runtime effects, and the
 * last functions declare samplers for draw steps.
 */
#include "graphics/gpu/snippet_generators.h"

#include <vector>

#include "absl/strings/str_format.h"
#include "graphics/core/fatal_error.h"

namespace graphics::gpu {

namespace {

// These strings are the parameter names in kFunctionHeader, so they only resolve inside a function
// that declares them.
const SnippetCallArgs kFunctionInputs{"inColor", "destColor", "coords"};
// For children evaluated with no real destination colour: opaque white stands in its place.
const SnippetCallArgs kShaderInputs{"inColor", "half4(1)", "coords"};

constexpr char kFunctionHeader[] = "fn %s(inColor : half4, destColor : half4, coords : float2) -> half4 {\n";

// Stops the process for an entry without a static function, before a null name can be used to
// build a string.
std::string StaticName(const SnippetNode& node) {
  if (node.entry->static_function == nullptr)
    ReportGraphicsFatalError(absl::StrFormat("snippet %s has no static function", node.entry->name));
  return SuffixedName(node.entry->static_function, node.index);
}

std::string EntryName(const SnippetNode& node) { return SuffixedName(node.entry->name, node.index); }

// The argument order has to follow kFunctionHeader: prior output, destination, coordinates.
void NodeCall(std::string& out, const std::string& function, const SnippetCallArgs& args) {
  absl::StrAppendFormat(&out, "%s(%s, %s, %s)", function, args.prior_output, args.destination_color,
                        args.coordinates);
}

// A child's expression from its own generator.
std::string ChildExpression(const PaintProgramInfo& info, const SnippetNode& child, const SnippetCallArgs& args) {
  // Produces the child's expression only and writes no definition for it. The child's entry must
  // have an expression generator, which the fixed-blend entries lack.
  std::string expression;
  child.entry->expression(expression, info, child, args);
  return expression;
}

}  // namespace

void StaticFunctionCallExpression(std::string& out, const PaintProgramInfo& info, const SnippetNode& node,
                                  const SnippetCallArgs& args) {
  // A snippet with children is called through the function its preamble generated, under the
  // suffixed name and with the three standard arguments. One without children calls the shared
  // library function directly, with arguments built from its own inputs.
  if (node.entry->child_count > 0) {
    NodeCall(out, StaticName(node), args);
    return;
  }
  if (node.entry->static_function == nullptr)
    ReportGraphicsFatalError(absl::StrFormat("snippet %s has no static function", node.entry->name));
  out += node.entry->static_function;
  BuildCallArguments(out, info, node, args, {});
}

void NodeFunctionCallExpression(std::string& out, const PaintProgramInfo& info, const SnippetNode& node,
                                const SnippetCallArgs& args) {
  NodeCall(out, EntryName(node), args);
}

void ComposeFunctionPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node) {
  if (node.entry->child_count <= 0) return;
  // The header goes out first because the children's output code is appended to the same string
  // and belongs inside this body. StaticName also rejects a null static function before it is
  // copied into a string below.
  absl::StrAppendFormat(&out, kFunctionHeader, StaticName(node));
  std::vector<std::string> outputs;
  for (int32_t i = 0; i < node.child_count; ++i)
    outputs.push_back(EmitNodeOutput(info, node.child(i), kFunctionInputs, out));
  // The unsuffixed name refers to the library function. For a modulate node the generated wrapper
  // thus returns modulate_colors applied to its two children's outputs, and does not call itself.
  std::string call = node.entry->static_function;
  BuildCallArguments(call, info, node, kFunctionInputs, outputs);
  absl::StrAppendFormat(&out, "  return %s;\n}\n", call);
}

// The parameter is called coordsIn so that the body can declare its own coords; WGSL does not let
// a local redeclare a parameter in the same scope. The child's expression names coords and so
// picks up the transformed value. The third component is dropped without a perspective divide.
void UniformChildPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node) {
  std::string child = ChildExpression(info, node.child(0), kShaderInputs);
  std::string uniform = UniformReference(info, node.entry->uniform(0), node.index);
  absl::StrAppendFormat(&out,
                        "fn %s(inColor : half4, destColor : half4, coordsIn : float2) -> half4 {\n"
                        "  let coords = (%s * float3(coordsIn, 1.0)).xy;\n"
                        "  return %s;\n}\n",
                        StaticName(node), uniform, child);
}

// Uses the same coordsIn renaming as UniformChildPreamble, but clamps each axis. With a subset of
// (0, 0, 10, 5), the point (12, -1) is sampled at (10, 0).
void DoubleUniformChildPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node) {
  std::string child = ChildExpression(info, node.child(0), kShaderInputs);
  std::string uniform = UniformReference(info, node.entry->uniform(0), node.index);
  absl::StrAppendFormat(&out,
                        "fn %s(inColor : half4, destColor : half4, coordsIn : float2) -> half4 {\n"
                        "  let coords = clamp(coordsIn, %s.xy, %s.zw);\n"
                        "  return %s;\n}\n",
                        StaticName(node), uniform, uniform, child);
}

// Source and destination have to be emitted before the blender, whose arguments are the
// expressions they return. The blender receives them as prior output and destination, with zero
// coordinates.
void BlendChildrenPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node) {
  absl::StrAppendFormat(&out, kFunctionHeader, StaticName(node));
  std::string source = EmitNodeOutput(info, node.child(0), kFunctionInputs, out);
  std::string destination = EmitNodeOutput(info, node.child(1), kFunctionInputs, out);
  std::string blended = EmitNodeOutput(info, node.child(2), {source, destination, "float2(0)"}, out);
  absl::StrAppendFormat(&out, "  return %s;\n}\n", blended);
}

// Numbered arguments let the sampler name appear twice, once with _texture added for the texture
// itself. Dividing by the image size normalizes the coordinates: (50, 20) in a 100 by 80 image
// samples at (0.5, 0.25).
void SampledUniformPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node) {
  std::string sampler = SamplerReference(node.entry->sampler(0), node.index);
  std::string uniform = UniformReference(info, node.entry->uniform(0), node.index);
  absl::StrAppendFormat(&out,
                        "fn %1$s(inColor : half4, destColor : half4, coords : float2) -> half4 {\n"
                        "  return textureSample(%3$s_texture, %3$s, coords / %2$s);\n}\n",
                        StaticName(node), uniform, sampler);
}

// Moves luminance into alpha and leaves the colour black. The weights add up to 1, so white gives
// alpha 1; the input alpha is not consulted.
void LuminancePreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node) {
  absl::StrAppendFormat(&out,
                        "fn %s(inColor : half4, destColor : half4, coords : float2) -> half4 {\n"
                        "  return half4(0, 0, 0, clamp(dot(inColor.rgb, half3(0.2126, 0.7152, 0.0722)), 0.0, 1.0));\n"
                        "}\n",
                        StaticName(node));
}

// Inverts a premultiplied colour by subtracting from alpha instead of from 1, which keeps channels
// within alpha: red 0.2 at alpha 0.5 becomes 0.3.
void InvertPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node) {
  absl::StrAppendFormat(&out,
                        "fn %s(inColor : half4, destColor : half4, coords : float2) -> half4 {\n"
                        "  return half4(inColor.a - inColor.rgb, inColor.a);\n}\n",
                        StaticName(node));
}

void PremultiplyPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node) {
  absl::StrAppendFormat(&out,
                        "fn %s(inColor : half4, destColor : half4, coords : float2) -> half4 {\n"
                        "  return half4(inColor.rgb * inColor.a, inColor.a);\n}\n",
                        StaticName(node));
}

// Nests the calls as text: the first child's expression becomes the second child's prior output,
// so child 0 runs first. Invert followed by luma yields a luma call with the invert call as its
// first argument.
void ChainChildrenPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node) {
  std::string first = ChildExpression(info, node.child(0), kShaderInputs);
  std::string second = ChildExpression(info, node.child(1), {first, "half4(1)", "coords"});
  absl::StrAppendFormat(&out, kFunctionHeader, EntryName(node));
  absl::StrAppendFormat(&out, "  return %s;\n}\n", second);
}

// ---- Runtime-effect callbacks

std::string EffectCodeCallbacks::SuffixEffectName(const std::string& name) {
  return SuffixedName(name.c_str(), node_.index);
}

// The main function ignores the given declaration and takes the standard signature under the entry
// name, the name NodeFunctionCallExpression calls. The closing brace directly follows the body, so
// a body ending in a line comment needs its own newline.
void EffectCodeCallbacks::DefineEffectFunction(const std::string& declaration, const std::string& body,
                                               bool is_main) {
  if (is_main) {
    absl::StrAppendFormat(&preamble_, "fn %s(inColor : half4, destColor : half4, coords : float2) -> half4 {\n%s}\n",
                          EntryName(node_), body);
  } else {
    absl::StrAppendFormat(&preamble_, "%s {\n%s}\n", declaration, body);
  }
}

// Text is added unchanged and in call order, sharing one string with the function definitions.
void EffectCodeCallbacks::DeclareEffectGlobal(const std::string& text) { preamble_ += text; }

std::string EffectCodeCallbacks::EffectUniformName(const UniformSlot& uniform) {
  return UniformReference(info_, uniform, node_.index);
}

std::string EffectCodeCallbacks::ChildExpression(int32_t child, SnippetCallArgs args) {
  // The gpu:: qualifier is required, because this member hides the namespace function of the same
  // name.
  return gpu::ChildExpression(info_, node_.child(child), args);
}

// Replaces only the coordinates; the colours still refer to the enclosing function's parameters.
// The filter variant below replaces the prior colour instead, and the blender variant replaces
// both colours.
std::string EffectCodeCallbacks::SampleEffectShader(int32_t child, const std::string& coordinates) {
  return ChildExpression(child, {"inColor", "destColor", coordinates});
}

std::string EffectCodeCallbacks::SampleEffectColorFilter(int32_t child, const std::string& color) {
  return ChildExpression(child, {color, "destColor", "coords"});
}

std::string EffectCodeCallbacks::SampleEffectBlender(int32_t child, const std::string& source,
                                                     const std::string& destination) {
  return ChildExpression(child, {source, destination, "coords"});
}

// ---- Draw-step samplers

namespace {
// One binding counter is passed by reference through all four calls. The names end in 0 to 3, such
// as atlas0 to atlas3.
void FourSamplers(std::string& out, const BindingRules& rules, int32_t& binding, const char* prefix) {
  for (int i = 0; i < 4; ++i) SamplerBindingQualifier(out, rules, binding, absl::StrFormat("%s%d", prefix, i));
}
}  // namespace

void FourAtlasSamplerDeclarations(std::string& out, const BindingRules& rules, int32_t& binding) {
  FourSamplers(out, rules, binding, "atlas");
}

void FourPageSamplerDeclarations(std::string& out, const BindingRules& rules, int32_t& binding) {
  FourSamplers(out, rules, binding, "page");
}

void OneSamplerDeclaration(std::string& out, const BindingRules& rules, int32_t& binding) {
  SamplerBindingQualifier(out, rules, binding, "mask");
}

}  // namespace graphics::gpu
