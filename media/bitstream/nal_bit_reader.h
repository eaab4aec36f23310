// Reads the payload of one H.264 or H.265 unit bit by bit, most significant bit first, skipping
// the emulation-prevention bytes of the byte-stream format, with the exp-Golomb readings.
#ifndef BRONTILE_MEDIA_BITSTREAM_NAL_BIT_READER_H_
#define BRONTILE_MEDIA_BITSTREAM_NAL_BIT_READER_H_

#include <cstdint>

namespace media {

class NalPayloadBitReader {
 public:
  NalPayloadBitReader() = default;

  // False (and nothing changed) for a size of 0 or less.
  bool Initialize(const uint8_t* data, int32_t size);
  // 1 to 31 bits, the first read as the most significant; false when the payload ends first.
  bool ReadBits(int count, uint32_t* out);
  template <typename T>
  bool ReadBits(int count, T* out) {
    uint32_t value = 0;
    if (!ReadBits(count, &value)) return false;
    *out = static_cast<T>(value);
    return true;
  }
  bool ReadFlag(bool* out) { return ReadBits(1, out); }
  // Emulation-prevention bytes not yet reached count as payload.
  int32_t NumBitsLeft() const { return bytes_left_ * 8 + bits_left_in_byte_; }
  // Whether payload data follows before the trailing stop bit.
  bool HasMoreRbspData();
  int32_t EmulationPreventionBytesRead() const { return emulation_prevention_bytes_; }
  // ue(v): at most 31 leading zeros.
  bool ReadUnsignedExpGolomb(uint32_t* out);
  template <typename T>
  bool ReadUe(T* out) {
    uint32_t value = 0;
    if (!ReadUnsignedExpGolomb(&value)) return false;
    *out = static_cast<T>(value);
    return true;
  }
  // se(v).
  bool ReadSignedExpGolomb(int32_t* out);
  bool SkipBits(int64_t count);

 private:
  bool LoadByte();

  const uint8_t* data_ = nullptr;
  int32_t bytes_left_ = 0;
  uint32_t current_byte_ = 0;
  int bits_left_in_byte_ = 0;
  uint16_t previous_two_bytes_ = 0xFFFF;
  int32_t emulation_prevention_bytes_ = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_BITSTREAM_NAL_BIT_READER_H_
