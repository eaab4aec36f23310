/*
 * Writes the text of vertex, fragment and compute programs by appending declarations and
 * statements to a string. For a fragment program the paint's snippet tree is walked separately for
 * uniform fields, samplers and helper functions, and then the roots are evaluated in a chain where
 * each output feeds the next. Declarations and references meet through names suffixed with the
 * node index, so both sides have to change together. Binding numbers come from running counters,
 * which makes the order of traversal part of the contract with the code that binds resources.
 */
#include "graphics/gpu/program_assembly.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "graphics/core/fatal_error.h"
#include "graphics/effects/shader_value_types.h"
#include "graphics/gpu/gpu_helpers.h"
#include "graphics/gpu/program_support.h"
#include "graphics/gpu/snippet_dictionary.h"

namespace graphics::gpu {

// ---- Records

const UniformSlot& SnippetEntry::uniform(int32_t i) const {
  // An index outside 0 to uniform_count - 1 is reported with the snippet's name before the array
  // is read.
  if (i < 0 || i >= uniform_count) ReportGraphicsFatalError(absl::StrFormat("uniform %d of snippet %s", i, name));
  return uniforms[i];
}

const char* SnippetEntry::sampler(int32_t i) const {
  if (i < 0 || i >= sampler_count) ReportGraphicsFatalError(absl::StrFormat("sampler %d of snippet %s", i, name));
  return samplers[i];
}

// The index is checked against the node's own child_count, and the message carries the node index
// so the faulty place in the tree can be found.
const SnippetNode& SnippetNode::child(int32_t i) const {
  if (i < 0 || i >= child_count)
    ReportGraphicsFatalError(absl::StrFormat("child %d of node %d (%d children)", i, index, child_count));
  return *children[i];
}

// Per-channel coverage is tested first, so it wins when a step sets both flags.
CoverageKind CoverageKindOf(uint32_t step_flags) {
  if (step_flags & kStepPerChannelCoverage) return CoverageKind::kPerChannel;
  if (step_flags & kStepSingleCoverage) return CoverageKind::kSingleChannel;
  return CoverageKind::kNone;
}

DrawStep::DrawStep(std::string class_name, std::string name, uint32_t flags, std::vector<UniformSlot> uniforms,
                   std::vector<VertexAttribute> vertex_attributes, std::vector<VertexAttribute> instance_attributes,
                   std::vector<Varying> varyings)
    : class_name_(std::move(class_name)),
      name_(std::move(name)),
      flags_(flags),
      uniforms_(std::move(uniforms)),
      vertex_attributes_(std::move(vertex_attributes)),
      instance_attributes_(std::move(instance_attributes)),
      varyings_(std::move(varyings)) {}

// ---- Names

std::string SuffixedName(const char* base, uint32_t index) {
  if (base == nullptr) ReportGraphicsFatalError("null name");
  // A base of scale with index 3 becomes scale_3, which keeps same-named uniforms of different
  // nodes apart.
  return absl::StrFormat("%s_%d", base, index);
}

namespace {

// The declared name of a uniform of node `node_index` (-1: a step's own).
std::string DeclaredUniformName(const UniformSlot& uniform, int64_t node_index) {
  if (uniform.name == nullptr) ReportGraphicsFatalError("uniform without a name");
  // The paint colour keeps its plain name because all nodes share one field for it. The index is
  // 64 bits wide so that -1 stays distinct from every uint32_t node index.
  if (uniform.paint_color || node_index < 0) return uniform.name;
  return SuffixedName(uniform.name, static_cast<uint32_t>(node_index));
}

constexpr char kArgumentSeparator[] = ", ";

}  // namespace

// Builds the expression that reads a paint uniform: a field of the indexed storage entry if info
// carries a storage index, otherwise a member of the uniform block. For scale in node 3 the second
// form ends in .scale_3.
std::string UniformReference(const PaintProgramInfo& info, const UniformSlot& uniform, uint32_t node_index) {
  std::string name = DeclaredUniformName(uniform, node_index);
  if (info.storage_index != nullptr) return StorageFieldAccess(kPaintStorageBuffer, info.storage_index, name);
  return std::string(kPaintUniformBlock) + "." + name;
}

// Declarations and call arguments both take the sampler's name from here, which keeps them in
// agreement.
std::string SamplerReference(const char* sampler, uint32_t node_index) { return SuffixedName(sampler, node_index); }

// Appends the parenthesised argument list of a node's call. The order is fixed as prior output,
// destination colour, coordinates, uniforms, samplers, child outputs, and the called function must
// declare its parameters the same way. A node that takes nothing gets an empty pair of
// parentheses.
void BuildCallArguments(std::string& out, const PaintProgramInfo& info, const SnippetNode& node,
                        const SnippetCallArgs& args, const std::vector<std::string>& child_outputs) {
  const SnippetEntry& entry = *node.entry;
  out += "(";
  bool first = true;
  auto add = [&](const std::string& item) {
    if (!first) out += kArgumentSeparator;
    out += item;
    first = false;
  };
  if (entry.requirement_flags & kSnippetTakesPriorOutput) add(args.prior_output);
  if (entry.requirement_flags & kSnippetTakesDestination) add(args.destination_color);
  if (entry.requirement_flags & kSnippetTakesCoordinates) add(args.coordinates);
  for (int32_t i = 0; i < entry.uniform_count; ++i) add(UniformReference(info, entry.uniform(i), node.index));
  for (int32_t i = 0; i < entry.sampler_count; ++i) add(SamplerReference(entry.sampler(i), node.index));
  for (const std::string& child : child_outputs) add(child);
  out += ")";
}

// Stores a node's value in a new variable and returns that variable's name for use as a later
// argument. Node indices must be unique among the nodes emitted into one body, or two declarations
// would share a name.
std::string EmitNodeOutput(const PaintProgramInfo& info, const SnippetNode& node, const SnippetCallArgs& args,
                           std::string& body) {
  // The callback works on a copy, so the caller can go on using its own arguments for the next
  // root.
  SnippetCallArgs copy = args;
  std::string expression;
  node.entry->expression(expression, info, node, copy);
  std::string variable = SuffixedName("outColor", node.index);
  absl::StrAppendFormat(&body, "  // node %d: %s\n  var %s = %s;\n", node.index, node.entry->name, variable,
                        expression);
  return variable;
}

// ---- Uniform declarations

namespace {

// Appends a field for each uniform and hands back the advanced offset, so that calls for several
// nodes build up one struct. A step's own uniforms pass -1 and a null paint_color_declared, which
// gives them plain names and turns off the sharing of the paint colour.
void EmitUniformLines(std::string& out, uint32_t layout, const UniformSlot* uniforms, int32_t count,
                      uint32_t& offset, int64_t node_index, bool* paint_color_declared, bool with_offsets) {
  UniformOffsetCalculator calculator(layout, offset);
  for (int32_t i = 0; i < count; ++i) {
    const UniformSlot& uniform = uniforms[i];
    if (uniform.name == nullptr) ReportGraphicsFatalError("uniform without a name");
    std::string name;
    if (paint_color_declared != nullptr && uniform.paint_color) {
      // A repeated paint colour leaves just a note in the text. The continue also bypasses
      // Advance, so the repeat takes no space in the block.
      if (*paint_color_declared) {
        absl::StrAppendFormat(&out, "  // %s is declared above\n", uniform.name);
        continue;
      }
      *paint_color_declared = true;
      name = uniform.name;
    } else {
      name = node_index >= 0 ? SuffixedName(uniform.name, static_cast<uint32_t>(node_index)) : uniform.name;
    }
    std::string type = ShaderValueTypeName(static_cast<uint8_t>(uniform.type_code()));
    // An array count of zero means a plain value, while a count of 3 turns the type into
    // array<type, 3>.
    if (uniform.array_count() > 0) type = absl::StrFormat("array<%s, %d>", type, uniform.array_count());
    // The offset goes into the text as a comment for whoever reads the program. The storage struct
    // is written without offsets, and the calculator is not advanced for it.
    if (with_offsets) {
      uint32_t at = calculator.Advance(uniform.type_code(), uniform.array_count());
      absl::StrAppendFormat(&out, "  /* offset %d */ %s : %s,\n", at, name, type);
    } else {
      absl::StrAppendFormat(&out, "  %s : %s,\n", name, type);
    }
  }
  offset = calculator.offset();
}

// Emits a node's fields before those of its children, depth first. In a uniform block this order
// determines the offsets, so code that fills the buffer has to follow the same order.
void EmitNodeUniformFields(std::string& out, uint32_t layout, const SnippetNode& node, uint32_t& offset,
                           int32_t& counter, bool* paint_color_declared, bool with_offsets) {
  const SnippetEntry& entry = *node.entry;
  if (entry.uniform_count > 0) {
    absl::StrAppendFormat(&out, "  // node %d: %s\n", node.index, entry.name);
    EmitUniformLines(out, layout, entry.uniforms, entry.uniform_count, offset, node.index, paint_color_declared,
                     with_offsets);
  }
  // A repeated paint colour counts here although it added no field, so the total can exceed the
  // number of fields in the struct.
  counter += entry.uniform_count;
  for (int32_t i = 0; i < node.child_count; ++i)
    EmitNodeUniformFields(out, layout, node.child(i), offset, counter, paint_color_declared, with_offsets);
}

void EmitPaintUniformBlock(std::string& out, int32_t binding, uint32_t layout, const PaintProgramInfo& info,
                           int32_t& counter, bool& paint_color_declared) {
  // The struct is built aside because only the walk reveals whether the paint has uniforms. With
  // none, neither struct nor variable is appended; counter must be zero on entry for that test to
  // hold.
  std::string block = "struct PaintUniformBlock {\n";
  uint32_t offset = 0;
  for (int32_t i = 0; i < info.root_count; ++i)
    EmitNodeUniformFields(block, layout, *info.roots[i], offset, counter, &paint_color_declared, true);
  absl::StrAppendFormat(&block, "};\n@group(0) @binding(%d) var<uniform> %s : PaintUniformBlock;\n", binding,
                        kPaintUniformBlock);
  if (counter > 0) out += block;
}

// Writes the block even for an empty uniform list, which is why the callers check step.uniforms()
// first.
void EmitStepUniformBlock(std::string& out, int32_t binding, uint32_t layout, const DrawStep& step) {
  out += "struct StepUniformBlock {\n";
  uint32_t offset = 0;
  EmitUniformLines(out, layout, step.uniforms().data(), static_cast<int32_t>(step.uniforms().size()), offset, -1,
                   nullptr, true);
  absl::StrAppendFormat(&out, "};\n@group(0) @binding(%d) var<uniform> %s : StepUniformBlock;\n", binding,
                        kStepUniformBlock);
}

// Declares the same fields as the uniform block, but as the element type of a read-only array,
// from which UniformReference picks an entry by the storage index.
void EmitPaintStorageBlock(std::string& out, int32_t binding, const PaintProgramInfo& info, int32_t& counter,
                           bool& paint_color_declared) {
  std::string block = "struct PaintStorageData {\n";
  uint32_t offset = 0;
  for (int32_t i = 0; i < info.root_count; ++i)
    EmitNodeUniformFields(block, kStorageBufferLayout, *info.roots[i], offset, counter, &paint_color_declared, false);
  block += "};\n";
  if (counter > 0) {
    out += block;
    absl::StrAppendFormat(&out, "@group(0) @binding(%d) var<storage, read> %s : array<PaintStorageData>;\n", binding,
                          kPaintStorageBuffer);
  }
}

// ---- Samplers

void EmitNodeSamplerDeclarations(std::string& out, const BindingRules& rules, const SnippetNode& node,
                                 int32_t& binding) {
  const SnippetEntry& entry = *node.entry;
  if (entry.sampler_count > 0) {
    absl::StrAppendFormat(&out, "// node %d: %s\n", node.index, entry.name);
    for (int32_t i = 0; i < entry.sampler_count; ++i)
      SamplerBindingQualifier(out, rules, binding, SamplerReference(entry.sampler(i), node.index));
  }
  // The counter is shared through the recursion, so numbering runs on from a node to its children
  // and from one root to the next.
  for (int32_t i = 0; i < node.child_count; ++i) EmitNodeSamplerDeclarations(out, rules, node.child(i), binding);
}

// ---- Node functions

void EmitNodeFunctions(const PaintProgramInfo& info, SnippetNode* const* nodes, int32_t count,
                       const std::string& prefix, std::string& out) {
  for (int32_t i = 0; i < count; ++i) {
    const SnippetNode& node = *nodes[i];
    // The path locates a node in the tree: 1.0 is the first child of the second root.
    std::string path = prefix.empty() ? absl::StrFormat("%d", i) : absl::StrFormat("%s.%d", prefix, i);
    // Children are emitted first, so a parent's function text comes after the functions of its
    // children.
    if (node.entry->child_count > 0) EmitNodeFunctions(info, node.children, node.child_count, path, out);
    std::string text;
    if (node.entry->preamble) node.entry->preamble(text, info, node);
    if (!text.empty())
      absl::StrAppendFormat(&out, "// node %d (path %s): %s\n%s\n", node.index, path, node.entry->name, text);
  }
}

// Opens the vertex function and leaves its body for BuildVertexProgram to fill and close. The
// VertexInput parameter appears only with attributes, because the struct is not declared without
// them.
std::string VertexOpening(bool has_attributes) {
  return absl::StrFormat("@vertex fn %s(%s@builtin(instance_index) instanceIndex : u32) -> Varyings {\n"
                         "  var out : Varyings;\n",
                         ProgramEntryName(), has_attributes ? "in : VertexInput, " : "");
}

}  // namespace

// Declares a texture and its sampler, then leaves binding at the next free number. The sampler has
// the plain name that calls pass as an argument, and the texture adds _texture to it.
void SamplerBindingQualifier(std::string& out, const BindingRules& rules, int32_t& binding, const std::string& name) {
  const char* group = rules.textures_in_own_space ? "@group(2)" : "@group(1)";
  // Starting from 4, separate numbers give texture 4 and sampler 5, and the next pair starts at 6.
  if (rules.separate_texture_and_sampler) {
    absl::StrAppendFormat(&out, "%s @binding(%d) var %s_texture : texture_2d<f32>;\n%s @binding(%d) var ", group,
                          binding, name, group, binding + 1);
    binding += 2;
  } else {
    // One number: the sampler takes the same number in the sampler group.
    absl::StrAppendFormat(&out, "%s @binding(%d) var %s_texture : texture_2d<f32>;\n@group(3) @binding(%d) var ",
                          group, binding, name, binding);
    binding += 1;
  }
  // Both branches end in an unfinished var, which this completes as the sampler.
  absl::StrAppendFormat(&out, "%s : sampler;\n", name);
}

// ---- Vertex programs

void BuildVertexProgram(std::string& out, const BindingRules& rules, const DrawStep& step, bool use_storage_buffers,
                        bool needs_local_coordinates) {
  out += "// vertex program\n";
  const auto& vertex = step.vertex_attributes();
  const auto& instance = step.instance_attributes();
  const bool has_attributes = !vertex.empty() || !instance.empty();
  if (has_attributes) {
    out += "struct VertexInput {\n";
    // One counter covers both kinds of attribute: two vertex attributes take locations 0 and 1,
    // and the first instance attribute takes 2.
    int32_t location = 0;
    auto declare = [&](const VertexAttribute& attribute) {
      if (attribute.name == nullptr) ReportGraphicsFatalError("attribute without a name");
      absl::StrAppendFormat(&out, "  @location(%d) %s : %s,\n", location++, attribute.name,
                            ShaderValueTypeName(attribute.type));
    };
    if (!vertex.empty()) out += "  // vertex attributes\n";
    for (const VertexAttribute& attribute : vertex) declare(attribute);
    if (!instance.empty()) out += "  // instance attributes\n";
    for (const VertexAttribute& attribute : instance) declare(attribute);
    out += "};\n";
  }
  // The fragment program declares this block with the same binding and layout, so one buffer can
  // serve both stages.
  if (!step.uniforms().empty()) EmitStepUniformBlock(out, 1, rules.uniform_layout, step);
  // Both stages derive their varyings from the step and these two flags, so the flags must equal
  // those of the matching fragment program.
  EmitVaryings(out, step, VaryingDirection::kOut, use_storage_buffers, needs_local_coordinates);
  out += VertexOpening(has_attributes);
  // Starts at zero so that the variable is defined even when the step's body does not assign it.
  out += "  var stepLocalCoords = float2(0);\n";
  out += step.VertexBody();
  // The step's body must have declared devicePosition by this point.
  out += "  out.position = devicePosition;\n";
  if (use_storage_buffers) out += "  out.ssboIndex = instanceIndex;\n";
  if (needs_local_coordinates) out += "  out.localCoords = stepLocalCoords;\n";
  out += "  return out;\n}\n";
}

// ---- Fragment programs

void AssembleFragmentProgram(PaintProgramInfo& info, std::string& out, const ProgramCapabilities& capabilities,
                             const DrawStep& step, bool use_storage_buffers, int32_t* sampler_bindings,
                             int32_t& paint_uniforms, uint16_t write_swizzle) {
  // The paint info is changed as well as read: when coverage is folded into the blend state,
  // info.blend is rewritten. A caller that needs the final state has to read it after this
  // returns.
  const BindingRules& rules = capabilities.bindings;
  const bool local = (info.flags & kPaintNeedsLocalCoordinates) != 0;

  // Preamble.
  EmitVaryings(out, step, VaryingDirection::kIn, use_storage_buffers, local);
  if (!step.uniforms().empty()) EmitStepUniformBlock(out, 1, rules.uniform_layout, step);
  // One flag spans all roots, so the paint colour is declared once in the whole block.
  bool paint_color_declared = false;
  if (info.storage_index != nullptr)
    EmitPaintStorageBlock(out, 2, info, paint_uniforms, paint_color_declared);
  else
    EmitPaintUniformBlock(out, 2, rules.layout(use_storage_buffers), info, paint_uniforms, paint_color_declared);
  int32_t binding = 0;
  for (int32_t i = 0; i < info.root_count; ++i) EmitNodeSamplerDeclarations(out, rules, *info.roots[i], binding);
  // The step's own samplers follow those of the paint, and the total is stored only after both. It
  // counts binding numbers, so a texture and sampler with separate numbers add two.
  if (step.flags() & kStepOwnSamplers) step.WriteSamplerDeclarations(out, rules, binding);
  if (sampler_bindings != nullptr) *sampler_bindings = binding;
  // A private module variable is visible to the node functions below as well as to the entry
  // point.
  if (step.flags() & kStepPrimitiveColor) out += "var<private> primitiveColor : half4;\n";
  EmitNodeFunctions(info, info.roots, info.root_count, "", out);

  out += "\n// ---- entry point\n";

  // Entry function.
  absl::StrAppendFormat(&out, "@fragment fn %s(in : Varyings) -> FragmentOutput {\n  var out : FragmentOutput;\n",
                        ProgramEntryName());
  // This has to precede the roots, whose uniform reads go through the storage index.
  if (use_storage_buffers) absl::StrAppendFormat(&out, "  %s = in.ssboIndex;\n", kStorageIndexExpression);
  out += "  var initialColor = half4(0);\n";
  if (step.flags() & kStepPrimitiveColor) {
    const char* code = step.PrimitiveColorCode();
    if (code == nullptr) ReportGraphicsFatalError("null primitive-colour code");
    out += code;
  }
  // The first root receives initialColor as its prior output. Coordinates fall back to a constant
  // zero when the paint does not need them, since the varyings are then requested without local
  // coordinates.
  SnippetCallArgs args{"initialColor", "half4(1)", local ? "in.localCoords" : "float2(0)"};
  for (int32_t i = 0; i < info.root_count; ++i) {
    const SnippetNode& root = *info.roots[i];
    // Roots with an id in this inclusive range produce no statement and leave the prior output as
    // it is.
    if (root.snippet_id >= kFirstCodelessSnippetId && root.snippet_id <= kLastCodelessSnippetId) continue;
    // Each output becomes the input of the next root. Roots with node indices 0, 4 and 5 read
    // initialColor, outColor_0 and outColor_4 in turn, and outColor_5 is the final colour.
    args.prior_output = EmitNodeOutput(info, root, args, out);
  }
  const std::string color = args.prior_output;
  // The swizzle comes after the last root and before coverage, and the identity adds no statement.
  if (write_swizzle != kIdentitySwizzle) out += SwizzleStatement(color, write_swizzle);

  bool secondary = false;
  const CoverageKind coverage = CoverageKindOf(step.flags());
  // Without coverage the colour is written as it is, and info.blend keeps the state it came with.
  if (coverage == CoverageKind::kNone) {
    absl::StrAppendFormat(&out, "  out.primary = %s;\n", color);
  } else {
    out += "  var outputCoverage = half4(1);\n";
    const char* code = step.CoverageCode();
    if (code == nullptr) ReportGraphicsFatalError("null coverage code");
    out += code;
    // The blend formula depends on the mode and on whether coverage is one value or one for each
    // channel.
    const BlendFormula formula = coverage == CoverageKind::kPerChannel ? BlendFormulaPerChannelCoverage(info.blend_mode)
                                                                       : BlendFormulaWithCoverage(info.blend_mode);
    if (info.flags & kPaintBlendsInProgram) {
      if (capabilities.destination_read_strategy == 1 || capabilities.destination_read_strategy == 2)
        out += "  outputCoverage = clamp(outputCoverage, half4(0), half4(1));\n";
      absl::StrAppendFormat(&out, "  out.primary = %s * outputCoverage;\n", color);
      if (coverage == CoverageKind::kPerChannel)
        out += "  out.primary.a = out.primary.a * max(outputCoverage.r, max(outputCoverage.g, outputCoverage.b));\n";
    } else {
      // The formula is a packed word with six bits each for the equation (8 to 13), the source
      // factor (14 to 19) and the destination factor (20 to 25). Bit 26 tells whether colour is
      // written.
      info.blend.equation = static_cast<uint8_t>((formula >> 8) & 0x3F);
      info.blend.source_factor = static_cast<uint8_t>((formula >> 14) & 0x3F);
      info.blend.destination_factor = static_cast<uint8_t>((formula >> 20) & 0x3F);
      for (float& c : info.blend.constant) c = 0;
      info.blend.writes_color = ((formula >> 26) & 1) != 0;
      // Alpha has no coverage value of its own here, so it takes the largest of the three: (0.2,
      // 0.7, 0.5) gives 0.7. It must be set before the blend outputs use it.
      if (coverage == CoverageKind::kPerChannel)
        out += "  outputCoverage.a = max(outputCoverage.r, max(outputCoverage.g, outputCoverage.b));\n";
      WriteBlendOutputs(out, formula, color);
      secondary = HasSecondaryOutput(formula);
    }
  }
  out += "  return out;\n}\n";
  // The struct follows the function because only the blend formula decides whether a second output
  // exists. WGSL allows module-scope declarations in any order, so the earlier use is valid.
  out += "struct FragmentOutput {\n  @location(0) primary : half4,\n";
  if (secondary) out += "  @location(1) secondary : half4,\n";
  out += "};\n";
}

void BuildFragmentProgram(FragmentProgramResult& out, const ProgramCapabilities& capabilities,
                          const SnippetDictionary& snippets, const RuntimeEffectDictionary& effects,
                          const DrawStep& step, uint32_t paint_id, bool use_storage_buffers, uint16_t write_swizzle) {
  // Resetting first keeps values of an earlier build out of the result and out of the uniform
  // counter. A paint id of 0 stops here with that default result.
  out = FragmentProgramResult{};
  if (paint_id == 0) return;
  // Passing the storage index expression here is what switches both the declarations and the
  // uniform reads from the uniform block to the storage array.
  std::unique_ptr<PaintProgramInfo> info =
      BuildPaintProgramInfo(paint_id, snippets, effects, use_storage_buffers ? kStorageIndexExpression : nullptr);
  AssembleFragmentProgram(*info, out.text, capabilities, step, use_storage_buffers, &out.sampler_bindings,
                          out.paint_uniforms, write_swizzle);
  // Copied after assembly, because assembly may have replaced the blend state to account for
  // coverage.
  out.blend = info->blend;
  // The vertex program needs this same value, or the two Varyings structs would differ.
  out.needs_local_coordinates = (info->flags & kPaintNeedsLocalCoordinates) != 0;
}

// ---- Compute programs

std::string ComputeSamplerName(int32_t resource_index) { return absl::StrFormat("resourceSampler_%d", resource_index); }

// Declares the step's resources in list order, numbering them on the way, and then wraps the
// step's body in the entry point. Reordering the list therefore changes the bindings.
void BuildComputeProgram(std::string& out, const ProgramCapabilities& capabilities, const ComputeStep& step) {
  const BindingRules& rules = capabilities.bindings;
  const uint32_t* size = step.workgroup_size();
  absl::StrAppendFormat(&out,
                        "// compute program\nconst workgroupSizeX = %du;\nconst workgroupSizeY = %du;\n"
                        "const workgroupSizeZ = %du;\n",
                        size[0], size[1], size[2]);
  // Textures use their own counter only when rules.textures_in_own_space is set; otherwise they
  // draw numbers from the buffer counter and share group 0 with the buffers.
  int32_t buffers = 0;
  int32_t textures = 0;
  const char* texture_group = rules.textures_in_own_space ? "@group(1)" : "@group(0)";
  for (size_t i = 0; i < step.resources().size(); ++i) {
    const ComputeResource& resource = step.resources()[i];
    if (resource.declaration == nullptr) ReportGraphicsFatalError("compute resource without a declaration");
    switch (resource.kind) {
      case kComputeUniformBuffer:
        absl::StrAppendFormat(&out, "@group(0) @binding(%d) var<uniform> ", buffers++);
        break;
      case kComputeStorageBuffer:
        absl::StrAppendFormat(&out, "@group(0) @binding(%d) var<storage, read_write> ", buffers++);
        break;
      case kComputeWritableTexture:
      case kComputeReadableTexture:
        absl::StrAppendFormat(&out, "%s @binding(%d) var ", texture_group,
                              rules.textures_in_own_space ? textures++ : buffers++);
        break;
      case kComputeSampledTexture: {
        // The name follows the position in the resource list, not the binding, so the body refers
        // to the sampler of resource 3 as resourceSampler_3.
        const std::string sampler = ComputeSamplerName(static_cast<int32_t>(i));
        if (rules.textures_in_own_space) {
          int32_t n = textures++;
          absl::StrAppendFormat(&out, "@group(2) @binding(%d) var %s : sampler;\n@group(1) @binding(%d) var ", n,
                                sampler, n);
        } else if (rules.separate_texture_and_sampler) {
          // The sampler comes first here and the texture second. After one uniform buffer at 0,
          // the sampler gets 1, the texture 2, and the next buffer 3.
          int32_t n = buffers;
          buffers += 2;
          absl::StrAppendFormat(&out, "@group(0) @binding(%d) var %s : sampler;\n@group(0) @binding(%d) var ", n,
                                sampler, n + 1);
        } else {
          // Sampler and texture share one number in different groups, so only a single number is
          // used up.
          int32_t n = buffers++;
          absl::StrAppendFormat(&out, "@group(3) @binding(%d) var %s : sampler;\n@group(0) @binding(%d) var ", n,
                                sampler, n);
        }
        break;
      }
      default:
        out += ";\n";
        continue;
    }
    // The cases above end in an open var, which the resource's declaration completes with the name
    // and type.
    out += resource.declaration;
    out += ";\n";
  }
  absl::StrAppendFormat(&out,
                        "@compute @workgroup_size(workgroupSizeX, workgroupSizeY, workgroupSizeZ)\n"
                        "fn %s(@builtin(global_invocation_id) globalId : vec3<u32>) {\n",
                        ProgramEntryName());
  out += step.ComputeBody();
  out += "}\n";
}

}  // namespace graphics::gpu
