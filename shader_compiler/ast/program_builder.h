#ifndef SHADER_COMPILER_AST_PROGRAM_BUILDER_H_
#define SHADER_COMPILER_AST_PROGRAM_BUILDER_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "shader_compiler/ast/module.h"
#include "shader_compiler/ast/node.h"
#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/symbol.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

// The mutable program under construction: the node arena with the program id and node-id counter,
// the module, the symbol table, the type manager and the diagnostics. The parser, the constant
// evaluator and every transform make nodes, types and names only through it.
class ProgramBuilder {
 public:
  ProgramBuilder();
  ProgramBuilder(ProgramBuilder&&) = default;
  ProgramBuilder& operator=(ProgramBuilder&&) = default;
  ProgramBuilder(const ProgramBuilder&) = delete;
  ProgramBuilder& operator=(const ProgramBuilder&) = delete;
  ~ProgramBuilder();

  uint32_t program_id() const { return program_id_; }
  uint64_t last_node_id() const { return last_node_id_; }
  size_t NodeCount() const { return nodes_.size(); }

  SymbolTable& Symbols() { return *symbols_; }
  const SymbolTable& Symbols() const { return *symbols_; }
  TypeManager& Types() { return *types_; }
  const TypeManager& Types() const { return *types_; }
  AstModule& Module() { return *module_; }
  const AstModule& Module() const { return *module_; }
  ConstantManager& Constants() { return *constants_; }
  DiagnosticList& Diagnostics() { return diagnostics_; }
  const DiagnosticList& Diagnostics() const { return diagnostics_; }
  bool IsValid() const { return !diagnostics_.ContainsErrors(); }
  // What resolution learnt: a semantic node per resolved syntax node, and the resolved module
  // (null until resolution made one).
  SemanticTable& Semantics() { return *semantics_; }
  const SemanticTable& Semantics() const { return *semantics_; }
  const SemanticModule* Semantic() const { return semantic_module_.get(); }
  void SetSemanticModule(std::unique_ptr<SemanticModule> module) { semantic_module_ = std::move(module); }
  // The nodes in creation order.
  const AstNode* NodeAt(size_t i) const { return i < nodes_.size() ? nodes_[i].get() : nullptr; }

  // Makes a node of class T: the counter is incremented first and its new value is the node's id.
  // `args` follow the node class's fields (lists are moved in).
  template <typename T, typename... Args>
  const T* Create(const Source& source, Args&&... args) {
    static_assert(std::is_base_of_v<AstNode, T>);
    T* node = new T(NodeIdentity(program_id_, ++last_node_id_), source, std::forward<Args>(args)...);
    nodes_.emplace_back(node);
    return node;
  }

  // Identifiers register their name text in the program's symbol table.
  const AstIdentifier* Ident(const Source& source, std::string_view name) {
    return Create<AstIdentifier>(source, symbols_->RegisterSymbol(name));
  }
  const AstTemplatedIdentifier* TemplatedIdent(const Source& source, std::string_view name,
                                               ExpressionList arguments) {
    return Create<AstTemplatedIdentifier>(source, symbols_->RegisterSymbol(name), std::move(arguments));
  }
  // An identifier expression, the form of names and of types; it takes the identifier's source.
  const AstIdentifierExpression* Expr(const AstIdentifier* identifier) {
    return Create<AstIdentifierExpression>(identifier->source(), identifier);
  }
  const AstIdentifierExpression* Expr(const Source& source, std::string_view name) {
    return Expr(Ident(source, name));
  }

 private:
  uint32_t program_id_;
  uint64_t last_node_id_ = 0;
  std::vector<std::unique_ptr<AstNode>> nodes_;
  std::unique_ptr<AstModule> module_;
  std::unique_ptr<SymbolTable> symbols_;
  std::unique_ptr<TypeManager> types_;
  std::unique_ptr<ConstantManager> constants_;
  DiagnosticList diagnostics_;
  std::unique_ptr<SemanticTable> semantics_;
  std::unique_ptr<SemanticModule> semantic_module_;
};

// A finished program: the builder's contents, read-only from here on.
class ShaderProgram {
 public:
  explicit ShaderProgram(ProgramBuilder&& builder) : builder_(std::move(builder)) {}
  ShaderProgram(ShaderProgram&&) = default;
  ShaderProgram& operator=(ShaderProgram&&) = default;

  uint32_t program_id() const { return builder_.program_id(); }
  const AstModule& Module() const { return builder_.Module(); }
  const SymbolTable& Symbols() const { return builder_.Symbols(); }
  const TypeManager& Types() const { return builder_.Types(); }
  const DiagnosticList& Diagnostics() const { return builder_.Diagnostics(); }
  bool IsValid() const { return builder_.IsValid(); }
  const SemanticTable& Semantics() const { return builder_.Semantics(); }
  const SemanticModule* Semantic() const { return builder_.Semantic(); }
  uint64_t last_node_id() const { return builder_.last_node_id(); }

 private:
  ProgramBuilder builder_;
};

// A process-unique program id (never 0).
uint32_t NextProgramId();

}  // namespace shc

#endif  // SHADER_COMPILER_AST_PROGRAM_BUILDER_H_
