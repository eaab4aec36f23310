// Routes incoming RTP packets to the sink registered for their stream: by SSRC first, then by
// payload type (a payload type claimed by more than one sink routes nothing). A packet routed by
// its payload type binds its SSRC to that sink for the packets that follow.
#ifndef BRONTILE_RTC_TRANSPORT_RTP_DEMUXER_H_
#define BRONTILE_RTC_TRANSPORT_RTP_DEMUXER_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "rtc/transport/rtp_packet.h"

namespace rtc {

class RtpPacketSink {
 public:
  virtual ~RtpPacketSink() = default;
  virtual void OnRtpPacket(const RtpPacketReceived& packet) = 0;
};

// What a sink asks to receive.
struct RtpDemuxerCriteria {
  std::set<uint32_t> ssrcs;
  std::set<uint8_t> payload_types;
};

class RtpDemuxer {
 public:
  // False when an SSRC of `criteria` belongs to another sink already (nothing is added then).
  bool AddSink(const RtpDemuxerCriteria& criteria, RtpPacketSink* sink);
  // False for a sink not registered.
  bool RemoveSink(const RtpPacketSink* sink);
  // Whether a sink took the packet.
  bool OnRtpPacket(const RtpPacketReceived& packet);
  // A description of the routes, for logs.
  std::string Describe() const;

 private:
  std::map<uint32_t, RtpPacketSink*> by_ssrc_;
  std::multimap<uint8_t, RtpPacketSink*> by_payload_type_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_RTP_DEMUXER_H_
