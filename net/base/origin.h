// A web origin: a scheme, host and port tuple, or an opaque origin that is equal only to itself
// (and its copies) and serialises as "null". Made from a URL as the URL standard does: the special
// network schemes give a tuple (a default port dropped), a blob URL gives its inner URL's origin
// when that is HTTP or HTTPS, every other URL an opaque origin.
#ifndef BRONTILE_NET_BASE_ORIGIN_H_
#define BRONTILE_NET_BASE_ORIGIN_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/base/url.h"

namespace net {

class Origin {
 public:
  // A fresh opaque origin.
  Origin();

  static Origin Create(const Url& url);
  static Origin Create(std::string_view url_text);
  // A tuple origin; nothing when the scheme is not one of the network schemes or the host is not
  // a valid host. A port equal to the scheme's default is dropped.
  static std::optional<Origin> FromTuple(std::string_view scheme, std::string_view host,
                                         std::optional<uint16_t> port);
  // Reads a serialisation back: "null" gives a fresh opaque origin, "scheme://host[:port]" a
  // tuple; anything else nothing.
  static std::optional<Origin> FromSerialized(std::string_view text);
  // Whether FromSerialized reads `text` back, without making the origin: a canonical
  // serialisation with a plain host name (what our writers write) is decided without a URL
  // parse, anything else by FromSerialized itself.
  static bool IsSerialization(std::string_view text);
  // An opaque origin with a given nonce: equal to every other one made with that nonce (stored
  // keys and messages carry opaque origins this way).
  static Origin CreateOpaque(std::pair<uint64_t, uint64_t> nonce);

  bool opaque() const { return opaque_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  // The effective port (the scheme's default when the URL gave none); 0 for an opaque origin.
  uint16_t port() const { return port_; }
  std::pair<uint64_t, uint64_t> nonce() const { return nonce_; }

  // "scheme://host[:port]", the port only when it is not the scheme's default; "null" when opaque.
  std::string Serialize() const;

  // Tuples compare by scheme, host and port; an opaque origin equals only its copies.
  bool IsSameOriginWith(const Origin& other) const { return *this == other; }
  bool operator==(const Origin& other) const;
  // Opaque origins sort before tuples, among themselves by nonce.
  std::strong_ordering operator<=>(const Origin& other) const;

 private:
  // A tuple origin to be filled in: no nonce is drawn for it.
  struct TupleTag {};
  explicit Origin(TupleTag) : opaque_(false) {}
  // The tuple of a serialisation in its canonical form with a plain host name, read without a
  // URL parse; nothing for any other text, which may still read through the parse.
  static std::optional<Origin> FromPlainSerialization(std::string_view text);

  bool opaque_ = true;
  std::string scheme_;
  std::string host_;
  uint16_t port_ = 0;
  std::pair<uint64_t, uint64_t> nonce_{0, 0};
};

// The default port of a network scheme, or nothing for another scheme.
std::optional<uint16_t> DefaultPortOfScheme(std::string_view scheme);

}  // namespace net

#endif  // BRONTILE_NET_BASE_ORIGIN_H_
