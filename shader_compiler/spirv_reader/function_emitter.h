// The SPIR-V reader's function translator: one `SpirvFunctionEmitter` per function body.
//
// Before any statement is made, the emitter analyses the body in this order, each step reading
// what the earlier ones recorded:
//   1. a block record for every block (position all ones);
//   2. `CheckBlockTerminators`: malformed control-flow graphs are refused;
//   3. `RecordMergeTargets`: merge and continue links between headers and their blocks;
//   4. the structured block order (`ComputeBlockOrder`) and each block's position in it;
//   5. `LabelConstructs`: the tree of constructs over the block order;
//   6. `RecordSwitchCaseHeads`: the case and default targets of each switch;
//   7. `ClassifyEdges`: a class for every edge, the structured-exit rules, guard names;
//   8. `RecordIfSelectionHeads`: the edge classes and the then, else and premerge heads of each if;
//   9. `RecordValueDefinitions` and `PlanValueScopes`: where each value must be declared.
// The body's statements start with `EmitFunctionVariables`.
// Every step returns false at once when the shared success flag is already clear; a problem of the
// input is recorded through the fail stream, a broken invariant of the emitter is an internal
// compiler error (which fails the parse).
#ifndef SHADER_COMPILER_SPIRV_READER_FUNCTION_EMITTER_H_
#define SHADER_COMPILER_SPIRV_READER_FUNCTION_EMITTER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader_compiler/ast/node.h"
#include "shader_compiler/core/inline_vector.h"
#include "shader_compiler/overload/builtin_table.h"
#include "shader_compiler/spirv_reader/parser.h"

namespace shc {

// A position of a block that is not in the block order.
inline constexpr uint32_t kNoPosition = 0xFFFFFFFF;

enum class ControlConstructKind : uint32_t {
  kFunctionScope = 0,   // the whole function
  kIfRegion = 1,        // a selection ending in OpBranchConditional, or the synthetic one in a loop
  kSwitchRegion = 2,    // a selection ending in OpSwitch
  kLoopRegion = 3,      // a loop header up to its continue target
  kContinueRegion = 4,  // a continue target up to the loop's merge block
};
const char* ControlConstructKindName(ControlConstructKind kind);

enum class EdgeClass : uint32_t {
  kBackEdge = 0,      // to a block not after the source: the loop header
  kSwitchExit = 1,    // to the merge of the nearest enclosing switch
  kLoopExit = 2,      // to the merge of the nearest enclosing loop
  kContinueEdge = 3,  // to the continue target of the nearest enclosing loop
  kIfExit = 4,        // to the merge of the source's own if-selection
  kNextCase = 5,      // into a case of a switch from a block other than its header
  kForwardEdge = 6,   // any other forward edge
};
const char* EdgeClassName(EdgeClass edge_class);

enum class ValueHandling : uint32_t {
  kNormal = 0,
  kOpaqueHandle = 1,          // an image, sampler or sampled image, or a pointer to one
  kSunkPointer = 2,           // a pointer whose uses are its sunk expression
  kPointSizePointer = 3,      // a pointer to the point-size built-in
  kPointSizeValue = 4,        // a value loaded through a point-size pointer: 1.0
  kSampleMaskInPointer = 5,   // a pointer to the sample-mask input
  kSampleMaskOutPointer = 6,  // a pointer to the sample-mask output
};

struct ControlConstructRecord {
  const ControlConstructRecord* parent = nullptr;  // null for the function construct
  const ControlConstructRecord* enclosing_loop = nullptr;      // itself for a loop construct
  const ControlConstructRecord* enclosing_continue = nullptr;  // itself for a continue construct
  const ControlConstructRecord* enclosing_loop_continue_or_switch = nullptr;
  int32_t depth = 0;
  ControlConstructKind kind = ControlConstructKind::kFunctionScope;
  uint32_t begin_id = 0;
  uint32_t end_id = 0;  // 0 for the function construct
  uint32_t begin_pos = 0;
  uint32_t end_pos = 0;  // the block count for the function construct
  // Where names declared in the construct stay visible: a loop's names reach into its continuing
  // part, so a loop construct's scope ends at the loop's merge block.
  uint32_t scope_end_pos = 0;

  bool ContainsPos(uint32_t pos) const { return begin_pos <= pos && pos < end_pos; }
  bool ScopeContainsPos(uint32_t pos) const { return begin_pos <= pos && pos < scope_end_pos; }
};

struct PhiAssignment {
  uint32_t phi_id = 0;
  uint32_t value_id = 0;
};

struct SpirvBlockRecord {
  const spv::Block* basic_block = nullptr;
  uint32_t id = 0;
  uint32_t pos = kNoPosition;
  uint32_t merge_for_header = 0;
  uint32_t continue_for_header = 0;
  uint32_t header_for_merge = 0;
  uint32_t header_for_continue = 0;
  bool continue_is_entire_loop = false;
  const ControlConstructRecord* construct = nullptr;
  std::unordered_map<uint32_t, EdgeClass> successor_edges;
  const ControlConstructRecord* case_head_for = nullptr;
  const ControlConstructRecord* default_head_for = nullptr;
  std::optional<std::vector<uint64_t>> case_values;
  // For an if-selection header: the classes of its true and false edges, and the first blocks of
  // the then part, of the else part and of the part where both meet before the merge (0: none).
  EdgeClass true_kind = EdgeClass::kBackEdge;
  EdgeClass false_kind = EdgeClass::kBackEdge;
  uint32_t true_head = 0;
  uint32_t false_head = 0;
  uint32_t premerge_head = 0;
  std::string guard_name;
  InlineVector<uint32_t, 4> hoisted_ids;
  InlineVector<PhiAssignment, 4> phi_assignments;
  InlineVector<uint32_t, 4> phis_needing_state_variables;
};

struct ValueDefRecord {
  uint64_t index = 0;
  const spv::Instruction* instruction = nullptr;
  // The local part: valid only while `local_part_present`.
  uint32_t block_pos = 0;
  uint32_t use_count = 0;
  uint32_t first_use_pos = kNoPosition;
  uint32_t last_use_pos = 0;
  bool used_in_another_construct = false;
  bool is_phi = false;
  bool local_part_present = true;
  bool needs_named_let = false;
  bool needs_hoisted_variable = false;
  ExprWithType sunk_expression;
  PointerInfo pointer_info;
  ValueHandling handling = ValueHandling::kNormal;
};

// A statement whose parts are filled in after its place in a statement list is fixed; finishing the
// list replaces it by the statement it builds. It is made in the program's node arena like every
// node, and is dead once replaced.
class DeferredStatement : public Castable<DeferredStatement, AstStatement> {
  SHC_CLASS_INFO(DeferredStatement, AstStatement);

 protected:
  DeferredStatement(NodeIdentity identity, const PackedSource& source) : Castable(identity, source) {}

 public:
  virtual const AstStatement* Build(ProgramBuilder& builder) const = 0;
};

// An if statement whose body and else part are filled by the blocks that end later.
class DeferredIfStatement final : public Castable<DeferredIfStatement, DeferredStatement> {
  SHC_CLASS_INFO(DeferredIfStatement, DeferredStatement);

 public:
  DeferredIfStatement(NodeIdentity identity, const PackedSource& source, const AstExpression* condition)
      : Castable(identity, source), condition(condition) {}
  const AstStatement* Build(ProgramBuilder& builder) const override;

  const AstExpression* condition;
  mutable StatementList body;
  mutable StatementList else_body;
  mutable bool has_else = false;  // an empty else part is still written when set
};

// A switch statement whose cases are filled by the blocks that end later.
class DeferredSwitchStatement final : public Castable<DeferredSwitchStatement, DeferredStatement> {
  SHC_CLASS_INFO(DeferredSwitchStatement, DeferredStatement);

 public:
  DeferredSwitchStatement(NodeIdentity identity, const PackedSource& source, const AstExpression* selector)
      : Castable(identity, source), selector(selector) {}
  const AstStatement* Build(ProgramBuilder& builder) const override;

  const AstExpression* selector;
  mutable CaseStatementList cases;
};

// A loop statement whose body and continuing part are filled by the blocks that end later.
class DeferredLoopStatement final : public Castable<DeferredLoopStatement, DeferredStatement> {
  SHC_CLASS_INFO(DeferredLoopStatement, DeferredStatement);

 public:
  DeferredLoopStatement(NodeIdentity identity, const PackedSource& source) : Castable(identity, source) {}
  const AstStatement* Build(ProgramBuilder& builder) const override;

  mutable StatementList body;
  mutable StatementList continuing;
  mutable bool has_continuing = false;
};

// What a translated function is declared with.
struct FunctionDeclaration {
  std::string name;
  ParameterList parameters;
  const ReaderType* return_type = nullptr;
  AttributeList attributes;
};

// The attributes of one pipeline input or output while the entry-point wrapper walks it: the
// location is kept apart so that it can advance from leaf to leaf.
struct PipelineAttributes {
  AttributeList attributes;  // every attribute but the location
  std::optional<uint32_t> location;
  bool sample_mask = false;  // the sample-mask built-in: only element 0 of its array is used
  bool HasBuiltin() const;
};

struct OpenStatementBlock {
  const ControlConstructRecord* construct = nullptr;
  uint32_t end_id = 0;  // the block at which the list is complete
  std::function<void(const StatementList&)> completion;  // may be empty
  StatementList statements;
  std::vector<const DeferredStatement*> deferred;  // the deferred statements of this list
  bool finished = false;
};

class SpirvFunctionEmitter {
 public:
  // `entry_point` is the entry point whose wrapper this emitter builds; null for a function body.
  SpirvFunctionEmitter(SpirvReaderParser& parser, const spv::Function& function,
                       const EntryPointRecord* entry_point = nullptr);
  ~SpirvFunctionEmitter();
  SpirvFunctionEmitter(const SpirvFunctionEmitter&) = delete;
  SpirvFunctionEmitter& operator=(const SpirvFunctionEmitter&) = delete;

  // The whole translation of the function: the analysis, the signature and the body, added to the
  // program as a function. An emitter made for an entry point builds its wrapper instead.
  bool Emit();
  // Steps 1 to 9 of the file comment.
  bool Analyze();

  bool CheckBlockTerminators();
  bool RecordMergeTargets();
  bool ComputeBlockOrder();
  bool LabelConstructs();
  bool RecordSwitchCaseHeads();
  bool ClassifyEdges();
  // For each if-selection header (also the synthetic one of a loop header): a target reached by a
  // forward edge inside the construct is the head of its part. When one part flows into the other
  // (or both targets are one block), the block where they meet is the premerge head instead, and
  // the part it began has no head; when the first part jumps past the start of the second, the
  // first block it reaches there is the premerge head.
  bool RecordIfSelectionHeads();
  bool RecordValueDefinitions();
  void PlanValueScopes();

  // The innermost construct whose scope holds both positions (first ≤ last); null only after an
  // internal error.
  const ControlConstructRecord* GetEnclosingScope(uint32_t first_pos, uint32_t last_pos) const;

  // The function's blocks in structured order: the reverse of a depth-first post-order walk that
  // visits a block's merge block, then its continue target, then its successors (the false target
  // before the true one; a switch's default, then its cases). Unreached blocks are left out. The
  // walk keeps its own stack, so the length of a chain of blocks does not matter.
  static std::vector<uint32_t> StructuredOrder(const spv::Function& function);

  const std::vector<uint32_t>& block_order() const { return block_order_; }
  const SpirvBlockRecord* GetBlockRecord(uint32_t id) const;
  const ValueDefRecord* GetValueRecord(uint32_t id) const;
  // The value ids with a record, in definition order.
  const std::vector<uint32_t>& value_ids() const { return value_ids_; }
  const std::vector<std::unique_ptr<ControlConstructRecord>>& constructs() const { return constructs_; }
  const spv::Function& function() const { return function_; }

  // The expression that stands for `id` at this point of the body; empty after a failure.
  ExprWithType ValueExpressionFor(uint32_t id);
  // When the result of `instruction` has a hoisted variable: assigns `expr` to it and returns true.
  bool AssignToHoistedVariable(const spv::Instruction& instruction, const ExprWithType& expr);
  // OpLoad, OpStore, OpCopyMemory and OpCopyObject into the innermost statement list.
  bool EmitMemoryInstruction(const spv::Instruction& instruction);
  // Declares each function-scope variable of the body (a var of its store type with its
  // initializer, in module order) in the innermost statement list, and records its name as a
  // reference. Opaque handles get no declaration.
  bool EmitFunctionVariables();
  const EntryPointRecord* entry_point() const { return entry_point_; }

  // The function's name, parameters and return type; each parameter's name then stands for it.
  bool DeclareFunctionSignature(FunctionDeclaration& declaration);
  // The statements of the body, block by block in the block order: loops, ifs and switches are
  // opened at their headers and each list is finished at its end block.
  bool EmitFunctionStatements();
  // Hoisted variables, each instruction's statements and the copies into phi variables; nothing
  // when `already_emitted` is set, which it is afterwards.
  bool EmitBlockStatements(const SpirvBlockRecord& block, bool& already_emitted);
  bool OpenIfStatement(const SpirvBlockRecord& block);
  bool OpenSwitchStatement(const SpirvBlockRecord& block);
  bool EmitTerminator(const SpirvBlockRecord& block);
  // What the edge from `source` to `target` becomes at the end of `source` (null: nothing). An
  // edge that leaves an if-selection with a guard variable clears it and names it in `guard_name`.
  const AstStatement* BranchStatement(const SpirvBlockRecord& source, const SpirvBlockRecord& target,
                                      std::string* guard_name);

  // One instruction of a block: a pure value is held back for its single use or named; the rest
  // go to their translators.
  bool TranslateInstruction(const spv::Instruction& instruction);
  // The expression of a side-effect-free instruction; empty when it is none, or after a failure.
  ExprWithType TranslatePureValue(const spv::Instruction& instruction);
  ExprWithType BuildOuterProduct(const spv::Instruction& instruction);
  bool BuildDynamicVectorInsert(const spv::Instruction& instruction);
  bool BuildCompositeInsert(const spv::Instruction& instruction);
  bool EmitFunctionCall(const spv::Instruction& instruction);
  // The result of a chain into a composite: a reference to the element reached. Empty without a
  // failure when the chain's result took a special handling (and writes nothing).
  ExprWithType TranslateAccessChain(const spv::Instruction& instruction);
  ExprWithType TranslateVectorShuffle(const spv::Instruction& instruction);
  // Applies the literal indices from in-operand `first_index` on to `composite` of type `type_id`.
  ExprWithType WalkCompositeIndices(const spv::Instruction& instruction, const ExprWithType& composite,
                                    uint32_t type_id, uint32_t first_index);
  ExprWithType TranslateArrayLength(const spv::Instruction& instruction);

  // The wrapper of the entry point this emitter was made for: inputs flattened into parameters and
  // copied into their variables, the call of the inner function, outputs returned in a structure.
  bool BuildEntryPointWrapper();
  bool FlattenPipelineInput(const std::string& variable_name, const ReaderType* variable_type,
                            std::vector<uint32_t>& index_prefix, const ReaderType* tip_type,
                            const ReaderType* forced_type, PipelineAttributes& attributes,
                            ParameterList& parameters, StatementList& statements);
  bool FlattenPipelineOutput(const std::string& variable_name, const ReaderType* variable_type,
                             std::vector<uint32_t>& index_prefix, const ReaderType* tip_type,
                             const ReaderType* forced_type, PipelineAttributes& attributes,
                             StructMemberList& return_members, ExpressionList& return_values);
  // The leaves of that walk: one parameter and its copy into the variable, or one member of the
  // returned structure and the read of the variable that fills it.
  bool CopyPipelineInputElement(const std::string& variable_name, const ReaderType* variable_type,
                                const std::vector<uint32_t>& index_prefix, const ReaderType* tip_type,
                                const ReaderType* forced_type, PipelineAttributes& attributes,
                                ParameterList& parameters, StatementList& statements);
  bool CopyPipelineOutputElement(const std::string& variable_name, const ReaderType* variable_type,
                                 const std::vector<uint32_t>& index_prefix, const ReaderType* tip_type,
                                 const ReaderType* forced_type, PipelineAttributes& attributes,
                                 StructMemberList& return_members, ExpressionList& return_values);

  // Single-use values nested deeper than this are given a let: the tree walks after the reader
  // (copy, resolve, print) recurse over expressions.
  static constexpr uint32_t kMaxInlineDepth = 64;

  // Holds the expression of a value with one use back until that use asks for it.
  void HoldBackSingleUse(uint32_t id, const ExprWithType& expr) { single_use_values_[id] = expr; }
  // Makes `id` a pointer whose every use is `expr`, a reference.
  void SinkPointer(uint32_t id, const ExprWithType& expr);
  uint32_t sample_mask_in_id() const { return sample_mask_in_id_; }
  uint32_t sample_mask_out_id() const { return sample_mask_out_id_; }

  // The open statement lists, innermost last.
  void PushStatementBlock(const ControlConstructRecord* construct, uint32_t end_id,
                          std::function<void(const StatementList&)> completion);
  // Appends to the innermost open list; an internal error when none is open.
  void AddStatement(const AstStatement* statement);
  // Makes a deferred statement and appends it to the innermost list; null (after an internal
  // error) when none is open.
  template <typename T, typename... Args>
  const T* AddDeferredStatement(Args&&... args) {
    if (statement_stack_.empty()) {
      DeferredOnEmptyStack();
      return nullptr;
    }
    const T* statement = parser_.builder().Create<T>(PackedSource{}, std::forward<Args>(args)...);
    statement_stack_.Back().deferred.push_back(statement);
    statement_stack_.Back().statements.Push(statement);
    return statement;
  }
  // Opens a list whose statements run only while the named guard variable is true (or, for the
  // true-guarded form, always); it ends at `end_id`. The guard is a deferred if in the current list.
  void PushGuard(const std::string& guard_name, uint32_t end_id);
  void PushTrueGuard(uint32_t end_id);
  // Replaces each deferred statement of the list by what it builds, runs the completion with the
  // list and marks the block finished.
  void FinishStatementBlock(OpenStatementBlock& block);
  InlineVector<OpenStatementBlock, 8>& statement_stack() { return statement_stack_; }

 private:
  SpirvReaderFailStream& Fail() { return parser_.Fail(); }
  bool success() const { return parser_.success(); }
  SpirvBlockRecord* BlockRecord(uint32_t id);
  ValueDefRecord* ValueRecord(uint32_t id);
  // The successor labels of a block's terminator, in operand order, repeats kept.
  static std::vector<uint32_t> SuccessorLabels(const spv::Block& block);
  // The merge instruction of a block (OpSelectionMerge or OpLoopMerge before its terminator).
  static const spv::Instruction* MergeInstruction(const spv::Block& block);
  ControlConstructRecord* MakeConstruct(std::vector<ControlConstructRecord*>& stack, int32_t depth,
                                        ControlConstructKind kind, uint32_t begin_id, uint32_t end_id,
                                        const ControlConstructRecord* parent);
  // The loop or switch header a break from inside `construct` leaves; null when none.
  const SpirvBlockRecord* BreakableHeader(const ControlConstructRecord* construct);
  PointerInfo PointerInfoOf(uint32_t id);
  void RecordUse(uint32_t id, const SpirvBlockRecord& user);
  static void DeferredOnEmptyStack();
  void PushGuardedBlock(const AstExpression* condition, uint32_t end_id);
  // Records for the module's sample-mask and point-size variables, before the function's own.
  void RecordSpecialBuiltins();
  // The special handling a pointer made from `base` inherits (point size, sample mask).
  ValueHandling DerivedPointerHandling(const spv::Instruction& instruction);
  bool EmitConstDefinition(const spv::Instruction& instruction, const ExprWithType& expr);
  bool EmitConstDefOrWriteToHoistedVar(const spv::Instruction& instruction, const ExprWithType& expr);
  ExprWithType Dereference(const ExprWithType& expr);
  ExprWithType AddressOfIfNeeded(const ExprWithType& expr, const spv::Instruction& instruction);
  ExprWithType OperandExpression(const spv::Instruction& instruction, size_t in_operand);
  bool IsFloatOne(uint32_t id);
  bool EmitLoad(const spv::Instruction& instruction);
  bool EmitStore(const spv::Instruction& instruction);
  ValueHandling HandlingOf(uint32_t id) const;
  // The declarations of the variables hoisted to the start of a block, once.
  bool DeclareHoistedVariables(const SpirvBlockRecord& block);
  // The statement list finishing and opening at the start of a block.
  bool EmitBasicBlock(const SpirvBlockRecord& block);
  // Operands made to agree in signedness with what the opcode reads, and the result given back
  // the type the instruction names.
  ExprWithType RectifyOperand(const spv::Instruction& instruction, const ExprWithType& operand);
  ExprWithType RectifySecondOperand(const spv::Instruction& instruction, const ExprWithType& first,
                                    const ExprWithType& second);
  ExprWithType CorrectResultSignedness(const spv::Instruction& instruction, const ReaderType* first_operand_type,
                                       const ExprWithType& result);
  // An in-operand read as a value: a reference stands for what it holds.
  ExprWithType ValueOperand(const spv::Instruction& instruction, size_t in_operand);
  ExprWithType AsSigned(const ExprWithType& value);
  ExprWithType AsUnsigned(const ExprWithType& value);
  ExprWithType BinaryValue(const spv::Instruction& instruction, BinaryOp op, const ReaderType* result_type);
  ExprWithType BuiltinCall(const spv::Instruction& instruction, std::string_view builtin,
                           const ReaderType* result_type);
  ExprWithType TranslateSelect(const spv::Instruction& instruction, const ReaderType* result_type);
  ExprWithType TranslateFloatModulo(const spv::Instruction& instruction, const ReaderType* result_type);
  ExprWithType TranslateCompositeExtract(const spv::Instruction& instruction);
  bool TranslateControlBarrier(const spv::Instruction& instruction);
  // The builtin function an opcode is one call of; empty when none.
  static std::string_view BuiltinOfOpcode(uint32_t opcode);
  // A bit offset or count as the u32 the bit-field builtins take.
  ExprWithType ToUnsigned32Operand(const ExprWithType& value);
  ExprWithType BuiltinOpcodeCall(const spv::Instruction& instruction, const std::vector<bool>& as_u32);
  ExprWithType TranslateBitFieldExtract(const spv::Instruction& instruction);
  ExprWithType TranslateBitFieldInsert(const spv::Instruction& instruction);
  ExprWithType TranslateBuiltinOpcode(const spv::Instruction& instruction);
  ExprWithType TranslateNumericConversion(const spv::Instruction& instruction);
  ExprWithType TranslateGlslStd450Instruction(const spv::Instruction& instruction);
  // The inverse of a square f32 matrix, written out as its adjugate over its determinant.
  ExprWithType ExpandMatrixInverse(const spv::Instruction& instruction);
  bool TranslateImageQuery(const spv::Instruction& instruction);
  bool TranslateImageAccess(const spv::Instruction& instruction);
  // The image variable or parameter behind the instruction's in-operand 0; null after a failure.
  const spv::Instruction* FindImageDeclaration(const spv::Instruction& instruction);
  // The texture type of an image declaration; null after a failure.
  const ReaderTexture* FindImageTextureType(const spv::Instruction& declaration);
  const AstExpression* MakeImageReference(const spv::Instruction& instruction);
  const AstExpression* MakeSamplerReference(const spv::Instruction& instruction);
  // The coordinates of an image instruction as the builtins take them: the coordinate prefix, then
  // a signed array index for an arrayed texture. Empty after a failure.
  std::vector<const AstExpression*> BuildImageCoordinates(const spv::Instruction& instruction);
  // The first `axes` components of the coordinates, divided by the next one when projective,
  // made signed when unsigned.
  ExprWithType CoordinatePrefix(uint32_t axes, const ReaderType* component_type, bool projective,
                                const ExprWithType& coordinates);
  // The texel of a storage write widened to four components; null after a failure.
  const AstExpression* WidenTexelForStorageWrite(const spv::Instruction& instruction, ExprWithType& texel,
                                                 const ReaderTexture& texture);
  // An unsigned scalar or vector converted to the signed type of its shape; anything else as is.
  ExprWithType ToSignedOperand(const ExprWithType& value);
  // A value converted to i32 (an i32 as is).
  ExprWithType ToSigned32Operand(const ExprWithType& value);
  bool IsFloatZero(uint32_t id);
  bool TranslateAtomic(const spv::Instruction& instruction);
  // Declares a body-less stub function standing for `builtin`, one parameter per argument, and
  // calls it: the call is the instruction's value when it has a result, else a call statement.
  bool EmitAtomicStubCall(const spv::Instruction& instruction, BuiltinFn builtin,
                          const std::vector<ExprWithType>& arguments);
  // The address space and access recorded for a pointer result, given to a reference type.
  const ReaderType* AdjustToPointerInfo(uint32_t id, const ReaderType* type);
  // Converts the pipeline decorations of a variable (member_index < 0) or of a struct member into
  // `attributes`; a built-in replaces `forced_type` by its type in the output. False only after a
  // failure, so no pipeline value is dropped without a message.
  bool ConvertPipelineDecorations(uint32_t id, int64_t member_index, const ReaderType*& forced_type,
                                  PipelineAttributes& attributes);
  AttributeList BuildPipelineAttributes(const PipelineAttributes& attributes);
  // Integer values at a location of a vertex output or fragment input are flat.
  void AddFlatInterpolationIfNeeded(const ReaderType* type, const PipelineAttributes& attributes,
                                    AttributeList& list);
  // The expression of the leaf of a variable at the index prefix.
  const AstExpression* PipelineLeaf(const std::string& variable_name, const ReaderType* variable_type,
                                    const std::vector<uint32_t>& index_prefix);
  const AstExpression* SwizzleMember(const AstExpression* object, std::string_view letters);

  SpirvReaderParser& parser_;
  const spv::Function& function_;
  const EntryPointRecord* entry_point_ = nullptr;
  uint32_t entry_id_ = 0;
  std::vector<uint32_t> block_order_;
  std::unordered_map<uint32_t, std::unique_ptr<SpirvBlockRecord>> block_records_;
  std::unordered_map<uint32_t, std::unique_ptr<ValueDefRecord>> value_records_;
  std::vector<uint32_t> value_ids_;
  std::vector<std::unique_ptr<ControlConstructRecord>> constructs_;
  InlineVector<OpenStatementBlock, 8> statement_stack_;
  uint32_t sample_mask_in_id_ = 0;
  uint32_t sample_mask_out_id_ = 0;
  std::unordered_map<uint32_t, const ReaderType*> id_types_;
  std::unordered_map<uint32_t, ExprWithType> single_use_values_;
  // The body's statements, once its list is finished.
  StatementList body_statements_;
  // The loop statement opened at each loop header.
  std::unordered_map<uint32_t, const DeferredLoopStatement*> loops_;
  // Whether the pipeline values being converted are interpolated (vertex outputs, fragment inputs).
  bool interpolated_io_ = false;
  // Blocks whose hoisted variables are declared.
  std::unordered_set<uint32_t> hoisted_declared_;
  // Blocks whose statements were emitted.
  std::unordered_set<uint32_t> emitted_blocks_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_READER_FUNCTION_EMITTER_H_
