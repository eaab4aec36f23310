/*
 * Drives a SPIR-V binary through validation, module building, the module-level passes and function
 * emission. `ParseBinary` wraps these steps and also turns internal compiler errors into failures.
 * `BuildToolsModule` must run before `TranslateModule`, since it provides the module, its analyses
 * and the callee-first `function_order_` that `TranslateFunctions` follows. The passes hand data
 * on through members: names go into the namer, source locations, import sets and entry point
 * records into maps and sets keyed by instruction or id. `success_` is shared by these steps: once
 * it is false, a pass that tests it on entry returns false without doing work.
 */
#include "shader_compiler/spirv_reader/parser.h"

#include <spirv-tools/libspirv.hpp>

#include <utility>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_reader/function_emitter.h"

namespace shc {
namespace {

// The name of a GLSL.std.450 import, exactly.
constexpr std::string_view kGlslStd450 = "GLSL.std.450";
// Imports whose name starts with this are ignored with every instruction of theirs.
constexpr std::string_view kNonSemanticPrefix = "NonSemantic.";

}  // namespace

// `fail_stream_` is given the addresses of `success_` and `errors_`, and `namer_` and
// `enum_converter_` are constructed from `fail_stream_`. Members are initialised in the order the
// class declares them, not in the order of this list, so keep those declarations in that sequence.
SpirvReaderParser::SpirvReaderParser(std::vector<uint32_t> words)
    : words_(std::move(words)),
      fail_stream_(&success_, &errors_),
      namer_(fail_stream_),
      enum_converter_(fail_stream_) {
  // The lambda captures `this`, which stays valid because the parser can be neither copied nor
  // moved.
  message_consumer_ = [this](spv_message_level_t level, const char*, const spv_position_t& position,
                             const char* message) { OnToolsMessage(level, position, message); };
}

SpirvReaderParser::~SpirvReaderParser() {
  // The module and its analyses go before the tools context they were read with.
  module_.reset();
}

void SpirvReaderParser::OnToolsMessage(spv_message_level_t level, const spv_position_t& position,
                                       const char* message) {
  // Warnings, information and debug messages must not reach `Fail()`, which would reject a module
  // that is merely warned about.
  if (level != SPV_MSG_FATAL && level != SPV_MSG_INTERNAL_ERROR && level != SPV_MSG_ERROR) return;
  Fail() << "invalid SPIR-V (instruction " << static_cast<uint64_t>(position.index) << "): "
         << (message ? message : "");
}

bool SpirvReaderParser::ParseBinary() {
  // An internal error on the way is a failure even when the raising code went on.
  InternalCompilerErrorCount internal_errors;
  const bool passed = ParseBinaryPasses();
  if (internal_errors.count() != 0) {
    Fail() << "internal compiler error while reading the SPIR-V module:";
    // `Fail()` has already cleared the flag and begun the message, so the details are appended to
    // the same text through `fail_stream_`.
    for (const std::string& message : internal_errors.messages()) fail_stream_ << "\n  " << message;
    return false;
  }
  return passed && success_;
}

bool SpirvReaderParser::ParseBinaryPasses() {
  spvtools::SpirvTools validator(SpirvToolsContext::kTargetEnvironment);
  validator.SetMessageConsumer(message_consumer_);
  if (!success_) return false;
  if (!skip_validation_ && !validator.Validate(words_)) {
    // A validator error normally arrives through `OnToolsMessage`, which has then cleared
    // `success_` and recorded a precise message. The general text is added only when the validator
    // refused the words without reporting an error.
    if (success_) Fail() << "the binary is not valid SPIR-V for Vulkan 1.1";
    success_ = false;
    return false;
  }
  if (!BuildToolsModule()) return false;
  if (!TranslateModule()) return false;
  return success_;
}

bool SpirvReaderParser::BuildToolsModule() {
  if (!success_) return false;
  function_order_.clear();
  // The four analysis pointers point into the module, so they are cleared before `module_` is
  // replaced. If building fails they stay null, which `GetPointerInfo` and `DescribeTypeId` test
  // for through `def_use_`.
  def_use_ = nullptr;
  constants_ = nullptr;
  types_ = nullptr;
  decorations_ = nullptr;
  module_ = spv::BuildModule(tools_context_.get(), message_consumer_, words_.data(), words_.size());
  if (!module_) {
    return Fail() << "the internal representation of the SPIR-V module could not be built from the binary";
  }
  def_use_ = &module_->def_use();
  constants_ = &module_->constants();
  types_ = &module_->types();
  decorations_ = &module_->decorations();

  // Callees first: a depth-first walk over the calls with a stack of its own, since the depth of
  // the call graph is the module's to choose.
  std::unordered_map<uint32_t, const spv::Function*> function_of_id;
  for (const auto& function : module_->functions()) function_of_id.emplace(function->result_id(), function.get());
  // One suspended function of the walk: `block` and `instruction` say where the scan for calls
  // resumes once a callee is finished.
  struct Frame {
    const spv::Function* function;
    size_t block = 0;
    size_t instruction = 0;
  };
  // Functions are marked when pushed, not when finished, so a recursive call finds its target
  // already marked and the walk ends even on a cyclic call graph.
  std::unordered_set<const spv::Function*> visited;
  std::vector<Frame> stack;
  for (const auto& root : module_->functions()) {
    if (!visited.insert(root.get()).second) continue;
    stack.push_back({root.get()});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const spv::Function* callee = nullptr;
      const auto& blocks = frame.function->blocks();
      while (!callee && frame.block < blocks.size()) {
        const auto& instructions = blocks[frame.block]->instructions();
        if (frame.instruction >= instructions.size()) {
          ++frame.block;
          frame.instruction = 0;
          continue;
        }
        // The position moves past the call before the callee is pushed, so the caller resumes with
        // the next instruction instead of meeting the same call again.
        const spv::Instruction& instruction = *instructions[frame.instruction++];
        if (instruction.opcode() != spv::OpFunctionCall || instruction.NumInOperands() == 0) continue;
        const auto found = function_of_id.find(instruction.GetSingleWordInOperand(0));
        // A call to an id that is no function of the module is passed over here, as is one to a
        // function already visited.
        if (found != function_of_id.end() && visited.insert(found->second).second) callee = found->second;
      }
      if (callee) {
        stack.push_back({callee});  // `frame` is not used after this
        continue;
      }
      // Reached only when no unvisited callee is left. If main calls f and f calls g, the stack
      // grows to main, f, g and the order becomes g, f, main.
      function_order_.push_back(frame.function);
      stack.pop_back();
    }
  }
  return success_;
}

bool SpirvReaderParser::TranslateModule() {
  if (!success_) return false;
  // The passes of this file first: each needs only the module.
  RecordSourceLines();
  if (!RecordExtendedImports()) return false;
  // Must come before anything asks the namer for `NameOf`: that call fixes x_<id> for an unnamed
  // id, and a later suggestion from the module would be turned down.
  if (!CollectDeclaredNames()) return false;
  if (!CheckPointerRoots()) return false;
  if (!FindWorkgroupSizeBuiltin()) return false;
  if (!CollectEntryPoints()) return false;
  if (!InferHandleUsage()) return false;
  if (!ConvertModuleTypes()) return false;
  if (!DeclareSpecConstants()) return false;
  if (!DeclareModuleVariables()) return false;
  DeclareEnabledExtensions();
  if (module_scope_only_) return success_;
  if (!TranslateFunctions()) return false;
  return success_;
}

void SpirvReaderParser::RecordSourceLines() {
  if (!module_) return;
  source_locations_.clear();
  uint64_t counter = 0;
  bool in_line = false;
  SourceLocation line_location;
  module_->ForEachInstruction(
      [&](const spv::Instruction& instruction) {
        ++counter;
        if (instruction.opcode() == spv::OpLine) {
          in_line = true;
          // Operand 0 is the id of the file name, which is not kept.
          line_location = SourceLocation{instruction.GetSingleWordInOperand(1), instruction.GetSingleWordInOperand(2)};
        } else if (instruction.opcode() == spv::OpNoLine) {
          in_line = false;
        }
        source_locations_[&instruction] = in_line ? line_location : SourceLocation{counter, 0};
      },
      /*with_lines=*/true);
}

SourceLocation SpirvReaderParser::LocationOf(const spv::Instruction* instruction) const {
  const auto found = source_locations_.find(instruction);
  return found == source_locations_.end() ? SourceLocation{} : found->second;
}

Source SpirvReaderParser::SourceOf(const spv::Instruction* instruction) const {
  const SourceLocation location = LocationOf(instruction);
  return Source{SourceRange{location, location}, nullptr};
}

bool SpirvReaderParser::RecordExtendedImports() {
  if (!success_) return false;
  for (const auto& import : module_->ext_inst_imports()) {
    // `OperandLiteralString` counts the result type and id while the in-operand accessors do not,
    // hence the added `FirstInOperand()`.
    const std::string name = OperandLiteralString(*import, import->FirstInOperand());
    if (name == kGlslStd450) {
      glsl_std_450_imports_.insert(import->result_id());
    } else if (name.starts_with(kNonSemanticPrefix)) {
      ignored_imports_.insert(import->result_id());
    } else {
      return Fail() << "the extended instruction set is not supported: " << name;
    }
  }
  return true;
}

bool SpirvReaderParser::CollectDeclaredNames() {
  if (!success_) return false;
  // Entry points first, so that they keep their exact spelling.
  for (const auto& entry_point : module_->entry_points()) {
    if (entry_point->NumInOperands() < 3) continue;
    const uint32_t function_id = entry_point->GetSingleWordInOperand(1);
    const std::string name = OperandLiteralString(*entry_point, entry_point->FirstInOperand() + 2);
    // An entry point's name is visible to the program's user, so an unusable one such as "2d"
    // fails here instead of being sanitised as a debug name would be.
    if (!SpirvReaderNamer::IsValidIdentifier(name)) {
      return Fail() << "the entry point's name cannot be used as an identifier: " << name;
    }
    namer_.SuggestName(function_id, name);
    // The function had a name from an earlier entry point: this one's name is kept from others.
    if (!namer_.IsRegistered(name) && !namer_.RegisterWithoutId(name)) return false;
  }
  for (const auto& instruction : module_->debug_names()) {
    if (instruction->opcode() == spv::OpName && instruction->NumInOperands() >= 2) {
      const std::string name = OperandLiteralString(*instruction, instruction->FirstInOperand() + 1);
      // An empty name is skipped because the namer would turn it into "empty"; left unnamed, the
      // id becomes x_<id> on first use. A function already named by its entry point keeps that
      // name.
      if (!name.empty()) namer_.SuggestName(instruction->GetSingleWordInOperand(0), name);
    } else if (instruction->opcode() == spv::OpMemberName && instruction->NumInOperands() >= 3) {
      const std::string name = OperandLiteralString(*instruction, instruction->FirstInOperand() + 2);
      if (!name.empty()) {
        namer_.SuggestMemberName(instruction->GetSingleWordInOperand(0), instruction->GetSingleWordInOperand(1), name);
      }
    }
  }
  for (const auto& instruction : module_->types_values()) {
    if (instruction->opcode() != spv::OpTypeStruct) continue;
    // Each operand of OpTypeStruct is one member type, so the operand count is the member count.
    // With three members and only member 1 named "pos", the result is field0, pos, field2.
    // Structures without any OpMemberName need this call too, or `MemberName` would find nothing.
    namer_.ResolveMemberNames(instruction->result_id(), static_cast<uint32_t>(instruction->NumInOperands()));
  }
  return true;
}

bool SpirvReaderParser::CheckPointerRoots() {
  if (!success_) return false;
  for (const auto& instruction : module_->types_values()) {
    const spv::Type* type = types_->GetType(instruction->type_id());
    // Instructions without a pointer result, type declarations among them, are none of this pass's
    // concern.
    if (!type || type->kind != spv::TypeKind::kPointer) continue;
    switch (instruction->opcode()) {
      // `continue` here moves on to the next instruction of the enclosing loop.
      case spv::OpVariable: continue;
      case spv::OpConstantNull:
        return Fail() << "null pointer constants are not supported: " << spv::Disassemble(*instruction);
      case spv::OpUndef:
        return Fail() << "undefined pointer values are not supported: " << spv::Disassemble(*instruction);
      default:
        return Fail() << "module-scope pointers must be variables; found: " << spv::Disassemble(*instruction);
    }
  }
  return success_;
}

bool SpirvReaderParser::NotWrittenYet(std::string_view pass) {
  if (!success_) return false;
  return Fail() << pass << " is not written yet";
}

bool SpirvReaderParser::TranslateFunctions() {
  if (!success_) return false;
  for (const spv::Function* function : function_order_) {
    SpirvFunctionEmitter emitter(*this, *function);
    if (!emitter.Emit()) return false;
  }
  // The wrappers last, so that every inner function is declared before its caller.
  for (const auto& entry_point : module_->entry_points()) {
    if (entry_point->NumInOperands() < 2) continue;
    const uint32_t function_id = entry_point->GetSingleWordInOperand(1);
    const auto records = entry_points_.find(function_id);
    if (records == entry_points_.end()) continue;
    const std::string name = OperandLiteralString(*entry_point, entry_point->FirstInOperand() + 2);
    for (const EntryPointRecord& record : records->second) {
      // A function with entry points "a" and "b" has two records; matching by name makes each
      // OpEntryPoint emit its own wrapper only, in module order.
      if (record.name != name) continue;
      for (const auto& function : module_->functions()) {
        if (function->result_id() != function_id) continue;
        // The record turns the emitter into one for the wrapper; the inner function came from the
        // loop above, where no record is passed.
        SpirvFunctionEmitter wrapper(*this, *function, &record);
        if (!wrapper.Emit()) return false;
      }
    }
  }
  return success_;
}

PointerInfo SpirvReaderParser::GetPointerInfo(uint32_t id) {
  // Walk to the root of the pointer; the number of steps is bounded by the ids defined.
  const spv::Instruction* definition = def_use_ ? def_use_->GetDef(id) : nullptr;
  // Each defining instruction takes more than one word, so a chain of distinct ids is shorter than
  // `words_.size()`. The bound also ends a walk over ids that refer to each other in a circle.
  for (size_t steps = 0; definition && steps < words_.size(); ++steps) {
    const uint32_t opcode = definition->opcode();
    if ((opcode != spv::OpAccessChain && opcode != spv::OpInBoundsAccessChain && opcode != spv::OpCopyObject) ||
        definition->NumInOperands() == 0) {
      break;
    }
    // In-operand 0 is the base pointer of an access chain and the source of a copy, so each step
    // moves one closer to the root.
    definition = def_use_->GetDef(definition->GetSingleWordInOperand(0));
  }
  if (!definition) return {};
  const auto module_variable = module_variables_.find(definition->result_id());
  // A declared module variable answers from its record, so the result matches its declaration.
  // Before `DeclareModuleVariables` has recorded it, the answer is derived from the pointer type
  // below.
  if (module_variable != module_variables_.end()) {
    return {module_variable->second.address_space, module_variable->second.access};
  }
  // This is the root's type, not that of `id`: for a chain into a buffer, `VariableAccess` then
  // sees the whole store type and not just the member reached.
  const spv::Type* type = types_->GetType(definition->type_id());
  if (!type || type->kind != spv::TypeKind::kPointer) return {};
  const AddressSpace address_space = enum_converter_.ToAddressSpace(type->storage_class);
  Access access = Access::kReadWrite;
  if (address_space == AddressSpace::kStorage) {
    access = VariableAccess(ConvertTypeId(type->element_type_id), address_space);
  } else if (address_space == AddressSpace::kUniform || address_space == AddressSpace::kPushConstant ||
             address_space == AddressSpace::kIn) {
    access = Access::kRead;
  }
  return {address_space, access};
}

std::string SpirvReaderParser::DescribeTypeId(uint32_t type_id) {
  if (def_use_) {
    if (const spv::Instruction* definition = def_use_->GetDef(type_id)) return spv::Disassemble(*definition);
  }
  return "unknown type %" + std::to_string(type_id);
}

std::string SpirvReaderParser::OperandLiteralString(const spv::Instruction& instruction, size_t operand_index) {
  return spv::LiteralString(instruction.OperandWords(operand_index));
}

}  // namespace shc
