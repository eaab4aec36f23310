// The SPIR-V reader's in-memory module: the instructions of one binary sorted into the sections of
// the module's logical layout, its functions and blocks, and the analyses the reader asks of it
// (definitions and use counts, types, constants, decorations, the block of each instruction).
//
// `BuildModule` reads the words with the tools library's binary parser, which classifies every
// operand; nothing else of the library is used here. The builder checks only what it needs to
// place each instruction (functions, blocks); every other rule is the validator's. Analyses are
// built on first request and kept up to date when the type or constant analysis adds an
// instruction. Instruction pointers stay valid for the module's lifetime.
#ifndef SHADER_COMPILER_SPIRV_READER_MODULE_MODULE_H_
#define SHADER_COMPILER_SPIRV_READER_MODULE_MODULE_H_

#include <spirv-tools/libspirv.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "shader_compiler/spirv_reader/module/spirv_grammar_table.h"

namespace shc::spv {

// What an operand holds.
enum class OperandClass : uint8_t {
  kResultType,
  kResultId,
  kId,
  kLiteralInteger,       // one word, or an optional literal integer
  kLiteralString,        // zero-terminated bytes over whole words
  kTypedNumber,          // a literal whose width and kind come from a type (OpConstant, OpSwitch)
  kExtInstNumber,        // the instruction number of OpExtInst
  kSpecConstantOpcode,   // the opcode of OpSpecConstantOp
  kEnumerant,            // one value of `enum_kind`
  kMask,                 // bits of `enum_kind`
  kOther,                // an operand kind the reader does not name (printed as numbers)
};

enum class NumberKind : uint8_t { kNone, kUnsigned, kSigned, kFloat };

struct Operand {
  uint16_t offset = 0;     // in words from the instruction's first word
  uint16_t num_words = 0;
  OperandClass operand_class = OperandClass::kOther;
  OperandKind enum_kind = OperandKind{};  // for kEnumerant and kMask
  NumberKind number_kind = NumberKind::kNone;  // for kTypedNumber and kLiteralInteger
  uint32_t number_bit_width = 0;
};

class Instruction {
 public:
  Instruction(std::vector<uint32_t> words, std::vector<Operand> operands, uint32_t type_id, uint32_t result_id,
              bool glsl_std_450);

  uint32_t opcode() const { return words_.empty() ? 0 : (words_[0] & 0xFFFF); }
  // 0 when the instruction has none.
  uint32_t type_id() const { return type_id_; }
  uint32_t result_id() const { return result_id_; }
  const std::vector<uint32_t>& words() const { return words_; }

  // Operand i counts the result type and the result id; in-operand i does not.
  size_t NumOperands() const { return operands_.size(); }
  size_t NumInOperands() const { return operands_.size() - FirstInOperand(); }
  size_t FirstInOperand() const { return (type_id_ ? 1 : 0) + (result_id_ ? 1 : 0); }
  const Operand& GetOperand(size_t i) const;
  const Operand& GetInOperand(size_t i) const { return GetOperand(i + FirstInOperand()); }
  std::span<const uint32_t> OperandWords(size_t i) const;
  // The word of a one-word operand; an internal error and 0 for an index out of range or a
  // longer operand.
  uint32_t GetSingleWordOperand(size_t i) const;
  uint32_t GetSingleWordInOperand(size_t i) const { return GetSingleWordOperand(i + FirstInOperand()); }
  // Whether OpExtInst names an instruction of GLSL.std.450 (for disassembly).
  bool glsl_std_450() const { return glsl_std_450_; }

  // The OpLine and OpNoLine instructions written just before this one, in order.
  const std::vector<std::unique_ptr<Instruction>>& line_instructions() const { return lines_; }
  void AddLineInstruction(std::unique_ptr<Instruction> line) { lines_.push_back(std::move(line)); }

 private:
  std::vector<uint32_t> words_;
  std::vector<Operand> operands_;
  uint32_t type_id_;
  uint32_t result_id_;
  bool glsl_std_450_;
  std::vector<std::unique_ptr<Instruction>> lines_;
};

using InstructionList = std::vector<std::unique_ptr<Instruction>>;

class Block {
 public:
  explicit Block(std::unique_ptr<Instruction> label) : label_(std::move(label)) {}
  const Instruction& label() const { return *label_; }
  uint32_t id() const { return label_->result_id(); }
  // Every instruction after the label, the merge and the terminator included.
  const InstructionList& instructions() const { return instructions_; }
  InstructionList& mutable_instructions() { return instructions_; }
  // The last instruction, or null for an empty block.
  const Instruction* terminator() const { return instructions_.empty() ? nullptr : instructions_.back().get(); }

 private:
  std::unique_ptr<Instruction> label_;
  InstructionList instructions_;
};

class Function {
 public:
  explicit Function(std::unique_ptr<Instruction> definition) : definition_(std::move(definition)) {}
  const Instruction& definition() const { return *definition_; }
  uint32_t result_id() const { return definition_->result_id(); }
  const InstructionList& parameters() const { return parameters_; }
  const std::vector<std::unique_ptr<Block>>& blocks() const { return blocks_; }
  // OpFunctionEnd; null only while the builder reads the function.
  const Instruction* end() const { return end_.get(); }

 private:
  friend class ModuleBuilder;
  std::unique_ptr<Instruction> definition_;
  InstructionList parameters_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::unique_ptr<Instruction> end_;
};

// The kind codes of the type analysis; the reader dispatches on these numbers.
enum class TypeKind : uint8_t {
  kVoid = 0,
  kBool = 1,
  kInteger = 2,
  kFloat = 3,
  kVector = 4,
  kMatrix = 5,
  kImage = 6,
  kSampler = 7,
  kSampledImage = 8,
  kArray = 9,
  kRuntimeArray = 10,
  kStruct = 11,
  kOpaque = 12,
  kPointer = 13,
  kFunction = 14,
  kOther = 15,  // every other type instruction
};

struct Type {
  TypeKind kind = TypeKind::kOther;
  uint32_t id = 0;
  const Instruction* instruction = nullptr;
  uint32_t width = 0;            // integer and float bits
  bool is_signed = false;        // integer
  // Vector and matrix: component or column type; array and runtime array: element; image: sampled
  // type; sampled image: image type; pointer: pointee.
  uint32_t element_type_id = 0;
  uint32_t count = 0;            // vector components, matrix columns
  uint32_t length_id = 0;        // array length
  uint32_t storage_class = 0;    // pointer
  // Struct: member types; function: the return type, then the parameter types.
  std::vector<uint32_t> type_ids;
  // Image: Dim, Depth, Arrayed, MS, Sampled, Image Format, and the access qualifier (0 when
  // absent, otherwise 1 + the qualifier).
  uint32_t dim = 0, depth = 0, arrayed = 0, multisampled = 0, sampled = 0, format = 0, access = 0;

  int kind_code() const { return static_cast<int>(kind); }
};

// A constant of the module (OpConstantTrue, OpConstantFalse, OpConstant, OpConstantComposite,
// OpConstantNull); specialisation constants are not constants here.
struct Constant {
  uint32_t id = 0;
  uint32_t type_id = 0;
  const Instruction* instruction = nullptr;
  std::vector<uint32_t> words;                 // the literal words of OpConstant
  std::vector<const Constant*> components;     // OpConstantComposite; null where one is no constant
  bool is_null = false;                        // OpConstantNull
  bool bool_value = false;                     // OpConstantTrue
  // The literal as an integer of the constant's type: zero- and sign-extended to 64 bits.
  uint64_t ZeroExtended() const;
  int64_t SignExtended() const;
  uint32_t width = 0;                          // bits of a scalar type, 0 otherwise
};

// One decoration of an id or a member: the decoration and the operands after it.
struct DecorationRecord {
  uint32_t decoration = 0;
  std::vector<uint32_t> operands;
  const Instruction* instruction = nullptr;
};

using MessageConsumer =
    std::function<void(spv_message_level_t, const char* source, const spv_position_t&, const char* message)>;

class Module {
 public:
  Module();
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  uint32_t version() const { return version_; }
  uint32_t generator() const { return generator_; }
  uint32_t id_bound() const { return id_bound_; }

  const InstructionList& capabilities() const { return capabilities_; }
  const InstructionList& extensions() const { return extensions_; }
  const InstructionList& ext_inst_imports() const { return ext_inst_imports_; }
  const InstructionList& memory_model() const { return memory_model_; }
  const InstructionList& entry_points() const { return entry_points_; }
  const InstructionList& execution_modes() const { return execution_modes_; }
  // OpString, OpSource, OpSourceContinued, OpSourceExtension.
  const InstructionList& debug_sources() const { return debug_sources_; }
  // OpName and OpMemberName.
  const InstructionList& debug_names() const { return debug_names_; }
  const InstructionList& debug_module_processed() const { return debug_module_processed_; }
  const InstructionList& annotations() const { return annotations_; }
  // Types, constants, module-scope variables and OpUndef, and module-scope OpExtInst.
  const InstructionList& types_values() const { return types_values_; }
  const std::vector<std::unique_ptr<Function>>& functions() const { return functions_; }
  // Line instructions after the last instruction of the module.
  const InstructionList& trailing_lines() const { return trailing_lines_; }

  // Every instruction in section order (module order for a module that passed validation),
  // the line instructions before the instruction they precede when `with_lines`.
  void ForEachInstruction(const std::function<void(const Instruction&)>& visit, bool with_lines) const;

  // The analyses, each built on first request.
  class DefUse& def_use();
  class TypeAnalysis& types();
  class ConstantAnalysis& constants();
  class DecorationAnalysis& decorations();
  // The block that holds an instruction (its label included), or null.
  const Block* BlockOf(const Instruction* instruction);

  // Appends a new type, constant or variable to the types-and-values section under a fresh id
  // (the bound grows) and tells the analyses already built. Returns the instruction.
  const Instruction* AppendTypeOrValue(uint32_t opcode, uint32_t type_id, std::vector<uint32_t> in_operand_words,
                                       std::vector<Operand> in_operands);

 private:
  friend class ModuleBuilder;
  uint32_t version_ = 0;
  uint32_t generator_ = 0;
  uint32_t id_bound_ = 0;
  InstructionList capabilities_, extensions_, ext_inst_imports_, memory_model_, entry_points_, execution_modes_,
      debug_sources_, debug_names_, debug_module_processed_, annotations_, types_values_, trailing_lines_;
  std::vector<std::unique_ptr<Function>> functions_;
  std::unique_ptr<class DefUse> def_use_;
  std::unique_ptr<class TypeAnalysis> types_;
  std::unique_ptr<class ConstantAnalysis> constants_;
  std::unique_ptr<class DecorationAnalysis> decorations_;
  std::unique_ptr<std::unordered_map<const Instruction*, const Block*>> block_of_;
};

// Definitions and use counts of ids. A use is every id operand of every instruction (the result
// type included, debug names, decorations and line instructions too), as the validator sees them.
class DefUse {
 public:
  explicit DefUse(const Module& module);
  // The instruction that defines the id, or null.
  const Instruction* GetDef(uint32_t id) const;
  uint32_t NumUses(uint32_t id) const;
  void AnalyzeInstruction(const Instruction& instruction);

 private:
  std::unordered_map<uint32_t, const Instruction*> definitions_;
  std::unordered_map<uint32_t, uint32_t> uses_;
};

class TypeAnalysis {
 public:
  explicit TypeAnalysis(Module& module);
  // The type object of the id, or null when the id is no type.
  const Type* GetType(uint32_t id) const;
  // The id of a pointer to `pointee_id` in `storage_class`; when the module has none, one is
  // appended to it. 0 when `pointee_id` is no type.
  uint32_t FindPointerToType(uint32_t pointee_id, uint32_t storage_class);
  void AnalyzeInstruction(const Instruction& instruction);

 private:
  Module& module_;
  std::unordered_map<uint32_t, Type> types_;
};

class ConstantAnalysis {
 public:
  explicit ConstantAnalysis(Module& module);
  const Constant* GetConstant(uint32_t id) const;
  // One entry per in-operand: the constant the operand names, or null.
  std::vector<const Constant*> InOperandConstants(const Instruction& instruction) const;
  // The id of a scalar OpConstant of `type_id` with `words`; appended to the module when it has
  // none. 0 when `type_id` is no integer or float type of that many words.
  uint32_t FindOrMakeScalarConstant(uint32_t type_id, std::vector<uint32_t> words);
  void AnalyzeInstruction(const Instruction& instruction);

 private:
  Module& module_;
  std::unordered_map<uint32_t, std::unique_ptr<Constant>> constants_;
};

class DecorationAnalysis {
 public:
  explicit DecorationAnalysis(const Module& module);
  // The decorations of an id (group decorations applied), in module order.
  const std::vector<DecorationRecord>& DecorationsOf(uint32_t id) const;
  const std::vector<DecorationRecord>& MemberDecorationsOf(uint32_t struct_id, uint32_t member) const;
  bool HasDecoration(uint32_t id, uint32_t decoration) const;

 private:
  std::unordered_map<uint32_t, std::vector<DecorationRecord>> decorations_;
  std::unordered_map<uint64_t, std::vector<DecorationRecord>> member_decorations_;
};

// Reads `words` into a module. Null, with the reason given to `consumer`, when the binary parser
// refuses the words or an instruction cannot be placed (outside or across functions and blocks).
std::unique_ptr<Module> BuildModule(spv_const_context context, const MessageConsumer& consumer, const uint32_t* words,
                                    size_t word_count);

// One instruction's disassembly, ids written as %N: "%5 = OpTypePointer Private %4".
std::string Disassemble(const Instruction& instruction);

// The text of a literal string operand: its bytes up to the first zero byte (or to the end of
// its words when none).
std::string LiteralString(std::span<const uint32_t> words);

}  // namespace shc::spv

#endif  // SHADER_COMPILER_SPIRV_READER_MODULE_MODULE_H_
