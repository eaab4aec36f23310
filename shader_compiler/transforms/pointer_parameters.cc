/*
 * Specialises functions with pointer parameters by the path of the memory passed to them, so a
 * variant reaches its root directly and receives run-time indices instead of a pointer. Trace
 * records a PointerOrigin for pointer and reference expressions; AssignCallVariants then walks
 * calls from callers to callees and creates one FunctionVariant per distinct signature.
 * HoistDynamicIndices saves indices whose value could change before use. During CloneModule,
 * EmitVariant clones a body once per variant, with `current` telling RewriteExpression and
 * RebuildCall which variant they are in.
 */
#include "shader_compiler/transforms/pointer_parameters.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/transforms/pass_makers.h"
#include "shader_compiler/transforms/statement_hoister.h"

namespace shc {

namespace {

using pass::Name;

constexpr char kSavedIndexBase[] = "ptr_index_save";  // the lets that keep an index's value
constexpr char kSeparator[] = "_";
constexpr char kLocalRootMarker[] = "L";     // a function or private root, in variant names
constexpr char kDynamicIndexMarker[] = "X";  // a run-time index, in variant names

// Roots in these spaces are handed over as a base pointer; roots in other spaces are named
// directly inside the variant.
bool IsLocalSpace(AddressSpace space) { return space == AddressSpace::kFunction || space == AddressSpace::kPrivate; }

// One step from a root towards the designated memory. Only the field that belongs to the kind has
// meaning, and equality compares only that one.
struct AccessStep {
  enum Kind : uint32_t { kMember = 0, kDynamicIndex = 1 };
  Kind kind;
  Symbol member;         // of the source program
  uint64_t ordinal = 0;  // of a dynamic index among the pattern's
  bool operator==(const AccessStep& o) const {
    return kind == o.kind && (kind == kMember ? member == o.member : ordinal == o.ordinal);
  }
};

// The shape of an access path without its index values. `&buf.items[i].cells[j]` has root buf and
// steps .items, [0], .cells, [1], where the numbers are ordinals and not the values of i and j.
struct AccessPattern {
  const ShaderType* root_type = nullptr;  // the root's store type (a pointer for a pointer parameter)
  const SemanticVariable* root = nullptr;
  AddressSpace space = AddressSpace::kUndefined;
  // The ordinals of the dynamic steps run 0, 1, 2 and so on from the root outwards.
  std::vector<AccessStep> steps;

  size_t DynamicCount() const {
    return static_cast<size_t>(std::count_if(steps.begin(), steps.end(),
                                             [](const AccessStep& s) { return s.kind == AccessStep::kDynamicIndex; }));
  }
  // Equal patterns have equal keys.
  std::string Key() const {
    std::string key = std::to_string(reinterpret_cast<uintptr_t>(root_type)) + "/" +
                      std::to_string(reinterpret_cast<uintptr_t>(root)) + "/" +
                      std::to_string(static_cast<uint32_t>(space));
    for (const AccessStep& step : steps) {
      key += step.kind == AccessStep::kMember ? ".m" + std::to_string(step.member.id) : ".d" + std::to_string(step.ordinal);
    }
    return key;
  }
};

// Where a pointer or reference expression comes from: the pattern plus the index expressions that
// fill it. `indices[n]` belongs to the step with ordinal n, so the two lists must grow together.
struct PointerOrigin {
  AccessPattern pattern;
  std::vector<const SemanticValueExpression*> indices;  // of the dynamic steps, by ordinal
  // Set once some call passes this expression for a specialised parameter; HoistDynamicIndices
  // drops origins that are neither marked nor rooted in a parameter.
  bool needs_rewrite = false;
};

// What replaces the pointer in the variant's parameter list. With both symbols invalid the
// parameter disappears: the path is then fixed and starts at a module variable.
struct VariantParameterNames {
  Symbol base;     // the pointer to the root, when the root is local
  Symbol indices;  // the run-time indices, when the path has any
};

// Parameters mapped to the pattern the variant was made for, in parameter order.
using VariantSignature = std::map<uint32_t, std::pair<const SemanticParameter*, AccessPattern>>;

std::string SignatureKey(const VariantSignature& signature) {
  std::string key;
  // Parameters left out of the signature do not appear in the key, so a signature that specialises
  // nothing has the empty key.
  for (const auto& [index, entry] : signature) key += std::to_string(index) + "=" + entry.second.Key() + ";";
  return key;
}

struct FunctionVariant {
  Symbol name;
  VariantSignature signature;
  // For each call in the body, the callee variant that this variant calls. The pointers lead into
  // std::map nodes, which do not move when more variants are added.
  std::unordered_map<const SemanticCall*, const FunctionVariant*> call_targets;
  std::unordered_map<const SemanticParameter*, VariantParameterNames> parameter_names;
  // Rank of creation within the set; 0 is the unspecialised form.
  uint64_t order = 0;
};

struct FunctionVariantSet {
  std::map<std::string, FunctionVariant> variants;  // by signature key
  // Names of the lets that hold hoisted indices. They belong to the function and not to a variant,
  // so all its copies use the same names.
  std::unordered_map<const SemanticValueExpression*, Symbol> saved_indices;

  // Sorts by creation because the map's own order follows keys made of addresses, which would let
  // the output change from run to run.
  std::vector<FunctionVariant*> Ordered() {
    std::vector<FunctionVariant*> ordered;
    for (auto& [key, variant] : variants) ordered.push_back(&variant);
    std::sort(ordered.begin(), ordered.end(), [](const FunctionVariant* a, const FunctionVariant* b) {
      return a->order < b->order;
    });
    return ordered;
  }
};

struct PointerParameterState {
  const ShaderProgram& source;
  const PointerParameterSpecializationOptions& options;
  ProgramBuilder& b;
  CloneContext& clone;
  const SemanticTable& table;
  StatementHoister& hoister;
  std::unordered_map<const SemanticFunction*, FunctionVariantSet> variant_sets;
  std::unordered_map<std::string, Symbol> indices_aliases;
  std::unordered_map<std::string, Symbol> derived_names;
  std::unordered_map<const AstExpression*, PointerOrigin*> origins;
  // A deque, because `origins` and local variables keep pointers to its elements and adding at the
  // end must not move them.
  std::deque<PointerOrigin> origin_store;
  // The variant being emitted, null outside EmitVariant; the clone callbacks depend on it.
  const FunctionVariant* current = nullptr;
  const SemanticFunction* current_function = nullptr;
  bool calls_rewritten = false;

  PointerOrigin* NewOrigin() { return &origin_store.emplace_back(); }
  PointerOrigin* FindOrigin(const AstExpression* node) {
    auto found = origins.find(node);
    return found == origins.end() ? nullptr : found->second;
  }
  // Moves the origin of `from` to `to`.
  PointerOrigin* MoveOrigin(const AstExpression* from, const AstExpression* to) {
    auto found = origins.find(from);
    if (found == origins.end()) return nullptr;
    PointerOrigin* origin = found->second;
    origins.erase(found);
    origins[to] = origin;
    return origin;
  }

  void Trace(const AstExpression* node);
  AccessPattern ResolveArgumentPattern(const VariantSignature& caller, const PointerOrigin& origin);
  void AssignCallVariants(const SemanticFunction* caller, const SemanticCall* call);
  FunctionVariant MakeFunctionVariant(const VariantSignature& signature, const SemanticFunction* function,
                                      FunctionVariantSet& set);
  std::string DescribeAccessPattern(const AccessPattern& pattern);
  Symbol MakeDerivedName(Symbol parameter, std::string_view suffix);
  const AstExpression* IndicesArrayTypeFor(const AccessPattern& pattern);
  const AstExpression* BuildIndexValue(const SemanticValueExpression* index, bool to_u32);
  const AstExpression* BuildAccessStep(const AstExpression* object, const AccessStep& step,
                                       const std::function<const AstExpression*(uint64_t)>& index_for);
  void HoistDynamicIndices();

  // What the copies are made of.
  const AstExpression* IndexValue(const SemanticValueExpression* index, bool to_u32);
  const AstExpression* RootOfParameter(const FunctionVariant& variant, const SemanticParameter* parameter,
                                       const AccessPattern& pattern);
  const AstExpression* RewriteExpression(const AstExpression* node);
  const AstNode* RebuildCall(const AstCallExpression* node, const SemanticCall* call);
  const AstNode* EmitVariant(const AstFunction* function, const SemanticFunction* semantic, const FunctionVariant* variant);
};

// Must see an operand before the expression that contains it, since a member, index, `&` or `*`
// takes over the origin of its operand. For `&a.b[i]` the origin starts at a, gains .b, gains [0]
// with i as its index, and ends on the `&`.
void PointerParameterState::Trace(const AstExpression* node) {
  const auto* value = table.GetAs<SemanticValueExpression>(node);
  const SemanticValueExpression* stripped = StripValueWrappers(value);
  if (!stripped) return;
  if (const auto* user = CastTo<SemanticVariableUser>(stripped)) {
    const SemanticVariable* variable = user->variable;
    const AstVariable* declaration = variable->declaration;
    if (IsExactClass<AstVar>(declaration)) {
      // Textures and samplers live in the handle space and have no path to follow.
      if (variable->address_space == AddressSpace::kHandle) return;
      PointerOrigin* origin = NewOrigin();
      origin->pattern = {TypeManager::UnwrapReference(variable->type), variable, variable->address_space, {}};
      origins[node] = origin;
    } else if (IsExactClass<AstParameter>(declaration)) {
      const auto* pointer = CastTo<PointerType>(variable->type);
      if (!pointer) return;
      PointerOrigin* origin = NewOrigin();
      // A parameter's root type is the pointer type itself; what it points into is known only per
      // variant, through ResolveArgumentPattern.
      origin->pattern = {pointer, variable, pointer->address_space(), {}};
      origins[node] = origin;
    } else if (IsExactClass<AstLet>(declaration)) {
      // A let of a pointer stands for the pointer it was made from.
      if (!IsInstanceOf<PointerType>(variable->type) || !declaration->initializer()) return;
      const PointerOrigin* made_from = FindOrigin(declaration->initializer());
      if (!made_from) return;
      PointerOrigin* origin = NewOrigin();
      *origin = *made_from;
      // Copied and not moved, as the let can be used many times. The mark starts clear because
      // each use decides for itself whether it is passed to a specialised parameter.
      origin->needs_rewrite = false;
      origins[node] = origin;
    }
    return;
  }
  if (const auto* member = CastTo<SemanticStructMemberAccess>(stripped)) {
    const auto* accessor = CastTo<AstMemberAccessorExpression>(node);
    PointerOrigin* origin = accessor ? MoveOrigin(accessor->object(), node) : nullptr;
    if (origin) origin->pattern.steps.push_back({AccessStep::kMember, member->member->member->name(), 0});
    return;
  }
  if (const auto* index = CastTo<SemanticIndexAccessor>(stripped)) {
    const auto* accessor = CastTo<AstIndexAccessorExpression>(node);
    PointerOrigin* origin = accessor ? MoveOrigin(accessor->object(), node) : nullptr;
    if (!origin) return;
    // The ordinal is the number of indices so far, so it must be taken before the push below.
    // Constant indices are recorded the same way: `f(&a[1])` and `f(&a[2])` share one variant and
    // differ only in the index passed.
    origin->pattern.steps.push_back({AccessStep::kDynamicIndex, Symbol{}, origin->indices.size()});
    origin->indices.push_back(index->index);
    return;
  }
  if (const auto* unary = CastTo<AstUnaryOpExpression>(node)) {
    // Taking an address or dereferencing changes the expression's type but not the path, so the
    // origin just moves outwards.
    if (unary->op() == UnaryOp::kAddressOf || unary->op() == UnaryOp::kIndirection) MoveOrigin(unary->operand(), node);
  }
}

// Expresses an argument's path from the real root when the caller reaches it through its own
// specialised parameter. Say the caller's p stands for buf[0] and the argument is `&(*p).rows[k]`.
// Its own step [0] is shifted by the one index p already has, which gives buf[0].rows[1].
AccessPattern PointerParameterState::ResolveArgumentPattern(const VariantSignature& caller, const PointerOrigin& origin) {
  const auto* parameter = CastTo<SemanticParameter>(origin.pattern.root);
  if (parameter) {
    auto found = caller.find(parameter->index);
    if (found != caller.end() && found->second.first == parameter) {
      AccessPattern pattern = found->second.second;
      const uint64_t shift = pattern.DynamicCount();
      for (AccessStep step : origin.pattern.steps) {
        if (step.kind == AccessStep::kDynamicIndex) step.ordinal += shift;
        pattern.steps.push_back(step);
      }
      return pattern;
    }
  }
  // The root is a variable, or a parameter that this caller variant does not specialise: the path
  // stands as traced.
  return origin.pattern;
}

// Readable text for generated names: `buf.items[i]` gives "buf_items_X", and a local root is
// written as "L". Different patterns may give equal text, so callers pass the result to
// NewUniqueSymbol.
std::string PointerParameterState::DescribeAccessPattern(const AccessPattern& pattern) {
  std::string text = IsLocalSpace(pattern.space) ? std::string(kLocalRootMarker)
                                                 : SymbolName(pattern.root->declaration->name()->symbol());
  for (const AccessStep& step : pattern.steps) {
    text += kSeparator;
    text += step.kind == AccessStep::kDynamicIndex ? std::string(kDynamicIndexMarker) : SymbolName(step.member);
  }
  return text;
}

Symbol PointerParameterState::MakeDerivedName(Symbol parameter, std::string_view suffix) {
  const std::string text = SymbolName(parameter) + std::string(suffix);
  // Cached by text, so a parameter p gets the same "p_base" and "p_indices" symbols in each
  // variant.
  auto [entry, added] = derived_names.try_emplace(text, Symbol{});
  if (added) entry->second = b.Symbols().NewUniqueSymbol(text);
  return entry->second;
}

FunctionVariant PointerParameterState::MakeFunctionVariant(const VariantSignature& signature,
                                                           const SemanticFunction* function, FunctionVariantSet& set) {
  FunctionVariant variant;
  variant.signature = signature;
  const Symbol function_name = function->declaration->name()->symbol();
  if (signature.empty()) {
    // Keeps the source name and order 0, which entry points need since they are found by name.
    variant.name = clone.CloneSymbol(function_name);
    return variant;
  }
  std::string text = SymbolName(function_name);
  for (const auto& [index, entry] : signature) {
    const auto& [parameter, pattern] = entry;
    text += kSeparator + DescribeAccessPattern(pattern);
    const Symbol name = parameter->declaration->name()->symbol();
    // Makes the entry even if both names stay invalid; RebuildCall and EmitVariant use at() on
    // this map.
    VariantParameterNames& names = variant.parameter_names[parameter];
    const bool dynamic = pattern.DynamicCount() > 0;
    if (IsLocalSpace(pattern.space)) {
      // The new parameters depend on the path. A local root without dynamic steps keeps the name p
      // for the base pointer; with them it becomes p_base and p_indices. A module root with
      // dynamic steps reuses p for the index array.
      names.base = dynamic ? MakeDerivedName(name, "_base") : clone.CloneSymbol(name);
      if (dynamic) names.indices = MakeDerivedName(name, "_indices");
    } else if (dynamic) {
      names.indices = clone.CloneSymbol(name);
    }
  }
  variant.name = b.Symbols().NewUniqueSymbol(text);
  // The set does not hold this variant yet, so the first specialised one made in an empty set gets
  // 1, behind the unspecialised form's 0.
  variant.order = set.variants.size() + 1;
  return variant;
}

// Chooses a callee variant for this call in each variant of the caller, creating it if needed. The
// caller's own variants must be complete by then, which the callers-first walk in Apply ensures.
void PointerParameterState::AssignCallVariants(const SemanticFunction* caller, const SemanticCall* call) {
  const auto* target = CastTo<SemanticFunction>(call->target);
  if (!target) return;
  const bool takes_pointers = std::any_of(target->parameters.begin(), target->parameters.end(),
                                          [](const SemanticParameter* p) { return IsExactClass<PointerType>(p->type); });
  if (!takes_pointers) return;
  auto caller_set = variant_sets.find(caller);
  if (caller_set == variant_sets.end()) return;
  bool any_specialised = false;
  // The list holds pointers to map nodes, so it stays valid when `variant_sets[target]` inserts
  // below and rehashes the outer table.
  for (FunctionVariant* caller_variant : caller_set->second.Ordered()) {
    VariantSignature signature;
    for (size_t i = 0; i < call->arguments.size() && i < target->parameters.size(); ++i) {
      const SemanticParameter* parameter = target->parameters[i];
      if (!IsInstanceOf<PointerType>(parameter->type)) continue;
      PointerOrigin* origin = FindOrigin(call->arguments[i]->declaration);
      // An argument without a known origin is passed on unchanged, and its parameter stays a
      // pointer.
      if (!origin) continue;
      AccessPattern pattern = ResolveArgumentPattern(caller_variant->signature, *origin);
      bool taken = false;
      switch (pattern.space) {
        case AddressSpace::kStorage:
        case AddressSpace::kUniform:
        case AddressSpace::kWorkgroup: taken = true; break;
        case AddressSpace::kPrivate: taken = options.allow_private_roots; break;
        case AddressSpace::kFunction: taken = options.allow_function_roots; break;
        default: break;
      }
      if (!taken) continue;
      origin->needs_rewrite = true;
      // Every local root passed for the parameter gives one pattern: the variant takes the root.
      if (IsLocalSpace(pattern.space)) pattern.root = parameter;
      signature.try_emplace(parameter->index, parameter, std::move(pattern));
    }
    any_specialised = any_specialised || !signature.empty();
    // Reached with an empty signature too, which records the unspecialised form of the callee so
    // that it is emitted.
    FunctionVariantSet& callee_set = variant_sets[target];
    const std::string key = SignatureKey(signature);
    auto found = callee_set.variants.find(key);
    if (found == callee_set.variants.end()) {
      FunctionVariant made = MakeFunctionVariant(signature, target, callee_set);
      found = callee_set.variants.emplace(key, std::move(made)).first;
    }
    caller_variant->call_targets.try_emplace(call, &found->second);
  }
  // One replacement serves all caller variants: it runs again for each emitted copy and looks up
  // the target through `current`.
  if (any_specialised) {
    calls_rewritten = true;
    const auto* node = CastTo<AstCallExpression>(call->declaration);
    clone.Replace(node, [this, node, call]() -> const AstNode* { return RebuildCall(node, call); });
  }
}

// Names the type of an index array, such as `alias buf_items_X = array<u32, 1u>`, and declares the
// alias on first use. Parameter and argument both ask with the callee's pattern, so they get the
// same alias. Returns null for a path without dynamic steps.
const AstExpression* PointerParameterState::IndicesArrayTypeFor(const AccessPattern& pattern) {
  const std::string key = pattern.Key();
  auto [entry, added] = indices_aliases.try_emplace(key, Symbol{});
  if (added) {
    const size_t n = pattern.DynamicCount();
    if (n > 0) {
      const Symbol name = b.Symbols().NewUniqueSymbol(DescribeAccessPattern(pattern));
      ExpressionList arguments;
      arguments.Push(Name(b, "u32"));
      arguments.Push(pass::U32(b, n));
      b.Module().AddTypeDecl(
          b.Create<AstAlias>(Source{}, MakeIdentifier(b, name), b.Expr(b.TemplatedIdent(Source{}, "array", std::move(arguments)))));
      entry->second = name;
    }
  }
  return entry->second.IsValid() ? Name(b, entry->second) : nullptr;
}

const AstExpression* PointerParameterState::BuildIndexValue(const SemanticValueExpression* index, bool to_u32) {
  // An unsuffixed literal converts to whatever integer type the place needs, so a constant takes
  // no u32 cast.
  if (index->value) return pass::Int(b, pass::ConstantAsInt(index->value));
  const AstExpression* copy = clone.Clone(index->declaration);
  const ShaderType* type = TypeManager::UnwrapReference(StripValueWrappers(index)->type);
  // Index arrays hold u32, so an i32 index needs the conversion; a direct index expression accepts
  // either type and passes false.
  if (to_u32 && !IsInstanceOfAny<U32Type, AbstractIntType>(type)) copy = pass::Call(b, "u32", ExpressionList{copy});
  return copy;
}

// The value of an index of the current function: its saved let when it has one.
const AstExpression* PointerParameterState::IndexValue(const SemanticValueExpression* index, bool to_u32) {
  if (current_function) {
    auto set = variant_sets.find(current_function);
    if (set != variant_sets.end()) {
      auto saved = set->second.saved_indices.find(index);
      if (saved != set->second.saved_indices.end()) {
        const AstExpression* name = Name(b, saved->second);
        const ShaderType* type = TypeManager::UnwrapReference(StripValueWrappers(index)->type);
        // The let has the type of the index expression, so a saved i32 needs the same conversion
        // as an unsaved one.
        if (to_u32 && !IsInstanceOfAny<U32Type, AbstractIntType>(type)) name = pass::Call(b, "u32", ExpressionList{name});
        return name;
      }
    }
  }
  return BuildIndexValue(index, to_u32);
}

const AstExpression* PointerParameterState::BuildAccessStep(const AstExpression* object, const AccessStep& step,
                                                            const std::function<const AstExpression*(uint64_t)>& index_for) {
  switch (step.kind) {
    case AccessStep::kDynamicIndex: return pass::Index(b, object, index_for(step.ordinal));
    // The step stores a symbol of the source program, which has to be mapped to the destination
    // before use.
    case AccessStep::kMember: return pass::Member(b, object, clone.CloneSymbol(step.member));
  }
  SHC_ICE() << "an access step of unknown kind " << static_cast<uint32_t>(step.kind);
  return nullptr;
}

// The memory the variant's parameter `parameter` designates: the root and the pattern's steps.
const AstExpression* PointerParameterState::RootOfParameter(const FunctionVariant& variant,
                                                            const SemanticParameter* parameter,
                                                            const AccessPattern& pattern) {
  auto names = variant.parameter_names.find(parameter);
  const VariantParameterNames none;
  const VariantParameterNames& n = names == variant.parameter_names.end() ? none : names->second;
  // A local root is reached through the base pointer, a module variable by its name.
  const AstExpression* e = IsLocalSpace(pattern.space)
                               ? pass::Deref(b, Name(b, n.base))
                               : Name(b, clone.CloneSymbol(pattern.root->declaration->name()->symbol()));
  for (const AccessStep& step : pattern.steps) {
    // In a variant for buf.items[0] with index parameter p this builds `buf.items[p[0u]]`.
    e = BuildAccessStep(e, step, [&](uint64_t ordinal) { return pass::Index(b, Name(b, n.indices), pass::U32(b, ordinal)); });
  }
  return e;
}

// Replaces an expression that starts at a specialised parameter by the path from the root,
// followed by the expression's own steps. Where p stands for buf.items[0], `(*p).x` becomes
// `buf.items[p[0u]].x`. Null leaves the node to the ordinary clone.
const AstExpression* PointerParameterState::RewriteExpression(const AstExpression* node) {
  if (!current || current->signature.empty()) return nullptr;
  const PointerOrigin* origin = FindOrigin(node);
  const auto* parameter = origin ? CastTo<SemanticParameter>(origin->pattern.root) : nullptr;
  if (!parameter) return nullptr;
  auto entry = current->signature.find(parameter->index);
  if (entry == current->signature.end() || entry->second.first != parameter) return nullptr;
  const AstExpression* e = RootOfParameter(*current, parameter, entry->second.second);
  for (const AccessStep& step : origin->pattern.steps) {
    // The steps written in this body use their own index values; only the steps before them come
    // from the index parameter.
    e = BuildAccessStep(e, step, [&](uint64_t ordinal) { return IndexValue(origin->indices[ordinal], false); });
  }
  const auto* value = table.GetAs<SemanticValueExpression>(node);
  // The path built so far designates memory, so an expression of pointer type needs its address
  // taken.
  if (value && IsInstanceOf<PointerType>(value->type)) e = pass::AddressOf(b, e);
  return e;
}

const AstNode* PointerParameterState::RebuildCall(const AstCallExpression* node, const SemanticCall* call) {
  const FunctionVariant* caller = current;
  auto found = caller ? caller->call_targets.find(call) : decltype(caller->call_targets.end()){};
  // Skipping the node's own rule is essential: cloning it normally would call this function again
  // without end.
  if (!caller || found == caller->call_targets.end()) return clone.CloneSkippingOwnRule(node);
  const FunctionVariant* callee = found->second;
  const auto* target = CastTo<SemanticFunction>(call->target);
  ExpressionList arguments;
  for (size_t i = 0; i < call->arguments.size(); ++i) {
    const SemanticParameter* parameter = i < target->parameters.size() ? target->parameters[i] : nullptr;
    auto entry = parameter ? callee->signature.find(parameter->index) : callee->signature.end();
    // The source expression is the key for FindOrigin and the input for the ordinary clone.
    const AstExpression* argument = call->arguments[i]->declaration;
    if (entry == callee->signature.end()) {
      arguments.Push(clone.Clone(argument));
      continue;
    }
    const AccessPattern& pattern = entry->second.second;
    const VariantParameterNames& names = callee->parameter_names.at(parameter);
    const PointerOrigin* origin = FindOrigin(argument);
    if (!origin) {
      SHC_ICE() << "a specialised pointer argument without its origin";
      continue;
    }
    // Where the caller's own pointer parameter comes in, its base and indices are handed on.
    const auto* through = CastTo<SemanticParameter>(origin->pattern.root);
    auto caller_entry = through ? caller->signature.find(through->index) : caller->signature.end();
    const VariantParameterNames* caller_names = nullptr;
    size_t caller_indices = 0;
    if (caller_entry != caller->signature.end() && caller_entry->second.first == through) {
      caller_names = &caller->parameter_names.at(through);
      caller_indices = caller_entry->second.second.DynamicCount();
    }
    if (names.base.IsValid()) {
      // Only the root is passed, not the path to the part: the steps are built into the callee
      // variant. A base the caller received itself is already a pointer and goes on as it is.
      arguments.Push(caller_names ? static_cast<const AstExpression*>(Name(b, caller_names->base))
                                  : pass::AddressOf(b, Name(b, clone.CloneSymbol(origin->pattern.root->declaration->name()->symbol()))));
    }
    if (names.indices.IsValid()) {
      ExpressionList values;
      // The caller's indices come first, then the argument's own, matching the shift in
      // ResolveArgumentPattern. With p holding one index and the argument `&(*p).rows[k]`, where k
      // is an i32, the array holds `p[0u]` and `u32(k)`.
      for (size_t k = 0; k < caller_indices; ++k) {
        values.Push(pass::Index(b, Name(b, caller_names->indices), pass::U32(b, k)));
      }
      for (const SemanticValueExpression* index : origin->indices) values.Push(IndexValue(index, true));
      arguments.Push(pass::Call(b, CastTo<AstIdentifierExpression>(IndicesArrayTypeFor(pattern)), std::move(values)));
    }
  }
  return pass::Call(b, callee->name, std::move(arguments));
}

const AstNode* PointerParameterState::EmitVariant(const AstFunction* function, const SemanticFunction* semantic,
                                                  const FunctionVariant* variant) {
  const FunctionVariant* previous = current;
  const SemanticFunction* previous_function = current_function;
  // Set before anything is cloned, because the parameters and the body below are cloned through
  // callbacks that read both fields. They are restored at the end so that no later clone sees this
  // variant.
  current = variant;
  current_function = semantic;
  ParameterList parameters;
  for (const SemanticParameter* parameter : semantic->parameters) {
    auto entry = variant->signature.find(parameter->index);
    if (entry == variant->signature.end() || entry->second.first != parameter) {
      parameters.Push(clone.Clone(CastTo<AstParameter>(parameter->declaration)));
      continue;
    }
    const AccessPattern& pattern = entry->second.second;
    const VariantParameterNames& names = variant->parameter_names.at(parameter);
    // Base first, then indices: RebuildCall pushes its arguments in the same order, and the two
    // must agree.
    if (names.base.IsValid()) {
      ExpressionList arguments;
      arguments.Push(Name(b, AddressSpaceName(pattern.space)));
      arguments.Push(TypeExpressionFor(clone, pattern.root_type));
      parameters.Push(pass::Parameter(b, names.base, b.Expr(b.TemplatedIdent(Source{}, "ptr", std::move(arguments)))));
    }
    if (names.indices.IsValid()) parameters.Push(pass::Parameter(b, names.indices, IndicesArrayTypeFor(pattern)));
  }
  AttributeList attributes;
  for (const AstAttribute* attribute : function->attributes()) attributes.Push(clone.Clone(attribute));
  AttributeList return_attributes;
  for (const AstAttribute* attribute : function->return_type_attributes()) return_attributes.Push(clone.Clone(attribute));
  // The body is cloned afresh for each variant, so its paths and calls are resolved against this
  // variant alone.
  const AstFunction* made = b.Create<AstFunction>(Source{}, MakeIdentifier(b, variant->name), std::move(parameters),
                                                  clone.Clone(function->return_type()), clone.Clone(function->body()),
                                                  std::move(attributes), std::move(return_attributes));
  current = previous;
  current_function = previous_function;
  return made;
}

// Keeps an index at the value it had when the pointer was made. In `let p = &a[i]; i++; f(p);` the
// call is rebuilt with the index itself, so i must be saved before the let and not read again at
// the call.
void PointerParameterState::HoistDynamicIndices() {
  std::vector<const AstExpression*> keys;
  keys.reserve(origins.size());
  for (const auto& [key, origin] : origins) keys.push_back(key);
  // The map iterates in an order that depends on addresses; sorting by node id gives the generated
  // names and lets a fixed order. Iterating over a copy of the keys also allows the erase below.
  std::sort(keys.begin(), keys.end(), [](const AstExpression* a, const AstExpression* b) { return a->node_id() < b->node_id(); });
  for (const AstExpression* key : keys) {
    PointerOrigin* origin = origins.at(key);
    if (!origin->needs_rewrite && !IsExactClass<SemanticParameter>(origin->pattern.root)) {
      origins.erase(key);
      continue;
    }
    const auto* value = table.GetAs<SemanticValueExpression>(key);
    const SemanticStatement* statement = value ? value->statement : nullptr;
    for (const SemanticValueExpression* index : origin->indices) {
      // No let is needed for a constant, nor for an index evaluated in the same statement as the
      // expression that uses it.
      if (index->value || index->statement == statement || !index->statement || !index->statement->function) continue;
      const SemanticValueExpression* read = index;
      while (const auto* materialized = CastTo<SemanticMaterialize>(read)) read = materialized->expression;
      if (const auto* user = CastTo<SemanticVariableUser>(StripValueWrappers(read))) {
        if (IsInstanceOfAny<AstLet, AstParameter>(user->variable->declaration)) continue;  // cannot change
      }
      FunctionVariantSet& set = variant_sets[index->statement->function];
      // Several origins can share an index through copies made for lets; it is saved once.
      auto [entry, added] = set.saved_indices.try_emplace(index, Symbol{});
      if (!added) continue;
      const Symbol name = b.Symbols().NewUniqueSymbol(kSavedIndexBase);
      entry->second = name;
      const AstExpression* expression = index->declaration;
      // Placed before the statement that evaluates the index, where the variable still has the
      // value the pointer was formed with.
      hoister.InsertBeforeStatement(index->statement, [this, name, expression]() -> const AstNode* {
        return pass::LetStatement(b, name, CastTo<AstExpression>(clone.CloneSkippingOwnRule(expression)));
      });
    }
  }
}

}  // namespace

TransformResult PointerParameterSpecialization::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                                      TransformDataSet&) const {
  const auto* options = FindTransformInput<PointerParameterSpecializationOptions>(inputs);
  // Checked before the program is examined, so a missing configuration is reported even if there
  // is nothing to specialise.
  if (!options) {
    return MissingTransformConfiguration("PointerParameterSpecialization", "PointerParameterSpecializationOptions");
  }
  const SemanticTable& table = source.Semantics();
  // Functions in dependency order (callees first), for the callers-first walk below.
  std::vector<const SemanticFunction*> functions;
  // Functions that some user function calls; the others have no argument to take a path from.
  std::unordered_set<const SemanticFunction*> called;
  if (const SemanticModule* module = source.Semantic()) {
    for (const AstNode* declaration : module->declarations) {
      const auto* function = table.GetAs<SemanticFunction>(declaration);
      if (!function) continue;
      functions.push_back(function);
      for (const SemanticCall* call : function->user_calls) {
        if (const auto* target = CastTo<SemanticFunction>(call->target)) called.insert(target);
      }
    }
  }
  const bool any_pointer_parameter = std::any_of(functions.begin(), functions.end(), [](const SemanticFunction* f) {
    return std::any_of(f->parameters.begin(), f->parameters.end(),
                       [](const SemanticParameter* p) { return IsExactClass<PointerType>(p->type); });
  });
  if (!any_pointer_parameter) return TransformResult::Skip();

  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  bool rewritten = false;
  {
    // The hoister and the state refer to `destination` and `clone`, and this scope ends them
    // before `destination` is moved into the result.
    StatementHoister hoister(clone);
    PointerParameterState s{source, *options, destination, clone, table, hoister};
    // All origins must exist before the first call is assigned, since arguments are looked up by
    // node.
    for (size_t i = 0; i < source.NodeCount(); ++i) {
      if (const auto* expression = CastTo<AstExpression>(source.NodeAt(i))) s.Trace(expression);
    }
    // Backwards through a callees-first list, so a function's variants are all known before its
    // own calls are handed out.
    for (auto it = functions.rbegin(); it != functions.rend(); ++it) {
      const SemanticFunction* function = *it;
      const bool takes_pointers = std::any_of(function->parameters.begin(), function->parameters.end(),
                                              [](const SemanticParameter* p) { return IsExactClass<PointerType>(p->type); });
      // Entry points, functions no call reaches and functions without pointer parameters have the
      // one form that keeps their name.
      if (function->declaration->Stage() || !called.contains(function) || !takes_pointers) {
        FunctionVariantSet& set = s.variant_sets[function];
        if (!set.variants.contains(SignatureKey({}))) set.variants.emplace(SignatureKey({}), s.MakeFunctionVariant({}, function, set));
      }
      for (const SemanticCall* call : function->user_calls) s.AssignCallVariants(function, call);
    }
    rewritten = s.calls_rewritten;
    if (rewritten) {
      // Runs after the last call is assigned, because needs_rewrite is final only then, and before
      // the clone that places the lets.
      s.HoistDynamicIndices();
      const auto globals = CloneContext::GlobalList(source.Module());
      for (const SemanticFunction* function : functions) {
        auto set = s.variant_sets.find(function);
        if (set == s.variant_sets.end()) continue;
        const std::vector<FunctionVariant*> variants = set->second.Ordered();
        const AstFunction* declaration = function->declaration;
        for (size_t v = 0; v < variants.size(); ++v) {
          const FunctionVariant* variant = variants[v];
          CloneContext::NodeBuilder emit = [&s, declaration, function, variant]() -> const AstNode* {
            return s.EmitVariant(declaration, function, variant);
          };
          // The first variant takes the place of the declaration and further ones are inserted
          // after it. If no caller needs the unspecialised form, the original function is gone
          // from the result.
          if (v == 0) {
            clone.Replace(declaration, std::move(emit));
          } else {
            clone.InsertAfter(globals, declaration, std::move(emit));
          }
        }
      }
      clone.ReplaceAll<AstExpression>([&s](const AstExpression* node) -> const AstNode* { return s.RewriteExpression(node); });
      clone.CloneModule(source.Module());
    }
  }
  // Specialisable calls were not found, so the destination is dropped and the source stands.
  if (!rewritten) return TransformResult::Skip();
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
