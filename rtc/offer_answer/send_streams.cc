/*
 * Builds the per-sender stream records of a media section. AddSenderStreams looks a sender up in
 * SendStreamRecords by track id; a hit is copied into the section, and a miss creates a record,
 * takes its SSRCs from SendStreamIdSource, then stores it both in the section and in the records.
 * The id source and the records are shared state: one instance of each must serve the sections of
 * a description, or SSRCs could repeat.
 */
#include "rtc/offer_answer/send_streams.h"

#include <openssl/rand.h>

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "rtc/offer_answer/codec_vocabulary.h"
#include "rtc/sdp/sdp_constants.h"
#include "rtc/transport/rtp_media_transport.h"

namespace rtc {

uint32_t SendStreamIdSource::Next() {
  for (;;) {
    uint32_t ssrc = 0;
    CHECK(RAND_bytes(reinterpret_cast<unsigned char*>(&ssrc), sizeof(ssrc)) == 1) << "no random bytes";
    // insert() tests and records in one step, and its second is false for a duplicate, which draws
    // again. Only used_ is consulted, so SSRCs from elsewhere must first go through MarkUsed.
    if (ssrc != 0 && used_.insert(ssrc).second) return ssrc;
  }
}

// Three layers with RTX and no FlexFEC give six SSRCs, the primaries before their partners, with
// one SIM and three FID groups. ssrcs is overwritten but ssrc_groups is appended to, so pass a
// record without groups.
void GenerateStreamSsrcs(MediaSourceDescription& stream, int32_t layer_count, bool with_rtx, bool with_flexfec,
                         SendStreamIdSource& source) {
  const int32_t layers = std::max(layer_count, 1);
  std::vector<uint32_t> primaries;
  for (int32_t i = 0; i < layers; ++i) primaries.push_back(source.Next());
  stream.ssrcs = primaries;
  if (layers > 1) stream.ssrc_groups.push_back({std::string(kSourceGroupSemanticsSim), primaries});
  if (with_rtx) {
    for (uint32_t primary : primaries) {
      uint32_t rtx = source.Next();
      stream.ssrcs.push_back(rtx);
      stream.ssrc_groups.push_back({std::string(kSourceGroupSemanticsFid), {primary, rtx}});
    }
  }
  if (with_flexfec) {
    uint32_t fec = source.Next();
    stream.ssrcs.push_back(fec);
    stream.ssrc_groups.push_back({std::string(kSourceGroupSemanticsFecFr), {primaries.front(), fec}});
  }
}

SendStreamRecords::SendStreamRecords(std::vector<MediaSourceDescription> records) : records_(std::move(records)) {
  first_of_id_.reserve(records_.size());
  // try_emplace leaves an existing entry alone, so the earliest of several records with one id
  // wins. Positions are stored rather than pointers because records_ may reallocate as it grows.
  for (size_t i = 0; i < records_.size(); ++i) first_of_id_.try_emplace(records_[i].id, i);
}

MediaSourceDescription* SendStreamRecords::Find(std::string_view id) {
  auto found = first_of_id_.find(absl::string_view(id.data(), id.size()));
  return found == first_of_id_.end() ? nullptr : &records_[found->second];
}

void SendStreamRecords::Add(MediaSourceDescription record) {
  // Must precede the push_back: the size is still the new record's position, and record.id has not
  // been moved from yet.
  first_of_id_.try_emplace(record.id, records_.size());
  records_.push_back(std::move(record));
}

void AddSenderStreams(const std::vector<SectionSender>& senders, std::string_view canonical_name,
                      SendStreamIdSource& source, SendStreamRecords& current_streams,
                      MediaSectionDescription& section, const RtcSettingsSource& trials) {
  if (IsDtlsSctpProtocol(section.protocol()) || section.type() == MediaType::kData) return;
  const bool has_rtx = std::any_of(section.codecs.begin(), section.codecs.end(), IsRtxCodec);
  const bool has_flexfec = std::any_of(section.codecs.begin(), section.codecs.end(), IsFlexfecCodec);
  for (const SectionSender& sender : senders) {
    if (MediaSourceDescription* found = current_streams.Find(sender.track_id)) {
      // Only the stream ids are refreshed, in the shared record as well as the section's copy;
      // SSRCs, rids and cname stay as first made.
      found->stream_ids = sender.stream_ids;
      section.streams.push_back(*found);
      continue;
    }
    MediaSourceDescription stream;
    stream.id = sender.track_id;
    stream.cname = std::string(canonical_name);
    stream.stream_ids = sender.stream_ids;
    // No rids means SSRCs are made here; two or more are copied as rids; a single rid leaves the
    // record with neither.
    if (sender.rids.empty()) {
      bool flexfec = has_flexfec;
      if (flexfec && sender.legacy_layer_count >= 2) {
        LOG(WARNING) << "No FlexFEC SSRC for a sender of " << sender.legacy_layer_count << " simulcast layers";
        flexfec = false;
      }
      if (flexfec && !IsSettingEnabled(trials, kFlexfecSsrcSetting)) {
        LOG(WARNING) << "FlexFEC is offered but its SSRC is not turned on";
        flexfec = false;
      }
      GenerateStreamSsrcs(stream, sender.legacy_layer_count, has_rtx, flexfec, source);
    } else if (sender.rids.size() >= 2) {
      stream.rids = sender.rids;
    }
    // Copy first, then move: the other order would put a moved-from record into the section.
    section.streams.push_back(stream);
    current_streams.Add(std::move(stream));
  }
}

void AttachSimulcastDescription(const SectionOptions& options, MediaSectionDescription& section) {
  for (const SectionSender& sender : options.senders) {
    // When no sender has layers, the section's simulcast description is left untouched.
    if (sender.simulcast_layers.empty()) continue;
    section.simulcast.send_layers = sender.simulcast_layers;
    section.simulcast.receive_layers.clear();
    return;
  }
}

}  // namespace rtc
