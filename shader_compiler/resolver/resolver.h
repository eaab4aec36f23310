#ifndef SHADER_COMPILER_RESOLVER_RESOLVER_H_
#define SHADER_COMPILER_RESOLVER_RESOLVER_H_

// The resolver: orders a built program's module-scope declarations by their dependencies,
// resolves every declaration, statement and expression into semantic nodes (recorded in the
// builder's SemanticTable), and proves that every syntax node was resolved exactly once. The
// routines not written yet are listed in resolver/README.md; each reports one internal-error
// diagnostic naming itself.

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/const_eval/evaluator.h"
#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/overload/table.h"
#include "shader_compiler/resolver/dependency_graph.h"
#include "shader_compiler/sem/semantic_table.h"
#include "shader_compiler/validator/validator.h"

namespace shc {

// Resolves `builder`'s program; true when it is valid. The semantic module is made also when a
// declaration fails, but not when the dependency analysis fails or the builder already held an error.
bool ResolveProgram(ProgramBuilder& builder);

// While `text` is set, the highest evaluation stage the expressions being resolved may have, and
// what imposes it (for messages).
struct ExpressionConstraint {
  EvaluationStage limit = EvaluationStage::kRuntime;
  const char* text = nullptr;
};

// The semantic nodes of syntax nodes, with the class checks resolution asks for.
class SemanticLookup {
 public:
  explicit SemanticLookup(ProgramBuilder& builder) : builder_(&builder) {}
  const SemanticNode* Get(const AstNode* node) const { return builder_->Semantics().Get(node); }
  std::string TypeDisplayName(const ShaderType* type) const {
    return type ? type->TypeDisplayName() : std::string("<none>");
  }

 private:
  ProgramBuilder* builder_;
};

// Pointer arguments a function passes on, for the alias analysis of calls.
struct AliasAccessRecord {
  std::vector<const SemanticVariable*> read;
  std::vector<const SemanticVariable*> written;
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

  // Declaration routines; those not written yet report themselves and fail.
  bool ResolveDiagnosticControl(const DiagnosticControl& control, const Source& source);
  const SemanticNode* ResolveTypeDeclaration(const AstTypeDecl* declaration);
  const SemanticFunction* ResolveFunctionDeclaration(const AstFunction* function);
  const SemanticVariable* ResolveModuleVariable(const AstVariable* variable);
  const SemanticNode* ResolveConstAssert(const AstConstAssert* assertion);
  bool AllocateOverrideIds();
  bool AnalyzeUniformity();
  // One internal-error diagnostic at `source` naming the routine that is not written yet.
  void ReportNotBuilt(std::string_view routine, const Source& source);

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
  HashMap<const StructType*, Source, 8> atomic_members_;
  std::vector<bool> marked_nodes_;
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
  HashMap<const OverloadEntry*, const SemanticBuiltinFn*, 0> builtin_targets_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_RESOLVER_RESOLVER_H_
