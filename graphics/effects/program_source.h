// Colour sources and the matrix record they append their stages under: the record carries the
// drawing matrix and the local matrices met on the way down through wrapping sources, and turns
// them into mapping stages when a source needs its coordinates. The local-matrix source adds a
// matrix; the program source is a shader defined by an effect program.
#ifndef BRONTILE_GRAPHICS_EFFECTS_PROGRAM_SOURCE_H_
#define BRONTILE_GRAPHICS_EFFECTS_PROGRAM_SOURCE_H_

#include <functional>
#include <optional>
#include <vector>

#include "graphics/core/paint.h"
#include "graphics/core/source_matrix_record.h"
#include "graphics/effects/effect_program.h"

namespace graphics {

void InitSourceMatrixRecord(SourceMatrixRecord* record, const TransformMatrix& drawing);
// `out` = the record with `local` after its local matrices (in the total and the pending one).
void ConcatSourceMatrixRecord(const SourceMatrixRecord& record, SourceMatrixRecord* out, const TransformMatrix& local);
// Appends the stages that put the source's coordinates in r and g (seeding device positions unless
// the drawing matrix was applied before); the record after it, or none when the matrix to invert
// is singular.
std::optional<SourceMatrixRecord> ApplySourceMatrixRecord(const SourceMatrixRecord& record, const StageContext& context,
                                                          const TransformMatrix& post_inverse);
struct PendingInverse {
  TransformMatrix matrix;
  bool valid = false;
};
// p x inverse(pending local); the identity and not valid when the pending matrix is singular.
void GetPendingInverseWith(const SourceMatrixRecord& record, PendingInverse* out, const TransformMatrix& p);
// The entry for a paint's source: a fresh record over the drawing matrix.
bool AppendRootSourceStages(const PaintShader& source, const StageContext& context, const TransformMatrix& drawing);

class LocalMatrixColorSource final : public PaintShader {
 public:
  static Flattenable* Read(EffectReader& reader);
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "LocalMatrixColorSource"; }
  void Flatten(EffectWriter& writer) const override;
  bool IsOpaque() const override { return source_->IsOpaque(); }
  bool AppendStages(const StageContext& context, const TransformMatrix& matrix) const override {
    return AppendRootSourceStages(*this, context, matrix);
  }
  bool AppendStagesWithRecord(const StageContext& context, const SourceMatrixRecord& record) const override;
  bool LuminanceColor(uint32_t* argb) const override { return source_->LuminanceColor(argb); }
  // The wrapped source's answer, its local matrix under this one.
  int32_t DescribeGradient(GradientInformation* info, TransformMatrix* local) const override;
  const TransformMatrix& matrix() const { return matrix_; }
  const PaintShader& source() const { return *source_; }

 private:
  friend RefPtr<PaintShader> MakeLocalMatrixColorSource(RefPtr<PaintShader>, const TransformMatrix&);
  LocalMatrixColorSource() = default;
  RefPtr<PaintShader> source_;
  TransformMatrix matrix_;
};

// The source under `local`; the source itself for the identity, null without one.
RefPtr<PaintShader> MakeLocalMatrixColorSource(RefPtr<PaintShader> source, const TransformMatrix& local);
bool AppendLocalMatrixSourceStages(const LocalMatrixColorSource& source, const StageContext& context,
                                   const SourceMatrixRecord& record);

// Makes uniform data for a destination when a source keeps none of its own.
using EffectUniformProvider = std::function<RefPtr<SharedBytes>(const ColorSpace* destination)>;

class ProgramColorSource final : public PaintShader {
 public:
  ~ProgramColorSource() override;
  static Flattenable* Read(EffectReader& reader);
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "ProgramColorSource"; }
  void Flatten(EffectWriter& writer) const override;
  bool AppendStages(const StageContext& context, const TransformMatrix& matrix) const override {
    return AppendRootSourceStages(*this, context, matrix);
  }
  bool AppendStagesWithRecord(const StageContext& context, const SourceMatrixRecord& record) const override;
  const EffectProgram& program() const { return *program_; }
  const std::vector<RefPtr<Flattenable>>& children() const { return children_; }
  EffectDebugTrace* trace() const { return trace_.get(); }

 private:
  friend RefPtr<PaintShader> MakeProgramShader(const EffectProgram&, RefPtr<SharedBytes>, std::vector<RefPtr<Flattenable>>,
                                               RefPtr<EffectDebugTrace>);
  friend RefPtr<PaintShader> MakeProgramShaderWithProvider(const EffectProgram&, EffectUniformProvider,
                                                           std::vector<RefPtr<Flattenable>>);
  friend void GetProgramSourceUniforms(const ProgramColorSource&, RefPtr<SharedBytes>*, const ColorSpace*);
  ProgramColorSource() = default;
  RefPtr<EffectProgram> program_;
  RefPtr<EffectDebugTrace> trace_;
  RefPtr<SharedBytes> uniforms_;
  EffectUniformProvider provider_;
  std::vector<RefPtr<Flattenable>> children_;
};

// Null unless the program is usable as a shader, the children fit and the data is the uniform
// block's size.
RefPtr<PaintShader> MakeProgramShader(const EffectProgram& program, RefPtr<SharedBytes> uniform_data,
                                      std::vector<RefPtr<Flattenable>> children, RefPtr<EffectDebugTrace> trace = nullptr);
RefPtr<PaintShader> MakeProgramShaderWithProvider(const EffectProgram& program, EffectUniformProvider provider,
                                                  std::vector<RefPtr<Flattenable>> children);
// The stored data, or the provider's for the destination. A source with neither is a fault of the
// caller that ends the process.
void GetProgramSourceUniforms(const ProgramColorSource& source, RefPtr<SharedBytes>* out, const ColorSpace* destination);
bool AppendProgramSourceStages(const ProgramColorSource& source, const StageContext& context,
                               const SourceMatrixRecord& record);

// Registers the local-matrix source's factory (under two names).
void RegisterLocalMatrixSourceFactories();

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_PROGRAM_SOURCE_H_
