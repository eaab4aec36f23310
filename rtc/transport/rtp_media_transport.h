// The base of every RTP transport of a media section (the plain one and the SRTP kinds): whether
// it is ready to send, the send path onto its RTP and RTCP packet transports, and the hand-off of
// incoming RTP packets to the demultiplexer. Runs on the network thread. Also the text dumps of RTP and SCTP packets that the transports write to the
// log for offline analysis (off unless turned on), and a settings check of the offer/answer code.
#ifndef BRONTILE_RTC_TRANSPORT_RTP_MEDIA_TRANSPORT_H_
#define BRONTILE_RTC_TRANSPORT_RTP_MEDIA_TRANSPORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/base/rtc_thread.h"
#include "rtc/transport/packet_transport.h"
#include "rtc/transport/rtp_demuxer.h"
#include "rtc/transport/rtp_packet.h"

namespace rtc {

class RtpMediaTransport {
 public:
  using ReadyToSendCallback = std::function<void(bool)>;
  using UnhandledPacketCallback = std::function<void(const RtpPacketReceived&)>;
  // An RTCP packet as it arrived (unprotected by the SRTP kinds), with its arrival time.
  using RtcpPacketCallback = std::function<void(std::span<const uint8_t>, int64_t)>;

  RtpMediaTransport();
  RtpMediaTransport(const RtpMediaTransport&) = delete;
  RtpMediaTransport& operator=(const RtpMediaTransport&) = delete;
  virtual ~RtpMediaTransport();

  void SubscribeReadyToSend(ReadyToSendCallback callback);
  void SetUnhandledPacketCallback(UnhandledPacketCallback callback);
  void SetRtcpPacketCallback(RtcpPacketCallback callback);
  void SetRtcpMuxEnabled(bool enabled);
  // The packet transports' readiness (their notifications land here).
  void SetRtpReadyToSend(bool ready);
  void SetRtcpReadyToSend(bool ready);
  bool IsReadyToSend() const { return ready_to_send_; }
  // Whether the packet transport that RTP (or RTCP) leaves on is writable.
  bool IsWritable(bool rtcp) const;
  // Whether packets are SRTP-protected both ways; never on the plain transport.
  virtual bool IsSrtpActive() const { return false; }
  // A socket option on the RTP or the RTCP packet transport (-1 without one).
  int SetRtpOption(int option, int value);
  int SetRtcpOption(int option, int value);
  bool rtcp_mux_enabled() const { return rtcp_mux_enabled_; }

  RtpHeaderExtensionMap& header_extensions() { return header_extensions_; }
  bool RegisterRtpDemuxerSink(const RtpDemuxerCriteria& criteria, RtpPacketSink* sink);
  bool UnregisterRtpDemuxerSink(const RtpPacketSink* sink);

  // The packet transports, not owned: each must outlive this transport or be detached first
  // (null). Their writability drives the RTP and RTCP readiness; what arrives on them comes in
  // here, RTCP told from RTP by its packet type on a multiplexed transport. Without an RTCP
  // transport, or with RTCP multiplexing, RTCP goes out on the RTP one.
  void SetRtpPacketTransport(PacketTransport* transport);
  void SetRtcpPacketTransport(PacketTransport* transport);
  PacketTransport* rtp_packet_transport() const { return rtp_packet_transport_; }
  PacketTransport* rtcp_packet_transport() const { return rtcp_packet_transport_; }

  // Sends one packet (protected first by the SRTP kinds); false when it could not go.
  virtual bool SendRtpPacket(std::span<const uint8_t> packet);
  virtual bool SendRtcpPacket(std::span<const uint8_t> packet);

  // Ready = RTP ready and (RTCP ready or RTCP multiplexed); subscribers hear a change. A change
  // while they are being told is taken up by a later task, never by a nested notification.
  void RecomputeReadyToSend();
  // Parses `packet` and hands it to its sink; one no sink takes goes to the unhandled-packet
  // callback, one that does not parse is dropped. An arrival of -1 means none.
  void DemuxIncomingRtp(std::shared_ptr<const std::vector<uint8_t>> packet, int64_t arrival_time_us);
  void DemuxIncomingRtp(std::span<const uint8_t> packet, int64_t arrival_time_us);

 protected:
  // What arrived on a packet transport; the SRTP kinds unprotect it first.
  virtual void OnRtpPacketReceived(std::span<const uint8_t> packet, int64_t arrival_time_us);
  virtual void OnRtcpPacketReceived(std::span<const uint8_t> packet, int64_t arrival_time_us);
  // Puts bytes as they are on the RTP or RTCP packet transport.
  bool SendOnPacketTransport(bool rtcp, std::span<const uint8_t> bytes);
  void DeliverRtcpPacket(std::span<const uint8_t> packet, int64_t arrival_time_us);

 private:
  void OnPacketFromTransport(bool from_rtcp_transport, std::span<const uint8_t> bytes, int64_t arrival_time_us);
  void Notify(bool ready);
  bool ComputeReadyToSend() const { return rtp_ready_to_send_ && (rtcp_ready_to_send_ || rtcp_mux_enabled_); }

  std::vector<ReadyToSendCallback> ready_to_send_callbacks_;
  UnhandledPacketCallback unhandled_packet_callback_;
  RtcpPacketCallback rtcp_packet_callback_;
  PacketTransport* rtp_packet_transport_ = nullptr;
  PacketTransport* rtcp_packet_transport_ = nullptr;
  bool rtcp_mux_enabled_ = false;
  bool ready_to_send_ = false;
  bool rtp_ready_to_send_ = false;
  bool rtcp_ready_to_send_ = false;
  std::unique_ptr<RtpDemuxer> demuxer_;
  RtpHeaderExtensionMap header_extensions_;
  bool processing_ready_to_send_ = false;
  // Set when a change came during a notification with no task queue to post the recompute to.
  bool recompute_after_notification_ = false;
  std::shared_ptr<SafetyFlag> safety_;
};

// Packet dumps are written (at verbose level) only while turned on: by the "rtc-packet-dumps"
// switch of the process's command line, or here.
void SetRtcPacketDumpsEnabled(bool enabled);
bool RtcPacketDumpsEnabled();

// The dump line of one RTP packet at `clock_ms` (milliseconds; its time of day is shown) in the
// text form text2pcap reads with -D and -t "%H:%M:%S.":
// "\n<I|O> HH:MM:SS.mmm 000000 <hex bytes> # RTP_DUMP".
std::string FormatRtpPacketDump(bool outbound, std::span<const uint8_t> bytes, int64_t clock_ms);
// The same for an SCTP packet, ending with the transport's name:
// "\n<I |O >HH:MM:SS.mmm000 0000 <hex bytes> # SCTP_PACKET <name>".
std::string FormatSctpPacketDump(bool outbound, std::string_view transport_name, int64_t clock_ms,
                                 std::span<const uint8_t> bytes);

// Writes the dump to the log, on the wall clock, when dumps are on.
void DumpRtpPacket(bool outbound, const uint8_t* bytes, size_t length);
void DumpInboundSctpPacket(std::string_view transport_name, int64_t clock_ms, std::span<const uint8_t> bytes);
void DumpOutboundSctpPacket(std::string_view transport_name, int64_t clock_ms, std::span<const uint8_t> bytes);

// A key-value settings source (field trials and the like).
class RtcSettingsSource {
 public:
  virtual ~RtcSettingsSource() = default;
  // The value of `key`; empty when unset.
  virtual std::string Lookup(std::string_view key) const = 0;
};

// Whether the value of `key` begins with "Enabled".
bool IsSettingEnabled(const RtcSettingsSource& source, std::string_view key);

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_RTP_MEDIA_TRANSPORT_H_
