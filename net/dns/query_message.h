// A DNS query message: the header, one question and optionally an OPT record with padding.
#ifndef BRONTILE_NET_DNS_QUERY_MESSAGE_H_
#define BRONTILE_NET_DNS_QUERY_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "net/base/shared_buffer.h"

namespace net::dns {

class OptRecordData;

class QueryMessage {
 public:
  // Builds a query for `qname` (wire form) of type `qtype` with recursion desired. With `opt` the
  // query carries a copy of it as an OPT record; with `padding` (and an OPT record, made empty when
  // `opt` is null) a padding option rounds the message up to a multiple of 128 bytes.
  QueryMessage(uint16_t id, std::span<const uint8_t> qname, uint16_t qtype, const OptRecordData* opt = nullptr,
               bool padding = false);
  // A query to be received into `buffer` and then parsed.
  explicit QueryMessage(std::shared_ptr<SharedBuffer> buffer);
  QueryMessage(const QueryMessage&) = delete;
  QueryMessage& operator=(const QueryMessage&) = delete;
  ~QueryMessage();

  // Validates the first `valid_bytes` bytes of the buffer as a single-question query.
  bool Parse(size_t valid_bytes);

  // Stores `flags` into the header as it is, without byte-order conversion.
  void set_flags(uint16_t flags);

  uint16_t id() const;
  std::span<const uint8_t> qname() const;
  uint16_t qtype() const;
  // The question: the name followed by type and class.
  std::span<const uint8_t> question() const;
  size_t question_size() const { return qname_size_ + 4; }

  const std::shared_ptr<SharedBuffer>& buffer() const { return buffer_; }
  // The whole message.
  std::span<const uint8_t> bytes() const;

  // Drops the header and the buffer.
  void Release();

 private:
  size_t qname_size_ = 0;
  std::shared_ptr<SharedBuffer> buffer_;
  uint8_t* header_ = nullptr;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_QUERY_MESSAGE_H_
