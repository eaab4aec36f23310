#include "net/dns/record_reader.h"

#include <span>

#include "base/logging.h"
#include "net/base/big_endian.h"
#include "net/dns/dns_protocol.h"

namespace net::dns {

WireRecord::WireRecord(const WireRecord& other) { *this = other; }

WireRecord::WireRecord(WireRecord&& other) noexcept { *this = std::move(other); }

WireRecord& WireRecord::operator=(const WireRecord& other) {
  if (this == &other) return *this;
  name = other.name;
  type = other.type;
  klass = other.klass;
  ttl = other.ttl;
  owned_data = other.owned_data;
  data = owned_data.empty() ? other.data : std::string_view(owned_data);
  return *this;
}

WireRecord& WireRecord::operator=(WireRecord&& other) noexcept {
  if (this == &other) return *this;
  name = std::move(other.name);
  type = other.type;
  klass = other.klass;
  ttl = other.ttl;
  bool owned = !other.owned_data.empty();
  std::string_view view = other.data;
  owned_data = std::move(other.owned_data);
  data = owned ? std::string_view(owned_data) : view;
  other.data = {};
  other.owned_data.clear();
  return *this;
}

void WireRecord::SetOwnedData(std::string bytes) {
  owned_data = std::move(bytes);
  data = owned_data;
}

RecordReader::RecordReader(const uint8_t* message, size_t length, size_t offset, size_t record_count)
    : message_(message), length_(length), record_count_(record_count), position_(message + offset) {
  CHECK(message);
  CHECK_LE(offset, length);
}

namespace {
constexpr std::string_view kNameFailure = "Failed reading a DNS name: ";

size_t NameFailure(std::string_view reason) {
  LOG(VERBOSE) << kNameFailure << reason;
  return 0;
}
}  // namespace

size_t RecordReader::ReadWireName(const uint8_t* position, std::string* out) const {
  CHECK(message_) << "reading from an unusable record reader";
  CHECK(position >= message_ && position <= message_ + length_) << "position outside the message";
  size_t offset = static_cast<size_t>(position - message_);
  if (offset >= length_) return 0;
  const size_t start_offset = offset;
  if (out) {
    out->clear();
    out->reserve(254);
  }
  size_t consumed = 0;
  size_t seen = 0;
  size_t name_length = 0;
  while (true) {
    // Every step below leaves `offset` inside the message; check it all the same.
    if (offset >= length_) return NameFailure("truncated label");
    uint8_t byte = message_[offset];
    if (byte >= kLabelPointerMask) {
      if (length_ - offset < 2) return NameFailure("truncated label pointer");
      if (consumed == 0) {
        consumed = offset - start_offset + 2;
        if (!out) return consumed;
      }
      seen += 2;
      if (seen > length_) return NameFailure("label pointer loop");
      size_t target = ReadU16At(message_ + offset) & kOffsetMask;
      if (target >= length_) return NameFailure("pointer outside the message");
      offset = target;
    } else if (byte > kMaxLabelLength) {
      return NameFailure("unhandled label type");
    } else {
      size_t label_length = byte;
      ++offset;
      if (label_length == 0) return consumed != 0 ? consumed : offset - start_offset;
      name_length += label_length + 1;
      if (name_length > kMaxNameLength) return NameFailure("name too long");
      if (!(offset + label_length < length_)) return NameFailure("truncated label");
      if (out) {
        if (!out->empty()) out->push_back('.');
        out->append(reinterpret_cast<const char*>(message_ + offset), label_length);
        CHECK_LT(out->size(), kMaxNameLength);
      }
      offset += label_length;
      seen += label_length + 1;
    }
  }
}

bool RecordReader::ReadNextRecord(WireRecord* out) {
  CHECK(message_) << "reading from an unusable record reader";
  if (records_read_ >= record_count_) return false;
  WireRecord record;
  size_t name_size = ReadWireName(position_, &record.name);
  if (name_size == 0) return false;
  const uint8_t* after_name = position_ + name_size;
  BigEndianReader reader(std::span<const uint8_t>(after_name, static_cast<size_t>(message_ + length_ - after_name)));
  std::span<const uint8_t> data;
  if (!reader.ReadU16(&record.type) || !reader.ReadU16(&record.klass) || !reader.ReadU32(&record.ttl) ||
      !reader.ReadU16LengthPrefixed(&data)) {
    return false;
  }
  record.data = AsText(data);
  *out = std::move(record);
  position_ = after_name + reader.offset();
  ++records_read_;
  return true;
}

}  // namespace net::dns
