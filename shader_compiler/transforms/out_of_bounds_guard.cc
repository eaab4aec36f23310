/*
 * Rewrites index accesses and texture loads and stores so that an out-of-range index is clamped,
 * or so that the access runs only under a computed bool. GuardProgram notes assignment targets and
 * call statements in a first walk over the node store. In a second walk each node reads what its
 * operands left in the maps of GuardState, so predicates travel outwards to the load, call or
 * statement that uses them; operands must therefore stand before their users in the store. Edits
 * are kept as builders that run during the final CloneModule. Apply first renames declarations
 * that would capture generated builtin calls.
 */
#include "shader_compiler/transforms/out_of_bounds_guard.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/statement_makers.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/sem/semantic_table.h"
#include "shader_compiler/sem/types.h"
#include "shader_compiler/transforms/identifier_renaming.h"
#include "shader_compiler/transforms/statement_hoister.h"

namespace shc {

// The two arrays run in parallel: the position of a space in kGuardedAddressSpaces picks its entry
// in address_space_modes. A space not listed there is left unguarded.
BoundsMode ModeForAddressSpace(const OutOfBoundsGuardConfig& config, AddressSpace space) {
  for (size_t i = 0; i < std::size(kGuardedAddressSpaces); ++i) {
    if (kGuardedAddressSpaces[i] == space) return config.address_space_modes[i];
  }
  return BoundsMode::kUnguarded;
}

namespace {

using ExpressionBuilder = std::function<const AstExpression*()>;

constexpr std::string_view kLoadBase = "predicated_load";
constexpr std::string_view kPredicateSuffix = "_predicate";
constexpr std::string_view kInBoundsBase = "in_bounds";

// Shared by the functions of one GuardProgram run. The maps are keyed by source nodes, while the
// symbols in them belong to the destination. Lambdas handed to the hoister and the clone context
// refer to this object, so it has to live until CloneModule has returned.
struct GuardState {
  const ShaderProgram& source;
  const OutOfBoundsGuardConfig& config;
  ProgramBuilder& b;
  CloneContext& clone;
  StatementHoister& hoister;
  const SemanticTable& semantics;
  // The predicate guarding each expression that reads or writes through a checked access.
  std::unordered_map<const AstNode*, Symbol> predicates;
  // The rewritten copy of an access or texture call (clamped index or arguments).
  std::unordered_map<const AstNode*, ExpressionBuilder> rewrites;
  // Values read through a predicated access: the var each is read into.
  std::unordered_map<const AstNode*, Symbol> loads;
  // Predicates of calls that are whole statements (atomics without a used result, texture stores).
  std::unordered_map<const AstNode*, Symbol> statement_call_predicates;
  // Both sets are filled by the first walk. An assignment target is written, not loaded, so
  // GuardLoad leaves it alone; a call that is a whole statement gives no value to keep, so its
  // predicate goes to the statement.
  std::unordered_set<const AstNode*> assignment_targets;
  std::unordered_set<const AstNode*> statement_calls;
  // Pointer parameters with their added predicate parameter.
  std::unordered_map<const AstNode*, Symbol> predicated_parameters;
  // Set when an edit is registered. If it is still false after the second walk, the pass skips and
  // the unused builder is dropped.
  bool changed = false;
};

// --- Node makers -----------------------------------------------------------------------------

const AstExpression* Name(GuardState& s, Symbol symbol) { return NameExpression(s.b, symbol); }
const AstExpression* U32(GuardState& s, int64_t value) {
  return s.b.Create<AstIntLiteral>(Source{}, value, IntSuffix::kU);
}
// The builtin is named by text and looked up when the output is resolved, so a program declaration
// of the same name must be out of the way by then.
const AstExpression* Call(GuardState& s, std::string_view name, ExpressionList arguments) {
  return s.b.Create<AstCallExpression>(Source{}, s.b.Expr(Source{}, name), std::move(arguments));
}
const AstExpression* Binary(GuardState& s, BinaryOp op, const AstExpression* lhs, const AstExpression* rhs) {
  return s.b.Create<AstBinaryExpression>(Source{}, op, lhs, rhs);
}
// On vectors `min` works per component, which clamps each axis of a coordinate by itself. Both
// operands have to be u32 of the same width.
const AstExpression* Min(GuardState& s, const AstExpression* a, const AstExpression* b) {
  return Call(s, "min", ExpressionList{a, b});
}

// The width of a vector type, 0 for a scalar.
uint32_t WidthOf(const ShaderType* type) {
  const auto* vector = CastTo<VectorType>(type);
  return vector ? vector->width() : 0;
}

// `value` (of `type`, an integer scalar or vector) as u32 or vecN<u32>.
const AstExpression* ToU32(GuardState& s, const AstExpression* value, const ShaderType* type) {
  // The cast lets one upper bound catch negative indices too: an i32 of -1 becomes 4294967295,
  // which `min` with a last index of 3 brings down to 3 and which a test `<= 3u` refuses.
  const uint32_t width = WidthOf(type);
  const ShaderType* element = width ? CastTo<VectorType>(type)->element() : type;
  if (IsExactClass<U32Type>(element)) return value;
  if (!width) return Call(s, "u32", ExpressionList{value});
  // For an i32 coordinate pair this builds `vec2<u32>(value)`. The width goes into the name, the
  // element type into the template argument.
  const auto* target = s.b.Create<AstTemplatedIdentifier>(
      Source{}, s.b.Symbols().RegisterSymbol("vec" + std::to_string(width)), ExpressionList{s.b.Expr(Source{}, "u32")});
  return s.b.Create<AstCallExpression>(Source{}, s.b.Expr(target), ExpressionList{value});
}

// 1u, or vecN<u32>(1u) for `width` > 0.
const AstExpression* OneOfWidth(GuardState& s, uint32_t width) {
  if (!width) return U32(s, 1);
  const auto* target = s.b.Create<AstTemplatedIdentifier>(
      Source{}, s.b.Symbols().RegisterSymbol("vec" + std::to_string(width)), ExpressionList{s.b.Expr(Source{}, "u32")});
  return s.b.Create<AstCallExpression>(Source{}, s.b.Expr(target), ExpressionList{U32(s, 1)});
}

const SemanticValueExpression* ValueOf(GuardState& s, const AstNode* node) {
  return s.semantics.GetAs<SemanticValueExpression>(node);
}

// The indexed object may be a pointer or a reference; the limit depends on the type stored behind
// it.
const ShaderType* UnwrapMemory(const ShaderType* type) {
  if (const auto* pointer = CastTo<PointerType>(type)) return pointer->store_type();
  return TypeManager::UnwrapReference(type);
}

// A value whose type a declaration can name.
bool IsNameable(GuardState& s, const ShaderType* type) {
  if (!type || IsInstanceOf<VoidType>(type)) return false;
  // WGSL identifiers may not begin with two underscores, so a structure with such a name cannot be
  // written as the type of a var.
  if (const auto* structure = CastTo<StructType>(type)) {
    return !SymbolName(structure->name()).starts_with("__");
  }
  return true;
}

// --- Limits ----------------------------------------------------------------------------------

bool IsConstant(const SemanticValueExpression* e) { return e && e->value != nullptr; }

// The highest valid index of the access `a` (semantic `access`): a builder of the expression, or an
// empty builder when the access needs no limit.
ExpressionBuilder HighestValidIndex(GuardState& s, const AstIndexAccessorExpression* a,
                                    const SemanticIndexAccessor* access) {
  const ShaderType* type = access->object ? UnwrapMemory(access->object->type) : nullptr;
  if (!type) {
    SHC_ICE() << "missing node: an index access without an object type";
    return {};
  }
  // WGSL itself rejects a constant index beyond a vector, matrix or fixed-size array, so those
  // need no limit. Arrays sized at run time or by an override still get one, as their length is
  // not known at that point.
  const bool constant_index = IsConstant(access->index);
  if (const auto* vector = CastTo<VectorType>(type)) {
    if (constant_index || IsInstanceOf<SemanticSwizzle>(StripValueWrappers(access->index))) return {};
    const int64_t last = vector->width() - 1;
    return [&s, last]() { return U32(s, last); };
  }
  if (const auto* matrix = CastTo<MatrixType>(type); matrix && IsExactClass<MatrixType>(type)) {
    if (constant_index) return {};
    // Indexing a matrix picks a column: a mat3x2 has three columns of two rows, so the last valid
    // index is 2.
    const int64_t last = matrix->columns() - 1;
    return [&s, last]() { return U32(s, last); };
  }
  if (const auto* array = CastTo<ArrayType>(type)) {
    const ArrayCount* count = array->count();
    if (const auto* fixed = CastTo<ConstantArrayCount>(count)) {
      if (constant_index) return {};
      // The count is widened before the subtraction; an array of 4 elements gives 3.
      const int64_t last = static_cast<int64_t>(fixed->value()) - 1;
      return [&s, last]() { return U32(s, last); };
    }
    if (IsInstanceOf<RuntimeArrayCount>(count)) {
      const AstExpression* object = a->object();
      const bool pointer = IsInstanceOf<PointerType>(access->object->type);
      // arrayLength takes a pointer, so a reference has its address taken first, while an object
      // that is a pointer already is passed as it is. The result is `arrayLength(&a) - 1u`, worked
      // out by the shader: 9 for ten elements. The object is cloned anew each time the builder
      // runs.
      return [&s, object, pointer]() {
        const AstExpression* view = s.clone.Clone(object);
        if (!pointer) view = s.b.Create<AstUnaryOpExpression>(Source{}, UnaryOp::kAddressOf, view);
        return Binary(s, BinaryOp::kSubtract, Call(s, "arrayLength", ExpressionList{view}), U32(s, 1));
      };
    }
    if (const auto* named = CastTo<NamedOverrideArrayCount>(count)) {
      // The override is referred to by its name in the destination. The conversion to u32 is there
      // because an override may be declared as i32, and the subtraction needs both sides alike.
      const Symbol name = s.b.Symbols().RegisterSymbol(SymbolName(named->variable()->declaration->name()->symbol()));
      return [&s, name]() {
        return Binary(s, BinaryOp::kSubtract, Call(s, "u32", ExpressionList{Name(s, name)}), U32(s, 1));
      };
    }
    // The error makes the destination invalid, and GuardProgram then hands back a program with
    // only the diagnostics. The empty builder returned here just lets the walk go on.
    s.b.Diagnostics().AddError(DiagnosticSystem::kTransform,
                               "cannot bound an index into an array sized by an override expression; the "
                               "overrides must be substituted first",
                               a->source());
    return {};
  }
  SHC_ICE() << "an index access into a " << type->ClassName();
  return {};
}

// --- Index accesses --------------------------------------------------------------------------

bool IsExcludedRoot(GuardState& s, const SemanticValueExpression* object) {
  // Follows the object back to its root variable, so `buf.items[i]` is judged by the binding of
  // `buf`. A root without a binding point, such as a local or private variable, does not match the
  // list.
  const auto* root = object ? CastTo<SemanticGlobalVariable>(object->root_identifier) : nullptr;
  if (!root || !root->binding_point) return false;
  for (const ResourceBinding& excluded : s.config.excluded_roots) {
    if (excluded == *root->binding_point) return true;
  }
  return false;
}

// With the driver bounding buffer accesses, those only need an unsigned index.
bool NeedsIndexRewriteOnly(const SemanticIndexAccessor* access) {
  // An access into a plain value has no reference type and gives false here.
  const auto* reference = CastTo<ReferenceType>(access->type);
  return reference &&
         (reference->address_space() == AddressSpace::kUniform || reference->address_space() == AddressSpace::kStorage);
}

// The copy of `a` with its index as u32, clamped to `limit` when there is one.
ExpressionBuilder ClampedAccess(GuardState& s, const AstIndexAccessorExpression* a,
                                const SemanticIndexAccessor* access, ExpressionBuilder limit) {
  // With four elements and a signed index, `a[i]` becomes `a[min(u32(i), 3u)]`. The conversion has
  // to come before `min`, since the limit is u32. The nodes are made when the builder runs, so one
  // builder can serve more than once.
  const ShaderType* index_type = ValueTypeOf(access->index);
  return [&s, a, index_type, limit = std::move(limit)]() -> const AstExpression* {
    const AstExpression* object = s.clone.Clone(a->object());
    const AstExpression* index = ToU32(s, s.clone.Clone(a->index()), index_type);
    if (limit) index = Min(s, index, limit());
    return s.b.Create<AstIndexAccessorExpression>(a->source(), object, index);
  };
}

// Without a limit nothing is recorded, and the access is copied as it stands, including the type
// of its index.
void ClampIndexAccess(GuardState& s, const AstIndexAccessorExpression* a, const SemanticIndexAccessor* access) {
  ExpressionBuilder limit = HighestValidIndex(s, a, access);
  if (!limit) return;
  s.rewrites[a] = ClampedAccess(s, a, access, std::move(limit));
  s.changed = true;
}

// Adds a `let` before the statement of `at` holding `condition` (and the predicate `inner`, if
// any); returns its name.
Symbol HoistPredicate(GuardState& s, const SemanticExpression* at, ExpressionBuilder condition,
                      std::optional<Symbol> inner) {
  // The name exists at once, while the declaration is built later. So outer accesses met in the
  // same walk can already refer to it.
  const Symbol name = s.b.Symbols().NewUniqueSymbol(kInBoundsBase);
  s.hoister.InsertBeforeStatement(at->statement, [&s, name, condition = std::move(condition), inner]() -> const AstNode* {
    const AstExpression* value = condition();
    // For `a[i][j]` the let of the outer access is `in_bounds && u32(j) <= last`, so it holds only
    // if both indices are in range and users need to test just one name.
    if (inner) value = Binary(s, BinaryOp::kLogicalAnd, Name(s, *inner), value);
    return MakeDeclStatement(s.b, MakeLet(s.b, name, nullptr, value));
  });
  s.changed = true;
  return name;
}

std::optional<Symbol> PredicateOf(GuardState& s, const AstNode* node) {
  const auto found = s.predicates.find(node);
  if (found == s.predicates.end()) return std::nullopt;
  return found->second;
}

// Computes a bool for this access and records it under `a` for the nodes around it. The index is
// clamped as well, because the access can also stand outside a condition: `let p = &a[i]` is not
// put under one, only the later uses of `p` are.
void PredicateIndexAccess(GuardState& s, const AstIndexAccessorExpression* a, const SemanticIndexAccessor* access) {
  const std::optional<Symbol> inner = PredicateOf(s, a->object());
  ExpressionBuilder limit = HighestValidIndex(s, a, access);
  // With no limit there is nothing to test, and without a statement there is no place for the let.
  // The predicate of the object is then passed on unchanged, so an inner check is not lost.
  if (!limit || !access->statement) {
    if (limit) s.rewrites[a] = ClampedAccess(s, a, access, std::move(limit));
    if (inner) s.predicates[a] = *inner;
    s.changed = s.changed || limit;
    return;
  }
  // The index is evaluated once: a side effect must not run again in the predicate.
  if (access->index->has_side_effects) s.hoister.HoistExpression(access->index, a->index(), HoistKind::kLet, "index");
  const ShaderType* index_type = ValueTypeOf(access->index);
  const Symbol predicate = HoistPredicate(
      s, access,
      [&s, a, index_type, limit]() {
        // Written as `<=` because the limit is the highest valid index and not the count: `u32(i)
        // <= 3u` for four elements.
        return Binary(s, BinaryOp::kLessThanEqual, ToU32(s, s.clone.Clone(a->index()), index_type), limit());
      },
      inner);
  // The limit serves both the predicate and the clamp. The lambda above took its copy, so only
  // here may it be moved.
  s.rewrites[a] = ClampedAccess(s, a, access, std::move(limit));
  s.predicates[a] = predicate;
}

// Picks the treatment of one access, in this order: an excluded root is left alone, uniform and
// storage accesses under index_rewrite_only get just an unsigned index, and the rest follow the
// mode of their address space, or value_index_mode if the indexed object is not in memory.
void GuardIndexAccess(GuardState& s, const AstIndexAccessorExpression* a) {
  const auto* access = CastTo<SemanticIndexAccessor>(StripValueWrappers(ValueOf(s, a)));
  if (!access || !access->object || !access->index) return;
  if (IsExcludedRoot(s, access->object)) return;
  if (s.config.index_rewrite_only && NeedsIndexRewriteOnly(access)) {
    // The empty limit makes ClampedAccess leave out the `min`, so `a[i]` becomes `a[u32(i)]`. An
    // index that is u32 or constant needs no edit.
    if (!IsExactClass<U32Type>(ValueTypeOf(access->index)) && !IsConstant(access->index)) {
      s.rewrites[a] = ClampedAccess(s, a, access, {});
      s.changed = true;
    }
    return;
  }
  const auto* reference = CastTo<ReferenceType>(access->type);
  const BoundsMode mode = reference ? ModeForAddressSpace(s.config, reference->address_space()) : s.config.value_index_mode;
  if (mode == BoundsMode::kClamped) {
    ClampIndexAccess(s, a, access);
  } else if (mode == BoundsMode::kPredicated) {
    PredicateIndexAccess(s, a, access);
  } else if (const std::optional<Symbol> inner = PredicateOf(s, a->object())) {
    // This access is not checked itself, but its object may carry a predicate, which still has to
    // reach the load or store.
    s.predicates[a] = *inner;
  }
}

// --- Statements ------------------------------------------------------------------------------

// Runs `statement` only when `predicate` holds.
void GuardStatement(GuardState& s, const AstStatement* statement, Symbol predicate) {
  const auto* semantic = s.semantics.GetAs<SemanticStatement>(statement);
  if (!semantic) return;
  // Turns `a[i] = v;` into `if (in_bounds) { a[i] = v; }`, with the rewrites of inner nodes
  // applied. The copy has to skip the statement's own rule, because that rule is the replacement
  // being built here.
  s.hoister.ReplaceStatement(semantic, [&s, statement, predicate]() -> const AstNode* {
    const AstStatement* copy = s.clone.CloneSkippingOwnRule(statement);
    return MakeIf(s.b, Name(s, predicate), MakeBlock(s.b, StatementList{copy}), nullptr);
  });
  s.changed = true;
}

// The target must have been dispatched before its statement, or its predicate is not found and the
// store stays as it is.
void GuardAssignment(GuardState& s, const AstStatement* statement, const AstExpression* target) {
  if (const std::optional<Symbol> predicate = PredicateOf(s, target)) GuardStatement(s, statement, *predicate);
}

// --- Calls -----------------------------------------------------------------------------------

bool IsTextureBuiltin(BuiltinFn fn) {
  // Relies on the order of BuiltinFn: the texture builtins have to stand together from
  // kTextureDimensions to kTextureLoad. One added outside that range would be handled as a
  // non-texture builtin.
  return static_cast<uint32_t>(fn) >= static_cast<uint32_t>(BuiltinFn::kTextureDimensions) &&
         static_cast<uint32_t>(fn) <= static_cast<uint32_t>(BuiltinFn::kTextureLoad);
}

// Records `predicate` for the call: a statement call runs only under it, a value is read only under it.
void PredicateCall(GuardState& s, const AstCallExpression* c, Symbol predicate) {
  // The two maps have different readers: the call statement branch of DispatchBoundsNode takes the
  // first, GuardLoad the second.
  if (s.statement_calls.count(c)) {
    s.statement_call_predicates[c] = predicate;
  } else {
    s.predicates[c] = predicate;
  }
}

// textureLoad and textureStore with every index-like argument clamped; with `predicated`, also a
// predicate that all of them were in range.
void GuardTextureCall(GuardState& s, const AstCallExpression* c, const SemanticCall* call, const SemanticBuiltinFn* fn,
                      bool predicated) {
  // Other texture builtins are left as they are, whatever the mode.
  const auto builtin = static_cast<BuiltinFn>(fn->builtin);
  if (builtin != BuiltinFn::kTextureLoad && builtin != BuiltinFn::kTextureStore) return;
  const int ti = BuiltinParameterIndex(fn, ParameterUsage::kTexture);
  const int ci = BuiltinParameterIndex(fn, ParameterUsage::kCoords);
  const int ai = BuiltinParameterIndex(fn, ParameterUsage::kArrayIndex);
  const int li = BuiltinParameterIndex(fn, ParameterUsage::kLevel);
  const int si = BuiltinParameterIndex(fn, ParameterUsage::kSampleIndex);
  const auto args = c->arguments();
  // A negative position means the overload has no such parameter. Texture and coordinates are
  // required; layer, level and sample are optional and tested one by one below. The argument lists
  // of syntax and semantics must match in length, since both are read at the same positions.
  if (ti < 0 || ci < 0 || static_cast<size_t>(ti) >= args.size() || args.size() != call->arguments.size()) return;
  const ShaderType* texture_type = ValueTypeOf(call->arguments[ti]);
  if (!IsInstanceOf<TextureType>(texture_type) || IsInstanceOf<ExternalTextureType>(texture_type)) return;
  // The hoisted arguments and the predicate need a statement to be placed before.
  if (!call->statement) return;
  // Arguments used more than once are evaluated once.
  for (const int k : {ci, ai, li, si}) {
    if (k >= 0 && call->arguments[k]->has_side_effects) {
      s.hoister.HoistExpression(call->arguments[k], args[k], HoistKind::kLet, "texel_argument");
    }
  }
  // One argument to bound. `value` and `last` are builders because each can be needed in the
  // clamped call and again in the predicate. A `width` of 0 marks a scalar, whose comparison gives
  // a single bool.
  struct Limited {
    int index;
    ExpressionBuilder value;  // the argument as unsigned
    ExpressionBuilder last;   // its highest valid value
    uint32_t width;
  };
  std::vector<Limited> limited;
  auto unsigned_arg = [&s, args, call](int k) -> ExpressionBuilder {
    const AstExpression* node = args[k];
    const ShaderType* type = ValueTypeOf(call->arguments[k]);
    return [&s, node, type]() { return ToU32(s, s.clone.Clone(node), type); };
  };
  const AstExpression* texture = args[ti];
  // The count less one is the last valid index: a texture with 5 levels gives 4. The inner lambda
  // keeps `name` as a view, so callers have to pass text that outlives the builder, as the string
  // literals below do.
  auto texture_query = [&s, texture](std::string_view name) -> ExpressionBuilder {
    return [&s, texture, name]() {
      return Binary(s, BinaryOp::kSubtract, Call(s, name, ExpressionList{s.clone.Clone(texture)}), U32(s, 1));
    };
  };
  ExpressionBuilder level;  // the clamped level, for the dimensions query
  // Level 0 always exists: a constant 0 needs no limit and the dimensions are those of level 0.
  const SemanticValueExpression* level_arg = li >= 0 ? call->arguments[li] : nullptr;
  const bool level_zero = level_arg && level_arg->value && level_arg->value->IsZero();
  if (li >= 0 && !level_zero) {
    ExpressionBuilder value = unsigned_arg(li);
    ExpressionBuilder last = texture_query("textureNumLevels");
    // The size of a texture depends on the level, and the requested level may itself be out of
    // range. The dimensions query therefore gets the clamped one.
    level = [&s, value, last]() { return Min(s, value(), last()); };
    limited.push_back({li, value, last, 0});
  }
  if (ai >= 0) limited.push_back({ai, unsigned_arg(ai), texture_query("textureNumLayers"), 0});
  if (si >= 0) limited.push_back({si, unsigned_arg(si), texture_query("textureNumSamples"), 0});
  const uint32_t width = WidthOf(ValueTypeOf(call->arguments[ci]));
  // Coordinates are present in each call that gets this far, so `limited` is not empty.
  limited.push_back({ci, unsigned_arg(ci),
                     [&s, texture, level, width]() {
                       ExpressionList query{s.clone.Clone(texture)};
                       if (level) query.Push(level());
                       // A 64 by 32 texture is 16 by 8 at level 2, and taking `vec2<u32>(1u)` from
                       // that gives (15, 7) as the last texel.
                       return Binary(s, BinaryOp::kSubtract, Call(s, "textureDimensions", std::move(query)),
                                     OneOfWidth(s, width));
                     },
                     width});
  // `limited` is captured by value, since the builder runs after this function has returned.
  // Arguments without an entry, such as the texture or the value of a store, are cloned in their
  // old positions.
  s.rewrites[c] = [&s, c, limited]() -> const AstExpression* {
    ExpressionList arguments;
    const auto source_args = c->arguments();
    for (size_t k = 0; k < source_args.size(); ++k) {
      const AstExpression* argument = nullptr;
      for (const Limited& l : limited) {
        if (static_cast<size_t>(l.index) == k) argument = Min(s, l.value(), l.last());
      }
      arguments.Push(argument ? argument : s.clone.Clone(source_args[k]));
    }
    return s.b.Create<AstCallExpression>(c->source(), s.clone.Clone(c->target()), std::move(arguments));
  };
  s.changed = true;
  if (!predicated) return;
  const Symbol predicate = HoistPredicate(
      s, call,
      [&s, limited]() -> const AstExpression* {
        const AstExpression* all = nullptr;
        for (const Limited& l : limited) {
          const AstExpression* in_range = Binary(s, BinaryOp::kLessThanEqual, l.value(), l.last());
          // Comparing vectors gives a vector of bools, and `all` folds it into one so that `&&`
          // can join it to the rest.
          if (l.width) in_range = Call(s, "all", ExpressionList{in_range});
          all = all ? Binary(s, BinaryOp::kLogicalAnd, all, in_range) : in_range;
        }
        // Not null: the coordinates contribute at least one term.
        return all;
      },
      std::nullopt);
  PredicateCall(s, c, predicate);
}

// Atomics through a predicated pointer run only when the predicate holds.
void GuardOtherBuiltinCall(GuardState& s, const AstCallExpression* c, const SemanticCall* call,
                           const SemanticBuiltinFn* fn) {
  const auto builtin = static_cast<BuiltinFn>(fn->builtin);
  // Neither touches memory out of bounds; a condition around a uniform load would break uniformity.
  if (builtin == BuiltinFn::kArrayLength || builtin == BuiltinFn::kWorkgroupUniformLoad) return;
  // A call used as a value is later read into a declared var, which needs a type that can be
  // written. A statement call has no such need, so its type is not asked.
  if (!s.statement_calls.count(c) && !IsNameable(s, call->type)) return;
  for (const AstExpression* argument : c->arguments()) {
    // In `atomicAdd(&a[i], b[j])` the predicate found is that of `&a[i]`: GuardLoad has already
    // taken the one of `b[j]` away when that value was read into a var. The first argument with a
    // predicate decides.
    if (const std::optional<Symbol> predicate = PredicateOf(s, argument)) {
      PredicateCall(s, c, *predicate);
      return;
    }
  }
}

// A call of a user function passes the predicate of each pointer argument whose parameter got one.
void PassPredicateArguments(GuardState& s, const AstCallExpression* c, const SemanticFunction* function) {
  const auto args = c->arguments();
  for (size_t k = 0; k < function->parameters.size() && k < args.size(); ++k) {
    // Uses the map that AddPredicateParameters filled, so signatures and calls grow by the same
    // parameters. A call `f(p, x)` becomes `f(p, predicate, x)`, with the bool straight after its
    // pointer on both sides.
    if (!s.predicated_parameters.count(function->parameters[k]->declaration)) continue;
    const AstExpression* argument = args[k];
    const std::optional<Symbol> predicate = PredicateOf(s, argument);
    s.clone.InsertAfter(args, argument, CloneContext::NodeBuilder([&s, predicate]() -> const AstNode* {
                          // A pointer that needed no check has no predicate, yet the parameter has
                          // to be supplied, so it gets `true`.
                          if (predicate) return Name(s, *predicate);
                          return s.b.Create<AstBoolLiteral>(Source{}, true);
                        }));
    s.changed = true;
  }
}

// Sorts calls by target: texture builtins follow texture_access_mode, other builtins depend on the
// predicates of their arguments, and user functions get those predicates passed along. Calls with
// other targets are left alone.
void GuardCall(GuardState& s, const AstCallExpression* c) {
  const SemanticCall* call = SemanticCallOf(s.semantics, c);
  if (!call || !call->target) return;
  if (const auto* fn = CastTo<SemanticBuiltinFn>(call->target)) {
    if (IsTextureBuiltin(static_cast<BuiltinFn>(fn->builtin))) {
      if (s.config.texture_access_mode != BoundsMode::kUnguarded) {
        GuardTextureCall(s, c, call, fn, s.config.texture_access_mode == BoundsMode::kPredicated);
      }
    } else {
      GuardOtherBuiltinCall(s, c, call, fn);
    }
  } else if (const auto* function = CastTo<SemanticFunction>(call->target)) {
    PassPredicateArguments(s, c, function);
  }
}

// --- The run ---------------------------------------------------------------------------------

void AddPredicateParameters(GuardState& s) {
  // Has to cover all functions before the second walk, because a WGSL function may be called ahead
  // of its declaration and the call must already know which parameters were added.
  for (const AstFunction* f : s.source.Module().functions()) {
    for (const AstParameter* q : f->parameters()) {
      const auto* parameter = s.semantics.GetAs<SemanticParameter>(q);
      const auto* pointer = parameter ? CastTo<PointerType>(parameter->type) : nullptr;
      if (!pointer || ModeForAddressSpace(s.config, pointer->address_space()) != BoundsMode::kPredicated) continue;
      // A parameter `p` gets `p_predicate`, or a variation of it if that name is taken.
      const Symbol name =
          s.b.Symbols().NewUniqueSymbol(std::string(SymbolName(q->name()->symbol())) + std::string(kPredicateSuffix));
      const AstParameter* added =
          s.b.Create<AstParameter>(Source{}, MakeIdentifier(s.b, name), s.b.Expr(Source{}, "bool"), AttributeList{});
      s.clone.InsertAfter(f->parameters(), q, added);
      s.predicated_parameters[q] = name;
      // Seeds the uses of the pointer inside the function; from there the walk carries the name
      // on, for instance from `p` to `*p`.
      for (const SemanticVariableUser* user : parameter->users) s.predicates[user->declaration] = name;
      s.changed = true;
    }
  }
}

// Handles one source node, reading the predicates of its operands and recording its own. Index
// accesses are tested before accessors in general, so that they are checked and not merely passed
// through.
void DispatchBoundsNode(GuardState& s, const AstNode* node) {
  if (!node) return;
  if (const auto* a = CastTo<AstIndexAccessorExpression>(node)) {
    GuardIndexAccess(s, a);
  } else if (IsExactClass<AstIdentifierExpression>(node)) {
    const auto* user = CastTo<SemanticVariableUser>(s.semantics.Get(node));
    // Only pointers pass a predicate on through a variable. After `let p = &a[i]`, each use of `p`
    // takes the predicate of the initializer, so `*p = 1` runs under the test made for `a[i]`. A
    // variable that holds a plain value was already guarded when that value was loaded.
    if (!user || !user->variable || !IsExactClass<PointerType>(user->variable->type)) return;
    const AstVariable* declaration = user->variable->declaration;
    if (!declaration || !declaration->initializer()) return;
    if (const std::optional<Symbol> predicate = PredicateOf(s, declaration->initializer())) s.predicates[node] = *predicate;
  } else if (const auto* accessor = CastTo<AstAccessorExpression>(node)) {
    // `a[i].x` is valid exactly when `a[i]` is, so the predicate is shared and no new test is
    // made.
    if (const std::optional<Symbol> predicate = PredicateOf(s, accessor->object())) s.predicates[node] = *predicate;
  } else if (const auto* unary = CastTo<AstUnaryOpExpression>(node)) {
    // Covers both directions, `&a[i]` as well as `*p`.
    if (const std::optional<Symbol> predicate = PredicateOf(s, unary->operand())) s.predicates[node] = *predicate;
  } else if (const auto* assignment = CastTo<AstAssignmentStatement>(node)) {
    GuardAssignment(s, assignment, assignment->lhs());
  } else if (const auto* compound = CastTo<AstCompoundAssignmentStatement>(node)) {
    GuardAssignment(s, compound, compound->lhs());
  } else if (const auto* step = CastTo<AstIncrementDecrementStatement>(node)) {
    GuardAssignment(s, step, step->lhs());
  } else if (const auto* c = CastTo<AstCallExpression>(node)) {
    GuardCall(s, c);
  } else if (const auto* statement = CastTo<AstCallStatement>(node)) {
    // The call inside has been dispatched by now and has left its predicate here if it needs one.
    const auto found = s.statement_call_predicates.find(statement->call());
    if (found != s.statement_call_predicates.end()) GuardStatement(s, statement, found->second);
  }
}

// A value read through a predicated access is read into a fresh var only when the predicate holds.
void GuardLoad(GuardState& s, const AstExpression* n) {
  const auto found = s.predicates.find(n);
  // Without a predicate there is nothing to guard, and a target of an assignment is handled by
  // GuardAssignment.
  if (found == s.predicates.end() || s.assignment_targets.count(n)) return;
  const auto* e = ValueOf(s, n);
  // A reference or pointer has not been read yet, so it keeps its predicate, which moves outwards
  // until a node with a value type is reached.
  if (!e || IsInstanceOf<ReferenceType>(e->type) || IsInstanceOf<PointerType>(e->type)) return;
  // Copied out first, because the erase below invalidates the iterator. Erasing stops the
  // predicate here: in `b[a[i]]` the outer access must not inherit the check on `a[i]`, which
  // concerns only the value of its index.
  const Symbol predicate = found->second;
  s.predicates.erase(found);
  if (!e->statement || !IsNameable(s, e->type)) return;
  // With this, `let x = a[i];` becomes `var predicated_load : T; if (in_bounds) { predicated_load
  // = a[clamped]; } let x = predicated_load;`.
  const Symbol v = s.b.Symbols().NewUniqueSymbol(kLoadBase);
  const ShaderType* type = e->type;
  // Declared outside the condition so that the statement can see it. A WGSL var without an
  // initializer starts at zero, which is the value read when the predicate fails. This insertion
  // has to come before the one that fills the var.
  s.hoister.InsertBeforeStatement(e->statement, [&s, v, type]() -> const AstNode* {
    return MakeDeclStatement(s.b, MakeVar(s.b, v, TypeExpressionFor(s.clone, type), nullptr));
  });
  s.hoister.InsertBeforeStatement(e->statement, [&s, v, n, predicate]() -> const AstNode* {
    const auto rewrite = s.rewrites.find(n);
    // Uses the clamped form if one was recorded. Otherwise the copy skips the rule of `n`, which
    // replaces `n` by the very var that is being filled here.
    const AstExpression* value = rewrite != s.rewrites.end() ? rewrite->second() : s.clone.CloneSkippingOwnRule(n);
    const AstStatement* store = s.b.Create<AstAssignmentStatement>(Source{}, Name(s, v), value);
    return MakeIf(s.b, Name(s, predicate), MakeBlock(s.b, StatementList{store}), nullptr);
  });
  s.loads[n] = v;
  s.changed = true;
}

// The builtins the guard writes calls and types with, by name. A declaration of the program under
// one of these names would capture the guard's uses of it.
constexpr std::string_view kGuardBuiltinNames[] = {
    "all", "arrayLength", "bool", "min", "textureDimensions", "textureNumLayers", "textureNumLevels",
    "textureNumSamples", "u32", "vec2", "vec3", "vec4"};

// Goes through the whole node store, so names declared inside functions count like those at module
// scope. The set holds each name once, however often it is declared.
std::unordered_set<std::string> DeclaredGuardBuiltinNames(const ShaderProgram& source) {
  std::unordered_set<std::string> found;
  const auto check = [&found](const AstIdentifier* name) {
    if (!name) return;
    const std::string text = SymbolName(name->symbol());  // a copy: SymbolName returns a new string
    for (std::string_view builtin : kGuardBuiltinNames)
      if (text == builtin) found.emplace(text);
  };
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    const AstNode* node = source.NodeAt(i);
    if (const auto* variable = CastTo<AstVariable>(node)) check(variable->name());
    else if (const auto* function = CastTo<AstFunction>(node)) check(function->name());
    else if (const auto* type = CastTo<AstTypeDecl>(node)) check(type->name());
  }
  return found;
}

TransformResult GuardProgram(const ShaderProgram& source, const OutOfBoundsGuardConfig* config) {
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  StatementHoister hoister(clone);
  GuardState s{source, *config, destination, clone, hoister, source.Semantics()};

  // This walk has to be complete before the second one, where an assignment target or a call comes
  // up ahead of the statement that owns it and its role must already be known.
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    const AstNode* node = source.NodeAt(i);
    if (const auto* a = CastTo<AstAssignmentStatement>(node)) s.assignment_targets.insert(a->lhs());
    if (const auto* a = CastTo<AstCompoundAssignmentStatement>(node)) s.assignment_targets.insert(a->lhs());
    if (const auto* a = CastTo<AstIncrementDecrementStatement>(node)) s.assignment_targets.insert(a->lhs());
    if (const auto* c = CastTo<AstCallStatement>(node)) s.statement_calls.insert(c->call());
  }
  // Any predicated mode triggers the scan of the parameters; AddPredicateParameters then checks
  // the address space of each pointer itself.
  bool any_predicated = config->texture_access_mode == BoundsMode::kPredicated;
  for (const BoundsMode mode : config->address_space_modes) any_predicated = any_predicated || mode == BoundsMode::kPredicated;
  if (any_predicated) AddPredicateParameters(s);

  for (size_t i = 0; i < source.NodeCount(); ++i) {
    const AstNode* node = source.NodeAt(i);
    // Dispatch comes first: GuardLoad looks for the predicate that was just recorded for the same
    // node, and has to remove it before the nodes around it are visited.
    DispatchBoundsNode(s, node);
    if (const auto* e = CastTo<AstExpression>(node)) GuardLoad(s, e);
  }
  // Errors come from arrays whose size cannot be expressed. A new builder carries just the
  // diagnostics, so no partly built module gets out.
  if (!destination.IsValid()) {
    ProgramBuilder failed;
    for (const Diagnostic& d : destination.Diagnostics().diagnostics()) failed.Diagnostics().Add(d);
    return TransformResult(ShaderProgram(std::move(failed)));
  }
  // Tested after the errors: an index that could not be bounded may leave `changed` false, and a
  // skip would then lose its diagnostic.
  if (!s.changed) return TransformResult::Skip();
  for (const auto& [node, v] : s.loads) {
    const Symbol name = v;
    clone.Replace(node, [&s, name]() -> const AstNode* { return Name(s, name); });
  }
  for (const auto& [node, builder] : s.rewrites) {
    // A node has one replacement. For a load that is the var, and its clamped form already goes
    // into the store that GuardLoad put before the statement.
    if (s.loads.count(node)) continue;
    // Points at the builder inside the map, so the entries of `rewrites` have to stay in place
    // until CloneModule is done.
    const ExpressionBuilder* rewrite = &builder;
    clone.Replace(node, [rewrite]() -> const AstNode* { return (*rewrite)(); });
  }
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace

TransformResult OutOfBoundsGuard::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                        TransformDataSet&) const {
  const auto* config = FindTransformInput<OutOfBoundsGuardConfig>(inputs);
  if (!config) return MissingTransformConfiguration("OutOfBoundsGuard", "OutOfBoundsGuardConfig");
  std::unordered_set<std::string> shadowing = DeclaredGuardBuiltinNames(source);
  // The usual case: no clash, hence no extra copy of the program.
  if (shadowing.empty()) return GuardProgram(source, config);
  // The program's own declarations of those names get names of their own first; where the guard
  // finds nothing to do, the program stays as it was.
  TransformDataSet rename_inputs, rename_outputs;
  // A program with its own function `min` has it renamed first, say to `min_1`, so that the `min`
  // calls the guard writes reach the builtin.
  rename_inputs.Emplace<RenameConfig>(kRenameNamed)->names = std::move(shadowing);
  TransformResult renamed = IdentifierRenaming().Apply(source, rename_inputs, rename_outputs);
  if (renamed.skipped() || !renamed.program().IsValid()) return renamed;
  // `renamed` owns the program this run reads from, so it has to stay alive until GuardProgram
  // returns.
  TransformResult guarded = GuardProgram(renamed.program(), config);
  return guarded.skipped() ? TransformResult::Skip() : std::move(guarded);
}

}  // namespace shc
