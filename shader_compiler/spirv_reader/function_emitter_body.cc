// The body of a translated function: the walk over the block order that opens and finishes the
// statement lists, each block's statements, the openings of ifs, switches and loops, and the
// statements that the terminators become.
#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_reader/function_emitter.h"

namespace shc {

namespace {

// Appended to a phi's name for the copy that keeps its old value while the block's copies run.
constexpr std::string_view kSavedPhiSuffix = "_c";

}  // namespace

// Runs after the walk has filled the two lists: the callbacks set up in EmitBasicBlock store body
// and continuing when their statement lists finish. Building earlier would capture empty lists.
const AstStatement* DeferredLoopStatement::Build(ProgramBuilder& builder) const {
  const AstBlockStatement* body_block = builder.Create<AstBlockStatement>(packed_source(), body, AttributeList{});
  // has_continuing keeps a continuing block that was opened but received no statements. A loop
  // whose header is its own continue target never opens that list, so it gets no continuing block
  // at all.
  const AstBlockStatement* continuing_block =
      has_continuing || !continuing.empty()
          ? builder.Create<AstBlockStatement>(packed_source(), continuing, AttributeList{})
          : nullptr;
  return builder.Create<AstLoopStatement>(packed_source(), body_block, continuing_block, AttributeList{});
}

// Runs the stages in a fixed order: analysis, signature, statements, then the function itself. The
// signature records the parameter types in id_types_ before the body is translated. The function
// joins the module last, so a body that fails leaves no half-built function there, and stubs that
// the body needs are added ahead of it.
bool SpirvFunctionEmitter::Emit() {
  if (entry_point_) return BuildEntryPointWrapper();
  if (!Analyze()) return false;
  FunctionDeclaration declaration;
  if (!DeclareFunctionSignature(declaration)) return false;
  // An entry point's own function is an ordinary function under the inner name; the entry
  // point's name goes to its wrapper.
  if (const auto found = parser_.entry_points().find(function_.result_id());
      found != parser_.entry_points().end() && !found->second.empty()) {
    // If several entry points name this function, the inner name of the first one is used.
    declaration.name = found->second.front().inner_name;
  }
  if (!EmitFunctionStatements()) return false;
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&function_.definition()));
  const AstExpression* return_type =
      declaration.return_type && !IsInstanceOf<ReaderVoid>(declaration.return_type)
          ? declaration.return_type->Build(builder)
          : nullptr;
  // A null return_type is correct for a void function, so the test for a failed build has to
  // exclude void.
  if (declaration.return_type && !IsInstanceOf<ReaderVoid>(declaration.return_type) && !return_type) {
    return Fail() << "the return type of function %" << function_.result_id() << " has no form in the output";
  }
  const AstBlockStatement* body = builder.Create<AstBlockStatement>(source, body_statements_, AttributeList{});
  builder.Module().AddFunction(builder.Create<AstFunction>(source, builder.Ident(source, declaration.name),
                                                           std::move(declaration.parameters), return_type, body,
                                                           std::move(declaration.attributes), AttributeList{}));
  return success();
}

// Converts the return type and the parameters, and fills in the declaration only when all of them
// succeed. Each converted parameter also enters id_types_ under its result id.
bool SpirvFunctionEmitter::DeclareFunctionSignature(FunctionDeclaration& declaration) {
  if (!success()) return false;
  const spv::Instruction& definition = function_.definition();
  const std::string name = parser_.namer().NameOf(definition.result_id());
  const ReaderType* return_type = parser_.ConvertTypeId(definition.type_id());
  if (!success()) return false;
  if (!return_type) {
    return Fail() << "the return type of the function could not be converted; function id: "
                  << definition.result_id();
  }
  ProgramBuilder& builder = parser_.builder();
  ParameterList parameters;
  for (const auto& parameter : function_.parameters()) {
    if (!parameter) {
      SHC_ICE() << "a function parameter is null";
      return false;
    }
    // A parameter counts as a handle if either the parser's usage table or this function's own
    // value handling says so. Its type then comes from HandleTypeOf instead of from the type id
    // that the instruction declares.
    const bool is_handle = parser_.handle_usage().count(parameter.get()) != 0 ||
                           HandlingOf(parameter->result_id()) == ValueHandling::kOpaqueHandle;
    const ReaderType* type =
        is_handle ? parser_.HandleTypeOf(*parameter) : parser_.ConvertTypeId(parameter->type_id());
    if (!type) continue;  // the failure is recorded
    const AstExpression* ast_type = type->Build(builder);
    if (!ast_type) {
      return Fail() << "the parameter's type has no form in the output: " << spv::Disassemble(*parameter);
    }
    const PackedSource source(parser_.SourceOf(parameter.get()));
    const std::string& parameter_name = parser_.namer().NameOf(parameter->result_id());
    parameters.Push(builder.Create<AstParameter>(source, builder.Ident(source, parameter_name), ast_type,
                                                 AttributeList{}));
    id_types_.try_emplace(parameter->result_id(), type);
  }
  // A parameter skipped in the loop has only left a recorded failure. This check keeps a signature
  // with a missing parameter from being returned.
  if (!success()) return false;
  declaration.name = name;
  declaration.parameters = std::move(parameters);
  declaration.return_type = return_type;
  declaration.attributes = AttributeList{};
  return success();
}

// Walks the blocks in block_order_ with a stack of open statement lists, where the top list
// receives the statements. A list is closed when the walk reaches its end block, so the order of
// the blocks decides the nesting: a block placed after the end of its construct would land in an
// enclosing list.
bool SpirvFunctionEmitter::EmitFunctionStatements() {
  if (!success()) return false;
  if (constructs_.empty()) {
    SHC_ICE() << "the body is emitted before its constructs are known";
    return false;
  }
  statement_stack_.Clear();
  // No SPIR-V id is 0, so an end id of 0 matches no block and this outermost list stays open for
  // the whole walk. body_statements_ is filled when the loop at the end finishes the list, and
  // Emit reads it after that.
  PushStatementBlock(constructs_.front().get(), 0,
                     [this](const StatementList& statements) { body_statements_ = statements; });
  if (!EmitFunctionVariables()) return false;
  for (const uint32_t id : block_order_) {
    const SpirvBlockRecord* block = GetBlockRecord(id);
    if (!block) {
      SHC_ICE() << "block " << id << " of the block order has no record";
      return false;
    }
    if (!EmitBasicBlock(*block)) return false;
  }
  // Lists that end at no block of the order end with the body.
  while (!statement_stack_.empty()) {
    FinishStatementBlock(statement_stack_.Back());
    statement_stack_.Pop();
  }
  return success();
}

// The order of steps matters. Lists that end here are closed first, then a continuing part or a
// loop body is opened, and only then are the block's own statements added, so that they land in
// the new list. The block's branch comes last.
bool SpirvFunctionEmitter::EmitBasicBlock(const SpirvBlockRecord& block) {
  // Several lists can end at one block. An if without a separate false block has its then and else
  // lists both end at the same place, and both must be closed before this block's statements are
  // added.
  while (!statement_stack_.empty() && statement_stack_.Back().end_id == block.id) {
    FinishStatementBlock(statement_stack_.Back());
    statement_stack_.Pop();
  }
  if (statement_stack_.empty()) {
    SHC_ICE() << "every statement list is finished before block " << block.id;
    return false;
  }
  // The continuing part of a loop starts at its continue target.
  if (block.header_for_continue != 0 && block.header_for_continue != block.id) {
    const auto loop = loops_.find(block.header_for_continue);
    const SpirvBlockRecord* header = GetBlockRecord(block.header_for_continue);
    if (loop == loops_.end() || !header) {
      SHC_ICE() << "continue target " << block.id << " comes before its loop is opened";
      return false;
    }
    const DeferredLoopStatement* statement = loop->second;
    // The body list was pushed with this block as its end, so it has just been finished above. The
    // new list takes the blocks from here up to the loop's merge.
    PushStatementBlock(block.construct, header->merge_for_header, [statement](const StatementList& statements) {
      statement->continuing = statements;
      statement->has_continuing = true;
    });
  }
  // A loop header opens the loop; its own statements are the first of the body. The variables
  // hoisted to the loop are declared before it: the continuing part reads them too, and each
  // iteration writes them before it reads them.
  if (block.continue_for_header != 0) {
    if (!DeclareHoistedVariables(block)) return false;
    const DeferredLoopStatement* loop = AddDeferredStatement<DeferredLoopStatement>();
    if (!loop) return false;
    loops_[block.id] = loop;
    // With header 10, continue target 14 and merge 15, the body list ends at 14 and the continuing
    // list runs from 14 to 15. If block 10 is the whole loop, its continue target is 10 itself,
    // which the walk has already reached, so the body must end at 15 instead.
    const uint32_t end = block.continue_is_entire_loop ? block.merge_for_header : block.continue_for_header;
    PushStatementBlock(block.construct, end, [loop](const StatementList& statements) { loop->body = statements; });
  }
  // A block whose statements were emitted before is not translated again, but its selection or its
  // terminator is still handled below.
  bool emitted = emitted_blocks_.count(block.id) != 0;
  if (!EmitBlockStatements(block, emitted)) return false;
  if (emitted) emitted_blocks_.insert(block.id);
  const ControlConstructRecord* construct = block.construct;
  // The first block of an if or switch construct does not reach EmitTerminator. The opening method
  // reads the condition or selector from the terminator itself and turns the edges into statement
  // lists.
  if (construct && construct->begin_id == block.id && construct->kind == ControlConstructKind::kIfRegion) {
    return OpenIfStatement(block);
  }
  if (construct && construct->begin_id == block.id && construct->kind == ControlConstructKind::kSwitchRegion) {
    return OpenSwitchStatement(block);
  }
  return EmitTerminator(block);
}

// Declares a variable without an initializer for each value hoisted to this block, so that the
// value can be written at its definition and read outside the scope of that definition.
bool SpirvFunctionEmitter::DeclareHoistedVariables(const SpirvBlockRecord& block) {
  if (!success()) return false;
  // A loop header gets here twice, first from EmitBasicBlock before the loop is opened and again
  // from EmitBlockStatements inside the body. The set makes the second call do nothing, since a
  // repeated declaration would hide the outer variable within the body.
  if (!hoisted_declared_.insert(block.id).second) return true;
  ProgramBuilder& builder = parser_.builder();
  std::vector<uint32_t> hoisted(block.hoisted_ids.begin(), block.hoisted_ids.end());
  // Sorting by definition index makes the order of the declarations independent of how hoisted_ids
  // stores the ids. An id without a record sorts as index 0 and is reported in the loop below.
  std::stable_sort(hoisted.begin(), hoisted.end(), [this](uint32_t a, uint32_t b) {
    const ValueDefRecord* first = GetValueRecord(a);
    const ValueDefRecord* second = GetValueRecord(b);
    return (first ? first->index : 0) < (second ? second->index : 0);
  });
  for (const uint32_t id : hoisted) {
    const ValueDefRecord* record = GetValueRecord(id);
    const spv::Instruction* definition = record ? record->instruction : nullptr;
    if (!definition) {
      SHC_ICE() << "hoisted value %" << id << " has no definition";
      return false;
    }
    const ReaderType* store_type = parser_.ConvertTypeId(definition->type_id());
    if (!store_type) return false;
    const AstVar* variable =
        parser_.MakeVariable(id, AddressSpace::kUndefined, Access::kUndefined, store_type, nullptr, AttributeList{});
    if (!variable) return false;
    AddStatement(builder.Create<AstVariableDeclStatement>(PackedSource(parser_.SourceOf(definition)), variable));
    // From here on the id stands for memory and no longer for a plain value, so its recorded type
    // becomes a reference to the store type.
    id_types_[id] = parser_.type_manager().Reference(AddressSpace::kUndefined, store_type, Access::kUndefined);
  }
  return success();
}

// Translates the block's ordinary instructions and then the copies that feed phis in later blocks.
// The copies come after the instructions because they may use their results, and before the
// terminator is emitted because a break or continue would skip them. already_emitted is set only
// when everything succeeded.
bool SpirvFunctionEmitter::EmitBlockStatements(const SpirvBlockRecord& block, bool& already_emitted) {
  if (already_emitted) return true;
  if (!DeclareHoistedVariables(block)) return false;
  ProgramBuilder& builder = parser_.builder();
  const spv::Instruction* terminator = block.basic_block->terminator();
  const spv::Instruction* merge = MergeInstruction(*block.basic_block);
  for (const auto& instruction : block.basic_block->instructions()) {
    // The terminator and the merge instruction describe control flow, which the callers turn into
    // statements. Labels produce no code, and function variables are left to
    // EmitFunctionVariables, which runs before the first block.
    if (instruction.get() == terminator || instruction.get() == merge) continue;
    if (instruction->opcode() == spv::OpLabel || instruction->opcode() == spv::OpVariable) continue;
    if (!TranslateInstruction(*instruction)) return false;
  }

  if (!block.phi_assignments.empty()) {
    std::vector<PhiAssignment> kept;
    for (const PhiAssignment& assignment : block.phi_assignments) {
      const ValueDefRecord* phi = GetValueRecord(assignment.phi_id);
      // The sort below reads the index of each phi's record without a null check, so a missing
      // record has to be caught here.
      if (!phi || !phi->local_part_present) {
        SHC_ICE() << "phi %" << assignment.phi_id << " has no local value record";
        return false;
      }
      // The copy to a phi that nobody uses is dropped. Its source then does not count as read
      // either, which can also spare a saved copy.
      if (phi->use_count != 0) kept.push_back(assignment);
    }
    std::stable_sort(kept.begin(), kept.end(), [this](const PhiAssignment& a, const PhiAssignment& b) {
      return GetValueRecord(a.phi_id)->index < GetValueRecord(b.phi_id)->index;
    });
    std::unordered_set<uint32_t> values;
    for (const PhiAssignment& assignment : kept) values.insert(assignment.value_id);
    SpirvReaderNamer& namer = parser_.namer();
    std::unordered_map<uint32_t, std::string> saved;
    // Phis take their new values all at once, while assignments run one after another. For a swap
    // in block 7, x from y and y from x, this emits x_c7 = x and y_c7 = y, and the next loop emits
    // x = y_c7 and y = x_c7. Every save must come before the first assignment, hence the two
    // loops.
    for (const PhiAssignment& assignment : kept) {
      if (values.count(assignment.phi_id) == 0) continue;
      // The phi's current value feeds another copy of this block: keep it before it changes.
      const std::string& phi_name = namer.NameOf(assignment.phi_id);
      const std::string name =
          namer.MakeDerivedName(phi_name + std::string(kSavedPhiSuffix) + std::to_string(block.id));
      const AstLet* let = builder.Create<AstLet>(PackedSource{}, builder.Ident(PackedSource{}, name), nullptr,
                                                 builder.Expr(PackedSource{}, phi_name));
      AddStatement(builder.Create<AstVariableDeclStatement>(PackedSource{}, let));
      saved[assignment.phi_id] = name;
    }
    for (const PhiAssignment& assignment : kept) {
      const AstExpression* source = nullptr;
      // A phi that was saved is read through its saved name, because an earlier assignment in this
      // loop may already have changed the variable.
      if (const auto found = saved.find(assignment.value_id); found != saved.end()) {
        source = builder.Expr(PackedSource{}, found->second);
      } else {
        const ExprWithType value = ValueExpressionFor(assignment.value_id);
        if (!value) return false;
        source = value.expr;
      }
      AddStatement(builder.Create<AstAssignmentStatement>(
          PackedSource{}, builder.Expr(PackedSource{}, namer.NameOf(assignment.phi_id)), source));
    }
  }
  already_emitted = true;
  return success();
}

// Adds the if statement with empty bodies and pushes the lists that will fill them, in reverse
// order of execution, because the walk writes to the top of the stack. With true head 11, false
// head 12, premerge 13 and merge 14, the stack from the bottom is the premerge list ending at 14,
// the else list ending at 13 and the then list ending at 12. Block 12 closes the then list and
// goes to the else list, and block 13 closes that one in turn.
bool SpirvFunctionEmitter::OpenIfStatement(const SpirvBlockRecord& block) {
  const ControlConstructRecord* construct = block.construct;
  if (!construct || construct->kind != ControlConstructKind::kIfRegion) {
    SHC_ICE() << "an if statement is opened at block " << block.id << ", which heads no if-selection";
    return false;
  }
  if (construct->begin_id != block.id) {
    SHC_ICE() << "an if statement is opened at block " << block.id << ", which does not begin its construct";
    return false;
  }
  if (!success()) return false;
  ProgramBuilder& builder = parser_.builder();
  const uint32_t true_head = block.true_head;
  const uint32_t false_head = block.false_head;
  const uint32_t premerge_head = block.premerge_head;
  const EdgeClass true_kind = block.true_kind;
  const EdgeClass false_kind = block.false_kind;
  const std::string guard_name = block.guard_name;
  // The guard starts as true, and BranchStatement sets it to false where a branch leaves the
  // selection early. It is declared ahead of the if statement so that it is still in scope in the
  // guarded parts that follow.
  if (!guard_name.empty()) {
    const AstVar* guard = builder.Create<AstVar>(PackedSource{}, builder.Ident(PackedSource{}, guard_name), nullptr,
                                                 nullptr, nullptr, builder.Create<AstBoolLiteral>(PackedSource{}, true),
                                                 AttributeList{});
    AddStatement(builder.Create<AstVariableDeclStatement>(PackedSource{}, guard));
  }
  const spv::Instruction* terminator = block.basic_block->terminator();
  const ExprWithType condition = OperandExpression(*terminator, 0);
  if (!condition.expr) return false;
  const DeferredIfStatement* statement = AddDeferredStatement<DeferredIfStatement>(condition.expr);
  if (!statement) return false;

  const auto position = [this](uint32_t id) {
    const SpirvBlockRecord* record = GetBlockRecord(id);
    return record ? record->pos : kNoPosition;
  };
  // The else part ends where the two sides meet: at the premerge block if there is one, otherwise
  // at the construct's end. Without a false head, the then part ends there too and the else list
  // receives no blocks.
  const uint32_t effective_merge = premerge_head ? premerge_head : construct->end_id;
  const uint32_t then_end = false_head ? false_head : effective_merge;
  // Adds to whatever list is on top, so it must be called right after the list of its side is
  // pushed. Edge kinds that do not leave a loop or switch, and do not continue one, add nothing.
  const auto exit_statement = [&](EdgeClass kind) {
    if (kind == EdgeClass::kSwitchExit || kind == EdgeClass::kLoopExit) {
      AddStatement(builder.Create<AstBreakStatement>(PackedSource{}));
    } else if (kind == EdgeClass::kContinueEdge) {
      AddStatement(builder.Create<AstContinueStatement>(PackedSource{}));
    }
  };
  const auto push_else = [&] {
    PushStatementBlock(construct, effective_merge, [statement](const StatementList& statements) {
      statement->else_body = statements;
    });
  };
  // A true edge that leaves needs a then list to hold its break or continue, so it must not take
  // the short path below, which pushes only the else list.
  const bool true_leaves = true_kind == EdgeClass::kSwitchExit || true_kind == EdgeClass::kLoopExit ||
                           true_kind == EdgeClass::kContinueEdge;
  if (!true_leaves && position(effective_merge) < position(then_end)) {
    push_else();
    exit_statement(false_kind);
    return success();
  }
  // The blocks between the premerge head and the merge run after both sides. Their list is pushed
  // first so that it lies below the others and receives statements only once those are closed.
  if (premerge_head) {
    if (!guard_name.empty()) {
      PushGuard(guard_name, construct->end_id);
    } else {
      PushTrueGuard(construct->end_id);
    }
  }
  push_else();
  exit_statement(false_kind);
  // This guard is opened inside the else list and ends at the same block, so the two are closed
  // together and the else statements run only while the guard is still true.
  if (true_head && false_head && !guard_name.empty()) PushGuard(guard_name, effective_merge);
  PushStatementBlock(construct, then_end, [statement](const StatementList& statements) { statement->body = statements; });
  exit_statement(true_kind);
  return success();
}

// Groups the case values by target block, sorts the targets by position, and pushes one statement
// list for each clause. When a clause's list finishes, its callback builds the case statement and
// stores it in the slot reserved for it.
bool SpirvFunctionEmitter::OpenSwitchStatement(const SpirvBlockRecord& block) {
  const ControlConstructRecord* construct = block.construct;
  if (!construct || construct->kind != ControlConstructKind::kSwitchRegion) {
    SHC_ICE() << "a switch statement is opened at block " << block.id << ", which heads no switch-selection";
    return false;
  }
  if (construct->begin_id != block.id) {
    SHC_ICE() << "a switch statement is opened at block " << block.id << ", which does not begin its construct";
    return false;
  }
  if (!success()) return false;
  ProgramBuilder& builder = parser_.builder();
  const spv::Instruction& terminator = *block.basic_block->terminator();
  const ExprWithType selector = OperandExpression(terminator, 0);
  if (!selector) return false;
  const DeferredSwitchStatement* statement = AddDeferredStatement<DeferredSwitchStatement>(selector.expr);
  if (!statement) return false;
  // This list has no callback that takes its statements. It lies below the clause lists and ends
  // at the merge, as the last clause does.
  PushStatementBlock(construct, construct->end_id, {});

  // The case values of each target, read from the switch itself: a value may select the merge.
  const uint32_t default_id = terminator.GetSingleWordInOperand(1);
  std::map<uint32_t, std::vector<uint64_t>> values_of;
  std::vector<const SpirvBlockRecord*> heads;
  if (const SpirvBlockRecord* record = GetBlockRecord(default_id)) heads.push_back(record);
  // In-operand 0 is the selector and 1 the default target. Pairs of a literal and a target follow
  // from 2, and several values may share one target.
  for (size_t i = 2; i + 1 < terminator.NumInOperands(); i += 2) {
    const std::span<const uint32_t> literal = terminator.OperandWords(terminator.FirstInOperand() + i);
    uint64_t value = literal.empty() ? 0 : literal[0];
    // A literal of two words holds the low word first: the words 1 and 2 give 0x200000001.
    if (literal.size() > 1) value |= static_cast<uint64_t>(literal[1]) << 32;
    const uint32_t target = terminator.GetSingleWordInOperand(i + 1);
    values_of[target].push_back(value);
    if (const SpirvBlockRecord* record = GetBlockRecord(target)) heads.push_back(record);
  }
  // A block appears once for each value that selects it, and once more if it is the default.
  // Sorting by position puts these repeats next to each other, which std::unique needs to remove
  // them.
  std::stable_sort(heads.begin(), heads.end(),
                   [](const SpirvBlockRecord* a, const SpirvBlockRecord* b) { return a->pos < b->pos; });
  heads.erase(std::unique(heads.begin(), heads.end()), heads.end());
  if (heads.empty()) {
    SHC_ICE() << "a switch without clause heads";
    return false;
  }
  const ReaderType* selector_type = selector.type ? selector.type->UnwrapAlias() : nullptr;
  // A selector held in a variable has a reference type. The signedness has to come from the type
  // stored there, because the case literals must match the type of the selector.
  if (const auto* reference = CastTo<ReaderReference>(selector_type)) selector_type = reference->store_type()->UnwrapAlias();
  const bool is_unsigned = IsInstanceOf<ReaderU32>(selector_type);
  // The slots are created up front because the callbacks write cases[index] later, when the lists
  // finish.
  for (size_t n = 0; n < heads.size(); ++n) statement->cases.Push(nullptr);
  for (size_t n = heads.size(); n-- > 0;) {
    const SpirvBlockRecord* head = heads[n];
    CaseSelectorList selectors;
    const auto values = values_of.find(head->id);
    if (values != values_of.end()) {
      std::vector<uint64_t> sorted = values->second;
      // Values are compared as unsigned 64-bit numbers, so a 32-bit -1 comes after 5. The order
      // within a clause has no effect on what it matches.
      std::stable_sort(sorted.begin(), sorted.end());
      for (const uint64_t value : sorted) {
        const uint32_t low = static_cast<uint32_t>(value);
        // The same word gives a different literal for each signedness: 0xFFFFFFFF becomes
        // 4294967295u for an unsigned selector and -1i for a signed one.
        const AstExpression* literal =
            is_unsigned ? builder.Create<AstIntLiteral>(PackedSource{}, int64_t{low}, IntSuffix::kU)
                        : builder.Create<AstIntLiteral>(PackedSource{}, int64_t{static_cast<int32_t>(low)}, IntSuffix::kI);
        selectors.Push(builder.Create<AstCaseSelector>(PackedSource{}, literal));
      }
      // A default that is also the merge shares the clause of the values that select the merge:
      // the switch needs its default clause either way.
      if (head->id == default_id) selectors.Push(builder.Create<AstCaseSelector>(PackedSource{}, nullptr));
    } else {
      // A head without values can only be the default target. A selector with a null expression
      // stands for default.
      selectors.Push(builder.Create<AstCaseSelector>(PackedSource{}, nullptr));
    }
    if (selectors.empty()) {
      SHC_ICE() << "a switch clause without selectors";
      return false;
    }
    // With heads 20 and 21 and merge 30, the clause of 20 ends at 21 and the clause of 21 ends at
    // 30. If a value selects the merge itself, block 30 is also a head, and its clause is closed
    // as soon as the walk reaches it, which leaves an empty body.
    const uint32_t clause_end = n + 1 < heads.size() ? heads[n + 1]->id : construct->end_id;
    // Clauses keep the order of their heads; the first is opened last, so it is innermost.
    const size_t index = n;
    // The callback runs long after this method has returned, so it holds its own copies of the
    // index and the selectors.
    PushStatementBlock(construct, clause_end,
                       [statement, index, selectors = std::move(selectors), this](const StatementList& statements) {
                         ProgramBuilder& b = parser_.builder();
                         const AstBlockStatement* body = b.Create<AstBlockStatement>(PackedSource{}, statements,
                                                                                      AttributeList{});
                         statement->cases[index] = b.Create<AstCaseStatement>(PackedSource{}, selectors, body);
                       });
  }
  return success();
}

// Gives the statement that a branch along this edge needs, or null if none is needed. An edge
// without a class also gives null, after an internal error is raised. guard_name is written only
// when the edge leaves an if-selection that has a guard; the caller must then put the statements
// that follow under that guard.
const AstStatement* SpirvFunctionEmitter::BranchStatement(const SpirvBlockRecord& source,
                                                          const SpirvBlockRecord& target, std::string* guard_name) {
  const auto edge = source.successor_edges.find(target.id);
  if (edge == source.successor_edges.end()) {
    SHC_ICE() << "the edge " << source.id << "->" << target.id << " has no class";
    return nullptr;
  }
  ProgramBuilder& builder = parser_.builder();
  switch (edge->second) {
    // A break leaves the innermost loop or switch around it, so the edge class must refer to
    // exactly that one.
    case EdgeClass::kSwitchExit:
    case EdgeClass::kLoopExit:
      return builder.Create<AstBreakStatement>(PackedSource{});
    case EdgeClass::kContinueEdge:
      return builder.Create<AstContinueStatement>(PackedSource{});
    case EdgeClass::kIfExit: {
      // Leaving an if-selection early: its guard keeps the rest of the selection from running.
      const SpirvBlockRecord* header = GetBlockRecord(target.header_for_merge);
      if (!header || header->guard_name.empty()) return nullptr;
      if (guard_name) *guard_name = header->guard_name;
      return builder.Create<AstAssignmentStatement>(PackedSource{}, builder.Expr(PackedSource{}, header->guard_name),
                                                    builder.Create<AstBoolLiteral>(PackedSource{}, false));
    }
    // A forward edge runs on into the statements emitted next, and a back edge lies at the end of
    // the loop, which repeats by itself.
    case EdgeClass::kBackEdge:
    case EdgeClass::kForwardEdge:
    case EdgeClass::kNextCase:
      return nullptr;
  }
  return nullptr;
}

// Handles blocks that do not open an if or switch. The resulting statement goes to the list that
// is currently on top of the stack.
bool SpirvFunctionEmitter::EmitTerminator(const SpirvBlockRecord& block) {
  if (!success()) return false;
  ProgramBuilder& builder = parser_.builder();
  const spv::Instruction& terminator = *block.basic_block->terminator();
  const auto record_of = [this](uint32_t id) -> const SpirvBlockRecord* {
    const SpirvBlockRecord* record = GetBlockRecord(id);
    if (!record) SHC_ICE() << "branch target " << id << " has no block record";
    return record;
  };
  switch (terminator.opcode()) {
    case spv::OpBranch: {
      const SpirvBlockRecord* target = record_of(terminator.GetSingleWordInOperand(0));
      if (!target) return false;
      if (const AstStatement* statement = BranchStatement(block, *target, nullptr)) AddStatement(statement);
      return true;
    }
    case spv::OpBranchConditional: {
      const uint32_t true_id = terminator.GetSingleWordInOperand(1);
      const uint32_t false_id = terminator.GetSingleWordInOperand(2);
      const SpirvBlockRecord* true_target = record_of(true_id);
      const SpirvBlockRecord* false_target = record_of(false_id);
      if (!true_target || !false_target) return false;
      // With both targets equal, the condition decides nothing, so it is not read and the branch
      // is treated as unconditional.
      if (true_id == false_id) {
        if (const AstStatement* statement = BranchStatement(block, *true_target, nullptr)) AddStatement(statement);
        return true;
      }
      const auto true_edge = block.successor_edges.find(true_id);
      const auto false_edge = block.successor_edges.find(false_id);
      if (true_edge == block.successor_edges.end() || false_edge == block.successor_edges.end()) {
        SHC_ICE() << "a conditional branch of block " << block.id << " has an unclassified edge";
        return false;
      }
      const EdgeClass true_kind = true_edge->second;
      const EdgeClass false_kind = false_edge->second;
      const ExprWithType condition = OperandExpression(terminator, 0);
      if (!condition.expr) return false;
      if (true_kind == EdgeClass::kNextCase || false_kind == EdgeClass::kNextCase) {
        return Fail() << "fall-through to a switch case is unsupported";
      }
      const ControlConstructRecord* construct = block.construct;
      if ((true_kind == EdgeClass::kLoopExit || false_kind == EdgeClass::kLoopExit) && construct &&
          construct->kind == ControlConstructKind::kContinueRegion) {
        const SpirvBlockRecord* continue_target = GetBlockRecord(construct->begin_id);
        if (!continue_target || !continue_target->construct ||
            continue_target->construct->kind != ControlConstructKind::kContinueRegion) {
          SHC_ICE() << "the first block of the continuing part at " << construct->begin_id
                    << " is not in a continue construct";
          return false;
        }
        // A continuing block may not hold a plain break; the output language leaves it through a
        // break-if at its end. When the continue target is the whole loop, its statements are in
        // the loop body, and the ordinary if with a break below will do.
        if (!continue_target->continue_is_entire_loop) {
          if (true_kind == EdgeClass::kLoopExit && false_kind == EdgeClass::kLoopExit) {
            return Fail() << "both branches of a conditional branch in a continue construct leave the loop";
          }
          // break-if leaves when its condition is true. If the true edge exits, the condition is
          // used as it is; if the false edge exits, as in a branch to the header on true and to
          // the merge on false, it is negated. The other edge needs no statement.
          const AstExpression* exit_condition =
              true_kind == EdgeClass::kLoopExit
                  ? condition.expr
                  : builder.Create<AstUnaryOpExpression>(PackedSource{}, UnaryOp::kNot, condition.expr);
          AddStatement(builder.Create<AstBreakIfStatement>(PackedSource{}, exit_condition));
          return true;
        }
      }
      std::string guard;
      const AstStatement* on_true = BranchStatement(block, *true_target, &guard);
      const AstStatement* on_false = BranchStatement(block, *false_target, &guard);
      // If neither edge needs a statement, no if is emitted. If only the false edge needs one, the
      // then block stays empty and the statement goes into the else block.
      if (on_true || on_false) {
        StatementList then_statements;
        if (on_true) then_statements.Push(on_true);
        const AstStatement* else_statement = nullptr;
        if (on_false) {
          StatementList else_statements;
          else_statements.Push(on_false);
          else_statement = builder.Create<AstBlockStatement>(PackedSource{}, std::move(else_statements), AttributeList{});
        }
        AddStatement(builder.Create<AstIfStatement>(
            PackedSource{}, condition.expr,
            builder.Create<AstBlockStatement>(PackedSource{}, std::move(then_statements), AttributeList{}),
            else_statement, AttributeList{}));
      }
      // One side has just set the guard to false, so the rest of the current list must run under a
      // test of it. Taking the end id of that list makes the guarded part close together with it.
      if (!guard.empty()) PushGuard(guard, statement_stack_.Back().end_id);
      return true;
    }
    case spv::OpSwitch:
      return Fail() << "a switch can only be translated at a selection header with its merge declared: "
                    << spv::Disassemble(terminator);
    case spv::OpKill:
    case spv::OpTerminateInvocation:
      AddStatement(builder.Create<AstDiscardStatement>(PackedSource{}));
      return true;
    case spv::OpReturn:
      AddStatement(builder.Create<AstReturnStatement>(PackedSource{}, nullptr));
      return true;
    case spv::OpReturnValue: {
      const ExprWithType value = OperandExpression(terminator, 0);
      if (!value) return false;
      AddStatement(builder.Create<AstReturnStatement>(PackedSource{}, value.expr));
      return true;
    }
    // The output language requires a function with a result to return a value on every path that
    // can reach its end, so a null value of the return type is returned here. A void function gets
    // a plain return.
    case spv::OpUnreachable: {
      const ReaderType* return_type = parser_.ConvertTypeId(function_.definition().type_id());
      if (!return_type) return false;
      if (IsInstanceOf<ReaderVoid>(return_type)) {
        AddStatement(builder.Create<AstReturnStatement>(PackedSource{}, nullptr));
        return true;
      }
      const AstExpression* null_value = parser_.NullValue(return_type);
      if (!null_value) return false;
      AddStatement(builder.Create<AstReturnStatement>(PackedSource{}, null_value));
      return true;
    }
    default:
      return success();
  }
}

}  // namespace shc
