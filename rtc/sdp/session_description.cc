#include "rtc/sdp/session_description.h"

#include <algorithm>
#include <cstring>

namespace rtc {

TransportDescription::TransportDescription(const TransportDescription& other)
    : transport_options(other.transport_options),
      ice_ufrag(other.ice_ufrag),
      ice_pwd(other.ice_pwd),
      ice_mode(other.ice_mode),
      connection_role(other.connection_role),
      fingerprint(other.fingerprint ? std::make_unique<CertificateFingerprint>(*other.fingerprint) : nullptr) {}

TransportDescription& TransportDescription::operator=(const TransportDescription& other) {
  if (this != &other) *this = TransportDescription(other);
  return *this;
}

bool RemoveSectionGroupName(SectionGroup* group, std::string_view name) {
  auto it = std::find(group->names.begin(), group->names.end(), name);
  if (it == group->names.end()) return false;
  group->names.erase(it);
  return true;
}

std::string SectionGroupToLogText(const SectionGroup& group) {
  std::string text = group.semantics + "(";
  for (const std::string& name : group.names) text += name + " ";
  return text + ")";
}

void WipeText(std::string* text) {
  if (!text->empty()) {
    // Through a volatile pointer, so that the stores are not dropped as dead.
    volatile char* bytes = text->data();
    for (size_t i = 0; i < text->size(); ++i) bytes[i] = 0;
  }
  text->clear();
}

CryptoParams& CryptoParams::operator=(const CryptoParams& other) {
  if (this == &other) return *this;
  WipeText(&key_params);
  tag = other.tag;
  crypto_suite = other.crypto_suite;
  key_params = other.key_params;
  session_params = other.session_params;
  return *this;
}

CryptoParams::CryptoParams(CryptoParams&& other) noexcept
    : tag(other.tag),
      crypto_suite(std::move(other.crypto_suite)),
      key_params(std::move(other.key_params)),
      session_params(std::move(other.session_params)) {
  WipeText(&other.key_params);
}

CryptoParams& CryptoParams::operator=(CryptoParams&& other) noexcept {
  if (this == &other) return *this;
  WipeText(&key_params);
  tag = other.tag;
  crypto_suite = std::move(other.crypto_suite);
  key_params = std::move(other.key_params);
  session_params = std::move(other.session_params);
  WipeText(&other.key_params);
  return *this;
}

CryptoParams::~CryptoParams() { WipeText(&key_params); }

void AddSimulcastLayerAlternative(SimulcastLayerList* list, const SimulcastLayer& layer) {
  list->alternatives.push_back({layer});
}

MediaSectionDescription::~MediaSectionDescription() = default;

void SetSectionProtocol(MediaSectionDescription* section, std::string_view protocol) {
  section->SetProtocol(protocol);
}

std::unique_ptr<MediaSectionDescription> AudioSectionDescription::Clone() const {
  return std::make_unique<AudioSectionDescription>(*this);
}

std::unique_ptr<MediaSectionDescription> VideoSectionDescription::Clone() const {
  return std::make_unique<VideoSectionDescription>(*this);
}

std::unique_ptr<MediaSectionDescription> DataSectionDescription::Clone() const {
  return std::make_unique<DataSectionDescription>(*this);
}

std::unique_ptr<MediaSectionDescription> UnsupportedSectionDescription::Clone() const {
  return std::make_unique<UnsupportedSectionDescription>(*this);
}

void DeleteUnsupportedSection(std::unique_ptr<UnsupportedSectionDescription> section) { section.reset(); }

std::unique_ptr<SessionDescription> SessionDescription::Clone() const {
  auto copy = std::make_unique<SessionDescription>();
  for (const MediaSectionEntry& entry : contents_) {
    copy->contents_.push_back(MediaSectionEntry{entry.name, entry.protocol_kind, entry.rejected, entry.bundle_only,
                                                entry.description ? entry.description->Clone() : nullptr});
  }
  copy->transport_infos_ = transport_infos_;
  copy->groups_ = groups_;
  copy->msid_supported = msid_supported;
  copy->msid_signaling = msid_signaling;
  copy->extmap_allow_mixed_ = extmap_allow_mixed_;
  return copy;
}

const MediaSectionEntry* SessionDescription::FindMediaSectionByName(std::string_view name) const {
  for (const MediaSectionEntry& entry : contents_)
    if (entry.name == name) return &entry;
  return nullptr;
}

MediaSectionEntry* SessionDescription::FindMediaSectionByName(std::string_view name) {
  for (MediaSectionEntry& entry : contents_)
    if (entry.name == name) return &entry;
  return nullptr;
}

void SessionDescription::AddMediaSection(std::string_view name, SectionProtocolKind kind, bool rejected,
                                         std::unique_ptr<MediaSectionDescription> description) {
  AddMediaSectionWithBundleOnly(name, kind, rejected, false, std::move(description));
}

void SessionDescription::AddMediaSectionWithBundleOnly(std::string_view name, SectionProtocolKind kind,
                                                       bool rejected, bool bundle_only,
                                                       std::unique_ptr<MediaSectionDescription> description) {
  contents_.push_back(MediaSectionEntry{std::string(name), kind, rejected, bundle_only, std::move(description)});
}

const TransportInfo* SessionDescription::FindTransportInfoByName(std::string_view name) const {
  for (const TransportInfo& info : transport_infos_)
    if (info.section_name == name) return &info;
  return nullptr;
}

bool SessionDescription::HasGroupWithSemantics(std::string_view semantics) const {
  return !FindGroupsBySemantics(semantics).empty();
}

std::vector<const SectionGroup*> SessionDescription::FindGroupsBySemantics(std::string_view semantics) const {
  std::vector<const SectionGroup*> found;
  for (const SectionGroup& group : groups_)
    if (group.semantics == semantics) found.push_back(&group);
  return found;
}

void SessionDescription::set_extmap_allow_mixed(bool allow) {
  extmap_allow_mixed_ = allow;
  if (!allow) return;
  for (MediaSectionEntry& entry : contents_)
    if (entry.description) entry.description->extmap_mixed = ExtmapMixedMode::kSession;
}

IceCandidateList CloneIceCandidateList(const IceCandidateList& source) {
  IceCandidateList copy;
  copy.reserve(source.size());
  for (const auto& candidate : source)
    copy.push_back(std::make_unique<SdpIceCandidate>(candidate->section_id(), candidate->section_index(),
                                                     candidate->candidate()));
  return copy;
}

}  // namespace rtc
