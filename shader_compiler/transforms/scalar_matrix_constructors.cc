/*
 * Finds value constructor calls that build a matrix from concrete scalars and replaces them while
 * the program is copied. ScalarConstructedMatrix decides both whether Apply has any work and which
 * calls RewriteCall touches, so the scan and the rewrite agree. A single scalar goes to a helper
 * function, which HelperFor declares on first need and records in MatrixRewriteState for later
 * calls; a full list of scalars is regrouped into column vectors in place. The replacement has to
 * be registered before CloneModule, which sets it off.
 */
#include "shader_compiler/transforms/scalar_matrix_constructors.h"

#include <string>
#include <unordered_map>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/transforms/pass_makers.h"

namespace shc {

namespace {

constexpr char kHelperPrefix[] = "build_mat";  // nine characters, then C "x" R
constexpr char kParameterName[] = "value";

struct MatrixRewriteState {
  const ShaderProgram& source;
  ProgramBuilder& b;
  CloneContext& clone;
  // Keyed by matrix type, so mat2x2<f32> and mat2x2<f16> get a helper each although their shape is
  // the same; NewUniqueSymbol keeps the two names apart.
  std::unordered_map<const MatrixType*, Symbol> helpers;
};

// The matrix a call constructs from scalars, or null when the call is left as it is.
const MatrixType* ScalarConstructedMatrix(const SemanticTable& table, const AstCallExpression* call) {
  const SemanticCall* semantic = SemanticCallOf(table, call);
  if (!semantic || !IsExactClass<SemanticValueConstructor>(semantic->target)) return nullptr;
  const auto* matrix = CastTo<MatrixType>(TypeManager::UnwrapReference(semantic->type));
  if (!matrix || semantic->arguments.empty()) return nullptr;
  const ShaderType* first = TypeManager::UnwrapReference(semantic->arguments[0]->type);
  // Looking at the first argument is enough, because WGSL does not mix scalars and column vectors
  // in one matrix constructor.
  if (IsInstanceOfAny<MatrixType, VectorType, AbstractNumericType>(first)) return nullptr;
  // A helper call is no constant expression: a constant splat stays for constant evaluation.
  if (semantic->arguments.size() == 1 && semantic->value) return nullptr;
  return matrix;
}

const AstExpression* Column(MatrixRewriteState& s, const MatrixType* matrix, ExpressionList elements) {
  return pass::Call(s.b, CastTo<AstIdentifierExpression>(TypeExpressionFor(s.clone, matrix->column_type())),
                    std::move(elements));
}

Symbol HelperFor(MatrixRewriteState& s, const MatrixType* matrix) {
  // Only the first call for a type gets past this point; later ones return the stored symbol and
  // declare nothing. For a mat3x2 the requested name is `build_mat3x2`.
  auto [entry, added] = s.helpers.try_emplace(matrix, Symbol{});
  if (!added) return entry->second;
  const Symbol name = s.b.Symbols().NewUniqueSymbol(std::string(kHelperPrefix) + std::to_string(matrix->columns()) +
                                                    "x" + std::to_string(matrix->rows()));
  const Symbol parameter = s.b.Symbols().NewUniqueSymbol(kParameterName);
  ExpressionList columns;
  for (uint32_t c = 0; c < matrix->columns(); ++c) {
    ExpressionList elements;
    // Each element reads the parameter through a name node of its own: a mat2x3 helper returns two
    // columns of three reads each.
    for (uint32_t r = 0; r < matrix->rows(); ++r) elements.Push(pass::Name(s.b, parameter));
    columns.Push(Column(s, matrix, std::move(elements)));
  }
  StatementList body;
  body.Push(pass::Return(
      s.b, pass::Call(s.b, CastTo<AstIdentifierExpression>(TypeExpressionFor(s.clone, matrix)), std::move(columns))));
  ParameterList parameters;
  parameters.Push(pass::Parameter(s.b, parameter, TypeExpressionFor(s.clone, matrix->element())));
  pass::DeclareFunction(s.b, name, std::move(parameters), TypeExpressionFor(s.clone, matrix), std::move(body));
  entry->second = name;
  return name;
}

// A null result leaves the call to the ordinary copy.
const AstNode* RewriteCall(MatrixRewriteState& s, const AstCallExpression* call) {
  const MatrixType* matrix = ScalarConstructedMatrix(s.source.Semantics(), call);
  if (!matrix) return nullptr;
  const auto arguments = call->arguments();
  if (arguments.size() == 1) {
    const Symbol helper = HelperFor(s, matrix);
    ExpressionList argument;
    argument.Push(s.clone.Clone(arguments[0]));
    return pass::Call(s.b, helper, std::move(argument));
  }
  if (arguments.size() != size_t{matrix->columns()} * matrix->rows()) {
    SHC_ICE() << "a matrix constructor has an unexpected number of arguments: " << arguments.size();
    return nullptr;
  }
  ExpressionList columns;
  for (uint32_t c = 0; c < matrix->columns(); ++c) {
    ExpressionList elements;
    // Scalars are listed column by column: of the six in a mat2x3, column 1 takes arguments 3, 4
    // and 5, the last from 1 * 3 + 2.
    for (uint32_t r = 0; r < matrix->rows(); ++r) elements.Push(s.clone.Clone(arguments[c * matrix->rows() + r]));
    columns.Push(Column(s, matrix, std::move(elements)));
  }
  return pass::Call(s.b, CastTo<AstIdentifierExpression>(TypeExpressionFor(s.clone, matrix)), std::move(columns));
}

}  // namespace

TransformResult ScalarMatrixConstructorRewrite::Apply(const ShaderProgram& source, const TransformDataSet&,
                                                      TransformDataSet&) const {
  bool found = false;
  for (size_t i = 0; i < source.NodeCount() && !found; ++i) {
    const auto* call = CastTo<AstCallExpression>(source.NodeAt(i));
    found = call && ScalarConstructedMatrix(source.Semantics(), call);
  }
  if (!found) return TransformResult::Skip();
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  // Copied before any helper is named, so that NewUniqueSymbol can avoid the names the program
  // already uses.
  clone.CloneSymbolsOf(source.Symbols());
  // The callback holds `s` by reference and `s` refers to the builder and the clone context, so
  // all of them must live until CloneModule returns.
  MatrixRewriteState s{source, destination, clone, {}};
  clone.ReplaceAll<AstCallExpression>([&s](const AstCallExpression* call) { return RewriteCall(s, call); });
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
