/*
 * Reduces URLs and size texts to small values, then judges a bidding group by them. URL tests go
 * through OriginOfUrl and compare origins, not URL text. IsValidBiddingGroup runs the URL, ad and
 * size tests and ends with the size estimate, which counts both ad lists through GroupAdSize.
 * AdKey joins the same fields into one text but validates nothing. The functions share no state,
 * so a failure shows only in the result: false, an empty optional or a zero dimension.
 */
#include "render_common/bidding_group.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "net/base/url_host.h"

namespace render_common {

namespace {

constexpr std::string_view kAdKeySeparator = "\n";
constexpr std::string_view kFirstIdLabel = "bidding-ad.first-id-key";
constexpr std::string_view kSecondIdLabel = "ad.second-key:";
constexpr std::string_view kNameLabel = "ad.name-key";
static_assert(kAdKeySeparator.size() == 1 && kFirstIdLabel.size() == 23 && kSecondIdLabel.size() == 14 &&
              kNameLabel.size() == 11);
constexpr size_t kMaxAdSizeText = 64;
constexpr size_t kMaxShortId = 12;
constexpr size_t kMaxAdOrigins = 10;

bool IsHttps(const AdOrigin& origin) { return origin.scheme == "https"; }

// An HTTPS URL of the owner's origin.
bool PassesOwnerUrlTest(const AdOrigin& owner, const std::string& url) {
  const std::optional<AdOrigin> origin = OriginOfUrl(url);
  return origin && IsHttps(*origin) && *origin == owner;
}

// An HTTPS URL.
bool PassesAdUrlTest(const std::string& url) {
  const std::optional<AdOrigin> origin = OriginOfUrl(url);
  return origin && IsHttps(*origin);
}

// A '?' counts only ahead of the fragment: "/a#b?c" has no query, while "/a?" has one, since a
// missing '#' gives npos, which is above any position. A URL that does not parse also yields
// false, so the caller must have refused such URLs first.
bool HasQuery(const std::string& url) {
  const std::optional<net::ParsedUrl> parsed = net::ParseUrl(url);
  if (!parsed) return false;
  const std::string& rest = parsed->rest;
  const size_t question = rest.find('?');
  return question != std::string::npos && question < rest.find('#');
}

// A positive, finite size of a known unit.
bool PassesSizeTest(const AdDimension& size) {
  return size.unit != kAdSizeInvalid && std::isfinite(size.value) && size.value > 0;
}

bool PassesAdRules(const GroupAd& ad, const BiddingGroup& group) {
  if (!PassesAdUrlTest(ad.url)) return false;
  if (ad.size_group) {
    // A named size group must exist in the group itself; a present but empty name is refused, not
    // taken as absent.
    if (ad.size_group->empty() || !group.size_groups || group.size_groups->count(*ad.size_group) == 0) return false;
  }
  return !ad.short_id || ad.short_id->size() <= kMaxShortId;
}

uint64_t Length(const std::optional<std::string>& text) { return text ? text->size() : 0; }

}  // namespace

std::string AdOrigin::Serialize() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::optional<AdOrigin> OriginOfUrl(std::string_view url) {
  const std::optional<net::ParsedUrl> parsed = net::ParseUrl(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  AdOrigin origin{parsed->scheme, parsed->host, parsed->port};
  // The scheme's own port is not part of the origin's text.
  if ((origin.scheme == "https" && origin.port == 443) || (origin.scheme == "http" && origin.port == 80))
    origin.port.reset();
  return origin;
}

// Digits are needed on both sides of a point, so ".5" and "5." give (0, 0). The unit must touch
// the number: "12.5px" gives 12.5 pixels, but in "10 px" the unit is empty and the leftover "px"
// fails the end check. "10em" keeps its number with the invalid unit, which the size test later
// refuses.
AdDimension ParseAdSizeText(std::string_view text) {
  if (text.size() > kMaxAdSizeText) return {};
  size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  skip_blanks();
  const size_t number_begin = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == number_begin) return {};
  if (i < text.size() && text[i] == '.') {
    const size_t fraction = ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == fraction) return {};
  }
  const std::string_view number = text.substr(number_begin, i - number_begin);
  const size_t unit_begin = i;
  while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
  const std::string_view unit = text.substr(unit_begin, i - unit_begin);
  skip_blanks();
  if (i != text.size()) return {};
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return {};
  if (unit.empty() || unit == "px") return {value, kAdSizePixels};
  if (unit == "sw") return {value, kAdSizeScreenWidth};
  if (unit == "sh") return {value, kAdSizeScreenHeight};
  return {value, kAdSizeInvalid};
}

// An absent text matches anything, so this is not an equivalence: "a" and "b" both match an absent
// text but not each other.
bool OptionalStringsMatch(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return !a || !b || *a == *b;
}

bool OptionalStringsEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Both have the same presence by now, so testing one is enough before reading the two.
  return !a || *a == *b;
}

uint64_t GroupAdSize(const GroupAd& ad) {
  uint64_t size = ad.url.size() + Length(ad.size_group) + Length(ad.extra) + Length(ad.second_id) +
                  Length(ad.first_id) + Length(ad.short_id);
  if (ad.origins)
    for (const AdOrigin& origin : *ad.origins) size += origin.Serialize().size();
  return size;
}

uint64_t BiddingGroupSize(const BiddingGroup& group) {
  uint64_t size = group.owner.Serialize().size() + group.name.size() + 13;
  for (const auto* list : {&group.first_priorities, &group.second_priorities})
    if (*list)
      for (const auto& [key, value] : **list) size += key.size() + 8;
  if (group.origin_flags)
    for (const auto& [origin, flags] : *group.origin_flags) size += origin.Serialize().size() + 4;
  size += 4 + Length(group.first_url);
  size += Length(group.second_url) + Length(group.third_url) + Length(group.fourth_url);
  if (group.keys)
    for (const std::string& key : *group.keys) size += key.size();
  size += Length(group.user_text);
  for (const auto* ads : {&group.ads, &group.secondary_ads})
    if (*ads)
      for (const GroupAd& ad : **ads) size += GroupAdSize(ad);
  if (group.ad_sizes)
    for (const auto& [name, dimension] : *group.ad_sizes) size += name.size() + 24;
  if (group.size_groups)
    for (const auto& [name, members] : *group.size_groups) {
      size += name.size();
      for (const std::string& member : members) size += member.size();
    }
  if (group.key) size += 32;
  size += 4;
  if (group.last_origin) size += group.last_origin->Serialize().size();
  return size;
}

bool IsValidBiddingGroup(const BiddingGroup& group) {
  if (!IsHttps(group.owner) || !std::isfinite(group.priority)) return false;
  if (group.origin_flags)
    for (const auto& [origin, flags] : *group.origin_flags)
      if (!IsHttps(origin)) return false;
  if (group.mode > 2) return false;
  for (const auto* url : {&group.first_url, &group.second_url, &group.third_url, &group.fourth_url})
    if (*url && !PassesOwnerUrlTest(group.owner, **url)) return false;
  // The loop above has already refused a URL that does not parse, which HasQuery would report as
  // having no query.
  if (group.fourth_url && HasQuery(*group.fourth_url)) return false;
  if (group.ads)
    for (const GroupAd& ad : *group.ads) {
      if (!PassesAdRules(ad, group)) return false;
      if (ad.origins) {
        if (ad.origins->size() > kMaxAdOrigins) return false;
        for (const AdOrigin& origin : *ad.origins)
          if (!IsHttps(origin)) return false;
      }
    }
  // Secondary ads share the common ad rules but may not carry either id or an origin list, even an
  // empty one.
  if (group.secondary_ads)
    for (const GroupAd& ad : *group.secondary_ads)
      if (!PassesAdRules(ad, group) || ad.first_id || ad.second_id || ad.origins) return false;
  if (group.ad_sizes)
    for (const auto& [name, size] : *group.ad_sizes)
      if (name.empty() || !PassesSizeTest(size)) return false;
  // Size groups refer to ad sizes by name, so each member must be a key of that map; even an empty
  // map of size groups needs the ad sizes to be present.
  if (group.size_groups) {
    if (!group.ad_sizes) return false;
    for (const auto& [name, members] : *group.size_groups) {
      if (name.empty()) return false;
      for (const std::string& member : members)
        if (member.empty() || group.ad_sizes->count(member) == 0) return false;
    }
  }
  // Presence alone decides here: a key excludes an ad list even when that list is empty.
  if (group.key && (group.ads || group.third_url)) return false;
  if (group.last_origin && !IsHttps(*group.last_origin)) return false;
  // The limit is exclusive: an estimate of exactly 1048576 is refused.
  return BiddingGroupSize(group) < kMaxBiddingGroupSize;
}

std::string AdKey(const BiddingGroup& group, const GroupAd& ad) {
  std::string middle = group.owner.Serialize();
  middle += kAdKeySeparator;
  if (group.first_url) middle += *group.first_url;
  middle += kAdKeySeparator;
  middle += ad.url;
  middle += kAdKeySeparator;
  if (ad.first_id) return std::string(kFirstIdLabel) + middle + *ad.first_id;
  if (ad.second_id) return std::string(kSecondIdLabel) + middle + *ad.second_id;
  return std::string(kNameLabel) + middle + group.name;
}

bool IsValidSellerUrl(const AdOrigin& seller, std::string_view url) {
  const std::optional<AdOrigin> origin = OriginOfUrl(url);
  return origin && IsHttps(*origin) && *origin == seller;
}

}  // namespace render_common
