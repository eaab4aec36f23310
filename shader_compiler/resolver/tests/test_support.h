/*
 * Takes shader text through the lexer, parser and resolver so that a test can state just its
 * source and what it expects. Parsing leaves everything in one heap-held builder, and the resolver
 * is made on that builder, so results and diagnostics are read back from it afterwards. Of the
 * fixtures built on the parse result, one stops after dependency analysis, one resolves a body's
 * declarations on request, and one runs the whole resolution in its constructor. Checks in the
 * constructors are non-fatal: they mark the test failed and let it go on.
 */
#ifndef SHADER_COMPILER_RESOLVER_TESTS_TEST_SUPPORT_H_
#define SHADER_COMPILER_RESOLVER_TESTS_TEST_SUPPORT_H_

#include <memory>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

namespace shc {

// A parsed source as a builder the resolver can work on, with the file its sources point into.
struct Parsed {
  explicit Parsed(const std::string& text, const std::string& path = "test.wgsl")
      : file(std::make_unique<SourceFile>(path, text)) {
    // The parser is local to this constructor, so the builder is moved out of it before it goes
    // away. Holding it on the heap gives it a fixed address, which the resolvers of the other
    // fixtures are constructed from.
    wgsl::WgslParser parser(wgsl::Lex(*file));
    parser.ParseModule();
    builder = std::make_unique<ProgramBuilder>(parser.TakeBuilder());
  }
  const std::vector<Diagnostic>& diagnostics() const { return builder->Diagnostics().diagnostics(); }
  // "line:column: [note] message" per diagnostic.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const Diagnostic& d : diagnostics()) {
      out.push_back(std::to_string(d.source.range.begin.line) + ":" + std::to_string(d.source.range.begin.column) +
                    ": " + (d.severity == DiagnosticSeverity::kNote ? "note: " : "") + d.message);
    }
    return out;
  }
  const AstFunction* Function(size_t i) const { return builder->Module().functions()[i]; }

  // Declared ahead of the builder and so destroyed after it, which keeps the file alive for as
  // long as sources point into it.
  std::unique_ptr<SourceFile> file;
  std::unique_ptr<ProgramBuilder> builder;
};

using Texts = std::vector<std::string>;

// A parsed module after its dependency analysis, with helpers that give its module-scope
// declarations the semantic nodes their resolution would make.
struct Module {
  // The parse result is declared before the resolver and is therefore ready when the resolver is
  // built on it. Any parse diagnostic, even a warning, fails the test here.
  explicit Module(const std::string& text) : parsed(text), resolver(*parsed.builder) {
    EXPECT_TRUE(parsed.diagnostics().empty()) << ::testing::PrintToString(parsed.Texts());
    EXPECT_TRUE(resolver.AnalyzeDependencies()) << ::testing::PrintToString(parsed.Texts());
  }

  ProgramBuilder& builder() { return *parsed.builder; }
  TypeManager& types() { return parsed.builder->Types(); }
  SemanticTable& table() { return parsed.builder->Semantics(); }

  // Compares names, not symbols, and gives the first match. A missing name fails the test and
  // yields null.
  const AstVariable* Variable(const std::string& name) const {
    for (const AstVariable* v : parsed.builder->Module().global_variables()) {
      if (SymbolName(v->name()->symbol()) == name) return v;
    }
    ADD_FAILURE() << "no variable " << name;
    return nullptr;
  }
  const AstTypeDecl* TypeDecl(const std::string& name) const {
    for (const AstTypeDecl* t : parsed.builder->Module().type_decls()) {
      if (SymbolName(t->name()->symbol()) == name) return t;
    }
    ADD_FAILURE() << "no type " << name;
    return nullptr;
  }
  // The name must exist, since the lookup's result is dereferenced at once.
  const AstExpression* Initializer(const std::string& name) const { return Variable(name)->initializer(); }
  const AstExpression* Aliased(const std::string& name) const {
    // The cast is unchecked: the name must belong to an alias, not to another kind of type
    // declaration.
    return static_cast<const AstAlias*>(TypeDecl(name))->type();
  }

  // What resolving the declaration would have made.
  SemanticGlobalVariable* Declare(const std::string& name, const ShaderType* type, EvaluationStage stage,
                                  const ConstantValue* value = nullptr,
                                  AddressSpace space = AddressSpace::kUndefined) {
    const AstVariable* declaration = Variable(name);
    auto* global = table().Create<SemanticGlobalVariable>(declaration);
    global->type = type;
    global->stage = stage;
    global->initial_value = value;
    global->address_space = space;
    // A variable with an address space gets read-write access whatever the space is; a test that
    // needs another mode can set it on the returned node.
    global->access = space == AddressSpace::kUndefined ? Access::kUndefined : Access::kReadWrite;
    // Ties the node to its declaration, so that lookups by syntax node find it from now on.
    table().Set(declaration, global);
    return global;
  }
  // The two overloads are chosen by the type of the value: `true` makes a bool constant and `3` an
  // i32 one.
  SemanticGlobalVariable* DeclareConst(const std::string& name, bool value) {
    return Declare(name, types().Bool(), EvaluationStage::kConstant,
                   builder().Constants().CreateBool(types().Bool(), value));
  }
  SemanticGlobalVariable* DeclareConst(const std::string& name, int32_t value) {
    return Declare(name, types().I32(), EvaluationStage::kConstant,
                   builder().Constants().CreateI32(types().I32(), value));
  }

  const SemanticNode* Semantic(const AstNode* node) { return table().Get(node); }
  // The diagnostics reported since the last Mark().
  Texts texts() const {
    const Texts all = parsed.Texts();
    // There is one text per diagnostic, so the mark, a count of diagnostics, is also the index of
    // the first new text. With a mark of 2 and five diagnostics, the last three are returned.
    return Texts(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
  }
  void Mark() { mark = parsed.diagnostics().size(); }

  Parsed parsed;
  Resolver resolver;
  size_t mark = 0;
};

// A function body's declarations resolved one by one under statements made by hand.
struct FunctionBody {
  explicit FunctionBody(const std::string& text) : m(text) {
    // Works on the module's first function, so a test text puts the body under test there.
    body = m.parsed.Function(0)->body();
    block = m.table().Create<SemanticCompoundStatement>(body, nullptr, nullptr);
    m.resolver.set_current_function(m.table().Create<SemanticFunction>(m.parsed.Function(0)));
  }
  const AstVariable* Local(size_t i) const {
    // `i` counts statements of the body, and the statement there must be a variable declaration
    // because the cast is unchecked.
    return static_cast<const AstVariableDeclStatement*>(body->statements()[i])->variable();
  }
  const SemanticVariable* Resolve(size_t i) {
    const SemanticStatement* statement = m.table().Create<SemanticStatement>(body->statements()[i], block, nullptr);
    // The resolver is told which statement it is in before it resolves anything; each call makes a
    // fresh statement node under the same block.
    m.resolver.set_current_statement(statement);
    return m.resolver.ResolveFunctionScopeVariable(Local(i));
  }
  // The initializer of declaration `i`, resolved alone under that declaration's statement.
  const SemanticValueExpression* Initializer(size_t i) {
    m.resolver.set_current_statement(m.table().Create<SemanticStatement>(body->statements()[i], block, nullptr));
    return CastTo<SemanticValueExpression>(m.resolver.ResolveExpression(Local(i)->initializer()));
  }
  Module m;
  const AstBlockStatement* body;
  SemanticCompoundStatement* block;
};

// A whole program resolved; `errors()` gives every diagnostic it reported.
struct Program {
  explicit Program(const std::string& text) : parsed(text), resolver(*parsed.builder) {
    EXPECT_TRUE(parsed.diagnostics().empty()) << ::testing::PrintToString(parsed.Texts());
    // Stored, not expected to be true, so that tests can examine programs that fail to resolve.
    resolved = resolver.ResolveProgram();
  }
  Texts errors() const { return parsed.Texts(); }
  const SemanticStruct* Struct(const std::string& name) const {
    for (const AstTypeDecl* t : parsed.builder->Module().type_decls()) {
      if (SymbolName(t->name()->symbol()) == name) return parsed.builder->Semantics().GetAs<SemanticStruct>(t);
    }
    // Unlike the lookups of `Module`, a missing name gives null without failing the test.
    return nullptr;
  }
  const SemanticFunction* Function(size_t i) const {
    return parsed.builder->Semantics().GetAs<SemanticFunction>(parsed.Function(i));
  }

  Parsed parsed;
  Resolver resolver;
  bool resolved = false;
};

}  // namespace shc

#endif  // SHADER_COMPILER_RESOLVER_TESTS_TEST_SUPPORT_H_
