/*
 * Turns a numeric network result into its display text by scanning one constant table, falling
 * back to the number itself. It keeps no mutable state, so threads may call it at the same time.
 */
#include "net/base/net_errors.h"

namespace net {

std::string ErrorToString(int32_t code) {
  struct Name {
    int32_t code;
    // Stored without the "ERR_" part, which is added when the text is built; a new entry must
    // leave it out too.
    const char* name;
  };
  // The scan stops at the first match, so a code should have one entry; the order is otherwise
  // free. Enumerators that share a value share a name: kErrUncollapsedFirst and
  // kErrInternetDisconnected are both -106 and give "net::ERR_INTERNET_DISCONNECTED". Of the
  // certificate codes, NetError names only -200 to -202, so the others are entered as plain
  // numbers.
  static constexpr Name kNames[] = {
      {kOk, "OK"},
      {kErrPending, "IO_PENDING"},
      {kErrFailed, "FAILED"},
      {kErrAborted, "ABORTED"},
      {kErrInvalidArgument, "INVALID_ARGUMENT"},
      {kErrFileNotFound, "FILE_NOT_FOUND"},
      {kErrAccessDenied, "ACCESS_DENIED"},
      {kErrNotImplemented, "NOT_IMPLEMENTED"},
      {kErrInsufficientResources, "INSUFFICIENT_RESOURCES"},
      {kErrFileTooBig, "FILE_TOO_BIG"},
      {kErrTimedOut, "TIMED_OUT"},
      {kErrNoUsableServer, "NO_USABLE_SERVER"},
      {kErrNetworkChanged, "NETWORK_CHANGED"},
      {kErrContextShutDown, "CONTEXT_SHUT_DOWN"},
      {kErrConnectionClosed, "CONNECTION_CLOSED"},
      {kErrConnectionRefused, "CONNECTION_REFUSED"},
      {kErrConnectionReset, "CONNECTION_RESET"},
      {kErrInternetDisconnected, "INTERNET_DISCONNECTED"},
      {kErrNameNotResolved, "NAME_NOT_RESOLVED"},
      {kErrSslProtocolError, "SSL_PROTOCOL_ERROR"},
      {kErrTunnelConnectionFailed, "TUNNEL_CONNECTION_FAILED"},
      {kErrWebSocketUpgrade, "WEBSOCKET_UPGRADE"},
      {kErrSslVersionOrCipherMismatch, "SSL_VERSION_OR_CIPHER_MISMATCH"},
      {kErrProxyConnectionFailed, "PROXY_CONNECTION_FAILED"},
      {kErrSslPinnedKeyNotInCertChain, "SSL_PINNED_KEY_NOT_IN_CERT_CHAIN"},
      {-200, "CERT_COMMON_NAME_INVALID"},
      {-201, "CERT_DATE_INVALID"},
      {-202, "CERT_AUTHORITY_INVALID"},
      {-203, "CERT_CONTAINS_ERRORS"},
      {-204, "CERT_NO_REVOCATION_MECHANISM"},
      {-205, "CERT_UNABLE_TO_CHECK_REVOCATION"},
      {-206, "CERT_REVOKED"},
      {-207, "CERT_INVALID"},
      {-208, "CERT_WEAK_SIGNATURE_ALGORITHM"},
      {-210, "CERT_NON_UNIQUE_NAME"},
      {-211, "CERT_WEAK_KEY"},
      {-212, "CERT_NAME_CONSTRAINT_VIOLATION"},
      {-213, "CERT_VALIDITY_TOO_LONG"},
      {-214, "CERTIFICATE_TRANSPARENCY_REQUIRED"},
      {-215, "CERT_SYMANTEC_LEGACY"},
      {-217, "CERT_KNOWN_INTERCEPTION_BLOCKED"},
      {kErrInvalidUrl, "INVALID_URL"},
      {kErrUnknownUrlScheme, "UNKNOWN_URL_SCHEME"},
      {kErrTooManyRedirects, "TOO_MANY_REDIRECTS"},
      {kErrUnsafeRedirect, "UNSAFE_REDIRECT"},
      {kErrInvalidHttpResponse, "INVALID_HTTP_RESPONSE"},
      {kErrEmptyResponse, "EMPTY_RESPONSE"},
      {kErrResponseBodyTooLarge, "RESPONSE_BODY_TOO_LARGE"},
      {kErrResponseHeadersMultipleContentLength, "RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH"},
      {kErrCacheMiss, "CACHE_MISS"},
      {kErrTokenOperationFailed, "TOKEN_OPERATION_FAILED"},
      {kErrTokenOperationAnsweredLocally, "TOKEN_OPERATION_ANSWERED_LOCALLY"},
      {kErrRangeNotSatisfiable, "REQUEST_RANGE_NOT_SATISFIABLE"},
      {kErrDnsMalformedResponse, "DNS_MALFORMED_RESPONSE"},
      {kErrDnsServerRequiresTcp, "DNS_SERVER_REQUIRES_TCP"},
      {kErrDnsServerFailed, "DNS_SERVER_FAILED"},
      {kErrDnsTimedOut, "DNS_TIMED_OUT"},
      {kErrDnsCacheMiss, "DNS_CACHE_MISS"},
      {kErrDnsSearchEmpty, "DNS_SEARCH_EMPTY"},
      {kErrDnsSecureResolverHostnameNotResolved, "DNS_SECURE_RESOLVER_HOSTNAME_NOT_RESOLVED"},
  };
  // Success alone goes without "ERR_": 0 gives "net::OK", -7 gives "net::ERR_TIMED_OUT". Starting
  // from a std::string makes each + a string concatenation; two character pointers cannot be
  // added.
  for (const Name& entry : kNames)
    if (entry.code == code) return std::string("net::") + (code == kOk ? "" : "ERR_") + entry.name;
  // The minus sign stays in the text: kErrUncollapsedSecond has no entry and gives
  // "net::ERR_-809".
  return "net::ERR_" + std::to_string(code);
}

}  // namespace net
