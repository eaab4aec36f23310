#include "base/system/cpu_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

namespace base {
namespace {

CpuFeatures Cpu(const char* vendor, unsigned family, bool bmi2) {
  CpuFeatures cpu;
  std::memcpy(cpu.vendor, vendor, std::min(std::strlen(vendor), sizeof(cpu.vendor) - 1));
  cpu.family = family;
  cpu.bmi2 = bmi2;
  return cpu;
}

TEST(BaseCpuFeaturesTest, FastBitDeposit) {
  const struct {
    CpuFeatures cpu;
    bool fast;
  } cases[] = {
      {Cpu("GenuineIntel", 6, true), true},
      {Cpu("GenuineIntel", 6, false), false},
      {Cpu("AuthenticAMD", 0x17, true), false},  // microcoded
      {Cpu("AuthenticAMD", 0x18, true), false},
      {Cpu("AuthenticAMD", 0x19, true), true},
      {Cpu("AuthenticAMD", 0x1a, true), true},
      {Cpu("AuthenticAMD", 0x1a, false), false},
      {Cpu("HygonGenuine", 0x18, true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cpu.vendor) + " family " + std::to_string(c.cpu.family));
    EXPECT_EQ(HasFastBitDeposit(c.cpu), c.fast);
  }
}

// What CPUID gave agrees with what the kernel read from it.
TEST(BaseCpuFeaturesTest, AgreesWithTheKernel) {
#if !defined(__x86_64__) || !defined(__linux__)
  GTEST_SKIP() << "CPUID is read on x86-64 only";
#else
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, vendor, flags;
  unsigned family = 0;
  // The first processor's lines, "key<tabs>: value", up to the empty line after them.
  while (std::getline(cpuinfo, line) && line.find(':') != std::string::npos) {
    const size_t colon = line.find(':');
    const std::string key = line.substr(0, line.find_first_of("\t:"));
    const std::string value = line.substr(std::min(line.size(), colon + 2));
    if (key == "vendor_id") vendor = value;
    if (key == "cpu family") family = static_cast<unsigned>(std::stoul(value));
    if (key == "flags") flags = " " + value + " ";
  }
  if (vendor.empty())
    GTEST_SKIP() << "no /proc/cpuinfo";
  const CpuFeatures& cpu = GetCpuFeatures();
  EXPECT_EQ(std::string(cpu.vendor), vendor);
  EXPECT_EQ(cpu.family, family);
  EXPECT_EQ(cpu.bmi2, flags.find(" bmi2 ") != std::string::npos);
  EXPECT_EQ(cpu.lzcnt, flags.find(" abm ") != std::string::npos);
#endif
}

}  // namespace
}  // namespace base
