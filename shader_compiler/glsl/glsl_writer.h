#ifndef SHADER_COMPILER_GLSL_GLSL_WRITER_H_
#define SHADER_COMPILER_GLSL_GLSL_WRITER_H_

// The GLSL text writer: one resolved, lowered program to GLSL source of one version. The
// preparation passes run first: entry points take their inputs and outputs from module-scope
// variables, overrides are constants, and every buffer's store type is a structure marked as a
// block.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/small_function.h"
#include "shader_compiler/core/text_buffer.h"
#include "shader_compiler/glsl_prepare/glsl_ir_printer.h"
#include "shader_compiler/sem/node.h"

namespace shc {

class ConstantValue;

class GlslWriter {
 public:
  GlslWriter(const ShaderProgram& program, const GlslVersion& version);

  // Writes the whole module; true when no error was reported. Called once.
  bool Generate();
  std::string Text() const;
  const DiagnosticList& Diagnostics() const { return diagnostics_; }

  // The GLSL spelling of `type`: the address-space keyword, the type, and for an array the name
  // (which sets `name_printed`) before the dimensions. Failures are diagnostics.
  std::string Type(const ShaderType* type, AddressSpace space = AddressSpace::kUndefined,
                   Access access = Access::kUndefined, const std::string& name = {}, bool* name_printed = nullptr);

 private:
  using Emitter = SmallFunction<void()>;

  bool IsEs() const { return version_.standard == 1; }
  void Error(const std::string& message);
  std::string FreshName(const std::string& base);
  // The GLSL spelling of a program name: the name itself unless GLSL reserves it.
  std::string Name(Symbol symbol);
  void Line(std::string text);

  // Module scope.
  void EmitGlobalVariable(const AstVariable* variable);
  void EmitBufferVariable(const SemanticGlobalVariable* variable, bool uniform);
  void EmitHandleVariable(const SemanticGlobalVariable* variable);
  void EmitIoVariable(const SemanticGlobalVariable* variable);
  void EmitStructType(TextBuffer& target, const StructType* structure);
  void EmitStructMembers(TextBuffer& target, const StructType* structure);
  std::string StructName(const StructType* structure);
  void EmitFunction(const AstFunction* function);
  void EmitEntryPoint(const AstFunction* function);

  // Types and values.
  std::string TypeAndName(const ShaderType* type, AddressSpace space, Access access, const std::string& name);
  std::string ZeroValue(const ShaderType* type);
  std::string Constant(const ConstantValue* value);

  // Expressions.
  const SemanticValueExpression* Sem(const AstExpression* expression) const;
  const ShaderType* TypeOf(const AstExpression* expression) const;
  std::string Expr(const AstExpression* expression);
  std::string Identifier(const AstIdentifierExpression* expression);
  std::string Binary(const AstBinaryExpression* expression);
  std::string Unary(const AstUnaryOpExpression* expression);
  std::string Bitcast(const AstBitcastExpression* expression);
  std::string Call(const AstCallExpression* expression);
  std::string Arguments(const SemanticCall* call, size_t from = 0);
  // `&` or `|` of bool scalars or vectors, through unsigned values.
  std::string BoolBitwise(BinaryOp op, const ShaderType* type, const std::string& l, const std::string& r);
  std::string HelperCall(const std::string& key, const std::string& base, const std::string& header_rest,
                         const std::vector<std::string>& body, const std::string& arguments);
  std::string FloatModulo(const ShaderType* result, const ShaderType* lt, const ShaderType* rt, const std::string& l,
                          const std::string& r);
  std::string IntDivision(bool modulo, const ShaderType* result, const ShaderType* lt, const ShaderType* rt,
                          std::string l, std::string r);
  std::string Builtin(const SemanticCall* call, const SemanticBuiltinFn* builtin);
  std::string BuiltinHelper(const SemanticCall* call, const SemanticBuiltinFn* builtin);
  std::string IntDot(const SemanticCall* call);
  std::string Atomic(const SemanticCall* call, const SemanticBuiltinFn* builtin);
  std::string Texture(const SemanticCall* call, const SemanticBuiltinFn* builtin);

  // Statements.
  void EmitStatement(const AstStatement* statement);
  void EmitStatementsWithIndent(std::span<const AstStatement* const> statements);
  void EmitBlock(const AstBlockStatement* block);
  void EmitIf(const AstIfStatement* statement);
  // The if statement with its condition rendered and the statements that condition needs.
  void EmitRenderedIf(const AstIfStatement* statement, const std::string& condition, const TextBuffer& before);
  void EmitSwitch(const AstSwitchStatement* statement);
  void EmitLoop(const AstLoopStatement* loop);
  void EmitFor(const AstForLoopStatement* loop);
  void EmitWhile(const AstWhileStatement* loop);
  void EmitContinue();
  void EmitVariable(const AstVariable* variable);
  void EmitAssignment(const AstExpression* lhs, const AstExpression* rhs, std::optional<BinaryOp> op);
  // Renders `expression` with the statements it needs collected in `before`.
  std::string RenderCondition(const AstExpression* expression, TextBuffer& before);

  const ShaderProgram& program_;
  const SemanticTable& semantics_;
  GlslVersion version_;
  DiagnosticList diagnostics_;
  TextBuffer main_;
  TextBuffer* current_ = &main_;
  TextBuffer helpers_;

  std::unordered_set<std::string> used_names_;
  std::unordered_map<uint32_t, std::string> names_;
  std::unordered_set<uint32_t> entry_point_names_;
  std::unordered_map<const StructType*, std::string> struct_names_;
  std::unordered_set<const StructType*> emitted_structs_;
  // Generated helpers by what they are for (operation and operand types).
  std::map<std::string, std::string> helpers_by_key_;
  Emitter continuing_emitter_;

  bool needs_sample_variables_ = false;
  bool needs_sample_interpolation_ = false;
  bool needs_default_precision_ = false;
  bool needs_f16_extension_ = false;
  bool needs_dual_source_blending_ = false;
  bool needs_cube_array_extension_ = false;
};

}  // namespace shc

#endif  // SHADER_COMPILER_GLSL_GLSL_WRITER_H_
