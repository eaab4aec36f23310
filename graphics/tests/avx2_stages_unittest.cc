// The wide-vector stages against the portable ones: the same lanes and the same bytes in memory,
// on random colours (with NaN, signed zeros and values outside [0, 1]) and every tail length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "graphics/core/cpu_features.h"
#include "graphics/raster/pipeline_stages.h"

namespace graphics {
namespace {

// The comparison with the whole set matters: a plain non-zero test would also pass on a processor
// that has just some of these features.
bool HasAvx2() { return (GetProcessorFeatures() & kCpuAvx2Set) == kCpuAvx2Set; }

// The table starts as a copy of the portable one, so an entry that the installer leaves alone
// keeps the portable function pointer; the tests below use that equality to find the replaced
// stages. It is built once, on first use, and kept until the process ends. Tests build it on
// processors without AVX2 too, so a caller must check HasAvx2 before it runs a stage from it.
const PipelineStageTables& WideTables() {
  static const PipelineStageTables* tables = [] {
    auto* t = new PipelineStageTables(internal::PortableStageTables());
    internal::InstallAvx2Stages(t);
    return t;
  }();
  return *tables;
}

// Compares bits, so -0 and +0 count as different, but accepts two NaNs with different payloads.
bool SameFloat(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, 4) == 0;
}

// Half of the draws come from the default case, between 0 and 1. The other half is split evenly
// between NaN, -0, exact byte fractions such as 128 / 255, and the range from -2 to 3, which makes
// clamping visible.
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
  // The context holds a raw pointer into bytes, so bytes must be declared, and thereby
  // initialised, first. A copy of a Memory would still point at the pixels of its source.
  PipelineMemoryContext context{bytes.data(), 24};
};

// Gives both versions of a stage identical registers, context and memory, then compares all that
// the stage may have written. Each tail length gets twenty rounds of random input, so that the
// special values land in different lanes.
TEST(Avx2StagesTest, HighPrecisionStagesEqualThePortableOnes) {
  if (!HasAvx2()) GTEST_SKIP() << "this processor lacks AVX2";
  const PipelineStageTables& portable = internal::PortableStageTables();
  const PipelineStageTables& wide = WideTables();
  std::mt19937 rng(1234);
  int compared = 0;
  for (int stage = 0; stage < kHighPrecisionStageCount; ++stage) {
    // An equal pointer means the stage was not replaced, and comparing it would run the same
    // function twice.
    if (wide.high[stage] == portable.high[stage]) continue;
    // Counted before the two exclusions below, so the stages that have tests of their own still
    // add to the total checked at the end.
    ++compared;
    if (stage >= kStageSetSlotBase && stage <= kStageMinWithConstant) continue;  // SlotStagesEqualThePortableOnes
    if (stage == kStageBilinearClamp8888) continue;  // FusedBilinearEqualsThePortableStage
    SCOPED_TRACE(testing::Message() << "stage " << stage);
    for (size_t count = 1; count <= kHighPrecisionBatch; ++count) {
      for (int round = 0; round < 20; ++round) {
        HighPrecisionPixels a{};
        float* channels[8] = {a.r, a.g, a.b, a.a, a.dr, a.dg, a.db, a.da};
        // Lanes past the tail are filled as well, so a stage that wrongly stores them to memory
        // has something visible to store.
        for (float* c : channels) {
          for (size_t i = 0; i < kHighPrecisionBatch; ++i) c[i] = RandomValue(rng);
        }
        // With a stride of 24, row 1 and x = 3 put the batch at pixel 1 x 24 + 3 = 27 of the 48. A
        // stage that ignored x or y would touch other pixels and fail the byte comparison.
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
        // Assigning the vector may replace its storage, which would leave the pointer taken at
        // construction dangling, so it is taken again.
        mb.context.pixels = mb.bytes.data();
        // These stages read their context as a PipelineMemoryContext, while the others are handed
        // plain floats. A new stage that addresses pixel memory has to be added here, or it would
        // take random floats for a pointer and a stride.
        const bool memory = stage == kStageLoadA8 || stage == kStageStoreA8 || stage == kStageLoad8888 ||
                            stage == kStageLoadDestination8888 || stage == kStageStore8888;
        portable.high[stage](a, memory ? static_cast<void*>(&ma.context) : numbers);
        wide.high[stage](b, memory ? static_cast<void*>(&mb.context) : numbers_b);
        // The whole buffer is compared and not just the batch, so a write past the tail or before
        // x shows up too.
        ASSERT_EQ(ma.bytes, mb.bytes) << "tail " << count;
        // This checks the floats written by the stage that stores to source memory, and for the
        // other stages that their constants were left alone.
        for (size_t i = 0; i < 4 * kHighPrecisionBatch; ++i) {
          ASSERT_TRUE(SameFloat(numbers[i], numbers_b[i])) << "tail " << count << " context float " << i;
        }
        const float* after_a[8] = {a.r, a.g, a.b, a.a, a.dr, a.dg, a.db, a.da};
        const float* after_b[8] = {b.r, b.g, b.b, b.a, b.dr, b.dg, b.db, b.da};
        for (int c = 0; c < 8; ++c) {
          // Only live lanes have to agree here: the two versions may leave different values in the
          // lanes past count.
          for (size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(SameFloat(after_a[c][i], after_b[c][i]))
                << "tail " << count << " channel " << c << " lane " << i << ": " << after_a[c][i] << " vs "
                << after_b[c][i];
          }
        }
      }
    }
  }
  // A lower bound leaves room for more wide stages, yet fails if the installer replaced next to
  // nothing and the loop above skipped its way through.
  EXPECT_GE(compared, 30);
}

// The same comparison for the 16-bit integer lanes. It is stricter than the high-precision one, as
// the lanes past the tail must match as well.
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
        // Clamping and storing see any lane value; the other stages work on 0..255.
        const bool any = stage == kStageClampToUnit || stage == kStageStore8888;
        for (uint16_t* c : channels) {
          for (size_t i = 0; i < kLowPrecisionBatch; ++i) c[i] = static_cast<uint16_t>(any ? rng() : rng() % 256);
        }
        // The batch starts at pixel 27, so even sixteen lanes end before pixel 43 and stay inside
        // the 48 pixels of Memory.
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
        // One comparison starting at r covers all eight channels. It relies on the struct holding
        // r, g, b, a, dr, dg, db and da in a row without gaps; a field put between them would
        // break it.
        ASSERT_EQ(std::memcmp(a.r, b.r, sizeof(a.r) * 8), 0) << "tail " << count;
      }
    }
  }
  // An exact number, unlike the bound in the high-precision test: adding or dropping a wide
  // low-precision stage means changing it.
  EXPECT_EQ(compared, 8);
}

// Goes through memcpy because reading a float through an integer pointer is undefined behaviour.
// Integer bits let the tests pass NaN patterns as immediates and compare them exactly.
uint32_t Bits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits;
}

// Sixteen slots of random lanes; each case runs one slot stage on a fresh copy.
TEST(Avx2StagesTest, SlotStagesEqualThePortableOnes) {
  // There is no skip here: without AVX2 the portable stages are still run and checked against
  // their meaning.
  const bool wide_too = HasAvx2();
  // Offsets in the cases are in bytes, so a multiple of S names a whole slot.
  constexpr uint32_t S = kSlotBytes;
  // The two immediates change roles with the stage. For the constant, max and min stages low is
  // the bit pattern of a float and high the slot written; for the copy stages low is the
  // destination and high the source.
  struct Case {
    const char* name;
    int32_t stage;
    uint32_t low, high;  // the immediate, or for kStageDotProduct3 the offset of its six slots
  };
  // The copies include overlapping ones: source slots 1 to 3 go onto 2 to 4 and onto 0 to 2, where
  // a plain slot-by-slot loop in the wrong direction would read values it has already overwritten.
  // The NaN constant fills slots 13 to 15, the last three of the sixteen. The uniform sources
  // start 4 or 8 bytes into a slot, so they are not aligned to one, and the second lies inside its
  // own destination.
  const Case cases[] = {
      {"set slot base", kStageSetSlotBase, 0, 0},
      {"lane masks", kStageInitLaneMasks, 0, 0},
      {"constant to three slots", kStageCopyConstantToThreeSlots, Bits(0.75f), 2 * S},
      {"constant NaN bits", kStageCopyConstantToThreeSlots, 0xFFFFFFFFu, 13 * S},
      {"three slots", kStageCopyThreeSlots, 9 * S, 1 * S},
      {"three slots onto the next", kStageCopyThreeSlots, 2 * S, 1 * S},
      {"three slots onto the previous", kStageCopyThreeSlots, 0, 1 * S},
      {"three uniforms", kStageCopyThreeUniformsToSlots, 10 * S, 3 * S + 4},
      {"three uniforms from the destination", kStageCopyThreeUniformsToSlots, 4 * S, 5 * S + 8},
      {"dot product", kStageDotProduct3, 0, 6 * S},
      {"max", kStageMaxWithConstant, Bits(0.5f), 7 * S},
      {"max NaN", kStageMaxWithConstant, Bits(std::nanf("")), 7 * S},
      {"min", kStageMinWithConstant, Bits(-0.25f), 8 * S},
      {"min NaN", kStageMinWithConstant, Bits(std::nanf("")), 8 * S},
  };
  std::mt19937 rng(77);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t count = 1; count <= kHighPrecisionBatch; ++count) {
      std::vector<float> slots(16 * kHighPrecisionBatch);
      for (float& v : slots) v = RandomValue(rng);
      HighPrecisionPixels pixels{};
      for (size_t i = 0; i < kHighPrecisionBatch; ++i) pixels.r[i] = RandomValue(rng);
      pixels.count = count;
      struct Run {
        std::vector<float> slots;
        HighPrecisionPixels pixels;
      };
      std::vector<Run> runs;
      // The portable table comes first, which makes runs[0] the portable result that the checks
      // below read.
      for (const PipelineStageTables* tables : {&internal::PortableStageTables(), &WideTables()}) {
        if (tables == &WideTables() && !wide_too) continue;
        Run run{slots, pixels};
        // The pointer is taken from this run's own copy of the slots. Moving the run into the
        // vector later hands over the same heap buffer, so it stays valid.
        auto* base = reinterpret_cast<uint8_t*>(run.slots.data());
        run.pixels.slots = base;
        // The context takes three forms: the slot base itself, a direct pointer to the first of
        // the dot product's six slots, or the two immediates packed by SlotImmediate.
        void* context = c.stage == kStageSetSlotBase    ? static_cast<void*>(base)
                        : c.stage == kStageDotProduct3 ? static_cast<void*>(base + c.high)
                                                       : SlotImmediate(c.low, c.high);
        // Cleared so that the check after the call proves the stage stored the base; for the other
        // stages the same check proves they kept it.
        if (c.stage == kStageSetSlotBase) run.pixels.slots = nullptr;
        tables->high[c.stage](run.pixels, context);
        EXPECT_EQ(run.pixels.slots, base);
        runs.push_back(std::move(run));
      }
      // What each stage means, on the portable run.
      const std::vector<float>& after = runs[0].slots;
      const HighPrecisionPixels& p = runs[0].pixels;
      // Turns a byte offset and a lane into a float index. If a slot is 32 bytes, 3 * S + 4 = 100
      // gives float 25, which is lane 1 of slot 3.
      auto lane = [&after](uint32_t offset, size_t i) { return after[offset / 4 + i]; };
      auto before = [&slots](uint32_t offset, size_t i) { return slots[offset / 4 + i]; };
      // Runs over the full batch and not just count, since apart from the lane masks these stages
      // are expected to work on whole slots whatever the tail.
      for (size_t i = 0; i < kHighPrecisionBatch; ++i) {
        switch (c.stage) {
          case kStageInitLaneMasks:
            for (const float* channel : {p.r, p.g, p.b, p.a})
              EXPECT_EQ(Bits(channel[i]), i < count ? 0xFFFFFFFFu : 0u) << i;
            break;
          case kStageCopyConstantToThreeSlots:
            // Compared as bits, so that the payload of the NaN constant has to survive the copy.
            for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(Bits(lane(c.high + k * S, i)), c.low);
            break;
          case kStageCopyThreeUniformsToSlots:
            // Only the case with separate source and destination is checked for meaning; the
            // overlapping one is left to the comparison between the versions. Uniform k is a
            // single float that must appear in all lanes of destination slot k.
            if (c.low == 10 * S) {
              for (uint32_t k = 0; k < 3; ++k)
                EXPECT_TRUE(SameFloat(lane(c.low + k * S, i), before(c.high, k)));
            }
            break;
          case kStageDotProduct3: {
            const uint32_t o = c.high;
            // The first three slots are one vector and the next three the other, and the result
            // replaces the first slot. The products are added from left to right, and since the
            // comparison is exact, another order of additions could fail in the last bit.
            const float expected = before(o, i) * before(o + 3 * S, i) + before(o + S, i) * before(o + 4 * S, i) +
                                   before(o + 2 * S, i) * before(o + 5 * S, i);
            EXPECT_TRUE(SameFloat(lane(o, i), expected)) << i;
            break;
          }
          case kStageMaxWithConstant:
          case kStageMinWithConstant: {
            const float v = before(c.high, i);
            float value;
            std::memcpy(&value, &c.low, 4);
            // The argument order decides the NaN cases: std::max and std::min return their first
            // argument when the comparison is false, so a NaN constant leaves the lane as it was,
            // and a NaN lane stays NaN. With value first, the constant would win instead.
            EXPECT_TRUE(SameFloat(lane(c.high, i), c.stage == kStageMaxWithConstant ? std::max(v, value)
                                                                                    : std::min(v, value)));
            break;
          }
          default:
            break;
        }
      }
      // Checked for the copy whose ranges do not overlap, slots 1 to 3 onto 9 to 11, as one block
      // of three slots.
      if (c.stage == kStageCopyThreeSlots && c.low == 9 * S) {
        EXPECT_EQ(std::memcmp(&after[9 * S / 4], &slots[S / 4], 3 * S), 0);
      }
      // Every lane of every slot and channel the same bits in both versions.
      if (runs.size() == 2) {
        ASSERT_EQ(std::memcmp(runs[0].slots.data(), runs[1].slots.data(), runs[0].slots.size() * 4), 0)
            << "tail " << count;
        // Starts at r and covers the eight channels, leaving out the slots pointer, which differs
        // between the runs because each has its own buffer.
        ASSERT_EQ(std::memcmp(runs[0].pixels.r, runs[1].pixels.r, sizeof(float) * 8 * kHighPrecisionBatch), 0)
            << "tail " << count;
      }
    }
  }
}

// The fused bilinear sampler over a 5x3 image (rows of 7 texels) at positions inside, between
// texels, past every edge, huge and not numbers; and over a row whose stride is too large for the
// wide stage's indices, which it leaves to the portable one.
TEST(Avx2StagesTest, FusedBilinearEqualsThePortableStage) {
  if (!HasAvx2()) GTEST_SKIP() << "this processor lacks AVX2";
  std::mt19937 rng(4242);
  // Rows hold seven texels while the image is five wide, so a stage that stepped by the width
  // instead of the stride would fetch other random values.
  std::vector<uint32_t> texels(7 * 3);
  for (uint32_t& t : texels) t = static_cast<uint32_t>(rng());
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float positions[][2] = {{0.5f, 0.5f},   {1.25f, 2.75f}, {4.5f, 2.5f},   {2.0f, 1.0f},  {-3.0f, 0.7f},
                                {9.0f, -4.2f},  {0.3f, 3.6f},   {-0.0f, -0.0f}, {5.0f, 3.0f},  {4.999f, 0.001f},
                                {1e12f, -1e12f}, {nan, 1.5f},   {2.5f, nan},    {inf, 1.0f},   {-inf, -inf},
                                {3.75f, 1.125f}};
  struct Image {
    const char* name;
    uint32_t stride;
    float width, height;
  };
  // A stride of 3000000000 exceeds the largest signed 32-bit value, 2147483647. The image has one
  // row, so the row index is clamped to 0 and the stride adds nothing to the address: the reads
  // stay inside the small texel buffer.
  const Image images[] = {{"5x3", 7, 5, 3}, {"one row, stride past 32-bit indices", 3000000000u, 5, 1}};
  const PipelineStageTables& portable = internal::PortableStageTables();
  const PipelineStageTables& wide = WideTables();
  // If the wide stage were not installed, the loops below would compare the portable one with
  // itself and pass.
  ASSERT_NE(wide.high[kStageBilinearClamp8888], portable.high[kStageBilinearClamp8888]);
  for (const Image& image : images) {
    SCOPED_TRACE(image.name);
    GatherRecord record;
    record.pixels = texels.data();
    record.stride = image.stride;
    record.width = image.width;
    record.height = image.height;
    for (size_t first = 0; first < std::size(positions); first += kHighPrecisionBatch) {
      HighPrecisionPixels a{};
      for (size_t i = 0; i < kHighPrecisionBatch; ++i) {
        // The sampler takes its position from r and g and overwrites them with colour. That is why
        // a failure message looks the position up in the table again. The modulo keeps the index
        // in range when a batch runs past the last position.
        a.r[i] = positions[(first + i) % std::size(positions)][0];
        a.g[i] = positions[(first + i) % std::size(positions)][1];
      }
      a.count = kHighPrecisionBatch;
      HighPrecisionPixels b = a;
      portable.high[kStageBilinearClamp8888](a, &record);
      wide.high[kStageBilinearClamp8888](b, &record);
      const float* after_a[4] = {a.r, a.g, a.b, a.a};
      const float* after_b[4] = {b.r, b.g, b.b, b.a};
      for (int c = 0; c < 4; ++c) {
        for (size_t i = 0; i < kHighPrecisionBatch; ++i) {
          const float* at = positions[(first + i) % std::size(positions)];
          EXPECT_TRUE(SameFloat(after_a[c][i], after_b[c][i]))
              << "at (" << at[0] << ", " << at[1] << ") channel " << c << ": " << after_a[c][i] << " vs " << after_b[c][i];
        }
      }
    }
  }
}

// The fused scaled-bilinear runner writes the bytes the same stages write one batch at a time, wide
// and portable, with zero, one and two red/blue swaps: over images of one texel, one row or column,
// two texels a side and odd widths; down and up scales, a mirror, a zero scale, offsets that clamp at
// every edge or put the whole image off one side, a translation that is not a number, tails,
// one-pixel rects and rows past the inline column tables.
TEST(Avx2StagesTest, FusedBilinearScaleStoreEqualsTheStages) {
  if (!HasAvx2()) GTEST_SKIP() << "this processor lacks AVX2";
  const PipelineStageTables& wide = WideTables();
  const PipelineStageTables& portable = internal::PortableStageTables();
  // Both fused entries are called through these pointers below, so a missing one has to stop the
  // test here.
  ASSERT_NE(wide.high_bilinear_scale_store, nullptr);
  ASSERT_NE(wide.high_bilinear_scale_swap_store, nullptr);
  std::mt19937 rng(77);
  // All images share this buffer. The largest need is 37 x 29 = 1073 texels, well within its 2987.
  std::vector<uint32_t> texels(103 * 29);
  for (uint32_t& t : texels) t = static_cast<uint32_t>(rng());
  struct Image {
    uint32_t width, height, stride;
  };
  const Image images[] = {{33, 29, 37}, {1, 1, 1}, {1, 7, 3}, {9, 1, 9}, {2, 2, 2}, {101, 3, 103}, {3, 29, 3}};
  const float nan = std::nanf("");
  // The rectangle is in destination pixels, and the matrix maps those to texel positions: a scale
  // above 1 shrinks the image, one below 1 enlarges it.
  struct Case {
    float matrix[4];  // sx, sy, tx, ty
    size_t x, y, width, height;
  };
  const Case cases[] = {
      {{1.46f, 1.46f, 0, 0}, 0, 0, 23, 20},           // down
      {{1024.0f / 700, 1024.0f / 700, 0, 0}, 4, 0, 61, 5},
      {{0.3f, 0.45f, -2.5f, 1.25f}, 3, 2, 117, 70},   // up, past every edge
      {{0.25f, 0.25f, -1.0f, -1.0f}, 0, 0, 13, 9},    // odd width, left and top clamped
      {{1.0f, 1.0f, 0.5f, 0.5f}, 5, 1, 9, 3},         // on texel centres
      {{1.0f, 1.0f, -0.25f, 0.75f}, 0, 0, 40, 4},
      {{-0.7f, 0.9f, 30.0f, -3.0f}, 0, 0, 50, 40},    // mirrored
      {{0.0f, 0.0f, 1.7f, 0.2f}, 0, 0, 17, 2},        // one texel column for all
      {{1.0f, 1.0f, 500.0f, -500.0f}, 0, 0, 11, 3},   // all off the right and top
      {{1.0f, 1.0f, nan, 0.0f}, 0, 0, 10, 2},
      {{1.3f, 0.7f, 0.1f, 0.1f}, 7, 3, 1, 1},
      {{0.02f, 0.02f, 0, 0}, 2, 0, 1500, 2},          // past the inline tables
  };
  for (const Image& image : images) {
    GatherRecord record;
    record.pixels = texels.data();
    record.stride = image.stride;
    record.width = static_cast<float>(image.width);
    record.height = static_cast<float>(image.height);
    for (const Case& c : cases) {
      for (int swaps = 0; swaps < 3; ++swaps) {
        SCOPED_TRACE(::testing::Message() << image.width << "x" << image.height << " image, scale " << c.matrix[0]
                                          << " x " << c.matrix[1] << ", offset " << c.matrix[2] << ", " << c.matrix[3]
                                          << ", rect at " << c.x << "," << c.y << " " << c.width << "x" << c.height
                                          << ", " << swaps << " swaps");
        // The output has three spare pixels to the right of the rectangle and one spare row below
        // it, besides the x columns and y rows before it. They keep the fill value unless a
        // version writes outside its rectangle. For x = 4 and width 61 the stride is 68.
        const size_t stride = c.x + c.width + 3;
        const std::vector<uint32_t> blank(stride * (c.y + c.height + 1), 0xA5A5A5A5u);
        // Builds the stage program as pairs of function and context, in the order in which they
        // run: seed, scale, sample, swaps, store, return. The start function takes the right and
        // bottom edges, not the size. Each call draws into a new copy of the blank output, so no
        // result can leak into the next.
        auto run = [&](const PipelineStageTables& t, PipelineStart start) {
          std::vector<uint32_t> out = blank;
          PipelineMemoryContext memory{out.data(), stride};
          std::vector<PipelineStagePair> program = {
              {reinterpret_cast<void (*)()>(t.high[kStageSeedCoordinates]), nullptr},
              {reinterpret_cast<void (*)()>(t.high[kStageScaleTranslate]), const_cast<float*>(c.matrix)},
              {reinterpret_cast<void (*)()>(t.high[kStageBilinearClamp8888]), &record}};
          for (int s = 0; s < swaps; ++s) program.push_back({reinterpret_cast<void (*)()>(t.high[kStageSwapRedBlue]), nullptr});
          program.push_back({reinterpret_cast<void (*)()>(t.high[kStageStore8888]), &memory});
          program.push_back({reinterpret_cast<void (*)()>(t.high_return), nullptr});
          start(c.x, c.y, c.x + c.width, c.y + c.height, program.data());
          return out;
        };
        const std::vector<uint32_t> staged = run(portable, portable.high_start);
        const std::vector<uint32_t> wide_staged = run(wide, wide.high_start);
        // Two swaps cancel out, so zero and two both go to the plain fused store, and one to the
        // swapping store. The fused runner is given the same program as the staged run, which
        // makes the outputs directly comparable.
        const std::vector<uint32_t> fused =
            run(wide, swaps % 2 ? wide.high_bilinear_scale_swap_store : wide.high_bilinear_scale_store);
        // Three untouched outputs would also be equal, so the reference must have drawn something.
        ASSERT_NE(staged, blank);
        // Comparing inside EXPECT_TRUE keeps a failure from printing whole pixel vectors; the
        // trace above already names the case.
        EXPECT_TRUE(wide_staged == staged);
        const auto differ = std::mismatch(staged.begin(), staged.end(), fused.begin());
        if (differ.first != staged.end()) {
          // Turns the index back into a position: with a stride of 68, index 140 is x = 4 in row
          // 2.
          const size_t at = static_cast<size_t>(differ.first - staged.begin());
          ADD_FAILURE() << "first differing pixel at (" << at % stride << ", " << at / stride << "): " << std::hex
                        << *differ.first << " staged, " << *differ.second << " fused";
        }
      }
    }
  }
}

// Checks hand-computed values on both tables, which catches an error that the two versions share
// and that the comparison tests would miss. The steps depend on each other: the premultiplied
// lanes are scaled by coverage, then stored, loaded back and swapped.
TEST(Avx2StagesTest, LowPrecisionCoverageAndMemory) {
  for (const PipelineStageTables* tables : {&internal::PortableStageTables(), &WideTables()}) {
    if (tables == &WideTables() && !HasAvx2()) continue;
    LowPrecisionPixels p{};
    for (size_t i = 0; i < kLowPrecisionBatch; ++i) {
      p.r[i] = 200;
      p.g[i] = 255;
      p.b[i] = static_cast<uint16_t>(i);
      // Lane 0 is opaque, lane 1 clear, and the rest have alpha 128. Blue equals the lane number,
      // which gives lane 2 a tiny value for the rounding checks.
      p.a[i] = i == 0 ? 255 : i == 1 ? 0 : 128;
    }
    p.count = kLowPrecisionBatch;
    tables->low[kStagePremultiply](p, nullptr);
    EXPECT_EQ(p.r[0], 200);  // opaque: unchanged
    EXPECT_EQ(p.g[1], 0);    // clear: nothing left
    EXPECT_EQ(p.r[2], 100);  // 200 x 128 / 255 = 100.4
    EXPECT_EQ(p.g[2], 128);
    EXPECT_EQ(p.a[2], 128);

    // Coverage 255 keeps, 0 clears, 128 halves.
    uint8_t coverage[kLowPrecisionBatch];
    std::memset(coverage, 128, sizeof(coverage));
    coverage[0] = 255;
    coverage[1] = 0;
    PipelineMemoryContext mask{coverage, kLowPrecisionBatch};
    // coverage[3] is 128, so a stage that ignored the tail would leave 64 in g[3] instead of 0.
    p.count = 3;
    tables->low[kStageScaleByMaskA8](p, &mask);
    EXPECT_EQ(p.r[0], 200);
    EXPECT_EQ(p.a[0], 255);
    EXPECT_EQ(p.r[1], 0);
    // Scales the premultiplied values and not the original ones: 100 x 128 / 255 = 50.2, and for
    // green 128 x 128 / 255 = 64.25.
    EXPECT_EQ(p.r[2], 50);
    EXPECT_EQ(p.g[2], 64);
    EXPECT_EQ(p.g[3], 0);  // past the tail: no coverage

    // A tail of 3 stores exactly three words, limited to the 8-bit maximum; 19 is 3 modulo 16.
    p.r[0] = 300;
    uint32_t words[kLowPrecisionBatch];
    std::memset(words, 0xAB, sizeof(words));
    PipelineMemoryContext memory{words, kLowPrecisionBatch};
    p.count = 19;
    tables->low[kStageStore8888](p, &memory);
    EXPECT_EQ(words[0], 0xFF00FFFFu);  // a 255, b 0, g 255, r 255
    // Blue in lane 2 began as 2: premultiplying gives 2 x 128 / 255 = 1.004, so 1, and coverage
    // gives 1 x 128 / 255 = 0.502, which still comes out as 1.
    EXPECT_EQ(words[2], 0x40014032u);  // a 64, b 1, g 64, r 50
    EXPECT_EQ(words[3], 0xABABABABu);
    // Reads back the words just stored, so red in lane 0 is the limited 255 and not the 300 that
    // is still in p.r. The count of 19 applies here too, which makes lane 3 a missing lane
    // although words[3] holds 0xABABABAB.
    tables->low[kStageLoadDestination8888](p, &memory);
    EXPECT_EQ(p.dr[0], 255);
    EXPECT_EQ(p.dg[2], 64);
    EXPECT_EQ(p.db[2], 1);
    EXPECT_EQ(p.da[2], 64);
    EXPECT_EQ(p.dr[3], 0);  // missing lanes load 0
    tables->low[kStageSwapDestinationRedBlue](p, nullptr);
    EXPECT_EQ(p.db[0], 255);
    // Lane 2 held 50 in red and 1 in blue before the swap.
    EXPECT_EQ(p.dr[2], 1);
  }
}

TEST(Avx2StagesTest, StoreRgba8888ClampsAndRounds) {
  for (const PipelineStageTables* tables : {&internal::PortableStageTables(), &WideTables()}) {
    if (tables == &WideTables() && !HasAvx2()) continue;
    HighPrecisionPixels p{};
    // The second pixel tests rounding and NaN: 0.5 x 255 = 127.5 goes up to 128, 0.498 x 255 =
    // 126.99 gives 127, and NaN is stored as 0. In the first, 1.2 and -0.1 are clamped to 255 and
    // 0.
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
    // The last eight bytes keep their fill value, since two live pixels of four bytes end at byte
    // 8.
    const uint8_t expected[16] = {255, 0, 0, 255, 128, 127, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof(bytes)), 0);

    // Three live pixels of alpha: exactly three bytes.
    uint8_t alpha[8];
    std::memset(alpha, 0xAB, sizeof(alpha));
    PipelineMemoryContext alpha_memory{alpha, 8};
    p.count = 3;
    // 0.25 x 255 = 63.75 is stored as 64. Lanes 0 and 1 still have alpha 1 and 0 from the colours
    // above.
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
    // Lane 7 lies past the count of 3, so this proves that the whole batch was loaded.
    EXPECT_EQ(p.r[7], 7.0f / 8);
    EXPECT_EQ(p.a[5], 0.25f);
    tables->high[kStageLuminanceToAlpha](p, nullptr);
    for (size_t i = 0; i < kHighPrecisionBatch; ++i) {
      // A tolerance is used because the weighted sum may be rounded in different places. In lane 4
      // red, green and blue are all 0.5, and as the weights add up to 1 the alpha is 0.5 too. The
      // literal 0.5f stands for blue, which is the same in all lanes.
      EXPECT_NEAR(p.a[i], 0.2126f * p.r[i] + 0.7152f * p.g[i] + 0.0722f * 0.5f, 1e-6f) << i;
    }
    EXPECT_EQ(p.b[2], 0.5f);  // colour channels kept
    float out[4 * kHighPrecisionBatch] = {};
    tables->high[kStageStoreSourceToMemory](p, out);
    // The three colour batches must come back exactly as loaded. Alpha is compared with p.a
    // instead, because the luminance stage replaced the 0.25 from memory.
    EXPECT_EQ(std::memcmp(out, memory, 3 * kHighPrecisionBatch * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(out + 3 * kHighPrecisionBatch, p.a, sizeof(p.a)), 0);
  }
}

TEST(Avx2StagesTest, InstalledOnThisProcessor) {
  if (!HasAvx2()) GTEST_SKIP() << "this processor lacks AVX2";
  // The library's setup has to run before its stage table is read; the checks then show that it
  // picked the wide stages on this processor.
  InitGraphicsLibraryGlobals();
  EXPECT_EQ(GetPipelineStageTables().high[kStageStore8888], WideTables().high[kStageStore8888]);
  // A 256-bit register holds eight 32-bit floats, or sixteen lanes of 16 bits for the
  // low-precision stages.
  EXPECT_EQ(GetPipelineStageTables().high_stride, 8);
  EXPECT_EQ(GetPipelineStageTables().low_stride, 16);
  // The rect route of a constant colour still counts the low stages as its own.
  EXPECT_TRUE(SolidSourceOverMatchesStages());
}

}  // namespace
}  // namespace graphics
