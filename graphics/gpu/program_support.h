// What program assembly leans on: the uniform offset calculator of WGSL's two layouts, the varyings
// of a draw step, the blend-formula table with its output writer, the storage-buffer field access,
// and swizzle statements.
#ifndef BRONTILE_GRAPHICS_GPU_PROGRAM_SUPPORT_H_
#define BRONTILE_GRAPHICS_GPU_PROGRAM_SUPPORT_H_

#include <cstdint>
#include <string>

#include "graphics/gpu/program_assembly.h"

namespace graphics::gpu {

// Places uniforms one after another by the alignment and size rules of a layout.
class UniformOffsetCalculator {
 public:
  UniformOffsetCalculator(uint32_t layout, uint32_t offset) : layout_(layout), offset_(offset) {}
  // The offset of the next uniform of `type_code` (array of `array_count` when above 0); the
  // calculator moves past it. A type that cannot live in a buffer ends the process.
  uint32_t Advance(uint32_t type_code, uint32_t array_count);
  uint32_t offset() const { return offset_; }

  // Alignment and size of one value of a type in a buffer (0, 0 for types that cannot).
  static void AlignAndSize(uint32_t type_code, uint32_t& align, uint32_t& size);

 private:
  uint32_t layout_;
  uint32_t offset_;
};

// The varyings struct of a step: the position, the storage index (location 0), the local
// coordinates (location 1) and the step's own varyings from location 2. The input direction also
// declares the module-scope copy of the storage index.
enum class VaryingDirection { kOut, kIn };
void EmitVaryings(std::string& out, const DrawStep& step, VaryingDirection direction, bool use_storage_buffers,
                  bool local_coordinates);

// A blend formula: bits 0-3 the primary output type (signed), 4-7 the secondary output type, 8-13
// the equation, 14-19 the source factor, 20-25 the destination factor, bit 26 writes colour.
using BlendFormula = uint32_t;
// Output types.
enum BlendOutputType : int32_t {
  kOutputNone = 0,
  kOutputCoverage = 1,
  kOutputModulate = 2,
  kOutputSourceAlphaModulate = 3,
  kOutputInverseSourceAlphaModulate = 4,
  kOutputInverseSourceColorModulate = 5,
};
// Factor codes.
enum BlendFactor : uint8_t {
  kFactorZero = 0,
  kFactorOne = 1,
  kFactorSourceColor = 2,
  kFactorInverseSourceColor = 3,
  kFactorDestinationColor = 4,
  kFactorInverseDestinationColor = 5,
  kFactorSourceAlpha = 6,
  kFactorInverseSourceAlpha = 7,
  kFactorDestinationAlpha = 8,
  kFactorInverseDestinationAlpha = 9,
  kFactorSecondaryColor = 12,
  kFactorInverseSecondaryColor = 13,
};
inline constexpr int32_t kFixedBlendModeCount = 15;
// The formula of blend mode 0-14 (clear, source, destination, source-over, destination-over,
// source-in, destination-in, source-out, destination-out, source-atop, destination-atop, xor, plus,
// modulate, screen) with one coverage value, and with one per colour channel. Another mode gives the
// source-over formula.
BlendFormula BlendFormulaWithCoverage(uint32_t blend_mode);
BlendFormula BlendFormulaPerChannelCoverage(uint32_t blend_mode);
inline int32_t PrimaryOutputType(BlendFormula f) { return static_cast<int32_t>(f << 28) >> 28; }
inline int32_t SecondaryOutputType(BlendFormula f) { return static_cast<int32_t>(f << 24) >> 28; }
// Whether a fragment program must declare the secondary output.
inline bool HasSecondaryOutput(BlendFormula f) { return ((f >> 4) & 0xF) != 0; }

// "out.primary = ...;" (and "out.secondary = ...;") for the formula's output types.
void WriteBlendOutputs(std::string& out, BlendFormula formula, const std::string& color);

// `prefix`[`index`].`field`
std::string StorageFieldAccess(const char* prefix, const char* index, const std::string& field);

// The statement that reassigns `variable` through `swizzle`.
std::string SwizzleStatement(const std::string& variable, uint16_t swizzle);

}  // namespace graphics::gpu

#endif  // BRONTILE_GRAPHICS_GPU_PROGRAM_SUPPORT_H_
