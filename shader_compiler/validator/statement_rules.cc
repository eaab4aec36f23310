// The rules of statements: where break, continue and break-if may stand, loops that exit, boolean
// conditions, unreachable statements, return values, switch selectors, assignments and increments.

#include <string>
#include <unordered_map>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/validator/validator.h"

namespace shc {

namespace {

const DiagnosticRuleName kUnreachableCode{"pelvanta", "unreachable_code"};

// Strips a reference first, so a bool variable can be used directly as a condition. A null
// condition counts as not bool, so a caller whose condition is optional must test for null first,
// as the for-loop check does.
bool IsBoolCondition(const SemanticValueExpression* condition) {
  return condition && IsExactClass<BoolType>(TypeManager::UnwrapReference(condition->type));
}

// The search begins with the statement itself and not with its parent, and runs to the root of the
// function without stopping at inner loops or switches.
template <typename Class>
bool HasAncestor(const SemanticStatement* statement) {
  for (; statement; statement = statement->parent) {
    if (IsExactClass<Class>(statement)) return true;
  }
  return false;
}

// The variable declaration an identifier names, or null.
const AstVariable* NamedDeclaration(const SemanticLookup& lookup, const AstExpression* expression) {
  // The node for an identifier may be the variable user itself or a load wrapped around it,
  // depending on whether the value or the reference is wanted. Both lead to the same declaration.
  const auto* user = CastTo<SemanticVariableUser>(lookup.Get(expression));
  if (!user) {
    // A load or materialization keeps the user below it.
    if (const auto* load = CastTo<SemanticLoad>(lookup.Get(expression))) user = CastTo<SemanticVariableUser>(load->reference);
  }
  return user && user->variable ? user->variable->declaration : nullptr;
}

}  // namespace

// Reports a finding whose severity can be configured. A caller must use failed to decide whether
// to go on, because a diagnostic may well have been added without validation having failed.
void Validator::AddRuleDiagnostic(const DiagnosticRuleName& rule, std::string_view text, const Source& source,
                                  bool* failed) const {
  const RuleSeverity* severity = SeverityOf(rule);
  *failed = false;
  // A rule with no severity, or one that is switched off, leaves no diagnostic, and failed is
  // already false by then.
  if (!severity || *severity == RuleSeverity::kOff) return;
  Diagnostic diagnostic;
  diagnostic.system = DiagnosticSystem::kResolver;
  diagnostic.source = source;
  diagnostic.message = std::string(text);
  // Only the error severity sets failed. Severities other than error and warning end up as notes.
  switch (*severity) {
    case RuleSeverity::kError: diagnostic.severity = DiagnosticSeverity::kError; *failed = true; break;
    case RuleSeverity::kWarning: diagnostic.severity = DiagnosticSeverity::kWarning; break;
    default: diagnostic.severity = DiagnosticSeverity::kNote; break;
  }
  diagnostics_->Add(std::move(diagnostic));
}

// Finds the continuing block that a jump at this statement would leave, or null if there is none.
// The flags state where the jump stops: break stops at a loop body or a switch case (true, true),
// continue at a loop body only (true, false), and return at neither (false, false).
const AstNode* Validator::FindClosestContinuingBlock(const SemanticStatement* from, bool stop_at_loop,
                                                     bool stop_at_switch) const {
  for (const SemanticStatement* s = from; s; s = s->parent) {
    if (IsExactClass<SemanticContinuingBlock>(s)) return s->declaration;
    // A jump inside a loop nested in a continuing block targets that inner loop, so the outer
    // block is not being left. With return the flag is off and the walk goes on to the outer
    // block.
    if (stop_at_loop && IsExactClass<SemanticLoopBodyBlock>(s)) return nullptr;
    // A break that only leaves a switch targets the switch, not the loop around the block.
    if (stop_at_switch && IsExactClass<SemanticCaseStatement>(s)) return nullptr;
  }
  return nullptr;
}

// Expects the statements of one block in source order. Only the first unreachable one is reported,
// since those after it would merely repeat the finding.
bool Validator::CheckStatementsReachable(std::span<const AstStatement* const> statements) const {
  for (const AstStatement* statement : statements) {
    const auto* semantic = lookup_ ? CastTo<SemanticStatement>(lookup_->Get(statement)) : nullptr;
    // A statement without semantic information is passed over as if it were reachable.
    if (!semantic || semantic->is_reachable) continue;
    bool failed = false;
    AddRuleDiagnostic(kUnreachableCode, "code is unreachable", statement->source(), &failed);
    // Unreachable code stops validation only when the rule is set to error; as a warning or note
    // the result is still true.
    return !failed;
  }
  return true;
}

bool Validator::CheckBreakStatement(const SemanticStatement* statement) const {
  // Either ancestor is enough at any depth, so a break inside an if inside a loop is accepted.
  // Whether it also leaves a continuing block is a separate question, answered next.
  if (!HasAncestor<SemanticLoopBodyBlock>(statement) && !HasAncestor<SemanticCaseStatement>(statement)) {
    AddError("break statement must be in a loop or switch case", statement->declaration->source());
    return false;
  }
  // A break within a switch inside a continuing block passes, because the walk meets the case
  // first and returns null. A break placed directly in the block, or in an if there, is refused.
  if (FindClosestContinuingBlock(statement, true, true)) {
    AddError("`break` must not be used to exit from a continuing block. Use `break if` instead.",
             statement->declaration->source());
    return false;
  }
  return true;
}

bool Validator::CheckContinueStatement(const SemanticStatement* statement) const {
  // Tested before the search for a loop, so a continue in a continuing block gets the message
  // about that block. The switch flag is false because continue passes through a switch to the
  // loop around it.
  if (const AstNode* block = FindClosestContinuingBlock(statement, true, false)) {
    AddError("continuing blocks must not contain a continue statement", statement->declaration->source());
    // The note is added only when the block is further out than the direct parent, for example
    // when the continue sits in an if within the block. Closer than that, the error already points
    // at the place.
    if (block != statement->declaration && (!statement->parent || block != statement->parent->declaration)) {
      AddNote("see continuing block here", block->source());
    }
    return false;
  }
  if (!HasAncestor<SemanticLoopBodyBlock>(statement)) {
    AddError("continue statement must be in a loop", statement->declaration->source());
    return false;
  }
  return true;
}

// The current statement gives the starting point of the walk, while statement supplies the
// condition and the declaration to be compared.
bool Validator::CheckBreakIfStatement(const SemanticBreakIfStatement* statement,
                                      const SemanticStatement* current) const {
  if (!IsBoolCondition(statement->condition)) {
    AddError("break-if statement condition must be bool, got " +
                 QuotedType(TypeManager::UnwrapReference(statement->condition->type)),
             statement->condition->declaration->source());
    return false;
  }
  for (const SemanticStatement* s = current; s; s = s->parent) {
    // Stopping at the nearest loop keeps a break-if in an inner loop's body from being matched
    // with the continuing block of an outer loop.
    if (IsExactClass<SemanticLoopStatement>(s)) break;
    if (IsExactClass<SemanticContinuingBlock>(s)) {
      // The cast relies on a continuing block always being declared by a block statement.
      const auto* block = static_cast<const AstBlockStatement*>(s->declaration);
      // Compares node addresses, so the break-if has to be the last direct child of the block. If
      // it is wrapped in an if that comes last, the last child is the if, and the error follows.
      if (!block->statements().empty() && block->statements().back() == statement->declaration) return true;
      AddError("break-if must be the last statement in a continuing block", statement->declaration->source());
      AddNote("see continuing block here", s->declaration->source());
      return false;
    }
  }
  AddError("break-if must be in a continuing block", statement->declaration->source());
  return false;
}

namespace {

// Collapses a range to its first position, so that an error about a long loop marks where it
// begins and not its whole body.
Source StartOf(const Source& source) {
  Source start = source;
  start.range.end = start.range.begin;
  return start;
}

}  // namespace

// Empty behaviors mean that control neither runs on after the loop nor returns from the function,
// so no path leads out. A loop whose only way out is a return has a behavior and passes.
bool Validator::CheckLoopStatement(const SemanticLoopStatement* loop) const {
  if (loop->behaviors == 0) {
    AddError("loop does not exit", StartOf(loop->declaration->source()));
    return false;
  }
  return true;
}

bool Validator::CheckForLoopStatement(const SemanticForLoopStatement* loop) const {
  // The exit test comes first, so a loop that never ends and also has a condition of the wrong
  // type gets only the exit error.
  if (loop->behaviors == 0) {
    AddError("for-loop does not exit", StartOf(loop->declaration->source()));
    return false;
  }
  // A for-loop may leave out its condition, in which case there is nothing to check. In while and
  // if the condition is required.
  if (loop->condition && !IsBoolCondition(loop->condition)) {
    AddError("for-loop condition must be bool, got " +
                 QuotedType(TypeManager::UnwrapReference(loop->condition->type)),
             loop->condition->declaration->source());
    return false;
  }
  return true;
}

bool Validator::CheckWhileStatement(const SemanticWhileStatement* loop) const {
  if (loop->behaviors == 0) {
    AddError("while does not exit", StartOf(loop->declaration->source()));
    return false;
  }
  if (!IsBoolCondition(loop->condition)) {
    AddError("while condition must be bool, got " + QuotedType(TypeManager::UnwrapReference(loop->condition->type)),
             loop->condition->declaration->source());
    return false;
  }
  return true;
}

bool Validator::CheckIfStatement(const SemanticIfStatement* statement) const {
  if (!IsBoolCondition(statement->condition)) {
    AddError("if statement condition must be bool, got " +
                 QuotedType(TypeManager::UnwrapReference(statement->condition->type)),
             statement->condition->declaration->source());
    return false;
  }
  return true;
}

// --- Statement rules ----------------------------------------------------------------------------

bool Validator::CheckReturnStatement(const AstReturnStatement* statement, const ShaderType* return_type,
                                     const ShaderType* value_type, const SemanticStatement* current) const {
  // Types are compared by address, so both must come from the same set of unique types. Only the
  // declared type is stripped of a reference here; a caller that passes a reference as value_type
  // gets a mismatch.
  if (TypeManager::UnwrapReference(return_type) != value_type) {
    AddError("return statement type must match its function return type, returned " + QuotedType(value_type) +
                 ", expected " + QuotedType(return_type),
             statement->source());
    return false;
  }
  // A return leaves every enclosing loop and switch, so neither flag is set and a continuing block
  // at any distance counts.
  if (const AstNode* block = FindClosestContinuingBlock(current, false, false)) {
    AddError("continuing blocks must not contain a return statement", statement->source());
    // The current statement may be null, which the walk above accepts as well, so it is tested
    // before its declaration is read.
    if (current && block != current->declaration && (!current->parent || block != current->parent->declaration)) {
      AddNote("see continuing block here", block->source());
    }
    return false;
  }
  return true;
}

bool Validator::CheckSwitchStatement(const AstSwitchStatement* statement) const {
  constexpr size_t kMaxClauses = 16383;
  // 16383 clauses pass and 16384 fail.
  if (statement->cases().size() > kMaxClauses) {
    AddError("switch statement has " + std::to_string(statement->cases().size()) +
                 " case selectors, max is " + std::to_string(kMaxClauses),
             statement->source());
    return false;
  }
  const auto* condition = lookup_ ? CastTo<SemanticValueExpression>(lookup_->Get(statement->selector())) : nullptr;
  const ShaderType* condition_type = condition ? TypeManager::UnwrapReference(condition->type) : nullptr;
  if (!IsIntegerScalar(condition_type)) {
    AddError("switch statement selector expression must be of a scalar integer type",
             statement->selector()->source());
    return false;
  }
  // Needed only to print a duplicate value; the comparison itself works on the bits.
  const bool is_signed = IsInstanceOf<I32Type>(condition_type);
  // Maps the 32 bits of each selector value to the place where it first occurred, across all
  // clauses. A clause that repeats its own value, such as case 1, 2, 1, is caught just like a
  // repeat in a later clause.
  std::unordered_map<uint32_t, Source> seen;
  const AstCaseSelector* first_default = nullptr;
  for (const AstCaseStatement* clause : statement->cases()) {
    const auto* semantic_case = CastTo<SemanticCaseStatement>(lookup_->Get(clause));
    if (!semantic_case) {
      SHC_ICE() << "a case clause without semantic information";
      return false;
    }
    for (const SemanticCaseSelector* selector : semantic_case->selectors) {
      // A selector without a value is the default, whether it stands alone or in a list such as
      // case 1, default. Only the first one is kept, and a second is an error.
      if (!selector->value) {
        if (!first_default) {
          first_default = selector->declaration;
          continue;
        }
        AddError("switch statement must have exactly one default clause", selector->declaration->source());
        AddNote("previous default case", first_default->source());
        return false;
      }
      // Because every value has the type of the selector expression, equal bits in the map mean
      // equal values, with no mixing of i32 and u32.
      if (selector->value->Type() != condition_type) {
        AddError("the case selector values must have the same type as the selector expression.",
                 selector->declaration->source());
        return false;
      }
      const auto* scalar = CastTo<ScalarValue>(selector->value);
      const uint32_t bits = scalar ? static_cast<uint32_t>(scalar->bits()) : 0;
      // emplace leaves an existing entry untouched, so on a duplicate it->second still holds the
      // place of the first occurrence for the note.
      auto [it, added] = seen.emplace(bits, selector->declaration->source());
      if (!added) {
        // The bits are turned back into a signed number for i32: the selector -1 is stored as
        // 4294967295 and must be printed as -1.
        const std::string value =
            is_signed ? std::to_string(static_cast<int32_t>(bits)) : std::to_string(bits);
        AddError("duplicate switch case '" + value + "'", selector->declaration->source());
        AddNote("previous case declared here", it->second);
        return false;
      }
    }
  }
  // Together with the duplicate test in the loop, this ensures exactly one default. A switch with
  // no clauses at all also ends here.
  if (!first_default) {
    AddError("switch statement must have a default clause", statement->source());
    return false;
  }
  return true;
}

// Handles simple and compound assignment alike. The type being stored comes from rhs_type, and the
// rhs node only serves to place an error.
bool Validator::CheckAssignment(const AstStatement* statement, const ShaderType* rhs_type) const {
  const AstExpression* lhs = nullptr;
  const AstExpression* rhs = nullptr;
  if (const auto* assignment = CastTo<AstAssignmentStatement>(statement)) {
    lhs = assignment->lhs();
    rhs = assignment->rhs();
  } else if (const auto* compound = CastTo<AstCompoundAssignmentStatement>(statement)) {
    lhs = compound->lhs();
    rhs = compound->rhs();
  } else {
    SHC_ICE() << "an assignment check of " << (statement ? statement->ClassName() : "null");
    return false;
  }

  // The phony target stores nothing, so it has no type to match and no access to check. It
  // therefore also accepts values that could not be stored in a variable, such as textures and
  // samplers.
  if (IsExactClass<AstPhonyExpression>(lhs)) {
    const ShaderType* unwrapped = TypeManager::UnwrapReference(rhs_type);
    if (IsConstructible(unwrapped) ||
        IsInstanceOfAny<PointerType, TextureType, SamplerType, AbstractNumericType>(unwrapped)) {
      return true;
    }
    AddError("cannot assign " + QuotedType(rhs_type) +
                 " to '_'. '_' can only be assigned a constructible, pointer, texture or sampler type",
             rhs->source());
    return false;
  }

  const auto* left = lookup_ ? CastTo<SemanticValueExpression>(lookup_->Get(lhs)) : nullptr;
  const ShaderType* left_type = left ? left->type : nullptr;
  // Only an expression of reference type names memory that can be written. The right side is
  // stripped of its own reference, so assigning one variable to another compares the stored types.
  if (const auto* reference = CastTo<ReferenceType>(left_type)) {
    if (reference->store_type() != TypeManager::UnwrapReference(rhs_type)) {
      AddError("cannot assign " + QuotedType(rhs_type) + " to " + QuotedType(left_type), statement->source());
      return false;
    }
    if (!IsConstructible(reference->store_type())) {
      AddError("storage type of assignment must be constructible", statement->source());
      return false;
    }
    // Only pure read access is refused here; every other access mode passes.
    if (reference->access() == Access::kRead) {
      AddError("cannot store into a read-only type '" + left_type->TypeDisplayName() + "'", statement->source());
      return false;
    }
    return true;
  }

  // The left side is a plain value. The error is raised for any such expression, and the code
  // below merely adds a reason when one can be found.
  AddError("cannot assign to " + (left ? lookup_->DescribeExpression(left) : std::string("expression")),
           lhs->source());
  // Walks down through member and index accessors to the expression at the base: for a.b[1].c it
  // ends at a. If that is no identifier, for example a call, there is no declaration to explain
  // and no note.
  const AstExpression* root = lhs;
  while (const auto* accessor = CastTo<AstAccessorExpression>(root)) root = accessor->object();
  if (IsInstanceOf<AstIdentifierExpression>(root)) {
    const AstVariable* declaration = NamedDeclaration(*lookup_, root);
    const char* note = nullptr;
    if (IsExactClass<AstLet>(declaration)) {
      note = "'let' variables are immutable";
    } else if (IsExactClass<AstConst>(declaration)) {
      note = "'const' variables are immutable";
    } else if (IsExactClass<AstOverride>(declaration)) {
      note = "'override' variables are immutable";
    } else if (IsExactClass<AstParameter>(declaration)) {
      note = "parameters are immutable";
    }
    // Other kinds of declaration leave note null, and the error then stands alone.
    if (note) {
      AddNote(note, root->source());
      lookup_->NoteDeclarationSite(root);
    }
  }
  return false;
}

bool Validator::CheckIncrementDecrement(const AstIncrementDecrementStatement* statement) const {
  const AstExpression* lhs = statement->lhs();
  // Looks at a bare name first, to give an error that says what kind of declaration it is and
  // where it stands. An accessor such as p.x skips this and is judged by its type below.
  if (IsInstanceOf<AstIdentifierExpression>(lhs)) {
    const AstVariable* declaration = NamedDeclaration(*lookup_, lhs);
    const char* text = nullptr;
    if (IsExactClass<AstParameter>(declaration)) {
      text = "cannot modify function parameter";
    } else if (IsExactClass<AstLet>(declaration)) {
      text = "cannot modify 'let'";
    } else if (IsExactClass<AstOverride>(declaration)) {
      text = "cannot modify 'override'";
    }
    if (text) {
      AddError(text, lhs->source());
      AddNote("'" + std::string(SymbolName(declaration->name()->symbol())) + "' is declared here:",
              declaration->source());
      return false;
    }
  }
  const auto* left = lookup_ ? CastTo<SemanticValueExpression>(lookup_->Get(lhs)) : nullptr;
  const ShaderType* type = left ? left->type : nullptr;
  if (const auto* reference = CastTo<ReferenceType>(type)) {
    // The test is for a scalar, so a vec2<i32> is refused as well as an f32.
    if (!IsIntegerScalar(reference->store_type())) {
      AddError(std::string(statement->increment() ? "increment" : "decrement") +
                   " statement can only be applied to an integer scalar",
               lhs->source());
      return false;
    }
    // As in CheckAssignment, the type is tested before the access, so a read-only f32 is reported
    // for its type.
    if (reference->access() == Access::kRead) {
      AddError("cannot modify read-only type '" + type->TypeDisplayName() + "'", statement->source());
      return false;
    }
    return true;
  }
  // Whatever is not a reference and was not named above ends here, such as the result of a call.
  AddError("cannot modify value of type " + QuotedType(type), lhs->source());
  return false;
}

}  // namespace shc
