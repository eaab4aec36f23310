// What the processor running us offers beyond the baseline x86-64 the build targets, read once
// through CPUID and XGETBV. Code with a faster form for such an instruction keeps the baseline
// form and picks at run time. The detection reads its registers through CpuRegisterSource, so
// that it also runs on made-up register values.
#ifndef BRONTILE_BASE_SYSTEM_CPU_FEATURES_H_
#define BRONTILE_BASE_SYSTEM_CPU_FEATURES_H_

#include <cstdint>
#include <string_view>

namespace base {

struct CpuFeatures {
  int32_t signature = 0;  // leaf 1 EAX as returned (family, model and stepping bits together)
  int32_t type = 0;       // (leaf 1 EAX >> 12) & 3
  int32_t stepping = 0;   // leaf 1 EAX & 0xF
  bool has_mmx = false;
  bool has_sse = false;
  bool has_sse2 = false;
  bool has_sse3 = false;
  bool has_ssse3 = false;
  bool has_sse41 = false;
  bool has_sse42 = false;
  bool has_popcnt = false;
  // XSAVE, OSXSAVE and AVX, with the system saving XMM and YMM state (XGETBV(0) bits 1 and 2).
  bool has_avx = false;
  bool has_fma3 = false;
  bool has_avx2 = false;
  bool has_aesni = false;
  bool has_protection_keys = false;  // enabled by the system
  // An invariant time-stamp counter, or one a hypervisor that keeps it so vouches for.
  bool has_trustworthy_tsc = false;
  bool is_running_in_vm = false;

  char vendor[13] = {};  // CPUID's vendor string, e.g. "GenuineIntel"
  unsigned family = 0;   // with the extended family added in
  bool bmi2 = false;     // pdep, pext, bzhi, shlx and the rest
  bool lzcnt = false;    // lzcnt (the kernel's "abm")
  bool prefetchw = false;  // prefetchw, a prefetch for writing (the kernel's "3dnowprefetch")
  // The registers other feature tests read: CPUID leaf 1 ECX and EDX, leaf 7 (sub-leaf 0) EBX, and
  // XGETBV(0) (read only when the system enables XSAVE; 0 otherwise).
  uint32_t leaf1_ecx = 0;
  uint32_t leaf1_edx = 0;
  uint32_t leaf7_ebx = 0;
  uint64_t xgetbv0 = 0;
};

struct CpuidRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

// Where the detection reads its registers from.
class CpuRegisterSource {
 public:
  virtual ~CpuRegisterSource() = default;
  virtual CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) const = 0;
  virtual uint64_t Xgetbv(uint32_t index) const = 0;
};

// This machine's registers (all zero off x86-64).
const CpuRegisterSource& MachineCpuRegisters();

// Fills the fields its steps reach from source; fields a skipped step would set keep their value.
// Leaf 0's highest standard leaf gates leaves 1 and 7, the highest extended leaf gates the
// invariant-counter leaf, and under a hypervisor without that counter a hypervisor whose
// identification leaf says "Microsoft Hv" makes the counter trustworthy.
void DetectCpuFeatures(CpuFeatures* cpu, const CpuRegisterSource& source);

// This machine's, read on first use.
const CpuFeatures& GetCpuFeatures();

// Whether pdep and pext take a cycle or so: every processor with BMI2 but the AMD ones before
// family 0x19 (and those derived from them), which run them in microcode at tens of cycles, so
// that a few shifts and masks beat them.
bool HasFastBitDeposit(const CpuFeatures& cpu);
inline bool HasFastBitDeposit() { return HasFastBitDeposit(GetCpuFeatures()); }

}  // namespace base

#endif  // BRONTILE_BASE_SYSTEM_CPU_FEATURES_H_
