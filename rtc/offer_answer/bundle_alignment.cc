/*
 * Makes the sections of one bundle group agree inside a single SessionDescription, which both
 * alignment functions edit in place. The transport pass copies the first member's values to the
 * other members. The crypto pass first reads the whole group to narrow one list of SDES entries,
 * then writes that list back in a second walk. The two passes touch separate fields and do not
 * depend on each other.
 */
#include "rtc/offer_answer/bundle_alignment.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_set.h"
#include "rtc/offer_answer/sdes_crypto.h"
#include "rtc/sdp/sdp_constants.h"

namespace rtc {
bool GetCryptoListByName(const SessionDescription& description, std::string_view name,
                         std::vector<SdesCryptoParams>* cryptos) {
  const MediaSectionEntry* entry = FindMediaSectionByName(description, name);
  // `cryptos` is left untouched on failure; a section with no entries still succeeds, with an
  // empty list.
  if (!entry || !entry->description) return false;
  *cryptos = entry->description->cryptos;
  return true;
}

bool AlignBundleTransports(const SectionGroup& group, SessionDescription* description) {
  if (!description || group.names.empty()) return false;
  const std::string& first = group.names.front();
  const TransportInfo* first_transport = FindTransportInfoByName(*description, first);
  if (!first_transport) return false;
  const std::string ufrag = first_transport->description.ice_ufrag;
  const std::string pwd = first_transport->description.ice_pwd;
  const ConnectionRole role = first_transport->description.connection_role;
  // The members as a set: a scan of the group for every transport would grow with the square of
  // the sections.
  const absl::flat_hash_set<std::string_view> members(group.names.begin(), group.names.end());
  for (TransportInfo& info : description->transport_infos()) {
    // Transports outside the group keep their own credentials.
    if (info.content_name == first || !members.contains(info.content_name)) continue;
    info.description.ice_ufrag = ufrag;
    info.description.ice_pwd = pwd;
    info.description.connection_role = role;
  }
  return true;
}

bool AlignBundleCrypto(const SectionGroup& group, SessionDescription* description) {
  if (!description || group.names.empty()) return false;
  // Names change nowhere below (only the sections' crypto lists do): one index serves every look-up.
  const SectionNameIndex names(*description);
  // Null stands for an unknown name, a section without a description and a non-RTP protocol alike,
  // so callers simply skip it.
  const auto rtp_section = [&](std::string_view name) -> const MediaSectionEntry* {
    const MediaSectionEntry* entry = names.FindSection(name);
    return entry && entry->description && IsRtpProtocol(entry->description->protocol()) ? entry : nullptr;
  };
  bool common_needed = false;
  bool first_rtp = true;
  std::vector<SdesCryptoParams> common;
  for (const std::string& name : group.names) {
    const MediaSectionEntry* entry = rtp_section(name);
    if (!entry) continue;
    const TransportInfo* transport = names.FindTransport(name);
    if (!transport) return false;
    // One RTP member without a fingerprint is enough to make an empty result a failure after the
    // walk.
    if (!transport->description.identity_fingerprint) common_needed = true;
    const std::vector<SdesCryptoParams>& cryptos = entry->description->cryptos;
    if (first_rtp) {
      first_rtp = false;
      common = cryptos;
      if (common.empty()) return true;
      continue;
    }
    // Only suites are compared. With suites {A, B} in the first RTP section, a second offering {B,
    // C} leaves {B}, and a third offering {A} leaves nothing.
    std::erase_if(common, [&](const SdesCryptoParams& entry) {
      return std::none_of(cryptos.begin(), cryptos.end(),
                          [&](const SdesCryptoParams& other) { return other.crypto_suite == entry.crypto_suite; });
    });
  }
  if (common.empty() && common_needed) return false;
  for (const std::string& name : group.names) {
    if (!rtp_section(name)) continue;
    // The look-up yields a const entry, so the index leads to the writable one; rtp_section has
    // just found the name, hence the dereference.
    MediaSectionEntry& entry = description->contents()[*names.SectionIndex(name)];
    if (entry.protocol_kind != MediaProtocolKind::kRtp && entry.protocol_kind != MediaProtocolKind::kSctp) continue;
    if (!entry.description) return false;
    entry.description->cryptos = common;
  }
  return true;
}

}  // namespace rtc
