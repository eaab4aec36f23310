// The attribution request headers: which registrations a request is eligible for, and which
// registration platforms the browser supports, each a structured dictionary of bare keys. Before
// a value is written an alteration step may add to the dictionary (keys and parameters a server
// must ignore), so that servers do not come to depend on its exact form.
#ifndef BRONTILE_NET_ATTRIBUTION_ATTRIBUTION_HEADERS_H_
#define BRONTILE_NET_ATTRIBUTION_ATTRIBUTION_HEADERS_H_

#include <cstdint>
#include <string>

#include "base/feature_list.h"
#include "net/http/operation_headers.h"
#include "net/http/structured_fields.h"

namespace net {

enum class AttributionEligibility : int32_t {
  kUnset = 0,
  kEmpty = 1,
  kEventSource = 2,
  kNavigationSource = 3,
  // The two values from here on may register triggers.
  kTrigger = 4,
  kEventSourceOrTrigger = 5,
};

enum class AttributionSupport : int32_t {
  kWebAndOs = 0,
  kWeb = 1,
  kNone = 2,
  kOs = 3,
};

inline constexpr char kEventSourceKey[] = "event-source";
inline constexpr char kTriggerKey[] = "trigger";
inline constexpr char kNavigationSourceKey[] = "navigation-source";
inline constexpr char kOsKey[] = "os";
inline constexpr char kWebKey[] = "web";

// Enables the support header (on unless switched off).
inline constexpr base::Feature kAttributionSupportHeaderFeature{"AttributionSupportHeader",
                                                                base::FEATURE_ENABLED_BY_DEFAULT};

// The attribution fields of a request.
struct AttributionRequestRecord {
  AttributionSupport support = AttributionSupport::kWeb;
  AttributionEligibility eligibility = AttributionEligibility::kUnset;
  bool send_support_header = false;
};

// The alterations of one header, from one byte of the request context's 16-bit options:
//   bit 0  append a member "not-<left-out key 1>"
//   bit 1  replace the first item of a member by left-out key 1 as a token
//   bit 2  add the parameter (left-out key 2, or 1 when there is no second) to a member
//   bit 3  bits 1 and 2 take the first member (else the last)
// Alterations asking for a key that the header leaves none of do nothing.
struct HeaderAlterationOptions {
  uint8_t bits = 0;
};
inline constexpr char kAlterationKeyPrefix[] = "not-";

enum class DictionaryAlteration : int32_t { kAppendMember = 1, kReplaceItem = 2, kAddParameter = 3 };

void AppendBareKey(structured_headers::Dictionary* dictionary, std::string key);
// One alteration (kinds 2 and 3 on the first or the last member; nothing on an empty dictionary,
// an unknown kind or a null text).
void AlterDictionary(structured_headers::Dictionary* dictionary, int32_t kind, bool use_first_member,
                     const char* text);
// The step run once per header after its keys are placed; absent left-out keys are null.
void ApplyHeaderAlteration(structured_headers::Dictionary* dictionary, HeaderAlterationOptions options,
                           const char* left_out_1, const char* left_out_2);

std::string SerializeEligibleHeader(AttributionEligibility eligibility, HeaderAlterationOptions options);
std::string SerializeSupportHeader(AttributionSupport support, HeaderAlterationOptions options);

// Sets no header when the eligibility is unset; else the eligibility header (alterations from the
// options' low byte) and, when the record asks for it and the feature is on, the support header
// (alterations from the high byte).
void AddAttributionHeaders(RequestHeaderList* headers, const AttributionRequestRecord& record,
                           uint16_t alteration_options);

}  // namespace net

#endif  // BRONTILE_NET_ATTRIBUTION_ATTRIBUTION_HEADERS_H_
