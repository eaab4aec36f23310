/*
 * Turns compiled effect programs into the colour filters and blenders that a drawing pipeline
 * runs. The checked makers test program kind, children and uniform size before an effect is built,
 * and each Read goes back through its maker, so serialized effects meet the same tests. When a
 * pipeline is built, AppendStages fits the uniforms to the destination and hands the program's
 * bytecode stages a callbacks object, through which child effects append their own stages. The
 * working-format effect brackets another filter with conversions into and out of a chosen colour
 * space; the contrast effect is a built-in program wrapped that way.
 */
#include "graphics/effects/program_effects.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "graphics/color/icc_profile.h"
#include "graphics/core/color_space.h"
#include "graphics/core/fatal_error.h"
#include "graphics/effects/program_source.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {

// The weights sum to 1, so the resulting alpha spans 0 to 1: opaque green gives 0.7152. Because
// unpremul comes first, the input's own alpha does not scale the result: half-transparent white,
// held as 0.5 in all four channels, becomes 1 again and gives alpha 1.
const char kLuminanceToAlphaProgram[] = R"(
half4 main(half4 color) {
  half3 c = unpremul(color).rgb;
  return half4(0, 0, 0, saturate(dot(c, half3(0.2126, 0.7152, 0.0722))));
}
)";

// The factor is a slope about a pivot. With factor 3, mode 0 moves a channel at 0.6 to (0.6 - 0.5)
// * 3 + 0.5 = 0.8. Mode 1 works out that move for the luminance and adds the same shift to each
// channel, so 0.6 adds 0.2 and channel differences stay. Mode 2 spreads channels about their mean:
// 0.2, 0.4, 0.6 become -0.2, 0.4, 1, and saturate lifts the first to 0. The uniforms' order is the
// layout MakeContrastAdjustEffect fills.
const char kContrastProgram[] = R"(
uniform float grayscale;
uniform float mode;
uniform float factor;
half4 main(half4 color) {
  half3 c = color.rgb;
  if (grayscale != 0) {
    c = half3(dot(c, half3(0.2126, 0.7152, 0.0722)));
  }
  if (mode == 0) {
    c = (c - 0.5) * factor + 0.5;
  } else if (mode == 1) {
    half l = dot(c, half3(0.2126, 0.7152, 0.0722));
    c = c + ((l - 0.5) * factor + 0.5 - l);
  } else {
    half m = (c.r + c.g + c.b) / 3;
    c = (c - m) * factor + m;
  }
  return half4(saturate(c), color.a);
}
)";

namespace internal {

// The makers call this before storing children, since the callbacks later index both lists with
// one child index and cast each child by the program's declared kind.
bool ChildrenMatch(const EffectProgram& program, const std::vector<RefPtr<Flattenable>>& children) {
  if (children.size() != program.children().size()) return false;
  for (size_t i = 0; i < children.size(); ++i) {
    // A null child fits a slot of any kind; AppendProgramChildStages later reports it as not
    // present.
    if (!children[i]) continue;
    const int32_t kind = ChildKindOfFlattenable(*children[i]);
    if (kind >= 0 && kind != program.children()[i].kind) return false;
  }
  return true;
}

// The return value and present answer different questions: false means the stages could not be
// appended, while present only says whether there is a child at all. The kind is the program's
// declaration and selects the cast, so children must have gone through ChildrenMatch.
bool AppendProgramChildStages(const Flattenable* child, int32_t kind, const StageContext& context,
                              PipelineBuilder* builder, bool* present) {
  *present = child != nullptr;
  // An absent child is no failure: nothing is appended and the caller learns of it from present.
  if (!child) return true;
  StageContext sub = context;
  sub.builder = builder;
  switch (kind) {
    case program::kShaderChild: {
      // The program gives the coordinates: the record says the drawing matrix is applied.
      SourceMatrixRecord record;
      // Identity matrix, marked as already applied, so the shader does not map the program's
      // computed coordinates through the drawing matrix a second time.
      InitSourceMatrixRecord(&record, TransformMatrix());
      record.drawing_matrix_applied = true;
      return static_cast<const PaintShader*>(child)->AppendStagesWithRecord(sub, record);
    }
    // The program may pass the child a colour of any alpha, so the input is not declared opaque.
    case program::kColorFilterChild: return static_cast<const PaintColorFilter*>(child)->AppendStages(sub, false);
    case program::kBlenderChild: return static_cast<const PaintBlender*>(child)->AppendStages(builder);
  }
  return false;
}

// The order is a format shared with ReadProgramEffectParts: text, uniform block, child count,
// children. Null children are written too, which keeps the others at their index. Missing uniforms
// become a zero-length array.
void WriteProgramEffectParts(EffectWriter& writer, const EffectProgram& program, const SharedBytes* uniforms,
                             const std::vector<RefPtr<Flattenable>>& children) {
  writer.WriteString(program.text());
  writer.WriteByteArray(uniforms ? uniforms->data : nullptr, uniforms ? static_cast<uint32_t>(uniforms->size) : 0);
  writer.WriteU32(static_cast<uint32_t>(children.size()));
  for (const RefPtr<Flattenable>& child : children) writer.WriteFlattenable(child.get());
}

// Inverse of WriteProgramEffectParts. The text has to come first, because the program compiled
// from it gives the size of the uniform block and the number and kinds of children expected next.
// The maker decides which kind of program the text is compiled as. On failure program and uniforms
// are left untouched, but children may already hold some entries.
bool ReadProgramEffectParts(EffectReader& reader, EffectProgramMaker maker, RefPtr<EffectProgram>* program,
                            RefPtr<SharedBytes>* uniforms, std::vector<RefPtr<Flattenable>>* children) {
  const std::string_view text = reader.ReadString();
  if (reader.failed()) return false;
  EffectProgramResult made;
  GetCachedEffectProgram(&made, maker, text);
  if (!reader.Validate(made.program != nullptr)) return false;
  const uint64_t size = made.program->uniform_size();
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!reader.ReadByteArray(bytes.data(), static_cast<uint32_t>(size))) return false;
  const uint32_t count = reader.ReadU32();
  // Must precede the loop, which uses the stream's count to index the program's own child list.
  if (!reader.Validate(count == made.program->children().size())) return false;
  // Indexed by ChildKind (shader 0, colour filter 1, blender 2), so the entries must stay in that
  // order.
  static constexpr int32_t kTypes[3] = {kFlattenableShader, kFlattenableColorFilter, kFlattenableBlender};
  for (uint32_t i = 0; i < count; ++i) {
    children->push_back(reader.ReadFlattenable(kTypes[made.program->children()[i].kind]));
    if (reader.failed()) return false;
  }
  *uniforms = MakeSharedBytesCopy(bytes.data(), bytes.size());
  *program = std::move(made.program);
  return true;
}

}  // namespace internal

// ---- The program colour effect ------------------------------------------------------------------------

namespace {

// Gives the pipeline program access to the effect's children while stages are appended. Program
// and children are held by reference, so an instance must not outlive the effect; AppendStages
// keeps it on the stack.
class ColorEffectCallbacks final : public EffectStageCallbacks {
 public:
  ColorEffectCallbacks(const StageContext& context, const EffectProgram& program,
                       const std::vector<RefPtr<Flattenable>>& children)
      : context_(context), program_(program), children_(children) {}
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

// Member order alone would release children, data and program in this sequence, but a vector does
// not promise the order in which its elements die; popping from the back fixes it.
ProgramColorEffect::~ProgramColorEffect() {
  // Children go last first, then the data and the program.
  while (!children_.empty()) children_.pop_back();
  uniforms_ = nullptr;
  program_ = nullptr;
}

RefPtr<PaintColorFilter> MakeProgramColorEffect(RefPtr<EffectProgram> program, RefPtr<SharedBytes> uniform_data,
                                                std::vector<RefPtr<Flattenable>> children) {
  RefPtr<ProgramColorEffect> effect(new ProgramColorEffect());
  effect->program_ = std::move(program);
  // Null data is replaced here, so uniforms_ is non-null in an effect made this way.
  effect->uniforms_ = uniform_data ? std::move(uniform_data) : GetEmptySharedBytes();
  effect->children_ = std::move(children);
  return RefPtr<PaintColorFilter>(effect.release());
}

// Parses the parts, then builds through MakeProgramColorFilter rather than the unchecked maker, so
// kind, children and uniform size are tested again. A refusal is passed to the reader's Validate
// as well as returned as null. The caller receives the released reference.
Flattenable* ProgramColorEffect::Read(EffectReader& reader) {
  RefPtr<EffectProgram> program;
  RefPtr<SharedBytes> uniforms;
  std::vector<RefPtr<Flattenable>> children;
  if (!internal::ReadProgramEffectParts(reader, MakeColorFilterEffectProgram, &program, &uniforms, &children))
    return nullptr;
  RefPtr<PaintColorFilter> effect = MakeProgramColorFilter(*program, std::move(uniforms), std::move(children));
  reader.Validate(effect != nullptr);
  return effect.release();
}

void ProgramColorEffect::Flatten(EffectWriter& writer) const {
  internal::WriteProgramEffectParts(writer, *program_, uniforms_.get(), children_);
}

// Relies on the compiler's analysis bit, set when every return of main keeps the input alpha.
bool ProgramColorEffect::KeepsAlpha() const { return (program_->flags() & program::kKeepsInputAlpha) != 0; }

// Checks that can fail come before the uniforms are prepared: builder and arena, the raster
// backend's language level, then the pipeline form of the program. The opaque hint is unused.
bool ProgramColorEffect::AppendStages(const StageContext& context, bool) const {
  if (!context.builder || !context.arena) return false;
  RefPtr<ProgramCapabilities> raster;
  GetRasterProgramCapabilities(&raster);
  if (!EffectProgramLevelSupported(*raster, *program_)) return false;
  const EffectPipelineProgram* pipeline = GetEffectPipelineProgram(*program_, nullptr);
  if (!pipeline) return false;
  EffectUniformWords words;
  // Colour uniforms are converted to the destination space at this point, so one effect can serve
  // different destinations; the stored block stays as given.
  EffectUniformsForDestination(&words, program_->uniforms(), uniforms_, false, context.destination, context.arena);
  ColorEffectCallbacks callbacks(context, *program_, children_);
  return pipeline->AppendStages(context.builder, context.arena, &callbacks, words.words,
                                static_cast<uint32_t>(words.count));
}

RefPtr<PaintColorFilter> MakeProgramColorFilter(const EffectProgram& program, RefPtr<SharedBytes> uniform_data,
                                                std::vector<RefPtr<Flattenable>> children) {
  if (!program.allows_color_filter()) return nullptr;
  if (!internal::ChildrenMatch(program, children)) return nullptr;
  if (!uniform_data) uniform_data = GetEmptySharedBytes();
  // The size must match exactly. Null data was replaced by the empty block just above, so it
  // passes only for a program without uniform bytes.
  if (uniform_data->size != program.uniform_size()) return nullptr;
  // The cast is there to take a reference: the effect shares ownership of the caller's program
  // instead of copying it.
  return MakeProgramColorEffect(RetainRef(const_cast<EffectProgram*>(&program)), std::move(uniform_data),
                                std::move(children));
}

RefPtr<PaintColorFilter> MakeProgramColorFilterNoChildren(const EffectProgram& program, RefPtr<SharedBytes> uniform_data) {
  return MakeProgramColorFilter(program, std::move(uniform_data), {});
}

// ---- The working-format effect --------------------------------------------------------------------------

RefPtr<PaintColorFilter> MakeWorkingFormatColorEffect(RefPtr<PaintColorFilter> child, const TransferFunction* tf,
                                                      const Matrix3x3* gamut, const int32_t* alpha_type) {
  if (!child) return nullptr;
  if (alpha_type && *alpha_type != kPremulAlphaType && *alpha_type != kUnpremulAlphaType) return nullptr;
  // Rejects an unusable curve when the effect is made, before AppendStages would build a colour
  // space from it.
  if (tf && ClassifyTransferFunction(*tf) == TransferFunctionKind::kInvalid) return nullptr;
  RefPtr<WorkingFormatColorEffect> effect(new WorkingFormatColorEffect());
  effect->child_ = std::move(child);
  if (tf) {
    effect->tf_ = *tf;
    effect->use_destination_tf_ = false;
  }
  if (gamut) {
    effect->gamut_ = *gamut;
    effect->use_destination_gamut_ = false;
  }
  if (alpha_type) {
    effect->alpha_type_ = *alpha_type;
    effect->use_destination_alpha_ = false;
  }
  return RefPtr<PaintColorFilter>(effect.release());
}

// Appends three groups in order: destination to working format, the child, working format back to
// destination. Parts left to the destination are resolved here, per pipeline, not when the effect
// is made. Without a destination, sRGB stands in.
bool WorkingFormatColorEffect::AppendStages(const StageContext& context, bool input_is_opaque) const {
  if (!context.builder || !context.arena) return false;
  const ColorSpace* destination = context.destination;
  RefPtr<ColorSpace> srgb = GetSharedSrgbColorSpace();
  const ColorSpace* dst = destination ? destination : srgb.get();
  TransferFunction tf = tf_;
  Matrix3x3 gamut = gamut_;
  // A destination that cannot express its curve or gamut in this form falls back to the sRGB one,
  // each part separately.
  if (use_destination_tf_ && !GetColorSpaceTransferFunction(dst, &tf)) tf = kSrgbTransferFunction;
  if (use_destination_gamut_ && !GetColorSpaceToXyzD50(dst, &gamut)) gamut = kSrgbToXyzD50;
  RefPtr<ColorSpace> working = MakeColorSpace(tf, gamut);
  if (!working) return false;
  const int32_t alpha = use_destination_alpha_ ? kPremulAlphaType : alpha_type_;
  // The steps hold their curves and matrices by value and live as long as the pipeline: in its
  // arena.
  auto* into = context.arena->Make<ColorTransformSteps>(dst, kPremulAlphaType, working.get(), alpha);
  // Exact mirror of the first conversion. Both ends on the destination side are premultiplied, as
  // the surrounding pipeline holds its colours, whatever alpha type the child works in.
  auto* back = context.arena->Make<ColorTransformSteps>(working.get(), alpha, dst, kPremulAlphaType);
  AppendColorTransformSteps(*into, context.builder);
  StageContext inner = context;
  // The child must see the working space as its destination, or a program's colour uniforms would
  // be converted for a space its input is no longer in.
  inner.destination = working.get();
  if (!child_->AppendStages(inner, input_is_opaque)) return false;
  AppendColorTransformSteps(*back, context.builder);
  return true;
}

// Each optional part is a flag followed by its value only when the flag is true, so Read must
// branch on the same flags in the same order. The curve is written as seven consecutive floats
// starting at g, the matrix as nine.
void WorkingFormatColorEffect::Flatten(EffectWriter& writer) const {
  writer.WriteFlattenable(child_.get());
  writer.WriteBool(!use_destination_tf_);
  if (!use_destination_tf_) writer.WriteScalarArray(&tf_.g, 7);
  writer.WriteBool(!use_destination_gamut_);
  if (!use_destination_gamut_) writer.WriteScalarArray(&gamut_.m[0][0], 9);
  writer.WriteBool(!use_destination_alpha_);
  if (!use_destination_alpha_) writer.WriteI32(alpha_type_);
}

Flattenable* WorkingFormatColorEffect::Read(EffectReader& reader) {
  RefPtr<PaintColorFilter> child = reader.ReadEffect<PaintColorFilter>(kFlattenableColorFilter);
  TransferFunction tf;
  Matrix3x3 gamut;
  int32_t alpha = 0;
  const bool has_tf = reader.ReadBool();
  if (has_tf && !reader.ReadScalarArray(&tf.g, 7)) return nullptr;
  const bool has_gamut = reader.ReadBool();
  if (has_gamut && !reader.ReadScalarArray(&gamut.m[0][0], 9)) return nullptr;
  const bool has_alpha = reader.ReadBool();
  if (has_alpha) alpha = reader.ReadI32();
  // Checked before the maker runs, so values from a failed read are not used to build an effect.
  if (reader.failed()) return nullptr;
  // Parts absent from the stream are passed as null, which leaves their use_destination flags
  // true, as they were when written. A null child or unsupported alpha type is refused by the
  // maker.
  RefPtr<PaintColorFilter> effect = MakeWorkingFormatColorEffect(std::move(child), has_tf ? &tf : nullptr,
                                                                 has_gamut ? &gamut : nullptr, has_alpha ? &alpha : nullptr);
  reader.Validate(effect != nullptr);
  return effect.release();
}

// ---- Built-in programs --------------------------------------------------------------------------------

namespace {

// Built-in text is part of the code, so a compile error is reported as fatal instead of returned.
// Releasing the pointer deliberately gives up its reference, which keeps the program alive for the
// static pointers in the callers.
const EffectProgram* BuiltinProgram(const char* text) {
  EffectProgramResult made;
  GetCachedEffectProgram(&made, MakeColorFilterEffectProgram, text);
  if (!made.program) ReportGraphicsFatalError(std::string("built-in effect program: ") + made.error.c_str());
  return made.program.release();  // kept for the process
}

}  // namespace

RefPtr<PaintColorFilter> MakeBuiltinProgramEffect() {
  // A function-local static is initialised once, even with concurrent first calls, so later
  // effects share one compiled program.
  static const EffectProgram* program = BuiltinProgram(kLuminanceToAlphaProgram);
  return MakeProgramColorFilterNoChildren(*program, GetEmptySharedBytes());
}

RefPtr<PaintColorFilter> MakeContrastAdjustEffect(const ContrastAdjustSettings& settings) {
  if (settings.mode < 0 || settings.mode > 2) return nullptr;
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(settings.amount >= -1.0f && settings.amount <= 1.0f)) return nullptr;
  static const EffectProgram* program = BuiltinProgram(GraphicsString(kContrastProgram).c_str());
  // Holding the amount below 1 keeps the divisor 1 - c above zero. Amount 1 becomes 4095/4096 and
  // gives the factor 8191; 0.5 gives 3, 0 gives 1 (no change), and -1 gives 0, which flattens to
  // the pivot.
  float c = std::min(settings.amount, kContrastAmountMax);
  c = std::max(c, kContrastAmountMin);
  // Order and count follow the program's uniform declarations: grayscale, mode, factor. All three
  // are floats there, so the mode is converted, and the 12 bytes must equal the program's uniform
  // size.
  const float uniforms[3] = {settings.grayscale ? 1.0f : 0.0f, static_cast<float>(settings.mode), (1 + c) / (1 - c)};
  RefPtr<PaintColorFilter> inner = MakeProgramColorFilterNoChildren(*program, MakeSharedBytesCopy(uniforms, sizeof(uniforms)));
  if (!inner) return nullptr;
  const int32_t unpremultiplied = kUnpremulAlphaType;
  // The null gamut keeps the destination's; only the curve and alpha type are fixed. The maker
  // copies both values, so passing the address of a local is fine.
  return MakeWorkingFormatColorEffect(std::move(inner), &kSrgbTransferFunction, nullptr, &unpremultiplied);
}

// ---- Program blenders ---------------------------------------------------------------------------------

namespace {

// Blender counterpart of ColorEffectCallbacks. A blender is given only a builder, so the child
// context is assembled from it and its arena, and no destination space is reported.
class BlenderCallbacks final : public EffectStageCallbacks {
 public:
  BlenderCallbacks(PipelineBuilder* builder, const EffectProgram& program, const std::vector<RefPtr<Flattenable>>& children)
      : program_(program), children_(children) {
    context_.builder = builder;
    context_.arena = builder->arena;
  }
  bool AppendChildStages(int32_t index, PipelineBuilder* builder, bool* present) override {
    return internal::AppendProgramChildStages(children_[static_cast<size_t>(index)].get(),
                                              program_.children()[static_cast<size_t>(index)].kind, context_, builder,
                                              present);
  }
  const ColorSpace* destination() const override { return nullptr; }

 private:
  StageContext context_;
  const EffectProgram& program_;
  const std::vector<RefPtr<Flattenable>>& children_;
};

}  // namespace

// Same tests as MakeProgramColorFilter, but for a program that may act as a blender; a failed test
// returns null before anything is allocated for the blender.
RefPtr<PaintBlender> MakeProgramBlender(const EffectProgram& program, RefPtr<SharedBytes> uniform_data,
                                        std::vector<RefPtr<Flattenable>> children) {
  if (!program.allows_blender() || !internal::ChildrenMatch(program, children)) return nullptr;
  if (!uniform_data) uniform_data = GetEmptySharedBytes();
  if (uniform_data->size != program.uniform_size()) return nullptr;
  RefPtr<ProgramBlender> blender(new ProgramBlender());
  blender->program_ = RetainRef(const_cast<EffectProgram*>(&program));
  blender->uniforms_ = std::move(uniform_data);
  blender->children_ = std::move(children);
  return RefPtr<PaintBlender>(blender.release());
}

// Follows ProgramColorEffect::AppendStages, except that the uniforms are prepared with a null
// destination, since this interface does not carry one.
bool ProgramBlender::AppendStages(PipelineBuilder* builder) const {
  if (!builder || !builder->arena) return false;
  RefPtr<ProgramCapabilities> raster;
  GetRasterProgramCapabilities(&raster);
  if (!EffectProgramLevelSupported(*raster, *program_)) return false;
  const EffectPipelineProgram* pipeline = GetEffectPipelineProgram(*program_, nullptr);
  if (!pipeline) return false;
  EffectUniformWords words;
  EffectUniformsForDestination(&words, program_->uniforms(), uniforms_, false, nullptr, builder->arena);
  BlenderCallbacks callbacks(builder, *program_, children_);
  return pipeline->AppendStages(builder, builder->arena, &callbacks, words.words, static_cast<uint32_t>(words.count));
}

void ProgramBlender::Flatten(EffectWriter& writer) const {
  internal::WriteProgramEffectParts(writer, *program_, uniforms_.get(), children_);
}

// Compiles the text as a blender program, so text whose main does not fit that kind fails while
// reading the parts.
Flattenable* ProgramBlender::Read(EffectReader& reader) {
  RefPtr<EffectProgram> program;
  RefPtr<SharedBytes> uniforms;
  std::vector<RefPtr<Flattenable>> children;
  if (!internal::ReadProgramEffectParts(reader, MakeBlenderEffectProgram, &program, &uniforms, &children)) return nullptr;
  RefPtr<PaintBlender> blender = MakeProgramBlender(*program, std::move(uniforms), std::move(children));
  reader.Validate(blender != nullptr);
  return blender.release();
}

// Both program filter names lead to the same Read, so data stored under either name gives a
// ProgramColorEffect.
void RegisterProgramColorEffectFactories() {
  RegisterFlattenableFactory("ProgramColorFilter", ProgramColorEffect::Read);
  RegisterFlattenableFactory("EffectProgramColorFilter", ProgramColorEffect::Read);
  RegisterFlattenableFactory("WorkingFormatColorEffect", WorkingFormatColorEffect::Read);
}

// Covers the names that GetTypeName returns for the program filter and blender, plus a second
// blender name with the same Read.
void RegisterEffectProgramFactories() {
  RegisterFlattenableFactory("ProgramColorEffect", ProgramColorEffect::Read);
  RegisterFlattenableFactory("ProgramColorSource", ProgramColorSource::Read);
  RegisterFlattenableFactory("ProgramBlender", ProgramBlender::Read);
  RegisterFlattenableFactory("EffectProgramBlender", ProgramBlender::Read);
}

}  // namespace graphics
