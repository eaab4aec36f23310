/*
 * Gives the session description's records their copying, text conversion and look-ups by name.
 * Copies are deep: fingerprints, section descriptions and candidates sit behind owning pointers,
 * so each copy makes its own. Plain look-ups scan a list and return a pointer into it, which holds
 * only until that list changes. SectionNameIndex answers the same questions from hash tables
 * filled on the first look-up, so its description must outlive it and keep its lists and names
 * unchanged from then on.
 */
#include "rtc/sdp/session_description.h"

#include <algorithm>

#include "rtc/sdp/sdp_constants.h"
#include "rtc/sdp/sdp_line_helpers.h"

namespace rtc {
namespace {

// Yields 0 to 15, or -1 for a character that is no hex digit, so callers must test the sign before
// combining digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<CertificateFingerprint> CertificateFingerprint::FromRfc8122(std::string_view algorithm,
                                                                          std::string_view text) {
  std::optional<size_t> length = FingerprintDigestLength(algorithm);
  if (!length) return std::nullopt;
  // Exactly `length` pairs: 3 * length - 1 characters.
  if (text.size() != *length * 3 - 1) return std::nullopt;
  // The length check keeps every index below in range: a 20-byte digest needs 59 characters, and
  // its last pair sits at 57 and 58.
  CertificateFingerprint fingerprint;
  fingerprint.algorithm = std::string(algorithm);
  for (size_t i = 0; i < *length; ++i) {
    int high = HexValue(text[i * 3]);
    int low = HexValue(text[i * 3 + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The last pair has no colon after it; without the first test this would read one past the end
    // of the text.
    if (i + 1 < *length && text[i * 3 + 2] != ':') return std::nullopt;
    fingerprint.digest.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return fingerprint;
}

// An empty digest gives an empty text; bytes 10 and 255 give "0A:FF".
std::string CertificateFingerprint::GetRfc8122Text() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < digest.size(); ++i) {
    if (i > 0) text += ':';
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

// Written out because the fingerprint's unique_ptr cannot be copied. A field added to the struct
// must be added here too, or copies silently lose it.
TransportDescription::TransportDescription(const TransportDescription& other)
    : transport_options(other.transport_options),
      ice_ufrag(other.ice_ufrag),
      ice_pwd(other.ice_pwd),
      ice_mode(other.ice_mode),
      connection_role(other.connection_role),
      identity_fingerprint(other.identity_fingerprint
                               ? std::make_unique<CertificateFingerprint>(*other.identity_fingerprint)
                               : nullptr) {}

// The temporary is an rvalue, so the inner assignment picks the defaulted move and does not
// recurse. The copy is finished before the target changes.
TransportDescription& TransportDescription::operator=(const TransportDescription& other) {
  if (this != &other) *this = TransportDescription(other);
  return *this;
}

// The layer becomes a list of its own: adding a and then b gives {{a}, {b}}, not {{a, b}}.
void AddSimulcastLayerAlternative(SimulcastLayerList& list, const SimulcastLayer& layer) {
  list.push_back({layer});
}

// An offer of 65536 is answered with 65536, one of 1000000 with 262144, and 0 also with 262144.
int32_t AnswerMaxMessageSize(int32_t offered) {
  if (offered == 0) return DataSectionDescription::kOfferedMaxMessageSize;
  return std::min(offered, DataSectionDescription::kOfferedMaxMessageSize);
}

void SetSectionProtocol(MediaSectionDescription& description, std::string_view protocol) {
  description.set_protocol(protocol);
}

// Takes ownership by value, so the caller's pointer is null once it has been moved in.
void DeleteUnsupportedSection(std::unique_ptr<UnsupportedSectionDescription> section) { section.reset(); }

// Clone keeps the concrete section kind, which copying through the base type would lose. An entry
// without a description stays without one.
MediaSectionEntry::MediaSectionEntry(const MediaSectionEntry& other)
    : name(other.name),
      protocol_kind(other.protocol_kind),
      rejected(other.rejected),
      bundle_only(other.bundle_only),
      description(other.description ? other.description->Clone() : nullptr) {}

MediaSectionEntry& MediaSectionEntry::operator=(const MediaSectionEntry& other) {
  if (this != &other) *this = MediaSectionEntry(other);
  return *this;
}

// Turning it on overwrites even a media-level mode. Turning it off leaves the sections' modes as
// they are, and sections added later are not touched either way.
void SessionDescription::set_extmap_allow_mixed(bool allow) {
  extmap_allow_mixed_ = allow;
  if (!allow) return;
  for (MediaSectionEntry& entry : contents_) {
    if (entry.description) entry.description->extmap_allow_mixed_enum = ExtmapMixedMode::kSession;
  }
}

namespace {

// `a == b`, with the size and the last character compared inline first: a scan of many short
// section names ("0" to "127") calls memcmp for few of them.
bool SameName(std::string_view a, std::string_view b) {
  // The emptiness test must precede back(), which is undefined on an empty view; the equal sizes
  // cover `b` as well.
  return a.size() == b.size() && (a.empty() || a.back() == b.back()) && a == b;
}

}  // namespace

MediaSectionEntry* FindMediaSectionByName(SessionDescription& description, std::string_view name) {
  for (MediaSectionEntry& entry : description.contents()) {
    if (SameName(entry.name, name)) return &entry;
  }
  return nullptr;
}

const MediaSectionEntry* FindMediaSectionByName(const SessionDescription& description, std::string_view name) {
  // Casting const away is sound because the other overload only reads, and the result becomes
  // const again on return.
  return FindMediaSectionByName(const_cast<SessionDescription&>(description), name);
}

void AddMediaSection(SessionDescription& description, std::string_view name, MediaProtocolKind kind,
                     bool rejected, std::unique_ptr<MediaSectionDescription> section) {
  AddMediaSectionWithBundleOnly(description, name, kind, rejected, false, std::move(section));
}

// Appends without looking for an equal name; with duplicates, a look-up by name finds the earlier
// section. Growing the list can invalidate entry pointers obtained before.
void AddMediaSectionWithBundleOnly(SessionDescription& description, std::string_view name,
                                   MediaProtocolKind kind, bool rejected, bool bundle_only,
                                   std::unique_ptr<MediaSectionDescription> section) {
  MediaSectionEntry entry;
  entry.name = std::string(name);
  entry.protocol_kind = kind;
  entry.rejected = rejected;
  entry.bundle_only = bundle_only;
  entry.description = std::move(section);
  description.contents().push_back(std::move(entry));
}

TransportInfo* FindTransportInfoByName(SessionDescription& description, std::string_view name) {
  for (TransportInfo& info : description.transport_infos()) {
    CountSdpLookupSteps();
    if (SameName(info.content_name, name)) return &info;
  }
  return nullptr;
}

const TransportInfo* FindTransportInfoByName(const SessionDescription& description, std::string_view name) {
  return FindTransportInfoByName(const_cast<SessionDescription&>(description), name);
}

TransportInfo* FindTransportInfoOfSection(SessionDescription& description, size_t index) {
  if (index >= description.contents().size()) return nullptr;
  const std::string& name = description.contents()[index].name;
  CountSdpLookupSteps();
  // The lists may differ in length, hence the second bound check. With duplicate names this gives
  // the transport at the section's own place, where a scan would give the first.
  if (index < description.transport_infos().size() && description.transport_infos()[index].content_name == name) {
    return &description.transport_infos()[index];
  }
  return FindTransportInfoByName(description, name);
}

namespace {

uint64_t NameHash(std::string_view name) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  // The cast keeps bytes above 127 from being sign-extended into the upper bits of the hash.
  for (char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  // Folds high bits into the low ones, which are all that the table mask looks at.
  return hash ^ (hash >> 29);
}

// The slot of `name` in `slots`: the one holding its place, or the empty one where it would go.
template <typename NameAt>
uint32_t& SlotOf(std::vector<uint32_t>& slots, std::string_view name, const NameAt& name_at) {
  // Works as a remainder only because the size is a power of two.
  const size_t mask = slots.size() - 1;
  // Probing wraps around and ends because at least half of the slots are empty.
  for (size_t i = NameHash(name) & mask;; i = (i + 1) & mask) {
    if (slots[i] == 0 || name_at(slots[i] - 1) == name) return slots[i];
  }
}

// Every place of [0, count) under its name; of equal names the first is kept, as a scan finds it.
template <typename NameAt>
void MakeNameTable(std::vector<uint32_t>& slots, size_t count, const NameAt& name_at) {
  // Four names fit in 8 slots; five need 10, so the size doubles to 16.
  size_t size = 8;
  while (size < 2 * count) size *= 2;
  slots.assign(size, 0);
  for (size_t i = 0; i < count; ++i) {
    uint32_t& slot = SlotOf(slots, name_at(i), name_at);
    // A slot already filled belongs to an earlier equal name and is left alone. Storing the place
    // plus one keeps place 0 distinct from empty.
    if (slot == 0) slot = static_cast<uint32_t>(i + 1);
  }
}

// The table must have been made first, since an empty vector has no slot to probe. Nothing is
// written here, although SlotOf hands out a writable reference.
template <typename NameAt>
std::optional<size_t> FindInNameTable(std::vector<uint32_t>& slots, std::string_view name, const NameAt& name_at) {
  const uint32_t slot = SlotOf(slots, name, name_at);
  if (slot == 0) return std::nullopt;
  return slot - 1;
}

}  // namespace

std::optional<size_t> SectionNameIndex::SectionIndex(std::string_view name) const {
  const std::vector<MediaSectionEntry>& contents = description_->contents();
  const auto name_at = [&contents](size_t i) -> std::string_view { return contents[i].name; };
  // Fills mutable members inside a const method without a lock, so threads sharing an index must
  // not race to the first look-up.
  if (!sections_made_) {
    MakeNameTable(sections_, contents.size(), name_at);
    sections_made_ = true;
  }
  return FindInNameTable(sections_, name, name_at);
}

const MediaSectionEntry* SectionNameIndex::FindSection(std::string_view name) const {
  std::optional<size_t> index = SectionIndex(name);
  return index ? &description_->contents()[*index] : nullptr;
}

const TransportInfo* SectionNameIndex::FindTransport(std::string_view name) const {
  const std::vector<TransportInfo>& infos = description_->transport_infos();
  const auto name_at = [&infos](size_t i) -> std::string_view { return infos[i].content_name; };
  // Built apart from the section table, so a pass that looks up only sections never pays for this
  // one.
  if (!transports_made_) {
    MakeNameTable(transports_, infos.size(), name_at);
    transports_made_ = true;
  }
  std::optional<size_t> found = FindInNameTable(transports_, name, name_at);
  return found ? &infos[*found] : nullptr;
}

bool HasGroupWithSemantics(const SessionDescription& description, std::string_view semantics) {
  return !FindGroupsBySemantics(description, semantics).empty();
}

// The pointers follow the order of the description's groups and go stale when that list changes.
std::vector<const SectionGroup*> FindGroupsBySemantics(const SessionDescription& description,
                                                       std::string_view semantics) {
  std::vector<const SectionGroup*> found;
  for (const SectionGroup& group : description.groups()) {
    if (group.semantics == semantics) found.push_back(&group);
  }
  return found;
}

// Later duplicates stay: removing a from {a, b, a} leaves {b, a}. A group that becomes empty is
// not removed from its description.
bool RemoveSectionGroupName(SectionGroup& group, std::string_view name) {
  auto it = FindStringInList(group.names.begin(), group.names.end(), name);
  if (it == group.names.end()) return false;
  group.names.erase(it);
  return true;
}

std::string SectionGroupToLogText(const SectionGroup& group) {
  std::string text = group.semantics + "(";
  for (const std::string& name : group.names) text += name + " ";
  return text + ")";
}

// Every element must be non-null. The result holds plain SdpIceCandidate objects, even where a
// source element is of a derived class.
IceCandidateList CloneIceCandidateList(const IceCandidateList& source) {
  IceCandidateList copy;
  copy.reserve(source.size());
  for (const auto& candidate : source) {
    copy.push_back(std::make_unique<SdpIceCandidate>(candidate->sdp_mid(), candidate->sdp_mline_index(),
                                                     candidate->candidate()));
  }
  return copy;
}

}  // namespace rtc
