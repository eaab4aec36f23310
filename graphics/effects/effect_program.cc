/*
 * Turns effect source text into programs, caches them by text and runs them as a single stage of a
 * pixel pipeline. The Make functions compile text for a colour filter, shader or blender, and
 * MakeEffectProgramFromCompiled wraps the result with its flags, children and uniform offsets.
 * GetCachedEffectProgram puts a hash table and a recency list, guarded by one lock, in front of
 * that. For drawing, GetEffectPipelineProgram prepares a program once,
 * EffectUniformsForDestination supplies the uniform words, and AppendStages ties both to the child
 * programs in a context that Run uses for each batch of pixels.
 */
#include "graphics/effects/effect_program.h"

#include <cstring>
#include <mutex>
#include <thread>

#include "graphics/core/fatal_error.h"
#include "graphics/core/hash.h"
#include "graphics/core/pixel_conversion.h"
#include "graphics/effects/program/interpreter.h"

namespace graphics {

namespace {

constexpr int32_t kPipelineOptimizationPasses = 50;

uint32_t HashProgram(std::string_view text, const EffectProgramOptions& options) {
  uint32_t hash = HashBytes32(text.data(), text.size(), 0);
  hash = HashBytes32(&options.force_unoptimized, 1, hash);
  hash = HashBytes32(&options.allow_private_access, 1, hash);
  return HashBytes32(&options.max_level, 4, hash);
}

void Fail(EffectProgramResult* out, const std::string& message) {
  out->program = nullptr;
  out->error = MakeFormattedString("%s%s", kEffectErrorPrefix, message.c_str());
}

}  // namespace

EffectProgram::~EffectProgram() = default;

uint64_t EffectProgram::uniform_size() const {
  if (uniforms_.empty()) return 0;
  const EffectUniform& last = uniforms_.back();
  // Uniforms are laid out in order, so the last one ends the block. Its end is rounded up to a
  // multiple of 4: 28 stays 28, and 29 would give 32.
  return (last.offset + last.size_in_bytes() + 3) & ~uint64_t{3};
}

void MakeEffectProgram(EffectProgramResult* out, std::string_view text, const EffectProgramOptions& options,
                       int32_t kind) {
  program::CompileSettings settings;
  settings.unoptimized = options.force_unoptimized != 0;
  settings.max_level = options.max_level;
  program::CompileResult compiled = program::CompileProgram(text, kind, settings);
  if (!compiled.program) {
    Fail(out, compiled.error);
    return;
  }
  MakeEffectProgramFromCompiled(out, std::move(compiled.program), options, kind);
}

void MakeEffectProgramFromCompiled(EffectProgramResult* out, std::unique_ptr<program::CompiledProgram> compiled,
                                   const EffectProgramOptions& options, int32_t kind) {
  uint32_t usable;
  if (program::IsColorFilterKind(kind)) usable = kEffectAllowColorFilter;
  else if (program::IsShaderKind(kind)) usable = kEffectAllowShader;
  else if (program::IsBlenderKind(kind)) usable = kEffectAllowBlender;
  else ReportGraphicsFatalError("effect program of kind " + std::to_string(kind));
  if (usable == kEffectAllowColorFilter) {
    RefPtr<ProgramCapabilities> raster;
    GetRasterProgramCapabilities(&raster);
    // Colour filters are held to the level of the raster capabilities at creation. The other kinds
    // are not checked here; EffectProgramLevelSupported compares them with a given set of
    // capabilities.
    if (compiled->required_level > raster->level()) {
      Fail(out, "colour filters cannot use language level " + std::to_string(compiled->required_level));
      return;
    }
  }
  RefPtr<EffectProgram> effect(new EffectProgram());
  // Bits 4 to 7 of the analysis are passed on unchanged as effect flags; its other bits are masked
  // off.
  uint32_t flags = usable | (options.force_unoptimized ? uint32_t{kEffectUnoptimized} : 0u) | (compiled->analysis & 0xF0u);
  if (compiled->main_has_coordinates && compiled->main_uses_coordinates) flags |= kEffectUsesSampleCoords;
  for (const program::ChildInfo& child : compiled->children) {
    effect->children_.push_back({child.name, child.kind, child.index});
    // Pushed together with the child, so a child and its usage share an index.
    effect->sample_usages_.push_back(child.usage);
  }
  // Uniforms are packed without padding in the order the compiler lists them: one of 12 bytes
  // followed by one of 4 get offsets 0 and 12.
  uint64_t offset = 0;
  for (const program::UniformInfo& u : compiled->uniforms) {
    EffectUniform uniform;
    uniform.name = u.name;
    uniform.type = u.type_code;
    uniform.count = u.count;
    uniform.offset = offset;
    uniform.flags = (u.is_array ? kUniformArray : 0) | (u.is_color ? kUniformColor : 0) | kUniformNumeric;
    offset += uniform.size_in_bytes();
    effect->uniforms_.push_back(uniform);
  }
  // The text is read from the compiled program, so this has to come before the move below.
  effect->hash_ = HashProgram(compiled->text, options);
  effect->flags_ = flags;
  effect->compiled_ = std::move(compiled);
  out->program = std::move(effect);
  out->error = GraphicsString();
}

void MakeColorFilterEffectProgram(EffectProgramResult* out, std::string_view text, const EffectProgramOptions& options) {
  MakeEffectProgram(out, text, options,
                    options.allow_private_access ? program::kPrivateColorFilterProgram : program::kColorFilterProgram);
}
void MakeShaderEffectProgram(EffectProgramResult* out, std::string_view text, const EffectProgramOptions& options) {
  MakeEffectProgram(out, text, options, options.allow_private_access ? program::kPrivateShaderProgram : program::kShaderProgram);
}
void MakeBlenderEffectProgram(EffectProgramResult* out, std::string_view text, const EffectProgramOptions& options) {
  MakeEffectProgram(out, text, options,
                    options.allow_private_access ? program::kPrivateBlenderProgram : program::kBlenderProgram);
}

// ---- Cache ----------------------------------------------------------------------------------------------

namespace {

uint32_t SlotHashOf(uint64_t key) {
  const uint32_t hash = HashBytes32(&key, 8, 0);
  // A hash of 0 marks an empty slot, so a key that hashes to 0 is given 1 instead.
  return hash ? hash : 1;
}

// Open addressing that probes downward and wraps from slot 0 to the top. With capacity 4, hash 5
// tries slots 1, 0, 3 and 2. The capacity has to be a power of two for the mask to work. A slot
// with the same key is pointed at the new entry and the count stays as it is.
void InsertSlot(EffectProgramCache::Table* table, EffectProgramCache::Entry* entry) {
  const uint32_t hash = SlotHashOf(entry->key);
  int32_t index = static_cast<int32_t>(hash & static_cast<uint32_t>(table->capacity - 1));
  for (int32_t step = 0; step < table->capacity; ++step) {
    EffectProgramCache::Slot& slot = table->slots[index];
    if (slot.hash == 0) {
      slot = {hash, entry};
      ++table->count;
      return;
    }
    if (slot.hash == hash && slot.entry->key == entry->key) {
      slot.entry = entry;
      return;
    }
    index = index == 0 ? table->capacity - 1 : index - 1;
  }
}

int32_t FindSlot(const EffectProgramCache::Table& table, uint64_t key) {
  if (table.capacity == 0) return -1;
  const uint32_t hash = SlotHashOf(key);
  int32_t index = static_cast<int32_t>(hash & static_cast<uint32_t>(table.capacity - 1));
  for (int32_t step = 0; step < table.capacity; ++step) {
    const EffectProgramCache::Slot& slot = table.slots[index];
    // An empty slot ends the search, which is why removal must not leave a gap within a probe run.
    if (slot.hash == 0) return -1;
    if (slot.hash == hash && slot.entry->key == key) return index;
    index = index == 0 ? table.capacity - 1 : index - 1;
  }
  return -1;
}

// Removes a slot, moving later members of its probe run up so lookups still find them.
void EraseSlot(EffectProgramCache::Table* table, int32_t index) {
  const int32_t mask = table->capacity - 1;
  table->slots[index] = {};
  --table->count;
  int32_t hole = index;
  for (int32_t i = (index - 1) & mask;; i = (i - 1) & mask) {
    EffectProgramCache::Slot& slot = table->slots[i];
    if (slot.hash == 0) break;
    const int32_t home = static_cast<int32_t>(slot.hash & static_cast<uint32_t>(mask));
    // The slot may fill the hole when the hole lies on its probe path (from home downward).
    const int32_t distance_to_slot = (home - i) & mask;
    const int32_t distance_to_hole = (home - hole) & mask;
    // Take capacity 8, a hole at 5 and an entry in slot 4. If its home is 5, the distances are 0
    // to the hole and 1 to the slot, so it moves up. If its home is 4, they are 7 and 0, and it
    // stays, because a search from 4 downward would never visit slot 5.
    if (distance_to_hole < distance_to_slot) {
      table->slots[hole] = slot;
      slot = {};
      hole = i;
    }
  }
}

// The entry must be in the list: for one without neighbours this empties both ends of the list.
void Unlink(EffectProgramCache* cache, EffectProgramCache::Entry* entry) {
  if (entry->previous) entry->previous->next = entry->next;
  else cache->most_recent = entry->next;
  if (entry->next) entry->next->previous = entry->previous;
  else cache->least_recent = entry->previous;
  entry->previous = entry->next = nullptr;
}

void LinkFront(EffectProgramCache* cache, EffectProgramCache::Entry* entry) {
  entry->previous = nullptr;
  entry->next = cache->most_recent;
  if (cache->most_recent) cache->most_recent->previous = entry;
  cache->most_recent = entry;
  if (!cache->least_recent) cache->least_recent = entry;
}

}  // namespace

EffectProgramCache& GetEffectProgramCache() {
  static EffectProgramCache* cache = new EffectProgramCache();
  return *cache;
}

uint64_t EffectProgramKey(std::string_view text) { return HashBytes(text.data(), text.size(), 0); }

// Moves the entries into a table of the new size, a power of two with room for all of them. Each
// slot is placed again because its home depends on the capacity, and InsertSlot counts them up
// from 0. The entries themselves and their order of use are not touched.
void ResizeEffectCacheTable(EffectProgramCache::Table* table, int32_t capacity) {
  std::vector<EffectProgramCache::Slot> old = std::move(table->slots);
  table->slots.assign(static_cast<size_t>(capacity), {});
  table->capacity = capacity;
  table->count = 0;
  for (const EffectProgramCache::Slot& slot : old)
    if (slot.hash != 0) InsertSlot(table, slot.entry);
}

// A hit also moves the entry to the front of the recency list, so even a lookup changes the cache
// and needs the lock. The returned entry may be deleted by a later insertion, so it is to be used
// only while the lock is held.
EffectProgramCache::Entry* FindCachedEffectProgram(EffectProgramCache* cache, uint64_t key) {
  const int32_t index = FindSlot(cache->table, key);
  if (index < 0) return nullptr;
  EffectProgramCache::Entry* entry = cache->table.slots[index].entry;
  Unlink(cache, entry);
  LinkFront(cache, entry);
  return entry;
}

// Expects the lock to be held and the key to be absent, which GetCachedEffectProgram checks just
// before the call.
void InsertCachedEffectProgram(EffectProgramCache* cache, uint64_t key, RefPtr<EffectProgram> program) {
  auto* entry = new EffectProgramCache::Entry();
  entry->key = key;
  entry->program = std::move(program);
  EffectProgramCache::Table& table = cache->table;
  // Grows once the table is three quarters full, which leaves empty slots to end searches. An
  // empty table starts at 4 slots, and with 3 of those used the next insertion doubles it to 8.
  if (4 * table.count >= 3 * table.capacity) ResizeEffectCacheTable(&table, table.capacity ? 2 * table.capacity : 4);
  InsertSlot(&table, entry);
  LinkFront(cache, entry);
  ++cache->count;
  // The new entry is at the front by now, so older ones go first. The slot must be erased before
  // the entry is deleted, since lookups read the key through it. Callers that hold a reference to
  // an evicted program keep it.
  while (cache->count > cache->limit) {
    EffectProgramCache::Entry* victim = cache->least_recent;
    Unlink(cache, victim);
    const int32_t index = FindSlot(table, victim->key);
    if (index >= 0) EraseSlot(&table, index);
    --cache->count;
    delete victim;
  }
}

void GetCachedEffectProgram(EffectProgramResult* out, EffectProgramMaker maker, std::string_view text) {
  EffectProgramCache& cache = GetEffectProgramCache();
  const uint64_t key = EffectProgramKey(text);
  {
    SemaphoreLockHolder hold(cache.lock);
    if (EffectProgramCache::Entry* entry = FindCachedEffectProgram(&cache, key)) {
      out->program = entry->program;
      out->error = GraphicsString();
      return;
    }
  }
  // Compiled outside the lock: two threads may both compile a text; the later one's program
  // replaces the earlier one's in the cache.
  maker(out, text, EffectProgramOptions{});
  // Failures are not cached, so a text with an error is compiled again on the next request.
  if (!out->program) return;
  SemaphoreLockHolder hold(cache.lock);
  if (EffectProgramCache::Entry* entry = FindCachedEffectProgram(&cache, key)) {
    entry->program = out->program;
    return;
  }
  InsertCachedEffectProgram(&cache, key, out->program);
}

// ---- Capabilities ---------------------------------------------------------------------------------------

bool EffectProgramLevelSupported(const ProgramCapabilities& capabilities, const EffectProgram& program) {
  return capabilities.level() >= program.required_level();
}

void GetRasterProgramCapabilities(RefPtr<ProgramCapabilities>* out) {
  static ProgramCapabilities* raster = new ProgramCapabilities(0);
  *out = RetainRef(raster);
}

void SetProgramCapabilitiesLevel(ProgramCapabilities* capabilities, const void* shader_caps) {
  // The block is read by position: a 32-bit version at offset 0, then flag bytes from offset 4, of
  // which those at offsets 5, 7 and 8 count. Level 1 needs a version above 3 and all three flags;
  // version 3 gives level 0 whatever the flags say.
  const auto* bytes = static_cast<const uint8_t*>(shader_caps);
  int32_t version;
  std::memcpy(&version, bytes, 4);
  const uint8_t* flags = bytes + 4;
  capabilities->level_ = (version > 3 && flags[1] && flags[3] && flags[4]) ? 1 : 0;
}

// ---- Debug traces --------------------------------------------------------------------------------------

std::vector<std::array<float, 4>> EffectDebugTrace::results() const {
  SemaphoreLockHolder hold(lock_);
  return results_;
}

void EffectDebugTrace::Record(const float rgba[4]) {
  SemaphoreLockHolder hold(lock_);
  // Keeps the first 1024 colours and drops later ones, so a trace cannot grow without limit.
  if (results_.size() < 1024) results_.push_back({rgba[0], rgba[1], rgba[2], rgba[3]});
}

// ---- Pipeline programs ----------------------------------------------------------------------------------

namespace {

using program::kProgramLanes;
using program::Lanes;
// Batches are copied between pixel channels and program slots as whole Lanes, which needs both to
// have the same width.
static_assert(program::kProgramLanes == kHighPrecisionBatch);

// What the program stage keeps: the program, its uniforms, its children's sub-programs and the
// colour conversions of the destination.
struct EffectStageContext final : PipelineCallbackContext, program::ProgramHost {
  EffectStageContext(const program::CompiledProgram& program, const ColorSpace* destination)
      : program(program),
        frame(program),
        to_linear(destination, kUnpremulAlphaType, GetSharedLinearSrgbColorSpace().get(), kUnpremulAlphaType),
        from_linear(GetSharedLinearSrgbColorSpace().get(), kUnpremulAlphaType, destination, kUnpremulAlphaType) {}

  const program::CompiledProgram& program;
  program::ProgramFrame frame;
  const float* uniforms = nullptr;
  std::vector<const PipelineStagePair*> children;  // null: no child
  ColorTransformSteps to_linear, from_linear;
  EffectDebugTrace* trace = nullptr;
  HighPrecisionPixels* pixels = nullptr;  // the batch being run

  // Runs a child on a batch of its own at the same pixel position, so the parent's channels are
  // not disturbed. The first four inputs become the working colour and inputs 4 to 7 the
  // destination, so a blender passes 8. Channels without an input stay 0.
  void EvalChild(int32_t index, const Lanes* in, int32_t count, Lanes* out) override {
    const PipelineStagePair* child = children[static_cast<size_t>(index)];
    const int32_t kind = program.children[static_cast<size_t>(index)].kind;
    if (!child) {
      // No child: a shader gives transparent black, a colour filter its input, a blender the source.
      for (int c = 0; c < 4; ++c)
        for (size_t l = 0; l < kProgramLanes; ++l)
          out[c][l] = kind == program::kShaderChild ? 0.0f : in[c][l];
      return;
    }
    HighPrecisionPixels q{};
    q.x = pixels->x;
    q.y = pixels->y;
    q.count = pixels->count;
    float* working[4] = {q.r, q.g, q.b, q.a};
    float* destination[4] = {q.dr, q.dg, q.db, q.da};
    for (int32_t c = 0; c < count && c < 4; ++c) std::memcpy(working[c], in[c], sizeof(Lanes));
    for (int32_t c = 4; c < count; ++c) std::memcpy(destination[c - 4], in[c], sizeof(Lanes));
    RunHighPrecisionProgram(child, q);
    for (int c = 0; c < 4; ++c) std::memcpy(out[c], working[c], sizeof(Lanes));
  }
  // Converts one lane at a time with alpha fixed at 1, and writes three channels, leaving a fourth
  // output untouched. Each lane is read in full before it is written, so in and out may be the
  // same.
  static void Convert(const ColorTransformSteps& steps, const Lanes* in, Lanes* out) {
    for (size_t l = 0; l < kProgramLanes; ++l) {
      float rgba[4] = {in[0][l], in[1][l], in[2][l], 1};
      steps.Apply(rgba);
      for (int c = 0; c < 3; ++c) out[c][l] = rgba[c];
    }
  }
  void ToLinearSrgb(const Lanes* in, Lanes* out) override { Convert(to_linear, in, out); }
  void FromLinearSrgb(const Lanes* in, Lanes* out) override { Convert(from_linear, in, out); }

  static void Run(HighPrecisionPixels& p, PipelineCallbackContext* self) {
    auto* context = static_cast<EffectStageContext*>(self);
    Lanes* s = context->frame.slots();
    const int32_t kind = context->program.kind;
    float* working[4] = {p.r, p.g, p.b, p.a};
    float* destination[4] = {p.dr, p.dg, p.db, p.da};
    // A shader finds its coordinates in the red and green channels on entry, and they go to slots
    // 0 and 1. A colour filter gets its input colour in slots 0 to 3, and a blender also gets the
    // destination in slots 4 to 7.
    if (program::IsShaderKind(kind)) {
      std::memcpy(s[0], p.r, sizeof(Lanes));
      std::memcpy(s[1], p.g, sizeof(Lanes));
    } else {
      for (int c = 0; c < 4; ++c) std::memcpy(s[c], working[c], sizeof(Lanes));
      if (program::IsBlenderKind(kind))
        for (int c = 0; c < 4; ++c) std::memcpy(s[4 + c], destination[c], sizeof(Lanes));
    }
    // Has to be set before the program runs, because EvalChild takes the pixel position from it.
    // The frame and this pointer belong to the context, so it can serve only one batch at a time.
    context->pixels = &p;
    program::RunProgram(context->program, context->uniforms, context, &context->frame);
    const int32_t result = context->program.result_slot;
    for (int c = 0; c < 4; ++c) std::memcpy(working[c], s[result + c], sizeof(Lanes));
    if (EffectDebugTrace* trace = context->trace) {
      // Records the result if the traced pixel lies in this batch. With a batch starting at x 16
      // and a trace at x 18, the colour comes from lane 2.
      if (static_cast<size_t>(trace->y()) == p.y && static_cast<size_t>(trace->x()) >= p.x &&
          static_cast<size_t>(trace->x()) < p.x + p.count) {
        const size_t lane = static_cast<size_t>(trace->x()) - p.x;
        const float rgba[4] = {p.r[lane], p.g[lane], p.b[lane], p.a[lane]};
        trace->Record(rgba);
      }
    }
  }
};

}  // namespace

bool EffectPipelineProgram::AppendStages(PipelineBuilder* builder, ScratchArena* arena, EffectStageCallbacks* callbacks,
                                         const float* uniforms, uint32_t uniform_words) const {
  if (!builder || !arena || !callbacks) return false;
  const int32_t child_count = static_cast<int32_t>(program_->children.size());
  std::string error;
  // Comes before anything is built, since EvalChild and Run index children and slots without
  // checks of their own.
  if (!program::VerifyProgram(*program_, uniform_words, child_count, &error)) return false;
  auto* context = arena->MakeDestroyed<EffectStageContext>(*program_, callbacks->destination());
  context->run = EffectStageContext::Run;
  // The uniforms are not copied, so the words have to stay alive as long as the pipeline may run.
  context->uniforms = uniforms;
  context->trace = trace_.get();
  for (int32_t i = 0; i < child_count; ++i) {
    PipelineBuilder child(arena);
    bool present = false;
    if (!callbacks->AppendChildStages(i, &child, &present)) return false;
    const PipelineStagePair* compiled = nullptr;
    if (present) {
      compiled = CompileHighPrecisionProgram(&child);
      if (!compiled) return false;
    }
    // An absent child is added as null, which keeps the list in step with the program's child
    // indexes and lets EvalChild supply a default.
    context->children.push_back(compiled);
  }
  // Converted to the callback base first: the context has two bases, whose addresses may differ
  // from its own, and Run casts back from this one. As this is the only stage added to the
  // caller's builder, that builder is unchanged when an earlier step returns false.
  AppendPipelineStage(builder, kStageCallback, static_cast<PipelineCallbackContext*>(context));
  return true;
}

const EffectPipelineProgram* GetEffectPipelineProgram(const EffectProgram& program, EffectDebugTrace* trace) {
  uint8_t expected = 0;
  // pipeline_once_ goes from 0 to 1 while one caller builds, then to 2 when ready. The others wait
  // for the 2, whose release store makes pipeline_ visible to their acquire load. Optimizing
  // changes the compiled program in place, so it must happen once and before anyone uses it. The
  // trace passed by the building caller is the one kept.
  if (program.pipeline_once_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    if (!(program.flags_ & kEffectUnoptimized))
      program::OptimizeProgram(program.compiled_.get(), kPipelineOptimizationPasses);
    program.pipeline_ = std::make_unique<EffectPipelineProgram>(program.compiled_.get(), RetainRef(trace));
    program.pipeline_once_.store(2, std::memory_order_release);
  } else {
    while (program.pipeline_once_.load(std::memory_order_acquire) != 2) std::this_thread::yield();
  }
  return program.pipeline_.get();
}

// ---- Uniforms ---------------------------------------------------------------------------------------------

void ConvertColorUniforms(RefPtr<SharedBytes>* out, const std::vector<EffectUniform>& uniforms,
                          const RefPtr<SharedBytes>& data, const ColorSpace* color_space) {
  *out = data;
  if (!color_space || !data) return;
  const ColorTransformSteps steps(GetSharedSrgbColorSpace().get(), kUnpremulAlphaType, color_space, kUnpremulAlphaType);
  // When the spaces need no conversion, the output goes on sharing the original data.
  if (!steps.HasAnyStep()) return;
  RefPtr<SharedBytes> copy;
  for (const EffectUniform& u : uniforms) {
    if (!(u.flags & kUniformColor)) continue;
    // A uniform reaching past the end of the data is skipped and its bytes stay as they are.
    if (u.offset + u.size_in_bytes() > data->size) continue;
    // The data is shared, so it is copied before the first change, and only if some colour uniform
    // needs one. The const_cast below writes to this private copy.
    if (!copy) copy = MakeSharedBytesCopy(data->data, data->size);
    uint8_t* bytes = static_cast<uint8_t*>(const_cast<void*>(copy->data));
    const int components = u.type == program::kFloat4Type ? 4 : 3;
    const uint64_t stride = static_cast<uint64_t>(program::ValueTypeSize(u.type));
    for (int32_t i = 0; i < u.count; ++i) {
      // A colour of three components leaves alpha at 1 for the conversion, and only its three
      // floats are written back. Array elements lie one stride apart.
      float rgba[4] = {0, 0, 0, 1};
      std::memcpy(rgba, bytes + u.offset + i * stride, components * 4);
      steps.Apply(rgba);
      std::memcpy(bytes + u.offset + i * stride, rgba, components * 4);
    }
  }
  if (copy) *out = std::move(copy);
}

float* AllocArenaWords(ScratchArena* arena, size_t count) {
  // The limit keeps the byte count below 4 GiB: the largest accepted count, 2^30 - 1 words, takes
  // 2^32 - 4 bytes. A count of 0 still allocates one word.
  if (count >= (size_t{1} << 30)) ReportGraphicsFatalError("too many uniform words");
  return static_cast<float*>(arena->Allocate(std::max<size_t>(count, 1) * 4, 4));
}

void EffectUniformsForDestination(EffectUniformWords* out, const std::vector<EffectUniform>& uniforms,
                                  const RefPtr<SharedBytes>& data, bool always_copy, const ColorSpace* color_space,
                                  ScratchArena* arena) {
  RefPtr<SharedBytes> converted = data;
  if (color_space) ConvertColorUniforms(&converted, uniforms, data, color_space);
  const size_t size = converted ? converted->size : 0;
  // Converted data is held only by a local reference, so it must be copied into the arena before
  // this function returns. Without conversion or always_copy the result points straight into data,
  // and the caller has to keep that alive while the words are in use.
  if (converted.get() != data.get() || always_copy) {
    float* words = AllocArenaWords(arena, size / 4);
    // Copies whole words only; with 10 bytes of data, 2 words are copied and the last 2 bytes are
    // left out.
    if (size) std::memcpy(words, converted->data, size / 4 * 4);
    *out = {words, size / 4};
    return;
  }
  *out = {size ? static_cast<const float*>(converted->data) : nullptr, size / 4};
}

int32_t ChildKindOfFlattenable(const Flattenable& effect) {
  switch (effect.GetFlattenableType()) {
    case kFlattenableShader: return program::kShaderChild;
    case kFlattenableColorFilter: return program::kColorFilterChild;
    case kFlattenableBlender: return program::kBlenderChild;
    // -1 tells the caller that the object cannot be a child of an effect program.
    default: return -1;
  }
}

}  // namespace graphics
