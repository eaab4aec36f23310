// The checks a description passes before it is applied that read only the description (and the
// one it follows): which BUNDLE group lists each section, whether the sections of one group agree
// on what their payload types and header-extension ids mean, whether bundled RTP sections
// multiplex RTCP, and whether a new description keeps the sections of an earlier one in place.
// The handler's ValidateDescription runs them among its state checks.
#ifndef BRONTILE_RTC_SIGNALING_DESCRIPTION_CHECKS_H_
#define BRONTILE_RTC_SIGNALING_DESCRIPTION_CHECKS_H_

#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/peer_connection/typed_description.h"
#include "rtc/sdp/session_description.h"
#include "rtc/signaling/handler_lookups.h"

namespace rtc {

// Section name to the BUNDLE group that lists it. The groups belong to the description the map
// was built from: it is valid only while that description lives. Looked up by name only (no
// order): a hashed table, as every section of a description is looked up in it at each set.
using BundleGroupsBySection = absl::flat_hash_map<std::string, const SectionGroup*>;

// Every name of every BUNDLE group, in description order; a name listed by two groups ends up
// with the later one.
BundleGroupsBySection CollectBundleGroupsBySection(const SessionDescription& description);

// The sections of each BUNDLE group must give a payload type one meaning (name, kind, clock rate,
// channels, feedback, parameters); type 3 at the first conflict or for a group that names a
// missing section. Rejected sections, sections without codecs and data sections take no part.
RtcErrorRecord CheckBundledPayloadTypes(const SessionDescription& description);
// The same for header-extension ids: one URI and one encrypt flag per id within a group.
RtcErrorRecord CheckBundledHeaderExtensionIds(const SessionDescription& description);

// What the bundle payload-type check compares of a codec of a section of `kind`.
CodecParameters CodecParametersOf(const SectionCodec& codec, MediaType kind);

// Bundled RTP sections share one transport and so must multiplex RTCP on it: false when a
// section that is listed in a BUNDLE group, is not rejected and carries RTP does not.
bool CheckBundleSettings(const SessionDescription& description, const BundleGroupsBySection& bundle_groups);

// Whether `updated` keeps the sections of `reference` at their positions (same name, same media
// kind). An offer may put a new section where `reference`, or `second` when given, has a rejected
// one; an answer may not. Fewer sections than the reference fail.
bool CheckSectionOrder(const SessionDescription& reference, const SessionDescription* second,
                       const SessionDescription& updated, DescriptionType type);

// The histogram that counts whether the bundled payload types agreed (1) or not (0).
inline constexpr std::string_view kBundledPayloadTypesHistogram = "Rtc.PeerConnection.ValidBundledPayloadTypes";
// Set to a value beginning with "Disabled", source groups of the wrong size are only logged.
inline constexpr std::string_view kSourceGroupSizeCheckKey = "Brontile-Rtc-SourceGroupSizeValidation";

}  // namespace rtc

#endif  // BRONTILE_RTC_SIGNALING_DESCRIPTION_CHECKS_H_
