/*
 * Turns raw CPUID and XGETBV values into one feature word, caches it for the process and lets it
 * drive the choice of fill, row and pipeline routines. The computation depends on its argument
 * alone, while the cached word is guarded by a small atomic state machine. Start-up fetches the
 * word first, then makes the three selections from that same value.
 */
#include "graphics/core/cpu_features.h"

#include <mutex>
#include <new>

#include "base/system/cpu_features.h"
#include "graphics/core/row_routines.h"
#include "graphics/raster/pipeline_stages.h"

namespace graphics {
namespace {

std::atomic<uint8_t> g_features_state{0};  // 0 not read, 1 being read, 2 ready
// Not atomic: it is written only in state 1 by the one thread that claimed it, and may be read
// only after state 2 has been seen with acquire ordering.
uint32_t g_features = 0;

}  // namespace

uint32_t ComputeProcessorFeatureWord(const CpuidValues& v) {
  const auto bit = [](uint32_t reg, int n) { return (reg >> n) & 1u; };
  // Each shift target must match the CpuFeature bit of the same position; a feature that is not
  // reported leaves its bit clear.
  uint32_t word = 0;
  word |= bit(v.leaf1_edx, 25) << 0;
  word |= bit(v.leaf1_edx, 26) << 1;
  word |= bit(v.leaf1_ecx, 0) << 2;
  word |= bit(v.leaf1_ecx, 9) << 3;
  word |= bit(v.leaf1_ecx, 19) << 4;
  word |= bit(v.leaf1_ecx, 20) << 5;
  // The AVX group needs XSAVE used by the system and the SSE and AVX register states enabled.
  const bool os_avx = bit(v.leaf1_ecx, 26) && bit(v.leaf1_ecx, 27) && (v.xgetbv0 & 0x6) == 0x6;
  if (os_avx) {
    word |= bit(v.leaf1_ecx, 28) << 6;
    word |= bit(v.leaf1_ecx, 29) << 7;
    word |= bit(v.leaf1_ecx, 12) << 8;
    word |= bit(v.leaf7_ebx, 5) << 9;
    word |= bit(v.leaf7_ebx, 3) << 10;
    word |= bit(v.leaf7_ebx, 8) << 11;
    word |= bit(v.leaf7_ebx, 9) << 20;
    // AVX-512 further needs the opmask and the two upper register states.
    if ((v.xgetbv0 & 0xE0) == 0xE0) {
      // An xgetbv0 of 0x7 passes the AVX test but leaves bits 12 to 19 clear; 0xE7 passes both
      // tests.
      word |= bit(v.leaf7_ebx, 16) << 12;
      word |= bit(v.leaf7_ebx, 17) << 13;
      word |= bit(v.leaf7_ebx, 21) << 14;
      word |= bit(v.leaf7_ebx, 26) << 15;
      word |= bit(v.leaf7_ebx, 27) << 16;
      word |= bit(v.leaf7_ebx, 28) << 17;
      word |= bit(v.leaf7_ebx, 30) << 18;
      word |= bit(v.leaf7_ebx, 31) << 19;
    }
  }
  return word;
}

CpuidValues ReadCpuidValues() {
  const base::CpuFeatures& cpu = base::GetCpuFeatures();
  return {cpu.leaf1_ecx, cpu.leaf1_edx, cpu.leaf7_ebx, cpu.xgetbv0};
}

uint32_t GetProcessorFeatures() {
  if (g_features_state.load(std::memory_order_acquire) == 2) return g_features;
  uint8_t expected = 0;
  // The exchange lets exactly one thread move 0 to 1 and compute; the losers fall through and spin
  // until the release store of 2 publishes the word.
  if (g_features_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    g_features = ComputeProcessorFeatureWord(ReadCpuidValues());
    g_features_state.store(2, std::memory_order_release);
    return g_features;
  }
  while (g_features_state.load(std::memory_order_acquire) != 2) {
  }
  return g_features;
}

void InitGraphicsLibraryGlobals() {
  const uint32_t features = GetProcessorFeatures();
  // Each selection once per process; later callers wait for the first.
  static std::once_flag fills;
  std::call_once(fills, [features] { internal::InstallFillRoutines(SelectFillRoutines(features)); });
  static std::once_flag rows;
  std::call_once(rows, [features] { internal::InstallRowRoutines(SelectRowRoutines(features)); });
  static std::once_flag stages;
  std::call_once(stages, [features] { SelectColorStagesForCpu(features); });
}

FlaggedRefCountedObject* MakeFlaggedRefCountedObject(void* storage) {
  return new (storage) FlaggedRefCountedObject();
}

}  // namespace graphics
