// The raster pipeline builder: stage lists in the arena, extension, the standard stage groups, and
// compilation over the low- and high-precision tables (tests install low-precision entries), with
// real runs of the portable high-precision stages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "graphics/color/icc_profile.h"
#include "graphics/raster/pipeline_builder.h"

namespace graphics {
namespace {

// The stages of a builder, oldest first.
std::vector<int32_t> Stages(const PipelineBuilder& builder) {
  std::vector<int32_t> stages;
  // The list links from the newest stage back to the oldest, so each stage is inserted at the
  // front to give the order of appending.
  for (const PipelineStageNode* node = builder.last; node; node = node->previous) stages.insert(stages.begin(), node->stage);
  return stages;
}

// No test here runs this function; its address alone serves to recognise a low-precision entry in
// a compiled program.
void LowNoop(LowPrecisionPixels&, void*) {}

// Installs low-precision entries for the given stages while it lives.
class LowPrecisionEntries {
 public:
  // Writes into the tables that CompilePipeline reads, so the entries count for each builder
  // compiled while this object lives.
  explicit LowPrecisionEntries(std::vector<int32_t> stages) : stages_(std::move(stages)) {
    for (int32_t s : stages_) GetPipelineStageTables().low[s] = LowNoop;
  }
  ~LowPrecisionEntries() {
    // Clears the entry to null and does not put back an earlier value, so name only stages that
    // have no low-precision entry of their own.
    for (int32_t s : stages_) GetPipelineStageTables().low[s] = nullptr;
  }

 private:
  std::vector<int32_t> stages_;
};

// Program entries keep functions of differing signatures under one plain function type, so the
// expected function needs the same cast before the two can be compared.
template <typename F>
bool SameFunction(const PipelineStagePair& pair, F function) {
  return pair.function == reinterpret_cast<void (*)()>(function);
}

TEST(PipelineBuilderTest, ArenaAndEmptyPipeline) {
  alignas(16) uint8_t first[256];
  ScratchArena arena(first, sizeof(first));
  PipelineBuilder builder(&arena);
  PipelineRunner runner;
  // With no stages the runner's start stays null, and calling such a runner must still be
  // harmless.
  CompilePipeline(&builder, &runner);
  EXPECT_EQ(runner.start, nullptr);
  runner(0, 0, 100, 100);  // touches nothing

  // A short pipeline stays in the caller's block; a long one moves on to the heap.
  for (int i = 0; i < 5; ++i) AppendPipelineStage(&builder, kStageClampToUnit, nullptr);
  CompilePipeline(&builder, &runner);
  // Covers the five appended stages and the compilation as well: together they fit in the 256
  // bytes of the block.
  EXPECT_EQ(arena.heap_bytes(), 0u);
  for (int i = 0; i < 100; ++i) AppendPipelineStage(&builder, kStageClampToUnit, nullptr);
  EXPECT_GT(arena.heap_bytes(), 0u);
  // 5 + 100 stages: compiling in between neither removed stages nor reset the count.
  EXPECT_EQ(builder.count, 105);
  ResetPipelineBuilder(&builder);
  EXPECT_EQ(builder.count, 0);
  EXPECT_EQ(builder.last, nullptr);
}

TEST(PipelineBuilderTest, PrecisionChoice) {
  ScratchArena arena;
  const PipelineStageTables& tables = GetPipelineStageTables();
  // Stays in scope to the end of the test, so where high precision is chosen further down, missing
  // entries for these two stages cannot be the cause.
  LowPrecisionEntries low({kStageClampToUnit, kStagePremultiply});
  PipelineBuilder builder(&arena);
  int context = 0;
  AppendPipelineStage(&builder, kStageClampToUnit, &context);
  AppendPipelineStage(&builder, kStagePremultiply, nullptr);
  PipelineRunner runner;
  CompilePipeline(&builder, &runner);
  EXPECT_EQ(runner.start, tables.low_start);
  EXPECT_TRUE(SameFunction(runner.program[0], LowNoop));
  EXPECT_EQ(runner.program[0].context, &context);
  // The program holds the stages in the order of appending and then the return function, here at
  // index 2 after two stages.
  EXPECT_TRUE(SameFunction(runner.program[2], tables.low_return));

  // Forcing high precision, or one stage without a low-precision entry, compiles all at high precision.
  SetForceHighPrecisionPipelines(true);
  CompilePipeline(&builder, &runner);
  // The switch belongs to no single builder, so it is turned off right after the compilation to
  // keep it from deciding the later ones. The runner already holds its result.
  SetForceHighPrecisionPipelines(false);
  EXPECT_EQ(runner.start, tables.high_start);
  AppendPipelineStage(&builder, kStageUnpremultiply, nullptr);
  CompilePipeline(&builder, &runner);
  EXPECT_EQ(runner.start, tables.high_start);
  // Clamping has a low-precision entry, yet its high-precision function is used: one program never
  // mixes the two tables.
  EXPECT_TRUE(SameFunction(runner.program[0], tables.high[kStageClampToUnit]));
  EXPECT_TRUE(SameFunction(runner.program[2], tables.high[kStageUnpremultiply]));
  EXPECT_TRUE(SameFunction(runner.program[3], tables.high_return));

  // A rewind context forces high precision and puts the rewind stage first.
  PipelineBuilder rewinding(&arena);
  // This stage alone would compile at low precision, so the outcome below comes from the rewind
  // context. The rewind stage was never appended; compilation adds it and moves the others up by
  // one.
  AppendPipelineStage(&rewinding, kStageClampToUnit, nullptr);
  PipelineRewindContext* rewind = EnsureRewindContext(&rewinding);
  CompilePipeline(&rewinding, &runner);
  EXPECT_EQ(runner.start, tables.high_start);
  EXPECT_TRUE(SameFunction(runner.program[0], tables.high[kStageRewind]));
  EXPECT_EQ(runner.program[0].context, rewind);
  EXPECT_TRUE(SameFunction(runner.program[1], tables.high[kStageClampToUnit]));
  EXPECT_TRUE(SameFunction(runner.program[2], tables.high_return));

  // A needed high-precision stage that is absent ends the process.
  PipelineBuilder missing(&arena);
  AppendPipelineStage(&missing, 98, nullptr);
  // The death test runs the statement in a child process and matches the text against its error
  // output, so this process goes on.
  EXPECT_DEATH(CompilePipeline(&missing, &runner), "no pipeline stage 98");
}

TEST(PipelineBuilderTest, ExtendKeepsOrderAndTakesTheRewindContext) {
  ScratchArena arena;
  PipelineBuilder other(&arena);
  int a = 0, b = 0;
  AppendPipelineStage(&other, kStageSeedCoordinates, &a);
  // This stage's context is the rewind context of its own builder, which is why extending cannot
  // simply copy the pointer.
  AppendPipelineStage(&other, kStageWithRewindContext, EnsureRewindContext(&other));
  AppendPipelineStage(&other, kStagePremultiply, &b);

  PipelineBuilder builder(&arena);
  AppendPipelineStage(&builder, kStageClampToUnit, nullptr);
  ExtendPipeline(&builder, other);
  EXPECT_EQ(builder.count, 4);
  EXPECT_EQ(Stages(builder), (std::vector<int32_t>{kStageClampToUnit, kStageSeedCoordinates,
                                                   kStageWithRewindContext, kStagePremultiply}));
  ASSERT_NE(builder.rewind_context, nullptr);
  // The builder gets a rewind context of its own, and the copied stage must point to that one,
  // because the rewind stage added at compilation uses the context of the builder being compiled.
  // Other contexts, such as a and b, are carried over as the same pointers.
  EXPECT_NE(builder.rewind_context, other.rewind_context);
  EXPECT_EQ(builder.last->context, &b);
  EXPECT_EQ(builder.last->previous->context, builder.rewind_context);
  EXPECT_EQ(builder.last->previous->previous->context, &a);
  EXPECT_EQ(Stages(other).size(), 3u);  // the source is left alone

  PipelineBuilder empty(&arena);
  ExtendPipeline(&builder, empty);
  EXPECT_EQ(builder.count, 4);
}

TEST(PipelineBuilderTest, MatrixAndCurveStages) {
  // Stage nodes come from the first arena and the matrix floats from the second; both outlive the
  // builders of the loop.
  ScratchArena arena, contexts;
  struct Case {
    const char* name;
    TransformMatrix matrix;
    std::vector<int32_t> stages;
    std::vector<float> context;
  };
  // Entries are given row by row. For a scale the context is reordered: rows 2 0 5 and 0 4 6
  // become 2, 4, 5, 6, both scales before both offsets. The affine and perspective cases keep all
  // nine entries in the given order.
  const Case cases[] = {
      {"identity", MakeIdentityMatrix(), {}, {}},
      {"translate", MakeTranslateMatrix(3, -2), {kStageTranslate}, {3, -2}},
      {"scale", TransformMatrix::FromEntries(2, 0, 5, 0, 4, 6, 0, 0, 1), {kStageScaleTranslate}, {2, 4, 5, 6}},
      {"affine", TransformMatrix::FromEntries(1, 2, 3, 4, 5, 6, 0, 0, 1), {kStageAffineMatrix}, {1, 2, 3, 4, 5, 6, 0, 0, 1}},
      {"perspective", TransformMatrix::FromEntries(1, 0, 0, 0, 1, 0, 0.5f, 0, 1), {kStagePerspectiveMatrix},
       {1, 0, 0, 0, 1, 0, 0.5f, 0, 1}},
  };
  for (const Case& c : cases) {
    PipelineBuilder builder(&arena);
    AppendMatrixStages(&builder, &contexts, c.matrix);
    ASSERT_EQ(Stages(builder), c.stages) << c.name;
    // Identity appends nothing, so the builder's last node is null and has no context to read.
    if (c.stages.empty()) continue;
    const float* context = static_cast<const float*>(builder.last->context);
    EXPECT_EQ(std::vector<float>(context, context + c.context.size()), c.context) << c.name;
  }

  // The first member selects the stage. A positive one gives the general curve, or the plain power
  // curve when the second member is 1 and the rest are 0. Exactly -2, -3 and -4 select the special
  // curves, while -2.5 matches none and appends nothing.
  const struct {
    TransferFunction tf;
    std::vector<int32_t> stages;
  } curves[] = {
      {kSrgbTransferFunction, {kStageParametricCurve}},
      {{2.2f, 1, 0, 0, 0, 0, 0}, {kStagePowerCurve}},
      {{-2, 1, 2, 3, 4, 5, 6}, {kStagePqLikeCurve}},
      {{-3, 1, 2, 3, 4, 5, 6}, {kStageHlgLikeCurve}},
      {{-4, 1, 2, 3, 4, 5, 6}, {kStageHlgInverseLikeCurve}},
      {{-2.5f, 1, 0, 0, 0, 0, 0}, {}},
  };
  for (const auto& c : curves) {
    PipelineBuilder builder(&arena);
    AppendTransferFunctionStages(&builder, c.tf);
    ASSERT_EQ(Stages(builder), c.stages) << c.tf.g;
    if (!c.stages.empty()) {
      EXPECT_EQ(std::memcmp(builder.last->context, &c.tf, sizeof(TransferFunction)), 0) << c.tf.g;
    }
  }
}

TEST(PipelineBuilderTest, DestinationTypeStage) {
  ScratchArena arena;
  for (int32_t type = 0; type <= 24; ++type) {
    PipelineBuilder builder(&arena);
    AppendDestinationTypeStage(&builder, type);
    // These four types get no stage at all; each other type from 0 to 24 gets exactly one clamp.
    const bool unclamped = type == 11 || type == 15 || type == 16 || type == 19;
    EXPECT_EQ(Stages(builder), unclamped ? std::vector<int32_t>{} : std::vector<int32_t>{kStageClampToUnit}) << type;
  }
  PipelineBuilder builder(&arena);
  // 25 is the first value past the accepted range and ends the process instead of falling back to
  // a clamp.
  EXPECT_DEATH(AppendDestinationTypeStage(&builder, 25), "colour type 25");
}

// Coordinates through a matrix and a curve, stored as four floats: 11 pixels a row, so that each
// row has a full batch and a tail.
TEST(PipelineBuilderTest, RunsBatchesAndTails) {
  ScratchArena arena;
  constexpr size_t kWidth = 11, kHeight = 3;
  // One row more than is drawn, prefilled with -1, a value the squared results cannot take, so a
  // write outside the rectangle shows.
  std::vector<float> pixels(4 * kWidth * (kHeight + 1), -1.0f);
  // The second member is the row stride in pixels, not in bytes or floats.
  PipelineMemoryContext memory{pixels.data(), kWidth};
  PipelineBuilder builder(&arena);
  AppendPipelineStage(&builder, kStageSeedCoordinates, nullptr);
  AppendMatrixStages(&builder, &arena, TransformMatrix::FromEntries(0.01f, 0, 0, 0, 0.1f, 0, 0, 0, 1));
  AppendTransferFunctionStages(&builder, TransferFunction{2, 1, 0, 0, 0, 0, 0});
  AppendPipelineStage(&builder, kStageStoreF32, &memory);
  PipelineRunner runner;
  CompilePipeline(&builder, &runner);
  // The last two arguments are a width and a height, not end coordinates: starting at row 1, rows
  // 1 to 3 are written.
  runner(0, 1, kWidth, kHeight);
  for (size_t y = 0; y <= kHeight; ++y)
    for (size_t x = 0; x < kWidth; ++x) {
      const float* p = &pixels[4 * (y * kWidth + x)];
      if (y == 0) {
        EXPECT_EQ(p[0], -1.0f);  // outside the rectangle
        continue;
      }
      // Coordinates are seeded at pixel centres, hence the added half. At x = 10 the value is 10.5
      // * 0.01 = 0.105, squared 0.011025; at y = 3 it is 0.35, squared 0.1225.
      EXPECT_NEAR(p[0], std::pow((x + 0.5f) * 0.01f, 2.0f), 1e-6) << x << "," << y;
      EXPECT_NEAR(p[1], std::pow((y + 0.5f) * 0.1f, 2.0f), 1e-6) << x << "," << y;
      // The third channel is zero from the seeding on, and neither the matrix nor the squaring
      // changes that.
      EXPECT_EQ(p[2], 0.0f);
    }
}

}  // namespace
}  // namespace graphics
