// What a connection gives its standard statistics collector: its transceivers (with their
// channels' media figures), data channels, transports with their certificates, and the call's
// bandwidth estimates. Each question is asked on the thread its StatsSource method names.
#ifndef BRONTILE_RTC_STATS_CONNECTION_STATS_SOURCE_H_
#define BRONTILE_RTC_STATS_CONNECTION_STATS_SOURCE_H_

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rtc/stats/stats_inputs.h"
#include "rtc/transport/media_engine.h"
#include "rtc/transport/transport_stats.h"

namespace rtc {

class RtcPeerConnection;
class RtpSender;

class ConnectionStatsSource final : public StatsSource {
 public:
  explicit ConnectionStatsSource(RtcPeerConnection* connection) : connection_(connection) {}

  std::vector<std::shared_ptr<StatsTransceiver>> Transceivers() override;
  std::optional<std::string> SctpTransportName() override;
  // The hub keeps no such counts.
  std::optional<uint32_t> DataChannelsOpened() override { return std::nullopt; }
  std::optional<uint32_t> DataChannelsClosed() override { return std::nullopt; }
  std::vector<DataChannelStatsRecord> DataChannelStats() override;
  StatsTransportsByName TransportStatsByNames(const std::set<std::string>& names) override;
  std::unique_ptr<CertificateStats> LocalCertificateStats(const std::string& transport_name) override;
  std::unique_ptr<CertificateStats> RemoteCertificateStats(const std::string& transport_name) override;
  CallStatsInput CallStats() override;
  std::optional<AudioDeviceStats> GetAudioDeviceStats() override { return std::nullopt; }

 private:
  RtcPeerConnection* const connection_;
  // Attachment numbers of the senders, given in the order they are first seen (signaling thread).
  std::map<const RtpSender*, uint32_t> attachments_;
  uint32_t next_attachment_ = 1;
};

// The media engine's figures as the producers read them.
void ConvertMediaEngineInfo(MediaType kind, const MediaEngineInfo& info, bool sending, ChannelSideStats* out);
// A candidate of the transports as the producers read it.
StatsCandidate ConvertCandidate(const IceCandidateRecord& candidate, int32_t adapter_kind);

}  // namespace rtc

#endif  // BRONTILE_RTC_STATS_CONNECTION_STATS_SOURCE_H_
