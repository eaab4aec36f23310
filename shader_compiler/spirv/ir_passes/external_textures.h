#ifndef SHADER_COMPILER_SPIRV_IR_PASSES_EXTERNAL_TEXTURES_H_
#define SHADER_COMPILER_SPIRV_IR_PASSES_EXTERNAL_TEXTURES_H_

// SPIR-V has no external (multi-planar video) texture: every external texture variable and
// parameter becomes plane 0 and plane 1 (texture_2d<f32>) and an `ExternalTextureParams` uniform
// (the layout of `transforms/back_end_layouts.h`, which the WebGPU side fills). textureDimensions
// reads plane 0; textureSampleBaseClampToEdge and textureLoad call helpers, made once per run, that
// read one plane (RGBA) or two (Y, then UV at half resolution) and convert with `yuv_to_rgb`.

#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/ir.h"
#include "shader_compiler/transforms/external_texture_expansion.h"

namespace shc {

// Names the pass gives: the suffixes of the three values an external texture becomes, and the helpers.
inline constexpr const char* kPlane0Suffix = "_plane0";
inline constexpr const char* kPlane1Suffix = "_plane1";
inline constexpr const char* kParamsSuffix = "_params";
inline constexpr const char* kExternalSampleHelper = "ext_tex_sample_clamp_edges";
inline constexpr const char* kExternalLoadHelper = "ext_tex_load_from_planes";

// Validation, then the expansion. A variable without an entry in `bindings` fails the pass with an
// error naming it, the module untouched.
StageResult<bool> ExpandExternalTextures(IrModule& module, const ExternalTextureBindings& bindings);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_IR_PASSES_EXTERNAL_TEXTURES_H_
