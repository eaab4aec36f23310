// Small lookups of the session-description handler: which media section a remote candidate
// belongs to, the ICE credentials a description carries, the equality of two codecs' parameter
// records that the bundle payload-type check uses, the fallback DTLS role of data channels, and
// the generator of new section ids.
#ifndef BRONTILE_RTC_SIGNALING_HANDLER_LOOKUPS_H_
#define BRONTILE_RTC_SIGNALING_HANDLER_LOOKUPS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtc/peer_connection/rtc_error.h"
#include "rtc/sdp/session_description.h"
#include "rtc/signaling/typed_session_description.h"

namespace rtc {

// The section of `description` a remote candidate names: by its mid when it has one (the mid
// always wins over the index), else by its section index. Type 3 for a mid that names no section
// or a negative index, type 4 for an index past the last section.
RtcValueOrError<const MediaSectionEntry*> FindSectionForCandidate(const TypedSessionDescription& description,
                                                                  const SdpIceCandidate& candidate);

// (ICE user fragment, ICE password) pairs; the passwords are secrets and never logged.
using ReplacedIceCredentials = std::set<std::pair<std::string, std::string>>;
// Adds the credential pair of every transport of the description.
void AppendIceCredentials(ReplacedIceCredentials& credentials, const TypedSessionDescription& description);

struct CodecFeedback {
  int32_t type = 0;
  std::optional<int32_t> message_type;
  bool operator==(const CodecFeedback&) const = default;
};

// A codec as the bundle payload-type check compares it; the payload type travels with it but is
// not part of the comparison.
struct CodecParameters {
  int32_t payload_type = 0;
  std::string name;
  MediaType kind = MediaType::kAudio;
  std::optional<int32_t> clock_rate;
  std::optional<int32_t> channels;
  std::vector<CodecFeedback> feedback;
  std::map<std::string, std::string> parameters;
};

// Name (exact bytes, letter case counts), kind, clock rate and channel count (an absent value
// equals only an absent one), the feedback list in order and the parameter map.
bool CodecParametersEqual(const CodecParameters& a, const CodecParameters& b);

// The DTLS role a new data channel assumes while its transport does not know one yet (0 client,
// 1 server): none without a data section; the offerer's server role when we were the caller, the
// answerer's client role otherwise, also while no local description has told which we are.
std::optional<int32_t> FallbackDtlsRoleFor(const std::optional<std::string>& data_section_id,
                                           std::optional<bool> is_caller);

// New section ids: decimal texts that no description seen so far used.
class MidGenerator {
 public:
  void AddKnownId(std::string_view id) {
    auto at = known_.lower_bound(id);
    if (at == known_.end() || *at != id) known_.emplace_hint(at, id);
  }
  bool IsKnown(std::string_view id) const { return known_.find(id) != known_.end(); }
  // Learns every section name of the description.
  void AddKnownIds(const SessionDescription& description);
  // A fresh id, known from then on.
  std::string GenerateString();

 private:
  std::set<std::string, std::less<>> known_;
  uint64_t next_ = 0;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_SIGNALING_HANDLER_LOOKUPS_H_
