// The pass pipeline: run order, skip markers, failures and configuration records.

#include "shader_compiler/glsl/transform_manager.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

// Where the fake passes write what they saw.
class RunLog final : public Castable<RunLog, TransformData> {
  SHC_CLASS_INFO(RunLog, TransformData);

 public:
  struct Entry {
    std::string pass;
    uint32_t input;  // program id
  };
  // Points at a vector that the record does not own; it has to be set before a pass runs, since
  // Apply checks only that a record was found.
  std::vector<Entry>* entries = nullptr;
};

// Copies its input, or skips, or makes a program with an error; logs itself either way.
template <char kName, int kMode>
class FakePass final : public Castable<FakePass<kName, kMode>, Transform> {
 public:
  static constexpr ClassInfo kClassInfo = MakeClassInfo("FakePass", Transform::kClassInfo);
  // The mode picks the outcome: 0 copies the program, 1 skips, 2 copies it with an error added.
  // The log entry comes before that choice, so a pass that skips or fails still appears in it.
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs, TransformDataSet&) const override {
    const auto* log = FindTransformInput<RunLog>(inputs);
    if (log) log->entries->push_back({std::string(1, kName), source.program_id()});
    if (kMode == 1) return TransformResult::Skip();
    // A fresh builder gives the copy a program id of its own, which is how the tests tell a new
    // program from one passed on.
    ProgramBuilder b;
    if (kMode == 2) b.Diagnostics().AddError(DiagnosticSystem::kTransform, "pass failed", Source{});
    CloneContext ctx(&b);
    ctx.CloneSymbolsOf(source.Symbols());
    ctx.CloneModule(source.Module());
    return ResolveTransformResult(std::move(b));
  }
};
using A = FakePass<'A', 0>;
using B = FakePass<'B', 0>;
using C = FakePass<'C', 0>;
using Skipping = FakePass<'S', 1>;
using Failing = FakePass<'F', 2>;

// The log record in inputs points at entries in the same object, so a copied or moved Pipeline
// would not log into its own vector.
struct Pipeline {
  Pipeline() : input("fn f() -> i32 { return 1; }\n") { inputs.Emplace<RunLog>()->entries = &entries; }
  std::string Order() const {
    std::string out;
    for (const RunLog::Entry& e : entries) out += e.pass;
    return out;
  }
  PassInput input;
  TransformDataSet inputs;
  TransformDataSet outputs;
  std::vector<RunLog::Entry> entries;
  TransformManager manager;
};

TEST(TransformManagerTest, PassesRunInAppendOrderOnThePreviousResult) {
  Pipeline p;
  AddTransform<A>(p.manager);
  AddTransform<Skipping>(p.manager);
  AddTransform<B>(p.manager);
  AddTransform<C>(p.manager);
  TransformResult result = p.manager.Run(*p.input.program, p.inputs, p.outputs);
  EXPECT_EQ(p.Order(), "ASBC");
  ASSERT_FALSE(result.skipped());
  EXPECT_TRUE(result.program().IsValid());
  ASSERT_EQ(p.entries.size(), 4u);
  // The first pass gets the caller's program itself, not a copy of it.
  EXPECT_EQ(p.entries[0].input, p.input.program->program_id());
  // After the skip marker the next pass sees the same program as the skipping one.
  EXPECT_NE(p.entries[1].input, p.input.program->program_id());
  EXPECT_EQ(p.entries[2].input, p.entries[1].input);
  EXPECT_NE(p.entries[3].input, p.entries[2].input);
  // The result is what the last pass made, not the program it was given.
  EXPECT_NE(result.program().program_id(), p.entries[3].input);
}

TEST(TransformManagerTest, AFailedPassStopsTheRest) {
  Pipeline p;
  AddTransform<A>(p.manager);
  AddTransform<Failing>(p.manager);
  AddTransform<C>(p.manager);
  TransformResult result = p.manager.Run(*p.input.program, p.inputs, p.outputs);
  EXPECT_EQ(p.Order(), "AF");
  ASSERT_FALSE(result.skipped());
  // A failure is told from a skip by its result: there is a program, but not a valid one.
  EXPECT_FALSE(result.program().IsValid());
}

TEST(TransformManagerTest, OnlySkipsGiveTheSkipMarker) {
  Pipeline p;
  AddTransform<Skipping>(p.manager);
  EXPECT_TRUE(p.manager.Run(*p.input.program, p.inputs, p.outputs).skipped());
  // With no passes at all nothing was changed either, so the answer is the same marker.
  TransformManager empty;
  EXPECT_TRUE(empty.Run(*p.input.program, p.inputs, p.outputs).skipped());
}

TEST(TransformManagerTest, AddTransformDataCopiesTheFirstMapAndTakesTheSecond) {
  GlslBindingMap bindings{{{0, 1}, {2, 3}}};
  GlslSamplerTextureNames names{{{{0, 2}, {0, 1}}, "combined"}};
  TransformDataSet data;
  // bindings must survive the call unchanged, while names is left empty; the checks look at the
  // caller's maps as well as the record's to show the difference.
  AddTransformData(data, bindings, names, true);
  EXPECT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings.at(ResourceBinding{0, 1}), (ResourceBinding{2, 3}));
  EXPECT_TRUE(names.empty());
  const auto* config = FindTransformInput<GlslPreparationConfig>(data);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->binding_map, bindings);
  EXPECT_EQ(config->sampler_texture_names.at(MergedBindingKey{{0, 2}, {0, 1}}), "combined");
  EXPECT_TRUE(config->texture_queries_from_uniform);
  // Records are found by their exact class; a record of another class is not a match.
  EXPECT_EQ(FindTransformInput<RunLog>(data), nullptr);
  EXPECT_EQ(FindTransformInput(data, TransformData::kClassInfo), nullptr);
}

}  // namespace
}  // namespace shc
