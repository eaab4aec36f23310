// The description signalling hands around: one session description, the origin's session id and
// version, and one candidate list per media section. Attaching a candidate keeps its section's
// connection address in step (the best RTP-component UDP candidate), one step per candidate.
#ifndef BRONTILE_RTC_SDP_SIGNALING_DESCRIPTION_H_
#define BRONTILE_RTC_SDP_SIGNALING_DESCRIPTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "rtc/sdp/session_description.h"

namespace rtc {

// The running choice of a section's connection address over its candidates.
struct ConnectionAddressChoice {
  std::string address = "0.0.0.0";
  uint16_t port = 9;
  std::string hostname;
  int32_t preference = 0;
  int family = 0;  // 0 none, 4, 6

  // Folds one candidate in (only RTP-component UDP candidates count).
  void Consider(const IceCandidateRecord& candidate);
  EndpointAddress Result() const;
};

// One section's candidates, with a set of keys so that a duplicate is found without a scan.
class SectionCandidates {
 public:
  bool Has(const SdpIceCandidate& candidate) const;
  void Add(std::unique_ptr<SdpIceCandidate> candidate);
  // Removes the entries with the record's component, protocol and address.
  size_t RemoveMatching(const IceCandidateRecord& record);
  const IceCandidateList& list() const { return list_; }
  size_t count() const { return list_.size(); }
  ConnectionAddressChoice& choice() { return choice_; }

 private:
  IceCandidateList list_;
  std::unordered_set<std::string> keys_;
  ConnectionAddressChoice choice_;
};

class SignalingSessionDescription {
 public:
  SignalingSessionDescription() = default;
  // Takes the description; one candidate list per section.
  void Initialize(std::unique_ptr<SessionDescription> description, std::string session_id,
                  std::string session_version);

  SessionDescription* description() { return description_.get(); }
  const SessionDescription* description() const { return description_.get(); }
  const std::string& session_id() const { return session_id_; }
  const std::string& session_version() const { return session_version_; }
  size_t number_of_sections() const { return description_ ? description_->contents().size() : 0; }
  const SectionCandidates& candidates(size_t section) const { return candidates_.at(section); }
  SectionCandidates& mutable_candidates(size_t section) { return candidates_.at(section); }
  // Address steps taken so far (each candidate folded into a section's choice counts one).
  uint64_t address_steps() const { return address_steps_; }
  void CountAddressSteps(uint64_t steps) { address_steps_ += steps; }

 private:
  std::unique_ptr<SessionDescription> description_;
  std::string session_id_;
  std::string session_version_;
  std::vector<SectionCandidates> candidates_;
  uint64_t address_steps_ = 0;
};

bool ResolveCandidateSectionIndex(const SignalingSessionDescription& description, const SdpIceCandidate* candidate,
                                  size_t* index);
bool AddIceCandidateToDescription(SignalingSessionDescription& description, const SdpIceCandidate* candidate);
// The same, for a candidate given as its parts (the parser hands over the records it read).
bool AddIceCandidateToDescription(SignalingSessionDescription& description, std::string_view sdp_mid,
                                  int32_t sdp_mline_index, IceCandidateRecord record);
// The candidate itself, into the section its index names (its id must be that section's name):
// what the parser does with the candidates of each section, which stay there even when another
// section has the same name.
bool AddIceCandidateToSection(SignalingSessionDescription& description, std::unique_ptr<SdpIceCandidate> candidate);
size_t RemoveCandidatesFromDescription(SignalingSessionDescription& description,
                                       const std::vector<IceCandidateRecord>& candidates);
// Chooses the section's connection address over the whole list again.
void UpdateSectionConnectionAddress(SignalingSessionDescription& description, size_t section);
bool SessionDescriptionToSdp(const SignalingSessionDescription& description, std::string* out);

}  // namespace rtc

#endif  // BRONTILE_RTC_SDP_SIGNALING_DESCRIPTION_H_
