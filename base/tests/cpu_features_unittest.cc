/*
 * Checks CPU feature detection in two ways: the real processor's record against /proc/cpuinfo, and
 * records built from invented register values. The invented ones go through a fake register source
 * that also logs which leaves were read, so the tests can tell a leaf that was skipped from one
 * that was read and found empty. A separate table covers the rule that decides whether bit deposit
 * is fast.
 */
#include "base/system/cpu_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace base {
namespace {

CpuFeatures Cpu(const char* vendor, unsigned family, bool bmi2) {
  CpuFeatures cpu;
  // The copy is cut to leave the last byte of vendor untouched, so a long name cannot overwrite
  // the terminator's place.
  std::memcpy(cpu.vendor, vendor, std::min(std::strlen(vendor), sizeof(cpu.vendor) - 1));
  cpu.family = family;
  cpu.bmi2 = bmi2;
  return cpu;
}

// The bmi2 flag is necessary but not sufficient: AuthenticAMD families 0x17 and 0x18 have it and
// still count as slow, while 0x19 and 0x1a count as fast.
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
    // The key ends at the first tab or colon, not at a space, so "cpu family" stays whole.
    const std::string key = line.substr(0, line.find_first_of("\t:"));
    // Skips the colon and the space after it. The min covers a line that ends at its colon: colon
    // + 2 would lie past the end and substr would throw, whereas size() gives an empty value.
    const std::string value = line.substr(std::min(line.size(), colon + 2));
    if (key == "vendor_id") vendor = value;
    if (key == "cpu family") family = static_cast<unsigned>(std::stoul(value));
    // The padding lets every flag, also the first and last, be searched for as a whole word: " avx
    // " does not match inside " avx2 ".
    if (key == "flags") flags = " " + value + " ";
  }
  if (vendor.empty())
    GTEST_SKIP() << "no /proc/cpuinfo";
  const CpuFeatures& cpu = GetCpuFeatures();
  EXPECT_EQ(std::string(cpu.vendor), vendor);
  EXPECT_EQ(cpu.family, family);
  // The kernel's names differ from the record's in places: "pni" is SSE3 and "abm" stands for
  // lzcnt here.
  const struct {
    const char* flag;
    bool value;
  } agree[] = {
      {"bmi2", cpu.bmi2},       {"abm", cpu.lzcnt},        {"avx", cpu.has_avx},
      {"avx2", cpu.has_avx2},   {"popcnt", cpu.has_popcnt}, {"sse4_2", cpu.has_sse42},
      {"sse4_1", cpu.has_sse41}, {"ssse3", cpu.has_ssse3},   {"pni", cpu.has_sse3},
      {"sse2", cpu.has_sse2},   {"sse", cpu.has_sse},      {"mmx", cpu.has_mmx},
      {"fma", cpu.has_fma3},    {"aes", cpu.has_aesni},    {"hypervisor", cpu.is_running_in_vm},
      {"3dnowprefetch", cpu.prefetchw},
  };
  for (const auto& a : agree) {
    EXPECT_EQ(a.value, flags.find(std::string(" ") + a.flag + " ") != std::string::npos) << a.flag;
  }
#endif
}

// Registers made up per leaf, with a count of the XGETBV reads.
class FakeRegisters final : public CpuRegisterSource {
 public:
  std::map<uint32_t, CpuidRegisters> leaves;
  uint64_t xcr0 = 0;
  mutable int xgetbv_reads = 0;
  // Every leaf asked for, in order; it is filled from a const method, hence mutable. It is not
  // cleared between detections.
  mutable std::vector<uint32_t> read;

  CpuidRegisters Cpuid(uint32_t leaf, uint32_t) const override {
    read.push_back(leaf);
    auto it = leaves.find(leaf);
    // A leaf that was not set up reads as all zeros. The subleaf is ignored.
    return it == leaves.end() ? CpuidRegisters{} : it->second;
  }
  uint64_t Xgetbv(uint32_t) const override {
    ++xgetbv_reads;
    return xcr0;
  }
  bool Read(uint32_t leaf) const { return std::find(read.begin(), read.end(), leaf) != read.end(); }
};

// Leaf 1 ECX bits for XSAVE, OSXSAVE and AVX. Detection of AVX needs more than the AVX bit: the
// system must have enabled the register state, which XGETBV tells, and XGETBV may run only when
// OSXSAVE is set.
constexpr uint32_t kAvxEcx = (1u << 26) | (1u << 27) | (1u << 28);
// The leaf 1 ECX bit that marks a virtual machine.
constexpr uint32_t kVmEcx = 1u << 31;

TEST(BaseCpuFeaturesTest, DetectionFromMadeUpRegisters) {
  struct Case {
    const char* name;
    uint32_t max_leaf;
    uint32_t leaf1_eax, leaf1_ecx, leaf1_edx;
    uint32_t leaf7_ebx, leaf7_ecx;
    // Bit 1 is the xmm state and bit 2 the ymm state, so 6 has both, 4 has ymm alone and 1 has
    // neither; only 6 lets AVX through.
    uint64_t xcr0;
    uint32_t max_extended, leaf80000007_edx;
    CpuidRegisters hypervisor;
    // Expected:
    bool avx, avx2, pku, tsc, vm;
    int xgetbv_reads;
  };
  // Answers for leaf 0x40000000. With hyperv the counter is trusted although the invariant bit is
  // clear; with kvm it is not.
  const CpuidRegisters hyperv{0, 0x7263694D, 0x666F736F, 0x76482074};
  const CpuidRegisters kvm{0, 0x4b4d564b, 0x564b4d56, 0x0000004d};
  const Case cases[] = {
      {"avx and avx2", 7, 0x906ea, kAvxEcx, 0, 1u << 5, 1u << 4, 6, 0x80000008, 1u << 8, {},
       true, true, true, true, false, 1},
      {"avx without the system's xmm and ymm state", 7, 0, kAvxEcx, 0, 1u << 5, 0, 1, 0x80000000, 0, {},
       false, false, false, false, false, 1},
      {"only the ymm bit of xcr0", 7, 0, kAvxEcx, 0, 1u << 5, 0, 4, 0x80000000, 0, {},
       false, false, false, false, false, 1},
      {"no osxsave: xgetbv is not run", 7, 0, (1u << 26) | (1u << 28), 0, 1u << 5, 0, 6, 0x80000000, 0,
       {}, false, false, false, false, false, 0},
      {"leaf 7 out of reach", 6, 0, kAvxEcx, 0, 1u << 5, 1u << 4, 6, 0x80000000, 0, {},
       true, false, false, false, false, 1},
      {"microsoft hypervisor without an invariant counter", 7, 0, kVmEcx, 0, 0, 0, 0,
       0x80000008, 0, hyperv, false, false, false, true, true, 0},
      {"another hypervisor", 7, 0, kVmEcx, 0, 0, 0, 0, 0x80000008, 0, kvm,
       false, false, false, false, true, 0},
      {"invariant counter leaf out of reach", 7, 0, 0, 0, 0, 0, 0, 0x80000006, 1u << 8, {},
       false, false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegisters regs;
    // Register order is eax, ebx, ecx, edx. The eax of leaf 0 and of leaf 0x80000000 gives the
    // highest leaf that may be read in its range.
    regs.leaves[0] = {c.max_leaf, 0, 0, 0};
    regs.leaves[1] = {c.leaf1_eax, 0, c.leaf1_ecx, c.leaf1_edx};
    regs.leaves[7] = {0, c.leaf7_ebx, c.leaf7_ecx, 0};
    regs.leaves[0x80000000] = {c.max_extended, 0, 0, 0};
    regs.leaves[0x80000007] = {0, 0, 0, c.leaf80000007_edx};
    regs.leaves[0x40000000] = c.hypervisor;
    regs.xcr0 = c.xcr0;
    CpuFeatures cpu{};
    DetectCpuFeatures(&cpu, regs);
    EXPECT_EQ(cpu.has_avx, c.avx);
    EXPECT_EQ(cpu.has_avx2, c.avx2);
    EXPECT_EQ(cpu.has_protection_keys, c.pku);
    EXPECT_EQ(cpu.has_trustworthy_tsc, c.tsc);
    EXPECT_EQ(cpu.is_running_in_vm, c.vm);
    EXPECT_EQ(regs.xgetbv_reads, c.xgetbv_reads);
    // Checks the reads themselves: with a highest leaf of 6, leaf 7 must not be asked for even
    // though the fake has values there.
    EXPECT_EQ(regs.Read(7), c.max_leaf >= 7);
    // A highest extended leaf of 0x80000006 is one short, so the counter bit set in the last case
    // must go unseen.
    EXPECT_EQ(regs.Read(0x80000007), c.max_extended > 0x80000006);
  }
}

TEST(BaseCpuFeaturesTest, SignatureAndTheLeafOneBits) {
  FakeRegisters regs;
  regs.leaves[0] = {1, 0, 0, 0};
  // Type 2, stepping 0xa; every leaf 1 feature bit of the record set.
  regs.leaves[1] = {0x000a26ea, 0,
                    (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 23) | (1u << 12) |
                        (1u << 25),
                    (1u << 23) | (1u << 25) | (1u << 26)};
  CpuFeatures cpu{};
  DetectCpuFeatures(&cpu, regs);
  EXPECT_EQ(cpu.signature, 0x000a26ea);
  // From 0x000a26ea: the low four bits are 0xa, the stepping, and bits 12 and 13 hold 2, the type.
  EXPECT_EQ(cpu.type, 2);
  EXPECT_EQ(cpu.stepping, 0xa);
  for (bool flag : {cpu.has_mmx, cpu.has_sse, cpu.has_sse2, cpu.has_sse3, cpu.has_ssse3,
                    cpu.has_sse41, cpu.has_sse42, cpu.has_popcnt, cpu.has_fma3, cpu.has_aesni}) {
    EXPECT_TRUE(flag);
  }
  // The AVX, XSAVE and OSXSAVE bits are left out of leaf 1, and has_fma3 is still set: it does not
  // depend on has_avx.
  EXPECT_FALSE(cpu.has_avx);
}

TEST(BaseCpuFeaturesTest, HighestLeafZeroWritesNothingButTheExtendedStepsRun) {
  FakeRegisters regs;
  regs.leaves[0] = {0, 0, 0, 0};
  // All feature bits are set, so a read of leaf 1 despite the limit of 0 would show up in the
  // record.
  regs.leaves[1] = {0x906ea, 0, ~0u, ~0u};
  regs.leaves[0x80000000] = {0x80000008, 0, 0, 0};
  regs.leaves[0x80000007] = {0, 0, 0, 1u << 8};
  CpuFeatures cpu{};
  cpu.has_sse2 = true;  // a skipped step leaves what was there
  DetectCpuFeatures(&cpu, regs);
  EXPECT_FALSE(regs.Read(1));
  EXPECT_EQ(cpu.signature, 0);
  EXPECT_TRUE(cpu.has_sse2);
  EXPECT_FALSE(cpu.has_avx);
  EXPECT_TRUE(cpu.has_trustworthy_tsc);
  // The counter flag, once set, keeps its value when the extended leaf is out of reach.
  regs.leaves[0x80000000] = {0x80000001, 0, 0, 0};
  // The same record is passed again: 0x80000001 is below 0x80000007, so the leaf is skipped and
  // the flag from the first pass stays. A zeroed record would end up false.
  DetectCpuFeatures(&cpu, regs);
  EXPECT_TRUE(cpu.has_trustworthy_tsc);
}

}  // namespace
}  // namespace base
