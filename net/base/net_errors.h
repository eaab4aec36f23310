// Results of network operations: 0 for success, negative codes for failures. These are the only
// definitions of the codes; every part of the network stack returns them as signed 32-bit values.
#ifndef BRONTILE_NET_BASE_NET_ERRORS_H_
#define BRONTILE_NET_BASE_NET_ERRORS_H_

#include <cstdint>
#include <string>

namespace net {

enum NetError : int32_t {
  kOk = 0,
  // The operation goes on; its completion arrives through the callback.
  kErrPending = -1,
  kErrFailed = -2,
  kErrAborted = -3,
  kErrInvalidArgument = -4,
  // The file or directory the URL names does not exist.
  kErrFileNotFound = -6,
  // The resource is larger than what may hold it (a page's document or script over its limit).
  kErrFileTooBig = -8,
  // The resource exists but may not be read (also: a path that would leave its root).
  kErrAccessDenied = -10,
  // The operation is not supported (also: a handler that gave a load no answer).
  kErrNotImplemented = -11,
  // Memory, descriptors or another resource ran out (also: a data pipe that cannot be made).
  kErrInsufficientResources = -12,
  // An operation (a connection, a whole transfer) ran out of time.
  kErrTimedOut = -7,
  // No server could be used for the request.
  kErrNoUsableServer = -20,
  // The network or its DNS configuration changed while the operation ran.
  kErrNetworkChanged = -21,
  // The lookup context has shut down.
  kErrContextShutDown = -26,
  // The peer closed the connection before the exchange was complete.
  kErrConnectionClosed = -100,
  kErrConnectionReset = -101,
  // The peer refused the connection (or, for UDP, its port is closed).
  kErrConnectionRefused = -102,
  // The host name does not resolve; also for invalid, empty and over-long names.
  kErrNameNotResolved = -105,
  // The TLS handshake failed (or the peer broke the protocol).
  kErrSslProtocolError = -107,
  // A proxy tunnel (CONNECT) could not be set up.
  kErrTunnelConnectionFailed = -111,
  // No TLS version or cipher both sides accept.
  kErrSslVersionOrCipherMismatch = -113,
  // No proxy of the list could be reached.
  kErrProxyConnectionFailed = -130,
  // The server's verified chain does not satisfy its host's public-key pins.
  kErrSslPinnedKeyNotInCertChain = -150,
  // A WebSocket's opening handshake ended with the upgrade: the connection went on to its page.
  kErrWebSocketUpgrade = -173,
  // Certificate verification: the name does not match, the date is outside its validity, the
  // issuer is not trusted.
  kErrCertCommonNameInvalid = -200,
  kErrCertDateInvalid = -201,
  kErrCertAuthorityInvalid = -202,
  // Two codes that the error collapsing of lookups passes through unchanged.
  kErrUncollapsedFirst = -106,
  // The network is cut off (a session's profile says so).
  kErrInternetDisconnected = -106,
  // The URL cannot be parsed or names no loader.
  kErrInvalidUrl = -300,
  // A load was redirected more often than it may be.
  kErrUnknownUrlScheme = -302,
  kErrTooManyRedirects = -310,
  // A redirect to a URL the load may not go on to (another scheme than the network's).
  kErrUnsafeRedirect = -311,
  // The response is not HTTP, or its head is malformed.
  kErrInvalidHttpResponse = -320,
  // The server closed the connection without sending anything.
  kErrEmptyResponse = -324,
  // A Range header that is malformed, asks for several ranges or lies outside the resource.
  kErrRangeNotSatisfiable = -328,
  // The response body is larger than the request allows.
  kErrResponseBodyTooLarge = -329,
  // The response head names two different Content-Length values.
  kErrResponseHeadersMultipleContentLength = -349,
  // The load may only be answered from a cache, and no cache holds it.
  kErrCacheMiss = -400,
  // A request's token operation failed (its status tells why); the request did not go on.
  kErrTokenOperationFailed = -506,
  // A request's token operation was answered from stored state: the request was not sent.
  kErrTokenOperationAnsweredLocally = -507,
  kErrDnsMalformedResponse = -800,
  // A UDP reply was truncated: ask again over TCP (internal to the DNS client).
  kErrDnsServerRequiresTcp = -801,
  kErrDnsServerFailed = -802,
  // No server answered within the fallback periods.
  kErrDnsTimedOut = -803,
  // Nothing local answered the lookup; the remaining tasks go on (internal).
  kErrDnsCacheMiss = -804,
  kErrDnsSearchEmpty = -805,
  // The DNS-over-HTTPS server's own host name did not resolve.
  kErrDnsSecureResolverHostnameNotResolved = -808,
  kErrUncollapsedSecond = -809,
};

// The text of a code as scripts and logs show it: "net::OK", "net::ERR_FAILED", ...;
// "net::ERR_<code>" for a code without a name.
std::string ErrorToString(int32_t code);

}  // namespace net

#endif  // BRONTILE_NET_BASE_NET_ERRORS_H_
