#include "net/dns/query_message.h"

#include <cstring>
#include <optional>

#include "base/logging.h"
#include "net/base/big_endian.h"
#include "net/dns/dns_names.h"
#include "net/dns/dns_protocol.h"
#include "net/dns/opt_record_data.h"

namespace net::dns {

QueryMessage::QueryMessage(uint16_t id, std::span<const uint8_t> qname, uint16_t qtype, const OptRecordData* opt,
                           bool padding)
    : qname_size_(qname.size()) {
  size_t size = qname_size_ + kHeaderSize + 4;
  std::optional<OptRecordData> edns;
  if (opt) {
    edns.emplace(*opt);
  } else if (padding) {
    edns.emplace();
  }
  if (edns) {
    size_t extra = edns->raw_data().size() + 11;
    if (padding) {
      size_t padding_length = (kPaddingBlockSize - 4 - extra - size) & (kPaddingBlockSize - 1);
      edns->AddOption(std::make_unique<PaddingOption>(static_cast<uint16_t>(padding_length)));
    }
    size = qname_size_ + edns->raw_data().size() + 27;
  }
  CHECK_LE(size, static_cast<size_t>(INT32_MAX));
  buffer_ = SharedBuffer::Create(static_cast<int32_t>(size));
  header_ = buffer_->data();
  uint8_t* out = header_;
  std::memset(out, 0, kHeaderSize);
  WriteU16At(out, id);
  WriteU16At(out + 2, kFlagRecursionDesired);
  WriteU16At(out + 4, 1);
  out += kHeaderSize;
  std::memcpy(out, qname.data(), qname.size());
  out += qname.size();
  WriteU16At(out, qtype);
  WriteU16At(out + 2, kClassIn);
  out += 4;
  if (edns) {
    WriteU16At(header_ + 10, 1);
    const std::string& data = edns->raw_data();
    CHECK_LE(data.size(), 0xFFFFu);
    *out++ = 0;  // root owner name
    WriteU16At(out, kTypeOpt);
    WriteU16At(out + 2, kEdnsUdpPayloadSize);
    out[4] = 0;  // extended response code
    out[5] = 0;  // version
    WriteU16At(out + 6, 0);
    WriteU16At(out + 8, static_cast<uint16_t>(data.size()));
    out += 10;
    std::memcpy(out, data.data(), data.size());
    out += data.size();
  }
  CHECK_EQ(static_cast<size_t>(out - header_), size);
}

QueryMessage::QueryMessage(std::shared_ptr<SharedBuffer> buffer) : buffer_(std::move(buffer)) {}

QueryMessage::~QueryMessage() = default;

bool QueryMessage::Parse(size_t valid_bytes) {
  CHECK(buffer_);
  CHECK_GE(buffer_->size(), 0);
  CHECK_GE(static_cast<size_t>(buffer_->size()), valid_bytes);
  BigEndianReader reader(std::span<const uint8_t>(buffer_->data(), valid_bytes));
  uint16_t id, flags, qdcount, ancount, nscount, arcount;
  if (!reader.ReadU16(&id) || !reader.ReadU16(&flags) || !reader.ReadU16(&qdcount) || !reader.ReadU16(&ancount) ||
      !reader.ReadU16(&nscount) || !reader.ReadU16(&arcount)) {
    return false;
  }
  if (flags & kFlagResponse) return false;
  if (qdcount != 1) {
    LOG(VERBOSE) << "Only queries with a single question are supported";
    return false;
  }
  size_t name_start = reader.offset();
  if (!WireNameToDotted(reader, /*require_complete=*/true)) return false;
  size_t name_size = reader.offset() - name_start;
  uint16_t qtype, qclass;
  if (!reader.ReadU16(&qtype) || !reader.ReadU16(&qclass) || qclass != kClassIn) return false;
  qname_size_ = name_size;
  header_ = buffer_->data();
  return true;
}

void QueryMessage::set_flags(uint16_t flags) {
  CHECK(header_);
  std::memcpy(header_ + 2, &flags, sizeof(flags));
}

uint16_t QueryMessage::id() const {
  CHECK(header_);
  return ReadU16At(header_);
}

std::span<const uint8_t> QueryMessage::qname() const {
  CHECK(header_);
  return {header_ + kHeaderSize, qname_size_};
}

uint16_t QueryMessage::qtype() const {
  CHECK(header_);
  return ReadU16At(header_ + kHeaderSize + qname_size_);
}

std::span<const uint8_t> QueryMessage::question() const {
  CHECK(header_);
  return {header_ + kHeaderSize, question_size()};
}

std::span<const uint8_t> QueryMessage::bytes() const {
  CHECK(buffer_);
  return {buffer_->data(), static_cast<size_t>(buffer_->size())};
}

void QueryMessage::Release() {
  header_ = nullptr;
  buffer_.reset();
}

}  // namespace net::dns
