/*
 * Turns local-matrix wrappers and effect programs into pipeline stages. A draw starts with a fresh
 * matrix record over the drawing matrix; a wrapper only multiplies its matrix into a copy of the
 * record and passes that down, and a program source inverts what has gathered, appends the
 * coordinate stages and then the program's own. Uniform bytes are either fixed when the source is
 * made or asked of a provider at the time of use. A failed append comes back as false and a failed
 * construction as null, but a program source with neither data nor provider ends the process.
 */
#include "graphics/effects/program_source.h"

#include "graphics/core/fatal_error.h"
#include "graphics/effects/image_source.h"
#include "graphics/effects/program_effects.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {

// The record starts with no local matrix and nothing emitted, so the first apply both seeds the
// coordinates and undoes the drawing matrix.
void InitSourceMatrixRecord(SourceMatrixRecord* record, const TransformMatrix& drawing) {
  record->drawing = drawing;
  record->total_local = MakeIdentityMatrix();
  record->pending_local = MakeIdentityMatrix();
  record->total_valid = true;
  record->drawing_matrix_applied = false;
}

void ConcatSourceMatrixRecord(const SourceMatrixRecord& record, SourceMatrixRecord* out, const TransformMatrix& local) {
  // Working on a copy lets `out` be the same object as `record`.
  SourceMatrixRecord result = record;
  // The added matrix goes on the right and so acts on a point first: a scale by 2 joined with a
  // shift by 10 sends x = 1 to 22, not 12.
  ConcatMatrixBefore(&result.total_local, local);
  ConcatMatrixBefore(&result.pending_local, local);
  *out = result;
}

std::optional<SourceMatrixRecord> ApplySourceMatrixRecord(const SourceMatrixRecord& record, const StageContext& context,
                                                          const TransformMatrix& post_inverse) {
  // Once the drawing matrix has been undone, only the local matrices met since then remain to be
  // inverted; before that the whole product drawing x pending is. With a drawing scale of 2 and a
  // pending shift of 10, the total sends x to 2x + 20, so its inverse takes device x = 40 back to
  // 10.
  TransformMatrix total = record.pending_local;
  if (!record.drawing_matrix_applied) {
    total = record.drawing;
    ConcatMatrixBefore(&total, record.pending_local);
  }
  TransformMatrix inverse;
  if (IsIdentity(total)) {
    inverse = MakeIdentityMatrix();
  } else if (!InvertMatrix(total, &inverse)) {
    // This return comes before the first append, so a singular matrix leaves the builder as it
    // was.
    return std::nullopt;
  }
  TransformMatrix mapping = post_inverse;
  ConcatMatrixBefore(&mapping, inverse);
  // Seeding must come before the matrix stages, which work on the coordinates it provides. On a
  // later apply it would overwrite coordinates that are already mapped, hence the flag.
  if (!record.drawing_matrix_applied) AppendPipelineStage(context.builder, kStageSeedCoordinates, nullptr);
  AppendMatrixStages(context.builder, context.arena, mapping);
  SourceMatrixRecord applied = record;
  // The pending matrix is now in the pipeline; clearing it keeps a later apply from inverting it
  // twice. The total keeps the full product.
  applied.pending_local = MakeIdentityMatrix();
  applied.drawing_matrix_applied = true;
  return applied;
}

// The drawing matrix plays no part here, whether applied or not. With p the identity and a pending
// scale of 4, the result is a scale of 1/4.
void GetPendingInverseWith(const SourceMatrixRecord& record, PendingInverse* out, const TransformMatrix& p) {
  TransformMatrix inverse;
  if (!InvertMatrix(record.pending_local, &inverse)) {
    out->matrix = MakeIdentityMatrix();
    out->valid = false;
    return;
  }
  out->matrix = p;
  ConcatMatrixBefore(&out->matrix, inverse);
  out->valid = true;
}

bool AppendRootSourceStages(const PaintShader& source, const StageContext& context, const TransformMatrix& drawing) {
  // Tested before the source is called, so a source entered through here has both a builder and an
  // arena.
  if (!context.builder || !context.arena) return false;
  SourceMatrixRecord record;
  InitSourceMatrixRecord(&record, drawing);
  return source.AppendStagesWithRecord(context, record);
}

// ---- Local-matrix sources -------------------------------------------------------------------------------

RefPtr<PaintShader> MakeLocalMatrixColorSource(RefPtr<PaintShader> source, const TransformMatrix& local) {
  if (!source) return nullptr;
  if (IsIdentity(local)) return source;
  // The default constructor leaves the source null, while methods such as IsOpaque dereference it;
  // both fields are therefore set before the object is handed out.
  RefPtr<LocalMatrixColorSource> wrapped(new LocalMatrixColorSource());
  wrapped->source_ = std::move(source);
  wrapped->matrix_ = local;
  return RefPtr<PaintShader>(wrapped.release());
}

// No stage is appended at this level. Nested wrappers A around B give the innermost source a
// pending matrix of A x B, which it inverts in one go.
bool AppendLocalMatrixSourceStages(const LocalMatrixColorSource& source, const StageContext& context,
                                   const SourceMatrixRecord& record) {
  SourceMatrixRecord inner;
  ConcatSourceMatrixRecord(record, &inner, source.matrix());
  return source.source().AppendStagesWithRecord(context, inner);
}

int32_t LocalMatrixColorSource::DescribeGradient(GradientInformation* info, TransformMatrix* local) const {
  TransformMatrix inner;
  // The inner matrix is asked for only when the caller wants one, and is used only when a gradient
  // was found; otherwise `local` stays untouched.
  const int32_t kind = source_->DescribeGradient(info, local ? &inner : nullptr);
  if (kind != kGradientKindNone && local) {
    *local = matrix_;
    ConcatMatrixBefore(local, inner);
  }
  return kind;
}

bool LocalMatrixColorSource::AppendStagesWithRecord(const StageContext& context, const SourceMatrixRecord& record) const {
  return AppendLocalMatrixSourceStages(*this, context, record);
}

// The nine entries come first and the wrapped source second; Read takes them in the same order, so
// a change here needs the same change there.
void LocalMatrixColorSource::Flatten(EffectWriter& writer) const {
  writer.WriteScalarArray(matrix_.m, 9);
  writer.WriteFlattenable(source_.get());
}

Flattenable* LocalMatrixColorSource::Read(EffectReader& reader) {
  float m[9];
  if (!reader.ReadScalarArray(m, 9)) return nullptr;
  RefPtr<PaintShader> source = reader.ReadEffect<PaintShader>(kFlattenableShader);
  // A wrapper without a source is refused here, before the factory function would turn it into a
  // plain null.
  if (!reader.Validate(source != nullptr)) return nullptr;
  const TransformMatrix matrix = TransformMatrix::FromEntries(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
  // An identity matrix gives back the wrapped source itself, so the result need not be a
  // LocalMatrixColorSource. The release passes the reference to the caller.
  return MakeLocalMatrixColorSource(std::move(source), matrix).release();
}

// Both names lead to the same reader, so data that carries either one is read alike; GetTypeName
// returns the first. The image source factories are registered along with them.
void RegisterLocalMatrixSourceFactories() {
  RegisterFlattenableFactory("LocalMatrixColorSource", LocalMatrixColorSource::Read);
  RegisterFlattenableFactory("LocalMatrixSource", LocalMatrixColorSource::Read);
  RegisterImageSourceFactories();
}

// ---- Program sources ------------------------------------------------------------------------------------

ProgramColorSource::~ProgramColorSource() {
  while (!children_.empty()) children_.pop_back();
  // The children are gone by now, last one first. The provider, the data and the program follow in
  // this order, and the trace is left to the member destructors.
  provider_ = nullptr;
  uniforms_ = nullptr;
  program_ = nullptr;
}

namespace {

// Both ways of making a program source go through this test, because child stages are later looked
// up with one index in both the program's declarations and the child list.
bool ShaderArgumentsFit(const EffectProgram& program, const std::vector<RefPtr<Flattenable>>& children) {
  return program.allows_shader() && internal::ChildrenMatch(program, children);
}

// Lives on the stack for one append: it copies the context but only refers to the program and the
// children, so it must not outlast the source.
class SourceCallbacks final : public EffectStageCallbacks {
 public:
  SourceCallbacks(const StageContext& context, const EffectProgram& program, const std::vector<RefPtr<Flattenable>>& children)
      : context_(context), program_(program), children_(children) {}
  // The index must be valid for both lists. Stages go to the builder passed in, which may differ
  // from the one in the stored context.
  bool AppendChildStages(int32_t index, PipelineBuilder* builder, bool* present) override {
    return internal::AppendProgramChildStages(children_[static_cast<size_t>(index)].get(),
                                              program_.children()[static_cast<size_t>(index)].kind, context_, builder,
                                              present);
  }
  const ColorSpace* destination() const override { return context_.destination; }

 private:
  StageContext context_;
  const EffectProgram& program_;
  const std::vector<RefPtr<Flattenable>>& children_;
};

}  // namespace

RefPtr<PaintShader> MakeProgramShader(const EffectProgram& program, RefPtr<SharedBytes> uniform_data,
                                      std::vector<RefPtr<Flattenable>> children, RefPtr<EffectDebugTrace> trace) {
  if (!ShaderArgumentsFit(program, children)) return nullptr;
  // Null data counts as an empty block, so the size test below accepts it for a program without
  // uniforms and refuses it for one that needs, say, 16 bytes.
  if (!uniform_data) uniform_data = GetEmptySharedBytes();
  if (uniform_data->size != program.uniform_size()) return nullptr;
  RefPtr<ProgramColorSource> source(new ProgramColorSource());
  // The source holds its own reference, so the caller's may end first. The cast is needed because
  // the reference is to a non-const program; program() gives it out as const again.
  source->program_ = RetainRef(const_cast<EffectProgram*>(&program));
  source->uniforms_ = std::move(uniform_data);
  source->children_ = std::move(children);
  source->trace_ = std::move(trace);
  return RefPtr<PaintShader>(source.release());
}

RefPtr<PaintShader> MakeProgramShaderWithProvider(const EffectProgram& program, EffectUniformProvider provider,
                                                  std::vector<RefPtr<Flattenable>> children) {
  // The size of the provider's data cannot be tested yet; that happens on each append. The stored
  // data stays null, which is what makes later calls turn to the provider.
  if (!provider || !ShaderArgumentsFit(program, children)) return nullptr;
  RefPtr<ProgramColorSource> source(new ProgramColorSource());
  source->program_ = RetainRef(const_cast<EffectProgram*>(&program));
  source->provider_ = std::move(provider);
  source->children_ = std::move(children);
  return RefPtr<PaintShader>(source.release());
}

void GetProgramSourceUniforms(const ProgramColorSource& source, RefPtr<SharedBytes>* out, const ColorSpace* destination) {
  // Stored data wins and ignores the destination; only a provider sees it.
  if (source.uniforms_) {
    *out = source.uniforms_;
    return;
  }
  if (!source.provider_) ReportGraphicsFatalError("program source without uniforms or a provider");
  *out = source.provider_(destination);
}

bool AppendProgramSourceStages(const ProgramColorSource& source, const StageContext& context,
                               const SourceMatrixRecord& record) {
  if (!context.builder || !context.arena) return false;
  RefPtr<ProgramCapabilities> raster;
  GetRasterProgramCapabilities(&raster);
  const EffectProgram& program = source.program();
  if (!EffectProgramLevelSupported(*raster, program)) return false;
  const EffectPipelineProgram* pipeline = GetEffectPipelineProgram(program, source.trace());
  if (!pipeline) return false;
  // The support test and the pipeline lookup come first, so their failures leave the builder
  // untouched; a failure further down comes after the coordinate stages are in. Only the success
  // of the apply is used: the children get the context through the callbacks, not the new record.
  std::optional<SourceMatrixRecord> applied = ApplySourceMatrixRecord(record, context, TransformMatrix());
  if (!applied) return false;
  RefPtr<SharedBytes> data;
  GetProgramSourceUniforms(source, &data, context.destination);
  // Stored data had its size checked at construction, but a provider's result is first seen here,
  // and it may be null.
  if (!data || data->size != program.uniform_size()) return false;
  EffectUniformWords words;
  // A provider's data is made for this draw: copy it into the arena.
  EffectUniformsForDestination(&words, program.uniforms(), data, /*always_copy=*/true, context.destination, context.arena);
  SourceCallbacks callbacks(context, program, source.children());
  return pipeline->AppendStages(context.builder, context.arena, &callbacks, words.words, static_cast<uint32_t>(words.count));
}

bool ProgramColorSource::AppendStagesWithRecord(const StageContext& context, const SourceMatrixRecord& record) const {
  return AppendProgramSourceStages(*this, context, record);
}

// A provider cannot be written, so it is asked once with no destination and its bytes are stored
// in its place. Reading therefore gives a source with fixed data, and without the debug trace.
void ProgramColorSource::Flatten(EffectWriter& writer) const {
  RefPtr<SharedBytes> data = uniforms_;
  if (!data) {
    if (!provider_) ReportGraphicsFatalError("program source without uniforms or a provider");
    data = provider_(nullptr);
  }
  internal::WriteProgramEffectParts(writer, *program_, data.get(), children_);
}

Flattenable* ProgramColorSource::Read(EffectReader& reader) {
  RefPtr<EffectProgram> program;
  RefPtr<SharedBytes> uniforms;
  std::vector<RefPtr<Flattenable>> children;
  if (!internal::ReadProgramEffectParts(reader, MakeShaderEffectProgram, &program, &uniforms, &children)) return nullptr;
  RefPtr<PaintShader> shader = MakeProgramShader(*program, std::move(uniforms), std::move(children));
  // Parts that read well can still fail to fit together, for example uniform data of the wrong
  // size; the reader is told, and the null goes back to the caller.
  reader.Validate(shader != nullptr);
  return shader.release();
}

}  // namespace graphics
