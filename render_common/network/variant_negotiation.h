// Whether a stored response fits a request, and which of several fits it best, by the request
// headers it was negotiated on. A response lists its negotiation axes with their available values
// in the "variants" header (a structured-field list of inner lists, each "(header value...)") and
// names the values it was chosen for in the "variant-key" header (a list of inner lists of one
// value per axis). Three request headers can be negotiated: "accept" (media types),
// "accept-encoding" and "accept-language", each with quality values. Malformed input never
// matches; nothing is reported.
#ifndef BRONTILE_RENDER_COMMON_NETWORK_VARIANT_NEGOTIATION_H_
#define BRONTILE_RENDER_COMMON_NETWORK_VARIANT_NEGOTIATION_H_

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace render_common {

inline constexpr char kVariantsHeader[] = "variants";
inline constexpr char kVariantKeyHeader[] = "variant-key";
inline constexpr char kAcceptHeader[] = "accept";
inline constexpr char kAcceptEncodingHeader[] = "accept-encoding";
inline constexpr char kAcceptLanguageHeader[] = "accept-language";

// Request headers as the network layer keeps them; names are read without regard to ASCII case.
using RequestHeaderList = std::span<const std::pair<std::string, std::string>>;
// Response headers by name (looked up without regard to ASCII case).
using ResponseHeaderMap = std::map<std::string, std::string>;

struct VariantAxis {
  std::string header_name;
  std::vector<std::string> available_values;
  bool operator==(const VariantAxis&) const = default;
};

struct WeightedPreference {
  std::string value;
  double weight = 1.0;
  bool operator==(const WeightedPreference&) const = default;
};

// Ranks the available values of one axis by a request header's value (none: the header is absent),
// best first.
class HeaderNegotiator {
 public:
  virtual ~HeaderNegotiator() = default;
  virtual void Negotiate(const std::vector<std::string>& available, const std::optional<std::string>& request_value,
                         std::vector<std::string>* out) const = 0;
};

// Media ranges: every (preference, matching available type) pair in order; the first available
// value when nothing matches.
class MediaTypeNegotiator : public HeaderNegotiator {
 public:
  void Negotiate(const std::vector<std::string>& available, const std::optional<std::string>& request_value,
                 std::vector<std::string>* out) const override;
};

// Content codings: "identity" is always acceptable unless the request names it (then it stands at
// its weight; with q=0 it is ranked again last). No default beyond that.
class EncodingNegotiator : public HeaderNegotiator {
 public:
  void Negotiate(const std::vector<std::string>& available, const std::optional<std::string>& request_value,
                 std::vector<std::string>* out) const override;
};

// Language ranges: equal or a prefix followed by "-" (ASCII case ignored), "*" all; the first
// available value when nothing matches.
class LanguageNegotiator : public HeaderNegotiator {
 public:
  void Negotiate(const std::vector<std::string>& available, const std::optional<std::string>& request_value,
                 std::vector<std::string>* out) const override;
};

// The negotiator of a lower-case header name; none for a header that cannot be negotiated.
std::unique_ptr<HeaderNegotiator> MakeHeaderNegotiator(std::string_view lower_case_name);

// A header's comma-separated entries with their quality values, highest first (stable); entries of
// weight 0 are dropped, a q outside [0, 1] or no number is ignored, other parameters stay in the
// value as ";name=value".
std::vector<WeightedPreference> ParseWeightedPreferences(const std::optional<std::string>& value);

std::optional<std::vector<VariantAxis>> ParseVariantsHeader(std::string_view text);
// The keys of a variant-key value, each exactly `axis_count` values; nothing when malformed.
std::optional<std::vector<std::vector<std::string>>> ParseVariantKey(std::string_view text, size_t axis_count);
// One ranked list per axis that has a negotiator, in axis order.
std::vector<std::vector<std::string>> RankAvailableValues(const std::vector<VariantAxis>& axes,
                                                          RequestHeaderList request_headers);

bool RequestMatchesVariantKey(RequestHeaderList request_headers, const ResponseHeaderMap& response_headers);
// The position in `variant_keys` of the best fitting variant-key value; variant_keys.size() when
// none fits.
size_t PickBestVariantKey(RequestHeaderList request_headers, std::string_view variants,
                          const std::vector<std::string>& variant_keys);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_NETWORK_VARIANT_NEGOTIATION_H_
