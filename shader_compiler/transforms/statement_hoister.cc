/*
 * Runs new statements before existing ones, or replaces statements, while a program is being
 * cloned. Insertions and replacements go through Place, which uses the semantic parent to choose
 * between inserting straight into a block's list and storing the builder in a record for a loop or
 * `else if`. The first record of a kind registers a rule on the clone context. During the copy
 * that rule calls a Rebuild method, which looks up the record and writes the statement in a form
 * with room, running the stored builders in order. A statement without a record is copied
 * unchanged.
 */
#include "shader_compiler/transforms/statement_hoister.h"

#include <string>
#include <string_view>
#include <utility>

#include "shader_compiler/ast/statement_makers.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/core/internal_error.h"

namespace shc {

namespace {

// What runs before the condition of one `else if`.
struct ElseIfHoistRecord {
  StatementBuilderList before_condition;
};

// What runs around one loop; a `while` uses the condition list only.
struct LoopHoistRecord {
  // Runs once, in the block around the new loop, ahead of the loop's own initializer.
  StatementBuilderList initializer;
  // Runs at the top of each iteration, ahead of the exit test, so the condition sees fresh values
  // every time.
  StatementBuilderList condition;
  // Runs in the continuing block ahead of the step.
  StatementBuilderList continuing;
};

}  // namespace

// The rules and the declaration builders capture this object's address. It stays fixed because the
// state is on the heap and the hoister can be neither copied nor moved.
struct StatementHoister::State {
  explicit State(CloneContext& clone) : context(&clone), builder(clone.destination()) {}

  // Finds where `statement` takes insertions and appends `builder` there (nothing when null).
  bool Place(const SemanticStatement* statement, StatementBuilder* builder);
  // The record of a place with no room in `records`, with the class rule that rebuilds its
  // statement registered on first use.
  template <typename Statement, typename Record>
  Record* RecordFor(HashMap<const AstNode*, Record, 4>& records, bool& rule_registered, const AstNode* key,
                    const AstNode* (State::*rebuild)(const Statement*));
  // The key is the inner `if`, not the one that gets rebuilt: RebuildElse searches with its own
  // else statement.
  ElseIfHoistRecord* ElseIfRecord(const AstNode* statement) {
    return RecordFor(else_ifs, else_if_rule, statement, &State::RebuildElse);
  }
  LoopHoistRecord* ForRecord(const AstNode* loop) { return RecordFor(for_loops, for_rule, loop, &State::RebuildFor); }
  LoopHoistRecord* WhileRecord(const AstNode* loop) {
    return RecordFor(while_loops, while_rule, loop, &State::RebuildWhile);
  }

  const AstNode* RebuildElse(const AstIfStatement* statement);
  const AstNode* RebuildFor(const AstForLoopStatement* loop);
  const AstNode* RebuildWhile(const AstWhileStatement* loop);
  // `loop { <before>; if !(condition) { break; } { body } continuing { <continuing>; step } }`.
  const AstLoopStatement* MakeLoopFor(const StatementBuilderList& before, const AstExpression* condition,
                                      const AstBlockStatement* body, const StatementBuilderList* continuing,
                                      const AstStatement* step, std::span<const AstAttribute* const> attributes,
                                      const Source& source);
  StatementList Build(const StatementBuilderList& builders) const;
  // A statement node given to the hoister: present and of the destination program. `use` begins the
  // error text.
  bool CheckGivenStatement(const AstStatement* node, std::string_view use) const;

  CloneContext* context;
  ProgramBuilder* builder;
  // Keys are nodes of the source program. The presence of an entry, even one with empty lists, is
  // what triggers a rebuild; preparing a place without inserting relies on that.
  HashMap<const AstNode*, LoopHoistRecord, 4> for_loops;
  HashMap<const AstNode*, LoopHoistRecord, 4> while_loops;
  HashMap<const AstNode*, ElseIfHoistRecord, 4> else_ifs;
  // Each flag is set only after its registration succeeded, so a refused one is tried again at the
  // next use.
  bool else_if_rule = false;
  bool for_rule = false;
  bool while_rule = false;
};

namespace {

// The blocks whose statement list an insertion goes into: plain blocks (function bodies, the branches
// of an `if`, case bodies), loop bodies and continuing blocks.
bool IsStatementBlock(const SemanticCompoundStatement* statement) {
  return IsInstanceOfAny<SemanticBlockStatement, SemanticLoopBodyBlock, SemanticContinuingBlock>(statement);
}

constexpr char kUnhandledParent[] = "cannot insert before a statement whose parent statement is a ";
constexpr char kNotInitializerOrContinuing[] =
    "only the initializer and the continuing statement of a for loop take insertions";

}  // namespace

StatementHoister::StatementHoister(CloneContext& context) : state_(std::make_unique<State>(context)) {}

// Defined here because destroying the unique_ptr needs the complete State type, which the header
// only declares.
StatementHoister::~StatementHoister() = default;

template <typename Statement, typename Record>
Record* StatementHoister::State::RecordFor(HashMap<const AstNode*, Record, 4>& records, bool& rule_registered,
                                           const AstNode* key, const AstNode* (State::*rebuild)(const Statement*)) {
  if (!rule_registered) {
    if (!context->ReplaceAll<Statement>([this, rebuild](const Statement* s) { return (this->*rebuild)(s); })) {
      return nullptr;
    }
    rule_registered = true;
  }
  // A second insertion at the same place gets the same record, so its builder lands after the
  // first one's.
  return records.GetOrAdd(key).value;
}

// The loop and `else if` checks come before the block check on purpose. In `for (var i = 0; i <
// f(); i++)` the call f() belongs to the `for` statement itself, whose parent is usually a block.
// Inserting into that block would run the new statement once, not before each test. The
// initializer and the step are statements of their own with the `for` as parent, and are handled
// further down.
bool StatementHoister::State::Place(const SemanticStatement* statement, StatementBuilder* insertion) {
  // With no insertion the list is left alone, but the record made by the caller stays and still
  // forces the rebuild.
  auto append = [insertion](StatementBuilderList& list) {
    if (insertion) list.Push(std::move(*insertion));
    return true;
  };
  if (statement == nullptr) {
    SHC_ICE() << "cannot insert before an expression that belongs to no statement";
    return false;
  }
  const SemanticCompoundStatement* parent = statement->parent;
  // Places without room: the condition of an `else if`, and of a `for` or `while`.
  if (IsExactClass<SemanticIfStatement>(statement) && parent && IsExactClass<SemanticIfStatement>(parent)) {
    ElseIfHoistRecord* record = ElseIfRecord(statement->declaration);
    return record && append(record->before_condition);
  }
  if (IsExactClass<SemanticForLoopStatement>(statement)) {
    LoopHoistRecord* record = ForRecord(statement->declaration);
    return record && append(record->condition);
  }
  if (IsExactClass<SemanticWhileStatement>(statement)) {
    LoopHoistRecord* record = WhileRecord(statement->declaration);
    return record && append(record->condition);
  }
  if (parent == nullptr) {
    SHC_ICE() << "cannot insert before a statement without a parent statement";
    return false;
  }
  if (IsStatementBlock(parent)) {
    const auto* block = CastTo<AstBlockStatement>(parent->declaration);
    // A continuing block sits beside its loop body's statements, not among them.
    if (block == nullptr || IsExactClass<SemanticContinuingBlock>(statement)) {
      SHC_ICE() << kUnhandledParent << parent->ClassName() << " (the statement is not in its list)";
      return false;
    }
    // A block already has room, so with no insertion there is nothing to prepare.
    if (insertion) context->InsertBefore(block->statements(), statement->declaration, std::move(*insertion));
    return true;
  }
  if (IsExactClass<SemanticForLoopStatement>(parent)) {
    const auto* loop = CastTo<AstForLoopStatement>(parent->declaration);
    // The two child statements are told apart by node identity; anything else under the loop, such
    // as its body, is refused below.
    const bool initializer = loop && statement->declaration == loop->initializer();
    if (!initializer && !(loop && statement->declaration == loop->continuing())) {
      SHC_ICE() << kNotInitializerOrContinuing;
      return false;
    }
    LoopHoistRecord* record = ForRecord(loop);
    return record && append(initializer ? record->initializer : record->continuing);
  }
  SHC_ICE() << kUnhandledParent << parent->ClassName();
  return false;
}

bool StatementHoister::State::CheckGivenStatement(const AstStatement* node, std::string_view use) const {
  if (node == nullptr) {
    SHC_ICE() << use << " statement is missing";
    return false;
  }
  // Given nodes go into the output as they are, without being cloned, so one from the source
  // program would mix the two trees.
  return AssertProgramIdentity(builder->program_id(), node,
                               std::string(use) + " statement must belong to the destination program");
}

StatementList StatementHoister::State::Build(const StatementBuilderList& builders) const {
  StatementList statements;
  for (size_t i = 0; i < builders.size(); ++i) {
    const AstNode* made = builders[i]();
    if (const auto* statement = CastTo<AstStatement>(made)) {
      statements.Push(statement);
    } else {
      // A node of the wrong kind is reported and left out; the remaining builders still run.
      SHC_ICE() << "a statement builder made " << (made ? made->ClassName() : "no node");
    }
  }
  return statements;
}

// Called for each `if` in the copy. In `if a {} else if b {} else if c {}` with a record for c,
// the `if a` finds nothing and returns null. When `if b` is copied, its else has the record and
// becomes `else { hoisted; if c {} }`.
const AstNode* StatementHoister::State::RebuildElse(const AstIfStatement* statement) {
  const AstStatement* otherwise = statement->else_statement();
  const ElseIfHoistRecord* record = otherwise ? else_ifs.Find(static_cast<const AstNode*>(otherwise)) : nullptr;
  if (record == nullptr) return nullptr;  // copied as it is
  ProgramBuilder& b = *builder;
  const AstExpression* condition = context->Clone(statement->condition());
  const AstBlockStatement* body = context->Clone(statement->body());
  StatementList branch = Build(record->before_condition);
  // The `else if` itself, copied with its own rules: its own `else` may be rebuilt too.
  if (const AstStatement* copy = context->Clone(otherwise)) branch.Push(copy);
  AttributeList attributes;
  context->CloneNodeList(attributes, statement->attributes());
  return MakeIf(b, condition, body, MakeBlock(b, std::move(branch)), std::move(attributes), statement->source());
}

const AstLoopStatement* StatementHoister::State::MakeLoopFor(const StatementBuilderList& before,
                                                              const AstExpression* condition,
                                                              const AstBlockStatement* body,
                                                              const StatementBuilderList* continuing,
                                                              const AstStatement* step,
                                                              std::span<const AstAttribute* const> attributes,
                                                              const Source& source) {
  ProgramBuilder& b = *builder;
  StatementList statements = Build(before);
  // A `for (;;)` has no condition, so no exit test is made and only the body can end the loop.
  if (condition) {
    StatementList exit;
    exit.Push(MakeBreak(b));
    // A `loop` has no condition of its own, so the test is inverted: `i < 4` becomes `if !(i < 4)
    // { break; }`.
    statements.Push(MakeIf(b, MakeNot(b, context->Clone(condition)), MakeBlock(b, std::move(exit)), nullptr));
  }
  // The body stays a block of its own: its names must not meet the loop's.
  statements.Push(context->Clone(body));
  StatementList continuing_statements;
  if (continuing) continuing_statements = Build(*continuing);
  // The step belongs in the continuing block because a `continue` in the body still runs that
  // block; at the end of the body it would be jumped over.
  if (step) continuing_statements.Push(context->Clone(step));
  // Null leaves the block out altogether, as for a `while` or a `for` with neither a step nor
  // hoisted statements there.
  const AstBlockStatement* continuing_block =
      continuing_statements.empty() ? nullptr : MakeBlock(b, std::move(continuing_statements));
  AttributeList loop_attributes;
  context->CloneNodeList(loop_attributes, attributes);
  return MakeLoop(b, MakeBlock(b, std::move(statements)), continuing_block, std::move(loop_attributes), source);
}

const AstNode* StatementHoister::State::RebuildFor(const AstForLoopStatement* loop) {
  const LoopHoistRecord* record = for_loops.Find(static_cast<const AstNode*>(loop));
  if (record == nullptr) return nullptr;
  StatementList outer = Build(record->initializer);
  // Cloning through the context picks up a replacement registered for the initializer. The outer
  // block keeps the scope of its variable to the loop, as the `for` did.
  if (loop->initializer()) outer.Push(context->Clone(loop->initializer()));
  outer.Push(MakeLoopFor(record->condition, loop->condition(), loop->body(), &record->continuing, loop->continuing(),
                         loop->attributes(), loop->source()));
  return MakeBlock(*builder, std::move(outer));
}

// A `while` has no initializer, so the loop takes its place directly, with no block around it.
const AstNode* StatementHoister::State::RebuildWhile(const AstWhileStatement* loop) {
  const LoopHoistRecord* record = while_loops.Find(static_cast<const AstNode*>(loop));
  if (record == nullptr) return nullptr;
  return MakeLoopFor(record->condition, loop->condition(), loop->body(), nullptr, nullptr, loop->attributes(),
                     loop->source());
}

bool StatementHoister::InsertBeforeStatement(const SemanticStatement* statement, StatementBuilder builder) {
  if (!builder) {
    SHC_ICE() << "an insertion without a statement builder";
    return false;
  }
  return state_->Place(statement, &builder);
}

bool StatementHoister::InsertBeforeStatement(const SemanticStatement* statement, const AstStatement* node) {
  if (!state_->CheckGivenStatement(node, "an inserted")) return false;
  // The builder returns this same node whenever it runs, rather than making a new one.
  return InsertBeforeStatement(statement, StatementBuilder([node]() -> const AstNode* { return node; }));
}

bool StatementHoister::HoistExpression(const SemanticValueExpression* expression, const AstExpression* node,
                                       HoistKind kind, std::string_view base_name) {
  if (expression == nullptr || node == nullptr) {
    SHC_ICE() << "no expression to hoist";
    return false;
  }
  State* state = state_.get();
  // The name is reserved now, so the declaration and the identifier that replaces the expression
  // agree on it and it clashes with no other symbol.
  const Symbol name = state->builder->Symbols().NewUniqueSymbol(base_name);
  StatementBuilder declaration;
  if (kind == HoistKind::kConst) {
    declaration = [state, node, name]() -> const AstNode* {
      // No type is written: a constant may have an abstract type, which WGSL cannot spell, so it
      // takes the type of its initializer.
      ProgramBuilder& b = *state->builder;
      return MakeDeclStatement(b, MakeConst(b, name, nullptr, state->context->CloneSkippingOwnRule(node)));
    };
  } else {
    const ShaderType* type = expression->type;
    declaration = [state, node, name, type, kind]() -> const AstNode* {
      ProgramBuilder& b = *state->builder;
      const AstExpression* type_expression = TypeExpressionFor(*state->context, type);
      // The node itself is replaced by an identifier below. An ordinary clone would follow that
      // rule and give `let x = x`, so its own rule is skipped while those of its subexpressions
      // can still apply.
      const AstExpression* value = state->context->CloneSkippingOwnRule(node);
      const AstVariable* variable = kind == HoistKind::kVar
                                        ? static_cast<const AstVariable*>(MakeVar(b, name, type_expression, value))
                                        : MakeLet(b, name, type_expression, value);
      return MakeDeclStatement(b, variable);
    };
  }
  // The declaration is placed first. If that fails, the expression is left as it was and no
  // identifier names a missing declaration.
  if (!InsertBeforeStatement(expression->statement, std::move(declaration))) return false;
  ProgramBuilder* b = state->builder;
  state->context->Replace(node, [b, name]() -> const AstNode* { return MakeIdentifierExpression(*b, name); });
  return true;
}

bool StatementHoister::ReplaceStatement(const SemanticStatement* statement, const AstStatement* node) {
  if (!state_->CheckGivenStatement(node, "a replacement")) return false;
  // Run only to prepare the place. The replacement is registered on the statement's node, and
  // takes effect when the rebuilt parent clones that child.
  if (!state_->Place(statement, nullptr)) return false;
  state_->context->ReplaceNode(statement->declaration, node);
  return true;
}

bool StatementHoister::ReplaceStatement(const SemanticStatement* statement, StatementBuilder builder) {
  if (!builder) {
    SHC_ICE() << "a replacement without a statement builder";
    return false;
  }
  if (!state_->Place(statement, nullptr)) return false;
  state_->context->Replace(statement->declaration, std::move(builder));
  return true;
}

// A null expression is passed on as a null statement, which Place reports as an internal error.
bool StatementHoister::PrepareForInsertion(const SemanticExpression* expression) {
  return state_->Place(expression ? expression->statement : nullptr, nullptr);
}

StatementList StatementHoister::BuildStatements(const StatementBuilderList& builders) const {
  return state_->Build(builders);
}

}  // namespace shc
