// Entry points and the workgroup size.
#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_reader/parser.h"

namespace shc {

// Reads the workgroup size and the entry points from a SPIR-V module and leaves them in
// workgroup_size_ and entry_points_. The built-in search has to run before CollectEntryPoints,
// since a nonzero workgroup_size_.id there overrides the LocalSize modes, and an id of zero means
// that the module has no such built-in. ReadWorkgroupComponent resolves one component at a time,
// and the && chain stops at the first that fails. Problems are reported through Fail(), and both
// passes return early when an earlier step has already cleared success_.
bool SpirvReaderParser::FindWorkgroupSizeBuiltin() {
  if (!success_) return false;
  workgroup_size_ = WorkgroupSizeRecord{};
  for (const auto& annotation : module_->annotations()) {
    if (annotation->opcode() != spv::OpDecorate || annotation->NumInOperands() < 3) continue;
    if (annotation->GetSingleWordInOperand(1) != spv::DecorationBuiltIn ||
        annotation->GetSingleWordInOperand(2) != spv::BuiltInWorkgroupSize) {
      continue;
    }
    // The search goes on after a match, so if several ids carry the decoration the last one in
    // module order is kept.
    workgroup_size_.id = annotation->GetSingleWordInOperand(0);
  }
  if (workgroup_size_.id == 0) return true;
  const spv::Instruction* definition = def_use_->GetDef(workgroup_size_.id);
  if (!definition) return Fail() << "the WorkgroupSize built-in has no definition";
  if (definition->opcode() != spv::OpConstantComposite && definition->opcode() != spv::OpSpecConstantComposite) {
    return Fail() << "the WorkgroupSize built-in must be a constant composite or a specialization constant composite "
                     "of three integers: "
                  << spv::Disassemble(*definition);
  }
  workgroup_size_.type_id = definition->type_id();
  const spv::Type* vector = types_->GetType(workgroup_size_.type_id);
  if (!vector || vector->kind != spv::TypeKind::kVector || definition->NumInOperands() != 3) {
    return Fail() << "the WorkgroupSize built-in must be a vector of three integers: "
                  << spv::Disassemble(*definition);
  }
  workgroup_size_.component_type_id = vector->element_type_id;
  return ReadWorkgroupComponent(*definition, 0, &workgroup_size_.x_id, &workgroup_size_.x_value) &&
         ReadWorkgroupComponent(*definition, 1, &workgroup_size_.y_id, &workgroup_size_.y_value) &&
         ReadWorkgroupComponent(*definition, 2, &workgroup_size_.z_id, &workgroup_size_.z_value);
}

// Follows operand `index` (0 to 2) of the composite to a scalar constant of a single literal word.
// A specialization constant contributes its default, so the recorded size is the one that holds
// when nothing is overridden. The two outputs are written on success only.
bool SpirvReaderParser::ReadWorkgroupComponent(const spv::Instruction& composite, uint32_t index,
                                               uint32_t* component_id, uint32_t* value) {
  const uint32_t id = composite.GetSingleWordInOperand(index);
  const spv::Instruction* definition = def_use_->GetDef(id);
  if (definition && (definition->opcode() == spv::OpSpecConstant || definition->opcode() == spv::OpConstant) &&
      definition->NumInOperands() == 1) {
    *component_id = id;
    *value = definition->GetSingleWordInOperand(0);
    return true;
  }
  return Fail() << "WorkgroupSize component " << index << " is not a scalar constant: "
                << (definition ? spv::Disassemble(*definition) : std::string("no definition"));
}

// Rebuilds entry_points_, which maps a function id to the records of the entry points that run it.
// LocalSize modes are gathered first because they are separate instructions, tied to an entry
// point by its function id alone.
bool SpirvReaderParser::CollectEntryPoints() {
  if (!success_) return false;
  entry_points_.clear();
  std::unordered_map<uint32_t, std::array<uint32_t, 3>> local_sizes;
  for (const auto& mode : module_->execution_modes()) {
    if (mode->opcode() != spv::OpExecutionMode || mode->NumInOperands() < 2) continue;
    if (mode->GetSingleWordInOperand(1) != spv::ExecutionModeLocalSize) continue;
    if (mode->NumInOperands() != 5) {
      return Fail() << "LocalSize needs three literal operands: " << spv::Disassemble(*mode);
    }
    // For operands %4 LocalSize 8 4 1 this stores {8, 4, 1} under key 4. A second LocalSize for
    // the same function replaces the first.
    local_sizes[mode->GetSingleWordInOperand(0)] = {mode->GetSingleWordInOperand(2), mode->GetSingleWordInOperand(3),
                                                    mode->GetSingleWordInOperand(4)};
  }
  for (const auto& entry_point : module_->entry_points()) {
    if (entry_point->NumInOperands() < 3) continue;
    const uint32_t model = entry_point->GetSingleWordInOperand(0);
    const uint32_t function_id = entry_point->GetSingleWordInOperand(1);
    const std::string name = OperandLiteralString(*entry_point, entry_point->FirstInOperand() + 2);
    if (!SpirvReaderNamer::IsValidIdentifier(name)) {
      return Fail() << "the entry point's name cannot be used as an identifier: " << name;
    }
    EntryPointRecord record;
    record.name = name;
    // Several entry points may name one function. The first record owns the inner function and
    // derives its name; later records reuse that name with owns_inner_function false, so one
    // function id keeps a single inner function.
    std::vector<EntryPointRecord>& records = entry_points_[function_id];
    if (!records.empty()) {
      record.owns_inner_function = false;
      record.inner_name = records.front().inner_name;
    } else {
      record.owns_inner_function = true;
      record.inner_name = namer_.MakeDerivedName(name);
    }
    if (record.inner_name.empty()) SHC_ICE() << "the inner function of entry point '" << name << "' has no name";
    if (record.inner_name == name) {
      SHC_ICE() << "the inner function of entry point '" << name << "' has the entry point's own name";
    }
    // The interface: operands after the name, whose operand index follows the string's words.
    for (size_t i = entry_point->FirstInOperand() + 3; i < entry_point->NumOperands(); ++i) {
      const uint32_t id = entry_point->GetSingleWordOperand(i);
      const spv::Instruction* definition = def_use_->GetDef(id);
      if (!definition || definition->opcode() != spv::OpVariable) continue;
      // Variables of storage classes other than Input and Output are left out, and an id listed
      // twice is recorded once.
      const uint32_t storage_class = definition->GetSingleWordInOperand(0);
      std::vector<uint32_t>* list = storage_class == spv::StorageClassInput    ? &record.inputs
                                    : storage_class == spv::StorageClassOutput ? &record.outputs
                                                                               : nullptr;
      if (list && std::find(list->begin(), list->end(), id) == list->end()) list->push_back(id);
    }
    // Sorting by id makes the lists independent of the order in which the module names its
    // interface.
    std::sort(record.inputs.begin(), record.inputs.end());
    std::sort(record.outputs.begin(), record.outputs.end());
    record.stage = enum_converter_.ToPipelineStage(model);
    if (record.stage == PipelineStage::kCompute && success_) {
      // The built-in takes precedence: with a WorkgroupSize of (4, 4, 1) and a LocalSize of 8 8 1,
      // the record gets 4, 4, 1. With neither, the record keeps the values it was constructed
      // with.
      if (workgroup_size_.id != 0) {
        record.workgroup_size[0] = workgroup_size_.x_value;
        record.workgroup_size[1] = workgroup_size_.y_value;
        record.workgroup_size[2] = workgroup_size_.z_value;
      } else if (const auto found = local_sizes.find(function_id); found != local_sizes.end()) {
        std::copy(found->second.begin(), found->second.end(), record.workgroup_size);
      }
    }
    records.push_back(std::move(record));
  }
  return success_;
}

}  // namespace shc
