/*
 * Decides whether one entry point of a shader module may serve as a given pipeline stage with the
 * constants the caller supplies. Checks run from the module as a whole down to single constants,
 * and the first failure returns its error, so later steps can rely on what earlier ones
 * established. Everything about the entry point comes from its reflection record; the program
 * itself is only tested for presence. Nothing is modified, and a null result means that every
 * check passed.
 */
#include "webgpu/core/shader_stage.h"

#include <cmath>
#include <limits>
#include <unordered_set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "webgpu/core/binding_resources.h"

namespace webgpu {
namespace {

// The return after the switch covers a value outside the three enumerators, so the error text
// always gets a valid string.
const char* StageName(GpuShaderStage stage) {
  switch (stage) {
    case GpuShaderStage::kVertex: return "Vertex";
    case GpuShaderStage::kFragment: return "Fragment";
    case GpuShaderStage::kCompute: return "Compute";
  }
  return "unknown";
}

// Bounds are inclusive and held as doubles, which represent the 32-bit integer limits exactly. The
// table's order must match the compiler's override type numbering, because the type is used
// directly as the index.
struct ConstantRange {
  const char* name;
  double lowest;
  double highest;
};

// Indexed by the compiler's override type: bool, f32, u32, i32, f16.
constexpr ConstantRange kConstantRanges[] = {
    {"bool", -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"f32", -static_cast<double>(std::numeric_limits<float>::max()),
     static_cast<double>(std::numeric_limits<float>::max())},
    {"u32", 0.0, 4294967295.0},
    {"i32", -2147483648.0, 2147483647.0},
    {"f16", -65504.0, 65504.0},
};

}  // namespace

GpuErrorPtr CheckShaderStage(const GpuDevice& device, const GpuShaderModule& module, const std::string& entry_point,
                             uint32_t constant_count, const WGPUConstantEntry* constants,
                             const GpuLayoutCompatibilityCheck& layout_check, GpuShaderStage expected) {
  if (GpuErrorPtr error = ValidateDeviceObject(&device, &module)) return GPU_PASS_ERROR(std::move(error), kCheckStageModule);
  // Tested before the entry point lookup so that a module without a program is reported as
  // invalid, not as lacking the name.
  if (!module.program())
    return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat("%s is invalid.", static_cast<const GpuApiObjectBase*>(&module)), kCheckStageModule);
  const EntryPointReflection* metadata = module.FindEntryPoint(entry_point);
  if (!metadata)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Entry point \"%s\" doesn't exist in the shader module %s.", entry_point, static_cast<const GpuApiObjectBase*>(&module)),
                     kCheckStageNoEntryPoint);
  // A record can exist and still be unusable; its stored problems are joined into one error, one
  // per line.
  if (!metadata->messages.empty()) {
    std::string text;
    for (const std::string& message : metadata->messages) absl::StrAppend(&text, " - ", message, "\n");
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Entry point \"%s\" is not valid:\n%s", entry_point, text),
                     kCheckStageReflectionMessages);
  }
  if (metadata->stage != expected)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The %s stage of entry point \"%s\" isn't the expected one (%s).",
                                     StageName(metadata->stage), entry_point, StageName(expected)),
                     kCheckStageWrongStage);
  // The layout check is optional: an empty one skips this step. It runs after the stage
  // comparison, so it only sees a record of the expected stage.
  if (layout_check) {
    if (GpuErrorPtr error = layout_check(*metadata)) return GPU_PASS_ERROR(std::move(error), kCheckStageLayout);
  }

  std::unordered_set<std::string> given;
  // Counts the required constants not yet supplied; the loop lowers it, and zero at the end means
  // none is missing.
  size_t required_left = metadata->required_constants.size();
  for (uint32_t i = 0; i < constant_count; ++i) {
    // A null key becomes an empty string, since building a std::string from a null pointer is
    // undefined; it then goes through the same lookup as other keys.
    const std::string key = constants[i].key ? constants[i].key : "";
    const double value = constants[i].value;
    const auto found = metadata->overridable_constants.find(key);
    if (found == metadata->overridable_constants.end())
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Pipeline overridable constant \"%s\" not found in %s.", key, static_cast<const GpuApiObjectBase*>(&module)),
                       kCheckStageUnknownConstant);
    // Needed apart from the range test, because the infinite bounds for bool would let infinities
    // through.
    if (!std::isfinite(value))
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Pipeline overridable constant \"%s\" with value (%f) is not finite in %s.",
                                       key, value, static_cast<const GpuApiObjectBase*>(&module)),
                       kCheckStageConstantNotFinite);
    const uint32_t type = found->second.type;
    // The type indexes the table below, so a value past its end stops the process instead of
    // reading out of bounds.
    CHECK_LT(type, std::size(kConstantRanges));
    const ConstantRange& range = kConstantRanges[type];
    // Only the bounds are tested: for u32, 4294967295 passes, 4294967296 and -1 fail, and a
    // fraction such as 1.5 passes. The negated form also rejects NaN.
    if (!(value >= range.lowest && value <= range.highest))
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Pipeline overridable constant \"%s\" with value (%.17g) is not representable "
                                       "in type (%s).",
                                       key, value, range.name),
                       kCheckStageConstantRange);
    // Must precede the decrement: a repeated required key would otherwise lower the count twice
    // and could hide a missing constant.
    if (given.count(key))
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Pipeline overridable constant \"%s\" is set more than once.", key),
                       kCheckStageDuplicateConstant);
    if (metadata->required_constants.count(key)) --required_left;
    given.insert(key);
  }
  // With a and b required and only a given, the count goes from 2 to 1 and the list reads "b". The
  // names come from an unordered set, so their order in the message is unspecified.
  if (required_left != 0) {
    std::string missing;
    for (const std::string& name : metadata->required_constants) {
      if (given.count(name)) continue;
      absl::StrAppend(&missing, missing.empty() ? "" : ", ", name);
    }
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("There are uninitialized pipeline overridable constants in shader module %s, "
                                     "their identifiers:[%s]",
                                     static_cast<const GpuApiObjectBase*>(&module), missing),
                     kCheckStageMissingConstants);
  }
  return nullptr;
}

}  // namespace webgpu
