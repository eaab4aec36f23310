/*
 * Turns parsed routing rules into a tree of dictionaries and lists. RouterRulesToValue walks the
 * rules in order and hands each condition to RouterConditionToValue, which calls itself for nested
 * alternatives and gets URL pattern text from UrlPatternComponentText. An optional part of a
 * condition gets a key only when it is present, so a reader of the tree can tell "not set" from
 * "set but empty". Numbered fields become text through tables indexed by the number, so the order
 * of the table entries matters.
 */
#include "render_common/network/router_rules.h"

namespace render_common {
namespace {

using base::VariantValue;

constexpr char kConditionKey[] = "condition";
constexpr char kSourceKey[] = "source";
constexpr char kUrlPatternKey[] = "urlPattern";
constexpr char kRequestKey[] = "request";
constexpr char kMethodKey[] = "method";
constexpr char kModeKey[] = "mode";
constexpr char kDestinationKey[] = "destination";
constexpr char kRunningStatusKey[] = "runningStatus";
constexpr char kOrKey[] = "or";
constexpr char kCacheNameKey[] = "cacheName";
// Indexed by RouterSource::kind for kinds 0 to 2, so the order must follow that enum. The cache
// kind has its own text because it may also carry a name.
constexpr const char* kSourceTexts[] = {"network", "race-network-and-fetch-handler", "fetch-event"};
constexpr char kCacheText[] = "cache";

constexpr const char* kModes[] = {"same-origin", "no-cors", "cors", "navigate"};
// The position is the destination number: 14 gives "script" and 21, one past the end, gives
// "unknown". Number 0 is a valid entry whose text is empty, so an empty result does not mean an
// unknown destination.
constexpr const char* kDestinations[] = {
    "",       "audio",  "audioworklet", "document", "embed",          "font",   "frame",
    "iframe", "image",  "json",         "manifest", "object",         "paintworklet", "report",
    "script", "sharedworker", "style",  "track",    "video",          "worker", "xslt"};

}  // namespace

const char* RequestModeText(int32_t mode) {
  return mode >= 0 && mode < static_cast<int32_t>(std::size(kModes)) ? kModes[mode] : "unknown";
}

const char* RequestDestinationText(int32_t destination) {
  return destination >= 0 && destination < static_cast<int32_t>(std::size(kDestinations)) ? kDestinations[destination]
                                                                                            : "unknown";
}

// A condition with no part set becomes an empty dictionary.
VariantValue RouterConditionToValue(const RouterCondition& condition) {
  VariantValue::Dict dict;
  if (condition.url_pattern) {
    VariantValue::Dict pattern;
    // All eight components are written once a pattern is present; one without parts gets an empty
    // text.
    for (int c = 0; c < kUrlPatternComponentCount; ++c)
      pattern[kUrlPatternComponentNames[c]] = VariantValue(UrlPatternComponentText(*condition.url_pattern, c));
    dict[kUrlPatternKey] = VariantValue(std::move(pattern));
  }
  if (condition.request) {
    VariantValue::Dict request;
    if (condition.request->method) request[kMethodKey] = VariantValue(*condition.request->method);
    if (condition.request->mode) request[kModeKey] = VariantValue(RequestModeText(*condition.request->mode));
    if (condition.request->destination)
      request[kDestinationKey] = VariantValue(RequestDestinationText(*condition.request->destination));
    dict[kRequestKey] = VariantValue(std::move(request));
  }
  if (condition.running_status)
    dict[kRunningStatusKey] = VariantValue(*condition.running_status == 0 ? "running" : "not-running");
  if (condition.or_conditions) {
    VariantValue::List alternatives;
    // Alternatives may hold alternatives of their own, so the tree is as deep as the condition.
    for (const RouterCondition& alternative : *condition.or_conditions)
      alternatives.push_back(RouterConditionToValue(alternative));
    dict[kOrKey] = VariantValue(std::move(alternatives));
  }
  return VariantValue(std::move(dict));
}

VariantValue RouterRulesToValue(const std::vector<RouterRule>& rules) {
  VariantValue::List list;
  for (const RouterRule& rule : rules) {
    VariantValue::Dict entry;
    entry[kConditionKey] = RouterConditionToValue(rule.condition);
    VariantValue::List sources;
    for (const RouterSource& source : rule.sources) {
      // The range check must come before the table lookup. A kind outside 0 to 3 matches neither
      // branch and adds nothing to the list.
      if (source.kind >= 0 && source.kind <= 2) {
        sources.push_back(VariantValue(kSourceTexts[source.kind]));
      } else if (source.kind == RouterSource::kCache) {
        if (!source.cache_name) {
          sources.push_back(VariantValue(kCacheText));
        } else {
          // A named cache becomes a one-entry dictionary under "cacheName", while an unnamed one
          // is the plain text "cache".
          VariantValue::Dict cache;
          cache[kCacheNameKey] = VariantValue(*source.cache_name);
          sources.push_back(VariantValue(std::move(cache)));
        }
      }
    }
    entry[kSourceKey] = VariantValue(std::move(sources));
    list.push_back(VariantValue(std::move(entry)));
  }
  return VariantValue(std::move(list));
}

}  // namespace render_common
