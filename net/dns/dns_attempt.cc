/*
 * Sends one DNS query over a non-blocking UDP or TCP socket and turns the reply into a network
 * error code plus, where there is one, a parsed response. Start opens and connects the socket,
 * sets a watch and returns kErrPending; from then on the readiness handlers drive the work and
 * Finish reports the result. A failure before that point is returned by Start and the callback
 * does not run. Both transports pass the reply through ReadResponse to CheckDnsReply, which
 * matches it to the query before parsing it.
 */
#include "net/dns/dns_attempt.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "base/logging.h"
#include "net/base/big_endian.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_protocol.h"

namespace net::dns {
namespace {

// UDP replies larger than this are not read in full (our queries advertise no larger size).
constexpr size_t kUdpReceiveSize = 4096;

// Closes its descriptor on destruction. Copying is deleted because a second owner would close the
// same number again, perhaps after the system had reused it for another socket.
class ScopedSocket {
 public:
  ScopedSocket() = default;
  explicit ScopedSocket(int fd) : fd_(fd) {}
  ScopedSocket(const ScopedSocket&) = delete;
  ScopedSocket& operator=(const ScopedSocket&) = delete;
  ~ScopedSocket() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// An attempt over one non-blocking socket connected to the server.
class SocketAttempt : public DnsAttempt {
 public:
  using DnsAttempt::DnsAttempt;

 protected:
  // Opens the socket and starts connecting: 0, or a failure. A stream connection may still be
  // in progress.
  int OpenAndConnect(int type) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!EndpointToSockaddr(server_, &address, &length)) return kErrInvalidArgument;
    int fd = socket(address.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return SocketErrorToNetError(errno);
    // Owned before connect is tried, so the descriptor is closed with the attempt on the failure
    // path too.
    socket_ = std::make_unique<ScopedSocket>(fd);
    // For UDP, connect only fixes the peer: send then needs no address, and datagrams from other
    // addresses or ports are not delivered. For TCP, EINPROGRESS is the normal outcome, and the
    // real result is read later in OnWritable.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 && errno != EINPROGRESS)
      return SocketErrorToNetError(errno);
    return kOk;
  }

  // Watches the socket; false when it cannot be watched.
  bool WatchSocket(DescriptorWatcher::Mode mode, base::RepeatingClosure ready) {
    watch_.reset();
    watch_ = DescriptorWatcher::Watch(socket_->get(), mode, std::move(ready));
    return watch_ != nullptr;
  }

  // The callback may destroy this attempt, so it runs from a local and nothing follows it.
  void Finish(int rv) {
    watch_.reset();
    CompletionCallback callback = std::move(callback_);
    if (callback) std::move(callback).Run(rv);
  }

  int fd() const { return socket_->get(); }

  CompletionCallback callback_;

 private:
  std::unique_ptr<ScopedSocket> socket_;
  // Declared after socket_ and so destroyed before it: the watch ends while its descriptor is
  // still open.
  std::unique_ptr<DescriptorWatcher::Controller> watch_;
};

class UdpAttempt final : public SocketAttempt {
 public:
  using SocketAttempt::SocketAttempt;

  int Start(CompletionCallback callback) override {
    if (int rv = OpenAndConnect(SOCK_DGRAM); rv != kOk) return rv;
    int fd = this->fd();
    std::span<const uint8_t> bytes = query_->bytes();
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) return SocketErrorToNetError(errno);
    if (static_cast<size_t>(sent) != bytes.size()) return kErrFailed;
    // Stored only once the query is sent, since earlier failures are reported by the return value
    // alone.
    callback_ = std::move(callback);
    if (!WatchSocket(DescriptorWatcher::kReadable, base::BindRepeating(&UdpAttempt::OnReadable, this)))
      return kErrFailed;
    return kErrPending;
  }
  bool is_tcp() const override { return false; }

 private:
  // Reads datagrams until one settles the query or the socket runs dry (EAGAIN), in which case the
  // watch stays and waits for more. Each pass needs a new buffer because ReadResponse takes over
  // the previous one.
  void OnReadable() {
    for (;;) {
      auto buffer = SharedBuffer::Create(static_cast<int32_t>(kUdpReceiveSize));
      ssize_t received = recv(fd(), buffer->data(), kUdpReceiveSize, 0);
      if (received < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == EINTR) continue;
        Finish(SocketErrorToNetError(errno));
        return;
      }
      // An empty or too short datagram yields 1 here, so it is skipped like a stray reply and does
      // not end the attempt.
      int rv = ReadResponse(std::move(buffer), static_cast<size_t>(received), /*allow_truncation=*/true);
      if (rv == 1) continue;  // an answer to some other query
      Finish(rv);
      return;
    }
  }
};

class TcpAttempt final : public SocketAttempt {
 public:
  using SocketAttempt::SocketAttempt;

  int Start(CompletionCallback callback) override {
    std::span<const uint8_t> bytes = query_->bytes();
    // DNS over TCP puts the message size in front as two bytes, high byte first: a 300-byte query
    // gets the prefix 1, 44 (1 x 256 + 44), and out_ holds 302 bytes.
    out_.resize(2);
    out_[0] = static_cast<char>(bytes.size() >> 8);
    out_[1] = static_cast<char>(bytes.size() & 0xff);
    out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (int rv = OpenAndConnect(SOCK_STREAM); rv != kOk) return rv;
    callback_ = std::move(callback);
    // A connecting stream socket becomes writable when the connection is made or has failed, so
    // this one watch covers both connecting and sending.
    if (!WatchSocket(DescriptorWatcher::kWritable, base::BindRepeating(&TcpAttempt::OnWritable, this)))
      return kErrFailed;
    return kErrPending;
  }
  bool is_tcp() const override { return true; }

 private:
  void OnWritable() {
    if (!connected_) {
      int error = 0;
      socklen_t size = sizeof(error);
      // Writability alone does not tell success from failure; SO_ERROR holds the outcome of the
      // connect. connected_ limits this check to the first successful event.
      getsockopt(fd(), SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        Finish(SocketErrorToNetError(error));
        return;
      }
      connected_ = true;
    }
    // written_ survives between events. If send takes 100 of 302 bytes and then reports EAGAIN,
    // the next event resumes at byte 100.
    while (written_ < out_.size()) {
      ssize_t sent = send(fd(), out_.data() + written_, out_.size() - written_, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == EINTR) continue;
        Finish(SocketErrorToNetError(errno));
        return;
      }
      written_ += static_cast<size_t>(sent);
    }
    // Replacing the watch from inside its own callback is fine: the old one stops first.
    if (!WatchSocket(DescriptorWatcher::kReadable, base::BindRepeating(&TcpAttempt::OnReadable, this)))
      Finish(kErrFailed);
  }

  void OnReadable() {
    for (;;) {
      char chunk[4096];
      ssize_t received = recv(fd(), chunk, sizeof(chunk), 0);
      if (received < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == EINTR) continue;
        Finish(SocketErrorToNetError(errno));
        return;
      }
      if (received == 0) {
        // The server closed the stream. With nothing received that is a closed connection; with
        // part of a message in in_ it is a malformed reply.
        Finish(in_.empty() ? kErrConnectionClosed : kErrDnsMalformedResponse);
        return;
      }
      in_.append(chunk, static_cast<size_t>(received));
      int message_size = TcpMessageSize(in_);
      // The message may arrive in pieces, so in_ keeps growing until the prefix and the whole body
      // are there.
      if (message_size == 0) continue;
      if (message_size < 0) {
        Finish(message_size);
        return;
      }
      size_t expected = static_cast<size_t>(message_size);
      auto buffer = SharedBuffer::Create(static_cast<int32_t>(expected));
      // Skips the two prefix bytes; anything received beyond the first message is ignored.
      std::memcpy(buffer->data(), in_.data() + 2, expected);
      int rv = ReadResponse(std::move(buffer), expected, /*allow_truncation=*/false);
      // Over TCP the one reply must answer our query.
      Finish(rv == 1 ? kErrDnsMalformedResponse : rv);
      return;
    }
  }

  std::string out_;
  size_t written_ = 0;
  bool connected_ = false;
  // All bytes received so far, length prefix included.
  std::string in_;
};

}  // namespace

DnsAttempt::DnsAttempt(size_t server_index, IPEndpoint server, std::unique_ptr<QueryMessage> query)
    : server_index_(server_index), server_(std::move(server)), query_(std::move(query)) {}

DnsAttempt::~DnsAttempt() = default;

// An unlisted errno, even 0, becomes kErrFailed, so a socket failure is not mistaken for kOk.
int DnsAttempt::SocketErrorToNetError(int error) {
  switch (error) {
    case ECONNREFUSED: return kErrConnectionRefused;
    case ECONNRESET:
    case EPIPE: return kErrConnectionClosed;
    default: return kErrFailed;
  }
}

// The result starts as 1, so each bare return below means a reply to some other query. Identity is
// tested first and the body is parsed only for a reply that matches.
CheckedReply CheckDnsReply(const QueryMessage& query, std::shared_ptr<SharedBuffer> buffer, size_t size,
                           bool allow_truncation) {
  CheckedReply checked;
  const uint8_t* bytes = buffer->data();
  if (size > static_cast<size_t>(buffer->size())) size = static_cast<size_t>(buffer->size());
  if (size < kHeaderSize) {
    checked.result = allow_truncation ? 1 : kErrDnsMalformedResponse;
    return checked;
  }
  uint16_t id = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  if (id != query.id()) return checked;
  // The question must be ours: one question, byte for byte.
  uint16_t qdcount = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  std::span<const uint8_t> question = query.question();
  // The size test must come before the comparison, which reads question.size() bytes after the
  // header.
  if (qdcount != 1 || size < kHeaderSize + question.size()) return checked;
  if (!std::equal(question.begin(), question.end(), bytes + kHeaderSize)) return checked;
  uint16_t flags = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
  // Tested after id and question, so a stray datagram cannot cause a switch to TCP, and before
  // parsing, because a truncated body may be incomplete. No response is kept in this case.
  if (allow_truncation && (flags & kFlagTruncated)) {
    checked.result = kErrDnsServerRequiresTcp;
    return checked;
  }
  // Ownership of the buffer moves here; bytes points into it and is not used afterwards.
  auto response = std::make_unique<ResponseMessage>(std::move(buffer), size);
  if (!response->InitParse(size, query)) {
    checked.result = kErrDnsMalformedResponse;
    return checked;
  }
  switch (response->rcode()) {
    case kRcodeNoError: checked.result = kOk; break;
    case kRcodeNameError: checked.result = kErrNameNotResolved; break;
    default: checked.result = kErrDnsServerFailed; break;
  }
  checked.response = std::move(response);
  return checked;
}

int TcpMessageSize(std::string_view stream) {
  if (stream.size() < 2) return 0;
  // The casts keep bytes of 0x80 and above from turning negative where char is signed. A prefix of
  // 1, 44 gives 300, and the result stays 0 until 302 bytes are present.
  size_t expected = (static_cast<uint8_t>(stream[0]) << 8) | static_cast<uint8_t>(stream[1]);
  // Rejected as soon as the prefix is known, without waiting for a body. It also keeps 0 free to
  // mean that more bytes are needed.
  if (expected < kHeaderSize) return kErrDnsMalformedResponse;
  if (stream.size() < expected + 2) return 0;
  return static_cast<int>(expected);
}

int DnsAttempt::ReadResponse(std::shared_ptr<SharedBuffer> buffer, size_t size, bool allow_truncation) {
  CheckedReply checked = CheckDnsReply(*query_, std::move(buffer), size, allow_truncation);
  // A reply without a validated response leaves response_ as it was.
  if (checked.response) response_ = std::move(checked.response);
  return checked.result;
}

bool EndpointToSockaddr(const IPEndpoint& endpoint, sockaddr_storage* storage, socklen_t* length) {
  // Clears the fields not set below, such as the IPv6 flow label and scope id. The port is
  // converted to network order, while the address bytes are copied unchanged.
  std::memset(storage, 0, sizeof(*storage));
  const IPAddress& address = endpoint.address();
  if (address.IsIPv4()) {
    auto* in = reinterpret_cast<sockaddr_in*>(storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(endpoint.port());
    std::memcpy(&in->sin_addr, address.bytes().data(), 4);
    *length = sizeof(sockaddr_in);
    return true;
  }
  if (address.IsIPv6()) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(endpoint.port());
    std::memcpy(&in6->sin6_addr, address.bytes().data(), 16);
    *length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// The length is checked against the family's structure before its fields are read. Another family
// or a short length gives a default-constructed endpoint, and an IPv6 scope id is not carried
// over.
IPEndpoint SockaddrToEndpoint(const sockaddr* address, socklen_t length) {
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return IPEndpoint(IPAddress(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&in->sin_addr), 4)),
                      ntohs(in->sin_port));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IPEndpoint(IPAddress(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&in6->sin6_addr), 16)),
                      ntohs(in6->sin6_port));
  }
  return IPEndpoint();
}

// The attempt classes are private to this source, so callers create them through these two
// functions. No socket is opened until Start.
std::unique_ptr<DnsAttempt> CreateUdpAttempt(size_t server_index, IPEndpoint server,
                                             std::unique_ptr<QueryMessage> query) {
  return std::make_unique<UdpAttempt>(server_index, std::move(server), std::move(query));
}

std::unique_ptr<DnsAttempt> CreateTcpAttempt(size_t server_index, IPEndpoint server,
                                             std::unique_ptr<QueryMessage> query) {
  return std::make_unique<TcpAttempt>(server_index, std::move(server), std::move(query));
}

}  // namespace net::dns
