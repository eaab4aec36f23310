/*
 * Collects the top-level declarations of one program as pointers to const nodes, which the module
 * does not own. The Add methods take one kind of declaration each, and the accessors expose both
 * the combined list and the lists by kind. Use the combined list where the order between different
 * kinds matters, and a list by kind where only that kind is wanted.
 */
#ifndef SHADER_COMPILER_AST_MODULE_H_
#define SHADER_COMPILER_AST_MODULE_H_

#include <vector>

#include "shader_compiler/ast/node.h"

namespace shc {

// The program's module: its global declarations in the order they were added, plus one list per
// declaration kind.
class AstModule {
 public:
  // `AstVar`, `AstConst` or `AstOverride`.
  void AddGlobalVariable(const AstVariable* variable);
  // `AstAlias` or `AstStruct`.
  void AddTypeDecl(const AstTypeDecl* type_decl);
  void AddFunction(const AstFunction* function);
  // The same node class also serves as a statement in function bodies; this list is for those at
  // module scope.
  void AddConstAssert(const AstConstAssert* assertion);
  void AddEnable(const AstEnable* enable);
  void AddDiagnosticDirective(const AstDiagnosticDirective* directive);

  // Returns a reference to the live vector, so a later addition may invalidate iterators held on
  // it.
  const std::vector<const AstNode*>& global_declarations() const { return global_declarations_; }
  const std::vector<const AstVariable*>& global_variables() const { return global_variables_; }
  const std::vector<const AstTypeDecl*>& type_decls() const { return type_decls_; }
  const std::vector<const AstFunction*>& functions() const { return functions_; }
  const std::vector<const AstConstAssert*>& const_asserts() const { return const_asserts_; }
  const std::vector<const AstEnable*>& enables() const { return enables_; }
  const std::vector<const AstDiagnosticDirective*>& diagnostic_directives() const { return diagnostic_directives_; }

 private:
  // Typed as AstNode because the kinds share no closer base; readers have to cast to tell them
  // apart.
  std::vector<const AstNode*> global_declarations_;
  std::vector<const AstVariable*> global_variables_;
  std::vector<const AstTypeDecl*> type_decls_;
  std::vector<const AstFunction*> functions_;
  std::vector<const AstConstAssert*> const_asserts_;
  std::vector<const AstEnable*> enables_;
  std::vector<const AstDiagnosticDirective*> diagnostic_directives_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_AST_MODULE_H_
