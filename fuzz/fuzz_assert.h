// A check inside a libFuzzer harness: a failure traps, so the fuzzer keeps the input.
#ifndef BRONTILE_FUZZ_FUZZ_ASSERT_H_
#define BRONTILE_FUZZ_FUZZ_ASSERT_H_

#define FUZZ_ASSERT(condition) \
  do {                         \
    if (!(condition))          \
      __builtin_trap();        \
  } while (0)

#endif  // BRONTILE_FUZZ_FUZZ_ASSERT_H_
