#include "base/system/cpu_features.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace base {

namespace {

CpuFeatures ReadCpuFeatures() {
  CpuFeatures cpu;
#if defined(__x86_64__)
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx))
    return cpu;
  const unsigned max_leaf = eax;
  std::memcpy(cpu.vendor, &ebx, 4);
  std::memcpy(cpu.vendor + 4, &edx, 4);
  std::memcpy(cpu.vendor + 8, &ecx, 4);
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    cpu.family = (eax >> 8) & 0xf;
    if (cpu.family == 0xf)
      cpu.family += (eax >> 20) & 0xff;
    cpu.leaf1_ecx = ecx;
    cpu.leaf1_edx = edx;
  }
  if (max_leaf >= 7 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    cpu.leaf7_ebx = ebx;
    cpu.bmi2 = (ebx & bit_BMI2) != 0;
  }
  // XGETBV exists only when the system uses XSAVE.
  if ((cpu.leaf1_ecx & bit_OSXSAVE) != 0) {
    uint32_t low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    cpu.xgetbv0 = (static_cast<uint64_t>(high) << 32) | low;
  }
  if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx))
    cpu.lzcnt = (ecx & bit_LZCNT) != 0;
#endif
  return cpu;
}

}  // namespace

const CpuFeatures& GetCpuFeatures() {
  static const CpuFeatures cpu = ReadCpuFeatures();
  return cpu;
}

bool HasFastBitDeposit(const CpuFeatures& cpu) {
  if (!cpu.bmi2)
    return false;
  const std::string_view vendor(cpu.vendor);
  if (vendor == "AuthenticAMD")
    return cpu.family >= 0x19;
  // Family 0x18 is the first AMD core under another name, with its slow pdep.
  if (vendor == "HygonGenuine")
    return false;
  return true;
}

}  // namespace base
