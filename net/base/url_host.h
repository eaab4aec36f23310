// Host canonicalisation and a small URL parser for the network stack's needs: host names are
// lower-cased and percent-decoded, IPv4 hosts in any of the URL standard's numeric forms become
// dotted quads, bracketed IPv6 hosts are printed in their compressed form. Internationalised
// (non-ASCII) host names are not converted and count as broken.
#ifndef BRONTILE_NET_BASE_URL_HOST_H_
#define BRONTILE_NET_BASE_URL_HOST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

enum class HostKind {
  kName,    // an ordinary host name
  kIPv4,
  kIPv6,
  kBroken,  // not a valid host
};

struct CanonicalHost {
  std::string text;  // the canonical form; meaningless when broken
  HostKind kind = HostKind::kBroken;
};

CanonicalHost CanonicalizeHost(std::string_view host);

// Whether `host` is a name that CanonicalizeHost returns unchanged, told without decoding it:
// lower-case letters, digits, "-", "_" and dots, not starting with a dot, and a last label (one
// trailing dot aside) that starts with a letter, "-" or "_", so that it never reads as an IPv4
// address. False says nothing: such a host may still be canonical.
bool IsPlainHostName(std::string_view host);

struct ParsedUrl {
  std::string scheme;           // lower case, without the colon
  std::string host;             // canonical; empty for schemes without an authority
  std::optional<uint16_t> port; // absent when the URL gives none
  std::string rest;             // path, query and fragment as written
};

// Parses an absolute URL. Special schemes (http, https, ws, wss, ftp) must carry a valid host; a
// file URL's host is empty unless one follows exactly two slashes, and "localhost" reads as empty.
// Returns nothing for a URL that is not valid.
std::optional<ParsedUrl> ParseUrl(std::string_view url);

}  // namespace net

#endif  // BRONTILE_NET_BASE_URL_HOST_H_
