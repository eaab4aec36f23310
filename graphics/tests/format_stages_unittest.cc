// The pipeline's pixel-format stages: every colour type loads what numpy decodes from the same
// bytes, and round-trips every code of its channels through a compiled load and store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/core/color_type.h"
#include "graphics/core/cpu_features.h"
#include "graphics/raster/pipeline_builder.h"

namespace graphics {
namespace {

struct FormatCase {
  int32_t color_type;
  uint8_t bytes[16];
  int32_t byte_count;
  float rgba[4];
};
#include "data/format_cases.inc"

// Runs load stages of `load_type` over `source` and store stages of `store_type` into
// `destination`, over width x height pixels with the given strides (in pixels).
void RunLoadStore(int32_t load_type, const void* source, size_t source_stride, int32_t store_type, void* destination,
         size_t destination_stride, size_t width, size_t height) {
  alignas(16) uint8_t first[256];
  ScratchArena arena(first, sizeof(first));
  PipelineBuilder builder(&arena);
  PipelineMemoryContext load{const_cast<void*>(source), source_stride};
  PipelineMemoryContext store{destination, destination_stride};
  AppendLoadStages(&builder, load_type, &load);
  AppendStoreStages(&builder, store_type, &store);
  PipelineRunner runner;
  CompilePipeline(&builder, &runner);
  runner(0, 0, width, height);
}

TEST(FormatStagesTest, LoadsEqualNumpysDecoding) {
  for (int32_t type = 1; type <= kLastColorType; ++type) {
    // The samples of a type side by side in one row: one full batch and a tail.
    std::vector<uint8_t> row;
    std::vector<const FormatCase*> cases;
    for (const FormatCase& c : kFormatCases) {
      if (c.color_type != type) continue;
      ASSERT_EQ(c.byte_count, BytesPerPixelForColorType(type));
      row.insert(row.end(), c.bytes, c.bytes + c.byte_count);
      cases.push_back(&c);
    }
    ASSERT_GT(cases.size(), kHighPrecisionBatch) << type;
    std::vector<float> loaded(4 * cases.size(), -99.0f);
    RunLoadStore(type, row.data(), cases.size(), kRgbaF32ColorType, loaded.data(), cases.size(), cases.size(), 1);
    // Type 23's curve is evaluated in double precision by the reference.
    const float tolerance = type == kSrgba8888ColorType ? 2e-6f : 0.0f;
    for (size_t i = 0; i < cases.size(); ++i)
      for (int channel = 0; channel < 4; ++channel)
        EXPECT_NEAR(loaded[4 * i + channel], cases[i]->rgba[channel], tolerance)
            << "type " << type << " sample " << i << " channel " << channel;
  }
}

// The bit fields of a pixel (bits counted from the low bit of its little-endian value) and the
// bits a store sets whatever it is given.
struct Field {
  int offset, bits;
  bool half = false;
};
struct Layout {
  int32_t color_type;
  std::vector<Field> fields;
  uint64_t fixed_bits = 0;
};

Field U(int offset, int bits) { return {offset, bits}; }
Field H(int offset) { return {offset, 16, true}; }

const std::vector<Layout>& Layouts() {
  static const std::vector<Layout> layouts = {
      {1, {U(0, 8)}},
      {2, {U(0, 5), U(5, 6), U(11, 5)}},
      {3, {U(0, 4), U(4, 4), U(8, 4), U(12, 4)}},
      {4, {U(0, 8), U(8, 8), U(16, 8), U(24, 8)}},
      {5, {U(0, 8), U(8, 8), U(16, 8)}, 0xFFull << 24},
      {6, {U(0, 8), U(8, 8), U(16, 8), U(24, 8)}},
      {7, {U(0, 10), U(10, 10), U(20, 10), U(30, 2)}},
      {8, {U(0, 10), U(10, 10), U(20, 10), U(30, 2)}},
      {9, {U(0, 10), U(10, 10), U(20, 10)}, 3ull << 30},
      {10, {U(0, 10), U(10, 10), U(20, 10)}, 3ull << 30},
      {11, {U(0, 10), U(10, 10), U(20, 10)}, 3ull << 30},
      {12, {U(0, 8)}},
      {13, {U(0, 8)}},
      {14, {H(0), H(16), H(32), H(48)}},
      {15, {H(0), H(16), H(32), H(48)}},
      {17, {U(0, 8), U(8, 8)}},
      {18, {U(0, 16)}},
      {19, {H(0), H(16)}},
      {20, {H(0)}},
      {21, {U(0, 16), U(16, 16)}},
      {22, {U(0, 16), U(16, 16), U(32, 16), U(48, 16)}},
      {23, {U(0, 8), U(8, 8), U(16, 8), U(24, 8)}},
      {24, {U(6, 10), U(22, 10), U(38, 10), U(54, 10)}},
  };
  return layouts;
}

bool IsNanHalf(uint32_t h) { return (h & 0x7C00) == 0x7C00 && (h & 0x3FF); }

// Every value a field takes in the test: each code, or each non-NaN half float (within [0, 1]
// for the clamped type 14, whose negative zero loads as zero).
std::vector<uint32_t> FieldValues(const Layout& layout, const Field& field) {
  std::vector<uint32_t> values;
  if (!field.half) {
    for (uint32_t code = 0; code < (1u << field.bits); ++code) values.push_back(code);
    return values;
  }
  for (uint32_t h = 0; h < 65536; ++h) {
    if (IsNanHalf(h)) continue;
    if (layout.color_type == kRgbaF16NormColorType && (h > 0x3C00)) continue;
    values.push_back(h);
  }
  return values;
}

TEST(FormatStagesTest, EveryCodeRoundTripsThroughLoadAndStore) {
  constexpr size_t kWidth = 61;  // rows of several batches and a tail
  for (const Layout& layout : Layouts()) {
    const size_t bpp = static_cast<size_t>(BytesPerPixelForColorType(layout.color_type));
    std::vector<std::vector<uint32_t>> values;
    size_t count = 0;
    for (const Field& field : layout.fields) {
      values.push_back(FieldValues(layout, field));
      count = std::max(count, values.back().size());
    }
    // Field k of pixel i takes value (i + k * 7) of its list, so every value appears in every field.
    const size_t height = (count + kWidth - 1) / kWidth;
    const size_t stride = kWidth + 3;  // pixels; the gap must stay untouched
    std::vector<uint8_t> source(stride * height * bpp, 0), expected(source.size(), 0xA5),
        stored(source.size(), 0xA5);
    for (size_t i = 0; i < kWidth * height; ++i) {
      uint64_t pixel = 0;
      for (size_t k = 0; k < layout.fields.size(); ++k)
        pixel |= uint64_t{values[k][(i + k * 7) % values[k].size()]} << layout.fields[k].offset;
      const size_t at = ((i / kWidth) * stride + i % kWidth) * bpp;
      std::memcpy(&source[at], &pixel, bpp);
      pixel |= layout.fixed_bits;
      std::memcpy(&expected[at], &pixel, bpp);
    }
    RunLoadStore(layout.color_type, source.data(), stride, layout.color_type, stored.data(), stride, kWidth, height);
    for (size_t at = 0; at < stored.size(); at += bpp)
      ASSERT_EQ(std::memcmp(&stored[at], &expected[at], bpp), 0)
          << "colour type " << layout.color_type << " pixel " << at / bpp;
  }
}

TEST(FormatStagesTest, F32RoundTripsRandomValues) {
  std::mt19937 random(7);
  std::vector<float> source(4 * 100), stored(source.size());
  for (float& f : source) {
    uint32_t bits;
    do bits = random(); while ((bits & 0x7F800000) == 0x7F800000 && (bits & 0x7FFFFF));
    std::memcpy(&f, &bits, 4);
  }
  RunLoadStore(kRgbaF32ColorType, source.data(), 100, kRgbaF32ColorType, stored.data(), 100, 100, 1);
  EXPECT_EQ(std::memcmp(source.data(), stored.data(), 4 * source.size()), 0);
}

// The stages of a builder, oldest first.
std::vector<int32_t> Stages(const PipelineBuilder& builder) {
  std::vector<int32_t> stages;
  for (const PipelineStageNode* node = builder.last; node; node = node->previous)
    stages.insert(stages.begin(), node->stage);
  return stages;
}

TEST(FormatStagesTest, StageSequences) {
  ScratchArena arena;
  int context = 0;
  auto sequence = [&](void (*append)(PipelineBuilder*, int32_t, void*), int32_t type) {
    PipelineBuilder builder(&arena);
    append(&builder, type, &context);
    return Stages(builder);
  };
  using V = std::vector<int32_t>;
  EXPECT_EQ(sequence(AppendLoadStages, kRgbaF32ColorType), V{130});
  EXPECT_EQ(sequence(AppendDestinationLoadStages, kBgra8888ColorType), (V{30, 11}));
  EXPECT_EQ(sequence(AppendStoreStages, kBgra8888ColorType), (V{10, 31}));
  EXPECT_EQ(sequence(AppendLoadStages, kRgb888xColorType), (V{29, 7}));
  EXPECT_EQ(sequence(AppendStoreStages, kSrgba8888ColorType), (V{163, 31}));
  EXPECT_EQ(sequence(AppendDestinationLoadStages, kSrgba8888ColorType), (V{30, 134}));
  EXPECT_EQ(sequence(AppendLoadStages, kUnknownColorType), V{});
  EXPECT_EQ(sequence(AppendStoreStages, 25), V{});
  // Every known type loads, loads into the destination and stores through its memory context.
  for (int32_t type = 1; type <= kLastColorType; ++type) {
    PipelineBuilder builder(&arena);
    AppendLoadStages(&builder, type, &context);
    AppendDestinationLoadStages(&builder, type, &context);
    AppendStoreStages(&builder, type, &context);
    int with_context = 0;
    for (const PipelineStageNode* node = builder.last; node; node = node->previous)
      with_context += node->context == &context;
    EXPECT_EQ(with_context, 3) << type;
  }
}

TEST(FormatStagesTest, DestinationLoadsFillTheDestinationColour) {
  // BGRA (10, 20, 30, 40) into the destination, then moved to the working colour and stored.
  const uint8_t bgra[4] = {10, 20, 30, 40};
  float out[4] = {};
  ScratchArena arena;
  PipelineBuilder builder(&arena);
  PipelineMemoryContext load{const_cast<uint8_t*>(bgra), 1}, store{out, 1};
  AppendDestinationLoadStages(&builder, kBgra8888ColorType, &load);
  AppendPipelineStage(&builder, kStageMoveDestinationToSource, nullptr);
  AppendStoreStages(&builder, kRgbaF32ColorType, &store);
  PipelineRunner runner;
  CompilePipeline(&builder, &runner);
  runner(0, 0, 1, 1);
  EXPECT_FLOAT_EQ(out[0], 30 / 255.0f);
  EXPECT_FLOAT_EQ(out[2], 10 / 255.0f);
  EXPECT_FLOAT_EQ(out[3], 40 / 255.0f);
}

TEST(FormatStagesTest, WideVectorStagesNeedAllFiveFeatures) {
  EXPECT_FALSE(SelectColorStagesForCpu(kCpuF16c | kCpuFma | kCpuAvx2 | kCpuBmi1));
  EXPECT_FALSE(SelectColorStagesForCpu(0));
  // Installing runs the wide-vector stages: only where the processor has them.
  if ((GetProcessorFeatures() & kCpuAvx2Set) == kCpuAvx2Set) {
    EXPECT_TRUE(SelectColorStagesForCpu(kCpuAvx2Set | kCpuAvx));
  }
  EXPECT_NE(GetPipelineStageTables().high[kStageLoad8888], nullptr);
  EXPECT_EQ(GetPipelineStageTables().high_stride, static_cast<int32_t>(kHighPrecisionBatch));
}

}  // namespace
}  // namespace graphics
