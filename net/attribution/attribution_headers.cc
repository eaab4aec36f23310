/*
 * Builds the two attribution request headers from a request's record. An enum value selects a row
 * of keys to place and keys left out; `BuildHeader` turns the row into a dictionary, lets the
 * alteration step change it and serializes the result. The left-out keys exist only to feed that
 * step, which is driven by one option byte per header. `AddAttributionHeaders` is where both paths
 * start, and an unset eligibility stops both.
 */
#include "net/attribution/attribution_headers.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace net {
namespace {

namespace sh = structured_headers;

// `placed` keeps the order in which keys are written. The left-out keys are filled from the first
// on, and null means there is none. The pointers refer to constants with static storage, so rows
// can be copied freely.
struct KeyRow {
  std::vector<const char*> placed;
  const char* left_out_1 = nullptr;
  const char* left_out_2 = nullptr;
};

KeyRow EligibilityRow(AttributionEligibility eligibility) {
  switch (eligibility) {
    case AttributionEligibility::kEmpty:
      // No left-out keys are named here although none is placed, so no alteration can act and the
      // dictionary stays empty.
      return {};
    case AttributionEligibility::kEventSource:
      return {{kEventSourceKey}, kTriggerKey, kNavigationSourceKey};
    case AttributionEligibility::kNavigationSource:
      return {{kNavigationSourceKey}, kEventSourceKey, kTriggerKey};
    case AttributionEligibility::kTrigger:
      return {{kTriggerKey}, kNavigationSourceKey, kEventSourceKey};
    case AttributionEligibility::kEventSourceOrTrigger:
      return {{kEventSourceKey, kTriggerKey}, kNavigationSourceKey, nullptr};
    case AttributionEligibility::kUnset:
      break;
  }
  return {};
}

KeyRow SupportRow(AttributionSupport support) {
  switch (support) {
    case AttributionSupport::kWebAndOs:
      return {{kOsKey, kWebKey}, nullptr, nullptr};
    case AttributionSupport::kWeb:
      return {{kWebKey}, kOsKey, nullptr};
    case AttributionSupport::kNone:
      return {{}, kOsKey, kWebKey};
    case AttributionSupport::kOs:
      return {{kOsKey}, kWebKey, nullptr};
  }
  return {};
}

std::string BuildHeader(const KeyRow& row, HeaderAlterationOptions options) {
  sh::Dictionary dictionary;
  for (const char* key : row.placed) AppendBareKey(&dictionary, key);
  // Runs after the keys are placed, because replacing an item or adding a parameter needs an
  // existing member.
  ApplyHeaderAlteration(&dictionary, options, row.left_out_1, row.left_out_2);
  std::optional<std::string> text = sh::SerializeDictionary(dictionary);
  CHECK(text) << "an attribution header that cannot be written";
  return std::move(*text);
}

}  // namespace

void AppendBareKey(sh::Dictionary* dictionary, std::string key) {
  sh::ListMember member;
  // A structured-field member whose value is true is written as its key alone, without "=?1".
  member.items.push_back(sh::ParameterizedMember{sh::Item::Boolean(true), {}});
  dictionary->emplace_back(std::move(key), std::move(member));
}

void AlterDictionary(sh::Dictionary* dictionary, int32_t kind, bool use_first_member, const char* text) {
  if (!text) return;
  switch (static_cast<DictionaryAlteration>(kind)) {
    case DictionaryAlteration::kAppendMember:
      AppendBareKey(dictionary, std::string(kAlterationKeyPrefix) + text);
      return;
    case DictionaryAlteration::kReplaceItem: {
      if (dictionary->empty()) return;
      sh::ListMember& member = use_first_member ? dictionary->front().second : dictionary->back().second;
      CHECK(!member.items.empty()) << "a dictionary member without an item";
      // Only the item changes, the key stays: "trigger" becomes "trigger=navigation-source".
      member.items.front().item = sh::Item::TokenItem(text);
      return;
    }
    case DictionaryAlteration::kAddParameter: {
      if (dictionary->empty()) return;
      sh::ListMember& member = use_first_member ? dictionary->front().second : dictionary->back().second;
      member.params.emplace_back(text, sh::Item::Boolean(true));
      return;
    }
  }
}

void ApplyHeaderAlteration(sh::Dictionary* dictionary, HeaderAlterationOptions options, const char* left_out_1,
                           const char* left_out_2) {
  // The order matters: a member appended by bit 0 is the last one when the next two steps run. For
  // `kTrigger`, bits 0x03 give "trigger, not-navigation-source=navigation-source", while 0x0B
  // gives "trigger=navigation-source, not-navigation-source".
  const bool first = options.bits & 0x08;
  if (options.bits & 0x01) AlterDictionary(dictionary, 1, first, left_out_1);
  if (options.bits & 0x02) AlterDictionary(dictionary, 2, first, left_out_1);
  // Prefers the second left-out key, so that with two of them the parameter differs from the key
  // used above.
  if (options.bits & 0x04) AlterDictionary(dictionary, 3, first, left_out_2 ? left_out_2 : left_out_1);
}

std::string SerializeEligibleHeader(AttributionEligibility eligibility, HeaderAlterationOptions options) {
  return BuildHeader(EligibilityRow(eligibility), options);
}

std::string SerializeSupportHeader(AttributionSupport support, HeaderAlterationOptions options) {
  return BuildHeader(SupportRow(support), options);
}

void AddAttributionHeaders(RequestHeaderList* headers, const AttributionRequestRecord& record,
                           uint16_t alteration_options) {
  if (record.eligibility == AttributionEligibility::kUnset) return;
  SetRequestHeader(headers, kAttributionEligibleHeader,
                   SerializeEligibleHeader(record.eligibility,
                                           HeaderAlterationOptions{static_cast<uint8_t>(alteration_options & 0xff)}));
  // The feature is queried only for requests that ask for the support header.
  if (record.send_support_header && base::FeatureList::IsEnabled(kAttributionSupportHeaderFeature)) {
    SetRequestHeader(headers, kAttributionSupportHeader,
                     SerializeSupportHeader(record.support,
                                            HeaderAlterationOptions{static_cast<uint8_t>(alteration_options >> 8)}));
  }
}

}  // namespace net
