// The snippet dictionary: the snippets paints are made of, by id, with the shading library every
// program is compiled with; the paints registered from their keys; and the builder of a paint's
// program plan (its snippet tree, blend mode and flags) from a paint id.
#ifndef BRONTILE_GRAPHICS_GPU_SNIPPET_DICTIONARY_H_
#define BRONTILE_GRAPHICS_GPU_SNIPPET_DICTIONARY_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "graphics/gpu/gpu_helpers.h"
#include "graphics/gpu/program_assembly.h"

namespace graphics::gpu {

// The dictionary's snippet ids. 37 to 51 are the fifteen hardware-blended modes, without code.
enum SnippetId : uint32_t {
  kSnippetPriorOutput = 1,
  kSnippetSolidColor = 2,
  kSnippetPaintColor = 3,
  kSnippetLinearGradient4 = 4,
  kSnippetImage = 5,
  kSnippetBlendShader = 6,
  kSnippetBlendModeBlender = 7,
  kSnippetMatrixColorFilter = 8,
  kSnippetComposeColorFilter = 9,
  kSnippetLocalMatrixShader = 10,
  kSnippetClampShader = 11,
  kSnippetModulateShader = 12,
  kSnippetLumaColorFilter = 13,
  kSnippetInvertColorFilter = 14,
  kSnippetPremulColorFilter = 15,
  kSnippetColorSpaceTransform = 29,
  kSnippetAlphaOnlyPaintColor = 31,
  kSnippetPrimitiveColor = 33,
  kSnippetFixedBlendFirst = 37,  // blend mode 0; mode m is 37 + m
  kSnippetFixedBlendLast = 51,
};
// The key callables append the dictionary's ids.
constexpr bool SameId(uint32_t snippet, int32_t key) { return snippet == static_cast<uint32_t>(key); }
static_assert(SameId(kSnippetSolidColor, kKeySolidColor) && SameId(kSnippetPaintColor, kKeyPaintColor));
static_assert(SameId(kSnippetColorSpaceTransform, kKeyColorSpaceTransform));
static_assert(SameId(kSnippetPrimitiveColor, kKeyPrimitiveColor) && SameId(kSnippetPriorOutput, kKeyPriorOutput));
static_assert(SameId(kSnippetAlphaOnlyPaintColor, kKeyAlphaOnlyPaintColor));
static_assert(SameId(kSnippetFixedBlendFirst + 5, kKeyFixedSourceIn));
static_assert(SameId(kSnippetBlendShader, kKeyBlendShader) && SameId(kSnippetBlendModeBlender, kKeyBlendModeBlender));
static_assert(SameId(kSnippetComposeColorFilter, kKeyComposeColorFilter));

class SnippetDictionary {
 public:
  SnippetDictionary();
  // The entry of `id`, or null.
  const SnippetEntry* Find(uint32_t id) const;
  // Registers the snippet ids of a paint key; returns its paint id (1 and up). Keys with equal ids
  // share one paint id.
  uint32_t RegisterPaint(const Int32List& ids);
  uint32_t RegisterPaint(const std::vector<int32_t>& ids);
  // The ids of a registered paint (empty for an unknown one).
  std::vector<int32_t> PaintIds(uint32_t paint_id) const;

 private:
  std::vector<SnippetEntry> entries_;
  std::vector<bool> present_;
  mutable std::mutex lock_;
  std::vector<std::vector<int32_t>> paints_;
};

// The effects a paint's runtime-effect snippets come from; none are registered yet.
class RuntimeEffectDictionary {};

// The plan of a registered paint: the ids in order, each node followed by its children; node
// indices are the positions. A last root in 37-51 fixes the blend mode (id - 37); a blend-mode
// blender among the roots blends inside the program. Unknown paints and malformed keys end the
// process (paint ids are ours).
std::unique_ptr<PaintProgramInfo> BuildPaintProgramInfo(uint32_t paint_id, const SnippetDictionary& snippets,
                                                        const RuntimeEffectDictionary& effects,
                                                        const char* storage_index);

}  // namespace graphics::gpu

#endif  // BRONTILE_GRAPHICS_GPU_SNIPPET_DICTIONARY_H_
