// The code generators of the snippet dictionary's entries: expression generators give the expression
// of a node's colour, preamble generators the functions that expression calls. Also the callbacks
// through which runtime-effect code joins the naming scheme, and the samplers some draw steps declare.
#ifndef BRONTILE_GRAPHICS_GPU_SNIPPET_GENERATORS_H_
#define BRONTILE_GRAPHICS_GPU_SNIPPET_GENERATORS_H_

#include <string>

#include "graphics/gpu/program_assembly.h"

namespace graphics::gpu {

// ---- Expression generators

// With children: a call of the node's function (named after the static function) with the prior
// output, destination colour and coordinates; without: the static function and its call arguments.
void StaticFunctionCallExpression(std::string& out, const PaintProgramInfo& info, const SnippetNode& node,
                                  const SnippetCallArgs& args);
// The call of the node's function named after the entry.
void NodeFunctionCallExpression(std::string& out, const PaintProgramInfo& info, const SnippetNode& node,
                                const SnippetCallArgs& args);

// ---- Preamble generators

void ComposeFunctionPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node);
void UniformChildPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node);
void DoubleUniformChildPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node);
void BlendChildrenPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node);
void SampledUniformPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node);
// Three fixed functions: luminance to alpha, inverted colour, premultiplied colour.
void LuminancePreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node);
void InvertPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node);
void PremultiplyPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node);
void ChainChildrenPreamble(std::string& out, const PaintProgramInfo& info, const SnippetNode& node);

// ---- Runtime-effect code

// Handed to the writer of a runtime effect's code, which calls these while it translates the effect.
class EffectCodeCallbacks {
 public:
  EffectCodeCallbacks(const PaintProgramInfo& info, const SnippetNode& node, std::string& preamble)
      : info_(info), node_(node), preamble_(preamble) {}
  virtual ~EffectCodeCallbacks() = default;

  virtual std::string SuffixEffectName(const std::string& name);
  virtual void DefineEffectFunction(const std::string& declaration, const std::string& body, bool is_main);
  virtual void DeclareEffectGlobal(const std::string& text);
  virtual std::string EffectUniformName(const UniformSlot& uniform);
  virtual std::string SampleEffectShader(int32_t child, const std::string& coordinates);
  virtual std::string SampleEffectColorFilter(int32_t child, const std::string& color);
  virtual std::string SampleEffectBlender(int32_t child, const std::string& source, const std::string& destination);

 private:
  std::string ChildExpression(int32_t child, SnippetCallArgs args);
  const PaintProgramInfo& info_;
  const SnippetNode& node_;
  std::string& preamble_;
};

// ---- Draw-step samplers

// Four samplers named "atlas<i>" (or "page<i>"), and one named "mask".
void FourAtlasSamplerDeclarations(std::string& out, const BindingRules& rules, int32_t& binding);
void FourPageSamplerDeclarations(std::string& out, const BindingRules& rules, int32_t& binding);
void OneSamplerDeclaration(std::string& out, const BindingRules& rules, int32_t& binding);

}  // namespace graphics::gpu

#endif  // BRONTILE_GRAPHICS_GPU_SNIPPET_GENERATORS_H_
