/*
 * Matches the media engine's stream records to the senders and receivers of one transceiver by
 * SSRC, and copies certificate chains. The index owns the figures moved into its constructor, and
 * the record lookups return pointers into them. Such a pointer is therefore good only while the
 * index exists and is not assigned to.
 */
#include "rtc/stats/stats_inputs.h"

#include <algorithm>

namespace rtc {

namespace {

template <typename Record>
const Record* BySsrc(const std::vector<Record>& records, uint32_t ssrc) {
  for (const Record& record : records) {
    if (std::find(record.ssrcs.begin(), record.ssrcs.end(), ssrc) != record.ssrcs.end()) return &record;
  }
  return nullptr;
}

}  // namespace

MediaInfoIndex::MediaInfoIndex(std::optional<VoiceMediaInfo> voice, std::optional<VideoMediaInfo> video,
                               std::vector<StatsSenderView> senders, std::vector<StatsReceiverView> receivers)
    : voice_(std::move(voice)),
      video_(std::move(video)),
      senders_(std::move(senders)),
      receivers_(std::move(receivers)) {}

const VoiceSenderStats* MediaInfoIndex::VoiceSenderBySsrc(uint32_t ssrc) const {
  return voice_ ? BySsrc(voice_->senders, ssrc) : nullptr;
}

const VideoSenderStats* MediaInfoIndex::VideoSenderBySsrc(uint32_t ssrc) const {
  return video_ ? BySsrc(video_->senders, ssrc) : nullptr;
}

std::optional<uint32_t> MediaInfoIndex::AttachmentOf(const SenderStreamCommon& record) const {
  if (record.ssrcs.empty()) return std::nullopt;
  for (const StatsSenderView& sender : senders_) {
    // Only a sender with a track has a media-source record to link to.
    if (sender.track && sender.ssrc != 0 && sender.ssrc == record.ssrcs.front()) return sender.attachment;
  }
  return std::nullopt;
}

std::optional<std::string> MediaInfoIndex::TrackIdOf(const ReceiverStreamCommon& record) const {
  // A receiver without an SSRC can only be matched by elimination, so the loop remembers it and
  // goes on looking for an exact match. With two unnamed receivers the choice would be arbitrary,
  // and the record gets no track id.
  const StatsReceiverView* unnamed = nullptr;
  int unnamed_count = 0;
  for (const StatsReceiverView& receiver : receivers_) {
    if (!receiver.ssrc) {
      unnamed = &receiver;
      ++unnamed_count;
      continue;
    }
    if (std::find(record.ssrcs.begin(), record.ssrcs.end(), *receiver.ssrc) != record.ssrcs.end()) {
      return receiver.track_id;
    }
  }
  if (unnamed_count == 1 && !unnamed->track_id.empty()) return unnamed->track_id;
  return std::nullopt;
}

std::unique_ptr<CertificateStats> CertificateStats::Copy() const {
  auto copy = std::make_unique<CertificateStats>();
  copy->fingerprint = fingerprint;
  copy->fingerprint_algorithm = fingerprint_algorithm;
  copy->base64_certificate = base64_certificate;
  // The recursion copies the whole issuer chain. Each link is held by a unique_ptr, so the copy
  // shares nothing with the source and can outlive it.
  if (issuer) copy->issuer = issuer->Copy();
  return copy;
}

CertificatePair CertificatePair::Copy() const {
  CertificatePair copy;
  if (local) copy.local = local->Copy();
  if (remote) copy.remote = remote->Copy();
  return copy;
}

}  // namespace rtc
