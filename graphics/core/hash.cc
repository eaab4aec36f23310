/*
 * Hashes a byte range by folding 128-bit products of the input, the running seed and a secret.
 * Long input goes through three lanes of 16 bytes each, then single 16-byte steps; what remains,
 * or a short input, becomes two words for the final mix. Length 0 reads no data.
 */
#include "graphics/core/hash.h"

#include <cstring>

namespace graphics {
namespace {

constexpr uint64_t kSecret[4] = {0xa0761d6478bd642full, 0xe7037ed1a0b428dbull,
                                 0x8ebc6af09c88c6e3ull, 0x589965cc75374cc3ull};

inline void Multiply128(uint64_t* a, uint64_t* b) {
  unsigned __int128 product = static_cast<unsigned __int128>(*a) * *b;
  *a = static_cast<uint64_t>(product);
  *b = static_cast<uint64_t>(product >> 64);
}

inline uint64_t Mix(uint64_t a, uint64_t b) {
  Multiply128(&a, &b);
  return a ^ b;
}

// Builds the value from single bytes, so the result does not depend on the machine's byte order or
// on alignment.
inline uint64_t Read64(const uint8_t* p) {
  uint8_t b[8];
  std::memcpy(b, p, 8);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

inline uint64_t Read32(const uint8_t* p) {
  return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24;
}

}  // namespace

uint64_t HashBytes(const void* data, size_t length, uint64_t seed) {
  return HashBytesWithSecret(data, length, seed, kSecret);
}

uint64_t HashBytesWithSecret(const void* data, size_t length, uint64_t seed, const uint64_t secret[4]) {
  const uint64_t kP0 = secret[0], kP1 = secret[1], kP2 = secret[2], kP3 = secret[3];
  const uint8_t* p = static_cast<const uint8_t*>(data);
  seed ^= Mix(seed ^ kP0, kP1);
  uint64_t a;
  uint64_t b;
  if (length <= 16) {
    if (length >= 4) {
      // The four reads overlap to cover 4 to 16 bytes: length 7 has step 0 and reads at 0 and 3,
      // length 12 has step 4 and reads at 0, 4 and 8.
      const size_t step = (length >> 3) << 2;
      a = (Read32(p) << 32) | Read32(p + step);
      b = (Read32(p + length - 4) << 32) | Read32(p + length - 4 - step);
    } else if (length > 0) {
      a = (uint64_t{p[0]} << 16) | (uint64_t{p[length >> 1]} << 8) | p[length - 1];
      b = 0;
    } else {
      a = b = 0;
    }
  } else {
    size_t rest = length;
    if (rest > 48) {
      uint64_t lane2 = seed;
      uint64_t lane3 = seed;
      do {
        seed = Mix(Read64(p) ^ kP1, Read64(p + 8) ^ seed);
        lane2 = Mix(Read64(p + 16) ^ kP2, Read64(p + 24) ^ lane2);
        lane3 = Mix(Read64(p + 32) ^ kP3, Read64(p + 40) ^ lane3);
        p += 48;
        rest -= 48;
      } while (rest > 48);
      seed ^= lane2 ^ lane3;
    }
    while (rest > 16) {
      seed = Mix(Read64(p) ^ kP1, Read64(p + 8) ^ seed);
      rest -= 16;
      p += 16;
    }
    // Takes the input's last 16 bytes, reaching back over hashed ones if needed: length 20 leaves
    // rest 4 and reads bytes 4 to 19.
    a = Read64(p + rest - 16);
    b = Read64(p + rest - 8);
  }
  a ^= kP1;
  b ^= seed;
  Multiply128(&a, &b);
  return Mix(a ^ kP0 ^ length, b ^ kP1);
}

}  // namespace graphics
