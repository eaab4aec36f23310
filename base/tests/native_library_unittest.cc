// Tables of a system library's functions loaded on first use: every slot bound from a real library,
// and no table (with the reason) for a library that cannot be loaded or lacks a function.
#include "base/native_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace base {
namespace {

struct MathFunctions {
  double (*cos)(double);
  double (*hypot)(double, double);
};

TEST(NativeLibraryTableTest, BindsEverySlotOrMakesNoTable) {
  const auto all = [](MathFunctions& f, auto bind) {
    bind(f.cos, "cos");
    bind(f.hypot, "hypot");
  };
  const MathFunctions* math = LoadNativeLibraryTable<MathFunctions>("libm.so.6", "No math", all);
  ASSERT_NE(math, nullptr);
  EXPECT_EQ(math->cos(0), 1.0);
  EXPECT_EQ(math->hypot(3, 4), 5.0);
  delete math;

  const auto lacking = [](MathFunctions& f, auto bind) {
    bind(f.cos, "cos");
    bind(f.hypot, "no_such_function_here");
  };
  EXPECT_EQ(LoadNativeLibraryTable<MathFunctions>("libm.so.6", "No math", lacking), nullptr);
  EXPECT_EQ(LoadNativeLibraryTable<MathFunctions>("libno-such-library.so.9", "No math", lacking), nullptr);
}

// The first segment of a loaded object whose path holds `name_part`: where it starts and its size.
struct FirstSegment {
  uintptr_t start = 0;
  size_t size = 0;
};
FirstSegment FirstSegmentOf(const char* name_part) {
  struct Search {
    const char* name_part;
    FirstSegment found;
  } search{name_part, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        auto* search = static_cast<Search*>(out);
        if (!info->dlpi_name || !std::strstr(info->dlpi_name, search->name_part)) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type == PT_LOAD && header.p_offset == 0) {
            search->found = {info->dlpi_addr + header.p_vaddr, header.p_filesz};
            return 1;
          }
        }
        return 0;
      },
      &search);
  return search.found;
}

// The resident kilobytes of the mapping that starts at `start` (-1 when there is none).
long ResidentKilobytesAt(uintptr_t start) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2 && line.find('-') < line.find(' ')) {
      inside = begin == start;
      continue;
    }
    long kilobytes = 0;
    if (inside && std::sscanf(line.c_str(), "Rss: %ld kB", &kilobytes) == 1) return kilobytes;
  }
  return -1;
}

struct Shape {
  virtual ~Shape() = default;
  virtual int Sides() const = 0;
};
struct Square : Shape {
  int Sides() const override { return 4; }
};
int g_written_at_run_time = 0;

TEST(ReleaseLoaderOnlyPagesTest, TheLoadersTablesGoAndEverythingLoadedStillWorks) {
  const FirstSegment segment = FirstSegmentOf("libstdc++");
  ASSERT_NE(segment.start, 0u) << "libstdc++ is not loaded";
  // Every page of it resident first.
  unsigned sum = 0;
  for (size_t offset = 0; offset < segment.size; offset += 4096)
    sum += *reinterpret_cast<const volatile unsigned char*>(segment.start + offset);
  const long before = ResidentKilobytesAt(segment.start);
  ASSERT_GT(before, 64) << sum;
  g_written_at_run_time = 7;
  const Shape* shape = new Square;

  EXPECT_GT(ReleaseLoaderOnlyPages(), static_cast<size_t>(before - 8) * 1024);
  EXPECT_LT(ResidentKilobytesAt(segment.start), before / 4);

  // Lookups read the tables again from the file: by name, a library loaded now (its symbols bound
  // against everything loaded before), and an address's name.
  EXPECT_NE(dlsym(RTLD_DEFAULT, "_ZSt9terminatev"), nullptr);
  void* zlib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(zlib, nullptr) << dlerror();
  auto* version = reinterpret_cast<const char* (*)()>(dlsym(zlib, "zlibVersion"));
  ASSERT_NE(version, nullptr);
  ASSERT_NE(version(), nullptr);
  EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
  Dl_info info{};
  ASSERT_NE(dladdr(dlsym(RTLD_DEFAULT, "_ZSt9terminatev"), &info), 0);
  EXPECT_STREQ(info.dli_sname, "_ZSt9terminatev");
  // Written and relocated data is untouched; exceptions still unwind.
  EXPECT_EQ(g_written_at_run_time, 7);
  EXPECT_EQ(shape->Sides(), 4);
  EXPECT_STREQ(typeid(*shape).name(), typeid(Square).name());
  delete shape;
  EXPECT_THROW(throw std::runtime_error("unwound"), std::runtime_error);
  dlclose(zlib);
}

}  // namespace
}  // namespace base
