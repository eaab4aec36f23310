// A buyer's group of ads for on-device auctions (`BiddingGroup` with its `GroupAd` entries): the
// parsing of ad-size texts, the group's size estimate and validity rules, the key text of an ad,
// and the seller URL test of an auction.
#ifndef BRONTILE_RENDER_COMMON_BIDDING_GROUP_H_
#define BRONTILE_RENDER_COMMON_BIDDING_GROUP_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace render_common {

// A scheme, host and port; its serialisation is "scheme://host[:port]".
struct AdOrigin {
  std::string scheme;
  std::string host;
  std::optional<uint16_t> port;
  std::string Serialize() const;
  bool operator==(const AdOrigin&) const = default;
  auto operator<=>(const AdOrigin&) const = default;
};

// The origin of an absolute URL; nothing for a URL that does not parse.
std::optional<AdOrigin> OriginOfUrl(std::string_view url);

enum AdSizeUnit : int32_t { kAdSizeInvalid = 0, kAdSizePixels = 1, kAdSizeScreenWidth = 2, kAdSizeScreenHeight = 3 };

struct AdDimension {
  double value = 0;
  int32_t unit = kAdSizeInvalid;
  bool operator==(const AdDimension&) const = default;
};

struct GroupAd {
  std::string url;
  std::optional<std::string> size_group;
  std::optional<std::string> extra;
  std::optional<std::string> second_id;
  std::optional<std::string> first_id;
  std::optional<std::string> short_id;  // at most 12 characters
  std::optional<std::vector<AdOrigin>> origins;  // at most 10, each HTTPS
};

struct BiddingGroup {
  AdOrigin owner;
  std::string name;
  double priority = 0;
  std::optional<std::vector<std::pair<std::string, double>>> first_priorities;
  std::optional<std::vector<std::pair<std::string, double>>> second_priorities;
  std::optional<std::map<AdOrigin, uint32_t>> origin_flags;
  int32_t mode = 0;
  std::optional<std::string> first_url;
  std::optional<std::string> second_url;
  std::optional<std::string> third_url;
  std::optional<std::string> fourth_url;  // without a query
  std::optional<std::vector<std::string>> keys;
  std::optional<std::string> user_text;
  std::optional<std::vector<GroupAd>> ads;
  std::optional<std::vector<GroupAd>> secondary_ads;
  std::optional<std::map<std::string, AdDimension>> ad_sizes;
  std::optional<std::map<std::string, std::vector<std::string>>> size_groups;
  std::optional<std::array<uint8_t, 32>> key;
  std::optional<AdOrigin> last_origin;
};

// "<number>[<unit>]" with blanks around: a decimal number (digits, an optional fraction) and a unit
// of letters, "px" (or none) pixels, "sw" screen width, "sh" screen height, any other unit 0 with
// the number. Text that is not of this form, or longer than 64 characters, is (0, 0).
AdDimension ParseAdSizeText(std::string_view text);

// Either absent, or equal texts.
bool OptionalStringsMatch(const std::optional<std::string>& a, const std::optional<std::string>& b);
// Both absent, or both present and equal.
bool OptionalStringsEqual(const std::optional<std::string>& a, const std::optional<std::string>& b);

// Bytes the ad and the group take, estimated from their texts.
uint64_t GroupAdSize(const GroupAd& ad);
uint64_t BiddingGroupSize(const BiddingGroup& group);
inline constexpr uint64_t kMaxBiddingGroupSize = 0x100000;
bool IsValidBiddingGroup(const BiddingGroup& group);

// The ad's key: a label, then the owner, the first URL and the ad URL each ended by a separator,
// then the ad's first id, its second id, or the group's name (the first present, each with its
// own label).
std::string AdKey(const BiddingGroup& group, const GroupAd& ad);

// The URL is HTTPS and of the seller's origin.
bool IsValidSellerUrl(const AdOrigin& seller, std::string_view url);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_BIDDING_GROUP_H_
