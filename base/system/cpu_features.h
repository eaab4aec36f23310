// What the processor running us offers beyond the baseline x86-64 the build targets, read once
// through CPUID. Code with a faster form for such an instruction keeps the baseline form and picks
// at run time.
#ifndef BRONTILE_BASE_SYSTEM_CPU_FEATURES_H_
#define BRONTILE_BASE_SYSTEM_CPU_FEATURES_H_

#include <cstdint>
#include <string_view>

namespace base {

struct CpuFeatures {
  char vendor[13] = {};  // CPUID's vendor string, e.g. "GenuineIntel"
  unsigned family = 0;   // with the extended family added in
  bool bmi2 = false;     // pdep, pext, bzhi, shlx and the rest
  bool lzcnt = false;    // lzcnt (the kernel's "abm")
  // The registers other feature tests read: CPUID leaf 1 ECX and EDX, leaf 7 (sub-leaf 0) EBX, and
  // XGETBV(0) (read only when the system enables XSAVE; 0 otherwise).
  uint32_t leaf1_ecx = 0;
  uint32_t leaf1_edx = 0;
  uint32_t leaf7_ebx = 0;
  uint64_t xgetbv0 = 0;
};

// This machine's, read on first use. All zero off x86-64.
const CpuFeatures& GetCpuFeatures();

// Whether pdep and pext take a cycle or so: every processor with BMI2 but the AMD ones before
// family 0x19 (and those derived from them), which run them in microcode at tens of cycles, so
// that a few shifts and masks beat them.
bool HasFastBitDeposit(const CpuFeatures& cpu);
inline bool HasFastBitDeposit() { return HasFastBitDeposit(GetCpuFeatures()); }

}  // namespace base

#endif  // BRONTILE_BASE_SYSTEM_CPU_FEATURES_H_
