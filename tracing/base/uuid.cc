/*
 * Generates 128-bit identifiers from a multiplicative generator and prints them as dashed hex. The
 * state is seeded once, on first use, from the clock and an address. Each identifier takes eight
 * steps, and the next one continues from the state left behind.
 */
#include "tracing/base/uuid.h"

#include <mutex>

#include "tracing/base/time.h"

namespace tracing {
namespace {

constexpr uint32_t kModulus = 2147483647;  // 2^31 - 1
constexpr uint32_t kMultiplier = 48271;
constexpr char kSeedAnchor = 0;  // its run-time address mixes into the seed

std::once_flag g_seed_once;
uint32_t g_state = 0;  // read and written without a lock, as documented

void SeedGenerator() {
  // If a replaced clock returns the same value twice, a ^ b is 0 and only the address feeds the
  // seed.
  uint32_t a = static_cast<uint32_t>(GetMonotonicTimeNs());
  uint32_t b = static_cast<uint32_t>(GetMonotonicTimeNs());
  uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&kSeedAnchor));
  uint32_t seed = (a ^ b ^ (address >> 14)) % kModulus;
  // Zero would multiply to zero forever, so it is replaced.
  g_state = seed == 0 ? 1 : seed;
}

}  // namespace

namespace internal {

uint32_t NextUuidGeneratorState(uint32_t state) {
  // Schrage's method: kModulus = kMultiplier * 44488 + 3399.
  constexpr int64_t kQuotient = 44488;
  constexpr int64_t kRemainder = 3399;
  int64_t s = state;
  // Equals state * kMultiplier modulo kModulus once a negative result is corrected: 44488 gives 0
  // - 3399, then 2147480248.
  int64_t next = kMultiplier * (s % kQuotient) - kRemainder * (s / kQuotient);
  if (next < 0)
    next += kModulus;
  return static_cast<uint32_t>(next);
}

uint32_t UuidGeneratorStateForTesting() {
  std::call_once(g_seed_once, SeedGenerator);
  return g_state;
}

}  // namespace internal

Uuid GenerateRandomUuid() {
  std::call_once(g_seed_once, SeedGenerator);
  uint32_t state = g_state;
  uint64_t words[2] = {0, 0};
  for (int i = 0; i < 8; ++i) {
    state = internal::NextUuidGeneratorState(state);
    // Takes the low 16 bits of each state; the first four fill words[0] from its lowest bits up.
    words[i / 4] |= static_cast<uint64_t>(state & 0xffff) << (16 * (i % 4));
  }
  g_state = state;
  return Uuid{words[0], words[1]};
}

std::string UuidToPrettyString(const Uuid& uuid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(36, '-');
  for (int i = 0; i < 16; ++i) {
    // Counts the dashes before byte i: byte 4 gets d = 1 and lands at index 9, leaving the
    // prefilled dash at 8.
    int d = (i >= 4) + (i >= 6) + (i >= 8) + (i >= 10);
    uint8_t value = uuid.byte(15 - i);
    text[2 * i + d] = kDigits[value >> 4];
    text[2 * i + d + 1] = kDigits[value & 0xf];
  }
  return text;
}

}  // namespace tracing
