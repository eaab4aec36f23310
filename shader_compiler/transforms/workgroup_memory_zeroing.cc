/*
 * Puts code at the start of compute entry points that writes zero to the workgroup variables they
 * reference, shares the writes among the invocations by local index, and ends with a barrier. Each
 * variable's type is walked down to leaves that one statement can clear, and each leaf becomes a
 * step that knows how many index values it needs. Steps needing the same number share one block,
 * guarded block or loop. Everything is registered on the clone context first, and the module is
 * cloned once all entry points are done.
 */
#include "shader_compiler/transforms/workgroup_memory_zeroing.h"

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/statement_makers.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/sem/node.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

namespace {

// The element index (local index % modulo) / divisor.
struct ElementIndexPair {
  // The index repeats after this many values: the array's element count times the divisor.
  uint32_t modulo;
  // How many values pass before the index moves on by one; 1 for the innermost array on a path.
  uint32_t divisor;
  bool operator==(const ElementIndexPair&) const = default;
  bool operator<(const ElementIndexPair& o) const {
    return modulo != o.modulo ? modulo < o.modulo : divisor < o.divisor;
  }
};
// Insertion order, no duplicates.
using PairSet = InlineVector<ElementIndexPair, 4>;
void AddPair(PairSet& set, ElementIndexPair pair) {
  for (const ElementIndexPair& p : set) {
    if (p == pair) return;
  }
  set.Push(pair);
}

struct ZeroTargetAccess {
  const AstExpression* expression = nullptr;  // null: failure
  // Index values needed to reach every element on this path, the product of its array counts; 1
  // when there is no array.
  uint32_t iterations = 0;
  PairSet pairs;
};
using AccessBuilder = std::function<ZeroTargetAccess(uint32_t)>;
using ExpressionBuilder = std::function<const AstExpression*()>;

// The statement already refers to its element indices by name, so the lets for its pairs must be
// declared in the same block before it.
struct ZeroingStep {
  const AstStatement* statement;
  uint32_t iterations;
  PairSet pairs;
};

// Serves a single entry point. Steps and invocation counts depend on that entry point, so the
// state must not be reused for the next.
struct WorkgroupZeroingState {
  const ShaderProgram& source;
  ProgramBuilder& b;
  CloneContext& clone;
  uint32_t constant_invocations = 1;  // 0: `invocation_count` builds the count
  ExpressionBuilder invocation_count;
  std::vector<ZeroingStep> steps;
  // Paths with the same index arithmetic share a name, even across variables. Each emitted block
  // declares it again in its own scope.
  std::map<ElementIndexPair, Symbol> index_names;
  bool failed = false;
};

Symbol DestinationSymbol(WorkgroupZeroingState& s, Symbol source) {
  return s.b.Symbols().RegisterSymbol(SymbolName(source));
}
const AstExpression* U32(WorkgroupZeroingState& s, uint32_t value) {
  return s.b.Create<AstIntLiteral>(Source{}, static_cast<int64_t>(value), IntSuffix::kU);
}
const AstExpression* Binary(WorkgroupZeroingState& s, BinaryOp op, const AstExpression* l, const AstExpression* r) {
  return s.b.Create<AstBinaryExpression>(Source{}, op, l, r);
}
// `T()`.
const AstExpression* ZeroValue(WorkgroupZeroingState& s, const ShaderType* type) {
  const auto* target = CastTo<AstIdentifierExpression>(TypeExpressionFor(s.clone, type));
  // Null tells the walk to fail when the type cannot be written as an identifier to call.
  if (!target) return nullptr;
  return s.b.Create<AstCallExpression>(Source{}, target, ExpressionList{});
}

// Folds the known dimensions into a constant and chains the others into a builder. For a size of
// (4, n, 2) with n unknown, the constant reaches 8, the builder yields n * 8u, and
// constant_invocations becomes 0 to send the caller to the builder. Without the attribute the
// count stays 1.
void ComputeWorkgroupInvocationCount(WorkgroupZeroingState& s, const AstWorkgroupAttribute* attribute,
                                     const WorkgroupSizeValues& values) {
  s.constant_invocations = 1;
  s.invocation_count = {};
  if (!attribute) return;
  const AstExpression* dimensions[] = {attribute->x(), attribute->y(), attribute->z()};
  for (size_t i = 0; i < 3; ++i) {
    const AstExpression* dimension = dimensions[i];
    if (!dimension) continue;
    if (values[i].known) {
      s.constant_invocations *= values[i].value;
      continue;
    }
    const auto* value = s.source.Semantics().GetAs<SemanticValueExpression>(dimension);
    // The count is added to a u32 loop index, and WGSL does not mix integer types in arithmetic,
    // so any dimension that is not exactly u32 is wrapped in a u32 conversion.
    const bool is_signed = value && !IsExactClass<U32Type>(TypeManager::UnwrapReference(value->type));
    ExpressionBuilder previous = std::move(s.invocation_count);
    // The earlier builder is captured by value because this assignment replaces it. Each call
    // clones the dimension again, so two loops do not share expression nodes.
    s.invocation_count = [&s, dimension, is_signed, previous]() -> const AstExpression* {
      const AstExpression* e = s.clone.Clone(dimension);
      if (is_signed) e = s.b.Create<AstCallExpression>(Source{}, s.b.Expr(Source{}, "u32"), ExpressionList{e});
      return previous ? Binary(s, BinaryOp::kMultiply, previous(), e) : e;
    };
  }
  if (s.invocation_count) {
    if (s.constant_invocations != 1) {
      ExpressionBuilder previous = std::move(s.invocation_count);
      const uint32_t constant = s.constant_invocations;
      s.invocation_count = [&s, previous, constant]() { return Binary(s, BinaryOp::kMultiply, previous(), U32(s, constant)); };
    }
    s.constant_invocations = 0;
  }
}

// Arrays are refused whatever they hold, which is what spreads their elements over the
// invocations. One array or atomic at any depth also makes the enclosing structure go member by
// member.
bool IsZeroableByAssignment(const ShaderType* type) {
  if (IsInstanceOf<AtomicType>(type) || IsInstanceOf<ArrayType>(type)) return false;
  if (const auto* structure = CastTo<StructType>(type)) {
    for (const StructTypeMember* member : structure->members()) {
      if (!IsZeroableByAssignment(member->type())) return false;
    }
  }
  return true;
}

// Stops at the first leaf that cannot be built. Steps pushed before that stay in the state, so
// after false the caller must drop them all.
bool EmitZeroingSteps(WorkgroupZeroingState& s, const ShaderType* type, const AccessBuilder& access) {
  if (IsZeroableByAssignment(type)) {
    // A leaf asks for one index value; each array on the way up multiplies the request by its
    // count, and the root records the total.
    ZeroTargetAccess target = access(1);
    const AstExpression* zero = target.expression ? ZeroValue(s, type) : nullptr;
    if (!zero) return false;
    s.steps.push_back({s.b.Create<AstAssignmentStatement>(Source{}, target.expression, zero), target.iterations,
                       std::move(target.pairs)});
    return true;
  }
  // Atomics cannot be assigned, so a zero of the stored type goes through atomicStore, which takes
  // the address of the target.
  if (const auto* atomic = CastTo<AtomicType>(type)) {
    ZeroTargetAccess target = access(1);
    const AstExpression* zero = target.expression ? ZeroValue(s, atomic->stored_type()) : nullptr;
    if (!zero) return false;
    const AstExpression* address = s.b.Create<AstUnaryOpExpression>(Source{}, UnaryOp::kAddressOf, target.expression);
    const auto* call = s.b.Create<AstCallExpression>(Source{}, s.b.Expr(Source{}, "atomicStore"),
                                                     ExpressionList{address, zero});
    s.steps.push_back({s.b.Create<AstCallStatement>(Source{}, call), target.iterations, std::move(target.pairs)});
    return true;
  }
  if (const auto* structure = CastTo<StructType>(type)) {
    for (const StructTypeMember* member : structure->members()) {
      const Symbol name = DestinationSymbol(s, member->name());
      // The outer builder is held by reference and belongs to the caller's frame, so this one must
      // not outlive the recursion. Steps keep the finished expression, not the builder.
      AccessBuilder member_access = [&s, &access, name](uint32_t values) -> ZeroTargetAccess {
        ZeroTargetAccess above = access(values);
        if (!above.expression) return {};
        above.expression = s.b.Create<AstMemberAccessorExpression>(Source{}, above.expression, MakeIdentifier(s.b, name));
        return above;
      };
      if (!EmitZeroingSteps(s, member->type(), member_access)) return false;
    }
    return true;
  }
  if (const auto* array = CastTo<ArrayType>(type)) {
    AccessBuilder element_access = [&s, &access, array](uint32_t values) -> ZeroTargetAccess {
      const std::optional<uint32_t> count = array->ConstantCount();
      // Without a constant count the modulo and divisor cannot be computed. The empty access fails
      // the walk for the entire entry point, and the error stays with the destination program.
      if (!count) {
        s.b.Diagnostics().AddError(DiagnosticSystem::kTransform,
                                   "array count must be a constant expression to zero workgroup memory, not " +
                                       array->TypeDisplayName(),
                                   Source{});
        return {};
      }
      // For three rows of four i32, the inner array gets {4, 1} and asks for 4 values, the outer
      // gets {12, 4} and asks for 12. Index 7 then clears row 7 / 4 = 1, column 7 % 4 = 3.
      const ElementIndexPair pair{values * *count, values};
      ZeroTargetAccess above = access(pair.modulo);
      if (!above.expression) return {};
      // The outer levels were added by the access call above, so pairs run from the outermost
      // array inwards.
      AddPair(above.pairs, pair);
      auto found = s.index_names.find(pair);
      if (found == s.index_names.end()) found = s.index_names.emplace(pair, s.b.Symbols().NewUniqueSymbol("zero_index")).first;
      above.expression = s.b.Create<AstIndexAccessorExpression>(Source{}, above.expression,
                                                                 MakeIdentifierExpression(s.b, found->second));
      return above;
    };
    return EmitZeroingSteps(s, array->element(), element_access);
  }
  // Only atomics, arrays and structures fail IsZeroableByAssignment, and each has its own branch
  // above, so control does not get here unless a new kind of type is refused there.
  SHC_ICE() << "the workgroup type " << type->TypeDisplayName() << " cannot be zeroed";
  return false;
}

// Builds the lets that turn the running index into element indices, using the names that the steps
// already refer to.
StatementList DeclareElementIndexLets(WorkgroupZeroingState& s, uint32_t iterations, const PairSet& pairs,
                                      const ExpressionBuilder& local_index) {
  StatementList lets;
  for (const ElementIndexPair& pair : pairs) {
    const Symbol name = s.index_names.at(pair);
    const AstExpression* value = local_index();
    // The caller keeps the index below iterations, so a modulo of that size would change nothing
    // and is left out. With 12 iterations, {12, 4} becomes index / 4 and {4, 1} becomes index % 4.
    if (pair.modulo < iterations) value = Binary(s, BinaryOp::kModulo, value, U32(s, pair.modulo));
    if (pair.divisor != 1) value = Binary(s, BinaryOp::kDivide, value, U32(s, pair.divisor));
    lets.Push(MakeDeclStatement(s.b, MakeLet(s.b, name, s.b.Expr(Source{}, "u32"), value)));
  }
  return lets;
}

std::optional<BuiltinValue> BuiltinOf(std::span<const AstAttribute* const> attributes) {
  for (const AstAttribute* attribute : attributes) {
    const auto* builtin = CastTo<AstBuiltinAttribute>(attribute);
    const auto* name = builtin ? CastTo<AstIdentifierExpression>(builtin->expression()) : nullptr;
    if (name) return ParseBuiltinValue(name->identifier()->symbol().name);
  }
  return std::nullopt;
}

// The entry point's local invocation index, adding a parameter for it when it has none.
ExpressionBuilder LocalIndex(WorkgroupZeroingState& s, const AstFunction* entry) {
  // A direct parameter is returned at once, while a structure member is only remembered, so a
  // direct parameter further on still takes precedence.
  ExpressionBuilder found;
  for (const AstParameter* parameter : entry->parameters()) {
    const Symbol name = DestinationSymbol(s, parameter->name()->symbol());
    if (BuiltinOf(parameter->attributes()) == BuiltinValue::kLocalInvocationIndex) {
      return [&s, name]() -> const AstExpression* { return MakeIdentifierExpression(s.b, name); };
    }
    const auto* semantic = s.source.Semantics().GetAs<SemanticParameter>(parameter);
    const auto* structure = semantic ? CastTo<StructType>(semantic->type) : nullptr;
    if (!structure) continue;
    for (const StructTypeMember* member : structure->members()) {
      if (member->attributes().builtin != static_cast<uint32_t>(BuiltinValue::kLocalInvocationIndex)) continue;
      const Symbol member_name = DestinationSymbol(s, member->name());
      found = [&s, name, member_name]() -> const AstExpression* {
        return s.b.Create<AstMemberAccessorExpression>(Source{}, MakeIdentifierExpression(s.b, name),
                                                       MakeIdentifier(s.b, member_name));
      };
      break;
    }
  }
  if (found) return found;
  // WGSL allows a builtin input only once per entry point, so a parameter is added only when the
  // search found none. The unique symbol keeps it from clashing with a name in use.
  const Symbol name = s.b.Symbols().NewUniqueSymbol(BuiltinValueName(BuiltinValue::kLocalInvocationIndex));
  AttributeList attributes;
  attributes.Push(s.b.Create<AstBuiltinAttribute>(
      Source{}, s.b.Expr(Source{}, BuiltinValueName(BuiltinValue::kLocalInvocationIndex))));
  const AstParameter* added =
      s.b.Create<AstParameter>(Source{}, MakeIdentifier(s.b, name), s.b.Expr(Source{}, "u32"), std::move(attributes));
  // The clone context adds the parameter to the cloned signature; the builder returned below can
  // name it already.
  s.clone.InsertBack(entry->parameters(), [added]() -> const AstNode* { return added; });
  return [&s, name]() -> const AstExpression* { return MakeIdentifierExpression(s.b, name); };
}

// True when the entry point got zeroing code.
bool ZeroWorkgroupMemoryOfEntryPoint(WorkgroupZeroingState& s, const AstFunction* entry) {
  const auto* function = s.source.Semantics().GetAs<SemanticFunction>(entry);
  if (!function) return false;
  const AstWorkgroupAttribute* size = nullptr;
  for (const AstAttribute* attribute : entry->attributes()) {
    if ((size = CastTo<AstWorkgroupAttribute>(attribute))) break;
  }
  ComputeWorkgroupInvocationCount(s, size, function->workgroup_size);
  for (const SemanticGlobalVariable* variable : function->transitively_referenced_globals) {
    if (variable->address_space != AddressSpace::kWorkgroup) continue;
    const Symbol name = DestinationSymbol(s, variable->declaration->name()->symbol());
    AccessBuilder root = [&s, name](uint32_t values) -> ZeroTargetAccess {
      return {MakeIdentifierExpression(s.b, name), values, {}};
    };
    // Leaving before LocalIndex and the inserts means that a failed walk adds neither a parameter
    // nor partial zeroing to the entry point.
    if (!EmitZeroingSteps(s, TypeManager::UnwrapReference(variable->type), root)) return false;
  }
  if (s.steps.empty()) return false;
  const ExpressionBuilder local_index = LocalIndex(s, entry);
  std::vector<uint32_t> counts;
  // The groups point into s.steps, so no step may be added from here on.
  std::unordered_map<uint32_t, std::vector<const ZeroingStep*>> groups;
  for (const ZeroingStep& step : s.steps) {
    auto& group = groups[step.iterations];
    // An empty group marks the first step with this number, which keeps counts free of duplicates.
    if (group.empty()) counts.push_back(step.iterations);
    group.push_back(&step);
  }
  // Smaller groups come first, and the output does not depend on the order of the hash map.
  std::sort(counts.begin(), counts.end());
  const auto body = entry->body()->statements();
  const uint32_t invocations = s.constant_invocations;
  for (const uint32_t n : counts) {
    PairSet pairs;
    for (const ZeroingStep* step : groups[n]) {
      for (const ElementIndexPair& pair : step->pairs) AddPair(pairs, pair);
    }
    const AstStatement* group = nullptr;
    // More values than invocations need a loop, and so does a count that is unknown here. With n =
    // 100 and 64 invocations, invocation 5 clears 5 and 69, while invocation 40 clears only 40
    // because 104 is past the end.
    if (invocations == 0 || n > invocations) {
      const Symbol index = s.b.Symbols().NewUniqueSymbol("idx");
      const auto name = [&s, index]() -> const AstExpression* { return MakeIdentifierExpression(s.b, index); };
      // The lets depend on the loop variable, so they go inside the loop body.
      StatementList statements = DeclareElementIndexLets(s, n, pairs, name);
      for (const ZeroingStep* step : groups[n]) statements.Push(step->statement);
      // Stepping by the number of invocations from distinct starting points gives each index value
      // to exactly one invocation.
      const AstExpression* stride = invocations ? U32(s, invocations) : s.invocation_count();
      const AstStatement* initializer =
          MakeDeclStatement(s.b, MakeVar(s.b, index, s.b.Expr(Source{}, "u32"), local_index()));
      const AstStatement* increment =
          s.b.Create<AstAssignmentStatement>(Source{}, name(), Binary(s, BinaryOp::kAdd, name(), stride));
      group = s.b.Create<AstForLoopStatement>(Source{}, initializer, Binary(s, BinaryOp::kLessThan, name(), U32(s, n)),
                                              increment, MakeBlock(s.b, std::move(statements)), AttributeList{});
    } else {
      StatementList statements = DeclareElementIndexLets(s, n, pairs, local_index);
      for (const ZeroingStep* step : groups[n]) statements.Push(step->statement);
      const AstBlockStatement* block = MakeBlock(s.b, std::move(statements));
      // When n equals the number of invocations, each has one value and needs no test. When n is
      // smaller, the guard keeps out local indices past the end: with n = 1, only invocation 0
      // writes.
      group = n < invocations ? static_cast<const AstStatement*>(
                                    MakeIf(s.b, Binary(s, BinaryOp::kLessThan, local_index(), U32(s, n)), block, nullptr))
                              : block;
    }
    // This needs the clone context to keep the order of front insertions, so that the groups
    // precede the barrier inserted after them.
    s.clone.InsertFront(body, [group]() -> const AstNode* { return group; });
  }
  // The barrier makes every invocation wait until the whole workgroup has finished zeroing.
  // Without it, one could read an element that another has yet to clear, or have its own write
  // wiped by a late zero.
  const auto* barrier = s.b.Create<AstCallStatement>(
      Source{}, s.b.Create<AstCallExpression>(Source{}, s.b.Expr(Source{}, "workgroupBarrier"), ExpressionList{}));
  s.clone.InsertFront(body, [barrier]() -> const AstNode* { return barrier; });
  return true;
}

}  // namespace

TransformResult WorkgroupMemoryZeroing::Apply(const ShaderProgram& source, const TransformDataSet&,
                                              TransformDataSet&) const {
  bool uses_workgroup = false;
  for (const AstFunction* f : source.Module().functions()) {
    // Only compute entry points are examined; a program in which none of them references a
    // workgroup variable is skipped.
    if (f->Stage() != PipelineStage::kCompute) continue;
    const auto* function = source.Semantics().GetAs<SemanticFunction>(f);
    if (!function) continue;
    for (const SemanticGlobalVariable* v : function->transitively_referenced_globals) {
      uses_workgroup = uses_workgroup || v->address_space == AddressSpace::kWorkgroup;
    }
  }
  if (!uses_workgroup) return TransformResult::Skip();
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  for (const AstFunction* f : source.Module().functions()) {
    if (f->Stage() != PipelineStage::kCompute) continue;
    WorkgroupZeroingState state{source, destination, clone};
    ZeroWorkgroupMemoryOfEntryPoint(state, f);
  }
  // Must follow the loop, since cloning the module is what carries the registered inserts into the
  // new function bodies and parameter lists.
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
