/*
 * Attaches ICE candidates to media sections, removes them again, and keeps each section's
 * connection address in line with what is left. Adding finds the section from an id or an index,
 * fills in missing credentials, skips a duplicate through a set of byte keys and folds the
 * candidate into the section's running choice. Removing cannot undo one step of that choice, so it
 * empties the choice and folds the remaining list again. Initialize has to run before candidates
 * are added, since it sizes the candidate lists that sections are looked up in.
 */
#include "rtc/sdp/signaling_description.h"

#include "absl/strings/str_cat.h"
#include "rtc/sdp/candidate_lines.h"
#include "rtc/sdp/sdp_line_helpers.h"
#include "rtc/sdp/sdp_writer.h"

namespace rtc {
namespace {

constexpr int32_t kRtpComponent = 1;

// Ranks candidate types: within one address family a higher number wins, so a relay candidate (3)
// displaces a local one (1). An unknown type gets 0, the same as a fresh choice, but it is still
// taken over that empty start when it has an IPv4 or IPv6 address.
int32_t Preference(std::string_view type) {
  if (type == kLocalPortType) return 1;
  if (type == kStunPortType) return 2;
  if (type == kRelayPortType) return 3;
  return 0;
}

// An address of neither kind gives 0, which is also the family a fresh choice starts with.
int FamilyOf(const EndpointAddress& address) {
  if (address.ip.IsIPv4()) return 4;
  if (address.ip.IsIPv6()) return 6;
  return 0;
}

// Keys made of the fields' bytes, without formatting any of them.
void AppendBytes(std::string& key, const void* data, size_t size) {
  key.append(static_cast<const char*>(data), size);
}
template <typename T>
void AppendValue(std::string& key, T value) {
  AppendBytes(key, &value, sizeof(value));
}
// The length goes first so that neighbouring texts cannot run together: without it the pairs "ab",
// "c" and "a", "bc" would give the same key.
void AppendText(std::string& key, std::string_view text) {
  AppendValue(key, static_cast<uint32_t>(text.size()));
  key.append(text);
}
void AppendAddress(std::string& key, const EndpointAddress& address) {
  AppendValue(key, static_cast<uint8_t>(address.ip.size()));
  AppendBytes(key, address.ip.bytes().data(), address.ip.size());
  AppendValue(key, address.port);
  AppendText(key, address.hostname);
}

// The identity used for removal. Candidates that differ only in priority, credentials or type
// share it.
std::string AddressKey(const IceCandidateRecord& c) {
  std::string key;
  AppendValue(key, c.component);
  AppendText(key, c.protocol);
  AppendAddress(key, c.address);
  return key;
}

// Two candidates count as the same only when every field appended here agrees. Take the key after
// empty credentials are filled in, or it will not match the stored one.
std::string CandidateKey(const SdpIceCandidate& candidate) {
  const IceCandidateRecord& c = candidate.candidate();
  std::string key = AddressKey(c);
  key.reserve(key.size() + 160);
  AppendText(key, candidate.sdp_mid());
  AppendText(key, c.foundation);
  AppendValue(key, c.priority);
  AppendText(key, c.username);
  AppendText(key, c.password);
  AppendText(key, c.type);
  AppendAddress(key, c.related_address);
  AppendValue(key, c.generation);
  AppendValue(key, c.network_id);
  AppendValue(key, c.network_cost);
  AppendText(key, c.transport_name);
  AppendText(key, c.tcptype);
  return key;
}

// Adds the record to section `index` under `sdp_mid`, filling an empty user name and password
// from the section's transport; a candidate the section has already is left as it is.
bool AddCandidate(SignalingSessionDescription& description, size_t index, std::unique_ptr<SdpIceCandidate> added) {
  if (index >= description.number_of_sections()) return false;
  SessionDescription& session = *description.description();
  MediaSectionEntry& entry = session.contents()[index];
  const TransportInfo* transport = FindTransportInfoOfSection(session, index);
  if (!transport) return false;
  IceCandidateRecord& record = added->mutable_candidate();
  // Credentials are filled before the duplicate check because they are part of the key. A
  // candidate sent twice without a user name would otherwise miss its stored, filled-in copy and
  // be listed again.
  if (record.username.empty()) record.username = transport->description.ice_ufrag;
  if (record.password.empty()) record.password = transport->description.ice_pwd;
  SectionCandidates& list = description.mutable_candidates(index);
  // A duplicate counts as success, and neither the choice nor the step count changes.
  if (list.Has(*added)) return true;
  // One step of the section's running choice instead of a pass over every candidate.
  list.choice().Consider(added->candidate());
  description.CountAddressSteps(1);
  // The choice above has to read the candidate first, since this move leaves `added` null.
  list.Add(std::move(added));
  if (entry.description) entry.description->connection_address = list.choice().Result();
  return true;
}

}  // namespace

void ConnectionAddressChoice::Consider(const IceCandidateRecord& candidate) {
  if (candidate.component != kRtpComponent || candidate.protocol != "udp") return;
  const int32_t preference = Preference(candidate.type);
  const int family = FamilyOf(candidate.address);
  // Within one family only a strictly better type replaces the choice, so the earliest of equals
  // stays. A different family passes this test whatever its preference: after an IPv6 relay
  // candidate (6, 3) an IPv4 local one (4, 1) is taken.
  if (preference <= this->preference && family == this->family) return;
  if (this->family == 4 && family == 6) return;  // IPv6 never replaces a taken IPv4 candidate
  address = candidate.address.ip.empty() ? std::string() : candidate.address.ip.ToString();
  port = candidate.address.port;
  hostname = candidate.address.hostname;
  this->preference = preference;
  this->family = family;
}

EndpointAddress ConnectionAddressChoice::Result() const {
  EndpointAddress result;
  result.ip = *net::IPAddress::FromLiteral("0.0.0.0");
  result.port = 9;
  std::optional<net::IPAddress> ip = net::IPAddress::FromLiteral(address);
  // A candidate known only by host name leaves the any-address.
  if (!ip) return result;
  bool unspecified = true;
  for (uint8_t byte : ip->bytes()) unspecified = unspecified && byte == 0;
  // A host name with an all-zero address has no usable IP, so the candidate's port is not used
  // either and 9 is reported.
  if (unspecified && !hostname.empty()) return result;
  result.ip = *ip;
  result.port = port;
  return result;
}

bool SectionCandidates::Has(const SdpIceCandidate& candidate) const { return keys_.count(CandidateKey(candidate)) > 0; }

void SectionCandidates::Add(std::unique_ptr<SdpIceCandidate> candidate) {
  std::string key = CandidateKey(*candidate);
  key.shrink_to_fit();  // kept for as long as the candidate: without the room it was built in
  keys_.insert(std::move(key));
  list_.push_back(std::move(candidate));
}

// Leaves the running choice alone, so the caller has to choose again, as
// RemoveCandidatesFromDescription does.
size_t SectionCandidates::RemoveMatching(const IceCandidateRecord& record) {
  const std::string key = AddressKey(record);
  size_t removed = 0;
  for (auto it = list_.begin(); it != list_.end();) {
    if (AddressKey((*it)->candidate()) == key) {
      // The key is worked out again from the stored candidate, before the entry is erased. A
      // candidate must therefore not change after Add: its old key would stay in the set and Has
      // would go on reporting it.
      keys_.erase(CandidateKey(**it));
      it = list_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

void SignalingSessionDescription::Initialize(std::unique_ptr<SessionDescription> description, std::string session_id,
                                             std::string session_version) {
  description_ = std::move(description);
  session_id_ = std::move(session_id);
  session_version_ = std::move(session_version);
  // Clearing first gives each section a fresh list and choice; resizing alone would keep those of
  // the previous description.
  candidates_.clear();
  candidates_.resize(number_of_sections());
}

bool ResolveCandidateSectionIndex(const SignalingSessionDescription& description, const SdpIceCandidate* candidate,
                                  size_t* index) {
  if (!candidate || !index) return false;
  // The id takes precedence over the index: a candidate with id "audio" and index 1 goes to the
  // section named audio even when that is section 0.
  if (!candidate->sdp_mid().empty()) {
    // Written before the id is looked up, so `*index` may have changed even when the result is
    // false. Without a session description there is nothing to search and this index stands.
    if (candidate->sdp_mline_index() >= 0) *index = static_cast<size_t>(candidate->sdp_mline_index());
    if (!description.description()) return true;
    const auto& contents = description.description()->contents();
    for (size_t i = 0; i < contents.size(); ++i) {
      CountSdpLookupSteps();
      if (contents[i].name == candidate->sdp_mid()) {
        *index = i;
        return true;
      }
    }
    return false;
  }
  if (candidate->sdp_mline_index() < 0 ||
      static_cast<size_t>(candidate->sdp_mline_index()) >= description.number_of_sections()) {
    return false;
  }
  *index = static_cast<size_t>(candidate->sdp_mline_index());
  return true;
}

bool AddIceCandidateToDescription(SignalingSessionDescription& description, const SdpIceCandidate* candidate) {
  if (!candidate) return false;
  return AddIceCandidateToDescription(description, candidate->sdp_mid(), candidate->sdp_mline_index(),
                                      candidate->candidate());
}

bool AddIceCandidateToDescription(SignalingSessionDescription& description, std::string_view sdp_mid,
                                  int32_t sdp_mline_index, IceCandidateRecord record) {
  // Resolved on a record-less stand-in: only the id and the index matter.
  const SdpIceCandidate probe(sdp_mid, sdp_mline_index, IceCandidateRecord());
  size_t index = 0;
  if (!ResolveCandidateSectionIndex(description, &probe, &index)) return false;
  // The resolved index replaces the given one, so the stored candidate names the section it ended
  // up in.
  return AddCandidate(description, index,
                      std::make_unique<SdpIceCandidate>(sdp_mid, static_cast<int32_t>(index), std::move(record)));
}

bool AddIceCandidateToSection(SignalingSessionDescription& description, std::unique_ptr<SdpIceCandidate> candidate) {
  if (!candidate || candidate->sdp_mline_index() < 0) return false;
  const auto index = static_cast<size_t>(candidate->sdp_mline_index());
  if (index >= description.number_of_sections() ||
      candidate->sdp_mid() != description.description()->contents()[index].name) {
    return false;
  }
  return AddCandidate(description, index, std::move(candidate));
}

void UpdateSectionConnectionAddress(SignalingSessionDescription& description, size_t section) {
  SectionCandidates& list = description.mutable_candidates(section);
  // Starts from nothing, as the removed candidate may be the one that was chosen and the choice
  // does not remember the runner-up.
  list.choice() = ConnectionAddressChoice();
  for (const auto& candidate : list.list()) list.choice().Consider(candidate->candidate());
  description.CountAddressSteps(list.count());
  MediaSectionEntry& entry = description.description()->contents()[section];
  if (entry.description) entry.description->connection_address = list.choice().Result();
}

size_t RemoveCandidatesFromDescription(SignalingSessionDescription& description,
                                       const std::vector<IceCandidateRecord>& candidates) {
  size_t total = 0;
  if (!description.description()) return 0;
  const auto& contents = description.description()->contents();
  for (const IceCandidateRecord& record : candidates) {
    for (size_t i = 0; i < contents.size(); ++i) {
      if (contents[i].name != record.transport_name) continue;
      total += description.mutable_candidates(i).RemoveMatching(record);
      UpdateSectionConnectionAddress(description, i);
      // Just the first section of this name is searched, even when it held no match.
      break;
    }
  }
  return total;
}

bool SessionDescriptionToSdp(const SignalingSessionDescription& description, std::string* out) {
  if (!out || !description.description()) return false;
  *out = WriteSdpText(description);
  // An empty text counts as failure, yet `*out` has been overwritten by then.
  return !out->empty();
}

}  // namespace rtc
