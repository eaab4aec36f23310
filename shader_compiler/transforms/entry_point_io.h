#ifndef SHADER_COMPILER_TRANSFORMS_ENTRY_POINT_IO_H_
#define SHADER_COMPILER_TRANSFORMS_ENTRY_POINT_IO_H_

// Lowers the inputs and outputs of every entry point into the form one target language expects.
// The entry point's function stays as an ordinary inner function (same body and parameters, its
// interface attributes gone); a new entry point, the wrapper, gathers the inputs, calls the inner
// function and delivers the outputs.

#include <cstdint>

#include "shader_compiler/transforms/transform.h"

namespace shc {

class AstAttribute;

// How inputs and outputs reach the wrapper (the writers that run the pass rely on the values).
enum class InterfaceStyle : uint32_t {
  // Module-scope variables of the in and out address spaces.
  kModuleVariables = 0,
  // As kModuleVariables, builtins named after the GLSL built-in variables; the wrapper is `main`.
  kGlslModuleVariables = 1,
  // Builtin inputs become wrapper parameters, the other inputs members of an input structure; the
  // outputs are members of a structure the wrapper returns.
  kStructWithBuiltinParameters = 2,
  // Every input a member of an input structure; outputs as kStructWithBuiltinParameters.
  kStruct = 3,
};

// The value of `sample_mask_override` that asks for no extra sample-mask output.
inline constexpr uint32_t kNoSampleMaskOverride = 0xFFFFFFFF;

// The pass's configuration.
class EntryPointIoConfig final : public Castable<EntryPointIoConfig, TransformData> {
  SHC_CLASS_INFO(EntryPointIoConfig, TransformData);

 public:
  explicit EntryPointIoConfig(InterfaceStyle style, uint32_t sample_mask = kNoSampleMaskOverride,
                              bool point_size = false)
      : interface_style(style), sample_mask_override(sample_mask), add_point_size(point_size) {}
  InterfaceStyle interface_style;
  // Any value but kNoSampleMaskOverride gives every fragment entry point a sample-mask output of
  // that value.
  uint32_t sample_mask_override;
  // Gives every vertex entry point a point-size output of 1.0.
  bool add_point_size;
};

// The pass. Skips a program none of whose entry points needs a change; without its configuration
// record the result carries an error of the transform system.
class EntryPointIoLowering final : public Castable<EntryPointIoLowering, Transform> {
  SHC_CLASS_INFO(EntryPointIoLowering, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

// True for the attributes that belong to a shader interface: builtin, interpolate, invariant,
// location and index. False for null.
bool IsShaderIoAttribute(const AstAttribute* attribute);

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_ENTRY_POINT_IO_H_
