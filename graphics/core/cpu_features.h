// The processor feature word the graphics library chooses its routines by, the library's start-up
// (InitGraphicsLibraryGlobals) and the small flagged reference-counted object.
//
// The word is a pure function of the CPUID and XGETBV values (ComputeProcessorFeatureWord), so
// every selection can be driven by any word in tests; GetProcessorFeatures reads this processor's
// once.
#ifndef BRONTILE_GRAPHICS_CORE_CPU_FEATURES_H_
#define BRONTILE_GRAPHICS_CORE_CPU_FEATURES_H_

#include <cstdint>

#include "graphics/core/ref_counted.h"

namespace graphics {

enum CpuFeature : uint32_t {
  kCpuSse = 1u << 0,
  kCpuSse2 = 1u << 1,
  kCpuSse3 = 1u << 2,
  kCpuSsse3 = 1u << 3,
  kCpuSse41 = 1u << 4,
  kCpuSse42 = 1u << 5,
  kCpuAvx = 1u << 6,
  kCpuF16c = 1u << 7,
  kCpuFma = 1u << 8,
  kCpuAvx2 = 1u << 9,
  kCpuBmi1 = 1u << 10,
  kCpuBmi2 = 1u << 11,
  kCpuAvx512F = 1u << 12,
  kCpuAvx512Dq = 1u << 13,
  kCpuAvx512Ifma = 1u << 14,
  kCpuAvx512Pf = 1u << 15,
  kCpuAvx512Er = 1u << 16,
  kCpuAvx512Cd = 1u << 17,
  kCpuAvx512Bw = 1u << 18,
  kCpuAvx512Vl = 1u << 19,
  kCpuErms = 1u << 20,
};

// Bits 7 to 11: what the wide-vector (AVX2) routine sets need.
inline constexpr uint32_t kCpuAvx2Set = kCpuF16c | kCpuFma | kCpuAvx2 | kCpuBmi1 | kCpuBmi2;

// The registers the word is computed from: CPUID leaf 1 ECX and EDX, leaf 7 (sub-leaf 0) EBX, and
// XGETBV(0) (read only when the system enables XSAVE; 0 otherwise).
struct CpuidValues {
  uint32_t leaf1_ecx = 0;
  uint32_t leaf1_edx = 0;
  uint32_t leaf7_ebx = 0;
  uint64_t xgetbv0 = 0;
};

uint32_t ComputeProcessorFeatureWord(const CpuidValues& values);
CpuidValues ReadCpuidValues();
// This processor's word, read on the first call (concurrent first calls agree).
uint32_t GetProcessorFeatures();

// Reads the features and selects the processor-specific routines (fill and row routines and the
// pipeline stages), once per process; later calls return at once.
void InitGraphicsLibraryGlobals();

// A small reference-counted object with one flag byte, both set up by MakeFlaggedRefCountedObject.
class FlaggedRefCountedObject : public RefCountedObject {
 public:
  uint8_t flag() const { return flag_; }
  void set_flag(uint8_t flag) { flag_ = flag; }

 private:
  friend FlaggedRefCountedObject* MakeFlaggedRefCountedObject(void* storage);
  FlaggedRefCountedObject() = default;
  // The storage is the caller's: the last release only ends the object's life.
  void Dispose() override { this->~FlaggedRefCountedObject(); }
  uint8_t flag_ = 0;
};
// Constructs one in `storage` (at least sizeof(FlaggedRefCountedObject), suitably aligned) with
// count 1 and the flag cleared.
FlaggedRefCountedObject* MakeFlaggedRefCountedObject(void* storage);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_CPU_FEATURES_H_
