/*
 * Collects array and structure constructors in one walk over the node list, then clones the
 * program with each of them named by a let. Non-constant expressions are judged during the walk,
 * while constant ones are first reduced to the outermost of each tree and judged afterwards. Both
 * kinds meet in one list sorted by node id. The hoister has to take that whole list before the
 * module is cloned.
 */
#include "shader_compiler/transforms/value_constructor_hoisting.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/transforms/statement_hoister.h"

namespace shc {

namespace {

// Recurses through elements and structure members, so one abstract number at any depth makes the
// whole type count as abstract.
bool ContainsAbstractType(const ShaderType* type) {
  if (IsInstanceOf<AbstractNumericType>(type)) return true;
  if (const auto* vector = CastTo<VectorType>(type)) return ContainsAbstractType(vector->element());
  if (const auto* matrix = CastTo<MatrixType>(type)) return ContainsAbstractType(matrix->element());
  if (const auto* array = CastTo<ArrayType>(type)) return ContainsAbstractType(array->element());
  if (const auto* structure = CastTo<StructType>(type)) {
    for (const StructTypeMember* member : structure->members()) {
      if (ContainsAbstractType(member->type())) return true;
    }
  }
  return false;
}

const SemanticValueExpression* Unmaterialized(const SemanticValueExpression* e) {
  while (const auto* materialized = CastTo<SemanticMaterialize>(e)) e = materialized->expression;
  return e;
}

bool ShouldHoistConstructor(const SemanticValueExpression* e) {
  const ShaderType* type = e ? TypeManager::UnwrapReference(e->type) : nullptr;
  if (!IsInstanceOfAny<ArrayType, StructType>(type)) return false;
  const SemanticValueExpression* reached = e;
  if (e->stage == EvaluationStage::kConstant) {
    // This tests the type of e before any unwrapping, so an abstract constructor below a
    // materialization shows its concrete type here and still qualifies.
    if (ContainsAbstractType(type)) return false;
    // A constant's name stands for its initializer.
    for (size_t guard = 0; guard < 1024; ++guard) {
      // With const A = array(1, 2) and const B = A, a use of B takes two rounds to reach the
      // constructor call. The bound ends the loop whatever the chain looks like.
      const auto* user = CastTo<SemanticVariableUser>(Unmaterialized(reached));
      if (!user || !user->variable->initializer) break;
      reached = user->variable->initializer;
    }
  }
  const auto* call = CastTo<SemanticCall>(Unmaterialized(reached));
  // A function call that returns a structure stops here, since its target is not a value
  // constructor.
  if (!call || !IsExactClass<SemanticValueConstructor>(call->target)) return false;
  // In let a = S(1) the value already has a name. Only the whole initializer is exempt: in let x =
  // f(S(1)) the inner S(1) is still hoisted.
  if (const auto* declaration = CastTo<AstVariableDeclStatement>(e->statement->declaration)) {
    if (declaration->variable()->initializer() == e->declaration) return false;
  }
  return true;
}

// The direct operand expressions of `e`.
template <typename F>
void ForEachChild(const AstExpression* e, F&& f) {
  if (const auto* binary = CastTo<AstBinaryExpression>(e)) {
    f(binary->lhs());
    f(binary->rhs());
  } else if (const auto* unary = CastTo<AstUnaryOpExpression>(e)) {
    f(unary->operand());
  } else if (const auto* bitcast = CastTo<AstBitcastExpression>(e)) {
    f(bitcast->operand());
  } else if (const auto* call = CastTo<AstCallExpression>(e)) {
    for (const AstExpression* argument : call->arguments()) f(argument);
  } else if (const auto* index = CastTo<AstIndexAccessorExpression>(e)) {
    f(index->object());
    f(index->index());
  } else if (const auto* member = CastTo<AstMemberAccessorExpression>(e)) {
    f(member->object());
  }
}

}  // namespace

TransformResult ValueConstructorHoisting::Apply(const ShaderProgram& source, const TransformDataSet&,
                                                TransformDataSet&) const {
  const SemanticTable& table = source.Semantics();
  std::vector<const SemanticValueExpression*> candidates;
  std::unordered_set<const AstExpression*> constant_chains;  // the outermost constant expressions
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    const auto* node = CastTo<AstExpression>(source.NodeAt(i));
    const auto* e = node ? table.GetAs<SemanticValueExpression>(node) : nullptr;
    // An expression outside any statement, such as a module-scope initializer, has no place before
    // it for a let.
    if (!e || !e->statement) continue;
    // Relies on operands coming before their parent in the node list. In S(array(1, 2)) the array
    // call evicts its literals and S then evicts the array call, so only S is left to be judged.
    if (e->stage == EvaluationStage::kConstant) {
      constant_chains.erase(node);
      ForEachChild(node, [&](const AstExpression* child) {
        if (child == nullptr) {
          SHC_ICE() << "a constant expression has a missing operand";
          return;
        }
        constant_chains.erase(child);
      });
      constant_chains.insert(node);
    } else if (ShouldHoistConstructor(e)) {
      candidates.push_back(e);
    }
  }
  for (const AstExpression* chain : constant_chains) {
    const auto* e = table.GetAs<SemanticValueExpression>(chain);
    if (ShouldHoistConstructor(e)) candidates.push_back(e);
  }
  if (candidates.empty()) return TransformResult::Skip();
  // The set is keyed by pointers, so its iteration order can differ between runs; sorting by node
  // id keeps the output stable.
  std::sort(candidates.begin(), candidates.end(), [](const SemanticValueExpression* a, const SemanticValueExpression* b) {
    return a->declaration->node_id() < b->declaration->node_id();
  });
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  {
    StatementHoister hoister(clone);
    bool hoisted = true;
    for (const SemanticValueExpression* e : candidates) {
      if (!(hoisted = hoister.HoistExpression(e, e->declaration, HoistKind::kLet))) break;
    }
    if (hoisted) clone.CloneModule(source.Module());
  }
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
