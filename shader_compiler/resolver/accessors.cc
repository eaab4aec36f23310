// Index accessors, member accesses and swizzles, and constant assertions.

#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/resolver/resolver.h"

namespace shc {

namespace {

// The element an index of `type` selects, or null when the type cannot be indexed.
const ShaderType* IndexedElementOf(TypeManager& types, const ShaderType* type) {
  // A null type gives null like any type that cannot be indexed, so the caller needs only one
  // check.
  if (!type) return nullptr;
  if (IsExactClass<SemanticArrayType>(type)) return static_cast<const ArrayType*>(type)->element();
  if (const auto* vector = CastTo<VectorType>(type)) return vector->element();
  // Indexing a matrix selects a column, a vector with as many components as the matrix has rows: a
  // mat2x3 gives a vec3.
  if (IsExactClass<MatrixType>(type)) {
    const auto* matrix = static_cast<const MatrixType*>(type);
    return types.Vector(matrix->element(), matrix->rows());
  }
  return nullptr;
}

// The component a swizzle letter names and the set it belongs to (0: xyzw, 1: rgba), or none.
std::optional<std::pair<uint32_t, int>> SwizzleComponent(char c) {
  switch (c) {
    case 'x': return std::pair{0u, 0};
    case 'y': return std::pair{1u, 0};
    case 'z': return std::pair{2u, 0};
    case 'w': return std::pair{3u, 0};
    case 'r': return std::pair{0u, 1};
    case 'g': return std::pair{1u, 1};
    case 'b': return std::pair{2u, 1};
    case 'a': return std::pair{3u, 1};
    default: return std::nullopt;
  }
}

}  // namespace

// Both operands must have been resolved already, since they are looked up here and not resolved.
// The result stays a reference when the object is one, so it can be assigned to.
const SemanticExpression* Resolver::ResolveIndexAccessor(const AstIndexAccessorExpression* expression) {
  SemanticTable& table = builder_->Semantics();
  TypeManager& types = builder_->Types();
  const auto* index_expression = CastTo<SemanticExpression>(semantic_lookup_.Get(expression->index()));
  const auto* object_expression = CastTo<SemanticExpression>(semantic_lookup_.Get(expression->object()));
  if (!index_expression || !object_expression) {
    AddInternalErrorDiagnostic("an operand of an index accessor has no semantic information", expression->source());
    return nullptr;
  }
  // The index goes first because its stage decides how the object is treated below. An abstract
  // integer becomes concrete, and a reference is loaded to the value it holds.
  const SemanticValueExpression* index =
      Load(MaterializeExpression(semantic_lookup_.AsValueExpression(index_expression), nullptr));
  if (!index) return nullptr;
  const SemanticValueExpression* object = semantic_lookup_.AsValueExpression(object_expression);
  // A runtime index needs a concrete object; a constant one keeps an abstract object abstract.
  if (object && index->stage != EvaluationStage::kConstant) object = MaterializeExpression(object, nullptr);
  if (!object) return nullptr;

  // The object itself is not loaded. Only its type is unwrapped, so the reference is still there
  // when the result type is built.
  const ShaderType* object_type = TypeManager::UnwrapReference(object->type);
  const ShaderType* element = IndexedElementOf(types, object_type);
  if (!element) {
    AddErrorDiagnostic("cannot index type '" + semantic_lookup_.TypeDisplayName(object_type) + "'",
                       expression->source());
    return nullptr;
  }
  const ShaderType* index_type = TypeManager::UnwrapReference(index->type);
  // The index was made concrete above, so a literal such as 3 arrives as i32. Floats, bools and
  // vectors end here.
  if (!IsInstanceOf<I32Type>(index_type) && !IsInstanceOf<U32Type>(index_type)) {
    AddErrorDiagnostic("index must be of type 'i32' or 'u32', found: '" +
                           semantic_lookup_.TypeDisplayName(index_type) + "'",
                       expression->index()->source());
    return nullptr;
  }

  const ShaderType* type = element;
  // An element of a reference is again a reference with the same address space and access mode.
  // With a plain value the result is just the element type.
  if (IsExactClass<ReferenceType>(object->type)) {
    const auto* reference = static_cast<const ReferenceType*>(object->type);
    type = types.Reference(reference->address_space(), element, reference->access());
  }
  // The larger operand stage wins, so a constant array with a runtime index does not count as
  // constant.
  EvaluationStage stage = std::max({object->stage, index->stage, EvaluationStage::kNotEvaluated});
  const ConstantValue* value = nullptr;
  // A skipped constant accessor keeps its type but is not evaluated, so its index draws no
  // evaluation error.
  if (stage == EvaluationStage::kConstant && IsSkipped(expression)) {
    stage = EvaluationStage::kNotEvaluated;
  } else if (index->value) {
    // Runs whenever the index is constant, even if the object has no value, which is why the
    // object's type is passed along as well.
    const EvalResult result =
        EvaluateIndex(constant_evaluator_, object->value, object_type, index->value, expression->index()->source());
    if (!result.ok()) return nullptr;
    value = result.value;
  }
  auto* semantic = table.Create<SemanticIndexAccessor>(expression, current_statement_, type, stage, value);
  semantic->object = object;
  semantic->index = index;
  // Handing the root identifier on lets a chain such as a[i][j] still lead back to `a`. Side
  // effects and behaviors are joined from both operands.
  semantic->root_identifier = object->root_identifier;
  semantic->has_side_effects = object->has_side_effects || index->has_side_effects;
  semantic->behaviors = object->behaviors | index->behaviors;
  return semantic;
}

const SemanticExpression* Resolver::ResolveMemberAccessor(const AstMemberAccessorExpression* expression) {
  SemanticTable& table = builder_->Semantics();
  TypeManager& types = builder_->Types();
  const auto* object_expression = CastTo<SemanticExpression>(semantic_lookup_.Get(expression->object()));
  if (!object_expression) {
    AddInternalErrorDiagnostic("the object of a member accessor has no semantic information", expression->source());
    return nullptr;
  }
  const SemanticValueExpression* object = semantic_lookup_.AsValueExpression(object_expression);
  if (!object) return nullptr;
  const ShaderType* object_type = TypeManager::UnwrapReference(object->type);
  const AstIdentifier* member = expression->member();
  // A member name is looked up in the object's type and not in a scope, so the identifier is
  // marked as resolved here.
  MarkNodeResolved(member);
  const std::string name = SymbolName(member->symbol());
  const auto* reference = IsExactClass<ReferenceType>(object->type) ? static_cast<const ReferenceType*>(object->type)
                                                                    : nullptr;
  // Wraps a member's type in a reference like the object's own, or leaves it plain when the object
  // is a value. Struct members and single components use it, longer swizzles do not.
  auto view_of = [&](const ShaderType* stored) -> const ShaderType* {
    return reference ? types.Reference(reference->address_space(), stored, reference->access()) : stored;
  };
  const EvaluationStage stage = IsSkipped(expression) ? EvaluationStage::kNotEvaluated : object->stage;

  if (const auto* structure = CastTo<StructType>(object_type)) {
    const StructTypeMember* found = nullptr;
    for (const StructTypeMember* candidate : structure->members()) {
      if (SymbolName(candidate->name()) == name) {
        found = candidate;
        break;
      }
    }
    if (!found) {
      AddErrorDiagnostic("struct member " + name + " not found", expression->source());
      return nullptr;
    }
    // The member's index in the struct also selects its part of a constant object. Without a
    // constant object the value stays null.
    const ConstantValue* value = object->value ? object->value->Index(found->index()) : nullptr;
    auto* semantic =
        table.Create<SemanticStructMemberAccess>(expression, current_statement_, view_of(found->type()), stage, value);
    semantic->object = object;
    // The semantic member is linked only if the type has a declared struct with that index.
    // Otherwise `member` keeps its default.
    if (const SemanticStruct* declared = StructOf(structure);
        declared && found->index() < declared->members.size()) {
      semantic->member = declared->members[found->index()];
    }
    semantic->root_identifier = object->root_identifier;
    semantic->has_side_effects = object->has_side_effects;
    semantic->behaviors = object->behaviors;
    return semantic;
  }

  if (const auto* vector = CastTo<VectorType>(object_type)) {
    std::vector<uint32_t> indices;
    bool has_xyzw = false;
    bool has_rgba = false;
    for (size_t i = 0; i < name.size(); ++i) {
      const auto component = SwizzleComponent(name[i]);
      if (!component) {
        // Moves the position to the offending letter: in `v.xq`, i is 1, so the error points one
        // column past the start of the member name.
        Source at = member->source();
        at.range.begin.column += i;
        at.range.end = at.range.begin;
        AddErrorDiagnostic("invalid vector swizzle character", at);
        return nullptr;
      }
      // The letter is valid but the vector is too short: `z` is component 2, which a vec2 does not
      // have.
      if (component->first >= vector->width()) {
        AddErrorDiagnostic("invalid vector swizzle member", member->source());
        return nullptr;
      }
      (component->second == 0 ? has_xyzw : has_rgba) = true;
      indices.push_back(component->first);
    }
    // Checked after the loop, so a bad letter is reported before a bad length. `xyzwx` gets this
    // far with five valid letters and is refused.
    if (indices.empty() || indices.size() > 4) {
      AddErrorDiagnostic("invalid vector swizzle size", member->source());
      return nullptr;
    }
    // Both sets name the same components, but one swizzle must keep to one of them: `rg` and `xy`
    // pass, `xg` does not.
    if (has_xyzw && has_rgba) {
      AddErrorDiagnostic("invalid mixing of vector swizzle characters rgba with xyzw", member->source());
      return nullptr;
    }
    const ShaderType* type = nullptr;
    // One component can remain a reference, so `v.x` can be assigned to. Several components need
    // not be adjacent in memory, so the object is loaded and the result is a new vector value.
    if (indices.size() == 1) {
      type = view_of(vector->element());
    } else {
      type = types.Vector(vector->element(), static_cast<uint32_t>(indices.size()));
      object = Load(object);
    }
    const ConstantValue* value = nullptr;
    if (object->value && stage != EvaluationStage::kNotEvaluated) {
      ConstantList elements;
      for (uint32_t index : indices) {
        const ConstantValue* element = object->value->Index(index);
        if (!element) {
          AddInternalErrorDiagnostic("a swizzle of a constant without its component", member->source());
          return nullptr;
        }
        elements.Push(element);
      }
      // A single component is the constant itself. Several are packed into a composite of the
      // vector type chosen above, so v.zx on (1, 2, 3) gives (3, 1).
      value = indices.size() == 1 ? elements[0] : builder_->Constants().CreateComposite(type, std::move(elements));
    }
    auto* semantic = table.Create<SemanticSwizzle>(expression, current_statement_, type, stage, value);
    semantic->object = object;
    semantic->indices = std::move(indices);
    semantic->root_identifier = object->root_identifier;
    semantic->has_side_effects = object->has_side_effects;
    semantic->behaviors = object->behaviors;
    return semantic;
  }

  AddErrorDiagnostic("invalid member accessor expression. Expected vector or struct, got '" +
                         semantic_lookup_.TypeDisplayName(object_type) + "'",
                     member->source());
  return nullptr;
}

const SemanticNode* Resolver::ResolveConstAssert(const AstConstAssert* assertion) {
  // The constraint must be set before the condition is resolved, because it tells that step to
  // accept only constant expressions.
  const ConstraintScope constraint(expression_constraint_, {EvaluationStage::kConstant, "const assertion"});
  const SemanticValueExpression* condition = ResolveValueExpression(assertion->condition());
  if (!condition) return nullptr;
  const ConstantValue* value = condition->value;
  // The value's own type is preferred when there is one, and the condition's static type serves
  // the message otherwise.
  const ShaderType* type = value ? value->Type() : condition->type;
  // Both a bool type and a value are needed. A constant of another type, such as 1, falls through
  // to the type error at the end.
  if (IsExactClass<BoolType>(type) && value) {
    if (!static_cast<const ScalarValue*>(value)->BoolValue()) {
      AddErrorDiagnostic("const assertion failed", assertion->source());
      return nullptr;
    }
    // Only an assertion that holds gets a semantic statement. Each failure path returns null,
    // which the caller can take as a sign that resolution failed.
    auto* statement =
        builder_->Semantics().Create<SemanticStatement>(assertion, current_compound_statement_, current_function_);
    builder_->Semantics().Set(assertion, statement);
    return statement;
  }
  AddErrorDiagnostic("const assertion condition must be a bool, got '" + semantic_lookup_.TypeDisplayName(type) + "'",
                     assertion->condition()->source());
  return nullptr;
}

}  // namespace shc
