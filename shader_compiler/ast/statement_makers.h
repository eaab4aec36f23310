#ifndef SHADER_COMPILER_AST_STATEMENT_MAKERS_H_
#define SHADER_COMPILER_AST_STATEMENT_MAKERS_H_

// Makers of the local declarations and statements transforms build in a destination program. Each
// takes the destination builder first and returns a node it owns; the source comes last and is
// empty unless given.

#include <utility>

#include "shader_compiler/ast/program_builder.h"

namespace shc {

inline const AstIdentifier* MakeIdentifier(ProgramBuilder& b, Symbol name, const Source& source = {}) {
  return b.Create<AstIdentifier>(source, name);
}
inline const AstIdentifierExpression* MakeIdentifierExpression(ProgramBuilder& b, const AstIdentifier* identifier) {
  return b.Expr(identifier);
}
inline const AstIdentifierExpression* MakeIdentifierExpression(ProgramBuilder& b, Symbol name,
                                                               const Source& source = {}) {
  return b.Expr(MakeIdentifier(b, name, source));
}

// `type` may be null (taken from the initializer); so may `initializer` for a var.
inline const AstLet* MakeLet(ProgramBuilder& b, Symbol name, const AstExpression* type,
                             const AstExpression* initializer, const Source& source = {}) {
  return b.Create<AstLet>(source, MakeIdentifier(b, name, source), type, initializer);
}
inline const AstConst* MakeConst(ProgramBuilder& b, Symbol name, const AstExpression* type,
                                 const AstExpression* initializer, const Source& source = {}) {
  return b.Create<AstConst>(source, MakeIdentifier(b, name, source), type, initializer, AttributeList{});
}
// A var without address space or access: a function-scope variable.
inline const AstVar* MakeVar(ProgramBuilder& b, Symbol name, const AstExpression* type,
                             const AstExpression* initializer, const Source& source = {}) {
  return b.Create<AstVar>(source, MakeIdentifier(b, name, source), type, nullptr, nullptr, initializer,
                          AttributeList{});
}
inline const AstVariableDeclStatement* MakeDeclStatement(ProgramBuilder& b, const AstVariable* variable,
                                                         const Source& source = {}) {
  return b.Create<AstVariableDeclStatement>(source, variable);
}

inline const AstBlockStatement* MakeBlock(ProgramBuilder& b, StatementList statements, AttributeList attributes = {},
                                          const Source& source = {}) {
  return b.Create<AstBlockStatement>(source, std::move(statements), std::move(attributes));
}
inline const AstIfStatement* MakeIf(ProgramBuilder& b, const AstExpression* condition, const AstBlockStatement* body,
                                    const AstStatement* else_statement, AttributeList attributes = {},
                                    const Source& source = {}) {
  return b.Create<AstIfStatement>(source, condition, body, else_statement, std::move(attributes));
}
// `!operand`; the printer brackets an operand that needs it.
inline const AstUnaryOpExpression* MakeNot(ProgramBuilder& b, const AstExpression* operand, const Source& source = {}) {
  return b.Create<AstUnaryOpExpression>(source, UnaryOp::kNot, operand);
}
inline const AstBreakStatement* MakeBreak(ProgramBuilder& b, const Source& source = {}) {
  return b.Create<AstBreakStatement>(source);
}
// `continuing` may be null.
inline const AstLoopStatement* MakeLoop(ProgramBuilder& b, const AstBlockStatement* body,
                                        const AstBlockStatement* continuing, AttributeList attributes = {},
                                        const Source& source = {}) {
  return b.Create<AstLoopStatement>(source, body, continuing, std::move(attributes));
}

}  // namespace shc

#endif  // SHADER_COMPILER_AST_STATEMENT_MAKERS_H_
