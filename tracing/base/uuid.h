// 128-bit identifiers of the tracing library.
#ifndef BRONTILE_TRACING_BASE_UUID_H_
#define BRONTILE_TRACING_BASE_UUID_H_

#include <cstdint>
#include <string>

namespace tracing {

// 128 bits as two words, low word first; byte i of the identifier is byte i of the little-endian pair.
struct Uuid {
  uint64_t low = 0;
  uint64_t high = 0;

  uint8_t byte(int i) const {
    return static_cast<uint8_t>((i < 8 ? low : high) >> (8 * (i % 8)));
  }
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// A new identifier from the process's minimal-standard generator (multiplier 48271, modulus 2^31 - 1),
// seeded once per process from the monotonic clock and an address. Eight outputs give its eight 16-bit
// words. Not cryptographic; no version or variant bits are set.
Uuid GenerateRandomUuid();

inline Uuid MakeUuid(uint64_t low, uint64_t high) { return Uuid{low, high}; }

// 36 characters: the bytes from the most significant down, as lower-case hexadecimal, in groups of
// 8, 4, 4, 4 and 12 digits separated by '-'.
std::string UuidToPrettyString(const Uuid& uuid);

namespace internal {
// The generator's state after seeding (seeds it when it was not yet); for tests.
uint32_t UuidGeneratorStateForTesting();
// One step of the generator: state * 48271 mod (2^31 - 1), exactly.
uint32_t NextUuidGeneratorState(uint32_t state);
}  // namespace internal

}  // namespace tracing

#endif  // BRONTILE_TRACING_BASE_UUID_H_
