// The origins that may take part in token issuance and redemption: an "https" origin, or an "http"
// one whose host is the local machine (a potentially trustworthy origin).
#ifndef BRONTILE_NET_TOKENS_SUITABLE_TOKEN_ORIGIN_H_
#define BRONTILE_NET_TOKENS_SUITABLE_TOKEN_ORIGIN_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

class SuitableTokenOrigin {
 public:
  // The origin of `url` when it is suitable; nothing otherwise.
  static std::optional<SuitableTokenOrigin> Create(std::string_view url);

  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  // "scheme://host", with ":port" when the port is not the scheme's default.
  std::string Serialize() const;

  auto operator<=>(const SuitableTokenOrigin&) const = default;
  bool operator==(const SuitableTokenOrigin&) const = default;

 private:
  SuitableTokenOrigin(std::string scheme, std::string host, uint16_t port)
      : scheme_(std::move(scheme)), host_(std::move(host)), port_(port) {}

  std::string scheme_;
  std::string host_;
  uint16_t port_ = 0;
};

inline std::optional<SuitableTokenOrigin> MakeSuitableTokenOrigin(std::string_view url) {
  return SuitableTokenOrigin::Create(url);
}

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_SUITABLE_TOKEN_ORIGIN_H_
