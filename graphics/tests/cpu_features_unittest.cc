// The processor feature word against the kernel's view of the processor, the selections on given
// words, and every processor-specific routine against its portable version.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/core/cpu_features.h"
#include "graphics/core/row_routines.h"

namespace graphics {
namespace {

// Returns the words after the colon on the first line that begins with "flags". The kernel prints
// such a line for each logical processor, and the first is enough here. A missing file, or one
// without such a line, gives an empty set, which the caller takes as a reason to skip.
std::set<std::string> CpuinfoFlags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Searching backwards from position 0 can match only at position 0, so this is a prefix test
    // that doesn't scan the rest of the line.
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string word; words >> word;) flags.insert(word);
    return flags;
  }
  return {};
}

TEST(CpuFeaturesTest, WordMatchesTheKernelsFlags) {
  const std::set<std::string> flags = CpuinfoFlags();
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
  // The order is the bit order of the feature word: the name at index i stands for bit i, from
  // "sse" at bit 0 to "erms" at bit 20. "pni" is the kernel's name for SSE3. A new feature bit
  // needs its name at the same index and a larger bound in the loop below.
  const char* names[21] = {"sse",     "sse2",     "pni",        "ssse3",    "sse4_1",   "sse4_2",   "avx",
                           "f16c",    "fma",      "avx2",       "bmi1",     "bmi2",     "avx512f",  "avx512dq",
                           "avx512ifma", "avx512pf", "avx512er", "avx512cd", "avx512bw", "avx512vl", "erms"};
  uint32_t expected = 0;
  for (uint32_t bit = 0; bit < 21; ++bit)
    if (flags.count(names[bit])) expected |= 1u << bit;
  EXPECT_EQ(GetProcessorFeatures(), expected);
  // The reported word must also equal one worked out from registers read at this moment, so both
  // ways of getting it are held together.
  EXPECT_EQ(GetProcessorFeatures(), ComputeProcessorFeatureWord(ReadCpuidValues()));
}

TEST(CpuFeaturesTest, WordFromRegisters) {
  // Everything the processor can report: leaf 1 SSE to AVX with XSAVE and OSXSAVE, leaf 7 all.
  CpuidValues all;
  all.leaf1_edx = (1u << 25) | (1u << 26);
  all.leaf1_ecx = (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 28) | (1u << 29) | (1u << 12) |
                  (1u << 26) | (1u << 27);
  all.leaf7_ebx = 0xFFFFFFFFu;
  // 0xE7 has bits 0 to 2 (x87, SSE, AVX) and 5 to 7 (the three AVX-512 parts) set, so the
  // operating system saves the full vector state. The result then has bits 0 to 20 set, which is
  // 0x1FFFFF.
  all.xgetbv0 = 0xE7;
  EXPECT_EQ(ComputeProcessorFeatureWord(all), 0x1FFFFFu);
  // Each case takes away one condition from the full set. Without AVX state, or without OSXSAVE to
  // vouch for it, only bits 0 to 5 (SSE to SSE4.2) stay, and ERMS goes too although leaf 7 still
  // reports it. Without AVX-512 state, bits 6 to 11 (AVX to BMI2) and ERMS survive as well.
  const struct {
    const char* what;
    uint64_t xgetbv;
    uint32_t clear_ecx;
    uint32_t word;
  } cases[] = {
      {"AVX state not enabled", 0x1, 0, 0x3Fu},
      {"no OS XSAVE", 0xE7, 1u << 27, 0x3Fu},
      {"no AVX-512 state", 0x7, 0, 0x3Fu | 0xFC0u | kCpuErms},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps one case's cleared bits out of the next.
    CpuidValues v = all;
    v.xgetbv0 = c.xgetbv;
    v.leaf1_ecx &= ~c.clear_ecx;
    EXPECT_EQ(ComputeProcessorFeatureWord(v), c.word) << c.what;
  }
  EXPECT_EQ(ComputeProcessorFeatureWord({}), 0u);
}

TEST(CpuFeaturesTest, RowRoutineSelection) {
  const RowRoutineTable& portable = PortableRowRoutines();
  const RowRoutineTable& ssse3 = Ssse3RowRoutines();
  const RowRoutineTable& avx2 = Avx2RowRoutines();
  const uint32_t base = kCpuSse | kCpuSse2 | kCpuSse3;
  // One expected source table per routine, in routine order. The loop below runs to
  // kRowRoutineCount and indexes this array, so another routine needs another column in each case.
  // The AVX2 set counts only when complete: leaving out BMI2 falls back to SSSE3 throughout. Even
  // with the complete set, entries 3 and 4 are expected from the SSSE3 table.
  const struct {
    const char* what;
    uint32_t word;
    const RowRoutineTable* expected[10];
  } cases[] = {
      {"none", base, {&portable, &portable, &portable, &portable, &portable, &portable, &portable, &portable, &portable, &portable}},
      {"SSSE3", base | kCpuSsse3, {&ssse3, &ssse3, &ssse3, &ssse3, &ssse3, &ssse3, &ssse3, &ssse3, &ssse3, &ssse3}},
      {"SSSE3 and AVX2 without BMI2", base | kCpuSsse3 | (kCpuAvx2Set & ~kCpuBmi2),
       {&ssse3, &ssse3, &ssse3, &ssse3, &ssse3, &ssse3, &ssse3, &ssse3, &ssse3, &ssse3}},
      {"SSSE3 and the AVX2 set", base | kCpuSsse3 | kCpuAvx | kCpuAvx2Set,
       {&avx2, &avx2, &avx2, &ssse3, &ssse3, &avx2, &avx2, &avx2, &avx2, &avx2}},
  };
  for (const auto& c : cases) {
    const RowRoutineTable table = SelectRowRoutines(c.word);
    for (int i = 0; i < kRowRoutineCount; ++i)
      EXPECT_EQ(table.routines[i], c.expected[i]->routines[i]) << c.what << " entry " << i;
  }
}

// Compares the tables as raw bytes, so two tables are the same when they hold the same routine
// addresses. Padding inside the struct would take part in the comparison too.
bool SameFills(const FillRoutineTable& a, const FillRoutineTable& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

TEST(CpuFeaturesTest, FillRoutineSelection) {
  // ERMS wins the main table whenever it is present, and the fallback is then the best set without
  // it: AVX if there, else portable. With AVX alone the fallback is the portable set.
  const struct {
    const char* what;
    uint32_t word;
    const FillRoutineTable* table;
    const FillRoutineTable* fallback;
  } cases[] = {
      {"none", 0, &PortableFillRoutines(), &PortableFillRoutines()},
      {"AVX", kCpuAvx, &AvxFillRoutines(), &PortableFillRoutines()},
      {"ERMS without AVX", kCpuErms, &ErmsFillRoutines(), &PortableFillRoutines()},
      {"AVX and ERMS", kCpuAvx | kCpuErms, &ErmsFillRoutines(), &AvxFillRoutines()},
  };
  for (const auto& c : cases) {
    const FillRoutineSelection selection = SelectFillRoutines(c.word);
    EXPECT_TRUE(SameFills(selection.table, *c.table)) << c.what;
    EXPECT_TRUE(SameFills(selection.fallback, *c.fallback)) << c.what;
  }
}

TEST(CpuFeaturesTest, StartUpInstallsTheSelections) {
  InitGraphicsLibraryGlobals();
  // The second call checks that repeated initialisation leaves the installed tables equal to the
  // selections.
  InitGraphicsLibraryGlobals();
  const RowRoutineTable expected = SelectRowRoutines(GetProcessorFeatures());
  EXPECT_EQ(std::memcmp(&GetRowRoutines(), &expected, sizeof(expected)), 0);
  const FillRoutineSelection fills = SelectFillRoutines(GetProcessorFeatures());
  EXPECT_TRUE(SameFills(GetFillRoutines(), fills.table));
  EXPECT_TRUE(SameFills(GetFallbackFillRoutines(), fills.fallback));
}

// Runs each routine of each set this processor can execute beside its portable counterpart, over
// lengths 0 to 67 and many alignments, which covers empty input, short tails and several full
// vector blocks.
TEST(RowRoutinesTest, EverySetEqualsThePortableOneByteForByte) {
  const uint32_t features = GetProcessorFeatures();
  std::vector<std::pair<const char*, const RowRoutineTable*>> sets;
  if (features & kCpuSsse3) sets.push_back({"SSSE3", &Ssse3RowRoutines()});
  // The whole mask has to match here, since one AVX2-set routine may use an instruction from any
  // of its features; calling it on a processor without that instruction would end the test
  // program.
  if ((features & kCpuAvx2Set) == kCpuAvx2Set) sets.push_back({"AVX2", &Avx2RowRoutines()});
  if (sets.empty()) GTEST_SKIP() << "this processor runs only the portable routines";
  // The fixed seed gives the same source bytes on each run, so a failure can be repeated.
  std::mt19937 random(3);
  std::vector<uint8_t> source(68 * 4 + 64);
  for (uint8_t& byte : source) byte = static_cast<uint8_t>(random());
  // At four bytes a pixel the furthest byte used is 31 + 67 * 4 = 299 in the source and 28 + 268 =
  // 296 in the destination, both inside 336. What remains shows writes past the end.
  constexpr size_t kRoom = 68 * 4 + 64;
  std::vector<uint8_t> expected(kRoom), actual(kRoom);
  for (const auto& [name, set] : sets) {
    for (int r = 0; r < kRowRoutineCount; ++r) {
      for (int n = 0; n <= 67; ++n) {
        for (int src_offset = 0; src_offset < 32; ++src_offset) {
          // The destination moves in steps of 4 because the output is whole 32-bit pixels, while
          // the source may start at any byte.
          for (int dst_offset = 0; dst_offset < 32; dst_offset += 4) {
            // Both buffers start with the same filler and are compared in full, so a stray write
            // before the offset or after the last pixel fails as well as a wrong pixel.
            std::fill(expected.begin(), expected.end(), 0xEE);
            std::fill(actual.begin(), actual.end(), 0xEE);
            PortableRowRoutines().routines[r](expected.data() + dst_offset, source.data() + src_offset, n);
            set->routines[r](actual.data() + dst_offset, source.data() + src_offset, n);
            ASSERT_EQ(expected, actual) << name << " routine " << r << " length " << n << " offsets "
                                        << src_offset << "/" << dst_offset;
          }
        }
      }
    }
  }
}

TEST(RowRoutinesTest, PortableRoutinesDoWhatTheySay) {
  const uint8_t rgba[8] = {10, 20, 30, 128, 200, 100, 50, 255};
  uint8_t out[8];
  const RowRoutineTable& t = PortableRowRoutines();
  t.routines[kRowSwapRedBlue](out, rgba, 2);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{30, 20, 10, 128, 50, 100, 200, 255}));
  // Each colour becomes colour * alpha / 255, rounded: 30 * 128 / 255 = 15.06 gives 15. The second
  // pixel has alpha 255 and comes through unchanged.
  t.routines[kRowPremultiply](out, rgba, 2);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{5, 10, 15, 128, 200, 100, 50, 255}));
  // One pixel is converted, so only the first four bytes are compared; the others still hold the
  // previous result.
  t.routines[kRowPremultiplySwapRedBlue](out, rgba, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{15, 10, 5, 128}));
  const uint8_t rgb[3] = {1, 2, 3};
  t.routines[kRowRgbToBgrx](out, rgb, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{3, 2, 1, 255}));
  const uint8_t gray_alpha[2] = {200, 128};
  t.routines[kRowGrayAlphaToPremultiplied](out, gray_alpha, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{100, 100, 100, 128}));
  const uint8_t cmyk[4] = {255, 0, 128, 255};  // inverted: no cyan, full magenta, half yellow, no black
  t.routines[kRowInvertedCmykToRgbx](out, cmyk, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{255, 0, 128, 255}));
}

template <typename T, typename F>
void CheckFill(const char* name, F fill, F portable) {
  std::vector<T> expected(68 + 16), actual(68 + 16);
  // The furthest value written is at 7 + 67 - 1 = 73 of 84, which leaves filler on both sides to
  // reveal an overrun.
  for (int n = 0; n <= 67; ++n)
    for (int offset = 0; offset < 8; ++offset) {
      std::fill(expected.begin(), expected.end(), T(0x5A));
      std::fill(actual.begin(), actual.end(), T(0x5A));
      // The cast keeps the low bits: 0xEF, 0xCDEF or 0x90ABCDEF for the narrower types. The bytes
      // of each value differ, so a fill that repeats the wrong byte or swaps them is caught.
      const T value = static_cast<T>(0x1234567890ABCDEFull);
      portable(expected.data() + offset, value, n);
      fill(actual.data() + offset, value, n);
      ASSERT_EQ(expected, actual) << name << " length " << n << " offset " << offset;
    }
}

template <typename T, typename F>
void CheckFillRect(const char* name, F fill, F portable) {
  // Rows of 70 values with 5 of padding: the padding must stay as it was.
  constexpr int kStride = 75;
  // Writing starts one value in, so the largest rect ends at 1 + 3 * 75 + 70 = 296 of 300.
  std::vector<T> expected(kStride * 4), actual(kStride * 4);
  for (int width : {0, 1, 7, 33, 67, 70})
    for (int height : {0, 1, 4}) {
      std::fill(expected.begin(), expected.end(), T(0x5A));
      std::fill(actual.begin(), actual.end(), T(0x5A));
      // The stride is in bytes, not values: 300 for 32-bit values and 150 for 16-bit ones. A width
      // or height of 0 must write nothing.
      portable(expected.data() + 1, T(0x77), width, kStride * sizeof(T), height);
      fill(actual.data() + 1, T(0x77), width, kStride * sizeof(T), height);
      ASSERT_EQ(expected, actual) << name << " " << width << " x " << height;
    }
}

TEST(FillRoutinesTest, EverySetEqualsThePortableOne) {
  const uint32_t features = GetProcessorFeatures();
  const FillRoutineTable& portable = PortableFillRoutines();
  std::vector<std::pair<const char*, const FillRoutineTable*>> sets;
  if (features & kCpuAvx) sets.push_back({"AVX", &AvxFillRoutines()});
  sets.push_back({"ERMS", &ErmsFillRoutines()});  // string stores exist on every x86-64
  for (const auto& [name, set] : sets) {
    CheckFill<uint16_t>(name, set->fill16, portable.fill16);
    CheckFill<uint32_t>(name, set->fill32, portable.fill32);
    CheckFill<uint64_t>(name, set->fill64, portable.fill64);
    CheckFill<uint8_t>(name, set->fill8, portable.fill8);
    CheckFillRect<uint32_t>(name, set->fill_rect32, portable.fill_rect32);
    CheckFillRect<uint16_t>(name, set->fill_rect16, portable.fill_rect16);
  }
}

TEST(CpuFeaturesTest, FlaggedObject) {
  // The object lives in this array instead of on the heap, so the array needs its size and
  // alignment and must outlast the last Unref.
  alignas(FlaggedRefCountedObject) unsigned char storage[sizeof(FlaggedRefCountedObject)];
  FlaggedRefCountedObject* object = MakeFlaggedRefCountedObject(storage);
  EXPECT_EQ(object->RefCountForTesting(), 1);
  EXPECT_EQ(object->flag(), 0);
  object->set_flag(1);
  // The count goes from 1 to 2 and back, so the object is still alive and its flag can be read.
  object->Ref();
  object->Unref();
  EXPECT_EQ(object->flag(), 1);
  object->Unref();  // ends its life in the caller's storage
}

}  // namespace
}  // namespace graphics
