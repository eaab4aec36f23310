#ifndef SHADER_COMPILER_SEM_NODE_H_
#define SHADER_COMPILER_SEM_NODE_H_

// The semantic nodes: what resolution learns about the syntax tree (types, values, what each name
// refers to, the statements' behaviours). One node per resolved syntax node, recorded in the
// program's SemanticTable under the syntax node's id; nodes are owned by the program's builder.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "shader_compiler/ast/node.h"
#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/castable.h"
#include "shader_compiler/core/type.h"
#include "shader_compiler/overload/table.h"

namespace shc {

class SemanticCompoundStatement;
class SemanticFunction;

// Rule severities in force at a place of the program, one entry per rule (innermost setting).
using RuleSeverities = std::vector<DiagnosticControl>;
class SemanticVariable;
class SemanticVariableUser;
class SemanticValueExpression;

// How a statement can end: a bit set of these.
using StatementBehaviors = uint32_t;
inline constexpr StatementBehaviors kBehaviorReturn = 1;
inline constexpr StatementBehaviors kBehaviorBreak = 2;
inline constexpr StatementBehaviors kBehaviorContinue = 4;
inline constexpr StatementBehaviors kBehaviorNext = 8;

class SemanticNode : public Castable<SemanticNode, CastableObject> {
  SHC_CLASS_INFO(SemanticNode, CastableObject);

 public:
  virtual ~SemanticNode() = default;

 protected:
  SemanticNode() = default;
};

// --- Statements ------------------------------------------------------------------------------

class SemanticStatement : public Castable<SemanticStatement, SemanticNode> {
  SHC_CLASS_INFO(SemanticStatement, SemanticNode);

 public:
  SemanticStatement(const AstNode* declaration, const SemanticCompoundStatement* parent,
                    const SemanticFunction* function)
      : declaration(declaration), parent(parent), function(function) {}

  const AstNode* declaration;
  const SemanticCompoundStatement* parent;
  const SemanticFunction* function;
  StatementBehaviors behaviors = kBehaviorNext;
  // False when no path of the enclosing statement list reaches this statement.
  bool is_reachable = true;
  // The rule severities of the diagnostic-filter scope the statement was resolved in.
  std::shared_ptr<const RuleSeverities> severities;
};

class SemanticCompoundStatement : public Castable<SemanticCompoundStatement, SemanticStatement> {
  SHC_CLASS_INFO(SemanticCompoundStatement, SemanticStatement);

 public:
  SemanticCompoundStatement(const AstNode* declaration, const SemanticCompoundStatement* parent, const SemanticFunction* function)
      : Castable(declaration, parent, function) {}
  std::vector<const SemanticVariable*> locals;
};

// A loop's body block, with what the continue-bypass rule needs: the body's declarations by name
// with the index of their statement, and the first continue statement with its index.
class SemanticLoopBodyBlock final : public Castable<SemanticLoopBodyBlock, SemanticCompoundStatement> {
  SHC_CLASS_INFO(SemanticLoopBodyBlock, SemanticCompoundStatement);

 public:
  SemanticLoopBodyBlock(const AstNode* declaration, const SemanticCompoundStatement* parent, const SemanticFunction* function)
      : Castable(declaration, parent, function) {}
  struct Declaration {
    Symbol name;
    const AstVariable* declaration;
    size_t index;
  };
  std::vector<Declaration> declarations;
  const AstNode* first_continue = nullptr;
  size_t first_continue_index = 0;
};

// A loop's continuing block; it lies inside the loop's body block.
class SemanticContinuingBlock final : public Castable<SemanticContinuingBlock, SemanticCompoundStatement> {
  SHC_CLASS_INFO(SemanticContinuingBlock, SemanticCompoundStatement);

 public:
  SemanticContinuingBlock(const AstNode* declaration, const SemanticCompoundStatement* parent, const SemanticFunction* function)
      : Castable(declaration, parent, function) {}
};

class SemanticBlockStatement final : public Castable<SemanticBlockStatement, SemanticCompoundStatement> {
  SHC_CLASS_INFO(SemanticBlockStatement, SemanticCompoundStatement);

 public:
  SemanticBlockStatement(const AstNode* declaration, const SemanticCompoundStatement* parent, const SemanticFunction* function)
      : Castable(declaration, parent, function) {}
};

class SemanticIfStatement final : public Castable<SemanticIfStatement, SemanticCompoundStatement> {
  SHC_CLASS_INFO(SemanticIfStatement, SemanticCompoundStatement);

 public:
  SemanticIfStatement(const AstNode* declaration, const SemanticCompoundStatement* parent, const SemanticFunction* function)
      : Castable(declaration, parent, function) {}
  const SemanticValueExpression* condition = nullptr;
};

class SemanticLoopStatement final : public Castable<SemanticLoopStatement, SemanticCompoundStatement> {
  SHC_CLASS_INFO(SemanticLoopStatement, SemanticCompoundStatement);

 public:
  SemanticLoopStatement(const AstNode* declaration, const SemanticCompoundStatement* parent, const SemanticFunction* function)
      : Castable(declaration, parent, function) {}
};

class SemanticForLoopStatement final : public Castable<SemanticForLoopStatement, SemanticCompoundStatement> {
  SHC_CLASS_INFO(SemanticForLoopStatement, SemanticCompoundStatement);

 public:
  SemanticForLoopStatement(const AstNode* declaration, const SemanticCompoundStatement* parent, const SemanticFunction* function)
      : Castable(declaration, parent, function) {}
  const SemanticValueExpression* condition = nullptr;  // null without a condition
};

class SemanticWhileStatement final : public Castable<SemanticWhileStatement, SemanticCompoundStatement> {
  SHC_CLASS_INFO(SemanticWhileStatement, SemanticCompoundStatement);

 public:
  SemanticWhileStatement(const AstNode* declaration, const SemanticCompoundStatement* parent, const SemanticFunction* function)
      : Castable(declaration, parent, function) {}
  const SemanticValueExpression* condition = nullptr;
};

class SemanticCaseSelector final : public Castable<SemanticCaseSelector, SemanticNode> {
  SHC_CLASS_INFO(SemanticCaseSelector, SemanticNode);

 public:
  SemanticCaseSelector(const AstCaseSelector* declaration, const ConstantValue* value)
      : declaration(declaration), value(value) {}
  const AstCaseSelector* declaration;
  const ConstantValue* value;  // null for `default`
};

class SemanticCaseStatement final : public Castable<SemanticCaseStatement, SemanticCompoundStatement> {
  SHC_CLASS_INFO(SemanticCaseStatement, SemanticCompoundStatement);

 public:
  SemanticCaseStatement(const AstNode* declaration, const SemanticCompoundStatement* parent, const SemanticFunction* function)
      : Castable(declaration, parent, function) {}
  const SemanticBlockStatement* body = nullptr;
  std::vector<const SemanticCaseSelector*> selectors;
};

class SemanticSwitchStatement final : public Castable<SemanticSwitchStatement, SemanticCompoundStatement> {
  SHC_CLASS_INFO(SemanticSwitchStatement, SemanticCompoundStatement);

 public:
  SemanticSwitchStatement(const AstNode* declaration, const SemanticCompoundStatement* parent, const SemanticFunction* function)
      : Castable(declaration, parent, function) {}
  std::vector<const SemanticCaseStatement*> cases;
};

class SemanticBreakIfStatement final : public Castable<SemanticBreakIfStatement, SemanticStatement> {
  SHC_CLASS_INFO(SemanticBreakIfStatement, SemanticStatement);

 public:
  SemanticBreakIfStatement(const AstNode* declaration, const SemanticCompoundStatement* parent, const SemanticFunction* function)
      : Castable(declaration, parent, function) {}
  const SemanticValueExpression* condition = nullptr;
};

// --- Functions --------------------------------------------------------------------------------

class SemanticParameter;

class SemanticGlobalVariable;

// One dimension of `@workgroup_size`: its value, or unknown until pipeline creation when the
// argument is an override expression. Every dimension starts as {1, known}.
struct WorkgroupSizeEntry {
  uint32_t value = 1;
  bool known = true;
  bool operator==(const WorkgroupSizeEntry&) const = default;
};
using WorkgroupSizeValues = std::array<WorkgroupSizeEntry, 3>;

class SemanticBuiltinFn;
class SemanticCall;

// A list of what a function reaches through its calls, worked out from the function's own uses
// and its callees' on first read and kept. Reads from several threads are safe once the function
// has resolved; the resolver drops a kept list when it records another use.
template <typename T>
class ReachedList {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;

  explicit ReachedList(const SemanticFunction* owner) : owner_(owner) {}
  ReachedList(const ReachedList&) = delete;
  ReachedList& operator=(const ReachedList&) = delete;
  ~ReachedList() { delete cache_.load(std::memory_order_relaxed); }

  const std::vector<T>& Get() const {
    if (const std::vector<T>* kept = cache_.load(std::memory_order_acquire)) return *kept;
    return Compute();
  }
  operator const std::vector<T>&() const { return Get(); }
  const_iterator begin() const { return Get().begin(); }
  const_iterator end() const { return Get().end(); }
  size_t size() const { return Get().size(); }
  bool empty() const { return Get().empty(); }
  T operator[](size_t i) const { return Get()[i]; }
  friend bool operator==(const ReachedList& a, const std::vector<T>& b) { return a.Get() == b; }

  // Forgets the kept list (single-threaded, while the owner resolves).
  void Reset() { delete cache_.exchange(nullptr, std::memory_order_acq_rel); }

 private:
  const std::vector<T>& Compute() const;

  const SemanticFunction* owner_;
  mutable std::atomic<std::vector<T>*> cache_{nullptr};
};

template <>
const std::vector<const SemanticFunction*>& ReachedList<const SemanticFunction*>::Compute() const;
template <>
const std::vector<const SemanticGlobalVariable*>& ReachedList<const SemanticGlobalVariable*>::Compute() const;

class SemanticFunction final : public Castable<SemanticFunction, SemanticNode> {
  SHC_CLASS_INFO(SemanticFunction, SemanticNode);

 public:
  explicit SemanticFunction(const AstFunction* declaration) : declaration(declaration) {}

  const AstFunction* declaration;
  std::vector<const SemanticParameter*> parameters;
  const ShaderType* return_type = nullptr;  // null: returns nothing
  const SemanticStatement* discard = nullptr;
  std::vector<const AstAttribute*> attributes;
  // The rule severities of the function's diagnostic-filter scope.
  std::shared_ptr<const RuleSeverities> severities;
  WorkgroupSizeValues workgroup_size;
  std::optional<uint32_t> return_location;
  std::optional<uint32_t> return_index;
  // How a call of the function ends: its body's behaviours with return turned into next.
  StatementBehaviors behaviors = kBehaviorNext;
  const SemanticCompoundStatement* body = nullptr;
  // What the body uses, in resolution order: each module-scope variable or override at its first
  // reference (`callee` null), and the callee of each user-function call.
  struct Use {
    const SemanticFunction* callee = nullptr;
    const SemanticGlobalVariable* global = nullptr;
  };
  std::vector<Use> uses;
  void AddUse(Use use) {
    uses.push_back(use);
    transitively_referenced_globals.Reset();
    called_functions.Reset();
  }
  // Module-scope variables and overrides the function uses itself, and with those its callees use
  // too (each callee's at its first call); first use first, each once.
  std::vector<const SemanticGlobalVariable*> directly_referenced_globals;
  ReachedList<const SemanticGlobalVariable*> transitively_referenced_globals{this};
  // The user functions the body calls, each followed by those it calls in turn; each once.
  ReachedList<const SemanticFunction*> called_functions{this};
  // The builtin overloads the body calls itself, each once, and its builtin calls in order.
  std::vector<const SemanticBuiltinFn*> called_builtins;
  std::vector<const SemanticCall*> builtin_calls;
  // The user-function calls the body makes, in resolution order.
  std::vector<const SemanticCall*> user_calls;
  // The texture and sampler variables each texture builtin call uses (sampler null when it takes
  // none; storage textures are not recorded), each use once, in call order. A call of a user
  // function adds the callee's uses at that point, with the callee's parameters replaced by the
  // variables the call passes for them.
  struct TextureSamplerUse {
    const SemanticVariable* texture;
    const SemanticVariable* sampler;
    bool operator==(const TextureSamplerUse&) const = default;
  };
  std::vector<TextureSamplerUse> texture_sampler_uses;
  // The entry points that reach this function through calls (filled when each entry point resolves).
  mutable std::vector<const SemanticFunction*> ancestor_entry_points;
};

// --- Variables ---------------------------------------------------------------------------------

class SemanticVariable : public Castable<SemanticVariable, SemanticNode> {
  SHC_CLASS_INFO(SemanticVariable, SemanticNode);

 public:
  const AstVariable* declaration = nullptr;
  // The store type; the users of a `var` see a reference to it.
  const ShaderType* type = nullptr;
  AddressSpace address_space = AddressSpace::kUndefined;
  Access access = Access::kUndefined;
  const ConstantValue* initial_value = nullptr;
  const SemanticValueExpression* initializer = nullptr;
  // The stage a use of the variable is evaluated at: constant for const, override for override
  // declarations, runtime for the rest.
  EvaluationStage stage = EvaluationStage::kRuntime;
  // Every expression that names the variable, in resolution order (appended while resolving).
  mutable std::vector<const SemanticVariableUser*> users;

 protected:
  explicit SemanticVariable(const AstVariable* declaration) : declaration(declaration) {}
};

struct ResourceBinding {
  uint32_t group = 0;
  uint32_t binding = 0;
  bool operator==(const ResourceBinding&) const = default;
};
struct ResourceBindingHash {
  size_t operator()(const ResourceBinding& b) const { return (size_t{b.group} << 32 | b.binding) * 0x9E3779B97F4A7C15ull; }
};

// The binding points of one texture and the sampler it is used with (sampler first).
struct MergedBindingKey {
  ResourceBinding sampler;
  ResourceBinding texture;
  bool operator==(const MergedBindingKey&) const = default;
};
struct MergedBindingKeyHash {
  size_t operator()(const MergedBindingKey& key) const {
    const ResourceBindingHash hash;
    return hash(key.sampler) * 31 + hash(key.texture);
  }
};

class SemanticGlobalVariable final : public Castable<SemanticGlobalVariable, SemanticVariable> {
  SHC_CLASS_INFO(SemanticGlobalVariable, SemanticVariable);

 public:
  explicit SemanticGlobalVariable(const AstVariable* declaration) : Castable(declaration) {}
  std::optional<ResourceBinding> binding_point;
  std::optional<uint16_t> override_id;
  std::optional<uint32_t> location;
  std::optional<uint32_t> index;
  // The module-scope variables and overrides the declaration's expressions use, first use first.
  std::vector<const SemanticGlobalVariable*> referenced_globals;
};

class SemanticLocalVariable final : public Castable<SemanticLocalVariable, SemanticVariable> {
  SHC_CLASS_INFO(SemanticLocalVariable, SemanticVariable);

 public:
  SemanticLocalVariable(const AstVariable* declaration, const SemanticStatement* statement)
      : Castable(declaration), statement(statement) {}
  const SemanticStatement* statement;
  // The declaration of the same name this local hides, if any.
  const SemanticNode* shadows = nullptr;
};

class SemanticParameter final : public Castable<SemanticParameter, SemanticVariable> {
  SHC_CLASS_INFO(SemanticParameter, SemanticVariable);

 public:
  SemanticParameter(const AstVariable* declaration, uint32_t index) : Castable(declaration), index(index) {}
  uint32_t index;
  const SemanticNode* shadows = nullptr;
  const SemanticFunction* owner = nullptr;
  std::optional<uint32_t> location;
  // Set only when both @group and @binding were given (parameters of generated entry points).
  std::optional<ResourceBinding> binding_point;
};

// --- Expressions -------------------------------------------------------------------------------

class SemanticExpression : public Castable<SemanticExpression, SemanticNode> {
  SHC_CLASS_INFO(SemanticExpression, SemanticNode);

 public:
  const AstExpression* declaration;
  const SemanticStatement* statement;

 protected:
  SemanticExpression(const AstExpression* declaration, const SemanticStatement* statement)
      : declaration(declaration), statement(statement) {}
};

class SemanticValueExpression : public Castable<SemanticValueExpression, SemanticExpression> {
  SHC_CLASS_INFO(SemanticValueExpression, SemanticExpression);

 public:
  SemanticValueExpression(const AstExpression* declaration, const SemanticStatement* statement,
                          const ShaderType* type, EvaluationStage stage, const ConstantValue* value)
      : Castable(declaration, statement), type(type), stage(stage), value(value) {}

  // The variable at the root of a memory view, or null.
  const SemanticVariable* root_identifier = nullptr;
  const ShaderType* type;
  EvaluationStage stage;
  const ConstantValue* value;  // null unless constant
  StatementBehaviors behaviors = kBehaviorNext;
  bool has_side_effects = false;
};

class SemanticVariableUser final : public Castable<SemanticVariableUser, SemanticValueExpression> {
  SHC_CLASS_INFO(SemanticVariableUser, SemanticValueExpression);

 public:
  SemanticVariableUser(const AstExpression* declaration, const SemanticStatement* statement,
                       const ShaderType* type, EvaluationStage stage, const ConstantValue* value,
                       const SemanticVariable* variable)
      : Castable(declaration, statement, type, stage, value), variable(variable) {}
  const SemanticVariable* variable;
};

class SemanticTypeExpression final : public Castable<SemanticTypeExpression, SemanticExpression> {
  SHC_CLASS_INFO(SemanticTypeExpression, SemanticExpression);

 public:
  SemanticTypeExpression(const AstExpression* declaration, const SemanticStatement* statement,
                         const ShaderType* type)
      : Castable(declaration, statement), type(type) {}
  const ShaderType* type;
};

// A value given a concrete type: an abstract expression materialized to i32, f32, ... with its
// constant converted (null when the expression is not constant-evaluated).
class SemanticMaterialize final : public Castable<SemanticMaterialize, SemanticValueExpression> {
  SHC_CLASS_INFO(SemanticMaterialize, SemanticValueExpression);

 public:
  SemanticMaterialize(const SemanticValueExpression* expression, const SemanticStatement* statement,
                      const ShaderType* type, const ConstantValue* value)
      : Castable(expression->declaration, statement, type, expression->stage, value), expression(expression) {
    root_identifier = expression->root_identifier;
    behaviors = expression->behaviors;
    has_side_effects = expression->has_side_effects;
  }
  const SemanticValueExpression* expression;
};

// The value read from a memory view: `reference` has a reference type, the load its store type.
class SemanticLoad final : public Castable<SemanticLoad, SemanticValueExpression> {
  SHC_CLASS_INFO(SemanticLoad, SemanticValueExpression);

 public:
  SemanticLoad(const SemanticValueExpression* reference, const ShaderType* type)
      : Castable(reference->declaration, reference->statement, type, reference->stage, reference->value),
        reference(reference) {
    root_identifier = reference->root_identifier;
    behaviors = reference->behaviors;
    has_side_effects = reference->has_side_effects;
  }
  const SemanticValueExpression* reference;
};

// A name of a user function.
class SemanticFunctionExpression final : public Castable<SemanticFunctionExpression, SemanticExpression> {
  SHC_CLASS_INFO(SemanticFunctionExpression, SemanticExpression);

 public:
  SemanticFunctionExpression(const AstExpression* declaration, const SemanticStatement* statement,
                             const SemanticFunction* function)
      : Castable(declaration, statement), function(function) {}
  const SemanticFunction* function;
};

// A name of a builtin vocabulary: a builtin function or an enumerant. `value` is the enumerant's code
// (the BuiltinFn code for builtin functions).
class SemanticEnumerantExpression : public Castable<SemanticEnumerantExpression, SemanticExpression> {
  SHC_CLASS_INFO(SemanticEnumerantExpression, SemanticExpression);

 public:
  uint8_t value;

 protected:
  SemanticEnumerantExpression(const AstExpression* declaration, const SemanticStatement* statement, uint8_t value)
      : Castable(declaration, statement), value(value) {}
};

#define SHC_ENUMERANT_EXPRESSION(Class, Enum)                                                       \
  class Class final : public Castable<Class, SemanticEnumerantExpression> {                          \
    SHC_CLASS_INFO(Class, SemanticEnumerantExpression);                                              \
                                                                                                     \
   public:                                                                                           \
    Class(const AstExpression* declaration, const SemanticStatement* statement, Enum value)          \
        : Castable(declaration, statement, static_cast<uint8_t>(value)) {}                           \
    Enum Value() const { return static_cast<Enum>(value); }                                          \
  }
SHC_ENUMERANT_EXPRESSION(SemanticBuiltinFunctionExpression, uint8_t);
SHC_ENUMERANT_EXPRESSION(SemanticAccessExpression, Access);
SHC_ENUMERANT_EXPRESSION(SemanticAddressSpaceExpression, AddressSpace);
SHC_ENUMERANT_EXPRESSION(SemanticBuiltinValueExpression, BuiltinValue);
SHC_ENUMERANT_EXPRESSION(SemanticInterpolationSamplingExpression, InterpolationSampling);
SHC_ENUMERANT_EXPRESSION(SemanticInterpolationTypeExpression, InterpolationType);
SHC_ENUMERANT_EXPRESSION(SemanticTexelFormatExpression, TexelFormat);
#undef SHC_ENUMERANT_EXPRESSION

// An identifier that names nothing; what it should have named is reported where that is known.
class UnresolvedIdentifierExpression final : public Castable<UnresolvedIdentifierExpression, SemanticExpression> {
  SHC_CLASS_INFO(UnresolvedIdentifierExpression, SemanticExpression);

 public:
  UnresolvedIdentifierExpression(const AstExpression* declaration, const SemanticStatement* statement)
      : Castable(declaration, statement) {}
};

// What a call calls: a builtin overload, a value constructor or conversion (user functions are
// SemanticFunctions).
class SemanticCallTarget : public Castable<SemanticCallTarget, SemanticNode> {
  SHC_CLASS_INFO(SemanticCallTarget, SemanticNode);

 public:
  const ShaderType* return_type = nullptr;
  std::vector<const ShaderType*> parameters;
  EvaluationStage stage = EvaluationStage::kRuntime;
  const OverloadEntry* overload = nullptr;
  // The usage code of each parameter (the table's unnamed usage for array and structure constructors).
  std::vector<uint8_t> usages;
  ConstEvalFn const_eval = nullptr;
  bool must_use = false;
  bool deprecated = false;
  bool has_side_effects = false;

  // The index of the parameter with `usage`, or -1.
  int ParameterIndex(uint8_t usage) const {
    for (size_t i = 0; i < usages.size(); ++i) {
      if (usages[i] == usage) return static_cast<int>(i);
    }
    return -1;
  }

 protected:
  SemanticCallTarget() = default;
};

class SemanticBuiltinFn final : public Castable<SemanticBuiltinFn, SemanticCallTarget> {
  SHC_CLASS_INFO(SemanticBuiltinFn, SemanticCallTarget);

 public:
  explicit SemanticBuiltinFn(uint32_t builtin) : builtin(builtin) {}
  uint32_t builtin;  // a BuiltinFn code of the builtin table
};

class SemanticValueConstructor final : public Castable<SemanticValueConstructor, SemanticCallTarget> {
  SHC_CLASS_INFO(SemanticValueConstructor, SemanticCallTarget);

 public:
  SemanticValueConstructor() = default;
};

class SemanticValueConversion final : public Castable<SemanticValueConversion, SemanticCallTarget> {
  SHC_CLASS_INFO(SemanticValueConversion, SemanticCallTarget);

 public:
  SemanticValueConversion() = default;
};

class SemanticCall final : public Castable<SemanticCall, SemanticValueExpression> {
  SHC_CLASS_INFO(SemanticCall, SemanticValueExpression);

 public:
  SemanticCall(const AstExpression* declaration, const SemanticStatement* statement, const ShaderType* type,
              EvaluationStage stage, const ConstantValue* value)
      : Castable(declaration, statement, type, stage, value) {}
  const SemanticNode* target = nullptr;  // a SemanticCallTarget or a SemanticFunction
  std::vector<const SemanticValueExpression*> arguments;
};

class SemanticIndexAccessor final : public Castable<SemanticIndexAccessor, SemanticValueExpression> {
  SHC_CLASS_INFO(SemanticIndexAccessor, SemanticValueExpression);

 public:
  SemanticIndexAccessor(const AstExpression* declaration, const SemanticStatement* statement, const ShaderType* type,
                       EvaluationStage stage, const ConstantValue* value)
      : Castable(declaration, statement, type, stage, value) {}
  const SemanticValueExpression* object = nullptr;
  const SemanticValueExpression* index = nullptr;
};

class SemanticStructMember;

class SemanticStructMemberAccess final : public Castable<SemanticStructMemberAccess, SemanticValueExpression> {
  SHC_CLASS_INFO(SemanticStructMemberAccess, SemanticValueExpression);

 public:
  SemanticStructMemberAccess(const AstExpression* declaration, const SemanticStatement* statement, const ShaderType* type,
                            EvaluationStage stage, const ConstantValue* value)
      : Castable(declaration, statement, type, stage, value) {}
  const SemanticValueExpression* object = nullptr;
  const SemanticStructMember* member = nullptr;
};

class SemanticSwizzle final : public Castable<SemanticSwizzle, SemanticValueExpression> {
  SHC_CLASS_INFO(SemanticSwizzle, SemanticValueExpression);

 public:
  SemanticSwizzle(const AstExpression* declaration, const SemanticStatement* statement, const ShaderType* type,
                 EvaluationStage stage, const ConstantValue* value)
      : Castable(declaration, statement, type, stage, value) {}
  const SemanticValueExpression* object = nullptr;
  std::vector<uint32_t> indices;
};

// --- Structures --------------------------------------------------------------------------------

class SemanticStruct final : public Castable<SemanticStruct, SemanticNode> {
  SHC_CLASS_INFO(SemanticStruct, SemanticNode);

 public:
  SemanticStruct(const AstStruct* declaration, const StructType* type) : declaration(declaration), type(type) {}
  const AstStruct* declaration;
  const StructType* type;
  std::vector<const SemanticStructMember*> members;
  // Where entry points take or give the structure: a bit set of the PipelineIoUsage bits.
  mutable uint32_t pipeline_io_usage = 0;
  // The address spaces the structure is used in: bit (1 << AddressSpace code) per space.
  mutable uint32_t address_spaces = 0;
  bool IsUsedIn(AddressSpace space) const { return (address_spaces >> static_cast<uint32_t>(space)) & 1u; }
};

// The bits of SemanticStruct::pipeline_io_usage, one per (stage, direction).
enum PipelineIoUsage : uint32_t {
  kVertexInputUsage = 1u << 0,
  kVertexOutputUsage = 1u << 1,
  kFragmentInputUsage = 1u << 2,
  kFragmentOutputUsage = 1u << 3,
  kComputeInputUsage = 1u << 4,
  kComputeOutputUsage = 1u << 5,
};

class SemanticStructMember final : public Castable<SemanticStructMember, SemanticNode> {
  SHC_CLASS_INFO(SemanticStructMember, SemanticNode);

 public:
  SemanticStructMember(const AstStructMember* declaration, const StructTypeMember* member,
                       const SemanticStruct* structure)
      : declaration(declaration), member(member), structure(structure) {}
  const AstStructMember* declaration;
  const StructTypeMember* member;
  const SemanticStruct* structure;
};

}  // namespace shc

#endif  // SHADER_COMPILER_SEM_NODE_H_
