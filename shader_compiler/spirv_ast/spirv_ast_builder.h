#ifndef SHADER_COMPILER_SPIRV_AST_SPIRV_AST_BUILDER_H_
#define SHADER_COMPILER_SPIRV_AST_SPIRV_AST_BUILDER_H_

// SPIR-V straight from a resolved and prepared syntax tree: one SpirvAstBuilder per generation
// fills a SpirvModule (the module model and binary writer the IR route uses too), declaring every
// type, constant and import once, on first use. Every emitter returns its result id (0 is failure)
// or a bool; a failure is already recorded as a diagnostic or an internal compiler error.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/overload/builtin_table.h"
#include "shader_compiler/sem/node.h"
#include "shader_compiler/spirv/spirv_module.h"
#include "shader_compiler/transforms/external_texture_expansion.h"
#include "shader_compiler/transforms/transform_manager.h"

namespace shc {

// The key of a scalar constant: the scalar's bits in the low end of `value`, and its kind.
struct SpirvScalarConstant {
  enum Kind : uint32_t { kBool = 0, kU32 = 1, kI32 = 2, kF32 = 3, kF16 = 4 };
  uint64_t value = 0;
  uint32_t kind = kU32;
  bool operator==(const SpirvScalarConstant&) const = default;
};

struct SpirvScalarConstantHash {
  size_t operator()(const SpirvScalarConstant& key) const { return (key.value * 0x9E3779B97F4A7C15ull) ^ key.kind; }
};

// A function signature by content: the return type, then each parameter's type.
using SpirvSignature = std::vector<const ShaderType*>;

struct SpirvOperandsHash {
  size_t operator()(const SpirvOperands& operands) const;
};

// One loop whose non-empty continuing block is being written.
struct SpirvLoopEntry {
  const AstStatement* last_continuing_statement;
  uint32_t header_label;
  uint32_t merge_label;
};

struct SpirvAstOptions {
  // Null initializers for workgroup variables (the device zeroes them); the zeroing pass then does
  // not run.
  bool zero_initialize_workgroup_memory = false;
  // Declares the subgroup-uniform-control-flow extension and marks compute entry points with it.
  bool subgroup_uniform_control_flow = false;
  // Compute entry points zero the workgroup memory they use before their own statements.
  bool zero_workgroup_memory = true;
  // Fragment depths are clamped to the range (min, max: f32) at this byte offset of the push
  // constants; left as written when absent.
  std::optional<uint32_t> frag_depth_range_offset;
  // Per external texture (by its binding point): the bindings of plane 1 and of the parameters
  // uniform. An external texture without an entry is refused.
  std::unordered_map<ResourceBinding, ExternalTextureBindingPair, ResourceBindingHash> external_texture_bindings;
};

class SpirvAstBuilder {
 public:
  SpirvAstBuilder(const ShaderProgram& program, SpirvAstOptions options = {});

  // The program view.
  const ShaderProgram& program;
  TypeManager& types;  // derived types are made on demand; equal types stay one object
  const SemanticTable& semantics;
  DiagnosticList diagnostics;

  SpirvModule module;
  SpirvFunction current_function;
  uint32_t current_label = 0;

  std::unordered_map<const SemanticVariable*, uint32_t> variable_ids;
  std::unordered_map<uint32_t, const SemanticVariable*> variables_by_id;
  std::unordered_map<std::string, uint32_t> import_ids;
  std::unordered_map<uint32_t, uint32_t> function_ids;  // by symbol id
  std::map<SpirvSignature, uint32_t> function_type_ids;
  std::unordered_map<const ShaderType*, uint32_t> type_ids;
  std::unordered_map<SpirvScalarConstant, uint32_t, SpirvScalarConstantHash> scalar_constant_ids;
  std::unordered_map<const ShaderType*, uint32_t> null_constant_ids;
  std::unordered_map<const ShaderType*, uint32_t> sampled_image_type_ids;
  // Composite caches: the module scope first, then one per open block.
  std::vector<std::unordered_map<SpirvOperands, uint32_t, SpirvOperandsHash>> scopes;
  std::vector<uint32_t> merge_stack;
  std::vector<uint32_t> continue_stack;
  const SpirvAstOptions options;
  std::vector<SpirvLoopEntry> loop_stack;
  std::vector<SpirvInstruction> back_edge_stack;

  // Structure types declared by a structure of the program, with their declarations.
  std::unordered_map<const ShaderType*, const AstStruct*> struct_declarations;

  uint32_t TakeId() { return module.TakeNextId(); }
};

// --- Driver, preparation and the route ---

// Extension test, the module-level instructions, every module-scope declaration, every function.
bool BuildSpirvModule(SpirvAstBuilder& builder);

// One row of the preparation table: its name and its appender, which adds the pass and its
// configuration unless the options leave the pass out.
struct SpirvAstPreparationPass {
  const char* name;
  void (*append)(TransformManager&, TransformDataSet& inputs, const SpirvAstOptions& options);
};
std::span<const SpirvAstPreparationPass> SpirvAstPreparationPasses();

// The preparation passes over a copy of the program; null when every pass skipped.
StageResult<std::unique_ptr<ShaderProgram>> PrepareSpirvAstProgram(const ShaderProgram& program,
                                                                   const SpirvAstOptions& options = {});

// The whole route: preparation, the build, the words. Any internal compiler error raised on the
// way fails it.
StageResult<std::vector<uint32_t>> GenerateSpirvFromAst(const ShaderProgram& program,
                                                        const SpirvAstOptions& options = {});

// --- Builder services ---

// Appends an id or literal word; built in place, so no operand is moved on the way.
inline void AppendSpirvId(SpirvOperands& operands, uint32_t word) {
  operands.emplace_back(std::in_place_index<0>, word);
}

bool PushSpirvFunctionInstruction(SpirvAstBuilder& builder, uint32_t opcode, SpirvOperands operands);
void PushSpirvFunctionVariable(SpirvAstBuilder& builder, SpirvOperands operands);
bool IsSpirvBlockOpen(const SpirvAstBuilder& builder);
void PushSpirvScope(SpirvAstBuilder& builder);
void PopSpirvScope(SpirvAstBuilder& builder);
uint32_t LookupSpirvVariableId(SpirvAstBuilder& builder, const SemanticVariable* variable);
uint32_t GetGlslStd450ImportId(SpirvAstBuilder& builder);
// The capabilities and extensions an enabled extension needs.
void EmitSpirvExtensionHook(SpirvAstBuilder& builder, Extension extension);

// --- Types and constants ---

uint32_t EmitSpirvTypeFromAst(SpirvAstBuilder& builder, const ShaderType* type);
uint32_t EmitSpirvFunctionType(SpirvAstBuilder& builder, const SemanticFunction* function);
uint32_t EmitSpirvConstantValue(SpirvAstBuilder& builder, const ConstantValue* value);
uint32_t EmitSpirvScalarConstant(SpirvAstBuilder& builder, SpirvScalarConstant key);
uint32_t EmitSpirvNullConstant(SpirvAstBuilder& builder, const ShaderType* type);
uint32_t EmitSpirvConstantComposite(SpirvAstBuilder& builder, const ConstantValue* value, uint32_t count);
// An OpConstantComposite over `operands` (type id, a placeholder result id, then the elements),
// declared once in the module scope's cache; its result id.
uint32_t InternSpirvConstantComposite(SpirvAstBuilder& builder, SpirvOperands operands);
// Bool, f32, i32, u32, f16 or a vector (or a class derived from one); abstract types are not.
bool IsScalarOrVectorTypeClass(const ClassInfo& type_class);
// SPIR-V storage class of an address space; kSpirvNoStorageClass when it has none.
inline constexpr uint32_t kSpirvNoStorageClass = 2147483647u;
uint32_t ConvertSpirvStorageClass(AddressSpace space);
// SPIR-V BuiltIn of a builtin value (declaring the capability it needs); kSpirvNoStorageClass
// when it has none.
uint32_t ConvertSpirvBuiltIn(SpirvAstBuilder& builder, BuiltinValue value, AddressSpace space);

// --- Module scope and functions ---

bool EmitSpirvGlobalVariable(SpirvAstBuilder& builder, const AstNode* declaration);
uint32_t EmitSpirvModuleInitializer(SpirvAstBuilder& builder, const AstVariable* declaration,
                                    const AstExpression* initializer);
void EmitSpirvInterpolationDecorations(SpirvAstBuilder& builder, uint32_t id, InterpolationType type,
                                       std::optional<InterpolationSampling> sampling);
bool EmitSpirvFunction(SpirvAstBuilder& builder, const AstFunction* function);
bool EmitSpirvEntryPoint(SpirvAstBuilder& builder, const AstFunction* function, uint32_t function_id);
bool EmitSpirvExecutionModes(SpirvAstBuilder& builder, const AstFunction* function, uint32_t function_id);

// --- Expressions ---

uint32_t EmitSpirvExpression(SpirvAstBuilder& builder, const AstExpression* expression);
uint32_t EmitSpirvSemanticExpression(SpirvAstBuilder& builder, const SemanticValueExpression* expression);
uint32_t EmitSpirvLoad(SpirvAstBuilder& builder, const ShaderType* reference_type, uint32_t pointer);
bool EmitSpirvStore(SpirvAstBuilder& builder, uint32_t pointer, uint32_t value);
uint32_t EmitSpirvSplat(SpirvAstBuilder& builder, uint32_t scalar, const ShaderType* vector_type);
uint32_t EmitSpirvCallExpression(SpirvAstBuilder& builder, const AstCallExpression* call);

// --- Constructors and conversions ---

// A value constructor or conversion call; `module_scope` for a module-scope initializer.
uint32_t EmitSpirvValueConstructor(SpirvAstBuilder& builder, const SemanticCall* call, bool module_scope);
// `argument` converted to `to`; no instruction when it already has that type.
uint32_t EmitSpirvConversion(SpirvAstBuilder& builder, const ShaderType* to, const SemanticValueExpression* argument,
                             bool module_scope);
// Whether a constructor's leaves are all constants and its inner nodes all constructors.
bool IsConstantConstructorExpression(SpirvAstBuilder& builder, const SemanticValueExpression* expression);

// --- Builtins ---

uint32_t EmitSpirvBuiltinCall(SpirvAstBuilder& builder, const SemanticCall* call, const SemanticBuiltinFn* builtin);
// Argument `i`, loaded unless its parameter is a pointer.
uint32_t EmitSpirvBuiltinArgument(SpirvAstBuilder& builder, const SemanticCall* call, const SemanticBuiltinFn* builtin,
                                  size_t i);
bool EmitSpirvBarrierBuiltin(SpirvAstBuilder& builder, const SemanticBuiltinFn* builtin);
bool EmitSpirvAtomicBuiltin(SpirvAstBuilder& builder, const SemanticCall* call, const SemanticBuiltinFn* builtin,
                            uint32_t result_type, uint32_t result);
bool IsSpirvTextureBuiltin(BuiltinFn fn);
bool IsSpirvImageQueryBuiltin(BuiltinFn fn);
bool EmitSpirvTextureBuiltin(SpirvAstBuilder& builder, const SemanticCall* call, const SemanticBuiltinFn* builtin,
                             uint32_t result_type, uint32_t result);
// OpSampledImage of a texture and a sampler; the sampled-image type is declared once per texture type.
uint32_t EmitSpirvSampledImage(SpirvAstBuilder& builder, const TextureType* texture, uint32_t image, uint32_t sampler);

// --- Statements ---

bool EmitSpirvStatement(SpirvAstBuilder& builder, const AstStatement* statement);
// The statements in order, up to the first failure. Statements after one that closed the block
// (a return, break, continue or discard) are unreachable and are left out: SPIR-V has no place
// for instructions after a block's terminator.
bool EmitSpirvStatementList(SpirvAstBuilder& builder, std::span<const AstStatement* const> statements);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_AST_SPIRV_AST_BUILDER_H_
