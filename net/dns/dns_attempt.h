// One question to one classic DNS server: over UDP (a reply whose id or question does not match
// is dropped and the attempt keeps listening) or over TCP (length-prefixed messages). Sockets are
// non-blocking and watched through the descriptor watcher, so nothing blocks the sequence.
#ifndef BRONTILE_NET_DNS_DNS_ATTEMPT_H_
#define BRONTILE_NET_DNS_DNS_ATTEMPT_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "net/base/descriptor_watcher.h"
#include "net/base/ip_address.h"
#include "net/dns/query_message.h"
#include "net/dns/response_message.h"

namespace net::dns {

// What a reply received for `query` means.
struct CheckedReply {
  // 0 for an answer without error, -105 for NXDOMAIN, -802 for another failing response code,
  // -800 for a malformed reply, -801 for a truncated one (when truncation is allowed), and 1 for
  // a reply to some other query (another id or question).
  int result = 1;
  // The validated response, for results 0, -105 and -802.
  std::unique_ptr<ResponseMessage> response;
};
CheckedReply CheckDnsReply(const QueryMessage& query, std::shared_ptr<SharedBuffer> buffer, size_t size,
                           bool allow_truncation);

// Splits one length-prefixed DNS message off the front of a TCP stream: the message size when it
// is complete, 0 while more bytes are needed, -800 for a length that no message can have.
int TcpMessageSize(std::string_view stream);

class DnsAttempt {
 public:
  using CompletionCallback = base::BoundCallback<void(int result)>;

  DnsAttempt(size_t server_index, IPEndpoint server, std::unique_ptr<QueryMessage> query);
  DnsAttempt(const DnsAttempt&) = delete;
  DnsAttempt& operator=(const DnsAttempt&) = delete;
  virtual ~DnsAttempt();

  // 0, a failure, or -1 with `callback` to follow. The results: 0 for an answer with no error,
  // -105 for NXDOMAIN, -802 for another failing response code, -800 for a malformed reply, -801
  // for a truncated UDP reply, socket failures as network errors.
  virtual int Start(CompletionCallback callback) = 0;
  virtual bool is_tcp() const = 0;

  // Set by the transaction once the attempt has reported its result.
  bool finished = false;

  size_t server_index() const { return server_index_; }
  const IPEndpoint& server() const { return server_; }
  const QueryMessage& query() const { return *query_; }
  // The validated response, when the server answered (also for failing response codes).
  const ResponseMessage* GetResponse() const { return response_ && response_->IsValid() ? response_.get() : nullptr; }

 protected:
  // CheckDnsReply of the query, keeping the response.
  int ReadResponse(std::shared_ptr<SharedBuffer> buffer, size_t size, bool allow_truncation);
  static int SocketErrorToNetError(int error);

  size_t server_index_;
  IPEndpoint server_;
  std::unique_ptr<QueryMessage> query_;
  std::unique_ptr<ResponseMessage> response_;
};

std::unique_ptr<DnsAttempt> CreateUdpAttempt(size_t server_index, IPEndpoint server,
                                             std::unique_ptr<QueryMessage> query);
std::unique_ptr<DnsAttempt> CreateTcpAttempt(size_t server_index, IPEndpoint server,
                                             std::unique_ptr<QueryMessage> query);

// `endpoint` as a socket address; false for an endpoint without an address.
bool EndpointToSockaddr(const IPEndpoint& endpoint, sockaddr_storage* storage, socklen_t* length);
IPEndpoint SockaddrToEndpoint(const sockaddr* address, socklen_t length);

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_DNS_ATTEMPT_H_
