/*
 * Sends crash reports to an upload server, one HTTP POST over a fresh connection each, and does
 * the text work around that. ParseUploadAddress splits the configured address into the parts
 * PostUpload connects to and names in its request; BuildMultipartBody and GzipCompress prepare the
 * body beforehand, since PostUpload sends its body as given. PostUpload then opens a Connection,
 * sends head and body, reads until the server closes and hands the bytes to ParseHttpReply.
 * RedactUploadAddress and ParseUploadRecord stand apart from that path. Nothing is shared between
 * calls, and network calls block the calling thread.
 */
#include "runtime/startup/crash_upload.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "absl/strings/ascii.h"
#include "base/strings/base64.h"
#include "base/strings/string_util.h"

namespace runtime {
namespace {

// How long the server may take to accept, take the request and answer, each.
constexpr int kUploadTimeoutSeconds = 30;
// Replies are report ids: a larger one is not a reply of an upload server.
constexpr size_t kMaxReplySize = 1 << 20;

// Reads the whole text as a number: "80" gives 80, while "", "80x" and a value too large for an
// int are refused. A leading minus is accepted, so callers check the range themselves. After a
// refusal `out` may still have changed: "80x" leaves 80 there.
bool ReadDecimal(std::string_view text, int* out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && end == text.data() + text.size();
}

// The socket, plain or through TLS.
class Connection {
 public:
  // The TLS session goes before the context it was made from. SSL_set_fd leaves the descriptor's
  // ownership here, so it is closed separately. Each check lets an Open that stopped halfway clean
  // up just what it made.
  ~Connection() {
    if (ssl_) SSL_free(ssl_);
    if (context_) SSL_CTX_free(context_);
    if (fd_ >= 0) ::close(fd_);
  }

  // Tries the resolved addresses in order until one connects, then does the TLS handshake for
  // https. Call it once per Connection: the loop makes a socket only while fd_ is -1. On failure
  // whatever was made stays in the members for the destructor.
  bool Open(const UploadAddress& address, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (int failed = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); failed != 0) {
      *error = "cannot resolve " + address.host + ": " + gai_strerror(failed);
      return false;
    }
    // The fd_ test ends the loop at the first address that connected; a host with both IPv6 and
    // IPv4 addresses falls through to the next when one cannot be reached.
    for (addrinfo* at = found; at && fd_ < 0; at = at->ai_next) {
      fd_ = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
      // The kernel may lack this address's family, so a failed socket moves on to the next
      // address.
      if (fd_ < 0) continue;
      // Linux holds a connect to the send timeout as well.
      timeval timeout{kUploadTimeoutSeconds, 0};
      setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
      if (::connect(fd_, at->ai_addr, at->ai_addrlen) != 0) {
        *error = "cannot connect to " + address.host + ": " + std::strerror(errno);
        ::close(fd_);
        // Back to -1 so that the loop goes on to the next address and the destructor does not
        // close the same number again, which by then could belong to another file.
        fd_ = -1;
      }
    }
    freeaddrinfo(found);
    if (fd_ < 0) {
      // The last failed connect has left its reason in `error`; the general text is for when no
      // socket could be made at all.
      if (error->empty()) *error = "cannot connect to " + address.host;
      return false;
    }
    if (!address.https) return true;
    context_ = SSL_CTX_new(TLS_client_method());
    if (!context_ || SSL_CTX_set_default_verify_paths(context_) != 1) return TlsFailed("cannot set TLS up", error);
    // A TLS client does not verify the server by default. This makes the handshake fail on a
    // certificate that does not chain to the system's roots, and SSL_set1_host below also requires
    // it to be for this host.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    ssl_ = SSL_new(context_);
    // Two separate uses of the host: the first tells the server which certificate to present, the
    // second is what the presented certificate is checked against.
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1 || SSL_set_tlsext_host_name(ssl_, address.host.c_str()) != 1 ||
        SSL_set1_host(ssl_, address.host.c_str()) != 1)
      return TlsFailed("cannot set TLS up", error);
    if (SSL_connect(ssl_) != 1) return TlsFailed("the TLS handshake with " + address.host + " failed", error);
    return true;
  }

  // Sends all the bytes, however many calls that takes: if the kernel takes 4096 of 10000, the
  // loop goes on with the remaining 5904. An empty text succeeds without a call.
  bool Send(std::string_view bytes, std::string* error) {
    while (!bytes.empty()) {
      ssize_t sent;
      if (ssl_) {
        size_t written = 0;
        sent = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1 ? static_cast<ssize_t>(written) : -1;
      } else {
        // With MSG_NOSIGNAL, writing to a socket the server has closed gives an error here instead
        // of a SIGPIPE, whose default action ends the process.
        sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
      }
      if (sent <= 0) {
        *error = "the request could not be sent";
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // Up to the server's close.
  bool ReceiveAll(std::string* out, std::string* error) {
    char chunk[16384];
    for (;;) {
      ssize_t got;
      if (ssl_) {
        size_t read = 0;
        const int result = SSL_read_ex(ssl_, chunk, sizeof(chunk), &read);
        if (result == 1) {
          got = static_cast<ssize_t>(read);
        } else {
          // With bytes already received, a broken connection counts as the end here;
          // ParseHttpReply then refuses a reply cut short of its Content-Length or its closing
          // chunk. With nothing received, only a proper TLS close counts as an end, and the empty
          // text later fails to parse.
          const int reason = SSL_get_error(ssl_, result);
          // A server that closes without TLS's closing message ends its reply all the same.
          if (reason == SSL_ERROR_ZERO_RETURN || (reason == SSL_ERROR_SSL && !out->empty()) ||
              (reason == SSL_ERROR_SYSCALL && !out->empty()))
            return true;
          got = -1;
        }
      } else {
        got = ::recv(fd_, chunk, sizeof(chunk), 0);
        if (got < 0 && errno == EINTR) continue;
      }
      if (got == 0) return true;
      // This is also where the receive timeout ends up, even when part of a plain reply has come.
      if (got < 0) {
        *error = "no reply came";
        return false;
      }
      out->append(chunk, static_cast<size_t>(got));
      // Checked after each append, so `out` can pass the limit by up to one chunk before the reply
      // is refused. The limit covers the status line and headers as well as the body.
      if (out->size() > kMaxReplySize) {
        *error = "the reply is too large";
        return false;
      }
    }
  }

 private:
  // Puts OpenSSL's oldest queued reason, when there is one, after the message. It answers false so
  // that callers can return its result directly.
  bool TlsFailed(std::string message, std::string* error) {
    const unsigned long code = ERR_get_error();
    if (code) {
      char reason[256];
      ERR_error_string_n(code, reason, sizeof(reason));
      message += std::string(": ") + reason;
    }
    // The error queue belongs to the thread and outlives this connection; entries left in it could
    // be taken for the cause of a later TLS call's failure.
    ERR_clear_error();
    *error = std::move(message);
    return false;
  }

  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

// A form field's name or file name inside its quotes: quotes and line breaks would end it.
std::string QuotedFormName(std::string_view name) {
  // A percent sign is left as it is, so the result cannot be turned back with certainty: both a
  // quote and a literal "%22" come out as "%22".
  std::string quoted;
  for (char c : name) {
    if (c == '"') quoted += "%22";
    else if (c == '\r') quoted += "%0D";
    else if (c == '\n') quoted += "%0A";
    else quoted.push_back(c);
  }
  return quoted;
}

}  // namespace

// Cuts the address from the outside in: scheme, authority, target, then user info, host and port
// within the authority. `out` is written only on success, so a refused address leaves the caller's
// value alone.
bool ParseUploadAddress(std::string_view url, UploadAddress* out) {
  UploadAddress address;
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string scheme = absl::AsciiStrToLower(std::string(url.substr(0, scheme_end)));
  if (scheme == "https") address.https = true;
  else if (scheme != "http") return false;
  std::string_view rest = url.substr(scheme_end + 3);
  // The authority ends at the first of these three, so a query or fragment may follow the host
  // without a slash. The target keeps the character it was cut at.
  const size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // A fragment is for the client only and is not sent. "/post?a=1#top" becomes "/post?a=1", and
  // "#top" alone becomes empty and later "/".
  if (const size_t fragment = target.find('#'); fragment != std::string_view::npos) target = target.substr(0, fragment);
  // The last '@' divides, so one left unencoded in a password stays in the user info instead of
  // becoming part of the host. RedactUploadAddress divides at the same place; keep the two alike.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // Written percent-encoded in an address ("user%40example:p%3Aw"), sent as they are meant.
    address.user_info = base::PercentDecode(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  // An IPv6 host has colons of its own, so it must come in brackets for the port to be told apart.
  // The brackets are dropped here for getaddrinfo, and PostUpload puts them back in the Host
  // header.
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    address.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    address.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (address.host.empty()) return false;
  // The host goes into the Host header and the target into the request line, where a space or line
  // break would end them early. Bytes above 0x7f pass, here and for the target.
  for (char c : address.host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  address.port = address.https ? 443 : 80;
  // An empty port, as in "host:", keeps the scheme's default. The lower bound also catches the
  // negative numbers ReadDecimal lets through.
  if (!port.empty() && (!ReadDecimal(port, &address.port) || address.port <= 0 || address.port > 65535)) return false;
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  address.target = target.empty() ? "/" : std::string(target);
  // A request target must begin with a slash: "?a=1" is sent as "/?a=1".
  if (address.target[0] == '?') address.target = "/" + address.target;
  *out = std::move(address);
  return true;
}

// Removes the user info and its '@' and keeps everything else byte for byte, without checking that
// the address is valid.
std::string RedactUploadAddress(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t authority_start = scheme_end + 3;
  const size_t authority_end = url.find_first_of("/?#", authority_start);
  const std::string_view authority =
      url.substr(authority_start, authority_end == std::string_view::npos ? std::string_view::npos
                                                                          : authority_end - authority_start);
  // Searched in the authority alone, so an '@' in the path or query is not taken for the end of
  // credentials.
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority_start)) + std::string(authority.substr(at + 1)) +
         (authority_end == std::string_view::npos ? std::string() : std::string(url.substr(authority_end)));
}

std::vector<UploadedCrashReport> ParseUploadRecord(std::string_view text) {
  // The latest second whose microseconds since 1601 fit base::Time's count.
  constexpr int64_t kLatestSecond =
      (std::numeric_limits<int64_t>::max() - base::Time::kTimeTToMicrosecondsOffset) / 1000000;
  std::vector<UploadedCrashReport> reports;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without its line break is still read; the removal then takes all that is left,
    // which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const size_t comma = line.find(',');
    // Lines that do not read are skipped rather than failing the whole record. The first comma
    // divides, so "12,a,b" gives the id "a,b", and "12," is dropped for its empty id.
    if (comma == std::string_view::npos || comma + 1 >= line.size()) continue;
    int64_t seconds = 0;
    const auto [number_end, error] = std::from_chars(line.data(), line.data() + comma, seconds);
    if (error != std::errc() || number_end != line.data() + comma || seconds < 0 || seconds > kLatestSecond) continue;
    reports.push_back({base::Time::FromTimeT(static_cast<time_t>(seconds)), std::string(line.substr(comma + 1))});
  }
  return reports;
}

// Expects everything up to the server's close, and writes `out` only when the whole reply reads.
bool ParseHttpReply(std::string_view bytes, HttpReply* out) {
  const size_t head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return false;
  std::string_view head = bytes.substr(0, head_end);
  std::string_view body = bytes.substr(head_end + 4);
  const size_t line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  // "HTTP/1.x NNN reason"
  if (status_line.size() < 12 || status_line.substr(0, 7) != "HTTP/1." || status_line[8] != ' ' ||
      (status_line.size() > 12 && status_line[12] != ' '))
    return false;
  HttpReply reply;
  // Characters 9 to 11 are the code: "HTTP/1.1 200 OK" gives 200. The lower bound refuses both
  // "099" and "-99".
  if (!ReadDecimal(status_line.substr(9, 3), &reply.status) || reply.status < 100) return false;
  bool chunked = false;
  std::optional<size_t> length;
  std::string_view headers = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!headers.empty()) {
    const size_t end = headers.find("\r\n");
    std::string_view line = headers.substr(0, end);
    headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string name = absl::AsciiStrToLower(std::string(line.substr(0, colon)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (name == "transfer-encoding") {
      chunked = absl::AsciiStrToLower(std::string(value)).find("chunked") != std::string::npos;
    } else if (name == "content-length") {
      size_t size = 0;
      auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), size);
      // A repeated Content-Length is accepted only when it gives the same number, since otherwise
      // the body's end would be ambiguous.
      if (error != std::errc() || at != value.data() + value.size() || (length && *length != size)) return false;
      length = size;
    }
  }
  // Chunked coding takes precedence over a Content-Length, as HTTP requires when both are present.
  if (chunked) {
    std::string decoded;
    // Each pass takes a size line, that many bytes and their closing line break. For
    // "4\r\nabcd\r\n0\r\n\r\n" the first pass appends "abcd" and drops six bytes, and the second
    // stops at size 0.
    for (;;) {
      const size_t size_end = body.find("\r\n");
      // A reply that ends before its zero-size chunk runs out of size lines and is refused here.
      if (size_end == std::string_view::npos) return false;
      std::string_view size_text = body.substr(0, size_end);
      if (const size_t extension = size_text.find(';'); extension != std::string_view::npos)
        size_text = size_text.substr(0, extension);
      size_t size = 0;
      // Sizes are hexadecimal: "1a" means 26 bytes.
      auto [at, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
      if (size_text.empty() || error != std::errc() || at != size_text.data() + size_text.size()) return false;
      body.remove_prefix(size_end + 2);
      // Trailer fields after the last chunk are ignored.
      if (size == 0) break;
      if (body.size() < size + 2 || body.substr(size, 2) != "\r\n") return false;
      decoded.append(body.substr(0, size));
      body.remove_prefix(size + 2);
    }
    reply.body = std::move(decoded);
  } else if (length) {
    // A body shorter than announced was cut off and is refused; bytes beyond the announced length
    // are dropped.
    if (body.size() < *length) return false;
    reply.body = std::string(body.substr(0, *length));
  } else {
    reply.body = std::string(body);
  }
  *out = std::move(reply);
  return true;
}

// Fields come in the map's name order, the file last under the name "report". Values and file
// contents go in unescaped, so the boundary must not occur in any of them, and the content type
// given to PostUpload has to name the same boundary.
std::string BuildMultipartBody(const std::map<std::string, std::string>& fields, std::string_view file_name,
                               std::string_view file_contents, std::string_view boundary) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"" + QuotedFormName(name) +
            "\"\r\n\r\n" + value + "\r\n";
  }
  body += "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"report\"; filename=\"" +
          QuotedFormName(file_name) + "\"\r\nContent-Type: text/plain\r\n\r\n";
  body += file_contents;
  body += "\r\n--" + std::string(boundary) + "--\r\n";
  return body;
}

// An empty result means failure, and cannot be mistaken for compressed empty input, since gzip's
// header and trailer are always there.
std::string GzipCompress(std::string_view data) {
  z_stream stream{};
  // 15 window bits, +16: the gzip wrapper.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound gives the largest size the output can take with these settings, so one deflate
  // call with Z_FINISH completes the stream and no loop is needed.
  std::string out(deflateBound(&stream, data.size()), '\0');
  // zlib's input pointer is not const in its default build, but deflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::string();
}

// True means that a readable HTTP reply came, whatever its status: a 500 is true too, so the
// caller has to look at reply->status. `gzipped` only adds the header; the body must already be
// compressed.
bool PostUpload(const UploadAddress& address, std::string_view content_type, std::string_view body, bool gzipped,
                HttpReply* reply, std::string* error) {
  Connection connection;
  if (!connection.Open(address, error)) return false;
  const bool default_port = address.port == (address.https ? 443 : 80);
  // Only a bracketed address can leave a colon in the host, so a colon is enough to tell IPv6.
  const bool ipv6 = address.host.find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + address.host + "]" : address.host;
  if (!default_port) host += ":" + std::to_string(address.port);
  // "Connection: close" is what lets ReceiveAll read to the end of the stream; on a connection
  // kept open it would wait until the receive timeout.
  std::string request = "POST " + address.target + " HTTP/1.1\r\nHost: " + host +
                        "\r\nUser-Agent: Brontile crash handler\r\nConnection: close\r\nContent-Type: " +
                        std::string(content_type) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (gzipped) request += "Content-Encoding: gzip\r\n";
  // The user info was percent-decoded when the address was parsed, and Base64 keeps any odd byte
  // in it from breaking the header line.
  if (!address.user_info.empty()) request += "Authorization: Basic " + base::Base64Encode(address.user_info) + "\r\n";
  request += "\r\n";
  if (!connection.Send(request, error) || !connection.Send(body, error)) return false;
  std::string bytes;
  if (!connection.ReceiveAll(&bytes, error)) return false;
  if (!ParseHttpReply(bytes, reply)) {
    *error = "the reply does not read as HTTP";
    return false;
  }
  return true;
}

}  // namespace runtime
