// Statements of a function body: the dispatch by syntax class, the frame every statement is
// resolved in (semantic node, diagnostic-filter scope, attributes, nesting depth), control flow with
// its behaviours, and the statements that compute or store values.

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/core/suggestion.h"
#include "shader_compiler/overload/resolve.h"
#include "shader_compiler/resolver/resolver.h"

namespace shc {

namespace {

// Turns the syntax tree of a function body into semantic nodes by recursive descent, working out
// on the way which exits each statement can take. ResolveStatements walks a list, ResolveStatement
// picks the handler by class, and the handler does its work inside RunStatement, coming back to
// ResolveStatement or ResolveNestedBlock for nested parts. Behaviours are bit sets that flow
// upwards: a handler joins those of its parts, and the enclosing list uses the next bit to decide
// whether later statements are reachable. A null pointer or false means failure and stops each
// enclosing handler in turn. The handlers share the current statement, compound statement,
// function and nesting depth, so a parent has to be current before its children are resolved.
constexpr StatementBehaviors kR = kBehaviorReturn;
constexpr StatementBehaviors kB = kBehaviorBreak;
constexpr StatementBehaviors kC = kBehaviorContinue;
constexpr StatementBehaviors kN = kBehaviorNext;
// The deepest statement nesting accepted; the function body is level 1.
constexpr uint32_t kMaxNestingDepth = 127;

// Semantic nodes are passed around as pointers to const, yet some facts are known only after a
// node has been handed out: reachability, the locals of a block, the first continue of a loop.
// This cast lets the resolver fill them in later.
template <typename T>
T* Mutable(const T* node) {
  return const_cast<T*>(node);
}

// An abstract value of `from` converts implicitly to `to` (scalars and vectors).
bool ConvertsImplicitly(const ShaderType* from, const ShaderType* to) {
  // Equal types convert whether abstract or not, so callers need no separate equality test.
  if (from == to) return true;
  const auto* from_vector = CastTo<VectorType>(from);
  const auto* to_vector = CastTo<VectorType>(to);
  // A vector converts only to a vector of the same width whose element converts: three abstract
  // ints go to three f32, but not to two f32, and a scalar never goes to a vector or back.
  if (from_vector || to_vector) {
    return from_vector && to_vector && from_vector->width() == to_vector->width() &&
           ConvertsImplicitly(from_vector->element(), to_vector->element());
  }
  // Conversion runs one way. An abstract int may become an abstract float or a concrete number, an
  // abstract float only f32 or f16, and a concrete type converts to nothing but itself.
  if (IsInstanceOf<AbstractIntType>(from)) {
    return IsInstanceOfAny<AbstractFloatType, I32Type, U32Type, F32Type, F16Type>(to);
  }
  if (IsInstanceOf<AbstractFloatType>(from)) return IsInstanceOfAny<F32Type, F16Type>(to);
  return false;
}

}  // namespace

// The frame of one statement: its semantic node in the table, a diagnostic-filter scope with the
// statement's diagnostic attributes, the statement made current and one level of nesting. `work`
// runs inside; everything is undone on the way out.
template <typename Node, typename Work>
Node* Resolver::RunStatement(const AstStatement* statement, std::span<const AstAttribute* const> attributes,
                             std::string_view kind, Work&& work) {
  SemanticTable& table = builder_->Semantics();
  Node* node = table.Create<Node>(statement, current_compound_statement_, current_function_);
  // The node is registered before the work runs, so that lookups by syntax node find it while its
  // children are being resolved. It stays in the table even when the statement fails.
  table.Set(statement, node);
  // The filter scope opens before the attributes are read, so the severities they set end with
  // this statement. The matching PopScope is reached on failure too, since errors below only clear
  // `ok` and do not return.
  validator_.PushScope();
  bool ok = true;
  // An empty kind means that the statement takes no attributes here: the loop and the duplicate
  // check are both skipped. Otherwise kind is the wording used when an attribute other than a
  // diagnostic one is rejected.
  if (!kind.empty()) {
    for (const AstAttribute* attribute : attributes) {
      if (!MarkNodeResolved(attribute)) {
        ok = false;
        break;
      }
      const auto* diagnostic =
          IsExactClass<AstDiagnosticAttribute>(attribute) ? static_cast<const AstDiagnosticAttribute*>(attribute) : nullptr;
      if (!diagnostic) {
        ReportInvalidAttribute(attribute, kind);
        ok = false;
        break;
      }
      ResolveDiagnosticControl(diagnostic->control(), attribute->source());
    }
    ok = ok && validator_.CheckDuplicateAttributes(attributes);
  }
  if (ok) {
    // Has to follow the attribute loop, so that the node receives the severities its own
    // attributes have just set, and precede the work, whose nested statements open scopes of their
    // own.
    ApplyDiagnosticSeverities(node);
    const SemanticStatement* saved_statement = current_statement_;
    const SemanticCompoundStatement* saved_compound = current_compound_statement_;
    const uint32_t saved_depth = nesting_depth_;
    current_statement_ = node;
    // Only compound nodes become the parent of what follows. For a plain statement such as a
    // variable declaration the enclosing block stays current, which is how the declaration finds
    // the block to add its local to.
    if constexpr (std::is_base_of_v<SemanticCompoundStatement, Node>) current_compound_statement_ = node;
    nesting_depth_ += 1;
    // The limit is tested before the work recurses, so level 127 still resolves and level 128
    // reports an error without going deeper. An else-if counts as one more level, because it is
    // resolved inside the work of the if before it.
    if (nesting_depth_ > kMaxNestingDepth) {
      AddErrorDiagnostic("statement nesting depth / chaining depth limit of " + std::to_string(kMaxNestingDepth) +
                             " exceeded",
                         statement->source());
      ok = false;
    } else {
      ok = work(node);
    }
    // The saved values are put back whether or not the work succeeded, so a failed child leaves
    // its parent's state intact.
    nesting_depth_ = saved_depth;
    current_compound_statement_ = saved_compound;
    current_statement_ = saved_statement;
  }
  validator_.PopScope();
  return ok ? node : nullptr;
}

// Resolves a block that belongs to another statement, with a node class chosen by the caller: a
// plain block, a loop body or a continuing block. Unlike ResolveBlockStatement it marks the block
// itself, so callers must not do so first.
template <typename Node>
Node* Resolver::ResolveNestedBlock(const AstBlockStatement* block) {
  if (!block) {
    SHC_ICE() << "a statement without its block";
    return nullptr;
  }
  if (!MarkNodeResolved(block)) return nullptr;
  return RunStatement<Node>(block, block->attributes(), "block statements",
                            [&](Node*) { return ResolveStatements(block->statements()); });
}

// Expects a block the caller has already marked, as ResolveStatements and ResolveCaseClause do.
const SemanticBlockStatement* Resolver::ResolveBlockStatement(const AstBlockStatement* block) {
  return RunStatement<SemanticBlockStatement>(block, block->attributes(), "block statements",
                                              [&](SemanticBlockStatement*) {
                                                return ResolveStatements(block->statements());
                                              });
}

// Folds the behaviours of a list from left to right and leaves the result on the current compound
// statement, where the block's owner reads it. An empty list gives just next. For `if (c) {
// return; } break; x = 1;` the set goes from next to return and next, then to return and break;
// the assignment is marked unreachable and adds nothing.
bool Resolver::ResolveStatements(std::span<const AstStatement* const> statements) {
  StatementBehaviors behaviors = kN;
  for (const AstStatement* statement : statements) {
    if (!statement) {
      AddInternalErrorDiagnostic("a null statement in a statement list", Source{});
      return false;
    }
    if (!MarkNodeResolved(statement)) return false;
    const SemanticStatement* resolved = ResolveStatement(statement);
    if (!resolved) return false;
    // A statement after one that cannot go on is never reached and changes nothing.
    Mutable(resolved)->is_reachable = (behaviors & kN) != 0;
    // Next is taken out before the statement's own set is joined, so it survives only if this
    // statement can itself go on.
    if (behaviors & kN) behaviors = (behaviors & ~kN) | resolved->behaviors;
  }
  // Must come before the reachability check and before the frame closes, as the current compound
  // statement is then no longer this block.
  if (current_compound_statement_) Mutable(current_compound_statement_)->behaviors = behaviors;
  return validator_.CheckStatementsReachable(statements);
}

// Expects the statement to be marked already; ResolveStatements, the else branch and the parts of
// a for loop do that before calling. Exactly one handler runs, and its null result means failure.
const SemanticStatement* Resolver::ResolveStatement(const AstStatement* statement) {
  if (const auto* s = CastTo<AstBlockStatement>(statement)) return ResolveBlockStatement(s);
  if (const auto* s = CastTo<AstForLoopStatement>(statement)) return ResolveForLoopStatement(s);
  if (const auto* s = CastTo<AstLoopStatement>(statement)) return ResolveLoopStatement(s);
  if (const auto* s = CastTo<AstWhileStatement>(statement)) return ResolveWhileStatement(s);
  if (const auto* s = CastTo<AstIfStatement>(statement)) return ResolveIfStatement(s);
  if (const auto* s = CastTo<AstSwitchStatement>(statement)) return ResolveSwitchStatement(s);
  if (const auto* s = CastTo<AstAssignmentStatement>(statement)) return ResolveAssignmentStatement(s);
  if (const auto* s = CastTo<AstBreakStatement>(statement)) return ResolveBreakStatement(s);
  if (const auto* s = CastTo<AstBreakIfStatement>(statement)) return ResolveBreakIfStatement(s);
  if (const auto* s = CastTo<AstCallStatement>(statement)) return ResolveCallStatement(s);
  if (const auto* s = CastTo<AstCompoundAssignmentStatement>(statement)) return ResolveCompoundAssignmentStatement(s);
  if (const auto* s = CastTo<AstContinueStatement>(statement)) return ResolveContinueStatement(s);
  if (const auto* s = CastTo<AstDiscardStatement>(statement)) return ResolveDiscardStatement(s);
  if (const auto* s = CastTo<AstIncrementDecrementStatement>(statement)) return ResolveIncrementDecrementStatement(s);
  if (const auto* s = CastTo<AstReturnStatement>(statement)) return ResolveReturnStatement(s);
  if (const auto* s = CastTo<AstVariableDeclStatement>(statement)) return ResolveVariableDeclStatement(s);
  if (const auto* s = CastTo<AstConstAssert>(statement)) return CastTo<SemanticStatement>(ResolveConstAssert(s));
  // The clauses of a switch go straight to ResolveCaseClause, so one that arrives here stands
  // outside its switch.
  if (IsExactClass<AstCaseStatement>(statement)) {
    AddErrorDiagnostic("case statement can only be used inside a switch statement", statement->source());
    return nullptr;
  }
  AddErrorDiagnostic(std::string("unhandled statement type: ") + statement->ClassName(), statement->source());
  return nullptr;
}

// Both overloads store what the validator reports at the moment of the call, so they have to run
// while the wanted filter scope is still open.
void Resolver::ApplyDiagnosticSeverities(SemanticStatement* node) { node->severities = validator_.CurrentSeverities(); }
void Resolver::ApplyDiagnosticSeverities(SemanticFunction* node) { node->severities = validator_.CurrentSeverities(); }

// Keeps a running candidate and moves it on when it converts to the next type. Abstract int,
// abstract float, f32 ends at f32; i32 followed by an abstract int stays i32; i32 with u32 has no
// common type and gives null. An empty list or a null entry gives null as well.
const ShaderType* Resolver::CommonTypeOf(std::span<const ShaderType* const> types) const {
  const ShaderType* common = nullptr;
  for (const ShaderType* type : types) {
    if (!type) return nullptr;
    if (!common || ConvertsImplicitly(common, type)) {
      common = type;
    } else if (!ConvertsImplicitly(type, common)) {
      return nullptr;
    }
  }
  return common;
}

// Every statement here that writes through an expression reports its target this way, which keeps
// the list of stores and the memory access records in step. A null target is ignored.
void Resolver::RecordStore(const SemanticValueExpression* target) {
  if (!target) return;
  stores_.push_back(target);
  RecordMemoryAccess(target, true);
}

// Adds a local to its block. A null variable is accepted and does nothing, so a declaration that
// is no local variable can be passed through as null.
void Resolver::AddLocalDeclaration(const SemanticCompoundStatement* block, const SemanticLocalVariable* variable) {
  if (!block || !variable) return;
  auto* compound = Mutable(block);
  if (IsExactClass<SemanticLoopBodyBlock>(compound)) {
    // The index is taken before the push, so it is the local's own position in the block.
    // ResolveContinueStatement stores the number of locals at the first continue: with two locals
    // before it that number is 2, and a local declared afterwards gets index 2 or more.
    static_cast<SemanticLoopBodyBlock*>(compound)->declarations.push_back(
        {variable->declaration->name()->symbol(), variable->declaration, compound->locals.size()});
  }
  compound->locals.push_back(variable);
}

// Conditions are used as values, so a reference has to go through Load first. Callers test the
// result for null.
const SemanticValueExpression* Resolver::LoadedCondition(const AstExpression* condition) {
  return Load(ResolveValueExpression(condition));
}

// --- Control flow -----------------------------------------------------------------------------

const SemanticStatement* Resolver::ResolveIfStatement(const AstIfStatement* statement) {
  return RunStatement<SemanticIfStatement>(statement, statement->attributes(), "if statements", [&](SemanticIfStatement* node) {
    node->condition = LoadedCondition(statement->condition());
    if (!node->condition) return false;
    // Next is dropped from the condition because going on from it only leads into a branch.
    // Whether the whole if goes on is decided by the branches: with a return in both, the result
    // is return alone.
    node->behaviors = node->condition->behaviors & ~kN;
    const auto* body = ResolveNestedBlock<SemanticBlockStatement>(statement->body());
    if (!body) return false;
    node->behaviors |= body->behaviors;
    // The else part may be a block or another if, so it goes through the general dispatch.
    if (const AstStatement* otherwise = statement->else_statement()) {
      if (!MarkNodeResolved(otherwise)) return false;
      const SemanticStatement* resolved = ResolveStatement(otherwise);
      if (!resolved) return false;
      node->behaviors |= resolved->behaviors;
    } else {
      // Without an else, a false condition skips the body, so the if can go on even when the body
      // cannot.
      node->behaviors |= kN;
    }
    return validator_.CheckIfStatement(node);
  });
}

namespace {

// A loop's behaviours: it goes on after a break, and break, continue and next end inside it.
StatementBehaviors LoopBehaviors(StatementBehaviors inner, bool exits) {
  // Example: an inner set of break, continue and return becomes return and next, while continue
  // and return without a break becomes return alone, so statements after such a loop are
  // unreachable. `exits` is for loops that can also end through their condition.
  return (inner & ~(kB | kC | kN)) | (exits || (inner & kB) ? kN : 0);
}

}  // namespace

// Two frames are nested here, the loop's and its body's. The inner lambda fills in the outer node,
// so the loop's behaviours are complete before the body's scope closes.
const SemanticStatement* Resolver::ResolveLoopStatement(const AstLoopStatement* statement) {
  return RunStatement<SemanticLoopStatement>(statement, statement->attributes(), "loop statements", [&](SemanticLoopStatement* loop) {
    const AstBlockStatement* body = statement->body();
    if (!body || !MarkNodeResolved(body)) return false;
    // The continuing block and the check run inside the body's scope: the body is the continuing
    // block's parent.
    return RunStatement<SemanticLoopBodyBlock>(body, body->attributes(), "block statements", [&](SemanticLoopBodyBlock* block) {
             if (!ResolveStatements(body->statements())) return false;
             // ResolveStatements has just put the body's set on the block. It has to be read after
             // that call, and the continuing block, whose break-if may supply the break, is joined
             // before the set is reduced.
             loop->behaviors = block->behaviors;
             if (const AstBlockStatement* continuing = statement->continuing()) {
               const auto* resolved = ResolveNestedBlock<SemanticContinuingBlock>(continuing);
               if (!resolved) return false;
               loop->behaviors |= resolved->behaviors;
             }
             loop->behaviors = LoopBehaviors(loop->behaviors, false);
             return validator_.CheckLoopStatement(loop);
           }) != nullptr;
  });
}

// Resolves initializer, condition and continuing statement ahead of the body, all within the
// loop's frame. The first three are optional; the body is not.
const SemanticStatement* Resolver::ResolveForLoopStatement(const AstForLoopStatement* statement) {
  return RunStatement<SemanticForLoopStatement>(statement, statement->attributes(), "for statements", [&](SemanticForLoopStatement* loop) {
    if (const AstStatement* initializer = statement->initializer()) {
      if (!MarkNodeResolved(initializer)) return false;
      const SemanticStatement* resolved = ResolveStatement(initializer);
      if (!resolved) return false;
      loop->behaviors |= resolved->behaviors;
    }
    if (statement->condition()) {
      loop->condition = LoadedCondition(statement->condition());
      if (!loop->condition) return false;
      loop->behaviors |= loop->condition->behaviors;
    }
    if (const AstStatement* continuing = statement->continuing()) {
      if (!MarkNodeResolved(continuing)) return false;
      const SemanticStatement* resolved = ResolveStatement(continuing);
      if (!resolved) return false;
      loop->behaviors |= resolved->behaviors;
    }
    const auto* body = ResolveNestedBlock<SemanticLoopBodyBlock>(statement->body());
    if (!body) return false;
    // A for loop without a condition ends only through a break, so `for (;;) {}` does not pass
    // next on to the statements after it.
    loop->behaviors = LoopBehaviors(loop->behaviors | body->behaviors, loop->condition != nullptr);
    return validator_.CheckForLoopStatement(loop);
  });
}

const SemanticStatement* Resolver::ResolveWhileStatement(const AstWhileStatement* statement) {
  return RunStatement<SemanticWhileStatement>(statement, statement->attributes(), "while statements", [&](SemanticWhileStatement* loop) {
    loop->condition = LoadedCondition(statement->condition());
    if (!loop->condition) return false;
    loop->behaviors |= loop->condition->behaviors;
    const auto* body = ResolveNestedBlock<SemanticLoopBodyBlock>(statement->body());
    if (!body) return false;
    // A while loop has its condition at all times, so it can go on even if its body cannot.
    loop->behaviors = LoopBehaviors(loop->behaviors | body->behaviors, true);
    return validator_.CheckWhileStatement(loop);
  });
}

// Works in two passes over the clauses. The first resolves the selector expressions to find one
// type for the condition and all cases; the second builds the clauses with that type. The order
// matters, because ResolveCaseClause looks the resolved selectors up instead of resolving them
// again.
const SemanticStatement* Resolver::ResolveSwitchStatement(const AstSwitchStatement* statement) {
  return RunStatement<SemanticSwitchStatement>(statement, statement->attributes(), "switch statements", [&](SemanticSwitchStatement* node) {
    const SemanticValueExpression* condition = LoadedCondition(statement->selector());
    if (!condition) return false;
    node->behaviors = condition->behaviors & ~kN;

    // The selectors are resolved once, here; the case clauses take their semantic nodes.
    InlineVector<const ShaderType*, 8> types;
    types.Push(condition->type);
    for (const AstCaseStatement* clause : statement->cases()) {
      for (const AstCaseSelector* selector : clause->selectors()) {
        if (selector->IsDefault()) continue;
        const SemanticValueExpression* value = ResolveValueExpression(selector->expression());
        if (!value) return false;
        // References are unwrapped for the comparison, since the common type is one of value
        // types.
        types.Push(TypeManager::UnwrapReference(value->type));
      }
    }
    const ShaderType* common = CommonTypeOf(types.Span());
    // With no common type, or one that is not an integer, i32 stands in so that resolving can
    // continue. A u32 condition with abstract int selectors yields u32; an i32 condition with a
    // u32 selector has no common type and falls back to i32.
    if (!common || !IsIntegerScalar(common)) common = builder_->Types().I32();
    if (!MaterializeExpression(condition, common)) return false;

    // Attributes on the switch body act in the switch's own filter scope. They are read after the
    // switch node has received its severities and before the clauses are resolved, so they reach
    // the clauses but not the switch node.
    for (const AstAttribute* attribute : statement->body_attributes()) {
      if (!MarkNodeResolved(attribute)) return false;
      if (!IsExactClass<AstDiagnosticAttribute>(attribute)) {
        ReportInvalidAttribute(attribute, "switch body");
        return false;
      }
      ResolveDiagnosticControl(static_cast<const AstDiagnosticAttribute*>(attribute)->control(), attribute->source());
    }
    if (!validator_.CheckDuplicateAttributes(statement->body_attributes())) return false;

    for (const AstCaseStatement* clause : statement->cases()) {
      if (!MarkNodeResolved(clause)) return false;
      const SemanticCaseStatement* resolved = ResolveCaseClause(clause, common);
      if (!resolved) return false;
      node->behaviors |= resolved->behaviors;
      node->cases.push_back(resolved);
      ApplyDiagnosticSeverities(Mutable(resolved));
    }
    // A break inside a clause ends the switch and not a loop around it, so it turns into next
    // here. Continue and return pass through to the enclosing statements.
    if (node->behaviors & kB) node->behaviors = (node->behaviors & ~kB) | kN;
    return validator_.CheckSwitchStatement(statement);
  });
}

const SemanticCaseStatement* Resolver::ResolveCaseClause(const AstCaseStatement* clause,
                                                         const ShaderType* selector_type) {
  return RunStatement<SemanticCaseStatement>(clause, {}, "", [&](SemanticCaseStatement* node) {
    node->selectors.reserve(clause->selectors().size());
    for (const AstCaseSelector* selector : clause->selectors()) {
      if (!MarkNodeResolved(selector)) return false;
      const ExpressionConstraint saved = expression_constraint_;
      // While a selector is converted, expressions are held to the constant stage. The loop body
      // records failure in `ok` instead of returning, so that the previous constraint is restored
      // before leaving.
      expression_constraint_ = {EvaluationStage::kConstant, "case selector"};
      const ConstantValue* value = nullptr;
      bool ok = true;
      if (!selector->IsDefault()) {
        // Depends on ResolveSwitchStatement having resolved this expression already; the table is
        // the only link between the two passes.
        const auto* expression = CastTo<SemanticExpression>(semantic_lookup_.Get(selector->expression()));
        const SemanticValueExpression* materialized =
            MaterializeExpression(semantic_lookup_.AsValueExpression(expression), selector_type);
        if (!materialized) {
          ok = false;
        } else if (!IsInstanceOfAny<I32Type, U32Type>(materialized->type)) {
          AddErrorDiagnostic("case selector must be an expression of type 'i32' or 'u32'", selector->source());
          ok = false;
        } else if (!materialized->value) {
          AddErrorDiagnostic("case selector must be a constant expression", selector->source());
          ok = false;
        } else {
          value = materialized->value;
        }
      }
      expression_constraint_ = saved;
      if (!ok) return false;
      // A default selector gets a node too, with a null value, which is what tells it apart from
      // the others.
      auto* semantic = builder_->Semantics().Create<SemanticCaseSelector>(selector, value);
      builder_->Semantics().Set(selector, semantic);
      node->selectors.push_back(semantic);
    }
    if (!MarkNodeResolved(clause->body())) return false;
    node->body = ResolveBlockStatement(clause->body());
    if (!node->body) return false;
    node->behaviors = node->body->behaviors;
    return true;
  });
}

const SemanticStatement* Resolver::ResolveBreakStatement(const AstBreakStatement* statement) {
  return RunStatement<SemanticStatement>(statement, {}, "", [&](SemanticStatement* node) {
    node->behaviors = kB;
    return validator_.CheckBreakStatement(node);
  });
}

const SemanticStatement* Resolver::ResolveBreakIfStatement(const AstBreakIfStatement* statement) {
  return RunStatement<SemanticBreakIfStatement>(statement, {}, "", [&](SemanticBreakIfStatement* node) {
    node->condition = LoadedCondition(statement->condition());
    if (!node->condition) return false;
    // Joins break to what the condition can do, so a condition that goes on leaves both outcomes
    // open: leaving the loop or carrying on.
    node->behaviors = node->condition->behaviors | kB;
    return validator_.CheckBreakIfStatement(node, current_statement_);
  });
}

const SemanticStatement* Resolver::ResolveContinueStatement(const AstContinueStatement* statement) {
  return RunStatement<SemanticStatement>(statement, {}, "", [&](SemanticStatement* node) {
    node->behaviors = kC;
    // Climbs the parents to the nearest loop body and stops there, so an outer loop is not touched
    // by a continue of an inner one. Only the first continue is kept, along with the number of
    // locals declared directly in that body so far.
    for (const SemanticStatement* s = node; s; s = s->parent) {
      if (!IsExactClass<SemanticLoopBodyBlock>(s)) continue;
      auto* body = Mutable(static_cast<const SemanticLoopBodyBlock*>(s));
      if (!body->first_continue) {
        body->first_continue = statement;
        body->first_continue_index = body->locals.size();
      }
      break;
    }
    return validator_.CheckContinueStatement(node);
  });
}

// --- Value statements ----------------------------------------------------------------------------

const SemanticStatement* Resolver::ResolveReturnStatement(const AstReturnStatement* statement) {
  return RunStatement<SemanticStatement>(statement, {}, "", [&](SemanticStatement* node) {
    if (!current_function_) {
      AddInternalErrorDiagnostic("a return statement outside a function", statement->source());
      return false;
    }
    node->behaviors = kR;
    const ShaderType* return_type = current_function_->return_type;
    // A return without a value is checked as void, so the validator can compare both forms with
    // the function's return type in the same way.
    const ShaderType* value_type = builder_->Types().Void();
    if (statement->value()) {
      const SemanticValueExpression* value = Load(ResolveValueExpression(statement->value()));
      // In a void function the value is not converted, and the check then sees the type it really
      // has. A null value falls through to the test below.
      if (value && (!return_type || !IsInstanceOf<VoidType>(return_type))) {
        value = MaterializeExpression(value, return_type);
      }
      if (!value) return false;
      // A return never goes on, so next is removed from the value's set before it is joined.
      node->behaviors |= value->behaviors & ~kN;
      value_type = value->type;
    }
    return validator_.CheckReturnStatement(statement, return_type ? return_type : builder_->Types().Void(),
                                           value_type, current_statement_);
  });
}

const SemanticStatement* Resolver::ResolveVariableDeclStatement(const AstVariableDeclStatement* statement) {
  return RunStatement<SemanticStatement>(statement, {}, "", [&](SemanticStatement* node) {
    // Marks the declaration and checks it.
    const SemanticVariable* variable = ResolveFunctionScopeVariable(statement->variable());
    if (!variable) return false;
    // The local joins its block only after its initializer has been resolved, so the block's list
    // does not yet hold it during that step.
    AddLocalDeclaration(current_compound_statement_, IsExactClass<SemanticLocalVariable>(variable)
                                                         ? static_cast<const SemanticLocalVariable*>(variable)
                                                         : nullptr);
    if (variable->initializer) node->behaviors = variable->initializer->behaviors;
    return true;
  });
}

const SemanticStatement* Resolver::ResolveAssignmentStatement(const AstAssignmentStatement* statement) {
  return RunStatement<SemanticStatement>(statement, {}, "", [&](SemanticStatement* node) {
    const SemanticValueExpression* lhs = ResolveValueExpression(statement->lhs());
    if (!lhs) return false;
    const bool phony = IsExactClass<AstPhonyExpression>(statement->lhs());
    const SemanticValueExpression* rhs = ResolveValueExpression(statement->rhs());
    // `_ = e` keeps e's type, abstract ones included.
    if (rhs && !phony) rhs = MaterializeExpression(rhs, TypeManager::UnwrapReference(lhs->type));
    rhs = Load(rhs);
    if (!rhs) return false;
    node->behaviors = rhs->behaviors;
    // The phony target names no memory, so it adds no store and no behaviours.
    if (!phony) {
      node->behaviors |= lhs->behaviors;
      RecordStore(lhs);
    }
    // The check takes the type now recorded for the right-hand syntax node, and the local result
    // serves only if no value expression is found there.
    const auto* stored = CastTo<SemanticValueExpression>(semantic_lookup_.Get(statement->rhs()));
    return validator_.CheckAssignment(statement, stored ? stored->type : rhs->type);
  });
}

const SemanticStatement* Resolver::ResolveCompoundAssignmentStatement(const AstCompoundAssignmentStatement* statement) {
  return RunStatement<SemanticStatement>(statement, {}, "", [&](SemanticStatement* node) {
    const SemanticValueExpression* lhs = ResolveValueExpression(statement->lhs());
    if (!lhs) return false;
    const SemanticValueExpression* rhs = ResolveValueExpression(statement->rhs());
    if (!rhs) return false;
    RecordStore(lhs);
    node->behaviors = rhs->behaviors | lhs->behaviors;
    // The later of the two operand stages is used, with kNotEvaluated as the lower bound in the
    // order of the enumeration.
    const EvaluationStage stage = std::max({lhs->stage, rhs->stage, EvaluationStage::kNotEvaluated});
    const OverloadContext context{overload_table_, &builder_->Types(), &builder_->Symbols(), diagnostics_};
    const OverloadResult overload =
        LookupBinaryOperator(context, statement->op(), TypeManager::UnwrapReference(lhs->type),
                             TypeManager::UnwrapReference(rhs->type), stage, statement->source(), true);
    if (!overload) return false;
    // Guards the access to the second parameter below.
    if (overload->parameters.size() != 2) {
      AddInternalErrorDiagnostic("a binary operator overload without two parameters", statement->source());
      return false;
    }
    // Only the right operand is converted, to the type the chosen overload expects. The left one
    // keeps its type, and the overload's result type is then checked as the value being assigned
    // to it.
    if (!Load(MaterializeExpression(rhs, overload->parameters[1].type))) return false;
    return validator_.CheckAssignment(statement, overload->return_type);
  });
}

const SemanticStatement* Resolver::ResolveIncrementDecrementStatement(const AstIncrementDecrementStatement* statement) {
  return RunStatement<SemanticStatement>(statement, {}, "", [&](SemanticStatement* node) {
    const SemanticValueExpression* lhs = ResolveValueExpression(statement->lhs());
    if (!lhs) return false;
    node->behaviors = lhs->behaviors;
    // The target is recorded as a store, as in an assignment, although no right-hand side exists.
    RecordStore(lhs);
    return validator_.CheckIncrementDecrement(statement);
  });
}

const SemanticStatement* Resolver::ResolveCallStatement(const AstCallStatement* statement) {
  return RunStatement<SemanticStatement>(statement, {}, "", [&](SemanticStatement* node) {
    // The rule on unused results belongs to the call, which sees this statement as current.
    const SemanticValueExpression* call = ResolveValueExpression(statement->call());
    if (!call) return false;
    node->behaviors = call->behaviors;
    return true;
  });
}

const SemanticStatement* Resolver::ResolveDiscardStatement(const AstDiscardStatement* statement) {
  return RunStatement<SemanticStatement>(statement, {}, "", [&](SemanticStatement* node) {
    // Only the first discard of a function is remembered; later ones leave the record alone.
    if (current_function_ && !current_function_->discard) Mutable(current_function_)->discard = node;
    return true;
  });
}

// --- Diagnostic controls ------------------------------------------------------------------------

bool Resolver::ResolveDiagnosticControl(const DiagnosticControl& control, const Source& written) {
  const DiagnosticRuleName& rule = control.rule_name;
  if (rule.name_node) MarkNodeResolved(rule.name_node);
  if (rule.category_node) MarkNodeResolved(rule.category_node);
  const Source source = RuleNameSource(rule, written);
  auto warn = [&](std::string_view prefix, const std::vector<std::string_view>& names) {
    StringStream text;
    text << "unrecognized diagnostic rule '" << rule.ToString() << "'\n";
    // These strings own the text that the views passed to AppendSuggestion point into, so the
    // vector has to live until that call is done.
    std::vector<std::string> full;
    for (std::string_view name : names) full.push_back(std::string(prefix) + std::string(name));
    AppendSuggestion(text, rule.ToString(), std::vector<std::string_view>(full.begin(), full.end()));
    Diagnostic diagnostic;
    diagnostic.severity = DiagnosticSeverity::kWarning;
    diagnostic.system = DiagnosticSystem::kResolver;
    diagnostic.source = source;
    diagnostic.message = text.str();
    diagnostics_->Add(std::move(diagnostic));
  };
  if (!rule.category.empty()) {
    // Rules of other categories belong to other compilers.
    if (rule.category != kOwnRuleCategory) return true;
    if (ParseOwnRule(rule.name) != 0) {
      validator_.SetSeverity(control);
    } else {
      // The category is put in front of each candidate, so suggestions show the full name a user
      // would have to write.
      warn(std::string(kOwnRuleCategory) + ".", OwnRuleNames());
    }
    return true;
  }
  if (ParseCoreRule(rule.name) != 0) {
    validator_.SetSeverity(control);
  } else {
    warn("", CoreRuleNames());
  }
  return true;
}

}  // namespace shc
