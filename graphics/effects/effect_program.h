// Effect programs: per-pixel programs in the effect language (effects/program/), compiled at run
// time and usable as colour filters, shaders or blenders. This layer makes them from text,
// reflects their uniforms and children, keeps the process-wide cache of programs by text, builds
// each program's pipeline program once, converts colour uniforms into the destination space and
// makes colour filters from a program, uniform data and children.
#ifndef BRONTILE_GRAPHICS_EFFECTS_EFFECT_PROGRAM_H_
#define BRONTILE_GRAPHICS_EFFECTS_EFFECT_PROGRAM_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/core/color_space.h"
#include "graphics/core/graphics_string.h"
#include "graphics/core/paint.h"
#include "graphics/core/ref_counted.h"
#include "graphics/core/semaphore_lock.h"
#include "graphics/core/shared_bytes.h"
#include "graphics/effects/program/program.h"
#include "graphics/raster/pipeline_builder.h"
#include "graphics/raster/scratch_arena.h"

namespace graphics {

// The option bytes and word of a compilation.
struct EffectProgramOptions {
  uint8_t force_unoptimized = 0;     // keep the bytecode as written
  uint8_t allow_private_access = 0;  // kinds 8 to 10
  uint32_t max_level = 0;            // the highest language level accepted; 0 any
};

enum EffectUniformFlags : int32_t {
  kUniformArray = 1 << 0,
  kUniformColor = 1 << 1,
  kUniformNumeric = 1 << 4,  // a float or int type of fewer than 32 slots
};

struct EffectUniform {
  std::string name;
  uint64_t offset = 0;
  int32_t type = 0;  // program::ValueTypeCode
  int32_t count = 1;
  int32_t flags = 0;
  uint64_t size_in_bytes() const { return uint64_t(count) * uint64_t(program::ValueTypeSize(type)); }
};

struct EffectChild {
  std::string name;
  int32_t kind = 0;  // program::ChildKind
  int32_t index = 0;
};

enum EffectProgramFlags : uint32_t {
  kEffectUsesSampleCoords = 1u << 0,
  kEffectAllowColorFilter = 1u << 1,
  kEffectAllowShader = 1u << 2,
  kEffectAllowBlender = 1u << 3,
  // Bits 4 to 7: the compiler's analyses (program::ProgramAnalysis).
  kEffectUnoptimized = 1u << 8,
};

class EffectPipelineProgram;
class EffectDebugTrace;

class EffectProgram final : public RefCountedObject {
 public:
  ~EffectProgram() override;

  uint32_t hash() const { return hash_; }
  uint32_t flags() const { return flags_; }
  const std::string& text() const { return compiled_->text; }
  int32_t kind() const { return compiled_->kind; }
  int32_t required_level() const { return compiled_->required_level; }
  const std::vector<EffectUniform>& uniforms() const { return uniforms_; }
  const std::vector<EffectChild>& children() const { return children_; }
  const std::vector<program::SampleUsage>& sample_usages() const { return sample_usages_; }
  const program::CompiledProgram& compiled() const { return *compiled_; }
  // The uniform block's size: the last uniform's end, rounded up to 4.
  uint64_t uniform_size() const;
  bool allows_color_filter() const { return (flags_ & kEffectAllowColorFilter) != 0; }
  bool allows_shader() const { return (flags_ & kEffectAllowShader) != 0; }
  bool allows_blender() const { return (flags_ & kEffectAllowBlender) != 0; }

 private:
  friend void MakeEffectProgramFromCompiled(struct EffectProgramResult*, std::unique_ptr<program::CompiledProgram>,
                                            const EffectProgramOptions&, int32_t);
  friend const EffectPipelineProgram* GetEffectPipelineProgram(const EffectProgram&, EffectDebugTrace*);
  EffectProgram() = default;

  uint32_t hash_ = 0;
  std::unique_ptr<program::CompiledProgram> compiled_;
  mutable std::unique_ptr<EffectPipelineProgram> pipeline_;
  mutable std::atomic<uint8_t> pipeline_once_{0};  // 0 not built, 1 building, 2 built
  std::vector<EffectUniform> uniforms_;
  std::vector<EffectChild> children_;
  std::vector<program::SampleUsage> sample_usages_;
  uint32_t flags_ = 0;
};

struct EffectProgramResult {
  RefPtr<EffectProgram> program;
  GraphicsString error;
};

// Every error text starts with this.
inline constexpr char kEffectErrorPrefix[] = "error: ";

void MakeEffectProgram(EffectProgramResult* out, std::string_view text, const EffectProgramOptions& options,
                       int32_t kind);
void MakeEffectProgramFromCompiled(EffectProgramResult* out, std::unique_ptr<program::CompiledProgram> compiled,
                                   const EffectProgramOptions& options, int32_t kind);
void MakeColorFilterEffectProgram(EffectProgramResult* out, std::string_view text, const EffectProgramOptions& options);
void MakeShaderEffectProgram(EffectProgramResult* out, std::string_view text, const EffectProgramOptions& options);
void MakeBlenderEffectProgram(EffectProgramResult* out, std::string_view text, const EffectProgramOptions& options);

// ---- The process-wide cache of programs by text ---------------------------------------------------

struct EffectProgramCache {
  struct Entry {
    uint64_t key = 0;
    RefPtr<EffectProgram> program;
    Entry* previous = nullptr;  // toward the most recently used end
    Entry* next = nullptr;
  };
  struct Slot {
    uint32_t hash = 0;  // 0: empty (a hash of 0 is stored as 1)
    Entry* entry = nullptr;
  };
  struct Table {
    int32_t count = 0;
    int32_t capacity = 0;
    std::vector<Slot> slots;
  };
  int32_t limit = 11;
  Table table;
  Entry* most_recent = nullptr;
  Entry* least_recent = nullptr;
  int32_t count = 0;
  SemaphoreLock lock;
};

EffectProgramCache& GetEffectProgramCache();
// The cache key of a text: its 64-bit byte hash.
uint64_t EffectProgramKey(std::string_view text);
// With the cache's lock held. A hit moves the entry to the most recently used end.
EffectProgramCache::Entry* FindCachedEffectProgram(EffectProgramCache* cache, uint64_t key);
void InsertCachedEffectProgram(EffectProgramCache* cache, uint64_t key, RefPtr<EffectProgram> program);
void ResizeEffectCacheTable(EffectProgramCache::Table* table, int32_t capacity);

using EffectProgramMaker = void (*)(EffectProgramResult* out, std::string_view text, const EffectProgramOptions& options);
// The program of `text` from the cache, or made with `maker` (default options) and cached.
void GetCachedEffectProgram(EffectProgramResult* out, EffectProgramMaker maker, std::string_view text);

// ---- Back-end capabilities ------------------------------------------------------------------------

class ProgramCapabilities final : public RefCountedObject {
 public:
  explicit ProgramCapabilities(int32_t level = 0) : level_(level) {}
  int32_t level() const { return level_; }

 private:
  friend void SetProgramCapabilitiesLevel(ProgramCapabilities*, const void*);
  int32_t level_;
};

bool EffectProgramLevelSupported(const ProgramCapabilities& capabilities, const EffectProgram& program);
// The raster back end's, level 0.
void GetRasterProgramCapabilities(RefPtr<ProgramCapabilities>* out);
// A GPU back end's shader-capability record: a leading i32 version, then byte flags. Level 1 when
// the version is above 3 and flags 2, 4 and 5 (of the bytes after it, counting from 1) are set.
void SetProgramCapabilitiesLevel(ProgramCapabilities* capabilities, const void* shader_caps);

// ---- Pipeline programs ------------------------------------------------------------------------------

// Records what the stage computed for one chosen pixel, for program authors.
class EffectDebugTrace final : public RefCountedObject {
 public:
  EffectDebugTrace(int32_t x, int32_t y) : x_(x), y_(y) {}
  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  // Each run over the chosen pixel appends its result.
  std::vector<std::array<float, 4>> results() const;
  void Record(const float rgba[4]);

 private:
  int32_t x_, y_;
  mutable SemaphoreLock lock_;
  std::vector<std::array<float, 4>> results_;
};

// What a pipeline program asks of whoever appends it.
class EffectStageCallbacks {
 public:
  virtual ~EffectStageCallbacks() = default;
  // Appends child `index`'s stages to `builder`: they read the child's input from the working
  // colour (a shader its coordinates in r and g, a blender its destination in the destination
  // colour) and leave the child's premultiplied colour in the working colour. A null child
  // answers true and appends nothing (`present` false).
  virtual bool AppendChildStages(int32_t index, PipelineBuilder* builder, bool* present) = 0;
  // The destination colour space (null: sRGB).
  virtual const ColorSpace* destination() const = 0;
};

class EffectPipelineProgram {
 public:
  EffectPipelineProgram(const program::CompiledProgram* program, RefPtr<EffectDebugTrace> trace)
      : program_(program), trace_(std::move(trace)) {}
  const program::CompiledProgram& program() const { return *program_; }
  // Appends the stage that runs the program. `uniforms` (`uniform_words` words) must outlive the
  // pipeline. False when the program does not check out against them and its children, or a
  // child cannot append its stages.
  bool AppendStages(PipelineBuilder* builder, ScratchArena* arena, EffectStageCallbacks* callbacks,
                    const float* uniforms, uint32_t uniform_words) const;

 private:
  const program::CompiledProgram* program_;
  RefPtr<EffectDebugTrace> trace_;
};

// The program's pipeline program, built on first use by whichever thread asks first (optimised
// with up to 50 passes unless the program was compiled unoptimised).
const EffectPipelineProgram* GetEffectPipelineProgram(const EffectProgram& program, EffectDebugTrace* trace);

// ---- Uniforms ---------------------------------------------------------------------------------------

// The uniform data with its colour uniforms converted from the standard colour space into
// `color_space` (unpremultiplied): four floats for type code 3, three (alpha 1) otherwise. The
// given data itself when nothing changes.
void ConvertColorUniforms(RefPtr<SharedBytes>* out, const std::vector<EffectUniform>& uniforms,
                          const RefPtr<SharedBytes>& data, const ColorSpace* color_space);
struct EffectUniformWords {
  const float* words = nullptr;
  size_t count = 0;
};
// The data as words for a pipeline; copied into the arena when converted or when asked.
void EffectUniformsForDestination(EffectUniformWords* out, const std::vector<EffectUniform>& uniforms,
                                  const RefPtr<SharedBytes>& data, bool always_copy, const ColorSpace* color_space,
                                  ScratchArena* arena);
// `count` words from the arena; 2^30 or more ends the process.
float* AllocArenaWords(ScratchArena* arena, size_t count);

// ---- Effects from programs ----------------------------------------------------------------------------

// Null unless the program is usable as a colour filter, the children match its children in number
// and kind (a null child matches any), and the data is exactly the uniform block's size.
RefPtr<PaintColorFilter> MakeProgramColorFilter(const EffectProgram& program, RefPtr<SharedBytes> uniform_data,
                                                std::vector<RefPtr<Flattenable>> children);
RefPtr<PaintColorFilter> MakeProgramColorFilterNoChildren(const EffectProgram& program, RefPtr<SharedBytes> uniform_data);
// A blender from a blender program, checked the same way.
RefPtr<PaintBlender> MakeProgramBlender(const EffectProgram& program, RefPtr<SharedBytes> uniform_data,
                                        std::vector<RefPtr<Flattenable>> children);

// The child kind a flattenable counts as (-1: any).
int32_t ChildKindOfFlattenable(const Flattenable& effect);

// Registers the program effects' factories (colour effect, colour source, blender).
void RegisterEffectProgramFactories();

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_EFFECT_PROGRAM_H_
