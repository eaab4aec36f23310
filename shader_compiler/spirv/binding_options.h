#ifndef SHADER_COMPILER_SPIRV_BINDING_OPTIONS_H_
#define SHADER_COMPILER_SPIRV_BINDING_OPTIONS_H_

// The binding points the SPIR-V writer's caller maps resources to: checks for keys and points
// given twice, and the table of the bindings that change.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "shader_compiler/core/diagnostic.h"

namespace shc {

struct SpirvBindingPoint {
  uint32_t group = 0;
  uint32_t binding = 0;
  auto operator<=>(const SpirvBindingPoint&) const = default;
};

// An external texture's three destination points: its first plane, plane 0 as the texture's own
// point, and its parameters.
struct SpirvExternalTextureBinding {
  SpirvBindingPoint plane1;
  SpirvBindingPoint plane0;
  SpirvBindingPoint parameters;
};

// One table per resource kind, from the source binding point.
struct SpirvBindingOptions {
  std::map<SpirvBindingPoint, SpirvBindingPoint> uniform;
  std::map<SpirvBindingPoint, SpirvBindingPoint> storage;
  std::map<SpirvBindingPoint, SpirvBindingPoint> texture;
  std::map<SpirvBindingPoint, SpirvBindingPoint> storage_texture;
  std::map<SpirvBindingPoint, SpirvBindingPoint> sampler;
  std::map<SpirvBindingPoint, SpirvExternalTextureBinding> external_texture;
};

struct SpirvBindingChecker {
  std::set<std::string> keys;
  std::set<SpirvBindingPoint> points;
  DiagnosticList diagnostics;
};

// True, with an error, when the key (the point) was given before.
bool CheckDuplicateBindingKey(SpirvBindingChecker& checker, const std::string& key);
bool CheckDuplicateBindingPoint(SpirvBindingChecker& checker, const SpirvBindingPoint& point);

using SpirvBindingRemapping = std::map<SpirvBindingPoint, SpirvBindingPoint>;
// Plane-0 point to (parameters point, plane-1 point).
using SpirvExternalTextureTable = std::map<SpirvBindingPoint, std::pair<SpirvBindingPoint, SpirvBindingPoint>>;

// Adds every plain entry whose destination differs from its source to `remapping`; for each
// external texture, its plane-0 point to `external` and its source to plane 0 when they differ.
void CollectChangedBindings(const SpirvBindingOptions& options, SpirvBindingRemapping& remapping,
                            SpirvExternalTextureTable& external);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_BINDING_OPTIONS_H_
