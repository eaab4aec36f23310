// The SPIR-V reader: turns one SPIR-V binary into a syntax tree of the compiler's own language,
// built in a `ProgramBuilder`. `ParseBinary` validates the words for Vulkan 1.1, reads them into
// the reader's module (`spirv_reader/module/`), runs the module-level passes and then translates
// every function, callees before callers.
//
// Failures are recorded once through the fail stream: the success flag goes from true to false
// and stays there, the message is appended to the error text, and every later pass returns false
// at once. An internal compiler error raised while `ParseBinary` runs fails it too.
#ifndef SHADER_COMPILER_SPIRV_READER_PARSER_H_
#define SHADER_COMPILER_SPIRV_READER_PARSER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/spirv_reader/fail_stream.h"
#include "shader_compiler/spirv_reader/module/module.h"
#include "shader_compiler/spirv_reader/namer.h"
#include "shader_compiler/spirv_reader/reader_type.h"

namespace shc {

// The record of the per-vertex block that holds the position built-in.
struct PositionBuiltinRecord {
  // The storage class value that stands for none.
  static constexpr uint32_t kNoStorageClass = 0xFFFFFFFF;
  uint32_t struct_type_id = 0;  // 0: no per-vertex block seen
  uint32_t position_member_index = 0;
  uint32_t point_size_member_index = 0;
  uint32_t position_member_type_id = 0;
  uint32_t pointer_type_id = 0;  // the pointer to the per-vertex struct
  uint32_t storage_class = kNoStorageClass;
  uint32_t pointer_to_position_member_type_id = 0;
  uint32_t per_vertex_variable_id = 0;
  uint32_t per_vertex_variable_initializer_id = 0;
};

// The object decorated BuiltIn WorkgroupSize and its parts.
struct WorkgroupSizeRecord {
  uint32_t id = 0;  // 0: none
  uint32_t type_id = 0;
  uint32_t component_type_id = 0;
  uint32_t x_id = 0, y_id = 0, z_id = 0;
  uint32_t x_value = 0, y_value = 0, z_value = 0;
};

// One entry point of the module, keyed in the parser by the function that implements it.
struct EntryPointRecord {
  std::string name;  // used unchanged for the entry point
  PipelineStage stage = PipelineStage::kCompute;
  bool owns_inner_function = false;  // the first entry point of its function
  std::string inner_name;            // shared by every entry point of one function
  std::vector<uint32_t> inputs;      // Input interface variables, ascending
  std::vector<uint32_t> outputs;     // Output interface variables, ascending
  uint32_t workgroup_size[3] = {0, 0, 0};  // compute only
};

// The declaration made for one module-scope variable.
struct ModuleVariableRecord {
  const AstVar* variable = nullptr;
  AddressSpace address_space = AddressSpace::kUndefined;
  Access access = Access::kUndefined;
};

// A value of the output program with its reader type; both null after a failure.
struct ExprWithType {
  const ReaderType* type = nullptr;
  const AstExpression* expr = nullptr;
  explicit operator bool() const { return type != nullptr && expr != nullptr; }
};

// The address space and access of a pointer value; both 0 for a value that is no pointer.
struct PointerInfo {
  AddressSpace address_space = AddressSpace::kUndefined;
  Access access = Access::kUndefined;
};

// The tools library's context for the reader's target environment.
class SpirvToolsContext {
 public:
  static constexpr spv_target_env kTargetEnvironment = SPV_ENV_VULKAN_1_1;
  SpirvToolsContext() : context_(spvContextCreate(kTargetEnvironment)) {}
  ~SpirvToolsContext() { spvContextDestroy(context_); }
  SpirvToolsContext(const SpirvToolsContext&) = delete;
  SpirvToolsContext& operator=(const SpirvToolsContext&) = delete;
  spv_const_context get() const { return context_; }

 private:
  spv_context context_;
};

class SpirvReaderParser {
 public:
  explicit SpirvReaderParser(std::vector<uint32_t> words);
  ~SpirvReaderParser();
  SpirvReaderParser(const SpirvReaderParser&) = delete;
  SpirvReaderParser& operator=(const SpirvReaderParser&) = delete;

  // The whole module-level translation; true only when nothing failed.
  bool ParseBinary();

  // Reads the words into the module, requests its analyses and computes the function order.
  bool BuildToolsModule();
  // Runs the module-level passes and the function translation in an order their data allows.
  bool TranslateModule();
  // Maps every instruction to its source location: the location of the OpLine in effect, else
  // line = the instruction's number in module order (from 1), column 0.
  void RecordSourceLines();
  // Sorts the extended-instruction imports: GLSL.std.450, the ignored "NonSemantic." ones, and
  // any other name, which fails.
  bool RecordExtendedImports();
  // Feeds the namer the module's own names: entry points first, then OpName and OpMemberName.
  bool CollectDeclaredNames();
  // Refuses module-scope values of pointer type other than variables.
  bool CheckPointerRoots();

  // The WorkgroupSize built-in: the last object so decorated, a composite of three scalar
  // constants or spec constants.
  bool FindWorkgroupSizeBuiltin();
  bool ReadWorkgroupComponent(const spv::Instruction& composite, uint32_t index, uint32_t* component_id,
                              uint32_t* value);
  // One record per OpEntryPoint, keyed by its function, with interface lists and workgroup size.
  bool CollectEntryPoints();

  // Image and sampler handles: usage over the whole module, flowing from callee parameters to the
  // caller's arguments, and the handle types that follow from it.
  bool InferHandleUsage();
  // The variable or parameter that holds the image (`follow_image`) or sampler behind `id`; null
  // when it cannot be traced (a failure only for an id with no definition).
  const spv::Instruction* HandleDeclarationOf(uint32_t id, bool follow_image);
  // The OpTypeImage or OpTypeSampler of a handle variable or parameter; null after a failure.
  const spv::Instruction* HandleStoreTypeOf(const spv::Instruction& declaration);
  // The sampler or texture type of a handle variable or parameter; null after a failure.
  const ReaderType* HandleTypeOf(const spv::Instruction& declaration);

  // Types: every SPIR-V type into a reader type, struct and alias declarations in module order.
  bool ConvertModuleTypes();
  // Pointer form: 0 for a pointer, 1 for values reached through access chains.
  const ReaderType* ConvertTypeId(uint32_t type_id, uint8_t pointer_form = 0);
  const ReaderType* ConvertStructType(uint32_t struct_id);
  // The deepest nesting of types the conversion follows.
  static constexpr size_t kMaxTypeNesting = 256;
  AttributeList MemberDecorationAttributes(uint32_t struct_id, uint32_t member_index, const ReaderType* member_type,
                                           const std::vector<uint32_t>& decoration);
  bool ReadArrayStride(const spv::Type& type, uint32_t* stride);
  const ReaderType* MakeArrayAlias(uint32_t type_id, const spv::Type& type, const ReaderType* converted);

  // Constants and module-scope declarations.
  ExprWithType MakeConstant(uint32_t id);
  // The zero value of a type (`T()`); null after a failure.
  const AstExpression* NullValue(const ReaderType* type);
  // A variable declaration named after `id`; an address space of kUndefined writes none. Null after
  // a failure.
  const AstVar* MakeVariable(uint32_t id, AddressSpace address_space, Access access, const ReaderType* store_type,
                             const AstExpression* initializer, AttributeList attributes);
  bool DeclareSpecConstants();
  bool DeclareModuleVariables();
  // One function translator per function, callees first.
  bool TranslateFunctions();
  // The address space and access of a pointer id, found at the variable or parameter that roots it
  // (through access chains and copies); zeros for an id that is no pointer.
  PointerInfo GetPointerInfo(uint32_t id);

  // The type's disassembly for messages, or "unknown type %<id>".
  std::string DescribeTypeId(uint32_t type_id);
  // The text of operand `operand_index` of `instruction` (counting result type and id).
  static std::string OperandLiteralString(const spv::Instruction& instruction, size_t operand_index);

  // Records a failure: clears the flag and returns the stream for the message.
  SpirvReaderFailStream& Fail() { return fail_stream_.Fail(); }
  SpirvReaderFailStream& fail_stream() { return fail_stream_; }

  bool success() const { return success_; }
  std::string error() const { return errors_.str(); }
  ProgramBuilder& builder() { return builder_; }
  ProgramBuilder TakeBuilder() { return std::move(builder_); }
  SpirvReaderNamer& namer() { return namer_; }

  // Null until `BuildToolsModule` succeeds.
  spv::Module* module() { return module_.get(); }
  spv::DefUse* def_use() { return def_use_; }
  spv::ConstantAnalysis* constants() { return constants_; }
  spv::TypeAnalysis* types() { return types_; }
  spv::DecorationAnalysis* decorations() { return decorations_; }
  // Every function after every function it calls; each once.
  const std::vector<const spv::Function*>& function_order() const { return function_order_; }

  // The location `RecordSourceLines` gave the instruction ({0, 0} for one it did not see).
  SourceLocation LocationOf(const spv::Instruction* instruction) const;
  // A source of that location as start and end, with no file.
  Source SourceOf(const spv::Instruction* instruction) const;

  const std::unordered_set<uint32_t>& glsl_std_450_imports() const { return glsl_std_450_imports_; }
  const std::unordered_set<uint32_t>& ignored_imports() const { return ignored_imports_; }

  PositionBuiltinRecord& position_builtin() { return position_builtin_; }
  WorkgroupSizeRecord& workgroup_size() { return workgroup_size_; }
  ReaderTypeManager& type_manager() { return type_manager_; }
  // Entry points by implementing function id, in OpEntryPoint order.
  const std::unordered_map<uint32_t, std::vector<EntryPointRecord>>& entry_points() const { return entry_points_; }
  const std::unordered_map<uint32_t, ModuleVariableRecord>& module_variables() const { return module_variables_; }
  const std::unordered_map<const spv::Instruction*, HandleUsage>& handle_usage() const { return handle_usage_; }
  const std::unordered_set<uint32_t>& spec_constants() const { return spec_constants_; }
  bool IsReadOnlyStruct(const std::string& name) const { return read_only_structs_.count(name) != 0; }
  // The SPIR-V struct behind a reader struct; 0 when there is none.
  uint32_t StructIdOf(const ReaderStruct* structure) const {
    if (!structure) return 0;
    const auto found = struct_id_by_name_.find(structure->name());
    return found == struct_id_by_name_.end() ? 0 : found->second;
  }
  // The module-scope declarations only: function translation is left out.
  void set_module_scope_only(bool only) { module_scope_only_ = only; }
  // Lets a test hand the reader words the validator would refuse.
  void set_skip_validation_for_testing(bool skip) { skip_validation_ = skip; }

 private:
  bool ParseBinaryPasses();
  // Receives the tools library's diagnostics: errors become failures, the rest is dropped.
  void OnToolsMessage(spv_message_level_t level, const spv_position_t& position, const char* message);
  bool NotWrittenYet(std::string_view pass);
  // `ConvertTypeId` after its checks: the conversion of one type by its kind.
  const ReaderType* ConvertTypeOnce(const spv::Type& type, uint8_t pointer_form);
  // `MakeConstant` after its checks.
  ExprWithType MakeConstantOnce(uint32_t id);
  // The variable declarations' parts that come from the store type and the address space.
  Access VariableAccess(const ReaderType* store_type, AddressSpace address_space) const;
  const AstExpression* ScalarConstant(const Source& source, const ReaderType* type, const spv::Constant& constant);
  // Adds the enable directive for the extensions the translation needed.
  void DeclareEnabledExtensions();

  std::vector<uint32_t> words_;
  ProgramBuilder builder_;
  bool success_ = true;
  StringStream errors_;
  SpirvReaderFailStream fail_stream_;
  spv::MessageConsumer message_consumer_;
  SpirvReaderNamer namer_;
  SpirvToolsContext tools_context_;
  std::unique_ptr<spv::Module> module_;
  spv::DefUse* def_use_ = nullptr;
  spv::ConstantAnalysis* constants_ = nullptr;
  spv::TypeAnalysis* types_ = nullptr;
  spv::DecorationAnalysis* decorations_ = nullptr;
  std::vector<const spv::Function*> function_order_;
  std::unordered_map<const spv::Instruction*, SourceLocation> source_locations_;
  std::unordered_set<uint32_t> glsl_std_450_imports_;
  std::unordered_set<uint32_t> ignored_imports_;
  std::unordered_set<uint32_t> buffer_store_structs_;
  PositionBuiltinRecord position_builtin_;
  std::unordered_set<uint32_t> buffer_block_structs_;
  std::unordered_map<uint32_t, Symbol> named_constants_;
  std::unordered_set<uint32_t> spec_constants_;
  std::unordered_map<uint32_t, const spv::Instruction*> image_declarations_;
  std::unordered_map<uint32_t, const spv::Instruction*> sampler_declarations_;
  WorkgroupSizeRecord workgroup_size_;
  std::unordered_set<uint8_t> enabled_extensions_;
  ReaderTypeManager type_manager_;
  SpirvReaderEnumConverter enum_converter_;
  std::unordered_map<uint32_t, const ReaderType*> converted_types_;
  std::unordered_set<uint32_t> types_in_conversion_;
  std::unordered_set<uint32_t> constants_in_construction_;
  std::unordered_set<std::string> read_only_structs_;
  std::unordered_map<std::string, uint32_t> struct_id_by_name_;
  std::unordered_map<uint32_t, std::vector<EntryPointRecord>> entry_points_;
  std::unordered_map<const spv::Instruction*, HandleUsage> handle_usage_;
  std::unordered_map<const spv::Instruction*, const ReaderType*> handle_types_;
  std::unordered_map<uint32_t, ModuleVariableRecord> module_variables_;
  bool module_scope_only_ = false;
  bool skip_validation_ = false;
};

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_READER_PARSER_H_
