// Tables of a system library's functions loaded on first use: every slot bound from a real library,
// and no table (with the reason) for a library that cannot be loaded or lacks a function.
#include "base/native_library.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace base
