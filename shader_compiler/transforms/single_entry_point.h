#ifndef SHADER_COMPILER_TRANSFORMS_SINGLE_ENTRY_POINT_H_
#define SHADER_COMPILER_TRANSFORMS_SINGLE_ENTRY_POINT_H_

// Keeps one entry point and what it uses: the functions it calls and the module-scope variables
// and overrides it (or they) refer to. Other entry points, functions, variables and overrides go,
// as do aliases of arrays sized by a dropped override; types, constants, assertions and directives
// stay. A kept override without an id attribute gets one with its resolved id, and the entry point
// is moved after every other declaration.

#include <string>

#include "shader_compiler/transforms/transform.h"

namespace shc {

// The pass's configuration: the entry point's name; empty keeps the module's first entry point.
class EntryPointSelectionConfig final : public Castable<EntryPointSelectionConfig, TransformData> {
  SHC_CLASS_INFO(EntryPointSelectionConfig, TransformData);

 public:
  explicit EntryPointSelectionConfig(std::string name) : entry_point(std::move(name)) {}
  std::string entry_point;
};

// Skips a program with nothing to remove (or, without a name, without entry points); a name no
// entry point has is an error of the result.
class SingleEntryPointSelection final : public Castable<SingleEntryPointSelection, Transform> {
  SHC_CLASS_INFO(SingleEntryPointSelection, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

// The pass itself (what Apply runs), for callers without a pass manager.
TransformResult ApplySingleEntryPointSelection(const ShaderProgram& source, const TransformDataSet& inputs);

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_SINGLE_ENTRY_POINT_H_
