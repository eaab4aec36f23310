#include "rtc/offer_answer/bundle_alignment.h"

#include <algorithm>
#include <string>

#include "rtc/offer_answer/sdes_crypto.h"

namespace rtc {
namespace {

bool GroupHasName(const SectionGroup& group, std::string_view name) {
  return std::find(group.names.begin(), group.names.end(), name) != group.names.end();
}

}  // namespace

bool GetCryptoListByName(const SessionDescription& description, std::string_view name,
                         std::vector<SdesCryptoParams>* cryptos) {
  const MediaSectionEntry* entry = FindMediaSectionByName(description, name);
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
  for (TransportInfo& info : description->transport_infos()) {
    if (info.content_name == first || !GroupHasName(group, info.content_name)) continue;
    info.description.ice_ufrag = ufrag;
    info.description.ice_pwd = pwd;
    info.description.connection_role = role;
  }
  return true;
}

bool AlignBundleCrypto(const SectionGroup& group, SessionDescription* description) {
  if (!description || group.names.empty()) return false;
  bool common_needed = false;
  bool first_rtp = true;
  std::vector<SdesCryptoParams> common;
  for (const std::string& name : group.names) {
    if (!IsRtpSection(*description, name)) continue;
    const TransportInfo* transport = FindTransportInfoByName(*description, name);
    if (!transport) return false;
    if (!transport->description.identity_fingerprint) common_needed = true;
    if (first_rtp) {
      first_rtp = false;
      if (!GetCryptoListByName(*description, name, &common)) return false;
      if (common.empty()) return true;
      continue;
    }
    std::vector<SdesCryptoParams> cryptos;
    if (!GetCryptoListByName(*description, name, &cryptos)) return false;
    std::erase_if(common, [&](const SdesCryptoParams& entry) {
      return std::none_of(cryptos.begin(), cryptos.end(),
                          [&](const SdesCryptoParams& other) { return other.crypto_suite == entry.crypto_suite; });
    });
  }
  if (common.empty() && common_needed) return false;
  for (const std::string& name : group.names) {
    if (!IsRtpSection(*description, name)) continue;
    MediaSectionEntry* entry = FindMediaSectionByName(*description, name);
    if (entry->protocol_kind != MediaProtocolKind::kRtp && entry->protocol_kind != MediaProtocolKind::kSctp) continue;
    if (!entry->description) return false;
    entry->description->cryptos = common;
  }
  return true;
}

}  // namespace rtc
