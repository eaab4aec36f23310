/*
 * Takes phony assignments out of a module while keeping the calls that matter. Apply walks the
 * source nodes once and registers a removal or replacement for each statement; the replacements
 * are built later, when CloneModule reaches them. CollectSideEffectCalls decides what has to
 * survive, MustUse chooses between a call statement and a let, and MakeSinkCall handles several
 * calls. PhonyState must outlive the clone because the callbacks refer to it.
 */
#include "shader_compiler/transforms/phony_assignment_removal.h"

#include <map>
#include <string>
#include <vector>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/transforms/pass_makers.h"

namespace shc {

namespace {

constexpr char kMustUseBase[] = "phony_call";  // the let that keeps a must-use call
constexpr char kSinkBase[] = "phony_sink";     // the functions that take several calls' values

using CallList = std::vector<const AstCallExpression*>;
using SinkFunctionCache = std::map<std::vector<const ShaderType*>, Symbol>;

struct PhonyState {
  const ShaderProgram& source;
  ProgramBuilder& b;
  CloneContext& clone;
  // Symbol of the sink function by the list of its parameter types.
  SinkFunctionCache sinks;
};

// The calls with side effects of `value`, depth first, left to right; false after an internal error.
bool CollectSideEffectCalls(const SemanticTable& table, const AstExpression* value, CallList& calls) {
  InlineVector<const AstExpression*, 32> work;
  work.Push(value);
  while (!work.empty()) {
    const AstExpression* e = work.Back();
    work.Pop();
    if (e == nullptr) {
      SHC_ICE() << "a phony assignment's value has a missing node";
      return false;
    }
    // Children go on the stack last first, so that they come off left to right.
    if (const auto* call = CastTo<AstCallExpression>(e)) {
      const auto* semantic = table.GetAs<SemanticCall>(call);
      if (!semantic) continue;
      // Type constructors and conversions are neither kind of target, so they are never kept
      // themselves, but their arguments are searched.
      const bool callable = IsInstanceOfAny<SemanticFunction, SemanticBuiltinFn>(semantic->target);
      if (callable && semantic->has_side_effects) {
        calls.push_back(call);
        // The call is kept whole. Its arguments are not searched, since they are cloned with it
        // and would otherwise be evaluated twice.
        continue;
      }
      const auto arguments = call->arguments();
      for (size_t i = arguments.size(); i-- > 0;) work.Push(arguments[i]);
      // Pushed last and so visited first: a templated name such as `array<T, N>` can hold
      // expressions of its own.
      work.Push(call->target());
    } else if (const auto* identifier = CastTo<AstIdentifierExpression>(e)) {
      if (const auto* templated = CastTo<AstTemplatedIdentifier>(identifier->identifier())) {
        const auto arguments = templated->arguments();
        for (size_t i = arguments.size(); i-- > 0;) work.Push(arguments[i]);
      }
    } else if (const auto* index = CastTo<AstIndexAccessorExpression>(e)) {
      // The index goes under the object, so the object's calls are collected first.
      work.Push(index->index());
      work.Push(index->object());
    } else if (const auto* binary = CastTo<AstBinaryExpression>(e)) {
      work.Push(binary->rhs());
      work.Push(binary->lhs());
    } else if (const auto* bitcast = CastTo<AstBitcastExpression>(e)) {
      work.Push(bitcast->operand());
    } else if (const auto* unary = CastTo<AstUnaryOpExpression>(e)) {
      work.Push(unary->operand());
    } else if (const auto* member = CastTo<AstMemberAccessorExpression>(e)) {
      work.Push(member->object());
    } else if (!IsInstanceOfAny<AstLiteralExpression, AstPhonyExpression>(e)) {
      SHC_ICE() << "a phony assignment's value holds an unhandled node class " << e->ClassName();
      return false;
    }
  }
  return true;
}

// A user function carries the requirement as an attribute on its declaration, any other call
// target as a flag.
bool MustUse(const SemanticCall* call) {
  if (const auto* function = CastTo<SemanticFunction>(call->target)) {
    for (const AstAttribute* attribute : function->declaration->attributes()) {
      if (IsInstanceOf<AstMustUseAttribute>(attribute)) return true;
    }
    return false;
  }
  const auto* target = CastTo<SemanticCallTarget>(call->target);
  return target && target->must_use;
}

// For calls returning i32 and f32 this yields `phony_sink(f(), g())` with an empty `fn
// phony_sink(p0 : i32, p1 : f32)`. WGSL evaluates arguments left to right, so the order of the
// calls holds, and being an argument also counts as use for a must-use result.
const AstStatement* MakeSinkCall(PhonyState& s, const CallList& calls) {
  std::vector<const ShaderType*> types;
  for (const AstCallExpression* call : calls) {
    const auto* semantic = s.source.Semantics().GetAs<SemanticValueExpression>(call);
    types.push_back(semantic ? TypeManager::UnwrapReference(semantic->type) : nullptr);
  }
  // The empty symbol is a placeholder, filled in below when the entry is new. A second statement
  // with the same types reuses the function.
  auto [entry, added] = s.sinks.try_emplace(types, Symbol{});
  if (added) {
    const Symbol name = s.b.Symbols().NewUniqueSymbol(kSinkBase);
    ParameterList parameters;
    for (size_t i = 0; i < types.size(); ++i) {
      parameters.Push(pass::Parameter(s.b, s.b.Symbols().NewUniqueSymbol("p" + std::to_string(i)),
                                      TypeExpressionFor(s.clone, types[i])));
    }
    pass::DeclareFunction(s.b, name, std::move(parameters), nullptr, StatementList{});
    entry->second = name;
  }
  ExpressionList arguments;
  for (const AstCallExpression* call : calls) arguments.Push(s.clone.Clone(call));
  return pass::CallStatement(s.b, pass::Call(s.b, entry->second, std::move(arguments)));
}

}  // namespace

TransformResult PhonyAssignmentRemoval::Apply(const ShaderProgram& source, const TransformDataSet&,
                                              TransformDataSet&) const {
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  PhonyState s{source, destination, clone, {}};
  const SemanticTable& table = source.Semantics();
  bool changed = false;
  bool symbols_copied = false;
  // Symbols are copied once, just before the first edit, so a program that is skipped costs no
  // copy.
  auto copy_symbols = [&] {
    if (!symbols_copied) clone.CloneSymbolsOf(source.Symbols());
    symbols_copied = true;
  };
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    const AstNode* node = source.NodeAt(i);
    if (const auto* assignment = CastTo<AstAssignmentStatement>(node)) {
      if (!IsExactClass<AstPhonyExpression>(assignment->lhs())) continue;
      changed = true;
      copy_symbols();
      CallList calls;
      if (!CollectSideEffectCalls(table, assignment->rhs(), calls)) continue;
      const auto* statement = table.GetAs<SemanticStatement>(assignment);
      // The enclosing block, if there is one; removal needs its statement list.
      const auto* block = statement && statement->parent ? CastTo<AstBlockStatement>(statement->parent->declaration)
                                                         : nullptr;
      if (calls.empty()) {
        // A for loop's initializer or continuing statement has no list to leave it out of: it stays.
        if (block) clone.Remove(block->statements(), assignment);
      } else if (calls.size() == 1) {
        const AstCallExpression* call = calls.front();
        const auto* semantic = table.GetAs<SemanticCall>(call);
        if (semantic && MustUse(semantic)) {
          clone.Replace(assignment, [&s, call]() -> const AstNode* {
            // WGSL does not allow the result of a must-use function to be discarded by a call
            // statement, so it is bound to a name nothing reads.
            return pass::LetStatement(s.b, s.b.Symbols().NewUniqueSymbol(kMustUseBase), s.clone.Clone(call));
          });
        } else {
          clone.Replace(assignment, [&s, call]() -> const AstNode* {
            return pass::CallStatement(s.b, s.clone.Clone(call));
          });
        }
      } else {
        // The list is captured by value because `calls` ends with this iteration, long before the
        // callback runs.
        clone.Replace(assignment, [&s, calls]() -> const AstNode* { return MakeSinkCall(s, calls); });
      }
    } else if (const auto* call_statement = CastTo<AstCallStatement>(node)) {
      const auto* value = table.GetAs<SemanticValueExpression>(call_statement->call());
      // A non-null constant value means the result is known already; without side effects the
      // statement does nothing.
      if (!value || value->value == nullptr || value->has_side_effects) continue;
      const auto* statement = table.GetAs<SemanticStatement>(call_statement);
      const auto* block = statement && statement->parent ? CastTo<AstBlockStatement>(statement->parent->declaration)
                                                         : nullptr;
      if (!block) continue;
      copy_symbols();
      clone.Remove(block->statements(), call_statement);
      changed = true;
    }
  }
  if (!changed) return TransformResult::Skip();
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
