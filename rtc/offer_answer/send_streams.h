// The streams a media section announces for its senders: one record per sender with its id,
// canonical name and stream ids, and either its SSRCs (with their RTX and FlexFEC partners) or its
// restriction identifiers. A sender that already has a record keeps it, so SSRCs stay stable
// across renegotiation. Also the section's simulcast description from its senders.
#ifndef BRONTILE_RTC_OFFER_ANSWER_SEND_STREAMS_H_
#define BRONTILE_RTC_OFFER_ANSWER_SEND_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "rtc/offer_answer/offer_answer_options.h"
#include "rtc/sdp/session_description.h"

namespace rtc {

// The switch that lets a new stream get a FlexFEC SSRC ("Enabled..." turns it on).
inline constexpr std::string_view kFlexfecSsrcSetting = "Brontile-FlexFEC-SSRC";

// Random SSRCs: never 0, never one handed out or marked used before.
class SendStreamIdSource {
 public:
  uint32_t Next();
  void MarkUsed(uint32_t ssrc) { used_.insert(ssrc); }
  bool IsUsed(uint32_t ssrc) const { return used_.count(ssrc) != 0; }

 private:
  std::set<uint32_t> used_;
};

// Fills the record's SSRCs: one per layer (at least one; several in a SIM group), each with an
// RTX partner in an FID group when `with_rtx`, and one FlexFEC SSRC in an FEC-FR group with the
// first when `with_flexfec`.
void GenerateStreamSsrcs(MediaSourceDescription& stream, int32_t layer_count, bool with_rtx, bool with_flexfec,
                         SendStreamIdSource& source);

// The send-stream records a description is made from: the current description's, then those made
// for it, in that order. The first record of an id is found by a hash of the id, so a description
// of many sections looks each sender up without a scan of every record.
class SendStreamRecords {
 public:
  SendStreamRecords() = default;
  explicit SendStreamRecords(std::vector<MediaSourceDescription> records);
  SendStreamRecords(const SendStreamRecords&) = delete;
  SendStreamRecords& operator=(const SendStreamRecords&) = delete;

  // The first record whose id is `id`, or null; good until the next Add.
  MediaSourceDescription* Find(std::string_view id);
  void Add(MediaSourceDescription record);
  const std::vector<MediaSourceDescription>& records() const { return records_; }
  size_t size() const { return records_.size(); }

 private:
  std::vector<MediaSourceDescription> records_;
  absl::flat_hash_map<std::string, size_t> first_of_id_;
};

// Adds a stream to `section` for every sender, reusing the record in `current_streams` whose id
// is the sender's track id, else making one and adding it there. Nothing for a data section.
void AddSenderStreams(const std::vector<SectionSender>& senders, std::string_view canonical_name,
                      SendStreamIdSource& source, SendStreamRecords& current_streams,
                      MediaSectionDescription& section, const RtcSettingsSource& trials);

// The section's simulcast description: the send layers of its first sender that has any.
void AttachSimulcastDescription(const SectionOptions& options, MediaSectionDescription& section);

}  // namespace rtc

#endif  // BRONTILE_RTC_OFFER_ANSWER_SEND_STREAMS_H_
