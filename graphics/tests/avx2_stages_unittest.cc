// The wide-vector stages against the portable ones: the same lanes and the same bytes in memory,
// on random colours (with NaN, signed zeros and values outside [0, 1]) and every tail length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/core/cpu_features.h"
#include "graphics/raster/pipeline_stages.h"

namespace graphics {
namespace {

bool HasAvx2() { return (GetProcessorFeatures() & kCpuAvx2Set) == kCpuAvx2Set; }

const PipelineStageTables& WideTables() {
  static const PipelineStageTables* tables = [] {
    auto* t = new PipelineStageTables(internal::PortableStageTables());
    internal::InstallAvx2Stages(t);
    return t;
  }();
  return *tables;
}

bool SameFloat(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, 4) == 0;
}

float RandomValue(std::mt19937& rng) {
  switch (rng() % 8) {
    case 0:
      return std::nanf("");
    case 1:
      return -0.0f;
    case 2:
      return static_cast<float>(rng() % 256) / 255.0f;
    case 3:
      return std::uniform_real_distribution<float>(-2.0f, 3.0f)(rng);
    default:
      return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
  }
}

// Memory of the load and store stages: two rows of 24 pixels, the batch at x = 3 of row 1.
struct Memory {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(2 * 24 * 4);
  PipelineMemoryContext context{bytes.data(), 24};
};

TEST(Avx2StagesTest, HighPrecisionStagesEqualThePortableOnes) {
  if (!HasAvx2()) GTEST_SKIP() << "this processor lacks AVX2";
  const PipelineStageTables& portable = internal::PortableStageTables();
  const PipelineStageTables& wide = WideTables();
  std::mt19937 rng(1234);
  int compared = 0;
  for (int stage = 0; stage < kHighPrecisionStageCount; ++stage) {
    if (wide.high[stage] == portable.high[stage]) continue;
    ++compared;
    SCOPED_TRACE(testing::Message() << "stage " << stage);
    for (size_t count = 1; count <= kHighPrecisionBatch; ++count) {
      for (int round = 0; round < 20; ++round) {
        HighPrecisionPixels a{};
        float* channels[8] = {a.r, a.g, a.b, a.a, a.dr, a.dg, a.db, a.da};
        for (float* c : channels) {
          for (size_t i = 0; i < kHighPrecisionBatch; ++i) c[i] = RandomValue(rng);
        }
        a.x = 3;
        a.y = 1;
        a.count = count;
        HighPrecisionPixels b = a;
        // Matrices read up to 20 floats; the source memory stages read or write four batches.
        float numbers[4 * kHighPrecisionBatch];
        for (float& n : numbers) n = RandomValue(rng);
        float numbers_b[4 * kHighPrecisionBatch];
        std::memcpy(numbers_b, numbers, sizeof(numbers));
        Memory ma, mb;
        for (uint8_t& byte : ma.bytes) byte = static_cast<uint8_t>(rng());
        mb.bytes = ma.bytes;
        mb.context.pixels = mb.bytes.data();
        const bool memory = stage == kStageLoadA8 || stage == kStageStoreA8 || stage == kStageLoad8888 ||
                            stage == kStageLoadDestination8888 || stage == kStageStore8888;
        portable.high[stage](a, memory ? static_cast<void*>(&ma.context) : numbers);
        wide.high[stage](b, memory ? static_cast<void*>(&mb.context) : numbers_b);
        ASSERT_EQ(ma.bytes, mb.bytes) << "tail " << count;
        for (size_t i = 0; i < 4 * kHighPrecisionBatch; ++i) {
          ASSERT_TRUE(SameFloat(numbers[i], numbers_b[i])) << "tail " << count << " context float " << i;
        }
        const float* after_a[8] = {a.r, a.g, a.b, a.a, a.dr, a.dg, a.db, a.da};
        const float* after_b[8] = {b.r, b.g, b.b, b.a, b.dr, b.dg, b.db, b.da};
        for (int c = 0; c < 8; ++c) {
          for (size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(SameFloat(after_a[c][i], after_b[c][i]))
                << "tail " << count << " channel " << c << " lane " << i << ": " << after_a[c][i] << " vs "
                << after_b[c][i];
          }
        }
      }
    }
  }
  EXPECT_GE(compared, 22);
}

TEST(Avx2StagesTest, LowPrecisionStagesEqualThePortableOnes) {
  if (!HasAvx2()) GTEST_SKIP() << "this processor lacks AVX2";
  const PipelineStageTables& portable = internal::PortableStageTables();
  const PipelineStageTables& wide = WideTables();
  std::mt19937 rng(99);
  int compared = 0;
  for (int stage = 0; stage < kLowPrecisionStageCount; ++stage) {
    if (wide.low[stage] == portable.low[stage]) continue;
    ++compared;
    SCOPED_TRACE(testing::Message() << "stage " << stage);
    for (size_t count = 1; count <= kLowPrecisionBatch; ++count) {
      for (int round = 0; round < 20; ++round) {
        LowPrecisionPixels a{};
        uint16_t* channels[8] = {a.r, a.g, a.b, a.a, a.dr, a.dg, a.db, a.da};
        // Clamping sees any lane value; the other stages work on 0..255.
        for (uint16_t* c : channels) {
          for (size_t i = 0; i < kLowPrecisionBatch; ++i) {
            c[i] = static_cast<uint16_t>(stage == kStageClampToUnit ? rng() : rng() % 256);
          }
        }
        a.x = 3;
        a.y = 1;
        a.count = count;
        LowPrecisionPixels b = a;
        Memory ma, mb;
        for (uint8_t& byte : ma.bytes) byte = static_cast<uint8_t>(rng());
        mb.bytes = ma.bytes;
        mb.context.pixels = mb.bytes.data();
        portable.low[stage](a, &ma.context);
        wide.low[stage](b, &mb.context);
        ASSERT_EQ(ma.bytes, mb.bytes) << "tail " << count;
        ASSERT_EQ(std::memcmp(a.r, b.r, sizeof(a.r) * 8), 0) << "tail " << count;
      }
    }
  }
  EXPECT_EQ(compared, 3);
}

TEST(Avx2StagesTest, StoreRgba8888ClampsAndRounds) {
  for (const PipelineStageTables* tables : {&internal::PortableStageTables(), &WideTables()}) {
    if (tables == &WideTables() && !HasAvx2()) continue;
    HighPrecisionPixels p{};
    const float colour[4][4] = {{1.2f, -0.1f, 0.0f, 1.0f}, {0.5f, 0.498f, std::nanf(""), 0.0f}};
    for (int i = 0; i < 2; ++i) {
      p.r[i] = colour[i][0];
      p.g[i] = colour[i][1];
      p.b[i] = colour[i][2];
      p.a[i] = colour[i][3];
    }
    p.count = 2;
    uint8_t bytes[16];
    std::memset(bytes, 0xAB, sizeof(bytes));
    PipelineMemoryContext memory{bytes, 4};
    tables->high[kStageStore8888](p, &memory);
    const uint8_t expected[16] = {255, 0, 0, 255, 128, 127, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof(bytes)), 0);

    // Three live pixels of alpha: exactly three bytes.
    uint8_t alpha[8];
    std::memset(alpha, 0xAB, sizeof(alpha));
    PipelineMemoryContext alpha_memory{alpha, 8};
    p.count = 3;
    p.a[2] = 0.25f;
    tables->high[kStageStoreA8](p, &alpha_memory);
    const uint8_t expected_alpha[8] = {255, 0, 64, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(std::memcmp(alpha, expected_alpha, sizeof(alpha)), 0);
  }
}

TEST(Avx2StagesTest, LuminanceToAlphaAndSourceMemory) {
  for (const PipelineStageTables* tables : {&internal::PortableStageTables(), &WideTables()}) {
    if (tables == &WideTables() && !HasAvx2()) continue;
    // Four batches in memory: lane i of red is i / 8, green 1 - i / 8, blue 0.5, alpha 0.25.
    float memory[4 * kHighPrecisionBatch];
    for (size_t i = 0; i < kHighPrecisionBatch; ++i) {
      memory[i] = static_cast<float>(i) / 8;
      memory[kHighPrecisionBatch + i] = 1 - static_cast<float>(i) / 8;
      memory[2 * kHighPrecisionBatch + i] = 0.5f;
      memory[3 * kHighPrecisionBatch + i] = 0.25f;
    }
    HighPrecisionPixels p{};
    p.count = 3;  // the source memory stages move whole batches whatever the tail
    tables->high[kStageLoadSourceFromMemory](p, memory);
    EXPECT_EQ(p.r[7], 7.0f / 8);
    EXPECT_EQ(p.a[5], 0.25f);
    tables->high[kStageLuminanceToAlpha](p, nullptr);
    for (size_t i = 0; i < kHighPrecisionBatch; ++i) {
      EXPECT_NEAR(p.a[i], 0.2126f * p.r[i] + 0.7152f * p.g[i] + 0.0722f * 0.5f, 1e-6f) << i;
    }
    EXPECT_EQ(p.b[2], 0.5f);  // colour channels kept
    float out[4 * kHighPrecisionBatch] = {};
    tables->high[kStageStoreSourceToMemory](p, out);
    EXPECT_EQ(std::memcmp(out, memory, 3 * kHighPrecisionBatch * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(out + 3 * kHighPrecisionBatch, p.a, sizeof(p.a)), 0);
  }
}

TEST(Avx2StagesTest, InstalledOnThisProcessor) {
  if (!HasAvx2()) GTEST_SKIP() << "this processor lacks AVX2";
  InitGraphicsLibraryGlobals();
  EXPECT_EQ(GetPipelineStageTables().high[kStageStore8888], WideTables().high[kStageStore8888]);
  EXPECT_EQ(GetPipelineStageTables().high_stride, 8);
  EXPECT_EQ(GetPipelineStageTables().low_stride, 16);
  // The rect route of a constant colour still counts the low stages as its own.
  EXPECT_TRUE(SolidSourceOverMatchesStages());
}

}  // namespace
}  // namespace graphics
