/*
 * Turns a SPIR-V binary into an in-memory module, answers questions about it, and prints single
 * instructions as text. BuildModule drives the SPIRV-Tools parser, whose callbacks feed
 * ModuleBuilder; it classifies the operands and files each instruction under a module section, a
 * function or a block. The Module then creates its analyses (definitions and uses, types,
 * constants, decorations, block membership) on first request and keeps them. New types and
 * constants go through AppendTypeOrValue, which takes the next free id and tells those of the
 * def-use, type and constant analyses that already exist. The text half needs only an Instruction,
 * because its operands were classified while building.
 */
#include "shader_compiler/spirv_reader/module/module.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <utility>

#include "shader_compiler/core/internal_error.h"

namespace shc::spv {
namespace {

// The operand a bad index answers with: no words, nothing to name.
const Operand kNoOperand{};

// In-operand `i` as a word, 0 when absent: for analyses that may see a module nobody validated.
uint32_t InWord(const Instruction& instruction, size_t i) {
  // Callers count from the first operand that FirstInOperand() does not skip, so the shift comes
  // before the range check. An operand that exists but has no words also answers 0, so a caller
  // cannot tell a missing operand from a real zero; where that matters, check NumInOperands()
  // first.
  const size_t index = i + instruction.FirstInOperand();
  if (index >= instruction.NumOperands()) return 0;
  const std::span<const uint32_t> words = instruction.OperandWords(index);
  return words.empty() ? 0 : words[0];
}

// The words of the instruction from word `first` on.
std::vector<uint32_t> WordsFrom(const Instruction& instruction, size_t first) {
  const std::vector<uint32_t>& words = instruction.words();
  // Without this test, a `first` past the end would form an iterator outside the vector. An
  // instruction with nothing after its fixed words gives an empty list.
  if (first >= words.size()) return {};
  return std::vector<uint32_t>(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
}

// Decides by name prefix, so any opcode the name table knows as a type qualifies without being
// listed. OpTypeForwardPointer carries the prefix but defines no result id, hence the exception.
bool IsTypeOpcode(uint32_t opcode) {
  return opcode != OpTypeForwardPointer && OpcodeName(opcode).starts_with("OpType");
}

// Reduces the parser's many operand types to the few classes that the analyses and the text output
// switch on. Offset and length are copied as they are, so the operand keeps pointing into the
// instruction's own word list. An operand type with no case becomes kOther, which is printed as
// plain numbers.
Operand ClassifyOperand(const spv_parsed_operand_t& parsed) {
  Operand operand;
  operand.offset = parsed.offset;
  operand.num_words = parsed.num_words;
  operand.number_bit_width = parsed.number_bit_width;
  switch (parsed.number_kind) {
    case SPV_NUMBER_UNSIGNED_INT: operand.number_kind = NumberKind::kUnsigned; break;
    case SPV_NUMBER_SIGNED_INT: operand.number_kind = NumberKind::kSigned; break;
    case SPV_NUMBER_FLOATING: operand.number_kind = NumberKind::kFloat; break;
    default: operand.number_kind = NumberKind::kNone; break;
  }
  // The kind itself decides whether the operand is a set of bits or a single value, so the cases
  // below need not tell the two apart. The kind is kept because the name lookup needs it when
  // printing.
  auto enumerant = [&](OperandKind kind) {
    operand.operand_class = IsMaskKind(kind) ? OperandClass::kMask : OperandClass::kEnumerant;
    operand.enum_kind = kind;
  };
  switch (parsed.type) {
    case SPV_OPERAND_TYPE_TYPE_ID: operand.operand_class = OperandClass::kResultType; break;
    case SPV_OPERAND_TYPE_RESULT_ID: operand.operand_class = OperandClass::kResultId; break;
    // Scope and memory semantics are passed as ids of constants, so they are grouped with ordinary
    // ids and counted as uses by DefUse.
    case SPV_OPERAND_TYPE_ID:
    case SPV_OPERAND_TYPE_OPTIONAL_ID:
    case SPV_OPERAND_TYPE_MEMORY_SEMANTICS_ID:
    case SPV_OPERAND_TYPE_SCOPE_ID: operand.operand_class = OperandClass::kId; break;
    case SPV_OPERAND_TYPE_LITERAL_INTEGER:
    case SPV_OPERAND_TYPE_OPTIONAL_LITERAL_INTEGER: operand.operand_class = OperandClass::kLiteralInteger; break;
    case SPV_OPERAND_TYPE_LITERAL_STRING:
    case SPV_OPERAND_TYPE_OPTIONAL_LITERAL_STRING: operand.operand_class = OperandClass::kLiteralString; break;
    case SPV_OPERAND_TYPE_TYPED_LITERAL_NUMBER:
    case SPV_OPERAND_TYPE_OPTIONAL_TYPED_LITERAL_INTEGER:
    case SPV_OPERAND_TYPE_OPTIONAL_LITERAL_NUMBER: operand.operand_class = OperandClass::kTypedNumber; break;
    case SPV_OPERAND_TYPE_EXTENSION_INSTRUCTION_NUMBER: operand.operand_class = OperandClass::kExtInstNumber; break;
    case SPV_OPERAND_TYPE_SPEC_CONSTANT_OP_NUMBER: operand.operand_class = OperandClass::kSpecConstantOpcode; break;
    case SPV_OPERAND_TYPE_SOURCE_LANGUAGE: enumerant(OperandKind::kSourceLanguage); break;
    case SPV_OPERAND_TYPE_EXECUTION_MODEL: enumerant(OperandKind::kExecutionModel); break;
    case SPV_OPERAND_TYPE_ADDRESSING_MODEL: enumerant(OperandKind::kAddressingModel); break;
    case SPV_OPERAND_TYPE_MEMORY_MODEL: enumerant(OperandKind::kMemoryModel); break;
    case SPV_OPERAND_TYPE_EXECUTION_MODE: enumerant(OperandKind::kExecutionMode); break;
    case SPV_OPERAND_TYPE_STORAGE_CLASS: enumerant(OperandKind::kStorageClass); break;
    case SPV_OPERAND_TYPE_DIMENSIONALITY: enumerant(OperandKind::kDim); break;
    case SPV_OPERAND_TYPE_SAMPLER_ADDRESSING_MODE: enumerant(OperandKind::kSamplerAddressingMode); break;
    case SPV_OPERAND_TYPE_SAMPLER_FILTER_MODE: enumerant(OperandKind::kSamplerFilterMode); break;
    case SPV_OPERAND_TYPE_SAMPLER_IMAGE_FORMAT: enumerant(OperandKind::kImageFormat); break;
    case SPV_OPERAND_TYPE_IMAGE_CHANNEL_ORDER: enumerant(OperandKind::kImageChannelOrder); break;
    case SPV_OPERAND_TYPE_IMAGE_CHANNEL_DATA_TYPE: enumerant(OperandKind::kImageChannelDataType); break;
    case SPV_OPERAND_TYPE_FP_ROUNDING_MODE: enumerant(OperandKind::kFPRoundingMode); break;
    case SPV_OPERAND_TYPE_LINKAGE_TYPE: enumerant(OperandKind::kLinkageType); break;
    case SPV_OPERAND_TYPE_ACCESS_QUALIFIER:
    case SPV_OPERAND_TYPE_OPTIONAL_ACCESS_QUALIFIER: enumerant(OperandKind::kAccessQualifier); break;
    case SPV_OPERAND_TYPE_FUNCTION_PARAMETER_ATTRIBUTE: enumerant(OperandKind::kFunctionParameterAttribute); break;
    case SPV_OPERAND_TYPE_DECORATION: enumerant(OperandKind::kDecoration); break;
    case SPV_OPERAND_TYPE_BUILT_IN: enumerant(OperandKind::kBuiltIn); break;
    case SPV_OPERAND_TYPE_GROUP_OPERATION: enumerant(OperandKind::kGroupOperation); break;
    case SPV_OPERAND_TYPE_KERNEL_ENQ_FLAGS: enumerant(OperandKind::kKernelEnqueueFlags); break;
    case SPV_OPERAND_TYPE_KERNEL_PROFILING_INFO: enumerant(OperandKind::kKernelProfilingInfo); break;
    case SPV_OPERAND_TYPE_CAPABILITY: enumerant(OperandKind::kCapability); break;
    case SPV_OPERAND_TYPE_IMAGE:
    case SPV_OPERAND_TYPE_OPTIONAL_IMAGE: enumerant(OperandKind::kImageOperands); break;
    case SPV_OPERAND_TYPE_FP_FAST_MATH_MODE: enumerant(OperandKind::kFPFastMathMode); break;
    case SPV_OPERAND_TYPE_SELECTION_CONTROL: enumerant(OperandKind::kSelectionControl); break;
    case SPV_OPERAND_TYPE_LOOP_CONTROL: enumerant(OperandKind::kLoopControl); break;
    case SPV_OPERAND_TYPE_FUNCTION_CONTROL: enumerant(OperandKind::kFunctionControl); break;
    case SPV_OPERAND_TYPE_MEMORY_ACCESS:
    case SPV_OPERAND_TYPE_OPTIONAL_MEMORY_ACCESS: enumerant(OperandKind::kMemoryAccess); break;
    case SPV_OPERAND_TYPE_FRAGMENT_SHADING_RATE: enumerant(OperandKind::kFragmentShadingRate); break;
    case SPV_OPERAND_TYPE_RAY_FLAGS: enumerant(OperandKind::kRayFlags); break;
    case SPV_OPERAND_TYPE_PACKED_VECTOR_FORMAT:
    case SPV_OPERAND_TYPE_OPTIONAL_PACKED_VECTOR_FORMAT: enumerant(OperandKind::kPackedVectorFormat); break;
    default: operand.operand_class = OperandClass::kOther; break;
  }
  return operand;
}

}  // namespace

// ---- Instruction ----

Instruction::Instruction(std::vector<uint32_t> words, std::vector<Operand> operands, uint32_t type_id,
                         uint32_t result_id, bool glsl_std_450)
    : words_(std::move(words)),
      operands_(std::move(operands)),
      type_id_(type_id),
      result_id_(result_id),
      glsl_std_450_(glsl_std_450) {}

// Returns a reference into the instruction, valid while its operand list lives. A bad index is
// reported as an internal error, and if reporting returns, the caller still gets a reference to an
// object that is never destroyed before it.
const Operand& Instruction::GetOperand(size_t i) const {
  if (i < operands_.size()) return operands_[i];
  SHC_ICE() << "operand " << i << " of an instruction with " << operands_.size() << " operands";
  return kNoOperand;
}

// The quiet counterpart of GetOperand: a bad index, or an operand that reaches past the last word,
// gives an empty span and no report. That lets analyses probe malformed instructions. The span
// points into words_, so it must not outlive the instruction.
std::span<const uint32_t> Instruction::OperandWords(size_t i) const {
  if (i >= operands_.size()) return {};
  const Operand& operand = operands_[i];
  const size_t end = static_cast<size_t>(operand.offset) + operand.num_words;
  if (end > words_.size()) return {};
  return std::span<const uint32_t>(words_.data() + operand.offset, operand.num_words);
}

// Demands exactly one word. A missing operand and a longer one, such as a 64-bit literal or a
// string over two words, are both reported, and 0 is the answer if reporting returns.
uint32_t Instruction::GetSingleWordOperand(size_t i) const {
  const std::span<const uint32_t> words = OperandWords(i);
  if (words.size() == 1) return words[0];
  SHC_ICE() << "operand " << i << " of " << OpcodeName(opcode()) << " is not one word (" << NumOperands()
            << " operands)";
  return 0;
}

// ---- Module ----

Module::Module() = default;
Module::~Module() = default;

// Visits in the order of the module layout: global sections, then each function as definition,
// parameters, blocks and end. With `with_lines`, the debug lines attached to an instruction come
// just before it, as they stood in the binary, and the lines that followed the last instruction
// come at the very end.
void Module::ForEachInstruction(const std::function<void(const Instruction&)>& visit, bool with_lines) const {
  auto one = [&](const Instruction& instruction) {
    if (with_lines) {
      for (const auto& line : instruction.line_instructions()) visit(*line);
    }
    visit(instruction);
  };
  // This list fixes the section order. A section added to Module and to SectionFor must be added
  // here too, or DefUse will miss its definitions and uses.
  for (const InstructionList* list :
       {&capabilities_, &extensions_, &ext_inst_imports_, &memory_model_, &entry_points_, &execution_modes_,
        &debug_sources_, &debug_names_, &debug_module_processed_, &annotations_, &types_values_}) {
    for (const auto& instruction : *list) one(*instruction);
  }
  for (const auto& function : functions_) {
    one(function->definition());
    for (const auto& parameter : function->parameters()) one(*parameter);
    for (const auto& block : function->blocks()) {
      one(block->label());
      for (const auto& instruction : block->instructions()) one(*instruction);
    }
    if (function->end()) one(*function->end());
  }
  if (with_lines) {
    for (const auto& line : trailing_lines_) visit(*line);
  }
}

// Built on the first call by walking the whole module. From then on AppendTypeOrValue keeps it
// current, so a reference obtained earlier also sees the ids added later.
DefUse& Module::def_use() {
  if (!def_use_) def_use_ = std::make_unique<DefUse>(*this);
  return *def_use_;
}

TypeAnalysis& Module::types() {
  if (!types_) types_ = std::make_unique<TypeAnalysis>(*this);
  return *types_;
}

// Building this one also builds the type analysis, since each constant looks up its type through
// types().
ConstantAnalysis& Module::constants() {
  if (!constants_) constants_ = std::make_unique<ConstantAnalysis>(*this);
  return *constants_;
}

// Reads the annotation section once, on the first call. AppendTypeOrValue does not touch it, as
// types and values are not annotations.
DecorationAnalysis& Module::decorations() {
  if (!decorations_) decorations_ = std::make_unique<DecorationAnalysis>(*this);
  return *decorations_;
}

// The first call indexes every block; later calls are plain lookups by address. Labels count as
// part of their block. Function definitions, parameters, function ends and global instructions are
// in no block and give null.
const Block* Module::BlockOf(const Instruction* instruction) {
  if (!block_of_) {
    block_of_ = std::make_unique<std::unordered_map<const Instruction*, const Block*>>();
    for (const auto& function : functions_) {
      for (const auto& block : function->blocks()) {
        (*block_of_)[&block->label()] = block.get();
        for (const auto& inside : block->instructions()) (*block_of_)[inside.get()] = block.get();
      }
    }
  }
  const auto found = block_of_->find(instruction);
  return found == block_of_->end() ? nullptr : found->second;
}

// Builds an instruction from its in-operands and puts it at the end of the types and values,
// behind anything it can refer to there. The offsets in `in_operands` count from the start of
// `in_operand_words`, not from the start of the instruction. Pass 0 as `type_id` for an
// instruction without a result type, such as a type declaration.
const Instruction* Module::AppendTypeOrValue(uint32_t opcode, uint32_t type_id, std::vector<uint32_t> in_operand_words,
                                             std::vector<Operand> in_operands) {
  // Ids in a SPIR-V module lie below its bound, so the bound itself is the next free id. With a
  // bound of 40 the new instruction gets 40 and the bound becomes 41.
  const uint32_t result_id = id_bound_++;
  std::vector<uint32_t> words;
  std::vector<Operand> operands;
  // Holds the place of the header word, whose word count is known only once all operands are in.
  words.push_back(0);
  // The offset must be taken before the id is pushed: it is the index at which the id is about to
  // land.
  auto id_operand = [&](OperandClass operand_class, uint32_t id) {
    Operand operand;
    operand.offset = static_cast<uint16_t>(words.size());
    operand.num_words = 1;
    operand.operand_class = operand_class;
    operands.push_back(operand);
    words.push_back(id);
  };
  if (type_id) id_operand(OperandClass::kResultType, type_id);
  id_operand(OperandClass::kResultId, result_id);
  // Shifts the offsets past the words already written, so this has to run before the in-operand
  // words are inserted. For a pointer type, `words` holds the header and the result id, so
  // in-operand offsets 0 and 1 become 2 and 3. With a result type they would start at 3.
  for (Operand operand : in_operands) {
    operand.offset = static_cast<uint16_t>(operand.offset + words.size());
    operands.push_back(operand);
  }
  words.insert(words.end(), in_operand_words.begin(), in_operand_words.end());
  // SPIR-V keeps the word count in the upper 16 bits and the opcode in the lower 16. A pointer
  // type has four words: header, result id, storage class and pointee.
  words[0] = (static_cast<uint32_t>(words.size()) << 16) | opcode;
  types_values_.push_back(std::make_unique<Instruction>(std::move(words), std::move(operands), type_id, result_id, false));
  const Instruction& added = *types_values_.back();
  // Only analyses that exist are told. One created later walks the whole list and finds the new
  // instruction by itself.
  if (def_use_) def_use_->AnalyzeInstruction(added);
  if (types_) types_->AnalyzeInstruction(added);
  if (constants_) constants_->AnalyzeInstruction(added);
  return &added;
}

// ---- Building ----

class ModuleBuilder {
 public:
  // The consumer is held by reference and must outlive the builder.
  ModuleBuilder(const MessageConsumer& consumer) : consumer_(consumer), module_(std::make_unique<Module>()) {}

  // The parser calls this once, before any instruction. Endianness is ignored because the parser
  // hands over words already in host order.
  static spv_result_t OnHeader(void* user_data, spv_endianness_t, uint32_t, uint32_t version, uint32_t generator,
                               uint32_t id_bound, uint32_t) {
    auto* self = static_cast<ModuleBuilder*>(user_data);
    self->module_->version_ = version;
    self->module_->generator_ = generator;
    self->module_->id_bound_ = id_bound;
    return SPV_SUCCESS;
  }

  // A failed Add becomes an error code, which makes the parser stop, so no instruction arrives
  // after a failure.
  static spv_result_t OnInstruction(void* user_data, const spv_parsed_instruction_t* parsed) {
    return static_cast<ModuleBuilder*>(user_data)->Add(*parsed) ? SPV_SUCCESS : SPV_ERROR_INVALID_BINARY;
  }

  // Null after a failure already reported.
  std::unique_ptr<Module> Finish() {
    if (failed_) return nullptr;
    // A function still open here means the binary ended inside it; inside a function, only
    // OpFunctionEnd resets function_.
    if (function_) {
      Fail("the last function has no OpFunctionEnd");
      return nullptr;
    }
    // Debug lines wait for a following instruction. Those still waiting now have none, so the
    // module keeps them itself. The module is moved out below, so Finish is good for one call.
    module_->trailing_lines_ = std::move(pending_lines_);
    return std::move(module_);
  }

  // Marks the build as failed and reports it at once. The position is a count of instructions, not
  // words: index_ is raised before an instruction is checked, so trouble in the very first one is
  // reported at index 1. BuildModule asks failed() to avoid a second report.
  void Fail(const std::string& message) {
    failed_ = true;
    if (consumer_) consumer_(SPV_MSG_ERROR, "", spv_position_t{0, 0, index_}, message.c_str());
  }
  bool failed() const { return failed_; }

 private:
  // Takes one instruction in binary order and finds its place. function_ is null between
  // functions, and block_ is null until a function's first label, so these two pointers are the
  // whole state of the builder.
  bool Add(const spv_parsed_instruction_t& parsed) {
    // The parser's arrays last only for the duration of the callback, so words and operands are
    // copied.
    std::vector<uint32_t> words(parsed.words, parsed.words + parsed.num_words);
    std::vector<Operand> operands;
    operands.reserve(parsed.num_operands);
    for (uint16_t i = 0; i < parsed.num_operands; ++i) operands.push_back(ClassifyOperand(parsed.operands[i]));
    auto instruction = std::make_unique<Instruction>(std::move(words), std::move(operands), parsed.type_id,
                                                     parsed.result_id,
                                                     parsed.ext_inst_type == SPV_EXT_INST_TYPE_GLSL_STD_450);
    ++index_;
    const uint32_t opcode = parsed.opcode;
    // Lines are held back and attached to the next instruction that is not itself a line.
    // Consecutive ones pile up in order.
    if (opcode == OpLine || opcode == OpNoLine) {
      pending_lines_.push_back(std::move(instruction));
      return true;
    }
    for (auto& line : pending_lines_) instruction->AddLineInstruction(std::move(line));
    // The loop has moved the elements out and left null pointers behind; without the clear they
    // would be attached again to the next instruction.
    pending_lines_.clear();

    if (function_) return AddInFunction(opcode, std::move(instruction));
    switch (opcode) {
      case OpFunction:
        module_->functions_.push_back(std::make_unique<Function>(std::move(instruction)));
        // The plain pointer stays valid while functions_ grows, because the vector owns the
        // functions through unique_ptr and moves only those.
        function_ = module_->functions_.back().get();
        block_ = nullptr;
        return true;
      case OpFunctionParameter:
      case OpLabel:
      case OpFunctionEnd:
        Fail(std::string(OpcodeName(opcode)) + " outside a function");
        return false;
      default:
        SectionFor(opcode).push_back(std::move(instruction));
        return true;
    }
  }

  // Enforces the shape of a function: parameters, then blocks, then the end. A block starts at its
  // label and takes everything up to the next label or the function end. Whether it closes with a
  // terminator is not checked here.
  bool AddInFunction(uint32_t opcode, std::unique_ptr<Instruction> instruction) {
    switch (opcode) {
      case OpFunction:
        Fail("OpFunction inside a function");
        return false;
      case OpFunctionParameter:
        // Parameters belong to the head of the function, so the first label closes the list.
        if (!function_->blocks_.empty()) {
          Fail("OpFunctionParameter after the function's first block");
          return false;
        }
        function_->parameters_.push_back(std::move(instruction));
        return true;
      case OpLabel:
        function_->blocks_.push_back(std::make_unique<Block>(std::move(instruction)));
        block_ = function_->blocks_.back().get();
        return true;
      case OpFunctionEnd:
        function_->end_ = std::move(instruction);
        function_ = nullptr;
        block_ = nullptr;
        return true;
      default:
        // Only parameters, labels and the function end may come while no block is open; anything
        // else would have nowhere to go.
        if (!block_) {
          Fail(std::string(OpcodeName(opcode)) + " before the function's first block");
          return false;
        }
        block_->mutable_instructions().push_back(std::move(instruction));
        return true;
    }
  }

  // Files a global instruction by opcode alone, wherever it stood in the binary. Each section
  // keeps the binary's order within itself, which the analyses rely on for definitions that
  // precede their uses. What is not listed, such as types, constants, global variables and
  // undefined values, shares the last section, since these may refer to one another.
  InstructionList& SectionFor(uint32_t opcode) {
    Module& m = *module_;
    switch (opcode) {
      case OpCapability: return m.capabilities_;
      case OpExtension: return m.extensions_;
      case OpExtInstImport: return m.ext_inst_imports_;
      case OpMemoryModel: return m.memory_model_;
      case OpEntryPoint: return m.entry_points_;
      case OpExecutionMode:
      case OpExecutionModeId: return m.execution_modes_;
      case OpString:
      case OpSourceExtension:
      case OpSource:
      case OpSourceContinued: return m.debug_sources_;
      case OpName:
      case OpMemberName: return m.debug_names_;
      case OpModuleProcessed: return m.debug_module_processed_;
      case OpDecorate:
      case OpMemberDecorate:
      case OpDecorationGroup:
      case OpGroupDecorate:
      case OpGroupMemberDecorate:
      case OpDecorateId:
      case OpDecorateString:
      case OpMemberDecorateString: return m.annotations_;
      default: return m.types_values_;
    }
  }

  const MessageConsumer& consumer_;
  std::unique_ptr<Module> module_;
  Function* function_ = nullptr;
  Block* block_ = nullptr;
  InstructionList pending_lines_;
  bool failed_ = false;
  size_t index_ = 0;
};

// Returns null on failure, after telling the consumer if there is one. There are two sources of
// failure: the parser, which leaves a diagnostic, and the builder, which has already reported its
// own. A parse that succeeds can still fail in Finish, when the last function was never closed.
std::unique_ptr<Module> BuildModule(spv_const_context context, const MessageConsumer& consumer, const uint32_t* words,
                                    size_t word_count) {
  ModuleBuilder builder(consumer);
  spv_diagnostic diagnostic = nullptr;
  const spv_result_t result = spvBinaryParse(context, &builder, word_count ? words : nullptr, word_count,
                                             &ModuleBuilder::OnHeader, &ModuleBuilder::OnInstruction, &diagnostic);
  if (result != SPV_SUCCESS) {
    // A failure of the builder's own was reported when it was found.
    if (!builder.failed()) {
      // The text is copied, and the consumer called, before the diagnostic that owns the original
      // is destroyed. The diagnostic may be null, hence the fallback message and the zero
      // position.
      const std::string message = diagnostic && diagnostic->error ? diagnostic->error : "the binary cannot be parsed";
      const spv_position_t position = diagnostic ? diagnostic->position : spv_position_t{0, 0, 0};
      if (consumer) consumer(SPV_MSG_ERROR, "", position, message.c_str());
    }
    spvDiagnosticDestroy(diagnostic);
    return nullptr;
  }
  spvDiagnosticDestroy(diagnostic);
  return builder.Finish();
}

// ---- Analyses ----

DefUse::DefUse(const Module& module) {
  // Debug lines are included because OpLine names its file by id, and that counts as a use of the
  // string.
  module.ForEachInstruction([this](const Instruction& instruction) { AnalyzeInstruction(instruction); }, true);
}

// Counts operands, not instructions: an OpIAdd that adds %7 to itself gives %7 two uses and its
// result type one. Names, decorations and entry point interfaces refer to ids as well, so an id
// can have uses without any code reading it. If an id is defined twice, emplace keeps the first
// definition.
void DefUse::AnalyzeInstruction(const Instruction& instruction) {
  if (instruction.result_id()) definitions_.emplace(instruction.result_id(), &instruction);
  for (size_t i = 0; i < instruction.NumOperands(); ++i) {
    const Operand& operand = instruction.GetOperand(i);
    if (operand.operand_class != OperandClass::kResultType && operand.operand_class != OperandClass::kId) continue;
    const std::span<const uint32_t> words = instruction.OperandWords(i);
    if (!words.empty()) ++uses_[words[0]];
  }
}

const Instruction* DefUse::GetDef(uint32_t id) const {
  const auto found = definitions_.find(id);
  return found == definitions_.end() ? nullptr : found->second;
}

uint32_t DefUse::NumUses(uint32_t id) const {
  const auto found = uses_.find(id);
  return found == uses_.end() ? 0 : found->second;
}

// One pass in module order. Types refer to each other by id and nothing is resolved here, so a
// pointer declared before its pointee is no problem.
TypeAnalysis::TypeAnalysis(Module& module) : module_(module) {
  for (const auto& instruction : module.types_values()) AnalyzeInstruction(*instruction);
}

// Called for every instruction of the types and values section, so it first drops whatever is not
// a type. Which fields of Type get filled depends on the kind. Missing operands read as 0 through
// InWord, so a truncated declaration gives zero fields instead of an error.
void TypeAnalysis::AnalyzeInstruction(const Instruction& instruction) {
  const uint32_t opcode = instruction.opcode();
  if (!instruction.result_id() || !IsTypeOpcode(opcode)) return;
  Type type;
  type.id = instruction.result_id();
  type.instruction = &instruction;
  switch (opcode) {
    case OpTypeVoid: type.kind = TypeKind::kVoid; break;
    case OpTypeBool: type.kind = TypeKind::kBool; break;
    case OpTypeInt:
      type.kind = TypeKind::kInteger;
      type.width = InWord(instruction, 0);
      type.is_signed = InWord(instruction, 1) != 0;
      break;
    case OpTypeFloat:
      type.kind = TypeKind::kFloat;
      type.width = InWord(instruction, 0);
      break;
    case OpTypeVector:
    case OpTypeMatrix:
      type.kind = opcode == OpTypeVector ? TypeKind::kVector : TypeKind::kMatrix;
      // For a matrix the element is the column type and the count is the number of columns.
      type.element_type_id = InWord(instruction, 0);
      type.count = InWord(instruction, 1);
      break;
    case OpTypeImage:
      type.kind = TypeKind::kImage;
      type.element_type_id = InWord(instruction, 0);
      type.dim = InWord(instruction, 1);
      type.depth = InWord(instruction, 2);
      type.arrayed = InWord(instruction, 3);
      type.multisampled = InWord(instruction, 4);
      type.sampled = InWord(instruction, 5);
      type.format = InWord(instruction, 6);
      // The access qualifier is optional, and its value 0 (ReadOnly) is a real one. Storing it one
      // higher keeps 0 free for "absent": ReadOnly becomes 1, WriteOnly 2, ReadWrite 3.
      type.access = instruction.NumInOperands() > 7 ? 1 + InWord(instruction, 7) : 0;
      break;
    case OpTypeSampler: type.kind = TypeKind::kSampler; break;
    case OpTypeSampledImage:
      type.kind = TypeKind::kSampledImage;
      type.element_type_id = InWord(instruction, 0);
      break;
    case OpTypeArray:
      type.kind = TypeKind::kArray;
      type.element_type_id = InWord(instruction, 0);
      // This is the id of the constant that holds the length, not the length itself; the number
      // has to be looked up in ConstantAnalysis.
      type.length_id = InWord(instruction, 1);
      break;
    case OpTypeRuntimeArray:
      type.kind = TypeKind::kRuntimeArray;
      type.element_type_id = InWord(instruction, 0);
      break;
    case OpTypeStruct:
    case OpTypeFunction:
      type.kind = opcode == OpTypeStruct ? TypeKind::kStruct : TypeKind::kFunction;
      // For a struct these are the members in order, so the index is the member number. For a
      // function type, entry 0 is the return type and the parameters follow.
      for (size_t i = 0; i < instruction.NumInOperands(); ++i) type.type_ids.push_back(InWord(instruction, i));
      break;
    case OpTypeOpaque: type.kind = TypeKind::kOpaque; break;
    case OpTypePointer:
      type.kind = TypeKind::kPointer;
      type.storage_class = InWord(instruction, 0);
      type.element_type_id = InWord(instruction, 1);
      break;
    default: type.kind = TypeKind::kOther; break;
  }
  types_.emplace(type.id, std::move(type));
}

const Type* TypeAnalysis::GetType(uint32_t id) const {
  const auto found = types_.find(id);
  return found == types_.end() ? nullptr : &found->second;
}

// Answers 0, which is no valid id, when the pointee is not a known type. Otherwise the first
// matching pointer in module order is reused, and one is appended if there is none. Appending also
// updates the module's type analysis, so the next request for the same pair finds it.
uint32_t TypeAnalysis::FindPointerToType(uint32_t pointee_id, uint32_t storage_class) {
  if (!GetType(pointee_id)) return 0;
  for (const auto& instruction : module_.types_values()) {
    const Type* type = GetType(instruction->result_id());
    if (type && type->kind == TypeKind::kPointer && type->element_type_id == pointee_id &&
        type->storage_class == storage_class) {
      return type->id;
    }
  }
  // The operands follow OpTypePointer: storage class, then pointee. Offsets are relative to the
  // two words passed below.
  Operand storage;
  storage.num_words = 1;
  storage.operand_class = OperandClass::kEnumerant;
  storage.enum_kind = OperandKind::kStorageClass;
  Operand pointee;
  pointee.offset = 1;
  pointee.num_words = 1;
  pointee.operand_class = OperandClass::kId;
  return module_.AppendTypeOrValue(OpTypePointer, 0, {storage_class, pointee_id}, {storage, pointee})->result_id();
}

// Joins the low and high word, then cuts the value to its width. Narrow signed literals are stored
// sign-extended to a full word, so a 16-bit -1 arrives as 0xFFFFFFFF and leaves as 0xFFFF. A null
// constant has no words and reads as 0.
uint64_t Constant::ZeroExtended() const {
  if (words.empty()) return 0;
  uint64_t value = words[0];
  if (words.size() > 1) value |= static_cast<uint64_t>(words[1]) << 32;
  // Width 64 is left out because shifting a 64-bit value by 64 is undefined, and nothing would
  // need cutting anyway.
  if (width > 0 && width < 64) value &= (uint64_t{1} << width) - 1;
  return value;
}

int64_t Constant::SignExtended() const {
  const uint64_t value = ZeroExtended();
  if (width == 0 || width >= 64) return static_cast<int64_t>(value);
  const uint64_t sign = uint64_t{1} << (width - 1);
  // Flipping the sign bit and subtracting it again copies it upwards. At width 16, 0xFFFF becomes
  // 0x7FFF, and minus 0x8000 that is -1; 0x0005 becomes 0x8005 and then 5 again.
  return static_cast<int64_t>((value ^ sign) - sign);
}

ConstantAnalysis::ConstantAnalysis(Module& module) : module_(module) {
  for (const auto& instruction : module.types_values()) AnalyzeInstruction(*instruction);
}

// Records plain constants only. Specialization constants are passed over because their values may
// still change, so GetConstant answers null for them and callers must not read that as "no such
// id".
void ConstantAnalysis::AnalyzeInstruction(const Instruction& instruction) {
  const uint32_t opcode = instruction.opcode();
  if (opcode != OpConstantTrue && opcode != OpConstantFalse && opcode != OpConstant && opcode != OpConstantComposite &&
      opcode != OpConstantNull) {
    return;
  }
  if (!instruction.result_id()) return;
  auto constant = std::make_unique<Constant>();
  constant->id = instruction.result_id();
  constant->type_id = instruction.type_id();
  constant->instruction = &instruction;
  // Asking through the module builds the type analysis if it is not there yet. The width is taken
  // for integers and floats alone; other constants have no single literal to cut.
  if (const Type* type = module_.types().GetType(instruction.type_id());
      type && (type->kind == TypeKind::kInteger || type->kind == TypeKind::kFloat)) {
    constant->width = type->width;
  }
  switch (opcode) {
    case OpConstantTrue: constant->bool_value = true; break;
    // The literal starts after the header, the result type and the result id.
    case OpConstant: constant->words = WordsFrom(instruction, 3); break;
    case OpConstantComposite:
      for (size_t i = 0; i < instruction.NumInOperands(); ++i) {
        // Components must be recorded already, which holds because SPIR-V defines them before the
        // composite. One that is not a recorded constant, such as a specialization constant,
        // leaves a null entry, so positions still match the operands.
        constant->components.push_back(GetConstant(InWord(instruction, i)));
      }
      break;
    case OpConstantNull: constant->is_null = true; break;
    default: break;
  }
  // Constants are held through pointers, so the addresses in `components` survive any growth of
  // the map.
  constants_.emplace(constant->id, std::move(constant));
}

const Constant* ConstantAnalysis::GetConstant(uint32_t id) const {
  const auto found = constants_.find(id);
  return found == constants_.end() ? nullptr : found->second.get();
}

// Gives one entry per in-operand so that indexes line up. An entry is null when the operand is a
// literal or when its id is not a recorded constant, so each must be checked before use.
std::vector<const Constant*> ConstantAnalysis::InOperandConstants(const Instruction& instruction) const {
  std::vector<const Constant*> result;
  for (size_t i = 0; i < instruction.NumInOperands(); ++i) {
    const Operand& operand = instruction.GetInOperand(i);
    const bool is_id = operand.operand_class == OperandClass::kId;
    result.push_back(is_id ? GetConstant(InWord(instruction, i)) : nullptr);
  }
  return result;
}

// Returns 0 if the type is neither integer nor float, or if the number of words does not fit it.
// Otherwise it reuses the first equal OpConstant or appends one. An OpConstantNull of the same
// type is not taken as equal to a zero literal.
uint32_t ConstantAnalysis::FindOrMakeScalarConstant(uint32_t type_id, std::vector<uint32_t> words) {
  const Type* type = module_.types().GetType(type_id);
  if (!type || (type->kind != TypeKind::kInteger && type->kind != TypeKind::kFloat)) return 0;
  // Rounds the width up to whole words: 8, 16 and 32 bits need one, 64 bits need two. A width of 0
  // would need none, which the second test rejects.
  if (words.size() != (type->width + 31) / 32 || words.empty()) return 0;
  for (const auto& instruction : module_.types_values()) {
    const Constant* constant = GetConstant(instruction->result_id());
    // Literals are compared word by word, not as numbers, so 0.0 and -0.0 stay distinct, and so do
    // NaNs with different bits.
    if (constant && instruction->opcode() == OpConstant && constant->type_id == type_id && constant->words == words) {
      return constant->id;
    }
  }
  Operand literal;
  // The size must be read here, since `words` is moved away in the call below.
  literal.num_words = static_cast<uint16_t>(words.size());
  literal.operand_class = OperandClass::kTypedNumber;
  literal.number_kind = type->kind == TypeKind::kFloat ? NumberKind::kFloat
                        : type->is_signed             ? NumberKind::kSigned
                                                      : NumberKind::kUnsigned;
  literal.number_bit_width = type->width;
  return module_.AppendTypeOrValue(OpConstant, type_id, std::move(words), {literal})->result_id();
}

// Collects decorations by target id, and by struct and member together. Groups are resolved on the
// way: each target receives the group's records, so lookups never have to know about groups. Such
// a record still points to the instruction that decorated the group.
DecorationAnalysis::DecorationAnalysis(const Module& module) {
  // Packs both numbers into one key: member 2 of struct 7 becomes 0x700000002. MemberDecorationsOf
  // must pack them the same way.
  auto member_key = [](uint32_t id, uint32_t member) { return (static_cast<uint64_t>(id) << 32) | member; };
  // One walk in module order: a group's own decorations come before the group is applied.
  for (const auto& instruction : module.annotations()) {
    const std::vector<uint32_t>& words = instruction->words();
    switch (instruction->opcode()) {
      case OpDecorate:
      case OpDecorateId:
      case OpDecorateString:
        // Word 1 is the target, word 2 the decoration, and the rest are its parameters. An
        // instruction too short to name a decoration is skipped.
        if (words.size() >= 3) decorations_[words[1]].push_back({words[2], WordsFrom(*instruction, 3), instruction.get()});
        break;
      case OpMemberDecorate:
      case OpMemberDecorateString:
        if (words.size() >= 4) {
          member_decorations_[member_key(words[1], words[2])].push_back(
              {words[3], WordsFrom(*instruction, 4), instruction.get()});
        }
        break;
      case OpGroupDecorate:
      case OpGroupMemberDecorate: {
        if (words.size() < 2) break;
        const auto group = decorations_.find(words[1]);
        // A group without decorations of its own has nothing to pass on.
        if (group == decorations_.end()) break;
        // A copy: adding to the map may move the group's own list.
        const std::vector<DecorationRecord> applied = group->second;
        if (instruction->opcode() == OpGroupDecorate) {
          for (size_t i = 2; i < words.size(); ++i) {
            auto& list = decorations_[words[i]];
            list.insert(list.end(), applied.begin(), applied.end());
          }
        } else {
          // Targets come in pairs of struct id and member number; the condition drops a last id
          // that has no partner.
          for (size_t i = 2; i + 1 < words.size(); i += 2) {
            auto& list = member_decorations_[member_key(words[i], words[i + 1])];
            list.insert(list.end(), applied.begin(), applied.end());
          }
        }
        break;
      }
      default: break;
    }
  }
}

const std::vector<DecorationRecord>& DecorationAnalysis::DecorationsOf(uint32_t id) const {
  // A shared empty list lets the function return a reference even for undecorated ids, so callers
  // can loop without a null check.
  static const std::vector<DecorationRecord> kNone;
  const auto found = decorations_.find(id);
  return found == decorations_.end() ? kNone : found->second;
}

const std::vector<DecorationRecord>& DecorationAnalysis::MemberDecorationsOf(uint32_t struct_id, uint32_t member) const {
  static const std::vector<DecorationRecord> kNone;
  const auto found = member_decorations_.find((static_cast<uint64_t>(struct_id) << 32) | member);
  return found == member_decorations_.end() ? kNone : found->second;
}

// Sees what is attached to the id itself, directly or through a group. Decorations on a struct's
// members are kept apart and do not count.
bool DecorationAnalysis::HasDecoration(uint32_t id, uint32_t decoration) const {
  const std::vector<DecorationRecord>& list = DecorationsOf(id);
  return std::any_of(list.begin(), list.end(), [&](const DecorationRecord& d) { return d.decoration == decoration; });
}

// ---- Text ----

std::string LiteralString(std::span<const uint32_t> words) {
  std::string text;
  for (const uint32_t word : words) {
    // SPIR-V packs text with the first character in the lowest byte, so the word 0x6E69616D reads
    // "main". Shifting, unlike a memory copy, gives the same result on any host. The text ends at
    // the first zero byte, or with the last word if there is none.
    for (int byte = 0; byte < 4; ++byte) {
      const char c = static_cast<char>((word >> (8 * byte)) & 0xFF);
      if (c == '\0') return text;
      text += c;
    }
  }
  return text;
}

namespace {

template <typename T>
void AppendNumber(std::string& out, T value) {
  // Roomy enough for any 64-bit integer and for the shortest form of a double, so the conversion's
  // error code is not examined. to_chars ignores the locale and writes floats with just enough
  // digits to read back as the same value.
  char buffer[64];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, result.ptr);
}

// Unpacks a 16-bit float: 1 sign bit, 5 exponent bits with a bias of 15, 10 mantissa bits. 0x3C00
// has exponent 15 and mantissa 0, giving 1.0; 0xC000 has the sign set and exponent 16, giving
// -2.0. Bits above the low 16 are ignored.
float HalfToFloat(uint32_t bits) {
  const uint32_t sign = (bits >> 15) & 1;
  const uint32_t exponent = (bits >> 10) & 0x1F;
  const uint32_t mantissa = bits & 0x3FF;
  float value;
  if (exponent == 0) {
    // Zero and subnormals have no implied leading 1 and a fixed scale of 2^-14. The smallest,
    // 0x0001, is 1/1024/16384, or 2^-24.
    value = static_cast<float>(mantissa) / 1024.0f / 16384.0f;
  } else if (exponent == 31) {
    value = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  } else {
    value = (1.0f + static_cast<float>(mantissa) / 1024.0f) * std::ldexp(1.0f, static_cast<int>(exponent) - 15);
  }
  // Negating rather than multiplying out a sign also gives -0.0 for 0x8000.
  return sign ? -value : value;
}

void AppendTypedNumber(std::string& out, const Operand& operand, std::span<const uint32_t> words) {
  if (words.empty()) return;
  uint64_t bits = words[0];
  if (words.size() > 1) bits |= static_cast<uint64_t>(words[1]) << 32;
  // Falls back on the size of the stored words when the operand gives no width.
  const uint32_t width = operand.number_bit_width ? operand.number_bit_width : 32 * static_cast<uint32_t>(words.size());
  switch (operand.number_kind) {
    case NumberKind::kFloat:
      if (width == 16) {
        AppendNumber(out, HalfToFloat(static_cast<uint32_t>(bits)));
      } else if (width == 64) {
        AppendNumber(out, std::bit_cast<double>(bits));
      } else {
        AppendNumber(out, std::bit_cast<float>(static_cast<uint32_t>(bits)));
      }
      return;
    case NumberKind::kSigned: {
      if (width > 0 && width < 64) {
        const uint64_t sign = uint64_t{1} << (width - 1);
        // Drops the bits above the width, then extends the sign as Constant::SignExtended does.
        // For 8 bits, 0xFF turns into 0x7F and then, minus 0x80, into -1.
        bits &= (sign << 1) - 1;
        AppendNumber(out, static_cast<int64_t>((bits ^ sign) - sign));
      } else {
        AppendNumber(out, static_cast<int64_t>(bits));
      }
      return;
    }
    default:
      if (width > 0 && width < 64) bits &= (uint64_t{1} << width) - 1;
      AppendNumber(out, bits);
      return;
  }
}

// Prints one operand according to its class. Names are preferred, and a number is written wherever
// no name is known, so values from newer extensions still show up. The caller writes the
// separating space.
void AppendOperand(std::string& out, const Instruction& instruction, size_t i) {
  const Operand& operand = instruction.GetOperand(i);
  const std::span<const uint32_t> words = instruction.OperandWords(i);
  const uint32_t word = words.empty() ? 0 : words[0];
  switch (operand.operand_class) {
    case OperandClass::kResultType:
    case OperandClass::kResultId:
    case OperandClass::kId:
      out += '%';
      AppendNumber(out, word);
      return;
    case OperandClass::kLiteralString:
      out += '"';
      for (const char c : LiteralString(words)) {
        // Quotes and backslashes are escaped so that the end of the string stays unambiguous.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
      return;
    case OperandClass::kTypedNumber: AppendTypedNumber(out, operand, words); return;
    case OperandClass::kExtInstNumber:
      // The number means something only within its instruction set, so names are looked up for
      // GLSL.std.450 alone; other sets print the number.
      if (instruction.glsl_std_450() && !GlslStd450Name(word).empty()) {
        out += GlslStd450Name(word);
      } else {
        AppendNumber(out, word);
      }
      return;
    case OperandClass::kSpecConstantOpcode: {
      const std::string_view name = OpcodeName(word);
      // Cuts the "Op" prefix, so OpIAdd appears as IAdd, the usual form inside OpSpecConstantOp.
      // The length test also catches an empty name, on which substr(2) would throw.
      if (name.size() > 2) {
        out += name.substr(2);
      } else {
        AppendNumber(out, word);
      }
      return;
    }
    case OperandClass::kEnumerant: {
      const std::string_view name = EnumerantName(operand.enum_kind, word);
      if (name.empty()) {
        AppendNumber(out, word);
      } else {
        out += name;
      }
      return;
    }
    case OperandClass::kMask: {
      // No bit is set, so the loop below would print nothing; the empty mask gets a word of its
      // own.
      if (word == 0) {
        const std::string_view none = EnumerantName(operand.enum_kind, 0);
        out += none.empty() ? std::string_view("None") : none;
        return;
      }
      bool first = true;
      // Bits without a name are gathered and written as one hex number after the names. If bits 0
      // and 1 are named A and B and bit 5 has no name, 0x23 prints as A|B|0x20.
      uint32_t unknown = 0;
      for (uint32_t bit = 0; bit < 32; ++bit) {
        const uint32_t mask = uint32_t{1} << bit;
        if (!(word & mask)) continue;
        const std::string_view name = EnumerantName(operand.enum_kind, mask);
        if (name.empty()) {
          unknown |= mask;
          continue;
        }
        if (!first) out += '|';
        out += name;
        first = false;
      }
      if (unknown) {
        if (!first) out += '|';
        char buffer[16];
        const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), unknown, 16);
        out += "0x";
        out.append(buffer, result.ptr);
      }
      return;
    }
    case OperandClass::kLiteralInteger:
      if (words.size() > 1) {
        AppendNumber(out, word | (static_cast<uint64_t>(words[1]) << 32));
      } else {
        AppendNumber(out, word);
      }
      return;
    case OperandClass::kOther:
      for (size_t w = 0; w < words.size(); ++w) {
        if (w) out += ' ';
        AppendNumber(out, words[w]);
      }
      return;
  }
}

}  // namespace

// Gives one line such as "%9 = OpConstant %5 42". The result type stays among the operands, where
// it comes first. Attached debug lines are not printed.
std::string Disassemble(const Instruction& instruction) {
  std::string out;
  if (instruction.result_id()) {
    out += '%';
    AppendNumber(out, instruction.result_id());
    out += " = ";
  }
  const std::string_view name = OpcodeName(instruction.opcode());
  if (name.empty()) {
    out += "Op";
    AppendNumber(out, instruction.opcode());
  } else {
    out += name;
  }
  for (size_t i = 0; i < instruction.NumOperands(); ++i) {
    // The result id already stands in front of the equals sign.
    if (instruction.GetOperand(i).operand_class == OperandClass::kResultId) continue;
    out += ' ';
    AppendOperand(out, instruction, i);
  }
  return out;
}

}  // namespace shc::spv
