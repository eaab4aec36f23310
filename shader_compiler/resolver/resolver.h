#ifndef SHADER_COMPILER_RESOLVER_RESOLVER_H_
#define SHADER_COMPILER_RESOLVER_RESOLVER_H_

// The resolver: orders a built program's module-scope declarations by their dependencies,
// resolves every declaration, statement and expression into semantic nodes (recorded in the
// builder's SemanticTable), proves that every syntax node was resolved exactly once, and runs the
// uniformity analysis over the functions of a valid program.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/const_eval/evaluator.h"
#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/overload/table.h"
#include "shader_compiler/resolver/dependency_graph.h"
#include "shader_compiler/sem/semantic_table.h"
#include "shader_compiler/sem/types.h"
#include "shader_compiler/validator/validator.h"

namespace shc {

// Resolves `builder`'s program; true when it is valid. The semantic module is made also when a
// declaration fails, but not when the dependency analysis fails or the builder already held an error.
bool ResolveProgram(ProgramBuilder& builder);

// What a resolution leaves out.
struct ResolveOptions {
  // The uniformity analysis only reports: a program a pass made from a valid one keeps the source's
  // control flow and needs no second report.
  bool analyze_uniformity = true;
};
bool ResolveProgram(ProgramBuilder& builder, const ResolveOptions& options);

// The deepest nesting of composite types (arrays and structures) a program may write.
inline constexpr uint32_t kMaxTypeNestingDepth = 255;

// While `text` is set, the highest evaluation stage the expressions being resolved may have, and
// what imposes it (for messages).
struct ExpressionConstraint {
  EvaluationStage limit = EvaluationStage::kRuntime;
  const char* text = nullptr;
};

// Sets a resolver's expression constraint for one step and restores the previous one at its end.
class ConstraintScope {
 public:
  ConstraintScope(ExpressionConstraint& slot, ExpressionConstraint constraint) : slot_(&slot), saved_(slot) {
    slot = constraint;
  }
  ~ConstraintScope() { *slot_ = saved_; }
  ConstraintScope(const ConstraintScope&) = delete;
  ConstraintScope& operator=(const ConstraintScope&) = delete;

 private:
  ExpressionConstraint* slot_;
  ExpressionConstraint saved_;
};

// The semantic nodes of syntax nodes, with the class checks resolution asks for and the errors of
// an expression of the wrong kind (a type where a value is wanted, ...).
class SemanticLookup {
 public:
  SemanticLookup(ProgramBuilder& builder, const DependencyGraph& graph) : builder_(&builder), graph_(&graph) {}
  const SemanticNode* Get(const AstNode* node) const { return builder_->Semantics().Get(node); }
  std::string TypeDisplayName(const ShaderType* type) const {
    return type ? type->TypeDisplayName() : std::string("<none>");
  }

  // "const 'x'", "value of type 'f32'", "type 'S'", "builtin function 'max'", ...
  std::string DescribeExpression(const SemanticExpression* expression) const;
  // The error for `expression` where a `wanted` (a value, a type, an address space, ...) is needed;
  // an unresolved name gets a note with the closest of `suggestions` (those starting with '_' are
  // never offered).
  void ReportUnexpectedExpressionKind(const SemanticExpression* expression, std::string_view wanted,
                                      const std::vector<std::string_view>& suggestions) const;
  // A note at the declaration of what `node` names, when there is one.
  void NoteDeclarationSite(const AstNode* node) const;
  void ReportValueExpected(const SemanticExpression* expression) const;
  // The expression as a value, or null after ReportValueExpected (a null expression stays null).
  const SemanticValueExpression* AsValueExpression(const SemanticExpression* expression) const;
  // The expression when it is a usable type expression, null after an error.
  const SemanticTypeExpression* RequireTypeExpression(const SemanticExpression* expression) const;

 private:
  void AddError(std::string_view text, const Source& source) const;
  void AddNote(std::string_view text, const Source& source) const;

  ProgramBuilder* builder_;
  const DependencyGraph* graph_;
};

// What a function reads and writes itself and through its callees, for the alias analysis of calls:
// module-scope variables with the first expression accessing each, and the pointer parameters it
// accesses memory through.
struct AliasAccessRecord {
  HashMap<const SemanticGlobalVariable*, const SemanticValueExpression*, 4> module_scope_writes;
  HashMap<const SemanticGlobalVariable*, const SemanticValueExpression*, 4> module_scope_reads;
  HashSet<const SemanticParameter*, 4> parameter_writes;
  HashSet<const SemanticParameter*, 4> parameter_reads;
};

// The builtin cache's key: one target per overload and the types it was resolved with.
struct BuiltinTargetKey {
  const OverloadEntry* overload;
  const ShaderType* return_type;
  InlineVector<const ShaderType*, 8> parameters;
  bool operator==(const BuiltinTargetKey& other) const {
    if (overload != other.overload || return_type != other.return_type) return false;
    if (parameters.size() != other.parameters.size()) return false;
    for (size_t i = 0; i < parameters.size(); ++i) {
      if (parameters[i] != other.parameters[i]) return false;
    }
    return true;
  }
};
struct BuiltinTargetKeyHasher {
  uint64_t operator()(const BuiltinTargetKey& key) const {
    uint64_t hash = HashPointer(key.overload) * 31 + HashPointer(key.return_type);
    for (const ShaderType* type : key.parameters) hash = hash * 31 + HashPointer(type);
    return hash;
  }
};

struct ArrayConstructorKey {
  const ShaderType* type;
  uint32_t arguments;
  EvaluationStage stage;
  bool operator==(const ArrayConstructorKey&) const = default;
};
struct ArrayConstructorKeyHasher {
  uint64_t operator()(const ArrayConstructorKey& key) const {
    return HashPointer(key.type) * 31 + key.arguments * 7 + static_cast<uint64_t>(key.stage);
  }
};

class Resolver {
 public:
  explicit Resolver(ProgramBuilder& builder);

  bool ResolveProgram();
  // Leaves out what `options` names from the next ResolveProgram.
  void SetOptions(const ResolveOptions& options) { options_ = options; }
  // Steps before the declarations: refuses a builder holding an error, sizes the semantic table and
  // runs the dependency analysis. True when declarations can be resolved.
  bool AnalyzeDependencies();

  // A let, const or var declared in a function (under the current statement), checked by the
  // validator; the declaration and its name are marked here.
  const SemanticVariable* ResolveFunctionScopeVariable(const AstVariable* variable);
  void set_current_statement(const SemanticStatement* statement) { current_statement_ = statement; }
  void set_current_function(const SemanticFunction* function) { current_function_ = function; }

  // Statements of a function body (statements.cc). The caller marks `statement` first.
  const SemanticStatement* ResolveStatement(const AstStatement* statement);
  const SemanticBlockStatement* ResolveBlockStatement(const AstBlockStatement* block);
  // Resolves the list in order (marking each) inside the current compound statement, sets that
  // statement's behaviours from them and checks that every statement can be reached.
  bool ResolveStatements(std::span<const AstStatement* const> statements);
  // Gives `node` the rule severities of the innermost diagnostic-filter scope.
  void ApplyDiagnosticSeverities(SemanticStatement* node);
  void ApplyDiagnosticSeverities(SemanticFunction* node);
  // The type every value of `types` converts to, or null.
  const ShaderType* CommonTypeOf(std::span<const ShaderType* const> types) const;
  // Notes that a value expression is the target of a store.
  void RecordStore(const SemanticValueExpression* target);
  void AddLocalDeclaration(const SemanticCompoundStatement* block, const SemanticLocalVariable* variable);
  // The value expressions stored to, in resolution order.
  std::span<const SemanticValueExpression* const> stores() const { return stores_; }

  // Expressions (any kind: value, type, function, builtin function, enumerant), resolved without
  // recursion; null after a diagnostic. Every node's semantic expression is recorded in the table.
  const SemanticExpression* ResolveExpression(const AstExpression* expression);
  // The type an expression names; the overrides an array count uses are recorded on the array.
  const ShaderType* ResolveTypeExpression(const AstExpression* expression);
  // `expression` with an abstract type given its concrete type (`target`, or the default), its
  // constant converted; a concrete expression unchanged; null after an error or for null.
  const SemanticValueExpression* MaterializeExpression(const SemanticValueExpression* expression,
                                                       const ShaderType* target);
  // The concrete type a value of `type` becomes, or null when it needs no conversion.
  const ShaderType* ConcreteTypeOf(const ShaderType* type, const ShaderType* target, const Source& source);
  // Records that `type` is used in `space`, checking what the address space requires of it.
  bool ApplyAddressSpaceUsage(AddressSpace space, const ShaderType* type, const Source& usage);
  // "@<name> is not valid for <kind>".
  void ReportInvalidAttribute(const AstAttribute* attribute, std::string_view kind);
  // The count of `array<E, count>`; `count` has been resolved already.
  const ArrayCount* ResolveArrayCount(const AstExpression* count);
  // The array of `element` with `count` (null: none) and an explicit stride (0: none).
  const ArrayType* MakeArrayType(const Source& source, const ShaderType* element, const ArrayCount* count,
                                 uint32_t explicit_stride);
  // The builtin value of `@builtin(...)`; the interpolation type and sampling of `@interpolate(...)`.
  std::optional<BuiltinValue> ResolveBuiltinAttribute(const AstBuiltinAttribute* attribute);
  struct Interpolation {
    InterpolationType type;
    std::optional<InterpolationSampling> sampling;
  };
  std::optional<Interpolation> ResolveInterpolateAttribute(const AstInterpolateAttribute* attribute);
  // The three dimensions of `@workgroup_size(x[, y[, z]])`: constant or override integers of one
  // type, each at least 1, whose product (unknown ones counting as 1) stays below 2^32.
  std::optional<WorkgroupSizeValues> EvaluateWorkgroupSizeAttribute(const AstWorkgroupAttribute* attribute);
  // The error for an attribute on a parameter of a function that is not an entry point.
  void ReportParameterAttributeNotAllowed(const AstAttribute* attribute);
  // How deeply composite types nest inside `type` (an array adds one to its element, a structure
  // one to its deepest member); 0 for every other type.
  uint32_t NestingDepthOf(const ShaderType* type) const;
  std::optional<uint32_t> EvaluateLocationAttribute(const AstLocationAttribute* attribute);
  std::optional<uint32_t> EvaluateIndexAttribute(const AstIndexAttribute* attribute);
  std::optional<uint32_t> EvaluateBindingAttribute(const AstBindingAttribute* attribute);
  std::optional<uint32_t> EvaluateGroupAttribute(const AstGroupAttribute* attribute);
  // A structure that address-space usage walks member by member (made by struct resolution).
  void RegisterStruct(const SemanticStruct* structure);
  // A structure or array holding an atomic (at `first_atomic`), for the rules on where atomics live;
  // the first record of a type stays.
  void RecordAtomicMember(const ShaderType* composite, const Source& first_atomic) {
    atomic_members_.Add(composite, first_atomic);
  }

  SemanticLookup& lookup() { return semantic_lookup_; }
  Validator& validator() { return validator_; }
  bool IsSkipped(const AstNode* node) const { return skip_constant_evaluation_.Contains(node); }
  void set_expression_constraint(ExpressionConstraint constraint) { expression_constraint_ = constraint; }

  // The program's structures by type, as struct resolution registered them.
  const SemanticStruct* StructOf(const StructType* type) const {
    const SemanticStruct* const* found = structs_.Find(type);
    return found ? *found : nullptr;
  }
  // Where a composite holding an atomic has its first atomic; null for any other type.
  const Source* AtomicMemberOf(const ShaderType* type) const { return atomic_members_.Find(type); }
  std::span<const SemanticFunction* const> entry_points() const { return entry_points_.Span(); }

  // Records that `node` has been resolved; a null node, or one marked before, is an internal-error
  // diagnostic and false.
  bool MarkNodeResolved(const AstNode* node);

  void AddErrorDiagnostic(std::string_view text, const Source& source);
  void AddNoteDiagnostic(std::string_view text, const Source& source);
  void AddInternalErrorDiagnostic(std::string_view text, const Source& source);

  const DependencyGraph& dependencies() const { return dependencies_; }
  bool IsEnabled(Extension extension) const { return enabled_extension_set_.Contains(extension); }
  std::span<const Extension> enabled_extensions() const { return enabled_extensions_.Span(); }

 private:
  bool ResolveModuleDeclarations();
  void RecordShadowedDeclarations();

  // Module-scope variables.
  const SemanticVariable* ResolveLetDeclaration(const AstLet* declaration);
  const SemanticVariable* ResolveConstDeclaration(const AstConst* declaration, bool module_scope);
  const SemanticVariable* ResolveOverrideDeclaration(const AstOverride* declaration);
  const SemanticVariable* ResolveVarDeclaration(const AstVar* declaration, bool module_scope);
  // A new global (module scope) or local (owned by the current statement) variable, in the table.
  SemanticVariable* MakeVariable(const AstVariable* declaration, bool module_scope);
  // Marks the attributes; any but the compiler's internal ones is invalid for `kind`.
  bool ResolveInternalAttributes(const AstVariable* declaration, std::string_view kind);
  // The address space an expression names; pixel_local needs its extension.
  std::optional<AddressSpace> ResolveAddressSpaceExpression(const AstExpression* expression);
  const SemanticValueExpression* ResolveValueExpression(const AstExpression* expression);
  // The argument of @location, @index, @binding or @group: a constant i32 or u32, not negative
  // (@index: 0 or 1); none after an error.
  std::optional<uint32_t> EvaluateAttributeValue(const AstAttribute* attribute, const AstExpression* argument);
  class GlobalReferenceScope;

  // Statement handlers (statements.cc).
  template <typename Node>
  class StatementScope;
  template <typename Node, typename Work>
  Node* RunStatement(const AstStatement* statement, std::span<const AstAttribute* const> attributes,
                     std::string_view kind, Work&& work);
  // A block resolved as `Node` (a body or continuing block) under the current compound statement.
  template <typename Node>
  Node* ResolveNestedBlock(const AstBlockStatement* block);
  const SemanticValueExpression* LoadedCondition(const AstExpression* condition);
  const SemanticStatement* ResolveIfStatement(const AstIfStatement* statement);
  const SemanticStatement* ResolveLoopStatement(const AstLoopStatement* statement);
  const SemanticStatement* ResolveForLoopStatement(const AstForLoopStatement* statement);
  const SemanticStatement* ResolveWhileStatement(const AstWhileStatement* statement);
  const SemanticStatement* ResolveSwitchStatement(const AstSwitchStatement* statement);
  const SemanticCaseStatement* ResolveCaseClause(const AstCaseStatement* clause, const ShaderType* selector_type);
  const SemanticStatement* ResolveBreakStatement(const AstBreakStatement* statement);
  const SemanticStatement* ResolveBreakIfStatement(const AstBreakIfStatement* statement);
  const SemanticStatement* ResolveContinueStatement(const AstContinueStatement* statement);
  const SemanticStatement* ResolveReturnStatement(const AstReturnStatement* statement);
  const SemanticStatement* ResolveVariableDeclStatement(const AstVariableDeclStatement* statement);
  const SemanticStatement* ResolveAssignmentStatement(const AstAssignmentStatement* statement);
  const SemanticStatement* ResolveCompoundAssignmentStatement(const AstCompoundAssignmentStatement* statement);
  const SemanticStatement* ResolveIncrementDecrementStatement(const AstIncrementDecrementStatement* statement);
  const SemanticStatement* ResolveCallStatement(const AstCallStatement* statement);
  const SemanticStatement* ResolveDiscardStatement(const AstDiscardStatement* statement);

  // Declaration routines; those not written yet report themselves and fail.
  // Records a control's rule severity in the current diagnostic-filter scope; an unknown rule of the
  // core or of this compiler's own category is a warning, another category's rule is ignored.
  bool ResolveDiagnosticControl(const DiagnosticControl& control, const Source& source);
  // Structures (structs.cc) and type aliases.
  const SemanticNode* ResolveTypeDeclaration(const AstTypeDecl* declaration);
  const SemanticStruct* ResolveStruct(const AstStruct* declaration);
  // One member's type and attributes; false after an error. `start` is the member's start offset
  // (raised by @offset), `align` and `size` its layout (changed by @align and @size).
  bool ResolveStructMemberAttributes(const AstStructMember* member, const ShaderType* type, uint64_t end,
                                     uint64_t* start, uint64_t* align, uint64_t* size,
                                     StructMemberAttributes* io);
  // The constant integer argument of @offset, @align or @size, resolved under a constant limit; an
  // argument not of type i32 or u32 is an error at the attribute, one without a value an error at
  // `missing_at`.
  std::optional<int64_t> ResolveLayoutAttributeValue(const AstAttribute* attribute, const AstExpression* argument,
                                                     const Source& missing_at);
  // Functions (functions.cc).
  const SemanticFunction* ResolveFunctionDeclaration(const AstFunction* function);
  const SemanticParameter* ResolveParameter(const AstParameter* parameter, const AstFunction* function,
                                            uint32_t index);
  bool ResolveFunctionAttributes(const AstFunction* declaration, SemanticFunction* function);
  bool ResolveReturnTypeAttributes(const AstFunction* declaration, SemanticFunction* function);
  bool ResolveFunctionBody(const AstFunction* declaration, SemanticFunction* function);
  // Adds the input (or output) usage of `stage` to `type` when it is a structure.
  void AddPipelineIoUsage(const ShaderType* type, std::optional<PipelineStage> stage, bool output);
  const SemanticVariable* ResolveModuleVariable(const AstVariable* variable);
  const SemanticNode* ResolveConstAssert(const AstConstAssert* assertion);
  bool AllocateOverrideIds();
  // The uniformity analysis over every function (resolver/uniformity.h).
  bool AnalyzeUniformity();

  // Expression routines, called once the node's children are resolved.
  const SemanticExpression* ResolveIndexAccessor(const AstIndexAccessorExpression* expression);
  const SemanticExpression* ResolveBinaryExpression(const AstBinaryExpression* expression);
  const SemanticExpression* ResolveBitcastExpression(const AstBitcastExpression* expression);
  const SemanticExpression* ResolveCall(const AstCallExpression* expression);
  // Calls (calls.cc). The arguments are value expressions, not yet materialized or loaded.
  struct CallContext {
    const AstCallExpression* call;
    std::span<const SemanticValueExpression* const> arguments;
    EvaluationStage stage;
    bool has_side_effects;
  };
  const SemanticCall* ResolveUserFunctionCall(const AstCallExpression* call, const SemanticFunction* function,
                                              std::span<const SemanticValueExpression* const> arguments,
                                              StatementBehaviors behaviors);
  const SemanticCall* ResolveBuiltinCall(const AstCallExpression* call, uint32_t builtin,
                                         std::span<const SemanticValueExpression* const> arguments);
  const SemanticCall* ResolveTypeInitializerTarget(const CallContext& context, const ShaderType* type);
  // The constructor or conversion of `kind` (a CtorConvKind code) with the element type `element`
  // (null: inferred from the arguments).
  const SemanticCall* ResolveInferredConstructor(const CallContext& context, uint32_t kind, const ShaderType* element);
  const SemanticCall* ResolveArrayConstructor(const CallContext& context, const SemanticArrayType* array);
  const SemanticCall* ResolveStructConstructor(const CallContext& context, const StructType* structure);
  const SemanticCall* MakeTypeInitializerCall(const CallContext& context,
                                              std::span<const SemanticValueExpression* const> arguments,
                                              const SemanticCallTarget* target);
  // Each argument converted to its parameter type and loaded; false after an error.
  bool MaterializeAndLoadArguments(std::span<const SemanticValueExpression* const> arguments,
                                   std::span<const ShaderType* const> parameters,
                                   std::vector<const SemanticValueExpression*>& out);
  void CollectTextureSamplerPairs(const SemanticBuiltinFn* target,
                                  std::span<const SemanticValueExpression* const> arguments);
  // Pointer arguments of a user-function call that alias each other or a module-scope variable the
  // callee uses, one of them written; false after the error.
  bool CheckCallPointerAliasing(const SemanticCall* call);
  struct AliasAccess {
    const SemanticValueExpression* other;
    uint32_t kind;  // 0: another argument of the call, 1: a module-scope variable
    const char* access;
  };
  void ReportPointerAliasing(const SemanticValueExpression* argument, const AliasAccess& access);
  // The body-level entries of the current function's alias record.
  void RecordMemoryAccess(const SemanticValueExpression* view, bool write);
  const SemanticExpression* ResolveIdentifierExpression(const AstIdentifierExpression* expression);
  const SemanticExpression* ResolveLiteralExpression(const AstLiteralExpression* expression);
  const SemanticExpression* ResolveMemberAccessor(const AstMemberAccessorExpression* expression);
  const SemanticExpression* ResolveUnaryOp(const AstUnaryOpExpression* expression);
  // The value of a resolved child expression, loaded when it is a memory view.
  const SemanticValueExpression* ValueOf(const AstExpression* expression);
  const SemanticValueExpression* Load(const SemanticValueExpression* expression);
  // Adds every expression below `root` (itself included) to the skip set; false after an error.
  bool SkipSubtree(const AstExpression* root, const AstExpression* whole);
  // Pushes the children of `expression` onto `out`; false for a class without a child rule.
  template <typename Push>
  static bool PushChildren(const AstExpression* expression, Push&& push);
  // The error at the identifier when a continue statement bypasses the declaration of the local
  // used in a continuing block.
  bool CheckContinueBypass(const AstIdentifierExpression* expression, const SemanticVariable* variable);
  void RunGlobalReferenceCallbacks(const SemanticGlobalVariable* variable);

  // Type names.
  const ShaderType* ResolvePredeclaredTypeName(BuiltinType name, const AstIdentifier* identifier);
  const PointerType* ResolvePointerType(const AstIdentifier* identifier);
  bool CheckTemplateArgumentCount(const AstTemplatedIdentifier* identifier, size_t minimum, size_t maximum);
  const AstTemplatedIdentifier* RequireTemplateList(const AstIdentifier* identifier, size_t minimum, size_t maximum);
  bool CheckNotTemplated(std::string_view kind, const AstIdentifier* identifier);
  // False after an error at `source` when f16 is not enabled.
  bool CheckF16(const Source& source);
  // `vecN`, `matCxR` and `array` start alike: without a template list the inferred type (and
  // `templated` null), otherwise the element type of the first argument (null after an error).
  const ShaderType* GenericTypeElement(BuiltinType name, const AstIdentifier* identifier, size_t maximum,
                                       const AstTemplatedIdentifier** templated);
  const ShaderType* ResolveVectorTemplate(uint32_t width, BuiltinType name, const AstIdentifier* identifier);
  const ShaderType* ResolveMatrixTemplate(uint32_t columns, uint32_t rows, BuiltinType name,
                                          const AstIdentifier* identifier);
  const ShaderType* ResolveArrayTemplate(const AstIdentifier* identifier);
  const ShaderType* ResolveAtomicTemplate(const AstIdentifier* identifier);
  const ShaderType* ResolveSampledTexture(TextureDimension dimension, const AstIdentifier* identifier);
  const ShaderType* ResolveMultisampledTexture(TextureDimension dimension, const AstIdentifier* identifier);
  const ShaderType* ResolveStorageTexture(TextureDimension dimension, const AstIdentifier* identifier);
  // Template arguments, resolved with their identifier's expression, as the kind wanted.
  const ShaderType* TemplateType(const AstExpression* argument);
  std::optional<AddressSpace> TemplateAddressSpace(const AstExpression* argument);
  std::optional<Access> TemplateAccess(const AstExpression* argument);
  std::optional<TexelFormat> TemplateTexelFormat(const AstExpression* argument);

  ProgramBuilder* builder_;
  DiagnosticList* diagnostics_;
  ConstantEvaluator constant_evaluator_;
  const OverloadTable* overload_table_;
  DependencyGraph dependencies_;
  SemanticLookup semantic_lookup_;
  Validator validator_;
  InlineVector<Extension, 8> enabled_extensions_;
  HashSet<Extension, 8> enabled_extension_set_;
  InlineVector<const SemanticFunction*, 8> entry_points_;
  HashMap<const ShaderType*, Source, 8> atomic_members_;  // composite -> its first atomic
  std::vector<bool> marked_nodes_;
  ResolveOptions options_;
  ExpressionConstraint expression_constraint_;
  std::unordered_map<const SemanticFunction*, AliasAccessRecord> alias_records_;
  HashMap<uint16_t, const SemanticGlobalVariable*, 8> override_ids_;
  HashMap<ArrayConstructorKey, const SemanticCallTarget*, 0, ArrayConstructorKeyHasher> array_constructors_;
  const SemanticFunction* current_function_ = nullptr;
  const SemanticStatement* current_statement_ = nullptr;
  const SemanticCompoundStatement* current_compound_statement_ = nullptr;
  InlineVector<SmallFunction<void(const SemanticGlobalVariable*)>, 4> global_reference_callbacks_;
  uint32_t nesting_depth_ = 0;
  HashMap<const AstExpression*, const AstBinaryExpression*, 8> logical_operands_;
  HashSet<const AstNode*, 0> skip_constant_evaluation_;
  HashMap<const ShaderType*, uint32_t, 8> nesting_depth_cache_;
  HashMap<BuiltinTargetKey, const SemanticBuiltinFn*, 0, BuiltinTargetKeyHasher> builtin_targets_;
  HashMap<const StructType*, const SemanticStruct*, 8> structs_;
  HashMap<const StructType*, uint32_t, 8> struct_address_spaces_;  // bit per AddressSpace
  std::vector<const SemanticValueExpression*> stores_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_RESOLVER_RESOLVER_H_
