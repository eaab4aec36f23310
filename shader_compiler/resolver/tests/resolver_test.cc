// The resolver's entry and the dependency analysis, on programs parsed from WGSL text.

#include "shader_compiler/resolver/resolver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"
#include "shader_compiler/resolver/tests/test_support.h"
#include "shader_compiler/wgsl/tests/test_helpers.h"

namespace shc {
namespace {


// Builds the dependency graph of a source that parses cleanly.
struct Graph {
  // The graph is built on construction. A source that does not parse cleanly fails the test here
  // but does not stop it, since the check is not a fatal one.
  explicit Graph(const std::string& text) : parsed(text) {
    EXPECT_TRUE(parsed.diagnostics().empty()) << text;
    ok = BuildDependencyGraph(parsed.builder->Module(), parsed.builder->Diagnostics(), graph);
  }
  // Null has two meanings: the expression is not an identifier, or the analysis has no entry for
  // it.
  const ResolvedIdentifier* Resolved(const AstExpression* expression) const {
    const auto* identifier = CastTo<AstIdentifierExpression>(expression);
    return identifier ? graph.resolved_identifiers.Find(identifier->identifier()) : nullptr;
  }
  const AstNode* Declaration(const AstExpression* expression) const {
    const ResolvedIdentifier* r = Resolved(expression);
    // Alternative 1 of the variant holds a declaration in the program. A name that is unresolved
    // or builtin sits in another alternative and gives null, so a comparison with a declaration
    // node fails for it.
    return r && r->index() == 1 ? std::get<1>(*r) : nullptr;
  }
  std::vector<std::string> OrderedNames() const {
    std::vector<std::string> out;
    for (const AstNode* node : graph.ordered_declarations) {
      const Symbol name = DeclaredName(node);
      // Declarations without a name are listed by their kind, so they keep their place in the
      // order.
      out.push_back(name.IsValid() ? SymbolName(name) : std::string(DeclarationKind(node)));
    }
    return out;
  }

  // The graph points at nodes that belong to the parsed program. Members are destroyed in reverse
  // order, so the graph goes before the program does.
  Parsed parsed;
  DependencyGraph graph;
  bool ok = false;
};

// Gives null for a statement that is not a variable declaration.
const AstVariable* LocalOf(const AstStatement* statement) {
  const auto* declaration = CastTo<AstVariableDeclStatement>(statement);
  return declaration ? declaration->variable() : nullptr;
}

TEST(DependencyGraphTest, MutualCallsAreOneCycleWithANotePerEdge) {
  Graph g("fn A() { B(); }\nfn B() { A(); }");
  EXPECT_FALSE(g.ok);
  // After a cycle there is no usable order, and the list is left empty instead of partly filled.
  EXPECT_TRUE(g.graph.ordered_declarations.IsEmpty());
  EXPECT_EQ(g.parsed.Texts(), (Texts{"1:1: cyclic dependency found: 'A' -> 'B' -> 'A'",
                                     "1:10: note: function 'A' references function 'B' here",
                                     "2:10: note: function 'B' references function 'A' here"}));
  for (const Diagnostic& d : g.parsed.diagnostics()) EXPECT_EQ(d.system, DiagnosticSystem::kResolver);

  // A function that calls itself is the shortest cycle, with one edge and therefore one note.
  Graph self("fn A() { A(); }");
  EXPECT_EQ(self.parsed.Texts(), (Texts{"1:1: cyclic dependency found: 'A' -> 'A'",
                                        "1:10: note: function 'A' references function 'A' here"}));
}

// A declaration that refers to another one several times depends on it once, and the edge keeps
// the first reference: one cycle, noted at the first call.
TEST(DependencyGraphTest, ARepeatedReferenceIsOneDependencyNotedAtItsFirstUse) {
  Graph g("fn A() { B(); B(); }\nfn B() { A(); }");
  EXPECT_FALSE(g.ok);
  EXPECT_EQ(g.parsed.Texts(), (Texts{"1:1: cyclic dependency found: 'A' -> 'B' -> 'A'",
                                     "1:10: note: function 'A' references function 'B' here",
                                     "2:10: note: function 'B' references function 'A' here"}));
  Graph self("fn A() { A(); A(); }");
  EXPECT_EQ(self.parsed.Texts(), (Texts{"1:1: cyclic dependency found: 'A' -> 'A'",
                                        "1:10: note: function 'A' references function 'A' here"}));
  // What a declaration uses is placed in the order of first reference and not of the source: f
  // names E before D, so E comes first although D is declared above it. The second E adds nothing.
  Graph order("fn f() -> i32 { return E + D + E; }\nconst D = 1;\nconst E = 2;");
  EXPECT_TRUE(order.ok);
  EXPECT_EQ(order.OrderedNames(), (std::vector<std::string>{"E", "D", "f"}));
}

TEST(DependencyGraphTest, DeclarationsFollowWhatTheyUseAndDirectivesComeFirst) {
  // B comes first in the source but needs A, so A is placed before it. By the time f is handled
  // both are in the list, and C, which needs nothing, keeps its place behind f.
  Graph g("const B = A;\nconst A = 1;\nfn f() -> i32 { return B + A; }\nconst C = 2;");
  EXPECT_TRUE(g.ok);
  EXPECT_EQ(g.OrderedNames(), (std::vector<std::string>{"A", "B", "f", "C"}));

  // An enable added after a function (the parser refuses that order; a transform may not).
  Parsed late("fn f() {}");
  ProgramBuilder& b = *late.builder;
  ExtensionList extensions;
  extensions.Push(b.Create<AstExtension>(Source{}, Extension::kF16));
  b.Module().AddEnable(b.Create<AstEnable>(Source{}, std::move(extensions)));
  DependencyGraph graph;
  EXPECT_TRUE(BuildDependencyGraph(b.Module(), b.Diagnostics(), graph));
  // The enable was added last and still has to stand in front of the function.
  ASSERT_EQ(graph.ordered_declarations.size(), 2u);
  EXPECT_TRUE(IsExactClass<AstEnable>(graph.ordered_declarations[0]));

  Graph empty("");
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.graph.ordered_declarations.IsEmpty());
}

TEST(DependencyGraphTest, RedeclaredStructIsAnErrorWithANote) {
  Graph g("struct S { a: f32 }\nstruct S { b: i32 }");
  EXPECT_FALSE(g.ok);
  // A redeclaration leaves the order empty, just as a cycle does.
  EXPECT_TRUE(g.graph.ordered_declarations.IsEmpty());
  EXPECT_EQ(g.parsed.Texts(), (Texts{"2:1: redeclaration of 'S'", "1:1: note: 'S' previously declared here"}));
}

TEST(DependencyGraphTest, ScopesShadowsAndBuiltinNames) {
  Graph g(
      "const X = 1;\n"
      "struct S { a: f32 }\n"
      "fn f(S: S) { let X = X; }\n"
      "fn g(a: i32, b: i32) { let f32 = 1; let y = f32; let z = vec3<f32>(); }\n");
  EXPECT_TRUE(g.ok) << ::testing::PrintToString(g.parsed.Texts());
  const AstNode* module_x = g.parsed.builder->Module().global_variables()[0];
  const AstNode* module_s = g.parsed.builder->Module().type_decls()[0];

  // The local X's initializer sees the module-scope X, and the local shadows it.
  const AstFunction* f = g.parsed.Function(0);
  const AstVariable* local_x = LocalOf(f->body()->statements()[0]);
  EXPECT_EQ(g.Declaration(local_x->initializer()), module_x);
  EXPECT_EQ(*g.graph.shadows.Find(local_x), module_x);
  // Parameter types are resolved before parameters are declared.
  const AstParameter* parameter = f->parameters()[0];
  EXPECT_EQ(g.Declaration(parameter->type()), module_s);
  EXPECT_EQ(*g.graph.shadows.Find(parameter), module_s);

  // A local named like a builtin type hides it; elsewhere the name is the builtin.
  const AstFunction* gf = g.parsed.Function(1);
  // The three statements of g are, by index, the local `f32`, a use of it, and the templated call.
  const AstVariable* local_f32 = LocalOf(gf->body()->statements()[0]);
  EXPECT_EQ(g.Declaration(LocalOf(gf->body()->statements()[1])->initializer()), local_f32);
  const auto* call = CastTo<AstCallExpression>(LocalOf(gf->body()->statements()[2])->initializer());
  ASSERT_NE(call, nullptr);
  // Only `f32` is hidden inside g; `vec3` in the same expression still means the builtin.
  const ResolvedIdentifier* vec3 = g.Resolved(call->target());
  ASSERT_NE(vec3, nullptr);
  EXPECT_EQ(DescribeResolvedIdentifier(*vec3), "builtin type 'vec3'");
  const auto* templated = CastTo<AstTemplatedIdentifier>(call->target()->identifier());
  ASSERT_NE(templated, nullptr);
  // Inside g the name f32 is the local, template arguments included.
  EXPECT_EQ(g.Declaration(templated->arguments()[0]), local_f32);

  Graph twice("fn f(a: i32, a: i32) {}");
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(twice.parsed.Texts(), (Texts{"1:14: redeclaration of 'a'", "1:6: note: 'a' previously declared here"}));
  const AstFunction* tf = twice.parsed.Function(0);
  // The second `a` is recorded in spite of the error, and its shadow entry points at the first.
  EXPECT_EQ(*twice.graph.shadows.Find(tf->parameters()[1]), tf->parameters()[0]);
}

TEST(DependencyGraphTest, DescriptionsOfEveryVocabulary) {
  Graph g(
      "@group(0) @binding(0) var<storage, read_write> buffer: array<u32>;\n"
      "@group(0) @binding(1) var image: texture_storage_2d<rgba8unorm, write>;\n"
      "@fragment fn main(@builtin(position) p: vec4f, @location(0) @interpolate(flat, either) c: u32) "
      "-> @location(0) vec4f { return vec4f(max(p.x, 1.0), nothing, 0.0, 1.0); }\n");
  std::vector<std::string> descriptions;
  // Each use of an identifier has its own entry, so repeated names repeat in the list: `u32` twice
  // and `vec4f` three times. A name that matches nothing is described as unresolved. Names that
  // are only declared, such as `image`, do not appear.
  for (const auto& entry : g.graph.resolved_identifiers) descriptions.push_back(DescribeResolvedIdentifier(entry.value));
  // Sorting makes the comparison independent of the order in which the map is walked.
  std::sort(descriptions.begin(), descriptions.end());
  const std::vector<std::string> expected = {
      "access 'read_write'",
      "access 'write'",
      "address space 'storage'",
      "builtin function 'max'",
      "builtin type 'array'",
      "builtin type 'texture_storage_2d'",
      "builtin type 'u32'",
      "builtin type 'u32'",
      "builtin type 'vec4f'",
      "builtin type 'vec4f'",
      "builtin type 'vec4f'",
      "builtin value 'position'",
      "interpolation sampling 'either'",
      "interpolation type 'flat'",
      "parameter 'p'",
      "texel format 'rgba8unorm'",
      "unresolved identifier 'nothing'",
  };
  EXPECT_EQ(descriptions, expected);
}

TEST(ResolverTest, ProgramsWithErrorsGetNoModule) {
  Parsed broken("fn f( {}");
  ASSERT_FALSE(broken.diagnostics().empty());
  // The parser has already reported errors, so resolution must give up without adding any of its
  // own; the count is taken first to show that.
  const size_t before = broken.diagnostics().size();
  EXPECT_FALSE(ResolveProgram(*broken.builder));
  EXPECT_EQ(broken.builder->Semantic(), nullptr);
  EXPECT_EQ(broken.diagnostics().size(), before);

  // This one parses cleanly and fails in the dependency analysis, which also ends before a
  // semantic module exists.
  Parsed cycle("const A = B;\nconst B = A;");
  EXPECT_FALSE(ResolveProgram(*cycle.builder));
  EXPECT_EQ(cycle.builder->Semantic(), nullptr);
}

TEST(ResolverTest, DirectivesResolveAndAnUnreachedNodeIsReported) {
  Parsed parsed("enable f16;\nenable f16, subgroups;");
  EXPECT_TRUE(ResolveProgram(*parsed.builder)) << ::testing::PrintToString(parsed.Texts());
  ASSERT_NE(parsed.builder->Semantic(), nullptr);
  // f16 is enabled twice but listed once, while both enable directives count as declarations.
  EXPECT_EQ(parsed.builder->Semantic()->extensions, (std::vector<Extension>{Extension::kF16, Extension::kSubgroups}));
  EXPECT_EQ(parsed.builder->Semantic()->declarations.size(), 2u);

  // An expression created and dropped is found after every other check passed.
  Parsed dropped("enable f16;");
  const Source where{{{3, 4}, {3, 5}}, dropped.file.get()};
  dropped.builder->Create<AstIntLiteral>(where, 7, IntSuffix::kNone);
  EXPECT_FALSE(ResolveProgram(*dropped.builder));
  ASSERT_EQ(dropped.diagnostics().size(), 1u);
  const Diagnostic& d = dropped.diagnostics()[0];
  EXPECT_EQ(d.severity, DiagnosticSeverity::kInternalCompilerError);
  EXPECT_EQ(d.source, where);
  // The text between the two fragments is left open; only the node's class and the complaint are
  // required.
  EXPECT_NE(d.message.find("AstIntLiteral at "), std::string::npos) << d.message;
  EXPECT_NE(d.message.find(" was never resolved"), std::string::npos) << d.message;
  // The module is made even though resolution failed.
  EXPECT_NE(dropped.builder->Semantic(), nullptr);
}

TEST(ResolverTest, NodesAreMarkedOnce) {
  Parsed parsed("enable f16;");
  // The resolver is driven directly and resolves nothing itself, so the enable is still unmarked
  // when the first call comes.
  Resolver resolver(*parsed.builder);
  const AstNode* node = parsed.builder->Module().enables()[0];
  EXPECT_TRUE(resolver.MarkNodeResolved(node));
  EXPECT_FALSE(resolver.MarkNodeResolved(node));
  EXPECT_FALSE(resolver.MarkNodeResolved(nullptr));
  // The repeated mark and the null each add one error; the first, successful mark adds none.
  EXPECT_EQ(parsed.builder->Diagnostics().error_count(), 2u);
  EXPECT_NE(parsed.diagnostics()[0].message.find("was resolved twice"), std::string::npos);
}

TEST(ResolverTest, AValidProgramWithFunctionsResolvesFully) {
  Parsed parsed("const_assert true;\nfn f() {}");
  EXPECT_TRUE(ResolveProgram(*parsed.builder)) << ::testing::PrintToString(parsed.Texts());
  EXPECT_TRUE(parsed.diagnostics().empty());
  // The module lists every declaration.
  ASSERT_NE(parsed.builder->Semantic(), nullptr);
  EXPECT_EQ(parsed.builder->Semantic()->declarations.size(), 2u);
}

TEST(ResolverTest, WordsTheLanguageLeavesFreeAreNames) {
  Parsed parsed("fn f() { let char = 1.0; var half = char; let void = half; }");
  // Only the parser is tested here: `char`, `half` and `void` must be accepted as names.
  EXPECT_TRUE(parsed.diagnostics().empty()) << ::testing::PrintToString(parsed.Texts());
}

// ---------------------------------------------------------------------------------------------
// Corpora

using wgsl::ReadFile;
using wgsl::WgslFiles;

// Resolves one valid shader: the dependency analysis binds every identifier, and resolution,
// validation and the uniformity analysis report no error (warnings are allowed). True when it
// resolved.
bool ResolveCorpusFile(const std::filesystem::path& path) {
  SCOPED_TRACE(path.string());
  Parsed parsed(ReadFile(path), path.string());
  EXPECT_TRUE(parsed.diagnostics().empty()) << ::testing::PrintToString(parsed.Texts());
  // The check above does not end the function, so this return keeps a program with diagnostics
  // from being resolved.
  if (!parsed.diagnostics().empty()) return false;
  // The resolver object is kept, as its dependency graph is read again after resolution.
  Resolver resolver(*parsed.builder);
  const bool resolved = resolver.ResolveProgram();
  EXPECT_TRUE(resolved) << ::testing::PrintToString(parsed.Texts());
  EXPECT_EQ(parsed.builder->Diagnostics().error_count(), 0u) << ::testing::PrintToString(parsed.Texts());
  size_t identifiers = 0;
  // Goes through the nodes the builder made and not through the tree, so an identifier is checked
  // wherever it stands.
  for (size_t i = 0; i < parsed.builder->NodeCount(); ++i) {
    const auto* expression = CastTo<AstIdentifierExpression>(parsed.builder->NodeAt(i));
    if (!expression) continue;
    ++identifiers;
    const ResolvedIdentifier* r = resolver.dependencies().resolved_identifiers.Find(expression->identifier());
    EXPECT_NE(r, nullptr) << SymbolName(expression->identifier()->symbol());
    if (r) {
      // Alternative 0 is the unresolved name, which a valid shader must not contain.
      EXPECT_NE(r->index(), 0u) << DescribeResolvedIdentifier(*r);
    }
  }
  // Without this a file in which no identifier was found would pass with nothing checked.
  EXPECT_GT(identifiers, 0u);
  return resolved;
}

TEST(ResolverCorpusTest, InTreeCorpus) {
  const auto files = WgslFiles(SHC_WGSL_CORPUS_DIR);
  // Guards against a wrong or empty directory, with which the loop would do nothing and the test
  // would pass.
  ASSERT_GE(files.size(), 3u);
  // The returned flag can be dropped, because failures are recorded inside the call.
  for (const auto& file : files) ResolveCorpusFile(file);
}

// Outside corpora: every .wgsl file of the directory named by BRONTILE_WGSL_CORPUS.
TEST(ResolverCorpusTest, ExternalCorpus) {
  const char* dir = std::getenv("BRONTILE_WGSL_CORPUS");
  // Null is tested before the first character is read. An empty value counts as unset, and the
  // test is then skipped and not failed.
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WGSL_CORPUS is not set";
  size_t total = 0;
  size_t full = 0;
  for (const auto& file : WgslFiles(dir)) {
    ++total;
    // A file that fails does not stop the loop, so the printed tally covers the whole directory.
    if (ResolveCorpusFile(file)) ++full;
  }
  std::printf("%zu of %zu corpus files resolved fully\n", full, total);
}

}  // namespace
}  // namespace shc
