/*
 * Serves bits from a byte buffer through a one-byte window: ReadBits drains the current byte and
 * has LoadByte fetch the next, and the skipping and exp-Golomb readings are built on ReadBits.
 * LoadByte drops emulation-prevention bytes, judging by the last two bytes it delivered.
 * Initialize has to succeed before reading starts, and a failed read does not give back the bits
 * it consumed.
 */
#include "media/bitstream/nal_bit_reader.h"

namespace media {

bool NalPayloadBitReader::Initialize(const uint8_t* data, int32_t size) {
  if (size <= 0) return false;
  data_ = data;
  bytes_left_ = size;
  bits_left_in_byte_ = 0;
  // Not zero, so a 0x03 at the very start is taken as data.
  previous_two_bytes_ = 0xFFFF;
  emulation_prevention_bytes_ = 0;
  return true;
}

bool NalPayloadBitReader::LoadByte() {
  if (bytes_left_ < 1) return false;
  if (*data_ == 0x03 && previous_two_bytes_ == 0) {
    ++data_;
    --bytes_left_;
    ++emulation_prevention_bytes_;
    // Restart the zero count: in 00 00 03 00 03 the last byte follows just one new zero and stays
    // data.
    previous_two_bytes_ = 0xFFFF;
    if (bytes_left_ < 1) return false;
  }
  current_byte_ = *data_++;
  --bytes_left_;
  bits_left_in_byte_ = 8;
  previous_two_bytes_ = static_cast<uint16_t>(((previous_two_bytes_ & 0xFF) << 8) | current_byte_);
  return true;
}

bool NalPayloadBitReader::ReadBits(int count, uint32_t* out) {
  if (count < 1 || count > 31) return false;
  uint32_t value = 0;
  int needed = count;
  while (needed > 0) {
    if (bits_left_in_byte_ == 0 && !LoadByte()) return false;
    const int take = needed < bits_left_in_byte_ ? needed : bits_left_in_byte_;
    const uint32_t bits = (current_byte_ >> (bits_left_in_byte_ - take)) & ((1u << take) - 1);
    value = (value << take) | bits;
    bits_left_in_byte_ -= take;
    needed -= take;
  }
  *out = value & ((1u << count) - 1);
  return true;
}

bool NalPayloadBitReader::SkipBits(int64_t count) {
  uint32_t ignored = 0;
  while (count > 0) {
    const int take = count > 16 ? 16 : static_cast<int>(count);
    if (!ReadBits(take, &ignored)) return false;
    count -= take;
  }
  return true;
}

bool NalPayloadBitReader::HasMoreRbspData() {
  if (bits_left_in_byte_ == 0 && !LoadByte()) return false;
  // Bits below the next unread one (taken to be the stop bit).
  if (current_byte_ & ((1u << (bits_left_in_byte_ - 1)) - 1)) return true;
  for (int32_t i = 0; i < bytes_left_; ++i) {
    if (data_[i] != 0) return true;
  }
  bytes_left_ = 0;
  return false;
}

bool NalPayloadBitReader::ReadUnsignedExpGolomb(uint32_t* out) {
  int zeros = 0;
  for (;;) {
    uint32_t bit = 0;
    if (!ReadBits(1, &bit)) return false;
    if (bit) break;
    if (++zeros > 31) return false;
  }
  // For the code 00101, two zeros give a base of 3 and the two bits after the 1 add 1, so the
  // value is 4.
  uint32_t value = (1u << zeros) - 1;
  // 31 zeros leave room for the value 0x7FFFFFFF alone, so results fit a positive int32_t.
  if (zeros == 31) {
    uint32_t rest = 0;
    if (!ReadBits(31, &rest) || rest != 0) return false;
  } else if (zeros > 0) {
    uint32_t rest = 0;
    if (!ReadBits(zeros, &rest)) return false;
    value += rest;
  }
  *out = value;
  return true;
}

bool NalPayloadBitReader::ReadSignedExpGolomb(int32_t* out) {
  uint32_t k = 0;
  if (!ReadUnsignedExpGolomb(&k)) return false;
  *out = (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  return true;
}

}  // namespace media
