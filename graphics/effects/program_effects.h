// Effects defined by effect programs: the colour effect that runs a colour-filter program, the
// blender that runs a blender program, the effect that runs another in a working colour format,
// and the two built-in program effects (luminance to alpha; contrast).
//
// A colour-filter program gets and returns the pipeline's colour: premultiplied in the destination
// space, or in the working format an enclosing working-format effect gives it.
#ifndef BRONTILE_GRAPHICS_EFFECTS_PROGRAM_EFFECTS_H_
#define BRONTILE_GRAPHICS_EFFECTS_PROGRAM_EFFECTS_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "graphics/color/color_math.h"
#include "graphics/core/pixel_conversion.h"
#include "graphics/core/shared_bytes.h"
#include "graphics/effects/effect_program.h"

namespace graphics {

class ProgramColorEffect final : public PaintColorFilter {
 public:
  ~ProgramColorEffect() override;
  static Flattenable* Read(EffectReader& reader);
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "ProgramColorEffect"; }
  void Flatten(EffectWriter& writer) const override;
  bool AppendStages(const StageContext& context, bool input_is_opaque) const override;
  bool KeepsAlpha() const override;

  const EffectProgram& program() const { return *program_; }
  const RefPtr<SharedBytes>& uniform_data() const { return uniforms_; }
  const std::vector<RefPtr<Flattenable>>& children() const { return children_; }

 private:
  friend RefPtr<PaintColorFilter> MakeProgramColorEffect(RefPtr<EffectProgram>, RefPtr<SharedBytes>,
                                                         std::vector<RefPtr<Flattenable>>);
  ProgramColorEffect() = default;
  RefPtr<EffectProgram> program_;
  RefPtr<SharedBytes> uniforms_;
  std::vector<RefPtr<Flattenable>> children_;
};

// Unchecked; MakeProgramColorFilter (effect_program.h) is the checked way in.
RefPtr<PaintColorFilter> MakeProgramColorEffect(RefPtr<EffectProgram> program, RefPtr<SharedBytes> uniform_data,
                                                std::vector<RefPtr<Flattenable>> children);

// Runs `child` on colours converted into a working colour space and alpha type; each part not
// given is the destination's (premultiplied for the alpha type).
class WorkingFormatColorEffect final : public PaintColorFilter {
 public:
  static Flattenable* Read(EffectReader& reader);
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "WorkingFormatColorEffect"; }
  void Flatten(EffectWriter& writer) const override;
  bool AppendStages(const StageContext& context, bool input_is_opaque) const override;

  const PaintColorFilter* child() const { return child_.get(); }
  bool uses_destination_transfer_function() const { return use_destination_tf_; }
  bool uses_destination_gamut() const { return use_destination_gamut_; }
  bool uses_destination_alpha_type() const { return use_destination_alpha_; }
  const TransferFunction& transfer_function() const { return tf_; }
  const Matrix3x3& gamut() const { return gamut_; }
  int32_t alpha_type() const { return alpha_type_; }

 private:
  friend RefPtr<PaintColorFilter> MakeWorkingFormatColorEffect(RefPtr<PaintColorFilter>, const TransferFunction*,
                                                               const Matrix3x3*, const int32_t*);
  WorkingFormatColorEffect() = default;
  RefPtr<PaintColorFilter> child_;
  TransferFunction tf_{};
  bool use_destination_tf_ = true;
  Matrix3x3 gamut_{};
  bool use_destination_gamut_ = true;
  int32_t alpha_type_ = 0;
  bool use_destination_alpha_ = true;
};

// Null without a child, or for an alpha type other than 2 (premultiplied) and 3 (unpremultiplied).
RefPtr<PaintColorFilter> MakeWorkingFormatColorEffect(RefPtr<PaintColorFilter> child, const TransferFunction* tf,
                                                      const Matrix3x3* gamut, const int32_t* alpha_type);

// The built-in parameterless program: the colour's luminance (Rec. 709 weights, of the
// unpremultiplied colour) as alpha over black.
RefPtr<PaintColorFilter> MakeBuiltinProgramEffect();
extern const char kLuminanceToAlphaProgram[];

struct ContrastAdjustSettings {
  uint8_t grayscale = 0;  // first make the colour its luminance
  int32_t mode = 0;       // 0 every channel about 0.5, 1 the luminance, 2 about the channels' mean
  float amount = 0;       // -1 (flat grey) to 1 (hardest)
};
// The amount is held to these before the factor (1 + c) / (1 - c) is made.
inline constexpr float kContrastAmountMin = -1.0f;
inline constexpr float kContrastAmountMax = 1.0f - 1.0f / 4096;
extern const char kContrastProgram[];
// Null for a mode above 2 or an amount outside [-1, 1]. The program runs on unpremultiplied sRGB-
// encoded colours in the destination's gamut.
RefPtr<PaintColorFilter> MakeContrastAdjustEffect(const ContrastAdjustSettings& settings);

// A blender program with its uniforms and children.
class ProgramBlender final : public PaintBlender {
 public:
  static Flattenable* Read(EffectReader& reader);
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "ProgramBlender"; }
  void Flatten(EffectWriter& writer) const override;
  bool AppendStages(PipelineBuilder* builder) const override;
  const EffectProgram& program() const { return *program_; }

 private:
  friend RefPtr<PaintBlender> MakeProgramBlender(const EffectProgram&, RefPtr<SharedBytes>,
                                                 std::vector<RefPtr<Flattenable>>);
  ProgramBlender() = default;
  RefPtr<EffectProgram> program_;
  RefPtr<SharedBytes> uniforms_;
  std::vector<RefPtr<Flattenable>> children_;
};

// Registers the program effect under two further names, and the working-format effect.
void RegisterProgramColorEffectFactories();

namespace internal {
// Appends the stages of an effect child for a program: a shader reads its coordinates from the
// working colour, a colour filter and a blender their inputs as the pipeline holds them.
bool AppendProgramChildStages(const Flattenable* child, int32_t kind, const StageContext& context,
                              PipelineBuilder* builder, bool* present);
// Reads what the program effects write: the program text, the uniform block and the children.
bool ReadProgramEffectParts(EffectReader& reader, EffectProgramMaker maker, RefPtr<EffectProgram>* program,
                            RefPtr<SharedBytes>* uniforms, std::vector<RefPtr<Flattenable>>* children);
void WriteProgramEffectParts(EffectWriter& writer, const EffectProgram& program, const SharedBytes* uniforms,
                             const std::vector<RefPtr<Flattenable>>& children);
// Whether the children fit the program's: their number, and each non-null one's kind.
bool ChildrenMatch(const EffectProgram& program, const std::vector<RefPtr<Flattenable>>& children);
}  // namespace internal

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_PROGRAM_EFFECTS_H_
