#ifndef SHADER_COMPILER_VALIDATOR_VALIDATOR_H_
#define SHADER_COMPILER_VALIDATOR_VALIDATOR_H_

// The validator: the language's rules, checked as each construct is resolved, and the stack of
// diagnostic-filter scopes that diagnostic directives and attributes set rule severities in.
// Checks that are not written yet accept everything (see resolver/README.md).

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/ast/enums.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/sem/node.h"

namespace shc {

class SemanticLookup;

// Where a rule name was written: its identifiers, or `fallback` when it has none.
Source RuleNameSource(const DiagnosticRuleName& rule, const Source& fallback);

// A diagnostic control with where its rule name was written.
struct LocatedControl {
  const DiagnosticControl* control;
  Source source;
};

// The rule names this compiler knows: the language's core rules (written without a category) and
// its own, written `pelvanta.<name>`. Each parser gives 0 for an unknown name.
inline constexpr std::string_view kOwnRuleCategory = "pelvanta";
uint8_t ParseCoreRule(std::string_view name);
uint8_t ParseOwnRule(std::string_view name);
std::vector<std::string_view> CoreRuleNames();
std::vector<std::string_view> OwnRuleNames();

// Values of the type can be made by a constructor: no atomics and no runtime-sized or
// override-sized arrays anywhere inside.
bool IsConstructible(const ShaderType* type);

// What the rules share: a waiver attribute of `kind` in a declaration's attributes; a plain type
// (scalar, atomic, vector, matrix, array or structure); "'<type display name>'".
bool HasValidationWaiver(std::span<const AstAttribute* const> attributes, ValidationWaiverKind kind);
bool IsPlainType(const ShaderType* type);
std::string QuotedType(const ShaderType* type);
// i32, u32, f32 or f16, or a vector of one of them.
bool IsNumericScalarOrVector(const ShaderType* type);
// The size is known at pipeline creation at the latest: anything but a runtime-sized array and a
// structure ending in one (override-sized arrays of such elements included).
bool HasFixedFootprint(const ShaderType* type);
// The size is known when the shader is created: fixed footprint and no override-sized array.
bool HasCreationFixedFootprint(const ShaderType* type);

class ArrayType;
class SemanticArrayType;

class Validator {
 public:
  // The module scope starts with the default severities of the rules the checks and the
  // uniformity analysis query: derivative_uniformity an error, pelvanta.unreachable_code a warning.
  explicit Validator(DiagnosticList& diagnostics);

  // The resolver's enabled extensions, its structures (by type) and its composites holding an
  // atomic (with the atomic's source), read by the rules.
  void Attach(const HashSet<Extension, 8>* extensions,
              const HashMap<const StructType*, const SemanticStruct*, 8>* structs,
              const HashMap<const ShaderType*, Source, 8>* atomic_members, const SemanticLookup* lookup) {
    extensions_ = extensions;
    structs_ = structs;
    atomic_members_ = atomic_members;
    lookup_ = lookup;
  }

  void AddError(std::string_view text, const Source& source) const;
  void AddNote(std::string_view text, const Source& source) const;

  // Diagnostic-filter scopes: the module's is the outermost and is never popped.
  // An empty scope changes no severity: the snapshot stays until a scope that set one goes.
  void PushScope() { scopes_.emplace_back(); }
  void PopScope() {
    if (scopes_.size() <= 1) return;
    if (!scopes_.back().empty()) snapshot_.reset();
    scopes_.pop_back();
  }
  size_t ScopeDepth() const { return scopes_.size(); }
  // Every rule's severity as the innermost scope sees it; shared until a scope changes.
  std::shared_ptr<const RuleSeverities> CurrentSeverities() const;
  // Sets a rule's severity in the innermost scope (a later setting of the same rule wins).
  void SetSeverity(const DiagnosticControl& control);
  // The severity of a rule, searching from the innermost scope out; null when none was set.
  const RuleSeverity* SeverityOf(const DiagnosticRuleName& rule) const;
  // The severities set at module scope.
  std::vector<DiagnosticControl> ModuleSeverities() const { return scopes_.front(); }

  // Type rules. Each reports one error and returns false when its rule is broken.
  // Atomics hold i32 or u32 (reported at the template argument).
  bool CheckAtomicType(const AstTemplatedIdentifier* identifier, const AtomicType* atomic) const;
  // An address space, an access mode only for storage pointers, a storable store type, then the
  // address-space rules of the store type.
  bool CheckPointerType(const AstTemplatedIdentifier* identifier, const PointerType* pointer) const;
  bool CheckStorageTextureType(const StorageTextureType* texture, const Source& source) const;
  bool CheckSampledTextureType(const SampledTextureType* texture, const Source& source) const;
  bool CheckMultisampledTextureType(const MultisampledTextureType* texture, const Source& source) const;
  // A value of `from` converts implicitly to `to`.
  bool CheckMaterialization(const ShaderType* to, const ShaderType* from, const Source& source) const;
  // The initializer's type (a reference removed) is the declared store type.
  bool CheckVariableInitializer(const AstVariable* declaration, const ShaderType* store,
                                const SemanticValueExpression* initializer) const;
  // Numeric scalars or vectors of one size on both sides.
  bool CheckBitcast(const AstBitcastExpression* expression, const ShaderType* from, const ShaderType* to) const;
  // A type that may be stored in the uniform, storage and push-constant address spaces.
  bool IsHostShareable(const ShaderType* type) const;

  // What a store type must satisfy in an address space: the layout rules, the access modes and
  // types each space takes, where atomics may live. `attributes` are the declaration's (waivers).
  bool CheckStoreTypeInAddressSpace(const ShaderType* store, Access access, AddressSpace space,
                                    std::span<const AstAttribute* const> attributes, const Source& source) const;
  // The alignment rules of the host-shareable address spaces; each (type, space) pair is checked
  // once per resolution.
  bool CheckAddressSpaceLayout(const ShaderType* store, AddressSpace space, const Source& source) const;
  // "'<type>' used in address space '<space>' here".
  void NoteAddressSpaceUsage(const ShaderType* store, AddressSpace space, const Source& source) const;

  // False after an error when `expression` is evaluated later than `limit` allows; `constraint`
  // names what imposes the limit.
  bool CheckEvaluationStage(const SemanticValueExpression* expression, EvaluationStage limit,
                            std::string_view constraint) const;
  // Variable declarations.
  bool CheckLocalVariable(const SemanticVariable* variable) const;
  bool CheckLetDeclaration(const SemanticVariable* variable) const;
  bool CheckGlobalVariable(const SemanticGlobalVariable* variable,
                           const HashMap<uint16_t, const SemanticGlobalVariable*, 8>& override_ids) const;
  bool CheckVarDeclaration(const SemanticVariable* variable) const;
  bool CheckOverrideDeclaration(const SemanticGlobalVariable* variable,
                                const HashMap<uint16_t, const SemanticGlobalVariable*, 8>& override_ids) const;
  bool CheckParameter(const SemanticParameter* parameter) const;

  // A structure or array holding an atomic lives only in workgroup or read_write storage.
  bool CheckAtomicAddressSpace(const ShaderType* store, AddressSpace space, Access access, const Source& source) const;

  // A diagnostic of `rule` at the severity in force (none when off); `failed` is set when it was an error.
  void AddRuleDiagnostic(const DiagnosticRuleName& rule, std::string_view text, const Source& source,
                         bool* failed) const;

  // Control flow. The closest continuing block around `from` (its syntax block), searching outward
  // and ending at the innermost loop body when `stop_at_loop`, at the innermost switch case when
  // `stop_at_switch`.
  const AstNode* FindClosestContinuingBlock(const SemanticStatement* from, bool stop_at_loop,
                                            bool stop_at_switch) const;
  bool CheckStatementsReachable(std::span<const AstStatement* const> statements) const;
  bool CheckBreakStatement(const SemanticStatement* statement) const;
  bool CheckContinueStatement(const SemanticStatement* statement) const;
  bool CheckBreakIfStatement(const SemanticBreakIfStatement* statement, const SemanticStatement* current) const;
  bool CheckLoopStatement(const SemanticLoopStatement* loop) const;
  bool CheckForLoopStatement(const SemanticForLoopStatement* loop) const;
  bool CheckWhileStatement(const SemanticWhileStatement* loop) const;
  bool CheckIfStatement(const SemanticIfStatement* statement) const;
  // Statements.
  bool CheckReturnStatement(const AstReturnStatement* statement, const ShaderType* return_type,
                            const ShaderType* value_type, const SemanticStatement* current) const;
  bool CheckSwitchStatement(const AstSwitchStatement* statement) const;
  // `statement` is an assignment or a compound assignment; `rhs_type` the type stored.
  bool CheckAssignment(const AstStatement* statement, const ShaderType* rhs_type) const;
  bool CheckIncrementDecrement(const AstIncrementDecrementStatement* statement) const;

  // No attribute class twice (internal ones excepted), and no conflicting diagnostic controls.
  bool CheckDuplicateAttributes(std::span<const AstAttribute* const> attributes) const;
  // Two controls of one rule must give it one severity; `use` names where they stand.
  bool ValidateDiagnosticControls(std::span<const LocatedControl> controls, std::string_view use) const;

  // Structures, arrays and constructors (structure_rules.cc).
  // A structure value built from the call's arguments: none (the zero value) or one per member,
  // each of its member's type (a reference seen through).
  bool ValidateStructConstructor(const AstCallExpression* call, const StructType* structure) const;
  // An array value: every argument converts to the element type, and a constructible element with
  // a constant count takes no argument or exactly that many.
  bool ValidateArrayConstructor(const AstCallExpression* call, const SemanticArrayType* array) const;
  bool ValidateVectorElementType(const ShaderType* element, const Source& source) const;
  bool ValidateMatrixElementType(const ShaderType* element, const Source& source) const;
  // A plain element type of fixed footprint that is not itself an override-sized array.
  bool ValidateArrayElementType(const SemanticArrayType* array, const Source& source) const;
  // A stride at least the element's size and alignment, and a multiple of the alignment.
  bool ValidateArrayStride(const AstStrideAttribute* attribute, uint32_t size, uint32_t align) const;
  // The member rules of a resolved structure; `stage` is the stage of the function being resolved
  // (none at module scope).
  bool ValidateStructure(const SemanticStruct* structure, std::optional<PipelineStage> stage) const;
  // @location on a declaration of `type`: never in compute shaders, only numeric scalars and vectors.
  bool ValidateLocationAttribute(const AstLocationAttribute* attribute, const ShaderType* type,
                                 std::optional<PipelineStage> stage, const Source& declaration, bool is_input) const;
  // @index needs dual-source blending and is only for fragment outputs.
  bool ValidateIndexAttribute(const AstIndexAttribute* attribute, std::optional<PipelineStage> stage) const;

  // Functions and entry points (entry_point_rules.cc).
  // A function's attributes, parameter count, return type and missing return; for an entry point
  // (`stage` set) also its interface and binding points (CheckEntryPoint).
  bool CheckFunction(const SemanticFunction* function, std::optional<PipelineStage> stage) const;
  // Parameters, then the return value (builtins and locations counted per direction), the position
  // a vertex stage must produce, a compute stage's workgroup size and unique binding points.
  bool CheckEntryPoint(const SemanticFunction* function, PipelineStage stage) const;
  // A builtin value of the right type in a stage and direction that reads or writes it.
  bool CheckBuiltinAttribute(const AstBuiltinAttribute* attribute, const ShaderType* type,
                             std::optional<PipelineStage> stage, bool is_input) const;
  // Integral varyings are flat, and flat takes no sampling.
  bool CheckInterpolateAttribute(const AstInterpolateAttribute* attribute, const ShaderType* type) const;

  // What the IO checks of one entry point share: the builtins and (location, index) pairs seen in
  // the current direction.
  struct EntryPointIoContext {
    const AstFunction* entry_point;
    PipelineStage stage;
    HashSet<BuiltinValue, 6> builtins;
    struct LocationIndex {
      uint32_t location;
      uint32_t index;
      bool operator==(const LocationIndex&) const = default;
    };
    struct LocationIndexHasher {
      uint64_t operator()(const LocationIndex& pair) const {
        return (uint64_t{pair.location} << 32 | pair.index) * 0x9e3779b97f4a7c15ull;
      }
    };
    HashSet<LocationIndex, 12, LocationIndexHasher> locations;
  };
  static constexpr uint32_t kNoBlendIndex = 0xFFFFFFFFu;
  // One parameter or the return value, and each member when its type is a structure.
  bool CheckEntryPointIo(EntryPointIoContext& context, std::span<const AstAttribute* const> attributes,
                         const ShaderType* type, const Source& source, bool is_output,
                         std::optional<uint32_t> location, std::optional<uint32_t> index) const;
  // The attribute rules of one entry-point input or output (`index` is its resolved blend index).
  bool ValidateEntryPointIoAttributes(EntryPointIoContext& context, std::span<const AstAttribute* const> attributes,
                                      const ShaderType* type, const Source& source, bool is_output,
                                      bool is_struct_member, std::optional<uint32_t> location,
                                      std::optional<uint32_t> index) const;

  // Per-entry-point usage (usage_rules.cc): address spaces, builtins and discard that `function`
  // uses, as reached from `entry_point`; errors in a callee get call-path notes.
  bool ValidatePipelineStageUse(const SemanticFunction* function, const SemanticFunction* entry_point) const;
  struct SingleVariableContext {
    AddressSpace space;
    const SemanticGlobalVariable* first = nullptr;
    const SemanticFunction* first_function = nullptr;
  };
  // At most one variable of `context.space` per entry point, over the functions it reaches.
  bool CheckSingleVariablePerAddressSpace(SingleVariableContext& context, const SemanticFunction* function,
                                          const SemanticFunction* entry_point) const;
  // Notes from `function` out to `entry_point` through the first call path found.
  void AddCallPathNotes(const SemanticFunction* function, const SemanticFunction* entry_point) const;

  // Checks of the whole program.
  // Call rules (call_rules.cc).
  bool CheckCallResultUse(const SemanticCall* call, const SemanticStatement* current) const;
  bool CheckBuiltinCallResult(const SemanticCall* call) const;
  bool CheckTextureBuiltinArguments(const SemanticCall* call) const;
  bool CheckConstantArgumentRange(const SemanticCallTarget* target, const SemanticCall* call, uint8_t usage,
                                  int64_t minimum, int64_t maximum) const;
  bool CheckWorkgroupUniformLoadCall(const SemanticCall* call) const;
  bool CheckSubgroupBroadcastCall(const SemanticCall* call) const;
  bool CheckBuiltinExtension(const SemanticCall* call) const;
  bool CheckF16Enabled(const Source& source) const;
  bool CheckFunctionCall(const SemanticCall* call, const SemanticStatement* current) const;

  // Each entry point with every function it reaches: the usage rules.
  bool ValidateEntryPoints(std::span<const SemanticFunction* const> entry_points) const;
  // Each entry point uses at most one push-constant and one pixel-local variable.
  bool ValidateEntryPointResources(std::span<const SemanticFunction* const> entry_points) const;

 private:
  void ReportAddressSpaceStageError(const SemanticFunction* function, const SemanticFunction* entry_point,
                                    PipelineStage stage, const SemanticGlobalVariable* variable) const;
  void AddCalledByNote(const SemanticFunction* function) const;
  bool AddCallPathTo(const SemanticFunction* from, const SemanticFunction* target) const;
  std::optional<BuiltinValue> BuiltinValueOf(const AstBuiltinAttribute* attribute) const;
  bool IsEnabled(Extension extension) const { return extensions_ && extensions_->Contains(extension); }
  const SemanticStruct* SemanticStructOf(const ShaderType* type) const;
  // Arrays sized by overrides live only in workgroup vars.
  bool CheckOverrideSizedArray(const SemanticVariable* variable) const;

  DiagnosticList* diagnostics_;
  const HashSet<Extension, 8>* extensions_ = nullptr;
  const HashMap<const StructType*, const SemanticStruct*, 8>* structs_ = nullptr;
  const HashMap<const ShaderType*, Source, 8>* atomic_members_ = nullptr;
  struct LayoutKey {
    const ShaderType* type;
    AddressSpace space;
    bool operator==(const LayoutKey&) const = default;
  };
  struct LayoutKeyHasher {
    uint64_t operator()(const LayoutKey& key) const { return HashPointer(key.type) * 16 + static_cast<uint64_t>(key.space); }
  };
  mutable HashMap<LayoutKey, bool, 0, LayoutKeyHasher> verified_layouts_;
  std::vector<std::vector<DiagnosticControl>> scopes_;
  mutable std::shared_ptr<const RuleSeverities> snapshot_;
  const SemanticLookup* lookup_ = nullptr;
};

}  // namespace shc

#endif  // SHADER_COMPILER_VALIDATOR_VALIDATOR_H_
