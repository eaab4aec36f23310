/*
 * Replaces textureNumLevels and textureNumSamples calls with u32 values read from a uniform
 * buffer. Apply first collects: it visits callees before callers and records for each query either
 * the texture's binding or, when the texture is a parameter, an extra parameter that the callers
 * must fill. It then builds or extends the buffer, registers the replacements and insertions with
 * the clone context, and clones the module, which carries them out. One state object links these
 * phases. Slots already in the configuration keep their offsets, so that several stages can share
 * one buffer layout.
 */
#include "shader_compiler/glsl_prepare/texture_query_uniform.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/glsl_prepare/pass_support.h"

namespace shc {

namespace {

// Member names: this prefix and the member number.
constexpr std::string_view kMemberPrefix = "texture_query_n_value_";
static_assert(kMemberPrefix.size() == 22);
constexpr std::string_view kParameterName = "texture_query_value";

// Where a query's value comes from: the buffer member of a texture binding, or an extra parameter.
using TextureQueryValue = std::variant<ResourceBinding, const AstParameter*>;

// The kind is part of the key, so one texture parameter queried for both levels and samples would
// get two extra parameters.
struct ExtraParameterKey {
  const SemanticVariable* texture;
  TextureQueryKind kind;
  bool operator==(const ExtraParameterKey&) const = default;
};
struct ExtraParameterKeyHash {
  uint64_t operator()(const ExtraParameterKey& key) const {
    return HashPointer(key.texture) * 31 + static_cast<uint64_t>(key.kind);
  }
};
// The index counts the extra parameters alone, from 0, and not the parameters the function had
// before.
struct ExtraParameter {
  const AstParameter* parameter = nullptr;
  uint32_t index = 0;
};
// The count and the order list grow together, so the key at position i of the list belongs to the
// parameter with index i.
struct FunctionExtraParameters {
  HashMap<ExtraParameterKey, ExtraParameter, 4, ExtraParameterKeyHash> parameters;
  uint32_t count = 0;
  // The keys in index order, for the call handler.
  std::vector<ExtraParameterKey> order;
};

// Everything gathered for one run of Apply. The maps answer lookups, while the vectors beside them
// keep the order of insertion, so later steps do not follow the order of hashed pointers.
struct TextureQueryUniformState {
  const ShaderProgram* source;
  const SemanticTable* semantics;
  ProgramBuilder* destination;
  CloneContext* clone;
  const TextureQueryUniformConfig* config;
  // Holds only the bindings that this program queries; slots that exist just in the configuration
  // are not copied here.
  std::unordered_map<ResourceBinding, TextureQuerySlot, ResourceBindingHash> binding_slots;
  HashMap<const SemanticFunction*, FunctionExtraParameters, 4> query_parameters;
  std::vector<const SemanticFunction*> functions_with_parameters;  // in the order they got their first
  HashMap<const AstCallExpression*, TextureQueryValue, 8> query_replacements;
  std::vector<const AstCallExpression*> replaced_calls;
  // One value for each extra parameter of the callee, in the callee's index order.
  HashMap<const AstCallExpression*, InlineVector<TextureQueryValue, 4>, 8> query_arguments;
  std::vector<const AstCallExpression*> extended_calls;
  // Filled while the buffer is built and read when the replacement expressions are made.
  std::unordered_map<ResourceBinding, Symbol, ResourceBindingHash> member_names;
  // Null until the buffer exists, which makes it the mark that the work is done.
  const AstVariable* uniform_buffer = nullptr;
  Symbol uniform_buffer_symbol;
};

// The offset after every slot given out, by the other stages or by this one.
uint32_t NextSlotOffset(const TextureQueryUniformState& state) {
  // With slots at offsets 0 and 4 the result is 8, and with no slots it is 0. Gaps between slots
  // are not reused.
  uint32_t next = 0;
  for (const auto& [binding, slot] : state.config->slots) next = std::max(next, slot.byte_offset + 4);
  for (const auto& [binding, slot] : state.binding_slots) next = std::max(next, slot.byte_offset + 4);
  return next;
}

// The binding of a texture as recorded for the kind; the first recording gives it the slot the
// other stages gave it, or else the next one.
ResourceBinding RecordBinding(TextureQueryUniformState& state, const SemanticGlobalVariable* texture,
                              TextureQueryKind kind) {
  const ResourceBinding binding = texture->binding_point.value_or(ResourceBinding{});
  if (!texture->binding_point) SHC_ICE() << "a queried texture has no binding point";
  if (state.binding_slots.count(binding)) return binding;
  // If another stage already put this binding at offset 4, it stays at 4 here, and both stages
  // read the same bytes.
  const auto given = state.config->slots.find(binding);
  if (given != state.config->slots.end()) {
    if (given->second.kind != kind) SHC_ICE() << "a texture queried for levels in one stage and samples in another";
    state.binding_slots.emplace(binding, given->second);
    return binding;
  }
  // The next offset is computed before the entry goes in, so the new slot does not count itself:
  // after slots at 0 and 4 it gets 8.
  state.binding_slots.emplace(binding, TextureQuerySlot{kind, NextSlotOffset(state)});
  return binding;
}

// The extra parameter of `function` for {texture parameter, kind}, made on first request.
const AstParameter* ExtraParameterFor(TextureQueryUniformState& state, const SemanticFunction* function,
                                      const SemanticVariable* texture, TextureQueryKind kind) {
  auto entry = state.query_parameters.GetOrAdd(function);
  FunctionExtraParameters& extras = *entry.value;
  // A fresh entry has no keys yet. A key is appended further down in the same call, so a function
  // enters the list once.
  if (extras.count == 0 && extras.order.empty()) state.functions_with_parameters.push_back(function);
  const ExtraParameterKey key{texture, kind};
  if (const ExtraParameter* found = extras.parameters.Find(key)) return found->parameter;
  ProgramBuilder& b = *state.destination;
  // The source's symbols are cloned before any request arrives, so the name differs from those as
  // well as from earlier extra parameters.
  const Symbol name = b.Symbols().NewUniqueSymbol(kParameterName);
  const AstParameter* parameter = b.Create<AstParameter>(Source{}, b.Create<AstIdentifier>(Source{}, name),
                                                         b.Expr(Source{}, "u32"), AttributeList{});
  // The parameter takes the old count as its index, 0 for the first, and the count then moves on.
  extras.parameters.Add(key, ExtraParameter{parameter, extras.count++});
  extras.order.push_back(key);
  return parameter;
}

// The value for a texture that `root` names inside `function`; none after an internal error.
std::optional<TextureQueryValue> ValueFor(TextureQueryUniformState& state, const SemanticVariable* root,
                                          const SemanticFunction* function, TextureQueryKind kind,
                                          const Source& location) {
  if (root == nullptr) {
    SHC_ICE() << "a texture query whose texture names no variable at " << location.range.begin.line << ":"
              << location.range.begin.column;
    return std::nullopt;
  }
  // A module-scope texture has a known binding, so its value can be read from the buffer anywhere.
  // A parameter may stand for a different texture in each call, so its value has to come from the
  // caller.
  if (const auto* global = CastTo<SemanticGlobalVariable>(root)) return RecordBinding(state, global, kind);
  if (IsExactClass<SemanticParameter>(root)) return ExtraParameterFor(state, function, root, kind);
  SHC_ICE() << "a texture query on a variable of class " << root->ClassName();
  return std::nullopt;
}

void RecordTextureQuery(TextureQueryUniformState& state, const SemanticVariable* root, const SemanticFunction* function,
                        TextureQueryKind kind, const AstCallExpression* call) {
  std::optional<TextureQueryValue> value = ValueFor(state, root, function, kind, call->source());
  if (!value) return;
  // The call is listed only when it is new to the map, so no call is registered for replacement
  // twice.
  if (state.query_replacements.Add(call, *value).action != HashMapAction::kKeptExisting) {
    state.replaced_calls.push_back(call);
  }
}

void RecordTextureQueryArgument(TextureQueryUniformState& state, const SemanticVariable* root,
                                const SemanticFunction* function, TextureQueryKind kind, const AstCallExpression* call) {
  std::optional<TextureQueryValue> value = ValueFor(state, root, function, kind, call->source());
  if (!value) return;
  // A user call can need several values, one for each extra parameter of its callee, so they are
  // appended here, where a query call has just one.
  auto entry = state.query_arguments.GetOrAdd(call);
  // Emptiness is tested before the first value goes in, so each call is listed once.
  if (entry.value->empty()) state.extended_calls.push_back(call);
  entry.value->Push(*value);
}

// The query handler: the texture argument's root variable.
void HandleQuery(TextureQueryUniformState& state, const SemanticFunction* function, const SemanticCall* call,
                 TextureQueryKind kind) {
  // The position is looked up by usage in the chosen overload, and a negative result means that it
  // has no texture parameter.
  const int texture_index = BuiltinParameterIndex(BuiltinTargetOf(call), ParameterUsage::kTexture);
  if (texture_index < 0 || static_cast<size_t>(texture_index) >= call->arguments.size()) {
    SHC_ICE() << "a texture query without a texture argument";
    return;
  }
  RecordTextureQuery(state, VariableNamedBy(call->arguments[texture_index]), function, kind,
                     static_cast<const AstCallExpression*>(call->declaration));
}

// The call handler: each extra parameter of the callee takes the caller's value for the texture
// the call passes.
void HandleUserCall(TextureQueryUniformState& state, const SemanticFunction* function, const SemanticCall* call) {
  // This relies on the callee having been visited already. Take main calling twice(a), which calls
  // levels(tex): the query gives levels an extra parameter, the call in twice then gives twice one
  // of its own, and the call in main finally records the binding of a.
  const auto* callee = CastTo<SemanticFunction>(call->target);
  const FunctionExtraParameters* extras = callee ? state.query_parameters.Find(callee) : nullptr;
  if (!extras) return;
  // Copied: recording may add extra parameters of the caller to the map.
  const std::vector<ExtraParameterKey> keys = extras->order;
  // Values are recorded in the callee's index order, the same order in which its parameters are
  // added later, so the arguments line up.
  for (const ExtraParameterKey& key : keys) {
    const auto* parameter = CastTo<SemanticParameter>(key.texture);
    if (!parameter || parameter->index >= call->arguments.size()) {
      SHC_ICE() << "an extra query parameter for no parameter of the callee";
      continue;
    }
    RecordTextureQueryArgument(state, VariableNamedBy(call->arguments[parameter->index]), function, key.kind,
                               static_cast<const AstCallExpression*>(call->declaration));
  }
}

// The destination symbol of the buffer, made (or found and extended) on the first request.
Symbol GetTextureQueryBuffer(TextureQueryUniformState& state) {
  if (state.uniform_buffer) return state.uniform_buffer_symbol;
  ProgramBuilder& b = *state.destination;
  // One member per slot of the whole table, the other stages' among them: every stage's block has
  // each value at the offset the table gives it.
  TextureQuerySlotTable table = state.config->slots;
  // Entries already in the table win. A binding found in both has the same slot in each, since
  // recording copied it from the configuration.
  for (const auto& [binding, slot] : state.binding_slots) table.emplace(binding, slot);
  // If the last slot starts at offset 8, the next offset is 12 and the buffer needs 3 members.
  const size_t n = NextSlotOffset(state) / 4;
  std::vector<const AstStructMember*> members(n, nullptr);
  for (const auto& [binding, slot] : table) {
    const uint32_t i = slot.byte_offset / 4;
    // Offset 8 means member 2. A slot beyond the end, one not on a four-byte boundary, or a second
    // one for the same member is reported and left out.
    if (i >= n || slot.byte_offset % 4 != 0 || members[i]) {
      SHC_ICE() << "a texture query slot that is not a member of its own";
      continue;
    }
    const Symbol symbol = b.Symbols().NewUniqueSymbol(std::string(kMemberPrefix) + std::to_string(i));
    // Only bindings queried in this program are read later, so just those names are kept. The
    // other members are there to hold their offsets.
    if (state.binding_slots.count(binding)) state.member_names[binding] = symbol;
    members[i] = b.Create<AstStructMember>(Source{}, b.Create<AstIdentifier>(Source{}, symbol), b.Expr(Source{}, "u32"),
                                           AttributeList{});
  }
  // Offsets no binding holds (none, when the table came from this pass) are padding.
  for (size_t i = 0; i < n; ++i) {
    // With slots at offsets 0 and 8 only, member 1 is made here, which keeps member 2 at offset 8.
    if (members[i]) continue;
    const Symbol symbol = b.Symbols().NewUniqueSymbol(std::string(kMemberPrefix) + std::to_string(i));
    members[i] = b.Create<AstStructMember>(Source{}, b.Create<AstIdentifier>(Source{}, symbol), b.Expr(Source{}, "u32"),
                                           AttributeList{});
  }
  const ResourceBinding wanted = state.config->binding;
  // A variable already at the configured binding is extended, because a second buffer there would
  // clash with it.
  for (const AstVariable* v : state.source->Module().global_variables()) {
    const auto* global = state.semantics->GetAs<SemanticGlobalVariable>(v);
    if (!global || !global->binding_point) continue;
    if (global->binding_point->group != wanted.group || global->binding_point->binding != wanted.binding) continue;
    // This is a node of the source program, while a newly made buffer stores a node of the
    // destination. The pointer is only tested for null, so the difference does not matter.
    state.uniform_buffer = v;
    state.uniform_buffer_symbol = state.clone->CloneSymbol(v->name()->symbol());
    const auto* structure = CastTo<StructType>(StoreTypeOf(global));
    const SemanticStruct* semantic = nullptr;
    for (const AstTypeDecl* declaration : state.source->Module().type_decls()) {
      // The variable gives only the structure's type. The declaration is needed too, as its member
      // list is where the clone inserts.
      const auto* s = state.semantics->GetAs<SemanticStruct>(declaration);
      if (s && s->type == structure) semantic = s;
    }
    if (semantic) {
      for (const AstStructMember* member : members) {
        // The callback runs later, during cloning, so it captures the member pointer by value; the
        // loop variable is gone by then.
        if (member) state.clone->InsertBack(semantic->declaration->members(), [member] { return member; });
      }
    } else {
      SHC_ICE() << "the variable at the texture query binding (group " << wanted.group << ", binding "
                << wanted.binding << ") is not of a structure type";
    }
    return state.uniform_buffer_symbol;
  }
  // Nothing sits at the binding, so a structure and a uniform variable of that type are added to
  // the destination directly, each with its own unique name.
  StructMemberList list;
  for (const AstStructMember* member : members) {
    if (member) list.Push(member);
  }
  const AstStruct* structure = b.Create<AstStruct>(
      Source{}, b.Create<AstIdentifier>(Source{}, b.Symbols().NewUniqueSymbol("")), std::move(list), AttributeList{});
  b.Module().AddTypeDecl(structure);
  state.uniform_buffer_symbol = b.Symbols().NewUniqueSymbol("");
  const AstVariable* variable =
      b.Create<AstVar>(Source{}, b.Create<AstIdentifier>(Source{}, state.uniform_buffer_symbol),
                       NameExpression(b, structure->name()->symbol()), b.Expr(Source{}, "uniform"), nullptr, nullptr,
                       BindingAttributes(b, wanted.group, wanted.binding));
  b.Module().AddGlobalVariable(variable);
  state.uniform_buffer = variable;
  return state.uniform_buffer_symbol;
}

// A fresh expression for a value: the extra parameter's name or the buffer member's read.
const AstExpression* ValueExpression(TextureQueryUniformState& state, const TextureQueryValue& value) {
  // A new node is built on each call, because one value may be used in several places and every
  // place in the tree needs its own expression.
  ProgramBuilder& b = *state.destination;
  if (const auto* parameter = std::get_if<const AstParameter*>(&value)) {
    return NameExpression(b, (*parameter)->name()->symbol());
  }
  // The parameter case has been dealt with, so the variant must hold a binding here.
  const ResourceBinding binding = std::get<ResourceBinding>(value);
  const auto member = state.member_names.find(binding);
  if (member == state.member_names.end()) {
    SHC_ICE() << "no buffer member for texture binding (group " << binding.group << ", binding " << binding.binding
              << ")";
    return nullptr;
  }
  return b.Create<AstMemberAccessorExpression>(Source{}, NameExpression(b, state.uniform_buffer_symbol),
                                               b.Create<AstIdentifier>(Source{}, member->second));
}

// Direct calls are enough to look at, because Apply asks this of every function in the module.
bool CallsQuery(const SemanticFunction& function) {
  for (const SemanticBuiltinFn* builtin : function.called_builtins) {
    const auto fn = static_cast<BuiltinFn>(builtin->builtin);
    if (fn == BuiltinFn::kTextureNumLevels || fn == BuiltinFn::kTextureNumSamples) return true;
  }
  return false;
}

}  // namespace

TransformResult TextureQueryUniformPass::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                               TransformDataSet& outputs) const {
  const auto* config = FindTransformInput<TextureQueryUniformConfig>(inputs);
  // The configuration is checked before the search for queries, so its absence is an error even
  // for a program the pass would have skipped.
  if (!config) return MissingTransformConfiguration("TextureQueryUniformPass", "TextureQueryUniformConfig");
  const SemanticTable& semantics = source.Semantics();
  const SemanticModule* module = source.Semantic();
  bool any = false;
  for (const AstFunction* f : source.Module().functions()) {
    const auto* function = semantics.GetAs<SemanticFunction>(f);
    any = any || (function && CallsQuery(*function));
  }
  if (!any || !module) return TransformResult::Skip();

  ProgramBuilder destination;
  CloneContext clone(&destination);
  // The source's names have to be taken over before any new symbol is made, so that new names give
  // way to them.
  clone.CloneSymbolsOf(source.Symbols());
  TextureQueryUniformState state{&source, &semantics, &destination, &clone, config};

  // Collection, callees before callers; each function's calls in source order.
  for (const AstNode* declaration : module->declarations) {
    const auto* function = semantics.GetAs<SemanticFunction>(declaration);
    if (!function) continue;
    // Builtin and user calls come in separate lists. Merging and sorting them by node id fixes the
    // order in which slots and extra parameters are handed out.
    std::vector<const SemanticCall*> calls(function->builtin_calls.begin(), function->builtin_calls.end());
    calls.insert(calls.end(), function->user_calls.begin(), function->user_calls.end());
    std::sort(calls.begin(), calls.end(), [](const SemanticCall* a, const SemanticCall* b) {
      return a->declaration->node_id() < b->declaration->node_id();
    });
    for (const SemanticCall* call : calls) {
      if (const SemanticBuiltinFn* builtin = BuiltinTargetOf(call)) {
        const auto fn = static_cast<BuiltinFn>(builtin->builtin);
        if (fn == BuiltinFn::kTextureNumLevels) HandleQuery(state, function, call, TextureQueryKind::kNumLevels);
        if (fn == BuiltinFn::kTextureNumSamples) HandleQuery(state, function, call, TextureQueryKind::kNumSamples);
      } else {
        HandleUserCall(state, function, call);
      }
    }
  }
  // Extra parameters may have been created even so, for functions that no call reaches with a
  // module-scope texture. They exist only in the destination, which is dropped here, so the
  // program stays as it was.
  if (state.binding_slots.empty()) return TransformResult::Skip();

  // This must come before cloning, since the replacement expressions read the member names and the
  // buffer symbol that it sets.
  GetTextureQueryBuffer(state);
  for (const SemanticFunction* function : state.functions_with_parameters) {
    const FunctionExtraParameters* extras = state.query_parameters.Find(function);
    std::vector<const AstParameter*> ordered(extras->count, nullptr);
    for (const ExtraParameterKey& key : extras->order) {
      const ExtraParameter* extra = extras->parameters.Find(key);
      if (extra->index >= extras->count) {
        SHC_ICE() << "an extra query parameter index beyond the function's count";
        continue;
      }
      ordered[extra->index] = extra->parameter;
    }
    for (const AstParameter* parameter : ordered) {
      // Each insertion goes to the end of the list, so adding the parameters by index leaves them
      // in the order in which the calls supply their values.
      if (parameter) clone.InsertBack(function->declaration->parameters(), [parameter] { return parameter; });
    }
  }
  for (const AstCallExpression* call : state.replaced_calls) {
    const TextureQueryValue value = *state.query_replacements.Find(call);
    // The value is copied into the callback, while the state is captured by reference and has to
    // live until the module has been cloned.
    clone.Replace(call, [&state, value] { return ValueExpression(state, value); });
  }
  for (const AstCallExpression* call : state.extended_calls) {
    for (const TextureQueryValue& value : *state.query_arguments.Find(call)) {
      // These follow the existing arguments, just as the extra parameters follow the callee's
      // existing ones.
      clone.InsertBack(call->arguments(), [&state, value] { return ValueExpression(state, value); });
    }
  }
  auto result = std::make_unique<TextureQueryUniformResult>();
  // The output starts from the configured table and adds this program's bindings, so it can serve
  // as the configuration of the next stage with all earlier offsets intact.
  result->slots = config->slots;
  for (const auto& [binding, slot] : state.binding_slots) result->slots.emplace(binding, slot);
  AddTransformOutput(outputs, std::move(result));

  // The replacements and insertions registered above take effect here, so all of them must be in
  // place by now.
  clone.CloneModule(source.Module());
  // The destination is moved out, and the clone context still points to it, so cloning must be
  // finished at this point.
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
