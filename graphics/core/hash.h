// The byte-range hash of the graphics library's keyed caches: a 64-bit hash of the wyhash family
// (final version 4, default constants), little-endian reads.
#ifndef BRONTILE_GRAPHICS_CORE_HASH_H_
#define BRONTILE_GRAPHICS_CORE_HASH_H_

#include <cstddef>
#include <cstdint>

namespace graphics {

// With the library's constants P0..P3 (the secret).
uint64_t HashBytes(const void* data, size_t length, uint64_t seed);
// The same hash with another four-word secret.
uint64_t HashBytesWithSecret(const void* data, size_t length, uint64_t seed, const uint64_t secret[4]);

// The low 32 bits of HashBytes, for records that keep 32-bit hashes.
inline uint32_t HashBytes32(const void* data, size_t length, uint32_t seed) {
  return static_cast<uint32_t>(HashBytes(data, length, seed));
}

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_HASH_H_
