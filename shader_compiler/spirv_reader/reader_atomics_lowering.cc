// The atomics lowering of the SPIR-V reader. The reader writes each atomic instruction as a call
// of a body-less stub function marked with the builtin it stands for. This pass walks back from the
// pointer argument of every stub call to the variable it points into, through address-of and
// indirection, indexing, member accesses and pointer lets, and makes atomic what it passes:
// the variable's type, and in a struct, the members reached (the struct gets an atomic copy, named
// after it, that the variable uses). The stub calls become the builtin calls, the stubs go, and
// every other load or store of an atomic location becomes atomicLoad or atomicStore.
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

// Lowers atomic stubs in two phases. A worklist, seeded with the first arguments of the stub
// calls, fills `atomic_variables_` and `records_`. Then replacement, insertion and removal rules
// are registered on `clone_`, and cloning the module into `b_` yields the rewritten program, which
// is resolved again. The worklist has to be empty before the struct copies and the load and store
// rewrites are set up, because both treat those two sets as final. The source program is only
// read: the rules consult its semantic information while they build nodes in the destination.
constexpr std::string_view kAtomicSuffix = "_atomic";

// What is known of one structure type on an atomic access path. `members` holds the indices of the
// members reached; a member outside the set keeps its plain type in the copy.
struct StructRecord {
  Symbol name;  // of the atomic copy; invalid until made
  std::unordered_set<uint32_t> members;
};

// Holds the state of one run over one program. `Run` moves `b_` into its result, so an instance
// serves for a single run.
class AtomicsState {
 public:
  explicit AtomicsState(const ShaderProgram& source) : source_(source), clone_(&b_, source.program_id()) {
    CloneAtomicStubMarks(clone_);
  }

  TransformResult Run() {
    const SemanticTable& semantics = source_.Semantics();
    // The stubs and their calls.
    std::unordered_map<const AstFunction*, const AtomicStubAttribute*> stubs;
    for (const AstFunction* function : source_.Module().functions()) {
      for (const AstAttribute* attribute : function->attributes()) {
        if (const auto* mark = CastTo<AtomicStubAttribute>(attribute)) stubs.emplace(function, mark);
      }
    }
    if (stubs.empty()) return TransformResult::Skip();
    std::vector<std::pair<const AstCallExpression*, const AtomicStubAttribute*>> calls;
    // The scan covers the flat list of nodes, so a call is found however deeply it is nested in a
    // statement. Nodes that are not calls, and calls whose target is not a declared function, are
    // passed over.
    for (size_t i = 0; i < source_.NodeCount(); ++i) {
      const auto* call = CastTo<AstCallExpression>(source_.NodeAt(i));
      if (!call) continue;
      const auto* call_semantic = semantics.GetAs<SemanticCall>(call);
      const auto* target = call_semantic ? CastTo<SemanticFunction>(call_semantic->target) : nullptr;
      if (!target) continue;
      // Stubs are matched by their declaration node and not by name.
      const auto stub = stubs.find(target->declaration);
      if (stub == stubs.end()) continue;
      calls.emplace_back(call, stub->second);
      // The first argument is the pointer to the memory. The remaining arguments are operand
      // values and do not affect which memory becomes atomic.
      if (!call->arguments().empty()) work_.push_back(semantics.GetAs<SemanticValueExpression>(call->arguments()[0]));
    }
    while (!work_.empty()) {
      const SemanticValueExpression* next = work_.back();
      work_.pop_back();
      MarkAtomicAccessPath(next);
    }
    // The structs' atomic copies follow the structs.
    for (const AstTypeDecl* declaration : source_.Module().type_decls()) {
      const auto* structure = CastTo<AstStruct>(declaration);
      if (!structure) continue;
      const auto* semantic = semantics.GetAs<SemanticStruct>(structure);
      // A structure without a record was not reached and gets no copy. One with a record also
      // keeps its original, so variables that no stub reaches go on using the plain type.
      if (!semantic || !records_.count(semantic->type)) continue;
      clone_.InsertAfter(CloneContext::GlobalList(source_.Module()), structure,
                         CloneContext::NodeBuilder([this, structure]() -> const AstNode* {
                           return ForkAtomicStruct(structure);
                         }));
    }
    for (const auto& [call, mark] : calls) ReplaceStubCall(call, mark->builtin);
    // Stubs go even when nothing calls them. The calls that did name them have their own
    // replacement rules by now.
    for (const auto& [function, mark] : stubs) clone_.Remove(CloneContext::GlobalList(source_.Module()), function);
    CollectAtomicLoadsAndStores();
    clone_.CloneSymbolsOf(source_.Symbols());
    clone_.CloneModule(source_.Module());
    return ResolveTransformResult(std::move(b_));
  }

 private:
  void Queue(const SemanticValueExpression* expression) {
    if (expression) work_.push_back(expression);
  }

  // Finds or creates the record, choosing the copy's name on first use. Type rewrites and
  // `ForkAtomicStruct` both take the name from here, so they agree on it: `S` gives `S_atomic`,
  // made unique if that name is taken.
  StructRecord& AtomicStructName(const StructType* structure) {
    StructRecord& record = records_[structure];
    if (!record.name.IsValid()) {
      record.name = b_.Symbols().NewUniqueSymbol(SymbolName(structure->name()) + std::string(kAtomicSuffix));
    }
    return record;
  }

  // Takes one step along the path and queues the next. For `&s.b[2]`, the address-of queues
  // `s.b[2]`, the index queues `s.b`, the member access records `b` for the type of `s` and queues
  // `s`, and the variable then has its declared type replaced.
  void MarkAtomicAccessPath(const SemanticValueExpression* expression) {
    const SemanticTable& semantics = source_.Semantics();
    if (const auto* load = CastTo<SemanticLoad>(expression)) expression = load->reference;
    if (const auto* user = CastTo<SemanticVariableUser>(expression)) {
      const SemanticVariable* variable = user->variable;
      const AstVariable* declaration = variable->declaration;
      // A declaration without a written type, such as an inferred pointer let, has no type
      // expression to replace and stays out of `atomic_variables_`. The insert fails for a
      // variable seen before, so its type gets one rule however many stub calls reach it.
      if (declaration->type() && atomic_variables_.insert(variable).second) {
        const ShaderType* type = variable->type;
        const AstExpression* written = declaration->type();
        // After an internal error the copy keeps the plain type, so that it stays well formed.
        clone_.Replace(written, [this, type, written]() -> const AstNode* {
          const AstExpression* atomic = AtomicTypeFor(type);
          return atomic ? atomic : clone_.CloneSkippingOwnRule(written);
        });
      }
      // A pointer let only names memory declared elsewhere. After `let p = &s.a;`, an access
      // through `p` has to mark `s` as well, so the walk continues in the initializer.
      if (declaration->initializer()) Queue(semantics.GetAs<SemanticValueExpression>(declaration->initializer()));
      return;
    }
    if (const auto* member = CastTo<SemanticStructMemberAccess>(expression)) {
      // Recording the member is not enough: whatever holds the structure must switch to the atomic
      // copy too, so the walk goes on with the object.
      AtomicStructName(member->member->structure->type).members.insert(member->member->member->index());
      Queue(member->object);
      return;
    }
    if (const auto* index = CastTo<SemanticIndexAccessor>(expression)) {
      // The index value is no part of the path; only the indexed object is followed.
      Queue(index->object);
      return;
    }
    if (const auto* unary = CastTo<AstUnaryOpExpression>(expression->declaration)) {
      Queue(semantics.GetAs<SemanticValueExpression>(unary->operand()));
    }
  }

  const AstExpression* Templated(std::string_view name, ExpressionList arguments) {
    return b_.Expr(b_.TemplatedIdent(Source{}, name, std::move(arguments)));
  }

  // Rebuilds a type with its integer scalars made atomic: `array<u32, 4>` becomes
  // `array<atomic<u32>, 4>`, and a pointer to `S` becomes a pointer to `S_atomic` in the same
  // address space. A structure is only named here; `ForkAtomicStruct` decides which of its members
  // change. A type class without an atomic form raises an internal error and gives null.
  const AstExpression* AtomicTypeFor(const ShaderType* type) {
    if (!type) {
      SHC_ICE() << "atomic type of no type";
      return nullptr;
    }
    if (IsInstanceOf<I32Type>(type) || IsInstanceOf<U32Type>(type)) {
      ExpressionList arguments;
      arguments.Push(TypeExpressionFor(clone_, type));
      return Templated("atomic", std::move(arguments));
    }
    if (const auto* structure = CastTo<StructType>(type)) {
      return b_.Expr(b_.Create<AstIdentifier>(Source{}, AtomicStructName(structure).name));
    }
    if (const auto* array = CastTo<ArrayType>(type)) {
      ExpressionList arguments;
      arguments.Push(AtomicTypeFor(array->element()));
      // An array without a constant count, such as a runtime-sized one, is written with its
      // element type alone.
      if (const std::optional<uint32_t> count = array->ConstantCount()) {
        arguments.Push(b_.Create<AstIntLiteral>(Source{}, int64_t{*count}, IntSuffix::kNone));
      }
      return Templated("array", std::move(arguments));
    }
    if (const auto* pointer = CastTo<PointerType>(type)) {
      ExpressionList arguments;
      arguments.Push(b_.Expr(Source{}, AddressSpaceName(pointer->address_space())));
      arguments.Push(AtomicTypeFor(pointer->store_type()));
      if (pointer->access() != Access::kUndefined) arguments.Push(b_.Expr(Source{}, AccessName(pointer->access())));
      return Templated("ptr", std::move(arguments));
    }
    if (const auto* reference = CastTo<ReferenceType>(type)) return AtomicTypeFor(reference->store_type());
    SHC_ICE() << "no atomic form of the type class " << type->ClassName();
    return nullptr;
  }

  // Copies the members in order and changes only the recorded ones. If `S` has `a: u32` and `b:
  // array<u32, 4>` and the stubs reach only `b`, the copy keeps `a: u32` and declares `b:
  // array<atomic<u32>, 4>`. Attributes of the structure and its members are carried over, so
  // explicit layout is kept.
  const AstStruct* ForkAtomicStruct(const AstStruct* structure) {
    const auto* semantic = source_.Semantics().GetAs<SemanticStruct>(structure);
    // `AtomicTypeFor` may add records for nested structures while this reference is held. That is
    // allowed because `std::unordered_map` keeps references to its elements valid when it
    // rehashes.
    StructRecord& record = AtomicStructName(semantic->type);
    StructMemberList members;
    for (size_t i = 0; i < structure->members().size(); ++i) {
      const AstStructMember* member = structure->members()[i];
      if (record.members.count(static_cast<uint32_t>(i)) == 0) {
        members.Push(clone_.Clone(member));
        continue;
      }
      AttributeList attributes;
      for (const AstAttribute* attribute : member->attributes()) attributes.Push(clone_.Clone(attribute));
      const AstIdentifier* name = b_.Create<AstIdentifier>(Source{}, clone_.CloneSymbol(member->name()->symbol()));
      const AstExpression* type = AtomicTypeFor(semantic->members[i]->member->type());
      if (!type) type = clone_.Clone(member->type());
      members.Push(b_.Create<AstStructMember>(Source{}, name, type, std::move(attributes)));
    }
    AttributeList attributes;
    for (const AstAttribute* attribute : structure->attributes()) attributes.Push(clone_.Clone(attribute));
    return b_.Create<AstStruct>(Source{}, b_.Create<AstIdentifier>(Source{}, record.name), std::move(members),
                                std::move(attributes));
  }

  void ReplaceStubCall(const AstCallExpression* call, BuiltinFn builtin) {
    clone_.Replace(call, [this, call, builtin]() -> const AstNode* {
      ExpressionList arguments;
      // Cloning applies the other rules, so an atomic location loaded inside an operand is
      // rewritten as well.
      for (const AstExpression* argument : call->arguments()) arguments.Push(clone_.Clone(argument));
      const AstExpression* replaced = b_.Create<AstCallExpression>(
          Source{}, b_.Expr(Source{}, BuiltinFnName(builtin)), std::move(arguments));
      if (builtin == BuiltinFn::kAtomicCompareExchangeWeak) {
        // The stub gave the old value; the builtin gives it with the exchanged flag.
        replaced = b_.Create<AstMemberAccessorExpression>(Source{}, replaced, b_.Ident(Source{}, "old_value"));
      }
      return replaced;
    });
  }

  // Whether the location `reference` names is atomic: it is rooted at an atomic variable, holds an
  // integer scalar, and every struct member on its way is one made atomic.
  bool IsAtomicLocation(const SemanticValueExpression* reference) const {
    const auto* type = CastTo<ReferenceType>(reference->type);
    if (!type || !IsInstanceOfAny<I32Type, U32Type>(type->store_type())) return false;
    if (!reference->root_identifier || atomic_variables_.count(reference->root_identifier) == 0) return false;
    // Walks from the outermost accessor inward. For `s.b[2]`, the index steps to `s.b`, whose
    // member must be in the record of its structure, and then to `s`, where the walk stops. For
    // `s.a` with only `b` recorded, the answer is false although `s` itself is an atomic variable.
    for (const SemanticValueExpression* at = reference; at;) {
      if (const auto* member = CastTo<SemanticStructMemberAccess>(at)) {
        const auto record = records_.find(member->member->structure->type);
        if (record == records_.end() || record->second.members.count(member->member->member->index()) == 0) {
          return false;
        }
        at = member->object;
      } else if (const auto* index = CastTo<SemanticIndexAccessor>(at)) {
        at = index->object;
      } else {
        break;
      }
    }
    return true;
  }

  void CollectAtomicLoadsAndStores() {
    const SemanticTable& semantics = source_.Semantics();
    for (size_t i = 0; i < source_.NodeCount(); ++i) {
      const AstNode* node = source_.NodeAt(i);
      if (const auto* load = semantics.GetAs<SemanticLoad>(node)) {
        if (!IsAtomicLocation(load->reference)) continue;
        const AstExpression* reference = load->reference->declaration;
        // The rule belongs to the expression that its callback clones, so the clone has to skip
        // that rule or it would call itself without end. A read of `x` becomes `atomicLoad(&x)`.
        clone_.Replace(reference, [this, reference]() -> const AstNode* {
          const AstExpression* address = b_.Create<AstUnaryOpExpression>(
              Source{}, UnaryOp::kAddressOf, clone_.CloneSkippingOwnRule(reference));
          return b_.Create<AstCallExpression>(Source{}, b_.Expr(Source{}, BuiltinFnName(BuiltinFn::kAtomicLoad)),
                                              ExpressionList{address});
        });
        continue;
      }
      const auto* assignment = CastTo<AstAssignmentStatement>(node);
      if (!assignment) continue;
      const auto* target = semantics.GetAs<SemanticValueExpression>(assignment->lhs());
      if (!target || !IsAtomicLocation(target)) continue;
      // The right side is cloned with all rules in force: when `x` and `y` are both atomic, `x = y
      // + 1` becomes `atomicStore(&x, atomicLoad(&y) + 1)`.
      clone_.Replace(assignment, [this, assignment]() -> const AstNode* {
        const AstExpression* address = b_.Create<AstUnaryOpExpression>(
            Source{}, UnaryOp::kAddressOf, clone_.CloneSkippingOwnRule(assignment->lhs()));
        const auto* call = b_.Create<AstCallExpression>(
            Source{}, b_.Expr(Source{}, BuiltinFnName(BuiltinFn::kAtomicStore)),
            ExpressionList{address, clone_.Clone(assignment->rhs())});
        return b_.Create<AstCallStatement>(Source{}, call);
      });
    }
  }

  const ShaderProgram& source_;
  // Declared before `clone_`, whose constructor takes its address; members are initialized in
  // declaration order.
  ProgramBuilder b_;
  CloneContext clone_;
  std::vector<const SemanticValueExpression*> work_;
  std::unordered_map<const StructType*, StructRecord> records_;
  // Holds just the variables whose written type was replaced. `IsAtomicLocation` looks up root
  // variables here.
  std::unordered_set<const SemanticVariable*> atomic_variables_;
};

}  // namespace

TransformResult ReaderAtomicsLowering::Apply(const ShaderProgram& source, const TransformDataSet&,
                                             TransformDataSet&) const {
  AtomicsState state(source);
  return state.Run();
}

}  // namespace shc
