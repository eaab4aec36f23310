/*
 * Rebuilds a program so that each texture and the sampler it is used with become one variable, by
 * cloning the source module through two replace rules. `Apply` drops the old module-scope handles
 * and fills a state object that both rules share. The function rule creates merged globals and
 * parameters from the texture and sampler uses recorded for that function, and does so before it
 * clones the body. Cloning the body triggers the call rule, which looks those variables up and
 * rewrites the arguments. The function rule and the call rule derive parameter order and argument
 * order from the same list of uses, so a change to one needs the matching change in the other.
 */
#include "shader_compiler/glsl_prepare/merge_texture_samplers.h"

#include <unordered_set>
#include <vector>

#include "shader_compiler/core/hash.h"
#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/ast/type_expression.h"

namespace shc {

namespace {

using TextureSamplerUse = SemanticFunction::TextureSamplerUse;
// Hashes the identity of the two source variables, not their names. The factor makes the two
// pointers count differently, and a null sampler is a valid part of the key.
struct UseHash {
  size_t operator()(const TextureSamplerUse& use) const {
    return HashPointer(use.texture) * 31 + HashPointer(use.sampler);
  }
};
template <typename V>
using UseMap = std::unordered_map<TextureSamplerUse, V, UseHash>;

constexpr std::string_view kSeparator = "_";

// Working data of a single `Apply` call; the pointers at the top refer to objects that `Apply`
// holds or was given. Merged globals are shared between functions, whereas merged parameters are
// kept per function, because a parameter has meaning only inside its own function.
struct MergeTextureSamplersState {
  const ShaderProgram* source;
  const SemanticTable* semantics;
  ProgramBuilder* destination;
  CloneContext* clone;
  const MergedSamplerBindings* bindings;
  UseMap<const AstVariable*> merged_globals;
  std::unordered_map<const SemanticFunction*, UseMap<const AstParameter*>> merged_parameters;
  // Slot 0 is for the ordinary sampler and slot 1 for the comparison sampler. Each stays null
  // until a call first needs it.
  const AstVariable* placeholder_samplers[2] = {nullptr, nullptr};
};

// An absent variable counts as module-scope, so a module-scope texture used without a sampler is a
// global use and needs no parameter.
bool IsModuleScope(const SemanticVariable* variable) {
  return variable == nullptr || IsExactClass<SemanticGlobalVariable>(variable);
}
// Both halves must be module-scope: a module-scope texture used with a sampler parameter still
// becomes a parameter, since the sampler differs from call to call.
bool IsGlobalUse(const TextureSamplerUse& use) { return IsModuleScope(use.texture) && IsModuleScope(use.sampler); }

// Textures that the pass merges: every texture but storage textures.
bool IsMergedTexture(const ShaderType* type) {
  return IsInstanceOf<TextureType>(type) && !IsExactClass<StorageTextureType>(type);
}
bool IsMergedHandle(const ShaderType* type) { return IsMergedTexture(type) || IsInstanceOf<SamplerType>(type); }

std::string DeclarationName(const SemanticVariable* variable) {
  return variable ? SymbolName(variable->declaration->name()->symbol()) : std::string();
}

// @group(0) @binding(0) and the waiver of binding collisions.
AttributeList MergedGlobalAttributes(ProgramBuilder& b) {
  AttributeList attributes = BindingAttributes(b, 0, 0);
  attributes.Push(b.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kBindingPointCollision));
  return attributes;
}

// The type of a merged variable: the texture's own type (the GLSL writer combines it with a sampler).
const AstExpression* MergedType(MergeTextureSamplersState& state, const SemanticVariable* texture) {
  return TypeExpressionFor(*state.clone, StoreTypeOf(texture));
}

const AstVariable* MakeMergedGlobal(MergeTextureSamplersState& state, const SemanticVariable* texture,
                                    const SemanticVariable* sampler, std::string name) {
  auto binding_of = [&](const SemanticVariable* variable) {
    // A missing sampler, or a variable without a binding point, is represented in the key by the
    // configured placeholder. The configuration must form its keys the same way, sampler first and
    // texture second, or the lookup misses and the derived name is used.
    const auto* global = CastTo<SemanticGlobalVariable>(variable);
    return global && global->binding_point ? *global->binding_point : state.bindings->placeholder;
  };
  const MergedBindingKey key{binding_of(sampler), binding_of(texture)};
  if (const auto found = state.bindings->names.find(key); found != state.bindings->names.end()) name = found->second;
  ProgramBuilder& b = *state.destination;
  // A name already in use does not clash, because the symbol is made unique; later code therefore
  // refers to the variable by its symbol, not by `name`.
  const Symbol symbol = b.Symbols().NewUniqueSymbol(name);
  const AstVariable* variable = b.Create<AstVar>(Source{}, b.Create<AstIdentifier>(Source{}, symbol),
                                                 MergedType(state, texture), nullptr, nullptr, nullptr,
                                                 MergedGlobalAttributes(b));
  b.Module().AddGlobalVariable(variable);
  return variable;
}

const AstVariable* FindOrMakeMergedGlobal(MergeTextureSamplersState& state, const TextureSamplerUse& use,
                                          const std::string& name) {
  // Functions that use the same pair share one variable, and the name given by the first of them
  // is the one that counts.
  if (const auto found = state.merged_globals.find(use); found != state.merged_globals.end()) return found->second;
  const AstVariable* made = MakeMergedGlobal(state, use.texture, use.sampler, name);
  state.merged_globals.emplace(use, made);
  return made;
}

void AddMergedVariable(MergeTextureSamplersState& state, const TextureSamplerUse& use, const SemanticFunction* function,
                       ParameterList& parameters) {
  // Texture `t` with sampler `s` gives `t_s`, and `t` without a sampler gives plain `t`.
  std::string name = DeclarationName(use.texture);
  if (use.sampler) {
    if (!name.empty()) name += kSeparator;
    name += DeclarationName(use.sampler);
  }
  if (!IsGlobalUse(use)) {
    ProgramBuilder& b = *state.destination;
    const Symbol symbol = b.Symbols().NewUniqueSymbol(name);
    const AstParameter* parameter = b.Create<AstParameter>(Source{}, b.Create<AstIdentifier>(Source{}, symbol),
                                                           MergedType(state, use.texture), AttributeList{});
    // The position in `parameters` is part of the function's new signature, so calls must pass
    // their merged arguments in the order in which these are pushed.
    parameters.Push(parameter);
    state.merged_parameters[function][use] = parameter;
    return;
  }
  FindOrMakeMergedGlobal(state, use, name);
}

// The merged variable a use of `function` was given; null after an internal error.
const AstVariable* MergedVariableOf(MergeTextureSamplersState& state, const SemanticFunction* function,
                                    const TextureSamplerUse& use) {
  // This is a lookup and creates nothing, so the function rule must already have registered the
  // uses of `function`. The order holds because the calls are cloned as part of the body.
  if (IsGlobalUse(use)) {
    if (const auto found = state.merged_globals.find(use); found != state.merged_globals.end()) return found->second;
  } else if (const auto per_function = state.merged_parameters.find(function);
             per_function != state.merged_parameters.end()) {
    if (const auto found = per_function->second.find(use); found != per_function->second.end()) return found->second;
  }
  SHC_ICE() << "no merged variable for a use of texture '" << DeclarationName(use.texture) << "' and sampler '"
            << DeclarationName(use.sampler) << "'";
  return nullptr;
}

// The first use with the same texture and a sampler, or null.
const TextureSamplerUse* SampledUseOf(const SemanticFunction& function, const TextureSamplerUse& use) {
  for (const TextureSamplerUse& other : function.texture_sampler_uses) {
    if (other.texture == use.texture && other.sampler) return &other;
  }
  return nullptr;
}

// Builds the new signature from merged parameters followed by the remaining ones. Returning null
// leaves the function to the ordinary clone.
const AstNode* RewriteFunctionForMergedSamplers(MergeTextureSamplersState& state, const AstFunction* f) {
  const auto* sf = state.semantics->GetAs<SemanticFunction>(f);
  if (!sf) return nullptr;
  CloneContext& ctx = *state.clone;
  if (sf->texture_sampler_uses.empty()) {
    // Texture and sampler parameters go even without uses, since calls stop passing them.
    bool has_handles = false;
    for (const SemanticParameter* p : sf->parameters) has_handles = has_handles || IsMergedHandle(StoreTypeOf(p));
    if (!has_handles) return nullptr;
  }
  ParameterList parameters;
  // Uses with a sampler go first so that uses without one can share their variable. If a function
  // samples `t` with `s` and also asks for the dimensions of `t`, the first loop makes `t_s` and
  // the second maps the use of `t` alone to it, with no further variable.
  for (const TextureSamplerUse& use : sf->texture_sampler_uses) {
    if (use.sampler) AddMergedVariable(state, use, sf, parameters);
  }
  for (const TextureSamplerUse& use : sf->texture_sampler_uses) {
    if (use.sampler) continue;
    const TextureSamplerUse* sampled = SampledUseOf(*sf, use);
    if (!sampled) {
      AddMergedVariable(state, use, sf, parameters);
    } else if (IsModuleScope(use.texture)) {
      // The sampled use may have gone to a parameter (its sampler is one): this use then gets a
      // module-scope variable of its own.
      if (const auto found = state.merged_globals.find(*sampled); found != state.merged_globals.end()) {
        state.merged_globals.emplace(use, found->second);
      } else {
        FindOrMakeMergedGlobal(state, use, DeclarationName(use.texture));
      }
    } else {
      // The texture is a parameter here, so its sampled use was not global and the loop above gave
      // it a merged parameter of this function. The use is only aliased to that parameter and adds
      // nothing to the signature, which is why the call rule skips such uses.
      auto& per_function = state.merged_parameters[sf];
      if (const auto found = per_function.find(*sampled); found != per_function.end()) {
        per_function.emplace(use, found->second);
      } else {
        SHC_ICE() << "the sampled use of parameter '" << DeclarationName(use.texture) << "' has no merged parameter";
      }
    }
  }
  // The parameters that stay follow the merged ones and keep their relative order; calls lay out
  // their arguments the same way.
  for (size_t i = 0; i < sf->parameters.size() && i < f->parameters().size(); ++i) {
    if (IsMergedHandle(StoreTypeOf(sf->parameters[i]))) continue;
    parameters.Push(ctx.Clone(f->parameters()[i]));
  }
  AttributeList attributes;
  ctx.CloneNodeList(attributes, f->attributes());
  AttributeList return_attributes;
  ctx.CloneNodeList(return_attributes, f->return_type_attributes());
  const AstIdentifier* name = ctx.Clone(f->name());
  const AstExpression* return_type = ctx.Clone(f->return_type());
  // This must come after the loops above, because cloning the body runs the call rule, which
  // expects the merged variables of this function to be registered.
  const AstBlockStatement* body = ctx.Clone(f->body());
  return state.destination->Create<AstFunction>(f->source(), name, std::move(parameters), return_type, body,
                                                std::move(attributes), std::move(return_attributes));
}

const AstExpression* PlaceholderSampler(MergeTextureSamplersState& state, const SamplerType* type) {
  const int slot = type->IsComparison() ? 1 : 0;
  ProgramBuilder& b = *state.destination;
  if (!state.placeholder_samplers[slot]) {
    const Symbol symbol = b.Symbols().NewUniqueSymbol(slot ? "placeholder_comparison_sampler" : "placeholder_sampler");
    const AstVariable* variable =
        b.Create<AstVar>(Source{}, b.Create<AstIdentifier>(Source{}, symbol),
                         b.Expr(Source{}, slot ? "sampler_comparison" : "sampler"), nullptr, nullptr, nullptr,
                         MergedGlobalAttributes(b));
    b.Module().AddGlobalVariable(variable);
    state.placeholder_samplers[slot] = variable;
  }
  return NameExpression(b, state.placeholder_samplers[slot]->name()->symbol());
}

const AstNode* RewriteCallForMergedSamplers(MergeTextureSamplersState& state, const AstCallExpression* c) {
  const SemanticCall* sc = SemanticCallOf(*state.semantics, c);
  // Without an enclosing statement there is no calling function whose merged variables could be
  // looked up, so the call is cloned as it is.
  if (!sc || !sc->statement) return nullptr;
  const SemanticFunction* caller = sc->statement->function;
  CloneContext& ctx = *state.clone;
  ProgramBuilder& b = *state.destination;
  ExpressionList arguments;
  auto name_of = [&](const AstVariable* variable) -> const AstExpression* {
    return variable ? NameExpression(b, variable->name()->symbol()) : nullptr;
  };
  if (const SemanticBuiltinFn* builtin = BuiltinTargetOf(sc)) {
    const int ti = BuiltinParameterIndex(builtin, ParameterUsage::kTexture);
    const int si = BuiltinParameterIndex(builtin, ParameterUsage::kSampler);
    // Builtins without a texture parameter have index -1 and are left to the ordinary clone.
    if (ti < 0 || static_cast<size_t>(ti) >= sc->arguments.size()) return nullptr;
    if (IsExactClass<StorageTextureType>(ValueTypeOf(sc->arguments[ti]))) return nullptr;
    // This pair is the lookup key and must equal one of the caller's recorded uses. The sampler is
    // null for builtins that take none, such as textureDimensions.
    const TextureSamplerUse use{VariableNamedBy(sc->arguments[ti]),
                                si >= 0 && static_cast<size_t>(si) < sc->arguments.size()
                                    ? VariableNamedBy(sc->arguments[si])
                                    : nullptr};
    // Arguments keep their number and positions, so the call still fits the builtin's parameter
    // list. For example, textureSample(t, s, uv) becomes textureSample(t_s, placeholder_sampler,
    // uv).
    for (size_t i = 0; i < c->arguments().size() && i < sc->arguments.size(); ++i) {
      const ShaderType* type = ValueTypeOf(sc->arguments[i]);
      if (IsInstanceOf<TextureType>(type)) {
        const AstExpression* merged = name_of(MergedVariableOf(state, caller, use));
        if (!merged) return nullptr;
        arguments.Push(merged);
      } else if (const auto* sampler = CastTo<SamplerType>(type)) {
        arguments.Push(PlaceholderSampler(state, sampler));
      } else {
        arguments.Push(ctx.Clone(c->arguments()[i]));
      }
    }
    return b.Create<AstCallExpression>(c->source(), ctx.Clone(c->target()), std::move(arguments));
  }
  const auto* callee = CastTo<SemanticFunction>(sc->target);
  // Call targets that are neither builtins nor user functions are cloned unchanged.
  if (!callee) return nullptr;
  // Translates a variable of the callee into the caller's terms: a parameter becomes the variable
  // passed at its index, and anything else stays itself. If `f` uses its parameters {a, b} and is
  // called as f(t, s), the pair becomes {t, s}, and the argument is the caller's merged variable
  // for that pair.
  auto in_caller = [&](const SemanticVariable* variable) -> const SemanticVariable* {
    const auto* parameter = CastTo<SemanticParameter>(variable);
    if (!parameter) return variable;
    if (parameter->index >= sc->arguments.size()) return nullptr;
    return VariableNamedBy(sc->arguments[parameter->index]);
  };
  auto pass = [&](const TextureSamplerUse& use) {
    const TextureSamplerUse mapped{in_caller(use.texture), use.sampler ? in_caller(use.sampler) : nullptr};
    if (const AstExpression* merged = name_of(MergedVariableOf(state, caller, mapped))) arguments.Push(merged);
  };
  // These two loops repeat the order and the conditions under which the function rule pushed
  // parameters. Global uses are reached directly by the callee, and a use without a sampler that
  // shares a sampled one has no parameter, so neither gets an argument.
  for (const TextureSamplerUse& use : callee->texture_sampler_uses) {
    if (use.sampler && !IsGlobalUse(use)) pass(use);
  }
  for (const TextureSamplerUse& use : callee->texture_sampler_uses) {
    if (!use.sampler && !IsGlobalUse(use) && !SampledUseOf(*callee, use)) pass(use);
  }
  for (size_t i = 0; i < c->arguments().size() && i < sc->arguments.size(); ++i) {
    // The callee has lost its separate texture and sampler parameters, so the arguments for them
    // go too. Storage textures are not merged handles and are still passed.
    if (IsMergedHandle(ValueTypeOf(sc->arguments[i]))) continue;
    arguments.Push(ctx.Clone(c->arguments()[i]));
  }
  return b.Create<AstCallExpression>(c->source(), ctx.Clone(c->target()), std::move(arguments));
}

}  // namespace

TransformResult MergeTextureSamplersPass::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                                TransformDataSet&) const {
  const auto* bindings = FindTransformInput<MergedSamplerBindings>(inputs);
  if (!bindings) return MissingTransformConfiguration("MergeTextureSamplersPass", "MergedSamplerBindings");
  const SemanticTable& semantics = source.Semantics();
  ProgramBuilder destination;
  CloneContext clone(&destination);
  MergeTextureSamplersState state{&source, &semantics, &destination, &clone, bindings};

  // The names of the dropped textures and samplers are free for the merged variables.
  std::unordered_set<uint32_t> dropped_names;
  // Removal needs the list that holds the declaration as well as the declaration itself.
  const auto globals = CloneContext::GlobalList(source.Module());
  for (const AstVariable* g : source.Module().global_variables()) {
    const auto* s = semantics.GetAs<SemanticGlobalVariable>(g);
    const ShaderType* type = StoreTypeOf(s);
    if (IsMergedHandle(type)) {
      clone.Remove(globals, g);
      dropped_names.insert(g->name()->symbol().id);
    } else if (s && s->binding_point && s->binding_point->group == 0 && s->binding_point->binding == 0) {
      clone.InsertFront(g->attributes(), [&destination]() -> const AstNode* {
        return destination.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kBindingPointCollision);
      });
    }
  }
  for (const AstFunction* f : source.Module().functions()) {
    for (const AstParameter* p : f->parameters()) {
      // Handle parameters disappear like the globals, so their names are released as well.
      if (IsMergedHandle(StoreTypeOf(semantics.GetAs<SemanticVariable>(p)))) dropped_names.insert(p->name()->symbol().id);
    }
  }
  // Symbols are carried over before the rules run, so unique names generated later avoid the ones
  // that are kept. Leaving out the dropped ones lets a texture `t` used without a sampler yield a
  // merged variable that is again called `t`.
  clone.CloneSymbolsOf(source.Symbols(), [&](Symbol symbol) { return dropped_names.count(symbol.id) > 0; });
  AddReplaceRule<AstFunction>(clone, [&state](const AstFunction* f) { return RewriteFunctionForMergedSamplers(state, f); });
  AddReplaceRule<AstCallExpression>(
      clone, [&state](const AstCallExpression* c) { return RewriteCallForMergedSamplers(state, c); });
  // Both rules run inside this call, so they and the state they capture must be set up before it.
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
