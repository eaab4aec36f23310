#include "rtc/transport/network_bytes.h"

#include <cstring>

namespace rtc {

bool NetworkByteReader::ReadU8(uint8_t* out) {
  if (remaining() < 1) return false;
  *out = data_[offset_++];
  return true;
}

bool NetworkByteReader::ReadU16(uint16_t* out) {
  if (remaining() < 2) return false;
  *out = static_cast<uint16_t>(data_[offset_] << 8 | data_[offset_ + 1]);
  offset_ += 2;
  return true;
}

bool NetworkByteReader::ReadU32(uint32_t* out) {
  if (remaining() < 4) return false;
  *out = static_cast<uint32_t>(data_[offset_]) << 24 | static_cast<uint32_t>(data_[offset_ + 1]) << 16 |
         static_cast<uint32_t>(data_[offset_ + 2]) << 8 | data_[offset_ + 3];
  offset_ += 4;
  return true;
}

bool NetworkByteReader::ReadBytes(size_t count, std::vector<uint8_t>* out) {
  if (remaining() < count) return false;
  out->assign(data_.begin() + offset_, data_.begin() + offset_ + count);
  offset_ += count;
  return true;
}

bool NetworkByteReader::ReadBytes(size_t count, std::string* out) {
  if (remaining() < count) return false;
  out->assign(reinterpret_cast<const char*>(data_.data() + offset_), count);
  offset_ += count;
  return true;
}

bool NetworkByteReader::ReadBytes(size_t count, uint8_t* out) {
  if (remaining() < count) return false;
  if (count) std::memcpy(out, data_.data() + offset_, count);
  offset_ += count;
  return true;
}

bool NetworkByteReader::Skip(size_t count) {
  if (remaining() < count) return false;
  offset_ += count;
  return true;
}

void NetworkByteWriter::WriteU16(uint16_t value) {
  bytes_.push_back(static_cast<uint8_t>(value >> 8));
  bytes_.push_back(static_cast<uint8_t>(value));
}

void NetworkByteWriter::WriteU32(uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace rtc
