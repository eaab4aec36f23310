// The texture and sampler pairs of entry points, for back ends that combine every texture with
// the sampler it is sampled with.

#include <algorithm>

#include "shader_compiler/core/hash.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/overload/builtin_table.h"
#include "shader_compiler/reflection/reflector.h"
#include "shader_compiler/sem/queries.h"

namespace shc {

namespace {

// A function counts as an entry point when its declaration has a stage attribute. A null function
// or a missing declaration gives false.
bool IsEntryPoint(const SemanticFunction* function) {
  return function && function->declaration && function->declaration->Stage().has_value();
}

}  // namespace

// Both the global and the parameter index of each source are mixed in. For a parameter the global
// is null, so the index alone tells two parameters of one function apart.
size_t ProgramReflector::TraceKeyHash::operator()(const TraceKey& key) const {
  uint64_t h = HashPointer(key.function);
  h = h * 31 + HashPointer(key.texture.global) + key.texture.parameter;
  h = h * 31 + HashPointer(key.sampler.global) + key.sampler.parameter;
  return h;
}

// Turns an argument into a trace source. A module-scope variable gives its pointer with index 0, a
// parameter gives null with its own index, so a non-null `global` is what marks a source as fully
// traced.
std::optional<ProgramReflector::TraceSource> ProgramReflector::TraceSourceOf(const SemanticValueExpression* argument) {
  const SemanticVariable* variable = VariableNamedBy(argument);
  if (const auto* global = CastTo<SemanticGlobalVariable>(variable)) return TraceSource{global, 0};
  if (const auto* parameter = CastTo<SemanticParameter>(variable)) return TraceSource{nullptr, parameter->index};
  // Any other expression is reported as an internal error, and the empty result makes the callers
  // skip that call.
  SHC_ICE() << "a texture or sampler argument names a " << (variable ? variable->ClassName() : "non-variable expression");
  return std::nullopt;
}

// The module-scope (texture, sampler) pairs that reach `key.function` for those sources. Each key
// is traced once: a chain of functions that each call the next several times costs its length.
const ProgramReflector::GlobalPairs& ProgramReflector::TraceTextureSamplerArguments(const TraceKey& key) {
  // `call_sites_` must be filled before the first trace, because results are memoized and an
  // answer computed too early would stay.
  if (const auto found = traced_.find(key); found != traced_.end()) return found->second;
  GlobalPairs pairs;
  if (!program_->IsValid()) {
    SHC_ICE() << "texture and sampler pairs asked of a program that is not valid";
    // The empty answer is memoized too, so each key reports the error once.
    return traced_[key] = pairs;
  }
  // Keeps pairs in the order first found and drops repeats, since several call sites can pass the
  // same two variables.
  auto add = [&pairs](const SemanticGlobalVariable* texture, const SemanticGlobalVariable* sampler) {
    if (std::find(pairs.begin(), pairs.end(), std::make_pair(texture, sampler)) == pairs.end()) {
      pairs.emplace_back(texture, sampler);
    }
  };
  // A parameter is known only through the call sites of its function; without any, no entry point
  // reaches the pair with a value.
  for (const SemanticCall* site : call_sites_[key.function]) {
    // Counts call sites looked at, not keys. An answer taken from the memo adds nothing, which
    // keeps the total linear in the number of sites.
    ++trace_steps_;
    const SemanticFunction* caller = site->statement ? site->statement->function : nullptr;
    // Restates a source in the caller's terms. For through(u, v), parameter 0 becomes the global
    // `u` at that site; had the caller passed on its own parameter, the result would be that
    // parameter's index in the caller.
    auto in_caller = [&](const TraceSource& source) -> std::optional<TraceSource> {
      if (source.global) return source;
      if (source.parameter >= site->arguments.size()) return std::nullopt;
      return TraceSourceOf(site->arguments[source.parameter]);
    };
    const std::optional<TraceSource> texture = in_caller(key.texture);
    const std::optional<TraceSource> sampler = in_caller(key.sampler);
    if (!texture || !sampler || !caller) continue;
    // Both ends must be module-scope variables to finish. If only one is, the global stays fixed
    // in the next key while the other is traced further up.
    if (texture->global && sampler->global) {
      add(texture->global, sampler->global);
      continue;
    }
    // Copied: tracing further may rehash the memo.
    const GlobalPairs further = TraceTextureSamplerArguments(TraceKey{caller, *texture, *sampler});
    for (const auto& [t, s] : further) add(t, s);
  }
  // The entry is stored only after all sites are done, so the memo cannot stop a cycle. The
  // recursion ends because WGSL does not allow recursive calls.
  return traced_[key] = std::move(pairs);
}

void ProgramReflector::RecordTextureSamplerPair(std::span<const SemanticFunction* const> entry_points,
                                                const SemanticGlobalVariable* texture,
                                                const SemanticGlobalVariable* sampler) {
  if (!texture->binding_point || !sampler->binding_point) {
    SHC_ICE() << "a sampled texture or its sampler has no binding point";
    return;
  }
  // Sampler first, then texture, although the parameters of the method come the other way round.
  const MergedBindingKey key{*sampler->binding_point, *texture->binding_point};
  for (const SemanticFunction* entry_point : entry_points) {
    // Indexing creates the set on first use, so an entry point that samples nothing has no entry
    // at all.
    std::vector<MergedBindingKey>& set =
        (*texture_sampler_map_)[SymbolName(entry_point->declaration->name()->symbol())];
    if (std::find(set.begin(), set.end(), key) == set.end()) set.push_back(key);
  }
}

void ProgramReflector::BuildTextureSamplerMap() {
  // The map's existence marks the work as done, so later queries reuse it even when no pair was
  // found.
  if (texture_sampler_map_) return;
  texture_sampler_map_ = std::make_unique<std::unordered_map<std::string, std::vector<MergedBindingKey>>>();
  std::vector<const SemanticFunction*> functions;
  // The first pass collects the call sites of the whole module. It must finish before any tracing,
  // because a function's callers can come after it in the list.
  for (const AstFunction* f : program_->Module().functions()) {
    const SemanticFunction* function = SemanticOf(f);
    if (!function) continue;
    functions.push_back(function);
    for (const SemanticCall* call : function->user_calls) {
      if (const auto* callee = CastTo<SemanticFunction>(call->target)) call_sites_[callee].push_back(call);
    }
  }
  for (const SemanticFunction* function : functions) {
    // A pair belongs to entry points, not to the function holding the call: an entry point records
    // for itself, a helper for all entry points that reach it.
    std::vector<const SemanticFunction*> entry_points;
    if (IsEntryPoint(function)) {
      entry_points.push_back(function);
    } else {
      entry_points = function->ancestor_entry_points;
    }
    // A function no entry point reaches is skipped before any tracing.
    if (entry_points.empty()) continue;
    for (const SemanticCall* call : function->builtin_calls) {
      const auto* builtin = CastTo<SemanticBuiltinFn>(call->target);
      const int ti = builtin->ParameterIndex(static_cast<uint8_t>(ParameterUsage::kTexture));
      const int si = builtin->ParameterIndex(static_cast<uint8_t>(ParameterUsage::kSampler));
      // A builtin without a texture or sampler parameter gives a negative index; textureLoad, for
      // one, has no sampler. The negative tests come first because the cast to size_t would turn
      // -1 into a huge value.
      if (ti < 0 || si < 0 || static_cast<size_t>(std::max(ti, si)) >= call->arguments.size()) continue;
      const std::optional<TraceSource> texture = TraceSourceOf(call->arguments[ti]);
      const std::optional<TraceSource> sampler = TraceSourceOf(call->arguments[si]);
      if (!texture || !sampler) continue;
      if (texture->global && sampler->global) {
        RecordTextureSamplerPair(entry_points, texture->global, sampler->global);
        continue;
      }
      // At least one side is a parameter here, so the call sites of this function decide which
      // variables it stands for.
      const GlobalPairs pairs = TraceTextureSamplerArguments(TraceKey{function, *texture, *sampler});
      for (const auto& [t, s] : pairs) RecordTextureSamplerPair(entry_points, t, s);
    }
  }
}

// Works on the name alone: an unknown name and an entry point without pairs both give an empty
// list, with no diagnostic.
std::vector<MergedBindingKey> ProgramReflector::GetTextureSamplerPairs(std::string_view entry_point) {
  BuildTextureSamplerMap();
  const auto found = texture_sampler_map_->find(std::string(entry_point));
  return found == texture_sampler_map_->end() ? std::vector<MergedBindingKey>{} : found->second;
}

std::vector<MergedBindingKey> ProgramReflector::GetSamplerTextureUses(std::string_view entry_point,
                                                                      ResourceBinding placeholder) {
  std::vector<MergedBindingKey> out;
  // Unlike the pair query, the name goes through the entry point lookup, and the answer comes from
  // the uses stored on the function instead of the traced map.
  const SemanticFunction* function = FindSemanticEntryPoint(entry_point);
  if (!function) return out;
  for (const SemanticFunction::TextureSamplerUse& use : function->texture_sampler_uses) {
    const auto* texture = CastTo<SemanticGlobalVariable>(use.texture);
    if (!texture || !texture->binding_point) {
      SHC_ICE() << "a texture use of an entry point is not a bound module-scope variable";
      continue;
    }
    const auto* sampler = CastTo<SemanticGlobalVariable>(use.sampler);
    // The placeholder stands in both when the use has no sampler and when the sampler has no
    // binding point, so every key has two usable halves.
    const ResourceBinding sampler_binding = sampler && sampler->binding_point ? *sampler->binding_point : placeholder;
    out.push_back(MergedBindingKey{sampler_binding, *texture->binding_point});
  }
  return out;
}

}  // namespace shc
