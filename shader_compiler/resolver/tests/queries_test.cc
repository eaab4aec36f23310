// The questions asked of a resolved program: resources by address space and type, and the
// severity of a diagnostic rule at a node.

#include <string>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/resolver/tests/test_support.h"
#include "shader_compiler/sem/queries.h"

namespace shc {
namespace {

// Resolves two whole WGSL programs and queries the results: which resources a function reaches, by
// address space or type, and which severity a diagnostic rule has at a given node. Resource lists
// are mostly reduced to variable names and compared in order. The counter is shared with the error
// reporter that the second test installs for its last checks; that test sets it to zero first and
// puts the former reporter back afterwards.
int reports = 0;

std::string Name(const SemanticGlobalVariable* variable) { return SymbolName(variable->declaration->name()->symbol()); }

// Works on any list of pairs whose first part is a global variable and keeps the order of the
// list, so the comparisons check order as well as content.
template <typename Pairs>
std::vector<std::string> Names(const Pairs& pairs) {
  std::vector<std::string> out;
  for (const auto& pair : pairs) out.push_back(Name(pair.first));
  return out;
}

TEST(SemanticQueriesTest, ResourcesAFunctionUses) {
  Program p(
      "@group(0) @binding(1) var<uniform> u : vec4<f32>;\n"
      "@group(0) @binding(2) var<storage, read_write> s : array<f32>;\n"
      "var<private> pv : f32;\n"
      "@group(1) @binding(0) var t : texture_2d<f32>;\n"
      "@group(1) @binding(1) var tm : texture_multisampled_2d<f32>;\n"
      "@group(1) @binding(2) var td : texture_depth_2d;\n"
      "@group(1) @binding(3) var ts : texture_storage_2d<rgba8unorm, write>;\n"
      "@group(1) @binding(4) var smp : sampler;\n"
      "@group(1) @binding(5) var cmp : sampler_comparison;\n"
      "fn helper() -> f32 { return u.x + pv; }\n"
      "@fragment\n"
      "fn main() -> @location(0) vec4<f32> {\n"
      "  s[0] = helper();\n"
      "  let a = textureSample(t, smp, vec2<f32>());\n"
      "  let b = textureLoad(tm, vec2<i32>(), 0);\n"
      "  let c = textureSampleCompare(td, cmp, vec2<f32>(), 0.5);\n"
      "  textureStore(ts, vec2<i32>(), vec4<f32>());\n"
      "  return a + b + vec4<f32>(c);\n"
      "}\n");
  ASSERT_TRUE(p.resolved) << ::testing::PrintToString(p.errors());
  // Functions are indexed in source order: helper is 0 and main is 1.
  const SemanticFunction& main = *p.Function(1);

  const BoundVariables uniform = ReferencedUniformBuffers(main);
  ASSERT_EQ(uniform.size(), 1u);
  EXPECT_EQ(Name(uniform[0].first), "u");
  EXPECT_EQ(uniform[0].second, (ResourceBinding{0, 1}));
  const BoundVariables storage = ReferencedStorageBuffers(main);
  ASSERT_EQ(storage.size(), 1u);
  EXPECT_EQ(storage[0].second, (ResourceBinding{0, 2}));
  // The helper's uniform buffer counts for the entry point; the private variable is in neither.
  EXPECT_EQ(Names(ReferencedUniformBuffers(*p.Function(0))), (std::vector<std::string>{"u"}));
  EXPECT_TRUE(ReferencedStorageBuffers(*p.Function(0)).empty());

  // The flag picks between plain and multisampled textures, so `t` and `tm` each appear in just
  // one of the two lists.
  EXPECT_EQ(Names(ReferencedSampledTextures(main, false)), (std::vector<std::string>{"t"}));
  EXPECT_EQ(Names(ReferencedSampledTextures(main, true)), (std::vector<std::string>{"tm"}));
  EXPECT_EQ(Names(ReferencedSamplers(main, SamplerKind::kSampler)), (std::vector<std::string>{"smp"}));
  EXPECT_EQ(Names(ReferencedSamplers(main, SamplerKind::kComparisonSampler)), (std::vector<std::string>{"cmp"}));
  EXPECT_EQ(Names(ReferencedVariablesOfType<DepthTextureType>(main)), (std::vector<std::string>{"td"}));
  EXPECT_EQ(Names(ReferencedVariablesOfType<StorageTextureType>(main)), (std::vector<std::string>{"ts"}));
  // Asking for the base class gathers all four kinds of texture but no samplers. The expected
  // order is that of the declarations and also of the first uses in main.
  EXPECT_EQ(Names(ReferencedVariablesOfType<TextureType>(main)), (std::vector<std::string>{"t", "tm", "td", "ts"}));
  EXPECT_TRUE(ReferencedBuiltinVariables(main).empty());
}

TEST(SemanticQueriesTest, SeverityAtANode) {
  // Module, function and block each set the same rule to a different severity, so the answer alone
  // tells which level supplied it.
  Program p(
      "diagnostic(warning, derivative_uniformity);\n"
      "const k = 1;\n"
      "@diagnostic(info, derivative_uniformity)\n"
      "fn f() {\n"
      "  @diagnostic(off, derivative_uniformity) {\n"
      "    let a = 2;\n"
      "  }\n"
      "  let b = 3;\n"
      "}\n"
      "fn g() {\n"
      "  let c = 4;\n"
      "}\n");
  ASSERT_TRUE(p.resolved) << ::testing::PrintToString(p.errors());
  const SemanticTable& table = p.parsed.builder->Semantics();
  const SemanticModule* module = p.parsed.builder->Semantic();
  const DiagnosticRuleName rule{"", "derivative_uniformity"};
  auto at = [&](const AstNode* node) { return DiagnosticSeverityAt(table, module, node, rule); };

  const AstFunction* f = p.parsed.Function(0);
  // The casts are unchecked and lean on the shape of the program above: the block is the first
  // statement of f and `b` the second.
  const auto* block = static_cast<const AstBlockStatement*>(f->body()->statements()[0]);
  const auto* a = static_cast<const AstVariableDeclStatement*>(block->statements()[0]);
  const auto* b = static_cast<const AstVariableDeclStatement*>(f->body()->statements()[1]);
  const auto* c = static_cast<const AstVariableDeclStatement*>(p.parsed.Function(1)->body()->statements()[0]);
  // Statement over function over module.
  EXPECT_EQ(at(a->variable()->initializer()), RuleSeverity::kOff);
  EXPECT_EQ(at(a), RuleSeverity::kOff);
  EXPECT_EQ(at(b), RuleSeverity::kInfo);
  EXPECT_EQ(at(f), RuleSeverity::kInfo);
  EXPECT_EQ(at(c->variable()->initializer()), RuleSeverity::kWarning);
  EXPECT_EQ(at(p.parsed.Function(1)), RuleSeverity::kWarning);
  // An expression outside every function: the module's setting.
  EXPECT_EQ(at(p.parsed.builder->Module().global_variables()[0]->initializer()), RuleSeverity::kWarning);

  // A rule set nowhere, and a node the resolver never saw, are internal errors without an answer.
  reports = 0;
  // The lambda captures nothing and counts in the variable at namespace scope. Installing it
  // returns the reporter that was active, which is kept for the end of the test.
  auto previous = SetInternalCompilerErrorReporter([](const InternalCompilerError&) { ++reports; });
  EXPECT_EQ(DiagnosticSeverityAt(table, module, b, DiagnosticRuleName{"", "no_such_rule"}), std::nullopt);
  EXPECT_EQ(reports, 1);
  // Here an answer does come back: a null node is reported, and the module's severity is returned
  // all the same. The counter goes on from the previous call, hence 2.
  EXPECT_EQ(DiagnosticSeverityAt(table, module, nullptr, rule), RuleSeverity::kWarning);
  EXPECT_EQ(reports, 2);
  // The setting outlives the test, so without this line later internal errors in the same process
  // would only raise the counter.
  SetInternalCompilerErrorReporter(previous);
}

}  // namespace
}  // namespace shc
