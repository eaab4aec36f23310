// Randomness of the allocator: system random bytes, a xorshift128+ generator shared by the
// process, and the random placement hints of page mappings.
#ifndef BRONTILE_BASE_ALLOCATOR_RANDOM_H_
#define BRONTILE_BASE_ALLOCATOR_RANDOM_H_

#include <cstddef>
#include <cstdint>

namespace base::allocator {

struct XorShift128State {
  uint64_t s0 = 0;
  uint64_t s1 = 0;
};

// Fills buffer with length bytes from getrandom(2); a failure ends the process.
void FillSystemRandomBytes(void* buffer, size_t length);
// Zeroes state, then fills s0 and then s1 with system random bytes.
void SeedXorShift128(XorShift128State* state);
// One step of xorshift128+; the upper 32 bits of the sum.
uint32_t NextXorShift128(XorShift128State* state);
// The next number of the process's generator (seeded on first use), under its lock.
uint32_t NextSharedRandom32();
// A 64 KiB-aligned address in [2 GiB, 2 GiB + 128 TiB).
uintptr_t PickRandomMappingHint();

}  // namespace base::allocator

#endif  // BRONTILE_BASE_ALLOCATOR_RANDOM_H_
