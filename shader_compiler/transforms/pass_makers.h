/*
 * Gives the transforms short functions for building AST nodes. The expression makers nest inside
 * one another, and the statement makers wrap their results. Most only create a node and leave it
 * to the caller to attach; DeclareFunction and DeclareStruct also append to the destination
 * module. Symbols passed in must belong to the destination program, so a symbol of the source
 * program has to be cloned first. ConstantAsInt stands apart: it reads a constant and builds
 * nothing.
 */
#ifndef SHADER_COMPILER_TRANSFORMS_PASS_MAKERS_H_
#define SHADER_COMPILER_TRANSFORMS_PASS_MAKERS_H_

// Expression and declaration makers the passes share, on top of `ast/statement_makers.h`. Each
// takes the destination builder first and returns a node it owns, without a source position.

#include <cstdint>
#include <string_view>
#include <utility>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/ast/statement_makers.h"

namespace shc::pass {

// A name registered with exactly this text (builtins, types, enumerants).
inline const AstIdentifierExpression* Name(ProgramBuilder& b, std::string_view text) { return b.Expr(Source{}, text); }
// For symbols already made in the destination, such as those from NewUniqueSymbol, whose final
// text may differ from the text asked for.
inline const AstIdentifierExpression* Name(ProgramBuilder& b, Symbol symbol) {
  return MakeIdentifierExpression(b, symbol);
}
// The literal node stores a signed 64-bit value, so the whole u32 range fits: 4294967295 stays
// positive.
inline const AstExpression* U32(ProgramBuilder& b, uint64_t value) {
  return b.Create<AstIntLiteral>(Source{}, static_cast<int64_t>(value), IntSuffix::kU);
}
inline const AstExpression* I32(ProgramBuilder& b, int64_t value) {
  return b.Create<AstIntLiteral>(Source{}, value, IntSuffix::kI);
}
// An integer literal without suffix (abstract).
inline const AstExpression* Int(ProgramBuilder& b, int64_t value) {
  return b.Create<AstIntLiteral>(Source{}, value, IntSuffix::kNone);
}
// Without a suffix the literal is an abstract float and takes its concrete type from where it is
// used.
inline const AstExpression* Float(ProgramBuilder& b, double value) {
  return b.Create<AstFloatLiteral>(Source{}, value, FloatSuffix::kNone);
}
inline const AstExpression* Bool(ProgramBuilder& b, bool value) { return b.Create<AstBoolLiteral>(Source{}, value); }
inline const AstExpression* Binary(ProgramBuilder& b, BinaryOp op, const AstExpression* l, const AstExpression* r) {
  return b.Create<AstBinaryExpression>(Source{}, op, l, r);
}
inline const AstExpression* Unary(ProgramBuilder& b, UnaryOp op, const AstExpression* operand) {
  return b.Create<AstUnaryOpExpression>(Source{}, op, operand);
}
inline const AstExpression* AddressOf(ProgramBuilder& b, const AstExpression* operand) {
  return Unary(b, UnaryOp::kAddressOf, operand);
}
inline const AstExpression* Deref(ProgramBuilder& b, const AstExpression* operand) {
  return Unary(b, UnaryOp::kIndirection, operand);
}
// Wraps the symbol in a new identifier node; a member symbol read from the source program must go
// through CloneSymbol before it gets here.
inline const AstExpression* Member(ProgramBuilder& b, const AstExpression* object, Symbol member) {
  return b.Create<AstMemberAccessorExpression>(Source{}, object, MakeIdentifier(b, member));
}
// For members known by their text, which is looked up in the destination builder.
inline const AstExpression* Member(ProgramBuilder& b, const AstExpression* object, std::string_view member) {
  return b.Create<AstMemberAccessorExpression>(Source{}, object, b.Ident(Source{}, member));
}
inline const AstExpression* Index(ProgramBuilder& b, const AstExpression* object, const AstExpression* index) {
  return b.Create<AstIndexAccessorExpression>(Source{}, object, index);
}
// A call of `callee` (a function, builtin or type name expression).
inline const AstCallExpression* Call(ProgramBuilder& b, const AstIdentifierExpression* callee, ExpressionList arguments) {
  return b.Create<AstCallExpression>(Source{}, callee, std::move(arguments));
}
// The text is used as it is, which suits builtins and type names such as `u32`; a generated
// function is called through its symbol.
inline const AstCallExpression* Call(ProgramBuilder& b, std::string_view callee, ExpressionList arguments) {
  return Call(b, Name(b, callee), std::move(arguments));
}
inline const AstCallExpression* Call(ProgramBuilder& b, Symbol callee, ExpressionList arguments) {
  return Call(b, Name(b, callee), std::move(arguments));
}
// `vecN<element>` for N > 1, the element type itself for N = 1.
inline const AstIdentifierExpression* VectorOf(ProgramBuilder& b, std::string_view element, uint32_t width) {
  if (width <= 1) return Name(b, element);
  ExpressionList arguments;
  arguments.Push(Name(b, element));
  const char* names[] = {"vec2", "vec3", "vec4"};
  // The index is the width less 2, so width 3 picks "vec3". Widths above 4 are clamped to "vec4",
  // which keeps the index inside the table.
  return b.Expr(b.TemplatedIdent(Source{}, names[(width < 2 ? 2 : width > 4 ? 4 : width) - 2], std::move(arguments)));
}
inline const AstStatement* Return(ProgramBuilder& b, const AstExpression* value) {
  return b.Create<AstReturnStatement>(Source{}, value);
}
inline const AstStatement* Assign(ProgramBuilder& b, const AstExpression* target, const AstExpression* value) {
  return b.Create<AstAssignmentStatement>(Source{}, target, value);
}
inline const AstStatement* CallStatement(ProgramBuilder& b, const AstCallExpression* call) {
  return b.Create<AstCallStatement>(Source{}, call);
}
// A null type leaves the declaration without one, and the let takes the type of its value.
inline const AstStatement* LetStatement(ProgramBuilder& b, Symbol name, const AstExpression* value,
                                        const AstExpression* type = nullptr) {
  return MakeDeclStatement(b, MakeLet(b, name, type, value));
}
inline const AstStatement* VarStatement(ProgramBuilder& b, Symbol name, const AstExpression* type,
                                        const AstExpression* value) {
  return MakeDeclStatement(b, MakeVar(b, name, type, value));
}
inline const AstParameter* Parameter(ProgramBuilder& b, Symbol name, const AstExpression* type) {
  return b.Create<AstParameter>(Source{}, MakeIdentifier(b, name), type, AttributeList{});
}
// Declares a function without attributes in the destination module.
inline const AstFunction* DeclareFunction(ProgramBuilder& b, Symbol name, ParameterList parameters,
                                          const AstExpression* return_type, StatementList body) {
  const AstFunction* function = b.Create<AstFunction>(Source{}, MakeIdentifier(b, name), std::move(parameters),
                                                      return_type, MakeBlock(b, std::move(body)), AttributeList{},
                                                      AttributeList{});
  // Appended at once, so functions stand in the module in the order they are declared here. A null
  // return_type declares a function that returns nothing.
  b.Module().AddFunction(function);
  return function;
}
// Declares a structure without attributes in the destination module.
inline const AstStruct* DeclareStruct(ProgramBuilder& b, Symbol name, StructMemberList members) {
  const AstStruct* structure = b.Create<AstStruct>(Source{}, MakeIdentifier(b, name), std::move(members), AttributeList{});
  // Structures go through AddTypeDecl, the same list that takes aliases.
  b.Module().AddTypeDecl(structure);
  return structure;
}
// Creates the member only; it becomes part of a structure when its list is handed to
// DeclareStruct.
inline const AstStructMember* StructMember(ProgramBuilder& b, Symbol name, const AstExpression* type,
                                           AttributeList attributes = {}) {
  return b.Create<AstStructMember>(Source{}, MakeIdentifier(b, name), type, std::move(attributes));
}

// The integer value of a constant scalar (0 for anything else).
inline int64_t ConstantAsInt(const ConstantValue* value) {
  const auto* scalar = CastTo<ScalarValue>(value);
  if (!scalar) return 0;
  switch (scalar->kind()) {
    case ScalarKind::kI32: return scalar->I32Value();
    // Widened from unsigned, so 4294967295u comes back as 4294967295 and not as -1.
    case ScalarKind::kU32: return scalar->U32Value();
    default: return scalar->AbstractIntValue();
  }
}

}  // namespace shc::pass

#endif  // SHADER_COMPILER_TRANSFORMS_PASS_MAKERS_H_
