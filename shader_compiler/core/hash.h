#ifndef SHADER_COMPILER_CORE_HASH_H_
#define SHADER_COMPILER_CORE_HASH_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace shc {

// Hash of an 8-byte key (a node or type pointer). The low word's shift wraps at 32 bits; the final
// fold by 4 spreads the low bits, which pick the home slot (hash modulo the slot count).
constexpr uint64_t HashPointerBits(uint64_t key) {
  constexpr uint64_t kMul = 0x9ddfea08eb382d69ull;
  const uint64_t lo = key & 0xffffffffull;
  const uint64_t hi = key >> 32;
  const uint64_t u = ((lo * 8) & 0xffffffffull) + 8;
  uint64_t a = (u ^ hi) * kMul;
  uint64_t b = (hi ^ a ^ (a >> 47)) * kMul;
  uint64_t c = (b ^ (b >> 47)) * kMul;
  return c ^ (c >> 4);
}

inline uint64_t HashPointer(const void* pointer) {
  return HashPointerBits(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)));
}

// A 64-bit hash of text, eight bytes at a time.
inline uint64_t HashText(std::string_view text) {
  constexpr uint64_t kMul = 0x9ddfea08eb382d69ull;
  const auto mix = [](uint64_t x) {
    x *= kMul;
    x ^= x >> 47;
    x *= kMul;
    return x ^ (x >> 31);
  };
  uint64_t h = 0x9e3779b97f4a7c15ull ^ (text.size() * kMul);
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = mix(h ^ word) + i;
  }
  if (i < text.size()) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, text.size() - i);
    h = mix(h ^ word ^ (uint64_t{text.size() - i} << 56));
  }
  return mix(h);
}

// The hash functions of the compiler's hash maps, selected by key type.
template <typename K, typename = void>
struct Hasher;

template <typename T>
struct Hasher<T*> {
  uint64_t operator()(const T* pointer) const { return HashPointer(pointer); }
};

template <typename T>
struct Hasher<T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>> {
  uint64_t operator()(T value) const {
    if constexpr (std::is_enum_v<T>) {
      return static_cast<uint64_t>(static_cast<std::make_unsigned_t<std::underlying_type_t<T>>>(value));
    } else {
      return static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    }
  }
};

struct TextHasher {
  uint64_t operator()(std::string_view text) const { return HashText(text); }
};
template <>
struct Hasher<std::string_view> : TextHasher {};
template <>
struct Hasher<std::string> : TextHasher {};

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_HASH_H_
