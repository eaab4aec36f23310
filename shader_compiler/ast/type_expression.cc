/*
 * Turns a resolved type into syntax that spells it, built in the destination program of a clone.
 * TypeExpressionFor tries the type classes one after another and calls itself for element, store
 * and sampled types, so an inner expression exists before the templated one around it. Named makes
 * a bare name and Templated a name with an argument list, both with an empty source. A type that
 * matches no case ends in an internal error and null.
 */
#include "shader_compiler/ast/type_expression.h"

#include <string>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/string_stream.h"

namespace shc {

namespace {

const AstExpression* Named(ProgramBuilder& b, std::string_view name) { return b.Expr(Source{}, name); }

const AstExpression* Templated(ProgramBuilder& b, std::string_view name, ExpressionList arguments) {
  return b.Expr(b.TemplatedIdent(Source{}, name, std::move(arguments)));
}

// An empty result means "not one of these five", which sends the caller on to the composite cases.
// Abstract number types have no entry here.
std::string ScalarName(const ShaderType* type) {
  if (IsExactClass<BoolType>(type)) return "bool";
  if (IsExactClass<I32Type>(type)) return "i32";
  if (IsExactClass<U32Type>(type)) return "u32";
  if (IsExactClass<F32Type>(type)) return "f32";
  if (IsExactClass<F16Type>(type)) return "f16";
  return {};
}

}  // namespace

const AstExpression* TypeExpressionFor(CloneContext& context, const ShaderType* type) {
  if (type == nullptr) return nullptr;
  ProgramBuilder& b = *context.destination();
  if (const auto* reference = CastTo<ReferenceType>(type)) return TypeExpressionFor(context, reference->store_type());
  if (std::string scalar = ScalarName(type); !scalar.empty()) return Named(b, scalar);
  if (const auto* vector = CastTo<VectorType>(type)) {
    ExpressionList arguments;
    arguments.Push(TypeExpressionFor(context, vector->element()));
    // A vector of width 3 over f32 becomes vec3<f32>.
    return Templated(b, "vec" + std::to_string(vector->width()), std::move(arguments));
  }
  if (const auto* matrix = CastTo<MatrixType>(type)) {
    ExpressionList arguments;
    arguments.Push(TypeExpressionFor(context, matrix->element()));
    // Columns come before rows: 2 columns of 3 rows give mat2x3. Swapping them would name another
    // type.
    return Templated(b, "mat" + std::to_string(matrix->columns()) + "x" + std::to_string(matrix->rows()),
                     std::move(arguments));
  }
  if (const auto* array = CastTo<ArrayType>(type)) {
    ExpressionList arguments;
    arguments.Push(TypeExpressionFor(context, array->element()));
    // A constant count becomes a second argument, as in array<f32, 4>. A runtime count adds
    // nothing and leaves array<f32>; any other count cannot be written here.
    if (std::optional<uint32_t> count = array->ConstantCount()) {
      arguments.Push(b.Create<AstIntLiteral>(Source{}, static_cast<int64_t>(*count), IntSuffix::kNone));
    } else if (!IsExactClass<RuntimeArrayCount>(array->count())) {
      SHC_ICE() << "an array whose count depends on an override has no type expression here";
      return nullptr;
    }
    // The spelling has no place for a stride, so the new array would silently take the implicit
    // one and change its layout.
    if (array->stride() != array->implicit_stride()) {
      SHC_ICE() << "an array with an explicit stride has no type expression here";
      return nullptr;
    }
    return Templated(b, "array", std::move(arguments));
  }
  if (const auto* atomic = CastTo<AtomicType>(type)) {
    ExpressionList arguments;
    arguments.Push(TypeExpressionFor(context, atomic->stored_type()));
    return Templated(b, "atomic", std::move(arguments));
  }
  if (const auto* structure = CastTo<StructType>(type)) {
    // The name goes through the clone context because the source program's symbol does not belong
    // to the destination's table.
    const Symbol name = context.CloneSymbol(structure->name());
    return b.Expr(b.Create<AstIdentifier>(Source{}, name));
  }
  if (const auto* pointer = CastTo<PointerType>(type)) {
    ExpressionList arguments;
    arguments.Push(Named(b, AddressSpaceName(pointer->address_space())));
    arguments.Push(TypeExpressionFor(context, pointer->store_type()));
    // The access argument is written only when the pointer type has one, so ptr gets two or three
    // arguments.
    if (pointer->access() != Access::kUndefined) arguments.Push(Named(b, AccessName(pointer->access())));
    return Templated(b, "ptr", std::move(arguments));
  }
  if (const auto* sampler = CastTo<SamplerType>(type)) {
    return Named(b, sampler->IsComparison() ? "sampler_comparison" : "sampler");
  }
  if (const auto* texture = CastTo<TextureType>(type)) {
    const std::string dimension(TextureDimensionName(texture->dimension()));
    if (const auto* sampled = CastTo<SampledTextureType>(texture)) {
      ExpressionList arguments;
      arguments.Push(TypeExpressionFor(context, sampled->sampled_type()));
      return Templated(b, "texture_" + dimension, std::move(arguments));
    }
    if (const auto* multisampled = CastTo<MultisampledTextureType>(texture)) {
      ExpressionList arguments;
      arguments.Push(TypeExpressionFor(context, multisampled->sampled_type()));
      return Templated(b, "texture_multisampled_" + dimension, std::move(arguments));
    }
    if (IsExactClass<DepthTextureType>(texture)) return Named(b, "texture_depth_" + dimension);
    if (IsExactClass<DepthMultisampledTextureType>(texture)) return Named(b, "texture_depth_multisampled_" + dimension);
    if (const auto* storage = CastTo<StorageTextureType>(texture)) {
      ExpressionList arguments;
      arguments.Push(Named(b, TexelFormatName(storage->texel_format())));
      arguments.Push(Named(b, AccessName(storage->access())));
      return Templated(b, "texture_storage_" + dimension, std::move(arguments));
    }
    // A texture class that fits none of these tests leaves the block and reaches the internal
    // error below.
    if (IsExactClass<ExternalTextureType>(texture)) return Named(b, "texture_external");
  }
  SHC_ICE() << "no type expression for " << type->ClassName();
  return nullptr;
}

}  // namespace shc
