// SCTP over a connected DTLS transport, through usrsctp's AF_CONN sockets (never kernel SCTP):
// one association per transport, messages in both directions with their payload protocol ids,
// partial reliability and unordered delivery as the channel's settings ask, and stream resets.
// Network thread only; what usrsctp's own threads produce is posted there.
//
//   SctpDataTransport sctp("data", &dtls, network);
//   sctp.SetDataSink(&hub);
//   sctp.Start();   // once the DTLS transport is connected
#ifndef BRONTILE_RTC_TRANSPORT_SCTP_TRANSPORT_H_
#define BRONTILE_RTC_TRANSPORT_SCTP_TRANSPORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "rtc/base/rtc_thread.h"
#include "rtc/transport/data_channel_hub.h"
#include "rtc/transport/dtls_transport.h"

struct socket;

namespace rtc {

class SctpDataTransport final : public DataChannelTransport {
 public:
  // Every SCTP packet that leaves (outbound) or arrives, as it is on the wire under DTLS.
  using PacketObserver = std::function<void(bool outbound, std::span<const uint8_t> packet)>;

  // `dtls` must outlive this transport; `network` is the thread it runs on.
  SctpDataTransport(std::string name, DtlsTransport* dtls, RtcTaskQueue* network, int port = 5000);
  DtlsTransport* dtls() const { return dtls_; }
  ~SctpDataTransport() override;

  // Opens the association (both ends connect: SCTP takes a simultaneous open). False when the
  // DTLS transport is not connected or usrsctp refuses the socket.
  bool Start();
  const std::string& name() const { return name_; }
  void SetPacketObserver(PacketObserver observer) { observer_ = std::move(observer); }

  RtcErrorRecord OpenStream(int32_t stream_id) override;
  RtcErrorRecord ResetStream(int32_t stream_id) override;
  RtcErrorRecord SendData(int32_t stream_id, DataMessageKind kind, const DataChannelSettings& settings,
                          std::span<const uint8_t> bytes) override;
  bool IsReadyToSend() const override { return ready_to_send_; }
  void SetDataSink(DataChannelSink* sink) override { sink_ = sink; }

  // For usrsctp's callbacks (posted to the network thread).
  void OnOutgoingPacket(std::span<const uint8_t> packet);
  void OnMessage(uint16_t stream_id, uint32_t ppid, std::span<const uint8_t> bytes);
  void OnNotification(std::span<const uint8_t> bytes);
  RtcTaskQueue* network() const { return network_; }

 private:
  void OnIncomingPacket(std::span<const uint8_t> packet);

  std::string name_;
  DtlsTransport* dtls_;
  RtcTaskQueue* network_;
  int port_;
  uintptr_t id_;
  bool registered_ = false;  // with usrsctp, from the first Start
  struct socket* socket_ = nullptr;
  // Packets that arrived before Start made the socket, replayed once it exists.
  static constexpr size_t kMaxEarlyPackets = 16;
  std::vector<std::vector<uint8_t>> early_packets_;
  DataChannelSink* sink_ = nullptr;
  PacketObserver observer_;
  bool ready_to_send_ = false;
  std::set<uint16_t> open_streams_;
  std::set<uint16_t> resetting_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_SCTP_TRANSPORT_H_
