#include "rtc/transport/rtp_media_transport.h"

#include <atomic>
#include <cstdio>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/time/time.h"

namespace rtc {

RtpMediaTransport::RtpMediaTransport()
    : demuxer_(std::make_unique<RtpDemuxer>()), safety_(SafetyFlag::Create()) {}

RtpMediaTransport::~RtpMediaTransport() {
  SetRtpPacketTransport(nullptr);
  SetRtcpPacketTransport(nullptr);
  // Tasks posted on this transport's behalf find it gone.
  safety_->SetNotAlive();
  safety_.reset();
  demuxer_.reset();
}

void RtpMediaTransport::SubscribeReadyToSend(ReadyToSendCallback callback) {
  ready_to_send_callbacks_.push_back(std::move(callback));
}

void RtpMediaTransport::SetUnhandledPacketCallback(UnhandledPacketCallback callback) {
  unhandled_packet_callback_ = std::move(callback);
}

void RtpMediaTransport::SetRtcpPacketCallback(RtcpPacketCallback callback) {
  rtcp_packet_callback_ = std::move(callback);
}

void RtpMediaTransport::SetRtpPacketTransport(PacketTransport* transport) {
  if (transport == rtp_packet_transport_) return;
  if (rtp_packet_transport_) {
    rtp_packet_transport_->SetPacketCallback({});
    rtp_packet_transport_->SetWritableCallback({});
  }
  rtp_packet_transport_ = transport;
  if (transport) {
    transport->SetPacketCallback(
        [this](std::span<const uint8_t> bytes, int64_t arrival) { OnPacketFromTransport(false, bytes, arrival); });
    transport->SetWritableCallback([this](bool writable) { SetRtpReadyToSend(writable); });
  }
  SetRtpReadyToSend(transport && transport->writable());
}

void RtpMediaTransport::SetRtcpPacketTransport(PacketTransport* transport) {
  if (transport == rtcp_packet_transport_) return;
  if (rtcp_packet_transport_) {
    rtcp_packet_transport_->SetPacketCallback({});
    rtcp_packet_transport_->SetWritableCallback({});
  }
  rtcp_packet_transport_ = transport;
  if (transport) {
    transport->SetPacketCallback(
        [this](std::span<const uint8_t> bytes, int64_t arrival) { OnPacketFromTransport(true, bytes, arrival); });
    transport->SetWritableCallback([this](bool writable) { SetRtcpReadyToSend(writable); });
  }
  SetRtcpReadyToSend(transport && transport->writable());
}

bool RtpMediaTransport::SendOnPacketTransport(bool rtcp, std::span<const uint8_t> bytes) {
  PacketTransport* transport =
      rtcp && !rtcp_mux_enabled_ && rtcp_packet_transport_ ? rtcp_packet_transport_ : rtp_packet_transport_;
  if (!transport) return false;
  return transport->SendPacket(bytes) == static_cast<int>(bytes.size());
}

bool RtpMediaTransport::IsWritable(bool rtcp) const {
  PacketTransport* transport =
      rtcp && !rtcp_mux_enabled_ && rtcp_packet_transport_ ? rtcp_packet_transport_ : rtp_packet_transport_;
  return transport && transport->writable();
}

int RtpMediaTransport::SetRtpOption(int option, int value) {
  return rtp_packet_transport_ ? rtp_packet_transport_->SetOption(option, value) : -1;
}

int RtpMediaTransport::SetRtcpOption(int option, int value) {
  return rtcp_packet_transport_ ? rtcp_packet_transport_->SetOption(option, value) : -1;
}

bool RtpMediaTransport::SendRtpPacket(std::span<const uint8_t> packet) {
  if (RtcPacketDumpsEnabled()) DumpRtpPacket(true, packet.data(), packet.size());
  return SendOnPacketTransport(false, packet);
}

bool RtpMediaTransport::SendRtcpPacket(std::span<const uint8_t> packet) { return SendOnPacketTransport(true, packet); }

void RtpMediaTransport::OnPacketFromTransport(bool from_rtcp_transport, std::span<const uint8_t> bytes,
                                              int64_t arrival_time_us) {
  if (!LooksLikeRtpOrRtcpPacket(bytes)) return;  // neither RTP nor RTCP (RFC 7983)
  if (from_rtcp_transport || LooksLikeRtcpPacket(bytes)) {
    OnRtcpPacketReceived(bytes, arrival_time_us);
  } else {
    OnRtpPacketReceived(bytes, arrival_time_us);
  }
}

void RtpMediaTransport::OnRtpPacketReceived(std::span<const uint8_t> packet, int64_t arrival_time_us) {
  DemuxIncomingRtp(packet, arrival_time_us);
}

void RtpMediaTransport::OnRtcpPacketReceived(std::span<const uint8_t> packet, int64_t arrival_time_us) {
  DeliverRtcpPacket(packet, arrival_time_us);
}

void RtpMediaTransport::DeliverRtcpPacket(std::span<const uint8_t> packet, int64_t arrival_time_us) {
  if (rtcp_packet_callback_) rtcp_packet_callback_(packet, arrival_time_us);
}

void RtpMediaTransport::SetRtcpMuxEnabled(bool enabled) {
  rtcp_mux_enabled_ = enabled;
  RecomputeReadyToSend();
}

void RtpMediaTransport::SetRtpReadyToSend(bool ready) {
  rtp_ready_to_send_ = ready;
  RecomputeReadyToSend();
}

void RtpMediaTransport::SetRtcpReadyToSend(bool ready) {
  rtcp_ready_to_send_ = ready;
  RecomputeReadyToSend();
}

bool RtpMediaTransport::RegisterRtpDemuxerSink(const RtpDemuxerCriteria& criteria, RtpPacketSink* sink) {
  return demuxer_->AddSink(criteria, sink);
}

bool RtpMediaTransport::UnregisterRtpDemuxerSink(const RtpPacketSink* sink) { return demuxer_->RemoveSink(sink); }

void RtpMediaTransport::RecomputeReadyToSend() {
  const bool ready = ComputeReadyToSend();
  if (ready == ready_to_send_) return;
  if (processing_ready_to_send_) {
    // The value may change again before the task runs: it recomputes then.
    if (RtcTaskQueue* queue = RtcTaskQueue::Current()) {
      queue->PostTask(base::SourceLocation::Current(),
                      SafeTask(safety_, base::BindOnce([](RtpMediaTransport* self) { self->RecomputeReadyToSend(); },
                                                       this)));
    } else {
      recompute_after_notification_ = true;
    }
    return;
  }
  Notify(ready);
  while (recompute_after_notification_) {
    recompute_after_notification_ = false;
    const bool now = ComputeReadyToSend();
    if (now != ready_to_send_) Notify(now);
  }
}

void RtpMediaTransport::Notify(bool ready) {
  ready_to_send_ = ready;
  processing_ready_to_send_ = true;
  // A callback may subscribe another: the list is walked by index.
  for (size_t i = 0; i < ready_to_send_callbacks_.size(); ++i) ready_to_send_callbacks_[i](ready);
  processing_ready_to_send_ = false;
}

void RtpMediaTransport::DemuxIncomingRtp(std::shared_ptr<const std::vector<uint8_t>> packet,
                                         int64_t arrival_time_us) {
  if (!packet) {
    LOG(ERROR) << "Failed to parse the incoming RTP packet; it is dropped.";
    return;
  }
  DemuxIncomingRtp(std::span<const uint8_t>(*packet), arrival_time_us);
}

void RtpMediaTransport::DemuxIncomingRtp(std::span<const uint8_t> packet, int64_t arrival_time_us) {
  RtpPacketReceived received(&header_extensions_, arrival_time_us == -1 ? kMinusInfiniteTimeMicros : arrival_time_us);
  if (RtcPacketDumpsEnabled()) DumpRtpPacket(false, packet.data(), packet.size());
  if (!received.Parse(packet)) {
    LOG(ERROR) << "Failed to parse the incoming RTP packet; it is dropped.";
    return;
  }
  if (!demuxer_->OnRtpPacket(received)) {
    LOG(VERBOSE) << "No sink takes the incoming RTP packet " << received.ToString();
    if (unhandled_packet_callback_) unhandled_packet_callback_(received);
  }
}

namespace {

std::atomic<int> g_dumps_enabled{-1};  // -1: not decided yet

struct TimeOfDay {
  int hours, minutes, seconds, milliseconds;
};

TimeOfDay TimeOfDayOf(int64_t clock_ms) {
  int64_t t = clock_ms % 86400000;
  if (t < 0) t += 86400000;
  return {static_cast<int>(t / 3600000), static_cast<int>(t / 60000 % 60), static_cast<int>(t / 1000 % 60),
          static_cast<int>(t % 1000)};
}

// Each byte as " hh".
void AppendHexBytes(std::span<const uint8_t> bytes, std::string* line) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (uint8_t byte : bytes) {
    line->push_back(' ');
    line->push_back(kDigits[byte >> 4]);
    line->push_back(kDigits[byte & 15]);
  }
}

int64_t WallClockMs() {
  return (base::Time::Now().ToInternalValue() - base::Time::kTimeTToMicrosecondsOffset) / 1000;
}

}  // namespace

void SetRtcPacketDumpsEnabled(bool enabled) { g_dumps_enabled.store(enabled ? 1 : 0); }

bool RtcPacketDumpsEnabled() {
  int enabled = g_dumps_enabled.load();
  if (enabled < 0) {
    enabled = base::CommandLine::InitializedForCurrentProcess() &&
                      base::CommandLine::ForCurrentProcess()->HasSwitch("rtc-packet-dumps")
                  ? 1
                  : 0;
    g_dumps_enabled.store(enabled);
  }
  return enabled == 1;
}

std::string FormatRtpPacketDump(bool outbound, std::span<const uint8_t> bytes, int64_t clock_ms) {
  const TimeOfDay time = TimeOfDayOf(clock_ms);
  char head[32];
  std::snprintf(head, sizeof(head), "\n%c %02d:%02d:%02d.%03d ", outbound ? 'O' : 'I', time.hours, time.minutes,
                time.seconds, time.milliseconds);
  std::string line = head;
  line += "000000";
  AppendHexBytes(bytes, &line);
  line += " # RTP_DUMP";
  return line;
}

std::string FormatSctpPacketDump(bool outbound, std::string_view transport_name, int64_t clock_ms,
                                 std::span<const uint8_t> bytes) {
  const TimeOfDay time = TimeOfDayOf(clock_ms);
  char head[40];
  std::snprintf(head, sizeof(head), "\n%s%02d:%02d:%02d.%03d000", outbound ? "O " : "I ", time.hours, time.minutes,
                time.seconds, time.milliseconds);
  std::string line = head;
  line += " 0000";
  AppendHexBytes(bytes, &line);
  line += " # SCTP_PACKET ";
  line += transport_name;
  return line;
}

void DumpRtpPacket(bool outbound, const uint8_t* bytes, size_t length) {
  if (!RtcPacketDumpsEnabled() || !LOG_IS_ON(VERBOSE)) return;
  LOG(VERBOSE) << FormatRtpPacketDump(outbound, std::span<const uint8_t>(bytes, length), WallClockMs());
}

void DumpInboundSctpPacket(std::string_view transport_name, int64_t clock_ms, std::span<const uint8_t> bytes) {
  if (!RtcPacketDumpsEnabled() || !LOG_IS_ON(VERBOSE)) return;
  LOG(VERBOSE) << FormatSctpPacketDump(false, transport_name, clock_ms, bytes);
}

void DumpOutboundSctpPacket(std::string_view transport_name, int64_t clock_ms, std::span<const uint8_t> bytes) {
  if (!RtcPacketDumpsEnabled() || !LOG_IS_ON(VERBOSE)) return;
  LOG(VERBOSE) << FormatSctpPacketDump(true, transport_name, clock_ms, bytes);
}

bool IsSettingEnabled(const RtcSettingsSource& source, std::string_view key) {
  static constexpr std::string_view kEnabledWord = "Enabled";
  const std::string value = source.Lookup(key);
  return value.size() >= kEnabledWord.size() && std::string_view(value).substr(0, kEnabledWord.size()) == kEnabledWord;
}

}  // namespace rtc
