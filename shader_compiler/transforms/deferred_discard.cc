/*
 * Postpones discards by rewriting a clone of the program around one private bool. Apply collects
 * the affected functions, then visits the source nodes once and registers an edit for each store,
 * texture store, atomic and entry point return that needs one. DiscardState holds the flag's
 * symbol and builds the guards, while the hoister and the clone context it refers to carry out the
 * edits. Many of these are builder lambdas that capture the state and run later, so the state must
 * stay alive until CloneModule has returned.
 */
#include "shader_compiler/transforms/deferred_discard.h"

#include <unordered_map>
#include <unordered_set>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/transforms/pass_makers.h"
#include "shader_compiler/transforms/statement_hoister.h"

namespace shc {

namespace {

constexpr char kFlagBase[] = "discard_called";  // the private flag a discard sets

struct DiscardState {
  const ShaderProgram& source;
  ProgramBuilder& b;
  CloneContext& clone;
  StatementHoister& hoister;
  Symbol flag;
  // The entry points that can discard and the functions they call. A function shared with an entry
  // point that never discards is in here too; its guards then let everything through, since the
  // flag stays false.
  std::unordered_set<const SemanticFunction*> affected;
  std::unordered_map<const ShaderType*, Symbol> exchange_results;  // by the compared value's type

  // `if (flag) { discard; }`
  const AstStatement* DiscardIfFlagged() {
    StatementList body;
    body.Push(b.Create<AstDiscardStatement>(Source{}));
    return MakeIf(b, pass::Name(b, flag), MakeBlock(b, std::move(body)), nullptr);
  }
  // `if (!flag) { statements }`
  const AstStatement* Guard(StatementList statements) {
    return MakeIf(b, MakeNot(b, pass::Name(b, flag)), MakeBlock(b, std::move(statements)), nullptr);
  }
  // Replaces `statement` by itself inside `if (!flag) { }`.
  void GuardStatement(const SemanticStatement* statement) {
    const AstNode* node = statement->declaration;
    // The clone has to skip the rule registered here, or the statement would be replaced by its
    // own guard again.
    hoister.ReplaceStatement(statement, [this, node]() -> const AstNode* {
      StatementList inner;
      inner.Push(CastTo<AstStatement>(clone.CloneSkippingOwnRule(node)));
      return Guard(std::move(inner));
    });
  }
  bool InAffectedFunction(const SemanticStatement* statement) const {
    return statement && statement->function && affected.contains(statement->function);
  }
  Symbol ExchangeResultStruct(const ShaderType* value_type);
  void GuardAtomicResult(const AstCallExpression* call, const SemanticCall* semantic, BuiltinFn fn);
};

// A program cannot write the name of atomicCompareExchangeWeak's result type in WGSL, so a
// variable for the result needs a structure declared here. There is one per compared type: two
// exchanges on i32 and one on u32 give two structures.
Symbol DiscardState::ExchangeResultStruct(const ShaderType* value_type) {
  auto [entry, added] = exchange_results.try_emplace(value_type, Symbol{});
  if (!added) return entry->second;
  StructMemberList members;
  members.Push(pass::StructMember(b, b.Symbols().RegisterSymbol("old_value"), TypeExpressionFor(clone, value_type)));
  members.Push(pass::StructMember(b, b.Symbols().RegisterSymbol("exchanged"), pass::Name(b, "bool")));
  entry->second = b.Symbols().NewUniqueSymbol("");
  pass::DeclareStruct(b, entry->second, std::move(members));
  return entry->second;
}

// `let x = atomicAdd(&a, 1);` becomes `var r : i32; if (!flag) { r = atomicAdd(&a, 1); } let x =
// r;`. A WGSL variable without an initializer starts at zero, so x is 0 once the flag is set.
void DiscardState::GuardAtomicResult(const AstCallExpression* call, const SemanticCall* semantic, BuiltinFn fn) {
  const Symbol result = b.Symbols().NewUniqueSymbol("");
  const ShaderType* type = TypeManager::UnwrapReference(semantic->type);
  StatementBuilder declaration;
  StatementBuilder guarded;
  if (fn == BuiltinFn::kAtomicCompareExchangeWeak) {
    const auto* structure = CastTo<StructType>(type);
    if (!structure || structure->members().empty()) {
      SHC_ICE() << "atomicCompareExchangeWeak without its result structure";
      return;
    }
    const Symbol name = ExchangeResultStruct(structure->members()[0]->type());
    declaration = [this, result, name]() -> const AstNode* { return pass::VarStatement(b, result, pass::Name(b, name), nullptr); };
    guarded = [this, result, call]() -> const AstNode* {
      // The builtin's result and the declared structure are different types, so the members are
      // copied one by one. The let keeps the atomic from running once per member.
      const Symbol copy = b.Symbols().NewUniqueSymbol("");
      StatementList statements;
      statements.Push(pass::LetStatement(b, copy, CastTo<AstExpression>(clone.CloneSkippingOwnRule(call))));
      for (const char* member : {"old_value", "exchanged"}) {
        statements.Push(pass::Assign(b, pass::Member(b, pass::Name(b, result), member),
                                     pass::Member(b, pass::Name(b, copy), member)));
      }
      return Guard(std::move(statements));
    };
  } else {
    declaration = [this, result, type]() -> const AstNode* {
      return pass::VarStatement(b, result, TypeExpressionFor(clone, type), nullptr);
    };
    guarded = [this, result, call]() -> const AstNode* {
      StatementList statements;
      statements.Push(pass::Assign(b, pass::Name(b, result), CastTo<AstExpression>(clone.CloneSkippingOwnRule(call))));
      return Guard(std::move(statements));
    };
  }
  hoister.PrepareForInsertion(semantic);
  // The variable comes first because the guarded block assigns to it, and both come before the
  // statement that reads it.
  hoister.InsertBeforeStatement(semantic->statement, std::move(declaration));
  hoister.InsertBeforeStatement(semantic->statement, std::move(guarded));
  // Where the call stood, the statement now reads the variable; the call itself survives only in
  // the guarded block.
  clone.Replace(call, [this, result]() -> const AstNode* { return pass::Name(b, result); });
}

}  // namespace

TransformResult DeferredDiscard::Apply(const ShaderProgram& source, const TransformDataSet&, TransformDataSet&) const {
  const SemanticTable& table = source.Semantics();
  std::unordered_set<const SemanticFunction*> affected;
  for (const AstFunction* function : source.Module().functions()) {
    if (!function->Stage()) continue;
    const auto* semantic = table.GetAs<SemanticFunction>(function);
    if (!semantic) continue;
    // Only entry points are tested. Other functions enter the set through an entry point that
    // calls them, so a function none of them calls stays out.
    bool discards = semantic->discard != nullptr;
    for (const SemanticFunction* callee : semantic->called_functions) discards = discards || callee->discard;
    if (!discards) continue;
    affected.insert(semantic);
    affected.insert(semantic->called_functions.begin(), semantic->called_functions.end());
  }
  if (affected.empty()) return TransformResult::Skip();

  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  {
    StatementHoister hoister(clone);
    // `affected` is moved from here; later code must use s.affected.
    DiscardState s{source, destination, clone, hoister, destination.Symbols().NewUniqueSymbol(kFlagBase),
                   std::move(affected), {}};
    ProgramBuilder& b = destination;
    // Private memory belongs to one invocation, so a discard in one does not stop the stores of
    // its neighbours.
    b.Module().AddGlobalVariable(b.Create<AstVar>(Source{}, MakeIdentifier(b, s.flag), nullptr, pass::Name(b, "private"),
                                                  nullptr, pass::Bool(b, false), AttributeList{}));
    clone.ReplaceAll<AstDiscardStatement>([&s](const AstDiscardStatement*) -> const AstNode* {
      return pass::Assign(s.b, pass::Name(s.b, s.flag), pass::Bool(s.b, true));
    });
    for (const AstFunction* function : source.Module().functions()) {
      const auto* semantic = table.GetAs<SemanticFunction>(function);
      if (!function->Stage() || !s.affected.contains(semantic)) continue;
      // kBehaviorNext means that control can reach the end of the body without a return, and that
      // path needs the check appended. Paths that end in a return get theirs in the loop below.
      if (semantic->body && (semantic->body->behaviors & kBehaviorNext)) {
        clone.InsertBack(function->body()->statements(), [&s]() -> const AstNode* { return s.DiscardIfFlagged(); });
      }
    }
    for (size_t i = 0; i < source.NodeCount(); ++i) {
      const AstNode* node = source.NodeAt(i);
      if (const auto* assignment = CastTo<AstAssignmentStatement>(node)) {
        const auto* statement = table.GetAs<SemanticStatement>(assignment);
        // `_ = x` writes no memory, so there is nothing to guard.
        if (IsExactClass<AstPhonyExpression>(assignment->lhs()) || !s.InAffectedFunction(statement)) continue;
        const auto* target = table.GetAs<SemanticValueExpression>(assignment->lhs());
        const auto* reference = target ? CastTo<ReferenceType>(target->type) : nullptr;
        if (!reference) {
          SHC_ICE() << "an assignment whose target is no reference";
          continue;
        }
        switch (reference->address_space()) {
          // Nobody outside the invocation sees these spaces while it runs, and its outputs are
          // dropped by the discard at the end, so such stores may go on.
          case AddressSpace::kOut:
          case AddressSpace::kFunction:
          case AddressSpace::kPrivate: break;
          // Pixel-local memory is seen outside the invocation like storage.
          case AddressSpace::kStorage:
          case AddressSpace::kPixelLocal: s.GuardStatement(statement); break;
          default:
            SHC_ICE() << "a discarding function assigns to memory in the address space "
                      << AddressSpaceName(reference->address_space());
            break;
        }
      } else if (const auto* call = CastTo<AstCallExpression>(node)) {
        const SemanticCall* semantic = SemanticCallOf(table, call);
        const SemanticBuiltinFn* builtin = BuiltinTargetOf(semantic);
        if (!builtin || !s.InAffectedFunction(semantic->statement)) continue;
        const auto fn = static_cast<BuiltinFn>(builtin->builtin);
        // textureStore gives no value, so its call is a whole statement and can be guarded as one.
        if (fn == BuiltinFn::kTextureStore) {
          s.GuardStatement(semantic->statement);
          continue;
        }
        // A range test on the enum: the atomics must stay contiguous in BuiltinFn, with atomicLoad
        // first and atomicCompareExchangeWeak last. atomicLoad is then let through because it
        // changes nothing.
        const bool atomic = fn >= BuiltinFn::kAtomicLoad && fn <= BuiltinFn::kAtomicCompareExchangeWeak;
        if (!atomic || fn == BuiltinFn::kAtomicLoad) continue;
        const auto* call_statement = CastTo<AstCallStatement>(semantic->statement->declaration);
        // Only a call that is the statement itself can be guarded whole. In `f(atomicAdd(&a, 1));`
        // the statement's call is f, which must still run, so the atomic's result goes through a
        // variable.
        if (call_statement && call_statement->call() == call) {
          s.GuardStatement(semantic->statement);
        } else {
          s.GuardAtomicResult(call, semantic, fn);
        }
      } else if (const auto* result = CastTo<AstReturnStatement>(node)) {
        const auto* statement = table.GetAs<SemanticStatement>(result);
        // A return in a called function only leads back to its caller, which has to go on, so the
        // check is placed in entry points alone.
        if (!statement || !statement->function || !statement->function->declaration->Stage() ||
            !s.affected.contains(statement->function)) {
          continue;
        }
        hoister.InsertBeforeStatement(statement, [&s]() -> const AstNode* { return s.DiscardIfFlagged(); });
      }
    }
    clone.CloneModule(source.Module());
  }
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
