/*
 * Rewrites three kinds of statement in one clone of a shader program: assignments through array
 * members indexed at run time, continues inside switches, and returns of vertex outputs.
 * HlslStatementRewrites::Apply drives the work: it builds the requested steps on a shared
 * PassState, shows every source node to each step's Collect, lets the steps that found something
 * Register, and then clones the module once. Collect reads the source tree and its semantics and
 * fills the step's own records, while Register makes symbols and nodes in the new builder and
 * leaves callbacks with the clone context. Those callbacks run during the cloning and point into
 * the steps and the PassState, so both must stay alive and in place until it ends.
 */
#include "shader_compiler/hlsl/hlsl_passes.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/statement_makers.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/hlsl/hlsl_attributes.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

namespace {

constexpr std::string_view kMissingNode = "HLSL pass: a node is missing";
constexpr std::string_view kUnhandledClass = "HLSL pass: unhandled node class ";

// What every pass of this file keeps: the source, the builder of the copy and the copying context.
struct PassState {
  // Members are initialised in declaration order, so `b` exists before `clone` takes its address.
  // The callback below captures `this`, so a PassState must not be copied or moved once built.
  explicit PassState(const ShaderProgram& source) : source(source), clone(&b, source.program_id()) {
    // The buffer-access functions of the earlier pass keep their marks.
    clone.ReplaceAll<HlslMemoryIntrinsicAttribute>([this](const HlslMemoryIntrinsicAttribute* mark) {
      // The mark names its buffer by symbol, and a symbol of the source means nothing in the copy:
      // it has to go through CloneSymbol, while the other fields carry over as they are.
      return b.Create<HlslMemoryIntrinsicAttribute>(mark->source(), clone.CloneSymbol(mark->buffer), mark->address_space,
                                                    mark->operation, mark->data_type);
    });
  }
  const ShaderProgram& source;
  ProgramBuilder b;
  CloneContext clone;
  const SemanticTable& semantics() const { return source.Semantics(); }
};

// One statement rewrite over a shared copy: Collect sees every node of the source and keeps the
// work it finds; Register, called when it found some, sets the copy's replacements before the
// module is cloned. A step lives until the copy is made: its replacements read its records.
class StatementStep {
 public:
  // Apply holds the steps through base pointers and ORs each Collect result into `found`; a step
  // whose `found` stays false never has Register called.
  virtual ~StatementStep() = default;
  virtual bool Collect(const AstNode* node) = 0;
  virtual void Register() = 0;
  bool found = false;
};

// Callers test the result for null before reading a type, a constant value or the side-effect flag
// from it.
const SemanticValueExpression* ValueOf(const SemanticTable& semantics, const AstExpression* expression) {
  return semantics.GetAs<SemanticValueExpression>(expression);
}

// The statement list of the block that holds `statement`; empty when its parent is no block.
std::span<const AstStatement* const> EnclosingList(const SemanticStatement* statement) {
  const auto* block = statement && statement->parent ? CastTo<AstBlockStatement>(statement->parent->declaration)
                                                     : nullptr;
  // A block that holds the statement has at least that one entry, so callers can take an empty
  // span to mean that the statement is not in a block.
  if (!block) return {};
  return block->statements();
}

}  // namespace

// --- Struct array assignments ---

namespace {

// Pushes the children of `expression` so that they pop in source order; false after an internal
// error.
bool VisitExpressionChildren(const AstExpression* expression, uint32_t depth,
                             InlineVector<std::pair<const AstExpression*, uint32_t>, 32>& stack) {
  // The stack is last in, first out, so each branch below pushes its last child first. Every child
  // carries a depth one greater than its parent's.
  auto push = [&](const AstExpression* child) { stack.Push({child, depth + 1}); };
  if (!expression) {
    SHC_ICE() << kMissingNode;
    return false;
  }
  if (const auto* e = CastTo<AstIdentifierExpression>(expression)) {
    if (const auto* templated = CastTo<AstTemplatedIdentifier>(e->identifier())) {
      const auto arguments = templated->arguments();
      // The test comes before the decrement, so the unsigned index never wraps inside the body:
      // two arguments push 1 and then 0, and an empty list pushes nothing.
      for (size_t i = arguments.size(); i-- > 0;) push(arguments[i]);
    }
  } else if (const auto* e = CastTo<AstIndexAccessorExpression>(expression)) {
    // For `s.a[i]` the index goes in first, so `s.a` is visited before `i`.
    push(e->index());
    push(e->object());
  } else if (const auto* e = CastTo<AstBinaryExpression>(expression)) {
    push(e->rhs());
    push(e->lhs());
  } else if (const auto* e = CastTo<AstBitcastExpression>(expression)) {
    push(e->operand());
  } else if (const auto* e = CastTo<AstUnaryOpExpression>(expression)) {
    push(e->operand());
  } else if (const auto* e = CastTo<AstCallExpression>(expression)) {
    const auto arguments = e->arguments();
    for (size_t i = arguments.size(); i-- > 0;) push(arguments[i]);
    push(e->target());
  } else if (const auto* e = CastTo<AstMemberAccessorExpression>(expression)) {
    push(e->object());
  } else if (!IsInstanceOfAny<AstLiteralExpression, AstPhonyExpression>(expression)) {
    // Literals and phony expressions are leaves and push nothing. Any other class reports an error
    // and stops the walk, since skipping its children silently could hide an index accessor.
    SHC_ICE() << kUnhandledClass << expression->ClassName();
    return false;
  }
  return true;
}

// The hoisted statements of the assignment being rebuilt.
struct HoistRecord {
  // True only while the target of a selected assignment is being cloned. The index accessor
  // callback applies to the whole module, and this flag is what keeps it from hoisting anywhere
  // else.
  bool in_target = false;
  // Copies of arrays into locals go to `before`, the write-backs to `after`; the block places them
  // on either side of the assignment.
  InlineVector<const AstStatement*, 4> before;
  InlineVector<const AstStatement*, 4> after;
};

// The variable an assignment target starts from, as the expression that names it.
const AstExpression* RootOf(const AstExpression* expression) {
  // Strips one layer per turn: `s.a[i].b` goes to `s.a[i]`, `s.a`, then `s`. Unary operators are
  // stripped too, so `(*p).a[i]` ends at `p`, whose type can be a pointer instead of a reference.
  for (;;) {
    if (const auto* index = CastTo<AstIndexAccessorExpression>(expression)) {
      expression = index->object();
    } else if (const auto* member = CastTo<AstMemberAccessorExpression>(expression)) {
      expression = member->object();
    } else if (const auto* unary = CastTo<AstUnaryOpExpression>(expression)) {
      expression = unary->operand();
    } else {
      return expression;
    }
  }
}

bool IsDynamicArrayMemberIndex(const SemanticTable& semantics, const AstExpression* expression) {
  const auto* index = CastTo<AstIndexAccessorExpression>(expression);
  // The object must itself be a member access: `s.a[i]` qualifies, while `a[i]` on a plain array
  // variable does not.
  if (!index || !IsExactClass<AstMemberAccessorExpression>(index->object())) return false;
  const SemanticValueExpression* i = ValueOf(semantics, index->index());
  // An index with a known constant value, as in `s.a[2]`, needs no rewrite.
  if (!i || i->value) return false;
  const SemanticValueExpression* object = ValueOf(semantics, index->object());
  // The object's type may be wrapped in a reference, which is removed before the test. A vector
  // member indexed at run time fails here, because its type is no array.
  return object && IsInstanceOf<ArrayType>(TypeManager::UnwrapReference(object->type));
}

}  // namespace

// Walks depth first with an explicit stack instead of recursion and stops at the first match. A
// false result proves there is no match only if `walked` is still true.
bool HasDynamicArrayMemberIndex(const SemanticTable& semantics, const AstExpression* expression, bool& walked) {
  walked = true;
  InlineVector<std::pair<const AstExpression*, uint32_t>, 32> stack;
  stack.Push({expression, 0});
  while (!stack.IsEmpty()) {
    // The entry is copied out before Pop, because the pushes that follow may reuse its slot.
    const auto [top, depth] = stack.Back();
    stack.Pop();
    if (IsDynamicArrayMemberIndex(semantics, top)) return true;
    if (!VisitExpressionChildren(top, depth, stack)) {
      walked = false;
      return false;
    }
  }
  return false;
}

std::pair<const ShaderType*, AddressSpace> StoreTypeAndAddressSpace(const ShaderType* type) {
  if (const auto* reference = CastTo<ReferenceType>(type)) return {reference->store_type(), reference->address_space()};
  if (const auto* pointer = CastTo<PointerType>(type)) return {pointer->store_type(), pointer->address_space()};
  if (!type) {
    SHC_ICE() << kMissingNode;
  } else {
    SHC_ICE() << kUnhandledClass << type->ClassName();
  }
  return {nullptr, AddressSpace::kUndefined};
}

namespace {

// Turns `s.a[i] = v` into `{ var hoisted_array = s.a; hoisted_array[i] = v; s.a = hoisted_array;
// }`. One callback per selected assignment builds the block, and one callback for index accessors
// swaps in the local; they pass statements to each other through `hoist_`.
class StructArrayStep final : public StatementStep {
 public:
  explicit StructArrayStep(PassState& s) : s_(s) {}
  bool Collect(const AstNode* node) override;
  void Register() override;

 private:
  PassState& s_;
  HoistRecord hoist_;
  std::vector<const AstAssignmentStatement*> selected_;
};

bool StructArrayStep::Collect(const AstNode* node) {
  PassState& s = s_;
  const auto* assignment = CastTo<AstAssignmentStatement>(node);
  // Only the exact class is taken; a node of a class derived from AstAssignmentStatement is left
  // alone.
  if (!assignment || !IsExactClass<AstAssignmentStatement>(node)) return false;
  bool walked = true;
  // A walk that failed also returns false, so such an assignment is not selected.
  if (!HasDynamicArrayMemberIndex(s.semantics(), assignment->lhs(), walked)) return false;
  // A for loop's initializer or continuing statement cannot become a block.
  const auto* statement = s.semantics().GetAs<SemanticStatement>(assignment);
  if (EnclosingList(statement).empty()) return false;
  const SemanticValueExpression* root = ValueOf(s.semantics(), RootOf(assignment->lhs()));
  if (!root) return false;
  const auto [store, space] = StoreTypeAndAddressSpace(root->type);
  // The variable itself must be a structure: for `list[j].a[i]` the root is `list`, whose store
  // type is an array, and the assignment stays as it is.
  if (!IsInstanceOf<StructType>(store)) return false;
  if (space != AddressSpace::kFunction && space != AddressSpace::kPrivate) return false;
  // The value moves in front of the target only when that reorders no side effects.
  const SemanticValueExpression* target = ValueOf(s.semantics(), assignment->lhs());
  const SemanticValueExpression* value = ValueOf(s.semantics(), assignment->rhs());
  // `s.a[f()] = g()` with effects on both sides is therefore left unchanged. When only one side
  // has effects, moving the other across it is not a reordering of effects.
  if (target && value && target->has_side_effects && value->has_side_effects) return false;
  selected_.push_back(assignment);
  return true;
}

void StructArrayStep::Register() {
  PassState& s = s_;
  for (const AstAssignmentStatement* assignment : selected_) {
    // Runs later, while the module is cloned, so `assignment` is captured by value: the loop
    // variable no longer exists by then.
    s.clone.Replace(assignment, [&s = s_, &hoist = hoist_, assignment]() -> const AstNode* {
      // The record is shared by all selected assignments, and statements left from the previous
      // one would otherwise end up in this block.
      hoist.before.Clear();
      hoist.after.Clear();
      StatementList statements;
      // A value with side effects may change the array itself: it is computed before the array
      // is copied, or the write-back would undo the change.
      const AstExpression* value = nullptr;
      const SemanticValueExpression* rhs = ValueOf(s.semantics(), assignment->rhs());
      if (rhs && rhs->has_side_effects) {
        const Symbol name = s.b.Symbols().NewUniqueSymbol("hoisted_value");
        // For `s.a[i] = f()`, with effects in `f`, the block reads `let hoisted_value = f(); var
        // hoisted_array = s.a; hoisted_array[i] = hoisted_value; s.a = hoisted_array;`.
        statements.Push(MakeDeclStatement(s.b, MakeLet(s.b, name, nullptr, s.clone.Clone(assignment->rhs()))));
        value = MakeIdentifierExpression(s.b, name);
      }
      hoist.in_target = true;
      // This clone triggers the index accessor callback below, which fills `before` and `after`;
      // both lists are complete only once it returns.
      const AstExpression* target = s.clone.Clone(assignment->lhs());
      hoist.in_target = false;
      // Cloned with the flag off, so that array reads on the value side are not hoisted.
      if (!value) value = s.clone.Clone(assignment->rhs());
      for (const AstStatement* statement : hoist.before) statements.Push(statement);
      statements.Push(s.b.Create<AstAssignmentStatement>(assignment->source(), target, value));
      for (const AstStatement* statement : hoist.after) statements.Push(statement);
      return MakeBlock(s.b, std::move(statements));
    });
  }
  // Inside a selected target, an array member indexed at run time is copied to a local, the
  // local indexed, and the array written back after the assignment.
  s.clone.ReplaceAll<AstIndexAccessorExpression>([&s = s_, &hoist = hoist_](
                                                     const AstIndexAccessorExpression* index) -> const AstExpression* {
    // Returning null leaves the accessor to the ordinary cloning.
    if (!hoist.in_target || !IsDynamicArrayMemberIndex(s.semantics(), index)) return nullptr;
    const SemanticValueExpression* object = ValueOf(s.semantics(), index->object());
    // The object is evaluated twice (read, then written back): only when that changes nothing.
    if (!object || object->has_side_effects) return nullptr;
    // The flag is off while the parts of this accessor are cloned, so the callback does not hoist
    // again inside them, and is set again for the rest of the target.
    hoist.in_target = false;
    const AstExpression* read = s.clone.Clone(index->object());
    const AstExpression* write_back = s.clone.Clone(index->object());
    const AstExpression* i = s.clone.Clone(index->index());
    hoist.in_target = true;
    const Symbol local = s.b.Symbols().NewUniqueSymbol("hoisted_array");
    hoist.before.Push(MakeDeclStatement(s.b, MakeVar(s.b, local, nullptr, read)));
    // The whole array is written back. The elements the assignment did not touch keep their
    // values, because the local began as a full copy.
    hoist.after.Push(s.b.Create<AstAssignmentStatement>(Source{}, write_back, MakeIdentifierExpression(s.b, local)));
    // The index expression stays in the assignment itself, so it is evaluated once even though the
    // object is evaluated twice.
    return s.b.Create<AstIndexAccessorExpression>(index->source(), MakeIdentifierExpression(s.b, local), i);
  });
}

}  // namespace

// --- Continue inside a switch ---

const SemanticCompoundStatement* NearestSwitchOrLoopBody(const SemanticStatement* statement) {
  // The innermost match wins: for a statement in a loop that is itself inside a switch, the result
  // is the loop body.
  for (; statement; statement = statement->parent) {
    if (IsInstanceOfAny<SemanticSwitchStatement, SemanticLoopBodyBlock>(statement)) {
      return CastTo<SemanticCompoundStatement>(statement);
    }
  }
  return nullptr;
}

SwitchRecord* GetOrCreateSwitchRecord(const SemanticTable& semantics, SwitchTables& tables,
                                      const AstSwitchStatement* statement) {
  // Comparing the count before and after GetOrAdd tells a new record from an existing one. Only a
  // new one is appended to `switches`, so several continues in one switch give a single entry.
  const uint64_t before = tables.records.Count();
  auto added = tables.records.GetOrAdd(statement);
  if (!added.value) return nullptr;
  if (tables.records.Count() == before) return added.value;
  tables.switches.push_back(statement);
  const auto* sem = semantics.GetAs<SemanticStatement>(statement);
  if (!IsExactClass<SemanticSwitchStatement>(sem)) {
    SHC_ICE() << "HLSL pass: a switch statement without its semantic switch";
    return added.value;
  }
  // The search goes past outer switches and stops only at a loop body, so nested switches in one
  // loop record the same body. Without a loop, `loop_body` stays null.
  for (const SemanticStatement* s = sem->parent; s; s = s->parent) {
    if (const auto* body = CastTo<SemanticLoopBodyBlock>(s); body && IsExactClass<SemanticLoopBodyBlock>(s)) {
      added.value->loop_body = body;
      break;
    }
  }
  return added.value;
}

bool SetNodeSymbol(HashMap<const AstNode*, Symbol, 4>& names, const AstNode* node, Symbol symbol) {
  return names.Replace(node, symbol).action == HashMapAction::kReplaced;
}

namespace {

// The switch of a statement when that switch is the nearest of the two.
const AstSwitchStatement* NearestSwitch(const SemanticStatement* statement) {
  // Null when a loop body is nearer, since a continue there already belongs to a loop inside the
  // switch. Callers pass the statement's parent; given a switch statement itself, this would
  // return that same switch.
  const SemanticCompoundStatement* nearest = NearestSwitchOrLoopBody(statement);
  return IsInstanceOf<SemanticSwitchStatement>(nearest) ? CastTo<AstSwitchStatement>(nearest->declaration) : nullptr;
}

// Turns `switch (x) { case 0: { continue; } }` into `var continue_flag = false; switch (x) { case
// 0: { { continue_flag = true; break; } } } if (continue_flag) { continue; }`.
class SwitchContinueStep final : public StatementStep {
 public:
  explicit SwitchContinueStep(PassState& s) : s_(s) {}
  bool Collect(const AstNode* node) override;
  void Register() override;

 private:
  // Requires that Register has already named the flag of `sw`: the lookup result is dereferenced
  // without a test.
  Symbol Flag(const AstSwitchStatement* sw) const { return *tables_.node_names.Find(sw); }
  const AstStatement* SetFlag(const AstSwitchStatement* sw) {
    return s_.b.Create<AstAssignmentStatement>(Source{}, MakeIdentifierExpression(s_.b, Flag(sw)),
                                               s_.b.Create<AstBoolLiteral>(Source{}, true));
  }

  PassState& s_;
  SwitchTables tables_;
};

bool SwitchContinueStep::Collect(const AstNode* node) {
  const SemanticTable& semantics = s_.semantics();
  SwitchTables& tables = tables_;
  auto nearest_switch = NearestSwitch;
  if (!IsExactClass<AstContinueStatement>(node)) return false;
  const auto* statement = semantics.GetAs<SemanticStatement>(node);
  const AstSwitchStatement* inner = statement ? nearest_switch(statement->parent) : nullptr;
  if (!inner) return false;
  SwitchRecord* record = GetOrCreateSwitchRecord(semantics, tables, inner);
  if (!record || !record->loop_body) return false;
  // The continue is stored with its innermost switch only; records made for outer switches in
  // Register hold no nodes and merely pass the flag on.
  record->nodes.Push(node);
  return true;
}

void SwitchContinueStep::Register() {
  PassState& s = s_;
  SwitchTables& tables = tables_;
  const SemanticTable& semantics = s.semantics();
  auto nearest_switch = NearestSwitch;
  // The switches between a continue and its loop all pass the continue on: records for the
  // outer ones too. The list grows while it is walked.
  for (size_t i = 0; i < tables.switches.size(); ++i) {
    const auto* statement = semantics.GetAs<SemanticStatement>(tables.switches[i]);
    if (const AstSwitchStatement* outer = statement ? nearest_switch(statement->parent) : nullptr) {
      // May append to `tables.switches`, which is why the loop uses an index: push_back can
      // invalidate iterators. For a continue in switch C inside B inside A inside a loop, the list
      // grows from C to C, B and then C, B, A, and ends there because the loop body is nearest to
      // A.
      GetOrCreateSwitchRecord(semantics, tables, outer);
    }
  }
  // All flags are named before any statement is built, because the code after an inner switch
  // refers to the flag of the outer one, which comes later in the list.
  for (const AstSwitchStatement* sw : tables.switches) {
    SetNodeSymbol(tables.node_names, sw, s.b.Symbols().NewUniqueSymbol("continue_flag"));
  }
  auto flag = [this](const AstSwitchStatement* sw) { return Flag(sw); };
  auto set_flag = [this](const AstSwitchStatement* sw) { return SetFlag(sw); };
  for (const AstSwitchStatement* sw : tables.switches) {
    const SwitchRecord* record = tables.records.Find(sw);
    const auto* statement = semantics.GetAs<SemanticStatement>(sw);
    const std::span<const AstStatement* const> list = EnclosingList(statement);
    if (!record || list.empty()) {
      SHC_ICE() << "HLSL pass: a switch that is not in a block";
      continue;
    }
    for (const AstNode* node : record->nodes) {
      // A block is returned because two statements take the place of one.
      s.clone.Replace(node, [this, sw]() -> const AstNode* {
        StatementList statements;
        statements.Push(SetFlag(sw));
        statements.Push(MakeBreak(s_.b));
        return MakeBlock(s_.b, std::move(statements));
      });
    }
    // The declaration stands in the same block as the switch, inside the loop, so the flag starts
    // as false each time the switch is reached and nothing remains from an earlier iteration.
    s.clone.InsertBefore(list, sw,
                         static_cast<const AstNode*>(MakeDeclStatement(
                             s.b, MakeVar(s.b, flag(sw), nullptr, s.b.Create<AstBoolLiteral>(Source{}, false)))));
    StatementList then;
    // The test after an inner switch still lies inside the outer one, so its `break` leaves the
    // outer switch, whose own test then takes over. The outermost switch is directly in the loop's
    // reach and can use a real continue.
    if (const AstSwitchStatement* outer = nearest_switch(statement->parent)) {
      then.Push(set_flag(outer));
      then.Push(MakeBreak(s.b));
    } else {
      then.Push(s.b.Create<AstContinueStatement>(Source{}));
    }
    // Placed directly after the switch, so the statements that follow are skipped exactly when a
    // continue was taken; an ordinary `break` leaves the flag false and falls through to them.
    s.clone.InsertAfter(list, sw,
                        static_cast<const AstNode*>(MakeIf(s.b, MakeIdentifierExpression(s.b, flag(sw)),
                                                           MakeBlock(s.b, std::move(then)), nullptr)));
  }
}

}  // namespace

// --- Return value wrapping ---

namespace {

// Per selected function: the conversion its returns go through and the structure it returns.
struct WrappedReturn {
  Symbol conversion;
  Symbol returned;
};

}  // namespace

namespace {

class ReturnValueStep final : public StatementStep {
 public:
  ReturnValueStep(PassState& s, const HlslInterstageLocations* config) : s_(s), config_(config) {
    // Without the location data the step stays idle: no declarations are gathered and Collect
    // refuses every node.
    if (!config_) return;
    for (const AstTypeDecl* declaration : s.source.Module().type_decls()) {
      const auto* structure = CastTo<AstStruct>(declaration);
      const auto* sem = structure ? s.semantics().GetAs<SemanticStruct>(structure) : nullptr;
      // Semantic functions give only the structure type, while the truncated copy is built from
      // the members of the declaration; this map leads from one to the other.
      if (sem && sem->type) declarations_.emplace(sem->type, structure);
    }
  }
  bool Collect(const AstNode* node) override;
  void Register() override;

 private:
  struct Selected {
    const AstFunction* function;
    const SemanticFunction* sem;
    const AstStruct* output;
  };
  PassState& s_;
  const HlslInterstageLocations* config_;
  std::vector<Selected> selected_;
  std::map<const StructType*, const AstStruct*> declarations_;
  // Keyed by semantic function because that is what the semantic node of a return statement gives.
  HashMap<const SemanticFunction*, WrappedReturn, 4> table_;
};

// Vertex entry points whose output carries a location the fragment stage does not read.
bool ReturnValueStep::Collect(const AstNode* node) {
  if (!config_) return false;
  const SemanticTable& semantics = s_.semantics();
  const HlslInterstageLocations* config = config_;
  auto& declarations = declarations_;
  const auto* function = CastTo<AstFunction>(node);
  if (!function || function->Stage() != PipelineStage::kVertex) return false;
  const auto* sem = semantics.GetAs<SemanticFunction>(function);
  const auto* output = sem ? CastTo<StructType>(sem->return_type) : nullptr;
  const auto found = output ? declarations.find(output) : declarations.end();
  if (found == declarations.end()) return false;
  for (const StructTypeMember* member : output->members()) {
    // Members without a location never cause a selection. With locations 0 and 2 read, an output
    // with 0 and 1 is selected because of 1, and an output with only 0 is not.
    if (const std::optional<uint32_t> location = member->attributes().location;
        location && !config->locations.count(*location)) {
      selected_.push_back({function, sem, found->second});
      return true;
    }
  }
  return false;
}

void ReturnValueStep::Register() {
  PassState& s = s_;
  const HlslInterstageLocations* config = config_;
  auto& table = table_;
  std::map<const AstStruct*, WrappedReturn> by_output;
  const auto globals = CloneContext::GlobalList(s.source.Module());
  for (const Selected& chosen : selected_) {
    // Functions that return the same structure share one truncated structure and one conversion,
    // both made for the first of them and inserted in front of it.
    auto [found, added] = by_output.try_emplace(chosen.output);
    if (added) {
      const auto* type = CastTo<StructType>(chosen.sem->return_type);
      const std::string name = SymbolName(chosen.output->name()->symbol());
      found->second.returned = s.b.Symbols().NewUniqueSymbol(name + "_truncated");
      found->second.conversion = s.b.Symbols().NewUniqueSymbol("truncate_" + name);
      StructMemberList members;
      ExpressionList values;
      const Symbol value = s.b.Symbols().NewUniqueSymbol("value");
      // Declaration members and type members are paired by position: the type supplies the
      // location, the declaration the node to clone.
      for (size_t i = 0; i < chosen.output->members().size() && i < type->members().size(); ++i) {
        const std::optional<uint32_t> location = type->members()[i]->attributes().location;
        // Dropping the member from both lists at once keeps the constructor arguments in step with
        // the members of the new structure, as they are matched by order.
        if (location && !config->locations.count(*location)) continue;
        const AstStructMember* member = chosen.output->members()[i];
        members.Push(s.clone.Clone(member));
        values.Push(s.b.Create<AstMemberAccessorExpression>(
            Source{}, MakeIdentifierExpression(s.b, value),
            MakeIdentifier(s.b, s.clone.CloneSymbol(member->name()->symbol()))));
      }
      const AstStruct* truncated = s.b.Create<AstStruct>(Source{}, MakeIdentifier(s.b, found->second.returned),
                                                         std::move(members), AttributeList{});
      ParameterList parameters;
      parameters.Push(s.b.Create<AstParameter>(Source{}, MakeIdentifier(s.b, value), TypeExpressionFor(s.clone, type),
                                               AttributeList{}));
      StatementList body;
      body.Push(s.b.Create<AstReturnStatement>(
          Source{}, s.b.Create<AstCallExpression>(Source{}, MakeIdentifierExpression(s.b, found->second.returned),
                                                  std::move(values))));
      // For an output `Out` with a position and locations 0 and 1, of which only 0 is read, the
      // conversion takes `value` of type `Out` and returns `Out_truncated(value.position,
      // value.uv0)`, given members of those names.
      const AstFunction* conversion =
          s.b.Create<AstFunction>(Source{}, MakeIdentifier(s.b, found->second.conversion), std::move(parameters),
                                  MakeIdentifierExpression(s.b, found->second.returned),
                                  MakeBlock(s.b, std::move(body)), AttributeList{}, AttributeList{});
      s.clone.InsertBefore(globals, chosen.function, static_cast<const AstNode*>(truncated));
      s.clone.InsertBefore(globals, chosen.function, static_cast<const AstNode*>(conversion));
    }
    table.Add(chosen.sem, found->second);
    // Copied to a local for the capture: `by_output` is gone by the time the callback runs.
    const Symbol returned = found->second.returned;
    s.clone.Replace(chosen.function->return_type(),
                    [&s = s_, returned]() -> const AstNode* { return MakeIdentifierExpression(s.b, returned); });
  }
  // Every return of a selected function hands its value to the conversion.
  s.clone.ReplaceAll<AstReturnStatement>([&s = s_, &semantics = s_.semantics(),
                                          &table = table_](const AstReturnStatement* statement) -> const AstStatement* {
    const auto* sem = semantics.GetAs<SemanticStatement>(statement);
    const WrappedReturn* wrapped = sem && sem->function ? table.Find(sem->function) : nullptr;
    // Returns of functions that were not selected, and returns without a value, are copied
    // unchanged. The conversion's own return is built directly in the new program, so it is not a
    // source node and cannot be wrapped again.
    if (!wrapped || !statement->value()) return nullptr;
    const Symbol conversion = wrapped->conversion;
    ExpressionList arguments;
    arguments.Push(s.clone.Clone(statement->value()));
    return s.b.Create<AstReturnStatement>(
        statement->source(),
        s.b.Create<AstCallExpression>(Source{}, MakeIdentifierExpression(s.b, conversion), std::move(arguments)));
  });
}

}  // namespace

// --- The statement rewrites in one copy ---

void HlslStatementRewrites::Add(HlslStatementStep step) { steps_.Push(step); }

TransformResult HlslStatementRewrites::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                             TransformDataSet&) const {
  PassState s(source);
  // The optionals keep the steps in this frame at fixed addresses, which `steps` and the cloning
  // callbacks point to. An optional that is already filled marks a repeated step, which is then
  // ignored.
  std::optional<StructArrayStep> struct_arrays;
  std::optional<SwitchContinueStep> switch_continues;
  std::optional<ReturnValueStep> return_values;
  InlineVector<StatementStep*, 3> steps;
  for (const HlslStatementStep step : steps_) {
    switch (step) {
      case HlslStatementStep::kStructArrayAssignments:
        if (!struct_arrays) steps.Push(&struct_arrays.emplace(s));
        break;
      case HlslStatementStep::kSwitchContinues:
        if (!switch_continues) steps.Push(&switch_continues.emplace(s));
        break;
      case HlslStatementStep::kReturnValues:
        if (!return_values) steps.Push(&return_values.emplace(s, inputs.Get<HlslInterstageLocations>()));
        break;
    }
  }
  // Every step sees every node of the source; only the steps that found work rewrite.
  InlineVector<StatementStep*, 3> found;
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    const AstNode* node = source.NodeAt(i);
    // `|=` calls Collect even when `found` is already true; a short-circuiting `||` would stop
    // gathering after the first hit and leave later statements unchanged.
    for (StatementStep* step : steps) step->found |= step->Collect(node);
  }
  for (StatementStep* step : steps) {
    if (step->found) found.Push(step);
  }
  // Nothing has been cloned at this point, so a program without work costs only the scan.
  if (found.empty()) return TransformResult::Skip();
  // The source's symbols enter the copy before Register asks for new unique ones. Register in turn
  // must come before CloneModule, which is when the replacements take effect.
  s.clone.CloneSymbolsOf(source.Symbols());
  for (StatementStep* step : found) step->Register();
  s.clone.CloneModule(source.Module());
  // The builder is moved out here, so neither `s.b` nor `s.clone` may be used afterwards.
  return ResolveTransformResult(std::move(s.b));
}

// Runs the shared pass with a single step, as do the two passes below, so a rewrite behaves the
// same alone or combined.
TransformResult StructArrayAssignmentLocalizer::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                                      TransformDataSet& outputs) const {
  HlslStatementRewrites pass;
  pass.Add(HlslStatementStep::kStructArrayAssignments);
  return pass.Apply(source, inputs, outputs);
}

TransformResult SwitchContinueLowering::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                              TransformDataSet& outputs) const {
  HlslStatementRewrites pass;
  pass.Add(HlslStatementStep::kSwitchContinues);
  return pass.Apply(source, inputs, outputs);
}

TransformResult ReturnValueWrapping::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                           TransformDataSet& outputs) const {
  HlslStatementRewrites pass;
  pass.Add(HlslStatementStep::kReturnValues);
  return pass.Apply(source, inputs, outputs);
}

void AppendHlslStatementStep(TransformManager& manager, HlslStatementStep step) {
  if (!manager.transforms().empty()) {
    // Only the last transform is considered: joining an earlier one would run the step ahead of
    // the transforms in between. Steps appended in a row thus share one pass, and a different
    // transform between them starts a new one.
    if (auto* last = CastTo<HlslStatementRewrites>(manager.transforms().back().get())) {
      last->Add(step);
      return;
    }
  }
  auto pass = std::make_unique<HlslStatementRewrites>();
  pass->Add(step);
  manager.Append(std::move(pass));
}

}  // namespace shc
