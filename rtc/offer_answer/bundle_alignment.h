// After an offer or answer is built, the sections of one BUNDLE group (RFC 8843) share one
// transport: they take the ICE credentials and DTLS role of the group's first section, and their
// RTP sections keep only the SDES suites all of them offer.
#ifndef BRONTILE_RTC_OFFER_ANSWER_BUNDLE_ALIGNMENT_H_
#define BRONTILE_RTC_OFFER_ANSWER_BUNDLE_ALIGNMENT_H_

#include <string_view>
#include <vector>

#include "rtc/sdp/session_description.h"

namespace rtc {

// Every other transport of the group takes the first section's user fragment, password and role.
// False without a description, a first name or a transport for it.
bool AlignBundleTransports(const SectionGroup& group, SessionDescription* description);
// The group's RTP sections keep the entries of the first one whose suite each of them offers
// (the first section's tags and keys). False when a section is missing, or nothing is common
// while a section of the group does not use DTLS; nothing changes before the last walk.
bool AlignBundleCrypto(const SectionGroup& group, SessionDescription* description);

// False when the description has no section of that name with a description; else its crypto list.
bool GetCryptoListByName(const SessionDescription& description, std::string_view name,
                         std::vector<SdesCryptoParams>* cryptos);

}  // namespace rtc

#endif  // BRONTILE_RTC_OFFER_ANSWER_BUNDLE_ALIGNMENT_H_
