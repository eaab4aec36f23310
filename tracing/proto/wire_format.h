// Protocol-buffer wire format: the constants and varint coding shared by the writer and the decoder.
#ifndef BRONTILE_TRACING_PROTO_WIRE_FORMAT_H_
#define BRONTILE_TRACING_PROTO_WIRE_FORMAT_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tracing::proto {

enum class WireType : uint8_t {
  kVarInt = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kFixed32 = 5,
};

inline constexpr size_t kMaxVarIntSize = 10;
// Field ids at or above this, and lengths at or above kMaxMessageLength, are skipped when decoding.
inline constexpr uint32_t kMaxFieldId = 1u << 24;
inline constexpr uint32_t kMaxMessageLength = 1u << 28;
// A nested message's length is reserved as a 4-byte redundant varint and patched when it is finished,
// so a nested message holds less than 2^28 bytes.
inline constexpr size_t kMessageLengthFieldSize = 4;

constexpr uint32_t MakeTag(uint32_t field_id, WireType type) {
  return (field_id << 3) | static_cast<uint32_t>(type);
}

// A byte of the wire format as the message writers store it. The compiler takes a store of one to
// change no object of another type, where a store of a char may change any: a writer's own fields
// (its cursor, its size, its stream) stay in registers across the bytes it stores instead of being
// read again after each one. Readers read the bytes as uint8_t.
enum class WireByte : uint8_t {};
[[gnu::always_inline]] inline void StoreWireByte(uint8_t* out, uint8_t byte) {
  *reinterpret_cast<WireByte*>(out) = WireByte{byte};
}

// Four bytes of the wire format stored at once (little-endian, unaligned), as WireBytes are: a store
// of one changes no object of another type.
enum class WireWord32 : uint32_t {};
using UnalignedWireWord32 [[gnu::aligned(1)]] = WireWord32;
[[gnu::always_inline]] inline void StoreWireWord32(uint8_t* out, uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    *reinterpret_cast<UnalignedWireWord32*>(out) = WireWord32{word};
  } else {
    for (int byte = 0; byte < 4; ++byte)
      StoreWireByte(out + byte, static_cast<uint8_t>(word >> (8 * byte)));
  }
}

// Writes `value` as a varint at `out` in WireBytes; returns the end of what was written.
[[gnu::always_inline]] inline uint8_t* WriteVarIntBytes(uint64_t value, uint8_t* out) {
  while (value >= 0x80) {
    StoreWireByte(out++, static_cast<uint8_t>(value) | 0x80);
    value >>= 7;
  }
  StoreWireByte(out++, static_cast<uint8_t>(value));
  return out;
}

// Writes `value` as a varint at `out`; returns the end of what was written.
inline uint8_t* WriteVarInt(uint64_t value, uint8_t* out) {
  while (value >= 0x80) {
    *out++ = static_cast<uint8_t>(value) | 0x80;
    value >>= 7;
  }
  *out++ = static_cast<uint8_t>(value);
  return out;
}

constexpr size_t VarIntSize(uint64_t value) {
  size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

// A varint of at most 8 bytes (a value below 2^56) as one little-endian word, for writers that store
// the whole word at once: the varint's bytes, then zeros.
inline constexpr size_t kVarIntWordSize = 8;
inline constexpr uint64_t kWordValueLimit = uint64_t{1} << (7 * kVarIntWordSize);

struct VarIntWord {
  uint64_t bytes;
  size_t size;  // above kVarIntWordSize for a larger value, whose other fields mean nothing
  // What `bytes` is multiplied by to move the varint to the word's end.
  uint64_t to_end;
};

namespace internal {
// Per varint size (for sizes up to 8): the continuation bits of every byte of the varint but the
// last, VarIntWord::to_end and the size. One table, so that one base address serves the three.
template <size_t kEntries>
struct VarIntWordTable {
  std::array<uint64_t, kEntries> continuation{};
  std::array<uint64_t, kEntries> to_end{};
  std::array<uint8_t, kEntries> size{};

  constexpr void Set(unsigned index, unsigned varint_size) {
    size[index] = static_cast<uint8_t>(varint_size);
    if (varint_size > kVarIntWordSize)
      return;
    for (unsigned byte = 0; byte + 1 < varint_size; ++byte)
      continuation[index] |= uint64_t{0x80} << (8 * byte);
    to_end[index] = uint64_t{1} << (8 * (kVarIntWordSize - varint_size));
  }
};
// By the index of a value's highest set bit.
inline constexpr VarIntWordTable<64> kVarIntWordByTopBit = [] {
  VarIntWordTable<64> table;
  for (unsigned bit = 0; bit < 64; ++bit)
    table.Set(bit, bit / 7 + 1);
  return table;
}();
// By the count of a value's leading zero bits, 64 for zero.
inline constexpr VarIntWordTable<65> kVarIntWordByLeadingZeros = [] {
  VarIntWordTable<65> table;
  for (unsigned zeros = 0; zeros <= 64; ++zeros)
    table.Set(zeros, zeros == 64 ? 1 : (63 - zeros) / 7 + 1);
  return table;
}();

// `word`, telling the compiler what the table's size cannot: a value it knows to be small fits the
// word, so that the writers' check for a larger one goes.
[[gnu::always_inline]] inline VarIntWord WithKnownSize(uint64_t value, VarIntWord word) {
  if (__builtin_constant_p(value < kWordValueLimit) && value < kWordValueLimit &&
      word.size > kVarIntWordSize)
    __builtin_unreachable();
  return word;
}

inline unsigned TopBit(uint64_t nonzero) { return 63 - static_cast<unsigned>(__builtin_clzll(nonzero)); }

// The 7-bit groups of `x` (below 2^56) one to a byte, in three steps: 28-bit halves, then 14-bit
// quarters, then the groups; x + (x & m) * (2^k - 1) moves the bits of m up by k.
inline uint64_t SpreadBySteps(uint64_t x) {
  x += (x & 0x00fffffff0000000ull) * 15;
  x += (x & 0x0fffc0000fffc000ull) * 3;
  x += x & 0x3f803f803f803f80ull;
  return x;
}

#if defined(__x86_64__)
// The same in one instruction: deposit the low bits of `x` under the mask of every byte's low 7 bits.
// Only where the processor has BMI2 and LZCNT (the caller checked), as is LeadingZeros().
// The mask is read from memory: no register is kept for it.
inline constexpr uint64_t kSpreadMask = 0x7f7f7f7f7f7f7f7full;
inline constexpr uint32_t kSpreadMask32 = 0x7f7f7f7f;
inline uint64_t SpreadByDeposit(uint64_t x) {
  uint64_t spread;
  asm("pdep %[mask], %[x], %[spread]" : [spread] "=r"(spread) : [x] "r"(x), [mask] "m"(kSpreadMask));
  return spread;
}
inline uint32_t SpreadByDeposit32(uint32_t x) {
  uint32_t spread;
  asm("pdep %[mask], %[x], %[spread]" : [spread] "=r"(spread) : [x] "r"(x), [mask] "m"(kSpreadMask32));
  return spread;
}
// Unlike the baseline's bsr, lzcnt has an answer for zero (64), so that no value needs a branch.
inline uint64_t LeadingZeros(uint64_t x) {
  uint64_t zeros;
  asm("lzcnt %[x], %[zeros]" : [zeros] "=r"(zeros) : [x] "r"(x));
  return zeros;
}
#endif
}  // namespace internal

// How a varint's 7-bit groups are spread into the bytes of a word: by the shifts and masks that any
// x86-64 runs, or by one bit deposit (pdep, with lzcnt for the size), for processors where that
// instruction is fast.
enum class VarIntSpread : uint8_t { kSteps, kDeposit };

// The 7-bit groups spread into the word's bytes; a small table gives the size and the continuation
// bits. With the shifts, a one-byte value (the common small one) takes a branch past them; with
// the deposit no value takes a branch. A value the compiler knows (or knows to be small) is folded.
template <VarIntSpread kSpread = VarIntSpread::kSteps>
[[gnu::always_inline]] inline VarIntWord ToVarIntWord(uint64_t value) {
#if defined(__x86_64__)
  if constexpr (kSpread == VarIntSpread::kDeposit) {
    if (!__builtin_constant_p(value) && !(__builtin_constant_p(value < 0x80) && value < 0x80)) {
      const uint64_t zeros = internal::LeadingZeros(value);
      const internal::VarIntWordTable<65>& table = internal::kVarIntWordByLeadingZeros;
      return internal::WithKnownSize(value, {internal::SpreadByDeposit(value) | table.continuation[zeros],
                                             table.size[zeros], table.to_end[zeros]});
    }
  }
#endif
  if (value < 0x80)
    return {value, 1, uint64_t{1} << 56};
  const unsigned top_bit = internal::TopBit(value);
  const internal::VarIntWordTable<64>& table = internal::kVarIntWordByTopBit;
  return internal::WithKnownSize(value, {internal::SpreadBySteps(value) | table.continuation[top_bit],
                                         table.size[top_bit], table.to_end[top_bit]});
}

// Writes `value` (or the word made of it by ToVarIntWord()) as a varint at `out` with one 8-byte store
// where it can: the store may cover up to 7 bytes past the varint, which the caller writes
// afterwards. Returns the end of the varint.
inline uint8_t* StoreVarIntWordWithTrail(const VarIntWord& word, uint64_t value, uint8_t* out) {
  if (word.size > kVarIntWordSize) [[unlikely]]
    return WriteVarInt(value, out);
  std::memcpy(out, &word.bytes, kVarIntWordSize);
  return out + word.size;
}
template <VarIntSpread kSpread = VarIntSpread::kSteps>
inline uint8_t* WriteVarIntWithTrail(uint64_t value, uint8_t* out) {
  return StoreVarIntWordWithTrail(ToVarIntWord<kSpread>(value), value, out);
}

// Stores a word of two to eight varint bytes made by ToVarIntWord() at `at` as two overlapping
// stores, nothing past its end; returns the end.
[[gnu::always_inline]] inline uint8_t* StoreVarIntWordExactly(const VarIntWord& varint, uint8_t* at) {
  const size_t size = varint.size;  // 2 to 8
  if (size >= 4) {
    const auto low = static_cast<uint32_t>(varint.bytes);
    const auto high = static_cast<uint32_t>(varint.bytes >> (8 * (size - 4)));
    std::memcpy(at, &low, 4);
    std::memcpy(at + size - 4, &high, 4);
  } else {
    const auto low = static_cast<uint16_t>(varint.bytes);
    const auto high = static_cast<uint16_t>(varint.bytes >> (8 * (size - 2)));
    std::memcpy(at, &low, 2);
    std::memcpy(at + size - 2, &high, 2);
  }
  return at + size;
}

// Writes `value` as a varint at `out`, storing nothing past its end; returns the end. A value the
// compiler knows is folded; a value of two to eight bytes is spread into a word at once, by the
// deposit when `deposit` says so (where the processor has it: see ToVarIntWord()), and stored as two
// overlapping stores, a larger one byte by byte.
[[gnu::always_inline]] inline uint8_t* WriteVarIntExactly(uint64_t value, uint8_t* out, bool deposit) {
  if (__builtin_constant_p(value) || (__builtin_constant_p(value < 0x80) && value < 0x80))
    return WriteVarIntBytes(value, out);
  if (value < 0x80) {
    StoreWireByte(out, static_cast<uint8_t>(value));
    return out + 1;
  }
  if (value >= kWordValueLimit) [[unlikely]]
    return WriteVarIntBytes(value, out);
#if defined(__x86_64__)
  if (deposit)
    return StoreVarIntWordExactly(ToVarIntWord<VarIntSpread::kDeposit>(value), out);
#else
  (void)deposit;
#endif
  return StoreVarIntWordExactly(ToVarIntWord(value), out);
}

// Writes a varint field of one-byte tag `tag` at `out` as WriteVarIntExactly() writes its value,
// storing nothing past its end; returns the end.
[[gnu::always_inline]] inline uint8_t* WriteVarIntFieldBytes(uint8_t tag, uint64_t value, uint8_t* out,
                                                             bool deposit) {
  StoreWireByte(out, tag);
  return WriteVarIntExactly(value, out + 1, deposit);
}

// Stores a word made by ToVarIntWord() as the varint at `out`, ending where the varint ends: the
// store may cover up to 7 bytes before `out`, which the caller writes afterwards. For the last bytes
// of a buffer. Returns the end of the varint.
inline uint8_t* StoreVarIntWordWithLead(const VarIntWord& word, uint64_t value, uint8_t* out) {
  if (word.size > kVarIntWordSize) [[unlikely]]
    return WriteVarInt(value, out);
  const uint64_t ending = word.bytes * word.to_end;
  std::memcpy(out + word.size - kVarIntWordSize, &ending, kVarIntWordSize);
  return out + word.size;
}

// Writes `value` (below 2^28) as a 4-byte varint with redundant continuation bytes.
template <VarIntSpread kSpread = VarIntSpread::kSteps>
inline void WriteRedundantVarInt(uint32_t value, uint8_t* out) {
  // The four 7-bit groups spread into the four bytes at once, continuation bits on the first three;
  // most lengths (small nested messages) have only the first group, which the shifts take a branch
  // for.
  uint32_t bytes;
#if defined(__x86_64__)
  if (kSpread == VarIntSpread::kDeposit && !__builtin_constant_p(value))
    bytes = internal::SpreadByDeposit32(value) | 0x808080;
  else
#endif
    bytes = value < 0x80 ? value | 0x808080
                         : (value & 0x7f) | ((value << 1) & 0x7f00) | ((value << 2) & 0x7f0000) |
                               ((value << 3) & 0x7f000000) | 0x808080;
  StoreWireWord32(out, bytes);
}

// The value of a 4-byte varint written by WriteRedundantVarInt().
inline uint32_t ReadRedundantVarInt(const uint8_t* in) {
  uint32_t bytes;
  std::memcpy(&bytes, in, 4);
  return (bytes & 0x7f) | ((bytes >> 1) & 0x3f80) | ((bytes >> 2) & 0x1fc000) |
         ((bytes >> 3) & 0xfe00000);
}

// Reads a varint of at most 10 bytes from [p, end). Returns the byte after it, or null when the input
// ends inside the varint or an 11th byte would be needed.
inline const uint8_t* ReadVarInt(const uint8_t* p, const uint8_t* end, uint64_t* value) {
  uint64_t result = 0;
  for (unsigned shift = 0; shift < 64 + 6 && p < end; shift += 7) {
    uint8_t byte = *p++;
    result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) {
      *value = result;
      return p;
    }
  }
  return nullptr;
}

inline constexpr uint64_t ZigZagEncode(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
inline constexpr int64_t ZigZagDecode(uint64_t value) {
  return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

}  // namespace tracing::proto

#endif  // BRONTILE_TRACING_PROTO_WIRE_FORMAT_H_
