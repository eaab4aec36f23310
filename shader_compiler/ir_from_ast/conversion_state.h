#ifndef SHADER_COMPILER_IR_FROM_AST_CONVERSION_STATE_H_
#define SHADER_COMPILER_IR_FROM_AST_CONVERSION_STATE_H_

// The state one conversion to the IR shares between its module-scope walk, its statements and its
// expressions.

#include <cstdint>
#include <string>
#include <vector>

#include "shader_compiler/ast/node.h"
#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/core/inline_vector.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/ir/ir.h"
#include "shader_compiler/sem/node.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

// An element of a vector in memory that is not loaded yet: the pointer to the vector and the index.
struct VectorElementReference {
  IrValue* vector = nullptr;
  IrValue* index = nullptr;
};

// What an expression converted to: nothing, a value (kind 0; the value may be null for a call of a
// function without a result) or a vector element reference (kind 1).
struct ExpressionBinding {
  enum class Kind : uint8_t { kNothing, kValue, kVectorElement };
  Kind kind = Kind::kNothing;
  IrValue* value = nullptr;
  VectorElementReference element;

  static ExpressionBinding Value(IrValue* value) { return {Kind::kValue, value, {}}; }
  static ExpressionBinding Element(VectorElementReference element) { return {Kind::kVectorElement, nullptr, element}; }
};

struct IrConversionState {
  explicit IrConversionState(const ShaderProgram& program);

  const ShaderProgram* program;
  std::unique_ptr<IrModule> module;
  IrBuilder builder;
  InlineVector<IrControlInstruction*, 8> control_stack;
  IrBlock* current_block = nullptr;
  IrFunction* current_function = nullptr;
  // Innermost scope last; keys are the program's symbol ids.
  std::vector<HashMap<uint32_t, IrValue*, 8>> scopes;
  DiagnosticList diagnostics;
  // The module-scope declaration being converted, named when the conversion fails.
  const AstNode* current_declaration = nullptr;
  std::vector<std::string> failed_declarations;
  // The module's constant for each carried program constant.
  HashMap<const ConstantValue*, IrConstant*, 0> constants;

  // --- Shared helpers ---
  const SemanticNode* Semantic(const AstNode* node) const { return program->Semantics().Get(node); }
  // The module's copy of a program type; references become pointers.
  const ShaderType* CarryType(const ShaderType* type);
  // The module's constant for a program constant, or null when it cannot be carried (abstract).
  IrConstant* CarryConstant(const ConstantValue* value);
  IrConstant* ConstantU32(uint32_t value);
  IrConstant* ConstantBool(bool value);
  void PushScope() { scopes.emplace_back(); }
  void PopScope() { scopes.pop_back(); }
  void Bind(Symbol name, IrValue* value) { scopes.back().Replace(name.id, value); }
  IrValue* Lookup(Symbol name) const;
  // The index of the innermost scope that binds `name`, or -1.
  int ScopeOf(Symbol name) const;
  // While a continuing block is converted: the loop body's scope, whose values the continuing
  // block (a block of its own in the IR) cannot reach; -1 otherwise.
  int loop_body_scope = -1;
  // An IR builder appending to the current block.
  IrBuilder At() {
    IrBuilder b(*module);
    b.SetInsertionPoint(current_block);
    return b;
  }
  void AddConversionError(const Source& source, const std::string& message);
};

// Part of the statement conversion.
void ConvertStatementList(IrConversionState& state, std::span<const AstStatement* const> statements);
void ConvertStatement(IrConversionState& state, const AstStatement* statement);
void ConvertVariableDeclaration(IrConversionState& state, const AstVariable* variable);
void SetBlockTerminator(IrConversionState& state, IrInstruction* terminator);

// Part of the expression conversion.
ExpressionBinding ConvertExpression(IrConversionState& state, const AstExpression* expression);
IrValue* ConvertValueExpression(IrConversionState& state, const AstExpression* expression);

// The semantic node seen through an implicit load.
const SemanticNode* ThroughLoad(const SemanticNode* node);
// The value expression of a semantic node seen through loads and materializations.
const SemanticValueExpression* ValueNode(const SemanticNode* node);

}  // namespace shc

#endif  // SHADER_COMPILER_IR_FROM_AST_CONVERSION_STATE_H_
