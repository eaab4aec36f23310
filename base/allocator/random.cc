/*
 * Draws bytes from the kernel to seed one process-wide xorshift128+ state on first use, then steps
 * that state under its lock for every shared number, two of which make up a mapping hint.
 */
#include "base/allocator/random.h"

#include <errno.h>
#include <sys/random.h>

#include "base/allocator/check.h"
#include "base/allocator/lock.h"

namespace base::allocator {
namespace {

struct SharedGenerator {
  AllocatorLock lock;
  XorShift128State state;
  bool seeded = false;
};

constinit SharedGenerator g_generator;

}  // namespace

void FillSystemRandomBytes(void* buffer, size_t length) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    // getrandom may return fewer bytes than asked for, so the loop advances by what arrived; a
    // result of 0 counts as failure, since retrying it might never end.
    ssize_t got = getrandom(out, length, 0);
    if (got < 0 && errno == EINTR) continue;
    ALLOC_CHECK(got > 0, "getrandom failed: no system random bytes");
    out += got;
    length -= static_cast<size_t>(got);
  }
}

void SeedXorShift128(XorShift128State* state) {
  state->s0 = 0;
  state->s1 = 0;
  FillSystemRandomBytes(&state->s0, sizeof(state->s0));
  FillSystemRandomBytes(&state->s1, sizeof(state->s1));
}

uint32_t NextXorShift128(XorShift128State* state) {
  uint64_t a = state->s0;
  uint64_t b = state->s1;
  state->s0 = b;
  state->s1 = a ^ b ^ (a << 23) ^ (b >> 26) ^ ((a ^ (a << 23)) >> 17);
  return static_cast<uint32_t>((b + state->s1) >> 32);
}

uint32_t NextSharedRandom32() {
  ScopedAllocatorLock hold(g_generator.lock);
  // An unseeded state is all zero and would yield 0 forever.
  if (!g_generator.seeded) {
    SeedXorShift128(&g_generator.state);
    g_generator.seeded = true;
  }
  return NextXorShift128(&g_generator.state);
}

uintptr_t PickRandomMappingHint() {
  // With hi 0x12345678 and lo 0x9abcdef0 the mask leaves 0x56789abc0000, and the result is
  // 0x56791abc0000.
  uint64_t hi = NextSharedRandom32();
  uint64_t lo = NextSharedRandom32();
  return static_cast<uintptr_t>(((hi << 32 | lo) & 0x7fffffff0000ull) + 0x80000000ull);
}

}  // namespace base::allocator
