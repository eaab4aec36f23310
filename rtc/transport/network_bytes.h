// Reading and writing numbers in network byte order; every read and skip reports failure, and
// reads nothing, when the data runs out.
#ifndef BRONTILE_RTC_TRANSPORT_NETWORK_BYTES_H_
#define BRONTILE_RTC_TRANSPORT_NETWORK_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rtc {

class NetworkByteReader {
 public:
  explicit NetworkByteReader(std::span<const uint8_t> data) : data_(data) {}

  bool ReadU8(uint8_t* out);
  bool ReadU16(uint16_t* out);
  bool ReadU32(uint32_t* out);
  bool ReadBytes(size_t count, std::vector<uint8_t>* out);
  bool ReadBytes(size_t count, std::string* out);
  bool ReadBytes(size_t count, uint8_t* out);
  bool Skip(size_t count);

  size_t remaining() const { return data_.size() - offset_; }
  // What is left to read.
  std::span<const uint8_t> unread() const { return data_.subspan(offset_); }

 private:
  std::span<const uint8_t> data_;
  size_t offset_ = 0;
};

class NetworkByteWriter {
 public:
  void WriteU8(uint8_t value) { bytes_.push_back(value); }
  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  void WriteBytes(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void WriteBytes(const std::string& bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  // `count` zero bytes.
  void WritePadding(size_t count) { bytes_.insert(bytes_.end(), count, 0); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_NETWORK_BYTES_H_
