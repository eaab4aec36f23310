/*
 * Matches requests to stored responses by negotiated header values. RequestMatchesVariantKey tests
 * one response and PickBestVariantKey chooses among several; both parse the axes, have
 * RankAvailableValues order each axis's values through the negotiator for its header, and then
 * look up the key values in those rankings. Axis i, ranking i and key value i belong together, so
 * both check that no axis was left out of the ranking before they index by axis. Parsing failures
 * travel up as empty optionals and end as "no match".
 */
#include "render_common/network/variant_negotiation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "net/http/structured_fields.h"

namespace render_common {

namespace {

namespace sh = net::structured_headers;

// Changes only A to Z, whatever the locale, so other bytes pass through as they are.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAsciiText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool IsHttpSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimHttpSpace(std::string_view text) {
  while (!text.empty() && IsHttpSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsHttpSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Splits at `delimiter` outside double quotes (a backslash escapes inside them); pieces trimmed.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view text, char delimiter) {
  // The pieces are views into `text` and are valid only as long as its storage. Splitting
  // a;b="x;y" at ";" gives a and b="x;y".
  std::vector<std::string_view> pieces;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Skips the escaped character, so that \" does not end the quoted run.
      if (c == '\\' && i + 1 < text.size()) {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == delimiter) {
      pieces.push_back(TrimHttpSpace(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  // The last piece is added even when empty, so the result has at least one element;
  // MatchesMediaRange relies on this when it reads element 0. After an unclosed quote, the rest of
  // the text ends up in this piece.
  pieces.push_back(TrimHttpSpace(text.substr(start)));
  return pieces;
}

// Text that lacks a quote at either end is returned unchanged.
std::string Unquote(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  std::string out;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    // The bound leaves out the closing quote: a backslash directly before it has nothing to escape
    // and is kept as a character.
    if (text[i] == '\\' && i + 2 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

std::optional<double> StringToDouble(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number, so "0.5x" gives nothing instead of 0.5.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Returns a pointer into the caller's headers, or null. When a name is repeated, the first entry
// wins.
const std::string* FindHeader(RequestHeaderList headers, std::string_view name) {
  for (const auto& [header_name, value] : headers)
    if (EqualsIgnoringAsciiCase(header_name, name)) return &value;
  return nullptr;
}

const std::string* FindResponseHeader(const ResponseHeaderMap& headers, std::string_view name) {
  // The exact name is tried first by map lookup; only when that fails are the entries scanned for
  // another spelling.
  if (auto it = headers.find(std::string(name)); it != headers.end()) return &it->second;
  for (const auto& [header_name, value] : headers)
    if (EqualsIgnoringAsciiCase(header_name, name)) return &value;
  return nullptr;
}

// A media range against a media type: "*" and "*/*" take every type, "type/*" every subtype of the
// type; the range's parameters must all be among the type's. ASCII case is ignored.
bool MatchesMediaRange(std::string_view range, std::string_view type) {
  std::vector<std::string_view> range_parts = SplitOutsideQuotes(range, ';');
  std::vector<std::string_view> type_parts = SplitOutsideQuotes(type, ';');
  const std::string range_base = LowerAsciiText(range_parts[0]);
  const std::string type_base = LowerAsciiText(type_parts[0]);
  if (range_base.empty() || type_base.empty()) return false;
  bool base_matches = false;
  if (range_base == "*" || range_base == "*/*") {
    base_matches = true;
  } else if (range_base.size() > 2 && range_base.ends_with("/*")) {
    base_matches = type_base.starts_with(range_base.substr(0, range_base.size() - 1));
  } else {
    base_matches = range_base == type_base;
  }
  if (!base_matches) return false;
  for (size_t i = 1; i < range_parts.size(); ++i) {
    // Doubled or trailing semicolons leave empty pieces, which demand nothing.
    if (range_parts[i].empty()) continue;
    // Only the range's parameters are required. "text/html" takes "text/html;level=1", but the
    // reverse fails.
    const bool present = std::any_of(type_parts.begin() + 1, type_parts.end(), [&](std::string_view part) {
      return EqualsIgnoringAsciiCase(part, range_parts[i]);
    });
    if (!present) return false;
  }
  return true;
}

// Whether `available` starts with `range` followed by "-", ASCII case ignored.
bool IsLanguagePrefix(std::string_view range, std::string_view available) {
  // The size test must come first, since it makes the index valid. Range "en" takes "en-US" but
  // not "eng".
  return available.size() > range.size() && available[range.size()] == '-' &&
         EqualsIgnoringAsciiCase(available.substr(0, range.size()), range);
}

}  // namespace

// "gzip;q=0.5, br" gives br at 1 and then gzip at 0.5. "text/html;level=1;q=0.8" gives the value
// "text/html;level=1" at 0.8. An absent header gives an empty list, which the negotiators treat as
// no preference at all.
std::vector<WeightedPreference> ParseWeightedPreferences(const std::optional<std::string>& value) {
  std::vector<WeightedPreference> preferences;
  if (!value) return preferences;
  for (std::string_view element : SplitOutsideQuotes(*value, ',')) {
    if (element.empty()) continue;
    std::optional<WeightedPreference> entry;
    for (std::string_view pair : SplitOutsideQuotes(element, ';')) {
      const size_t equals = pair.find('=');
      // Without "=", `equals` is npos and the whole piece is the name.
      const std::string_view name = TrimHttpSpace(pair.substr(0, equals));
      if (name.empty()) continue;
      const std::string pair_value =
          equals == std::string_view::npos ? std::string() : Unquote(TrimHttpSpace(pair.substr(equals + 1)));
      // The first piece with a name opens the entry at full weight; later pieces are its
      // parameters.
      if (!entry) {
        entry = WeightedPreference{std::string(name), 1.0};
        continue;
      }
      if (name.size() == 1 && LowerAscii(name[0]) == 'q') {
        const std::optional<double> q = StringToDouble(pair_value);
        // A value that fails this test leaves the weight as it was. The comparisons are also false
        // for NaN, which from_chars can produce from "nan".
        if (q && *q >= 0 && *q <= 1) entry->weight = *q;
      } else {
        entry->value += ";" + std::string(name) + "=" + pair_value;
      }
    }
    // An entry holding nothing but semicolons never opened and is skipped here too.
    if (entry && entry->weight != 0) preferences.push_back(std::move(*entry));
  }
  // Stability matters: entries of equal weight keep the order in which the request listed them.
  std::stable_sort(preferences.begin(), preferences.end(),
                   [](const WeightedPreference& a, const WeightedPreference& b) { return a.weight > b.weight; });
  return preferences;
}

void MediaTypeNegotiator::Negotiate(const std::vector<std::string>& available,
                                    const std::optional<std::string>& request_value,
                                    std::vector<std::string>* out) const {
  // Results are appended, so the fallback below must ask whether this call added anything, not
  // whether `out` is empty.
  const size_t start = out->size();
  for (const WeightedPreference& preference : ParseWeightedPreferences(request_value))
    for (const std::string& type : available)
      if (MatchesMediaRange(preference.value, type)) out->push_back(type);
  if (out->size() == start && !available.empty()) out->push_back(available.front());
}

// With gzip and br available, "br, gzip;q=0.5" gives br, gzip, identity. Identity is added even
// when `available` does not list it.
void EncodingNegotiator::Negotiate(const std::vector<std::string>& available,
                                   const std::optional<std::string>& request_value,
                                   std::vector<std::string>* out) const {
  constexpr std::string_view kIdentity = "identity";
  std::vector<WeightedPreference> preferences = ParseWeightedPreferences(request_value);
  // A request that names identity at q=0 has had that entry dropped, so identity comes again
  // last, the least preferred.
  if (std::none_of(preferences.begin(), preferences.end(),
                   [&](const WeightedPreference& preference) { return preference.value == kIdentity; }))
    preferences.push_back({std::string(kIdentity), 0});
  for (const WeightedPreference& preference : preferences) {
    if (preference.value == kIdentity) {
      out->push_back(std::string(kIdentity));
      continue;
    }
    // The spelling from `available` is what goes out, not the request's, because key values are
    // later compared with the ranking exactly.
    auto it = std::find_if(available.begin(), available.end(),
                           [&](const std::string& coding) { return EqualsIgnoringAsciiCase(coding, preference.value); });
    if (it != available.end()) out->push_back(*it);
  }
}

// With en-US, fr and en available, the preference "en" gives en-US and then en: within one
// preference the available order holds, and an exact match is not moved ahead of a prefix match.
void LanguageNegotiator::Negotiate(const std::vector<std::string>& available,
                                   const std::optional<std::string>& request_value,
                                   std::vector<std::string>* out) const {
  const size_t start = out->size();
  for (const WeightedPreference& preference : ParseWeightedPreferences(request_value)) {
    // The wildcard adds all languages, including ones an earlier preference already added; the
    // earlier position is the one that counts.
    if (preference.value == "*") {
      out->insert(out->end(), available.begin(), available.end());
      continue;
    }
    for (const std::string& language : available)
      if (EqualsIgnoringAsciiCase(language, preference.value) || IsLanguagePrefix(preference.value, language))
        out->push_back(language);
  }
  if (out->size() == start && !available.empty()) out->push_back(available.front());
}

// Names are compared exactly, so the caller must lower them first, as RankAvailableValues does.
std::unique_ptr<HeaderNegotiator> MakeHeaderNegotiator(std::string_view lower_case_name) {
  if (lower_case_name == kAcceptHeader) return std::make_unique<MediaTypeNegotiator>();
  if (lower_case_name == kAcceptEncodingHeader) return std::make_unique<EncodingNegotiator>();
  if (lower_case_name == kAcceptLanguageHeader) return std::make_unique<LanguageNegotiator>();
  return nullptr;
}

// The first item of each inner list is the header name and the rest are its values:
// (accept-encoding gzip br) is one axis with two values. A single item that is neither string nor
// token rejects the whole header, not just its axis.
std::optional<std::vector<VariantAxis>> ParseVariantsHeader(std::string_view text) {
  std::optional<sh::ParsedList> list = sh::ParseList(text);
  if (!list) return std::nullopt;
  std::vector<VariantAxis> axes;
  for (const sh::ListMember& member : *list) {
    // Every axis names at least its header.
    if (!member.inner_list || member.items.empty()) return std::nullopt;
    VariantAxis axis;
    // The check above has ruled out an empty list, so the subtraction can't wrap around.
    axis.available_values.reserve(member.items.size() - 1);
    for (size_t i = 0; i < member.items.size(); ++i) {
      const sh::Item& item = member.items[i].item;
      if (!item.is_string() && !item.is_token()) return std::nullopt;
      if (i == 0) {
        axis.header_name = std::string(item.text());
      } else {
        axis.available_values.emplace_back(item.text());
      }
    }
    axes.push_back(std::move(axis));
  }
  return axes;
}

std::optional<std::vector<std::vector<std::string>>> ParseVariantKey(std::string_view text, size_t axis_count) {
  std::optional<sh::ParsedList> list = sh::ParseList(text);
  if (!list) return std::nullopt;
  std::vector<std::vector<std::string>> keys;
  for (const sh::ListMember& member : *list) {
    // This count check is what lets callers read key[i] for every axis without a bounds test.
    if (!member.inner_list || member.items.size() != axis_count) return std::nullopt;
    std::vector<std::string> key;
    for (const sh::ParameterizedMember& value : member.items) {
      if (!value.item.is_string() && !value.item.is_token()) return std::nullopt;
      key.emplace_back(value.item.text());
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

// An axis whose header has no negotiator is skipped, which moves later rankings forward. Callers
// must therefore compare the result's size with the number of axes before they index it.
std::vector<std::vector<std::string>> RankAvailableValues(const std::vector<VariantAxis>& axes,
                                                          RequestHeaderList request_headers) {
  std::vector<std::vector<std::string>> ranking;
  for (const VariantAxis& axis : axes) {
    const std::string name = LowerAsciiText(axis.header_name);
    std::unique_ptr<HeaderNegotiator> negotiator = MakeHeaderNegotiator(name);
    if (!negotiator) continue;
    const std::string* header = FindHeader(request_headers, name);
    std::vector<std::string> ranked;
    // An absent header is passed as nullopt, which leaves each negotiator with its default: the
    // first available value, or identity for encodings.
    negotiator->Negotiate(axis.available_values, header ? std::optional<std::string>(*header) : std::nullopt,
                          &ranked);
    ranking.push_back(std::move(ranked));
  }
  return ranking;
}

bool RequestMatchesVariantKey(RequestHeaderList request_headers, const ResponseHeaderMap& response_headers) {
  const std::string* variants = FindResponseHeader(response_headers, kVariantsHeader);
  const std::string* variant_key = FindResponseHeader(response_headers, kVariantKeyHeader);
  // A response with neither header was not negotiated and fits any request; one with only half of
  // the pair can't be judged and fits none.
  if (!variants && !variant_key) return true;
  if (!variants || !variant_key) return false;
  std::optional<std::vector<VariantAxis>> axes = ParseVariantsHeader(*variants);
  if (!axes) return false;
  const std::vector<std::vector<std::string>> ranking = RankAvailableValues(*axes, request_headers);
  // A shorter ranking means an axis that cannot be negotiated, so no match can be established.
  if (ranking.size() < axes->size()) return false;
  std::optional<std::vector<std::vector<std::string>>> keys = ParseVariantKey(*variant_key, axes->size());
  if (!keys || keys->empty()) return false;
  // One fitting key is enough, but within a key the value of every axis must be in that axis's
  // ranking.
  for (const std::vector<std::string>& key : *keys) {
    bool fits = true;
    for (size_t i = 0; i < axes->size() && fits; ++i)
      fits = std::find(ranking[i].begin(), ranking[i].end(), key[i]) != ranking[i].end();
    if (fits) return true;
  }
  return false;
}

// Scores each key by its positions in the rankings and returns the index of the lowest score. An
// unusable `variants` value returns variant_keys.size(), the same as when no key fits.
size_t PickBestVariantKey(RequestHeaderList request_headers, std::string_view variants,
                          const std::vector<std::string>& variant_keys) {
  const size_t end = variant_keys.size();
  std::optional<std::vector<VariantAxis>> axes = ParseVariantsHeader(variants);
  if (!axes) return end;
  const std::vector<std::vector<std::string>> ranking = RankAvailableValues(*axes, request_headers);
  if (ranking.size() < axes->size()) return end;
  // Computed only to bound the index below: a fitting key's index is less than the product of the
  // ranking sizes. If that doesn't fit in 64 bits, nothing is picked.
  uint64_t product = 1;
  for (const std::vector<std::string>& ranked : ranking)
    if (__builtin_mul_overflow(product, uint64_t{ranked.size()}, &product)) return end;

  size_t best = end;
  // A fitting index is less than the product and so below this maximum, which means the first
  // fitting key replaces it.
  uint64_t best_index = std::numeric_limits<uint64_t>::max();
  for (size_t position = 0; position < variant_keys.size(); ++position) {
    std::optional<std::vector<std::vector<std::string>>> keys = ParseVariantKey(variant_keys[position], axes->size());
    // A malformed value rules out only its own position; the others still compete.
    if (!keys) continue;
    for (const std::vector<std::string>& key : *keys) {
      // Reads the positions as digits with the first axis the most significant. With rankings of 2
      // and 3 values, positions (1, 2) give 1 * 3 + 2 = 5, and (0, 2) = 2 beats (1, 0) = 3, so a
      // better value on an earlier axis outweighs all later ones.
      uint64_t index = 0;
      bool fits = true;
      for (size_t i = 0; i < axes->size(); ++i) {
        auto it = std::find(ranking[i].begin(), ranking[i].end(), key[i]);
        if (it == ranking[i].end()) {
          fits = false;
          break;
        }
        // The product of the sizes did not overflow, so neither does the mixed-radix index.
        index = index * ranking[i].size() + static_cast<uint64_t>(it - ranking[i].begin());
      }
      // The strict comparison keeps the earliest position when two keys score the same.
      if (fits && index < best_index) {
        best_index = index;
        best = position;
      }
    }
  }
  return best;
}

}  // namespace render_common
