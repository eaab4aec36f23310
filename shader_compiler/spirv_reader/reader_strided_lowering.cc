// The strided lowerings of the SPIR-V reader: layouts SPIR-V states with explicit strides that the
// output language has no attribute for.
//
// Matrices: a struct member holding a matrix whose MatrixStride is not the natural column spacing
// carries `@stride` (with its waiver). The member becomes an array of the column vectors, declared
// through an alias that keeps the stride; a whole read of the member goes through a generated
// array-to-matrix function, an assignment through a matrix-to-array function, and a column index
// reads the array element directly.
//
// Arrays: an alias of an array whose ArrayStride is not the natural element spacing carries
// `@stride` (the resolver gives its array type that stride). The element becomes a structure of one
// member sized to the stride; indexing reads that member and array constructors wrap their
// arguments. A stride equal to the natural one is simply dropped.
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/sem/semantic_table.h"
#include "shader_compiler/spirv_reader/reader_attributes.h"
#include "shader_compiler/spirv_reader/reader_lowering.h"

namespace shc {
namespace {

// Rewrites explicitly strided arrays and matrix members into types whose ordinary layout gives the
// same spacing. Both lowerings build on `PassBase`: they read the source program, register insert
// and replace rules on `clone`, and end in `Finish`, which clones the module through those rules
// and resolves the result. Each scans the type declarations first, to record what changes, and
// then all nodes, to rewrite the uses; the second scan relies on the records of the first. The two
// meet in the alias of matrix columns, which carries `@stride` and so has the form that the array
// rewrite looks for.
constexpr std::string_view kWrapperBase = "strided_arr";  // the wrapper structure of a strided element
constexpr std::string_view kWrapperMember = "el";
constexpr std::string_view kStrideMarker = "_stride_";
constexpr std::string_view kToArraySuffix = "_to_arr";
constexpr std::string_view kToMatrixPrefix = "arr_to_mat";

// Gives the first stride attribute, or null when there is none; callers use null to mean that the
// declaration needs no work.
const AstStrideAttribute* StrideOf(std::span<const AstAttribute* const> attributes) {
  for (const AstAttribute* attribute : attributes) {
    if (const auto* stride = CastTo<AstStrideAttribute>(attribute)) return stride;
  }
  return nullptr;
}

// The attributes without the stride and its waiver.
bool IsStrideAttribute(const AstAttribute* attribute) {
  if (IsInstanceOf<AstStrideAttribute>(attribute)) return true;
  const auto* waiver = CastTo<AstValidationWaiverAttribute>(attribute);
  // Waivers of other kinds do not count as stride attributes, so they survive on the rewritten
  // member.
  return waiver && waiver->kind() == ValidationWaiverKind::kStructMemberStride;
}

// Looks through a reference, so it answers alike for an array in memory and for an array value. An
// array whose stride equals the implicit one is not strided here, even if its alias spells the
// attribute out.
bool IsStrided(const ShaderType* type) {
  const auto* array = CastTo<ArrayType>(TypeManager::UnwrapReference(type));
  return array && array->stride() != array->implicit_stride();
}

// What both passes keep: the source, the builder of the copy and its copying context.
struct PassBase {
  explicit PassBase(const ShaderProgram& source) : source(source), clone(&b, source.program_id()) {
    // Registered before anything is cloned, so that stub marks still present in the source are
    // recreated in the destination program.
    CloneAtomicStubMarks(clone);
  }
  const SemanticTable& semantics() const { return source.Semantics(); }
  const AstIdentifierExpression* Name(Symbol symbol) { return b.Expr(b.Create<AstIdentifier>(Source{}, symbol)); }
  const AstExpression* Templated(std::string_view name, ExpressionList arguments) {
    return b.Expr(b.TemplatedIdent(Source{}, name, std::move(arguments)));
  }
  const AstExpression* Index(const AstExpression* object, uint32_t i) {
    return b.Create<AstIndexAccessorExpression>(Source{}, object,
                                                b.Create<AstIntLiteral>(Source{}, int64_t{i}, IntSuffix::kI));
  }
  // Applies the registered rules by cloning the module, then appends the generated functions,
  // which exist only in the destination and so are not reached by the clone. It moves `b` out, so
  // it has to be the last call on a pass.
  TransformResult Finish() {
    clone.CloneSymbolsOf(source.Symbols());
    clone.CloneModule(source.Module());
    for (const AstFunction* function : added_functions) b.Module().AddFunction(function);
    return ResolveTransformResult(std::move(b));
  }

  const ShaderProgram& source;
  // Declared before `clone`, which is constructed with its address.
  ProgramBuilder b;
  CloneContext clone;
  // Destination nodes, in the order in which the node scan first needed them.
  std::vector<const AstFunction*> added_functions;
};

// --- Arrays ---

class StridedArrays : public PassBase {
 public:
  using PassBase::PassBase;

  TransformResult Run() {
    bool found = false;
    for (const AstTypeDecl* declaration : source.Module().type_decls()) {
      const auto* alias = CastTo<AstAlias>(declaration);
      if (!alias || !StrideOf(alias->attributes())) continue;
      // Set even if the alias turns out to have the natural stride, because dropping the attribute
      // also requires a new program.
      found = true;
      RewriteStridedArrayType(alias);
    }
    if (!found) return TransformResult::Skip();
    // Starts after all aliases have been handled, because the constructor rewrite recognizes
    // strided arrays by their entry in `wrappers_`.
    for (size_t i = 0; i < source.NodeCount(); ++i) {
      const AstNode* node = source.NodeAt(i);
      if (const auto* index = CastTo<AstIndexAccessorExpression>(node)) {
        RewriteStridedArrayIndex(index);
      } else if (const auto* call = CastTo<AstCallExpression>(node)) {
        RewriteStridedArrayConstructor(call);
      }
    }
    return Finish();
  }

 private:
  // Replaces the alias by one without the attribute. With a stride of 16, `array<f32, 4>` becomes
  // `array<strided_arr, 4>`, where `strided_arr` has the single member `el: f32` with `@size(16)`.
  // An `f32` alone takes 4 bytes; the member size pads each element to 16, so the elements start
  // at 0, 16, 32 and 48 as before.
  void RewriteStridedArrayType(const AstAlias* alias) {
    const auto* semantic = semantics().GetAs<SemanticTypeExpression>(alias);
    const auto* array = semantic ? CastTo<ArrayType>(semantic->type) : nullptr;
    const auto* identifier = CastTo<AstIdentifierExpression>(alias->type());
    const auto* templated = identifier ? CastTo<AstTemplatedIdentifier>(identifier->identifier()) : nullptr;
    // The resolved type supplies the stride, while the written template arguments supply the
    // element and count to clone, so both views of the alias are needed.
    if (!array || !templated || templated->arguments().empty()) {
      SHC_ICE() << "a strided alias that names no array type";
      return;
    }
    const auto arguments = templated->arguments();
    // No wrapper is recorded in this case, so indexing and constructors of the type stay
    // unchanged, in step with `IsStrided` being false for it.
    if (array->stride() == array->implicit_stride()) {
      // The natural stride needs no attribute.
      clone.Replace(alias, [this, alias, arguments]() -> const AstNode* {
        ExpressionList copied;
        for (const AstExpression* argument : arguments) copied.Push(clone.Clone(argument));
        return b.Create<AstAlias>(Source{}, clone.Clone(alias->name()), Templated("array", std::move(copied)));
      });
      return;
    }
    // Aliases of one strided array type share its wrapper, declared before the first of them.
    const auto [known, added] = wrappers_.try_emplace(array, Symbol{});
    // The key is the whole array type, not just element and stride, so arrays that differ in count
    // get separate wrappers. `NewUniqueSymbol` keeps their names apart.
    if (added) known->second = b.Symbols().NewUniqueSymbol(kWrapperBase);
    const Symbol wrapper = known->second;
    const uint32_t stride = array->stride();
    if (added) {
      clone.InsertBefore(CloneContext::GlobalList(source.Module()), alias,
                       CloneContext::NodeBuilder([this, wrapper, stride, arguments]() -> const AstNode* {
                         AttributeList size;
                         size.Push(b.Create<AstMemberSizeAttribute>(
                             Source{}, b.Create<AstIntLiteral>(Source{}, int64_t{stride}, IntSuffix::kNone)));
                         StructMemberList members;
                         members.Push(b.Create<AstStructMember>(Source{}, b.Ident(Source{}, kWrapperMember),
                                                                clone.Clone(arguments[0]), std::move(size)));
                         return b.Create<AstStruct>(Source{}, b.Create<AstIdentifier>(Source{}, wrapper),
                                                    std::move(members), AttributeList{});
                       }));
    }
    clone.Replace(alias, [this, alias, wrapper, arguments]() -> const AstNode* {
      ExpressionList copied;
      copied.Push(Name(wrapper));
      // The count is cloned as it was written. An array with only an element argument stays
      // without a count.
      if (arguments.size() >= 2) copied.Push(clone.Clone(arguments[1]));
      return b.Create<AstAlias>(Source{}, clone.Clone(alias->name()), Templated("array", std::move(copied)));
    });
  }

  // Turns `a[i]` into `a[i].el`, for reads and for writes alike, since the member access of a
  // reference is again a reference. The object is cloned with its own rules: if only the outer
  // array of `a[i][j]` is strided, the result is `a[i].el[j]`.
  void RewriteStridedArrayIndex(const AstIndexAccessorExpression* index) {
    const auto* object = semantics().GetAs<SemanticValueExpression>(index->object());
    if (!object || !IsStrided(object->type)) return;
    clone.Replace(index, [this, index]() -> const AstNode* {
      // The callback clones the very expression its rule is attached to, so that rule must be
      // skipped to avoid endless recursion.
      return b.Create<AstMemberAccessorExpression>(Source{}, clone.CloneSkippingOwnRule(index),
                                                   b.Ident(Source{}, kWrapperMember));
    });
  }

  void RewriteStridedArrayConstructor(const AstCallExpression* call) {
    // A constructor without arguments yields the zero value, which is the zero value of the
    // wrapped elements too, so it needs no change.
    if (call->arguments().empty()) return;
    const auto* semantic = semantics().GetAs<SemanticCall>(call);
    // Calls of functions that merely return such an array are left alone; their arguments are not
    // array elements.
    if (!semantic || !IsInstanceOf<SemanticValueConstructor>(semantic->target)) return;
    const auto* array = CastTo<ArrayType>(semantic->type);
    const auto wrapper = array ? wrappers_.find(array) : wrappers_.end();
    if (wrapper == wrappers_.end()) return;
    const Symbol wrapper_name = wrapper->second;
    // Wraps argument by argument: `A(x, y)` becomes `A(strided_arr(x), strided_arr(y))`. The
    // target is cloned as written, and its alias now names the array of wrappers.
    clone.Replace(call, [this, call, wrapper_name]() -> const AstNode* {
      ExpressionList arguments;
      for (const AstExpression* argument : call->arguments()) {
        arguments.Push(b.Create<AstCallExpression>(Source{}, Name(wrapper_name), ExpressionList{clone.Clone(argument)}));
      }
      return b.Create<AstCallExpression>(Source{}, clone.Clone(call->target()), std::move(arguments));
    });
  }

  std::unordered_map<const ArrayType*, Symbol> wrappers_;
};

// --- Matrices ---

struct MatrixRecord {
  // One record serves all members with the same matrix type and stride, so they share the alias
  // and the conversion functions.
  uint32_t stride = 0;
  const MatrixType* matrix = nullptr;
  Symbol columns;    // the alias of the array of columns
  Symbol to_array;   // the generated functions, invalid until made
  Symbol to_matrix;
};

class StridedMatrices : public PassBase {
 public:
  using PassBase::PassBase;

  // Marks the members first, then collects the indexed expressions, and only then rewrites stores
  // and loads. A member access can come earlier in the node list than the index expression around
  // it, so collecting and rewriting in one loop could miss that it is indexed.
  TransformResult Run() {
    for (const AstTypeDecl* declaration : source.Module().type_decls()) {
      const auto* structure = CastTo<AstStruct>(declaration);
      const auto* semantic = structure ? semantics().GetAs<SemanticStruct>(structure) : nullptr;
      if (!semantic) continue;
      for (size_t i = 0; i < structure->members().size() && i < semantic->members.size(); ++i) {
        MarkMember(structure, structure->members()[i], semantic->members[i]);
      }
    }
    if (members_.empty()) return TransformResult::Skip();
    // A member indexed for a column is read as the array it now is.
    for (size_t i = 0; i < source.NodeCount(); ++i) {
      if (const auto* index = CastTo<AstIndexAccessorExpression>(source.NodeAt(i))) indexed_.insert(index->object());
    }
    for (size_t i = 0; i < source.NodeCount(); ++i) {
      const AstNode* node = source.NodeAt(i);
      if (const auto* assignment = CastTo<AstAssignmentStatement>(node)) {
        RewriteStridedMatrixStore(assignment);
      } else if (const auto* member = CastTo<AstMemberAccessorExpression>(node)) {
        RewriteStridedMatrixLoad(member);
      }
    }
    return Finish();
  }

 private:
  // Columns come first, as in the language's type names: 2 columns of 3 rows give `mat2x3`.
  std::string MatrixText(const MatrixRecord& record) const {
    return "mat" + std::to_string(record.matrix->columns()) + "x" + std::to_string(record.matrix->rows());
  }

  void MarkMember(const AstStruct* structure, const AstStructMember* member, const SemanticStructMember* semantic) {
    const AstStrideAttribute* stride = StrideOf(member->attributes());
    const auto* matrix = stride ? CastTo<MatrixType>(semantic->member->type()) : nullptr;
    if (!matrix) return;
    // The spacing compared against is 8 for columns of two rows and 16 for three or four. A
    // two-row matrix with stride 16 is therefore rewritten, and a three-row one with stride 16 is
    // left as it is.
    const uint32_t natural = matrix->rows() == 2 ? 8 : 16;
    if (stride->stride() == natural) return;
    const auto key = std::make_pair(matrix, stride->stride());
    auto [found, added] = records_.try_emplace(key);
    MatrixRecord& record = found->second;
    if (added) {
      record.stride = stride->stride();
      record.matrix = matrix;
      // For 2 columns of 3 rows and stride 32, the alias is named `mat2x3_stride_32_columns`,
      // unless that name is taken.
      record.columns = b.Symbols().NewUniqueSymbol(MatrixText(record) + std::string(kStrideMarker) +
                                                   std::to_string(record.stride) + "_columns");
      // The array of columns keeps the stride; the strided array lowering wraps its elements.
      const Symbol name = record.columns;
      const uint32_t stride_value = record.stride;
      // The alias goes in front of the first structure that needs it; later structures with the
      // same matrix type and stride find the record and reuse the name.
      clone.InsertBefore(CloneContext::GlobalList(source.Module()), structure,
                         CloneContext::NodeBuilder([this, name, matrix, stride_value]() -> const AstNode* {
                           AttributeList attributes;
                           attributes.Push(b.Create<AstStrideAttribute>(Source{}, stride_value));
                           attributes.Push(b.Create<AstValidationWaiverAttribute>(
                               Source{}, ValidationWaiverKind::kStructMemberStride));
                           return b.Create<AstAlias>(Source{}, b.Create<AstIdentifier>(Source{}, name),
                                                     ColumnsType(matrix), std::move(attributes));
                         }));
    }
    members_.emplace(semantic, &record);
    const Symbol columns = record.columns;
    // The stride now lives on the alias, so it is taken off the member together with its waiver.
    // Other attributes, such as an offset, stay and keep the member in place.
    clone.Replace(member, [this, member, columns]() -> const AstNode* {
      AttributeList attributes;
      for (const AstAttribute* attribute : member->attributes()) {
        if (!IsStrideAttribute(attribute)) attributes.Push(clone.Clone(attribute));
      }
      return b.Create<AstStructMember>(Source{}, clone.Clone(member->name()), Name(columns), std::move(attributes));
    });
  }

  const AstExpression* ColumnsType(const MatrixType* matrix) {
    ExpressionList arguments;
    arguments.Push(TypeExpressionFor(clone, matrix->column_type()));
    arguments.Push(b.Create<AstIntLiteral>(Source{}, int64_t{matrix->columns()}, IntSuffix::kU));
    return Templated("array", std::move(arguments));
  }

  // The record of the strided member `expression` reads or writes; null for anything else.
  MatrixRecord* RecordOf(const SemanticValueExpression* expression) {
    // A read of a member in memory is a load around the member access, while an assignment target
    // is the bare access; removing the load lets one lookup serve both.
    if (const auto* load = CastTo<SemanticLoad>(expression)) expression = load->reference;
    const auto* access = CastTo<SemanticStructMemberAccess>(expression);
    if (!access) return nullptr;
    const auto found = members_.find(access->member);
    return found == members_.end() ? nullptr : found->second;
  }

  // Makes the function on first use and returns the same symbol afterwards, so a conversion that
  // is not needed is not emitted. For two columns the body returns the alias constructor applied
  // to `m[0i]` and `m[1i]`.
  Symbol MatrixToArray(MatrixRecord& record) {
    if (record.to_array.IsValid()) return record.to_array;
    record.to_array = b.Symbols().NewUniqueSymbol(MatrixText(record) + std::string(kStrideMarker) +
                                                  std::to_string(record.stride) + std::string(kToArraySuffix));
    const Symbol m = b.Symbols().RegisterSymbol("m");
    ExpressionList columns;
    for (uint32_t i = 0; i < record.matrix->columns(); ++i) columns.Push(Index(Name(m), i));
    AddConversion(record.to_array, m, TypeExpressionFor(clone, record.matrix), Name(record.columns),
                  b.Create<AstCallExpression>(Source{}, Name(record.columns), std::move(columns)));
    return record.to_array;
  }

  Symbol ArrayToMatrix(MatrixRecord& record) {
    if (record.to_matrix.IsValid()) return record.to_matrix;
    // `substr(3)` drops the leading `mat`, which the prefix already ends with: `arr_to_mat` and
    // `2x3` give `arr_to_mat2x3_stride_32`.
    record.to_matrix = b.Symbols().NewUniqueSymbol(std::string(kToMatrixPrefix) +
                                                   MatrixText(record).substr(3) + std::string(kStrideMarker) +
                                                   std::to_string(record.stride));
    const Symbol arr = b.Symbols().RegisterSymbol("arr");
    ExpressionList columns;
    for (uint32_t i = 0; i < record.matrix->columns(); ++i) columns.Push(Index(Name(arr), i));
    AddConversion(record.to_matrix, arr, Name(record.columns), TypeExpressionFor(clone, record.matrix),
                  b.Create<AstCallExpression>(Source{}, CastTo<AstIdentifierExpression>(TypeExpressionFor(clone, record.matrix)),
                                              std::move(columns)));
    return record.to_matrix;
  }

  void AddConversion(Symbol name, Symbol parameter, const AstExpression* parameter_type,
                     const AstExpression* return_type, const AstExpression* value) {
    ParameterList parameters;
    parameters.Push(
        b.Create<AstParameter>(Source{}, b.Create<AstIdentifier>(Source{}, parameter), parameter_type, AttributeList{}));
    StatementList body;
    body.Push(b.Create<AstReturnStatement>(Source{}, value));
    added_functions.push_back(b.Create<AstFunction>(
        Source{}, b.Create<AstIdentifier>(Source{}, name), std::move(parameters), return_type,
        b.Create<AstBlockStatement>(Source{}, std::move(body), AttributeList{}), AttributeList{}, AttributeList{}));
  }

  // Handles assignments to the whole member. In `s.m[1] = v` the target is an index expression, so
  // no record is found and the column is stored straight into the array element.
  void RewriteStridedMatrixStore(const AstAssignmentStatement* assignment) {
    MatrixRecord* record = RecordOf(semantics().GetAs<SemanticValueExpression>(assignment->lhs()));
    if (!record) return;
    const Symbol function = MatrixToArray(*record);
    clone.Replace(assignment, [this, assignment, function]() -> const AstNode* {
      // The assigned value is cloned with all rules, so `s.m = t.m` between two such members first
      // converts the array of `t.m` to a matrix and then back to an array.
      const AstExpression* value =
          b.Create<AstCallExpression>(Source{}, Name(function), ExpressionList{clone.Clone(assignment->rhs())});
      return b.Create<AstAssignmentStatement>(Source{}, clone.CloneSkippingOwnRule(assignment->lhs()), value);
    });
  }

  // A read of the whole member: a load of it, or the member of a structure value.
  void RewriteStridedMatrixLoad(const AstMemberAccessorExpression* member) {
    const auto* semantic = semantics().GetAs<SemanticValueExpression>(member);
    // An indexed member has to stay an array, since `s.m[1]` then picks column 1 without
    // converting the whole matrix.
    if (!semantic || indexed_.count(member) != 0) return;
    // A reference that is not loaded is a place and not a value, such as the target of an
    // assignment. Wrapping it in a call would leave nothing to store into.
    if (!IsInstanceOf<SemanticLoad>(semantic) && IsInstanceOf<ReferenceType>(semantic->type)) return;
    MatrixRecord* record = RecordOf(semantic);
    if (!record) return;
    const Symbol function = ArrayToMatrix(*record);
    clone.Replace(member, [this, member, function]() -> const AstNode* {
      return b.Create<AstCallExpression>(Source{}, Name(function), ExpressionList{clone.CloneSkippingOwnRule(member)});
    });
  }

  // The order follows pointer values, but the map is only searched and never iterated, so the
  // output does not depend on it.
  std::map<std::pair<const MatrixType*, uint32_t>, MatrixRecord> records_;
  // Points into `records_`, which works because `std::map` does not move its elements when others
  // are added.
  std::unordered_map<const SemanticStructMember*, MatrixRecord*> members_;
  std::unordered_set<const AstExpression*> indexed_;
};

}  // namespace

TransformResult StridedArrayLowering::Apply(const ShaderProgram& source, const TransformDataSet&,
                                            TransformDataSet&) const {
  StridedArrays pass(source);
  return pass.Run();
}

TransformResult StridedMatrixLowering::Apply(const ShaderProgram& source, const TransformDataSet&,
                                             TransformDataSet&) const {
  StridedMatrices pass(source);
  return pass.Run();
}

}  // namespace shc
