// Writers of H.264 units for tests.
#ifndef BRONTILE_MEDIA_TESTS_H26X_TEST_UTIL_H_
#define BRONTILE_MEDIA_TESTS_H26X_TEST_UTIL_H_

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace media::testing {

using Bytes = std::vector<uint8_t>;

// Writes the syntax elements of a unit; `Rbsp` adds the stop bit and `Unit` the start code,
// header and emulation-prevention bytes.
class BitWriter {
 public:
  BitWriter& U(int bits, uint64_t value) {
    for (int i = bits - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
    return *this;
  }
  BitWriter& Ue(uint64_t value) {
    const uint64_t v = value + 1;
    int length = 0;
    while ((v >> length) > 1) ++length;
    U(length, 0);
    return U(length + 1, v);
  }
  BitWriter& Se(int64_t value) { return Ue(value > 0 ? 2 * value - 1 : -2 * value); }
  size_t bit_count() const { return bits_.size(); }
  Bytes Rbsp() const {
    std::vector<bool> bits = bits_;
    bits.push_back(true);
    while (bits.size() % 8) bits.push_back(false);
    Bytes out(bits.size() / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) out[i / 8] |= bits[i] << (7 - i % 8);
    return out;
  }
  Bytes Unit(int nal_ref_idc, int type) const {
    Bytes out = {0, 0, 0, 1, static_cast<uint8_t>((nal_ref_idc << 5) | type)};
    int zeros = 0;
    for (uint8_t byte : Rbsp()) {
      if (zeros >= 2 && byte <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  std::vector<bool> bits_;
};

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The head of a sequence parameter set of `profile`; `SpsTail` ends it with its usual fields.
inline BitWriter Sps(int profile, int id = 0, int constraint_flags = 0) {
  BitWriter w;
  w.U(8, profile).U(8, constraint_flags).U(8, 30).Ue(id);
  if (profile == 100) w.Ue(1).Ue(0).Ue(0).U(1, 0).U(1, 0);
  return w;
}
inline Bytes SpsTail(BitWriter w, int poc_type = 0) {
  w.Ue(0).Ue(poc_type);
  if (poc_type == 0) w.Ue(2);
  w.Ue(4).U(1, 0).Ue(5).Ue(3).U(1, 1).U(1, 1).U(1, 0).U(1, 0);
  return w.Unit(3, 7);
}

// A CAVLC picture parameter set without optional parts.
inline Bytes Pps(int pps_id = 0, int sps_id = 0) {
  BitWriter w;
  w.Ue(pps_id).Ue(sps_id).U(1, 0).U(1, 0).Ue(0).Ue(0).Ue(0).U(1, 0).U(2, 0).Se(0).Se(0).Se(0);
  w.U(1, 0).U(1, 0).U(1, 0);
  return w.Unit(3, 8);
}

// Slices over `SpsTail` and `Pps`: an IDR I slice and a non-IDR P slice.
inline Bytes IdrSlice(int pps_id = 0) {
  BitWriter w;
  w.Ue(0).Ue(7).Ue(pps_id).U(4, 0).Ue(0).U(6, 0).U(1, 0).U(1, 0).Se(0).U(8, 0xA5);
  return w.Unit(3, 5);
}
inline Bytes PSlice(int pps_id = 0) {
  BitWriter w;
  w.Ue(0).Ue(5).Ue(pps_id).U(4, 1).U(6, 2).U(1, 0).U(1, 0).U(1, 0).Se(0).U(8, 0x5A);
  return w.Unit(2, 1);
}

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_TESTS_H26X_TEST_UTIL_H_
