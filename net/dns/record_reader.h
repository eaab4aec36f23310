// Reading names and resource records out of a received DNS message, with every offset, pointer and
// length checked against the message.
#ifndef BRONTILE_NET_DNS_RECORD_READER_H_
#define BRONTILE_NET_DNS_RECORD_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace net::dns {

// One resource record as it stands in a message.
struct WireRecord {
  WireRecord() = default;
  WireRecord(const WireRecord& other);
  WireRecord(WireRecord&& other) noexcept;
  WireRecord& operator=(const WireRecord& other);
  WireRecord& operator=(WireRecord&& other) noexcept;
  ~WireRecord() = default;

  // Makes the record hold its own copy of `data`.
  void SetOwnedData(std::string data);

  std::string name;  // owner name, dotted
  uint16_t type = 0;
  uint16_t klass = 0;
  uint32_t ttl = 0;
  // The record data: a view into the message it was read from, or into `owned_data`.
  std::string_view data;
  std::string owned_data;
};

class RecordReader {
 public:
  // An unusable reader; reading from it is an invariant violation.
  RecordReader() = default;
  // Reads `record_count` records of the `length`-byte message at `message`, starting at `offset`.
  RecordReader(const uint8_t* message, size_t length, size_t offset, size_t record_count);

  bool IsUsable() const { return message_ != nullptr; }
  const uint8_t* message() const { return message_; }
  size_t length() const { return length_; }
  size_t records_read() const { return records_read_; }
  size_t record_count() const { return record_count_; }
  const uint8_t* position() const { return position_; }

  // Reads the possibly compressed name at `position`, which must lie inside the message (or at its
  // end). Returns how many bytes the name occupies at `position` (a name that begins with a pointer
  // occupies 2), or 0 when it cannot be read: a truncated label or pointer, a pointer loop, a
  // pointer outside the message, a reserved label type, or a name longer than 255 bytes. When
  // `out` is given it receives the dotted name.
  size_t ReadWireName(const uint8_t* position, std::string* out) const;

  // Reads the next record; false once `record_count` records were read or when the record is
  // malformed, with the position then unchanged.
  bool ReadNextRecord(WireRecord* out);

 private:
  const uint8_t* message_ = nullptr;
  size_t length_ = 0;
  size_t record_count_ = 0;
  size_t records_read_ = 0;
  const uint8_t* position_ = nullptr;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_RECORD_READER_H_
