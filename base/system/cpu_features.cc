/*
 * Reads the processor's identification registers and turns them into feature flags.
 * DetectCpuFeatures takes its registers from a CpuRegisterSource, so it can run on values other
 * than the machine's own. GetCpuFeatures runs it once on the real registers and keeps the result
 * for the life of the process. HasFastBitDeposit then judges from the stored vendor, family and
 * flag without touching the registers again.
 */
#include "base/system/cpu_features.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace base {

namespace {

class MachineRegisters final : public CpuRegisterSource {
 public:
  CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) const override {
    CpuidRegisters r;
#if defined(__x86_64__)
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
    (void)subleaf;
#endif
    return r;
  }
  uint64_t Xgetbv(uint32_t index) const override {
#if defined(__x86_64__)
    uint32_t low = 0, high = 0;
    // The instruction returns its 64 bits in two halves, and it faults unless the system has
    // enabled XSAVE, so callers must check that first.
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(index));
    return (static_cast<uint64_t>(high) << 32) | low;
#else
    (void)index;
    return 0;
#endif
  }
};

constexpr bool Bit(uint32_t value, int bit) { return ((value >> bit) & 1) != 0; }

// The "Microsoft Hv" identification of leaf 0x40000000 in EBX, ECX and EDX.
constexpr uint32_t kHyperVEbx = 0x7263694D;
constexpr uint32_t kHyperVEcx = 0x666F736F;
constexpr uint32_t kHyperVEdx = 0x76482074;

}  // namespace

const CpuRegisterSource& MachineCpuRegisters() {
  static const MachineRegisters registers;
  return registers;
}

void DetectCpuFeatures(CpuFeatures* cpu, const CpuRegisterSource& source) {
  const CpuidRegisters leaf0 = source.Cpuid(0, 0);
  const int32_t max_leaf = static_cast<int32_t>(leaf0.eax);
  // The vendor text is spread over EBX, EDX and ECX in this order. HasFastBitDeposit reads it as a
  // C string and so needs the terminator.
  std::memcpy(cpu->vendor, &leaf0.ebx, 4);
  std::memcpy(cpu->vendor + 4, &leaf0.edx, 4);
  std::memcpy(cpu->vendor + 8, &leaf0.ecx, 4);
  cpu->vendor[12] = '\0';
  if (max_leaf > 0) {
    const CpuidRegisters leaf1 = source.Cpuid(1, 0);
    CpuidRegisters leaf7;
    // Asked only when reported, since a processor may answer a leaf above its maximum with another
    // leaf's data.
    if (max_leaf >= 7) leaf7 = source.Cpuid(7, 0);
    const uint32_t eax = leaf1.eax, ecx = leaf1.ecx, edx = leaf1.edx;
    cpu->signature = static_cast<int32_t>(eax);
    cpu->type = static_cast<int32_t>((eax >> 12) & 3);
    cpu->stepping = static_cast<int32_t>(eax & 0xf);
    cpu->family = (eax >> 8) & 0xf;
    // The extended field counts only when the base family is 0xf: 0xf plus 0xa gives 0x19.
    if (cpu->family == 0xf) cpu->family += (eax >> 20) & 0xff;
    cpu->has_mmx = Bit(edx, 23);
    cpu->has_sse = Bit(edx, 25);
    cpu->has_sse2 = Bit(edx, 26);
    cpu->has_sse3 = Bit(ecx, 0);
    cpu->has_ssse3 = Bit(ecx, 9);
    cpu->has_sse41 = Bit(ecx, 19);
    cpu->has_sse42 = Bit(ecx, 20);
    cpu->has_popcnt = Bit(ecx, 23);
    // XGETBV exists only when the system uses XSAVE; it is read only with all three bits set.
    constexpr uint32_t kAvxBits = (1u << 26) | (1u << 27) | (1u << 28);
    bool avx = false;
    cpu->xgetbv0 = 0;
    if ((ecx & kAvxBits) == kAvxBits) {
      cpu->xgetbv0 = source.Xgetbv(0);
      // Bits 1 and 2 say that the system saves the XMM and YMM registers on a task switch; without
      // both, AVX code would lose its state.
      avx = (cpu->xgetbv0 & 6) == 6;
    }
    cpu->has_avx = avx;
    cpu->has_fma3 = Bit(ecx, 12);
    // AVX2 uses the same YMM registers, so the processor's own bit is not enough.
    cpu->has_avx2 = avx && Bit(leaf7.ebx, 5);
    cpu->has_aesni = Bit(ecx, 25);
    cpu->has_protection_keys = Bit(leaf7.ecx, 4);
    cpu->is_running_in_vm = Bit(ecx, 31);
    cpu->leaf1_ecx = ecx;
    cpu->leaf1_edx = edx;
    cpu->leaf7_ebx = leaf7.ebx;
    cpu->bmi2 = Bit(leaf7.ebx, 8);
  }
  const CpuidRegisters extended = source.Cpuid(0x80000000, 0);
  const int32_t max_extended = static_cast<int32_t>(extended.eax);
  if (max_extended > static_cast<int32_t>(0x80000006)) {
    // This bit reports a time stamp counter that runs at a constant rate.
    cpu->has_trustworthy_tsc = Bit(source.Cpuid(0x80000007, 0).edx, 8);
  }
  if (static_cast<uint32_t>(max_extended) >= 0x80000001) {
    const uint32_t ecx = source.Cpuid(0x80000001, 0).ecx;
    cpu->lzcnt = Bit(ecx, 5);
    cpu->prefetchw = Bit(ecx, 8);
  }
  // The hypervisor's leaf is consulted only when the processor did not vouch for the counter
  // itself and the hypervisor bit is set. A full match of the three registers is then taken as
  // good enough.
  if (!cpu->has_trustworthy_tsc && cpu->is_running_in_vm) {
    const CpuidRegisters vendor = source.Cpuid(0x40000000, 0);
    if (vendor.ebx == kHyperVEbx && vendor.ecx == kHyperVEcx && vendor.edx == kHyperVEdx) {
      cpu->has_trustworthy_tsc = true;
    }
  }
}

const CpuFeatures& GetCpuFeatures() {
  // A local static is initialized once even when several threads arrive together. On other
  // architectures `detected` keeps its initial values.
  static const CpuFeatures cpu = [] {
    CpuFeatures detected{};
#if defined(__x86_64__)
    DetectCpuFeatures(&detected, MachineCpuRegisters());
#endif
    return detected;
  }();
  return cpu;
}

bool HasFastBitDeposit(const CpuFeatures& cpu) {
  // BMI2 only says that the instruction exists; the vendor checks below decide whether it is
  // quick.
  if (!cpu.bmi2)
    return false;
  const std::string_view vendor(cpu.vendor);
  // The family includes the extended part, so 0x17 gives false and 0x19 true.
  if (vendor == "AuthenticAMD")
    return cpu.family >= 0x19;
  // Family 0x18 is the first AMD core under another name, with its slow pdep.
  if (vendor == "HygonGenuine")
    return false;
  return true;
}

}  // namespace base
