// Feeds arbitrary bytes to the DNS client as a server's reply: as a UDP datagram and as the first
// TCP message, to a query for the name the reply's question carries (so that the checks get past
// the id and question) and to a fixed query. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_NET_DNS_REPLY_INPUT_H_
#define BRONTILE_FUZZ_NET_DNS_REPLY_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "net/base/shared_buffer.h"
#include "net/dns/dns_attempt.h"
#include "net/dns/dns_names.h"
#include "net/dns/query_message.h"

namespace net::dns::fuzz {

inline void CheckReplyBytes(const QueryMessage& query, const uint8_t* data, size_t size) {
  auto buffer = SharedBuffer::Create(static_cast<int32_t>(size));
  if (size) std::memcpy(buffer->data(), data, size);
  CheckDnsReply(query, buffer, size, true);
  CheckDnsReply(query, buffer, size, false);
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  int message = TcpMessageSize(stream);
  if (message > 0) {
    auto framed = SharedBuffer::Create(message);
    std::memcpy(framed->data(), data + 2, static_cast<size_t>(message));
    CheckDnsReply(query, framed, static_cast<size_t>(message), false);
  }
}

inline void FeedDnsReply(const uint8_t* data, size_t size) {
  if (size > 65537) return;
  auto fixed_name = DottedNameToWire("host.example");
  QueryMessage fixed(0x1234, AsBytes(*fixed_name), 1);
  CheckReplyBytes(fixed, data, size);
  if (size <= 12) return;
  // A query that matches the reply's id and its first question name, when it has one.
  std::span<const uint8_t> rest(data + 12, size - 12);
  std::optional<std::string> dotted = WireNameToDotted(rest, true);
  if (!dotted) return;
  std::optional<std::string> wire = DottedNameToWire(*dotted);
  if (!wire) return;
  uint16_t id = static_cast<uint16_t>((data[0] << 8) | data[1]);
  size_t name_size = wire->size();
  uint16_t qtype = size >= 12 + name_size + 2
                       ? static_cast<uint16_t>((data[12 + name_size] << 8) | data[12 + name_size + 1])
                       : 1;
  QueryMessage matching(id, AsBytes(*wire), qtype);
  CheckReplyBytes(matching, data, size);
}

}  // namespace net::dns::fuzz

#endif  // BRONTILE_FUZZ_NET_DNS_REPLY_INPUT_H_
