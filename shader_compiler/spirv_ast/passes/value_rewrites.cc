/*
 * Replaces float matrix conversions and run-time indexes into composite values while copying a
 * program into a new one. Both transforms first scan the source nodes without changing them and
 * skip when the scan finds nothing; otherwise a CloneContext carries the module over.
 * MatrixConversionOf serves the scan and the replacement callback alike, so both agree on which
 * calls count. IndexedValueRoot picks the expressions that a StatementHoister then moves into
 * variables. Replacements and hoists have to be registered before CloneModule, because they take
 * effect during that copy.
 */
#include "shader_compiler/spirv_ast/passes/value_rewrites.h"

#include <map>
#include <set>
#include <string>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/transforms/pass_makers.h"
#include "shader_compiler/transforms/statement_hoister.h"

namespace shc {

namespace {

constexpr char kConversionPrefix[] = "convert_mat";
constexpr char kParameterName[] = "value";

// The source and target matrices of a float-matrix conversion call, or nulls.
struct MatrixConversion {
  const MatrixType* from = nullptr;
  const MatrixType* to = nullptr;
  const SemanticValueExpression* argument = nullptr;
};

// The three fields are filled together or not at all, so callers test `to` alone. References are
// unwrapped on both sides, so a conversion that reads a matrix variable is found as well as one
// that takes a value.
MatrixConversion MatrixConversionOf(const ShaderProgram& source, const AstCallExpression* call) {
  const auto* semantic = source.Semantics().GetAs<SemanticCall>(call);
  if (!semantic || !IsExactClass<SemanticValueConversion>(semantic->target)) return {};
  const auto* to = CastTo<MatrixType>(TypeManager::UnwrapReference(semantic->type));
  if (!to || semantic->arguments.size() != 1) return {};
  const ShaderType* from = TypeManager::UnwrapReference(semantic->arguments[0]->type);
  if (!IsFloatMatrix(from)) return {};
  return {CastTo<MatrixType>(from), to, semantic->arguments[0]};
}

// Plain names are read once per column in place; anything else goes through the function.
bool NeedsSingleEvaluation(const SemanticValueExpression* argument) {
  // Loads are peeled off until the expression that names the storage is reached. A variable `m`
  // ends at an identifier and gives false; `a[0]` or `f()` ends at another kind of node and gives
  // true, because repeating it per column would repeat its work or its effects.
  const SemanticValueExpression* e = argument;
  while (const auto* load = CastTo<SemanticLoad>(e)) e = load->reference;
  return !IsInstanceOf<AstIdentifierExpression>(e ? e->declaration : nullptr);
}

// `matCxR<T>(vecR<T>(m[0]), ...)` of the columns `column(i)` makes.
template <typename F>
const AstExpression* ConvertedColumns(CloneContext& clone, ProgramBuilder& b, const MatrixType* to, F&& column) {
  // `column` is called again for each column, so every index expression gets a node of its own.
  // The count comes from the target matrix, which makes equal shapes a precondition: with fewer
  // source columns, the last indexes would run past the end.
  ExpressionList columns;
  const ShaderType* column_type = to->column_type();
  for (uint32_t i = 0; i < to->columns(); ++i) {
    ExpressionList argument;
    argument.Push(pass::Index(b, column(), pass::U32(b, i)));
    columns.Push(b.Create<AstCallExpression>(Source{}, CastTo<AstIdentifierExpression>(TypeExpressionFor(clone, column_type)),
                                             std::move(argument)));
  }
  return b.Create<AstCallExpression>(Source{}, CastTo<AstIdentifierExpression>(TypeExpressionFor(clone, to)),
                                     std::move(columns));
}

}  // namespace

TransformResult MatrixConversionRewrite::Apply(const ShaderProgram& source, const TransformDataSet&,
                                               TransformDataSet&) const {
  bool found = false;
  for (size_t i = 0; i < source.NodeCount() && !found; ++i) {
    const auto* call = CastTo<AstCallExpression>(source.NodeAt(i));
    found = call && MatrixConversionOf(source, call).to;
  }
  if (!found) return TransformResult::Skip();
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  // The source's symbols go in first, so that the unique names made below cannot clash with names
  // the program already uses.
  clone.CloneSymbolsOf(source.Symbols());
  // Keyed by target, then source. Comparing pointers is enough because equal types are one object.
  std::map<std::pair<const ShaderType*, const ShaderType*>, Symbol> functions;
  // A null result leaves the call to the ordinary copy.
  clone.ReplaceAll<AstCallExpression>([&](const AstCallExpression* call) -> const AstNode* {
    const MatrixConversion conversion = MatrixConversionOf(source, call);
    if (!conversion.to) return nullptr;
    if (conversion.from->columns() != conversion.to->columns() || conversion.from->rows() != conversion.to->rows()) {
      SHC_ICE() << "a matrix conversion between matrices of different shapes is left as it is";
      return nullptr;
    }
    ProgramBuilder& b = destination;
    const AstExpression* argument = call->arguments()[0];
    if (!NeedsSingleEvaluation(conversion.argument)) {
      return ConvertedColumns(clone, b, conversion.to, [&] { return clone.Clone(argument); });
    }
    // The empty symbol only reserves the entry; `added` tells the first conversion of this pair,
    // which generates the function, from later ones, which reuse its symbol. Map iterators survive
    // insertions, so `it` stays usable even if another pair is added before the call is built.
    auto [it, added] = functions.try_emplace({conversion.to, conversion.from}, Symbol{});
    if (added) {
      // Two columns by three rows from f32 to f16 gives `convert_mat2x3_f32_f16`.
      const std::string name = std::string(kConversionPrefix) + std::to_string(conversion.to->columns()) + "x" +
                               std::to_string(conversion.to->rows()) + "_" + conversion.from->element()->TypeDisplayName() +
                               "_" + conversion.to->element()->TypeDisplayName();
      it->second = b.Symbols().NewUniqueSymbol(name);
      const Symbol parameter = b.Symbols().NewUniqueSymbol(kParameterName);
      StatementList body;
      // Inside the function the matrix is a plain parameter, so reading it once per column repeats
      // no evaluation of the caller's argument.
      body.Push(pass::Return(b, ConvertedColumns(clone, b, conversion.to, [&] { return pass::Name(b, parameter); })));
      ParameterList parameters;
      parameters.Push(pass::Parameter(b, parameter, TypeExpressionFor(clone, conversion.from)));
      // Declared in the destination module as it is made; functions need no order.
      pass::DeclareFunction(b, it->second, std::move(parameters), TypeExpressionFor(clone, conversion.to),
                            std::move(body));
    }
    ExpressionList arguments;
    arguments.Push(clone.Clone(argument));
    return pass::Call(b, it->second, std::move(arguments));
  });
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

namespace {

// References are excluded because memory can be indexed at run time through a pointer. Vectors are
// excluded because SPIR-V can extract a vector component at a run-time index.
bool IsValueComposite(const SemanticValueExpression* expression) {
  return expression && !IsInstanceOf<ReferenceType>(expression->type) &&
         IsInstanceOfAny<ArrayType, MatrixType>(expression->type);
}

// The value the index accessor reads from, when it is an array or matrix value indexed at run time:
// the root of its chain of value accessors, which becomes a variable. Null otherwise.
const AstExpression* IndexedValueRoot(const ShaderProgram& source, const AstNode* node) {
  const auto* accessor = CastTo<AstIndexAccessorExpression>(node);
  if (!accessor) return nullptr;
  const SemanticTable& table = source.Semantics();
  const auto* index = table.GetAs<SemanticValueExpression>(accessor->index());
  const auto* object = table.GetAs<SemanticValueExpression>(accessor->object());
  if (!index || index->stage != EvaluationStage::kRuntime || !IsValueComposite(object)) return nullptr;
  const AstExpression* root = accessor->object();
  // Climbing to the root lets nested accesses share one variable. For an array value `a` in
  // `a[i][j]`, both accessors lead to `a`; stopping at `a[i]` would give that intermediate value a
  // variable too. The climb ends where the inner object is a reference, since that part is already
  // in memory.
  while (true) {
    const auto* inner = CastTo<AstAccessorExpression>(root);
    if (!inner) break;
    const auto* inner_object = table.GetAs<SemanticValueExpression>(inner->object());
    if (!inner_object || IsInstanceOf<ReferenceType>(inner_object->type)) break;
    if (!IsInstanceOfAny<ArrayType, MatrixType, StructType>(inner_object->type)) break;
    root = inner->object();
  }
  const auto* semantic = table.GetAs<SemanticValueExpression>(root);
  // Moving a value with side effects before its statement would reorder them: left to the writer,
  // which reports it.
  if (!semantic || semantic->has_side_effects) return nullptr;
  return root;
}

}  // namespace

TransformResult DynamicValueIndexRewrite::Apply(const ShaderProgram& source, const TransformDataSet&,
                                                TransformDataSet&) const {
  // A set, so that a root reached from several accessors is hoisted once.
  std::set<const AstExpression*> roots;
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    if (const AstExpression* root = IndexedValueRoot(source, source.NodeAt(i))) roots.insert(root);
  }
  if (roots.empty()) return TransformResult::Skip();
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  {
    // The inner block ends the hoister's life before `destination` is moved out below.
    StatementHoister hoister(clone);
    // In creation order, so that the declarations come in source order.
    for (size_t i = 0; i < source.NodeCount(); ++i) {
      // The nodes are walked again instead of the set, whose order follows addresses and could
      // differ from run to run.
      const auto* root = CastTo<AstExpression>(source.NodeAt(i));
      if (!root || !roots.contains(root)) continue;
      // A `var` is needed here, not a `let`: only a variable has memory that a run-time index can
      // address.
      hoister.HoistExpression(source.Semantics().GetAs<SemanticValueExpression>(root), root, HoistKind::kVar, "indexed");
    }
    clone.CloneModule(source.Module());
  }
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
