/*
 * Reports binding keys and points that were given before, and gathers the bindings that move. The
 * two checks share the sets and diagnostics of one checker, so a repeat is found only among calls
 * that pass the same checker. Collecting does not use the checker; it writes into the caller's
 * tables without clearing them first.
 */
#include "shader_compiler/spirv/binding_options.h"

#include <string_view>

namespace shc {
namespace {

constexpr std::string_view kDuplicateKey = "the binding options repeat the key: ";
constexpr std::string_view kDuplicatePoint = "two resources are bound to one binding point: ";
static_assert(kDuplicateKey.size() == 36 && kDuplicatePoint.size() == 46);

void AddError(SpirvBindingChecker& checker, std::string message) {
  Diagnostic diagnostic;
  diagnostic.system = DiagnosticSystem::kTransform;
  diagnostic.message = std::move(message);
  checker.diagnostics.Add(std::move(diagnostic));
}

}  // namespace

bool CheckDuplicateBindingKey(SpirvBindingChecker& checker, const std::string& key) {
  if (checker.keys.insert(key).second) return false;
  AddError(checker, std::string(kDuplicateKey) + key);
  return true;
}

bool CheckDuplicateBindingPoint(SpirvBindingChecker& checker, const SpirvBindingPoint& point) {
  if (checker.points.insert(point).second) return false;
  AddError(checker, std::string(kDuplicatePoint) + std::to_string(point.group) + "," + std::to_string(point.binding));
  return true;
}

void CollectChangedBindings(const SpirvBindingOptions& options, SpirvBindingRemapping& remapping,
                            SpirvExternalTextureTable& external) {
  for (const auto* table : {&options.uniform, &options.storage, &options.texture, &options.storage_texture,
                            &options.sampler}) {
    for (const auto& [from, to] : *table) {
      if (from != to) remapping[from] = to;
    }
  }
  for (const auto& [from, to] : options.external_texture) {
    // Recorded even when nothing moves, because the entry also carries the parameters and plane-1
    // points. With source and plane 0 both at (0,3), `remapping` gets no entry.
    external[to.plane0] = {to.parameters, to.plane1};
    if (from != to.plane0) remapping[from] = to.plane0;
  }
}

}  // namespace shc
