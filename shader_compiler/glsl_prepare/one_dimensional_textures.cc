/*
 * Rewrites a program so that its one-dimensional textures are declared and used as two-dimensional
 * ones with a single row. `Apply` first scans module-scope variables and parameters and skips the
 * program if none has such a type. Otherwise it clones the module with two rules: one gives the
 * affected declarations a new type, the other adapts the texture builtins that take them. Both
 * rules decide by the types of the source program, which stay one-dimensional throughout, so it
 * does not matter whether a declaration or a call is cloned first.
 */
#include "shader_compiler/glsl_prepare/one_dimensional_textures.h"

#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/ast/type_expression.h"

namespace shc {

namespace {

// Holds pointers to the objects of one `Apply` call, and the rules capture it by reference, so it
// must outlive the cloning of the module.
struct OneDimensionalTextureState {
  const ShaderProgram* source;
  const SemanticTable* semantics;
  ProgramBuilder* destination;
  CloneContext* clone;
};

// The exact class checks confine the pass to sampled and storage textures; another texture class
// with the same dimension does not match.
bool IsOneDimensional(const ShaderType* type) {
  const auto* texture = CastTo<TextureType>(type);
  return texture && texture->dimension() == TextureDimension::k1d &&
         (IsExactClass<SampledTextureType>(texture) || IsExactClass<StorageTextureType>(texture));
}

// A copy of `v` of the same kind, with its name, attributes and other parts cloned, and `type`.
const AstVariable* CopyDeclarationWithType(OneDimensionalTextureState& state, const AstVariable* v,
                                           const AstExpression* type) {
  CloneContext& ctx = *state.clone;
  ProgramBuilder& b = *state.destination;
  const Source source = v->source();
  AttributeList attributes;
  ctx.CloneNodeList(attributes, v->attributes());
  const AstIdentifier* name = ctx.Clone(v->name());
  if (const auto* var = CastTo<AstVar>(v)) {
    return b.Create<AstVar>(source, name, type, ctx.Clone(var->address_space()), ctx.Clone(var->access()),
                            ctx.Clone(var->initializer()), std::move(attributes));
  }
  if (IsExactClass<AstParameter>(v)) return b.Create<AstParameter>(source, name, type, std::move(attributes));
  if (IsExactClass<AstLet>(v)) return b.Create<AstLet>(source, name, type, ctx.Clone(v->initializer()));
  if (IsExactClass<AstConst>(v)) {
    return b.Create<AstConst>(source, name, type, ctx.Clone(v->initializer()), std::move(attributes));
  }
  if (IsExactClass<AstOverride>(v)) {
    return b.Create<AstOverride>(source, name, type, ctx.Clone(v->initializer()), std::move(attributes));
  }
  SHC_ICE() << "unhandled declaration class " << v->ClassName();
  return nullptr;
}

// Returns null for other types, which leaves the declaration to the ordinary clone.
const AstNode* MakeTwoDimensionalTextureType(OneDimensionalTextureState& state, const ShaderType* t,
                                             const AstVariable* v) {
  if (t == nullptr) return nullptr;
  ProgramBuilder& b = *state.destination;
  if (const auto* sampled = CastTo<SampledTextureType>(t);
      sampled && IsExactClass<SampledTextureType>(t) && sampled->dimension() == TextureDimension::k1d) {
    // Only the shape changes, so texture_1d<f32> becomes texture_2d<f32>.
    ExpressionList arguments;
    arguments.Push(TypeExpressionFor(*state.clone, sampled->sampled_type()));
    return CopyDeclarationWithType(state, v, b.Expr(b.TemplatedIdent(Source{}, "texture_2d", std::move(arguments))));
  }
  if (const auto* storage = CastTo<StorageTextureType>(t); storage && storage->dimension() == TextureDimension::k1d) {
    // The texel format and access mode are carried over as they are:
    // texture_storage_1d<rgba8unorm, write> becomes texture_storage_2d<rgba8unorm, write>.
    ExpressionList arguments;
    arguments.Push(b.Expr(Source{}, TexelFormatName(storage->texel_format())));
    arguments.Push(b.Expr(Source{}, AccessName(storage->access())));
    return CopyDeclarationWithType(state, v,
                                   b.Expr(b.TemplatedIdent(Source{}, "texture_storage_2d", std::move(arguments))));
  }
  return nullptr;
}

const AstNode* RetypeOneDimensionalTexture(OneDimensionalTextureState& state, const AstVariable* v) {
  const auto* semantic = state.semantics->GetAs<SemanticVariable>(v);
  return MakeTwoDimensionalTextureType(state, StoreTypeOf(semantic), v);
}

// The call rule: texture builtins whose texture argument was one-dimensional.
const AstNode* RewriteOneDimensionalTextureCall(OneDimensionalTextureState& state, const AstCallExpression* call) {
  const SemanticCall* semantic = SemanticCallOf(*state.semantics, call);
  const SemanticBuiltinFn* builtin = BuiltinTargetOf(semantic);
  const int texture_index = BuiltinParameterIndex(builtin, ParameterUsage::kTexture);
  // A call that is not a builtin, or a builtin without a texture parameter, has index -1 and stops
  // here, before `semantic` is dereferenced.
  if (texture_index < 0 || static_cast<size_t>(texture_index) >= semantic->arguments.size()) return nullptr;
  if (!IsOneDimensional(ValueTypeOf(semantic->arguments[texture_index]))) return nullptr;
  CloneContext& ctx = *state.clone;
  ProgramBuilder& b = *state.destination;
  const auto fn = static_cast<BuiltinFn>(builtin->builtin);
  const int coords_index = BuiltinParameterIndex(builtin, ParameterUsage::kCoords);
  ExpressionList arguments;
  for (size_t i = 0; i < call->arguments().size(); ++i) {
    // Cloning an argument applies the rules to it as well, so a texture call nested in another
    // call's arguments is rewritten too.
    const AstExpression* argument = ctx.Clone(call->arguments()[i]);
    // The index is -1 for builtins without coordinates, such as textureDimensions, and then no
    // argument matches.
    if (static_cast<int>(i) == coords_index) {
      // Sampling reads the middle of the single row; loads and stores read row 0.
      const bool sampled = IsFloatScalar(ValueTypeOf(semantic->arguments[i]));
      ExpressionList components;
      components.Push(argument);
      // The literals have no suffix, so they take on the component type of the original
      // coordinate. A coordinate `x` becomes vec2(x, 0.5) when it is a float and vec2(x, 0) when
      // it is a signed or unsigned integer.
      components.Push(sampled ? static_cast<const AstExpression*>(b.Create<AstFloatLiteral>(Source{}, 0.5, FloatSuffix::kNone))
                              : b.Create<AstIntLiteral>(Source{}, 0, IntSuffix::kNone));
      argument = b.Create<AstCallExpression>(call->source(), b.Expr(Source{}, "vec2"), std::move(components));
    }
    arguments.Push(argument);
  }
  const AstExpression* rewritten =
      b.Create<AstCallExpression>(call->source(), ctx.Clone(call->target()), std::move(arguments));
  // The query on a two-dimensional texture yields a vec2, but the surrounding code expects the
  // single width it had before, so `.x` is taken.
  if (fn == BuiltinFn::kTextureDimensions) {
    rewritten = b.Create<AstMemberAccessorExpression>(call->source(), rewritten, b.Ident(Source{}, "x"));
  }
  return rewritten;
}

}  // namespace

TransformResult OneDimensionalTexturePass::Apply(const ShaderProgram& source, const TransformDataSet&,
                                                 TransformDataSet&) const {
  const SemanticTable& semantics = source.Semantics();
  // One-dimensional textures are module-scope variables or parameters.
  bool found = false;
  for (const AstVariable* v : source.Module().global_variables()) {
    found = found || IsOneDimensional(StoreTypeOf(semantics.GetAs<SemanticVariable>(v)));
  }
  for (const AstFunction* f : source.Module().functions()) {
    for (const AstParameter* p : f->parameters()) {
      found = found || IsOneDimensional(StoreTypeOf(semantics.GetAs<SemanticVariable>(p)));
    }
  }
  // Leaving here avoids cloning and resolving a program that would come out unchanged.
  if (!found) return TransformResult::Skip();

  ProgramBuilder destination;
  CloneContext clone(&destination);
  clone.CloneSymbolsOf(source.Symbols());
  OneDimensionalTextureState state{&source, &semantics, &destination, &clone};
  // The rule is registered for variables of any kind; those without a one-dimensional texture type
  // get null from it and are cloned normally.
  AddReplaceRule<AstVariable>(clone, [&state](const AstVariable* v) { return RetypeOneDimensionalTexture(state, v); });
  AddReplaceRule<AstCallExpression>(
      clone, [&state](const AstCallExpression* c) { return RewriteOneDimensionalTextureCall(state, c); });
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
