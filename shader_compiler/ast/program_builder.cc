/*
 * Gives every builder its own program id and fills a module's declaration lists. The constructor
 * draws the id first and passes it to the symbol table, so the table and the nodes made later
 * share one number. Each Add method refuses null, then appends the pointer twice: to the list that
 * keeps all kinds in the order added, and to the list of its own kind.
 */
#include "shader_compiler/ast/program_builder.h"

#include <atomic>

#include "base/logging.h"

namespace shc {

uint32_t NextProgramId() {
  static std::atomic<uint32_t> next{1};
  // Relaxed order is enough, since the atomic add alone keeps ids distinct and the counter
  // publishes no other data.
  uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
  if (id == 0) id = next.fetch_add(1, std::memory_order_relaxed);  // skip 0 after a wrap
  return id;
}

// Members are initialized in declaration order, so program_id_ has to stay declared ahead of
// symbols_, which is built from it.
ProgramBuilder::ProgramBuilder()
    : program_id_(NextProgramId()),
      module_(std::make_unique<AstModule>()),
      symbols_(std::make_unique<SymbolTable>(program_id_)),
      types_(std::make_unique<TypeManager>()),
      constants_(std::make_unique<ConstantManager>()),
      semantics_(std::make_unique<SemanticTable>()) {}

ProgramBuilder::~ProgramBuilder() = default;

void ProgramBuilder::NodeIdsExhausted() {
  CHECK(false) << "a program cannot number more than " << UINT32_MAX << " syntax nodes";
  __builtin_unreachable();
}

void AstModule::AddGlobalVariable(const AstVariable* variable) {
  CHECK(variable);
  global_declarations_.push_back(variable);
  global_variables_.push_back(variable);
}

void AstModule::AddTypeDecl(const AstTypeDecl* type_decl) {
  CHECK(type_decl);
  global_declarations_.push_back(type_decl);
  type_decls_.push_back(type_decl);
}

void AstModule::AddFunction(const AstFunction* function) {
  CHECK(function);
  global_declarations_.push_back(function);
  functions_.push_back(function);
}

void AstModule::AddConstAssert(const AstConstAssert* assertion) {
  CHECK(assertion);
  global_declarations_.push_back(assertion);
  const_asserts_.push_back(assertion);
}

void AstModule::AddEnable(const AstEnable* enable) {
  CHECK(enable);
  global_declarations_.push_back(enable);
  enables_.push_back(enable);
}

void AstModule::AddDiagnosticDirective(const AstDiagnosticDirective* directive) {
  CHECK(directive);
  global_declarations_.push_back(directive);
  diagnostic_directives_.push_back(directive);
}

std::optional<PipelineStage> AstFunction::Stage() const {
  for (const AstAttribute* attribute : attributes_) {
    // The first stage attribute in the list wins; later ones are not looked at.
    if (const AstStageAttribute* stage = CastTo<AstStageAttribute>(attribute)) return stage->stage();
  }
  return std::nullopt;
}

}  // namespace shc
