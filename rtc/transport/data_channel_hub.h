// The data channels of one connection: created on the application's request or when the peer
// opens one with an open message, given SCTP stream ids (reserved, allocated by DTLS role, handed
// to the data transport and released), told of the transport's state, and closed. The channel
// list lives on the network thread; OpenDataChannel runs on the signalling thread.
#ifndef BRONTILE_RTC_TRANSPORT_DATA_CHANNEL_HUB_H_
#define BRONTILE_RTC_TRANSPORT_DATA_CHANNEL_HUB_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rtc/base/rtc_thread.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/transport/data_channel_open.h"

namespace rtc {

// What the data transport tells the hub.
class DataChannelSink {
 public:
  virtual ~DataChannelSink() = default;
  virtual void OnDataReceived(int32_t stream_id, DataMessageKind kind, std::span<const uint8_t> bytes) = 0;
  // The peer reset its outgoing stream, or ours was reset: the stream is gone.
  virtual void OnStreamClosed(int32_t stream_id) = 0;
  virtual void OnReadyToSend() = 0;
};

// The SCTP association under the channels.
class DataChannelTransport {
 public:
  virtual ~DataChannelTransport() = default;
  virtual RtcErrorRecord OpenStream(int32_t stream_id) = 0;
  virtual RtcErrorRecord ResetStream(int32_t stream_id) = 0;
  virtual RtcErrorRecord SendData(int32_t stream_id, DataMessageKind kind, const DataChannelSettings& settings,
                                  std::span<const uint8_t> bytes) = 0;
  virtual bool IsReadyToSend() const = 0;
  // Null stops the reports.
  virtual void SetDataSink(DataChannelSink* sink) = 0;
};

// RTC data channel states.
enum class DataChannelState : int32_t { kConnecting = 0, kOpen = 1, kClosing = 2, kClosed = 3 };
// "connecting", "open", "closing" or "closed", as the statistics write the state.
const char* DataChannelStateName(DataChannelState state);

// Channel usage of the connection: 1 has been used (none left), 2 in use.
inline constexpr uint8_t kDataChannelsUsed = 1;
inline constexpr uint8_t kDataChannelsInUse = 2;

struct DataChannelStatsRecord {
  int32_t internal_id = 0;
  std::string label;
  std::string protocol;
  int32_t stream_id = -1;
  DataChannelState state = DataChannelState::kConnecting;
  uint64_t messages_sent = 0;
  uint64_t messages_received = 0;
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
};

class DataChannelHub;

// One data channel over an SCTP stream. Network thread.
class SctpBackedChannel {
 public:
  using MessageCallback = std::function<void(DataMessageKind, std::vector<uint8_t>)>;

  SctpBackedChannel(std::weak_ptr<DataChannelHub> hub, std::string label, bool transport_available,
                    const DataChannelSettings& settings, RtcTaskQueue* signaling, RtcTaskQueue* network);

  const std::string& label() const { return label_; }
  const DataChannelSettings& settings() const { return settings_; }
  StreamId stream_id() const { return stream_id_; }
  int32_t internal_id() const { return internal_id_; }
  DataChannelState state() const { return state_; }

  void SetStreamId(StreamId id);
  // The transport can carry messages: the opener sends its open message, the acker its
  // acknowledgement; the channel opens.
  void OnTransportReady();
  void OnTransportClosed(const RtcErrorRecord& error);
  void CloseAbruptly(const RtcErrorRecord& error);
  void OnClosingProcedureComplete();
  // Application messages, and the peer's acknowledgement.
  void OnDataReceived(DataMessageKind kind, std::span<const uint8_t> bytes);
  // Closes by resetting the stream.
  void Close();
  // False while not open, or when the transport refuses it.
  bool Send(DataMessageKind kind, std::span<const uint8_t> bytes);
  void SetMessageCallback(MessageCallback callback) { on_message_ = std::move(callback); }
  const RtcErrorRecord& error() const { return error_; }
  DataChannelStatsRecord GetStats() const;

 private:
  void SetState(DataChannelState state);

  std::weak_ptr<DataChannelHub> hub_;
  std::string label_;
  DataChannelSettings settings_;
  StreamId stream_id_;
  int32_t internal_id_;
  DataChannelState state_ = DataChannelState::kConnecting;
  bool transport_available_;
  RtcErrorRecord error_;
  MessageCallback on_message_;
  RtcTaskQueue* signaling_;
  RtcTaskQueue* network_;
  uint64_t messages_sent_ = 0, messages_received_ = 0, bytes_sent_ = 0, bytes_received_ = 0;
};

// What the application holds: the channel, reached on the network thread while the hub's
// signalling flag lives.
struct DataChannelHandle {
  std::shared_ptr<SctpBackedChannel> channel;
  std::shared_ptr<SafetyFlag> signaling_safety;
};

class DataChannelHub : public DataChannelSink, public std::enable_shared_from_this<DataChannelHub> {
 public:
  // What the connection hears, on the signalling thread.
  struct Observer {
    std::function<void(int32_t internal_id, DataChannelState state)> on_state_change;
    std::function<void(std::shared_ptr<SctpBackedChannel> channel, bool ready)> on_remote_channel;
  };

  static std::shared_ptr<DataChannelHub> Create(RtcTaskQueue* signaling, RtcTaskQueue* network, Observer observer,
                                                int max_streams = 1024);
  ~DataChannelHub() override;

  // Signalling thread.
  RtcValueOrError<DataChannelHandle> OpenDataChannel(const std::string& label, const DataChannelSettings& settings);
  uint8_t channel_usage() const { return channel_usage_; }

  // Network thread.
  void SetDataTransport(DataChannelTransport* transport);
  DataChannelTransport* data_transport() const { return transport_; }
  RtcValueOrError<std::shared_ptr<SctpBackedChannel>> CreateChannelOnNetwork(const std::string& label,
                                                                             DataChannelSettings& settings);
  void AssignStreamIds(DtlsRole role);
  // The fallback role of the channel made last that had one (network thread).
  std::optional<DtlsRole> fallback_tls_role() const { return fallback_tls_role_; }
  void OnChannelStateChange(SctpBackedChannel* channel, DataChannelState state);
  bool OnIncomingControlMessage(int32_t stream_id, DataMessageKind kind, std::span<const uint8_t> bytes);
  void FailAllChannels(const RtcErrorRecord& error);
  void DetachDataTransport(const RtcErrorRecord& error);
  std::vector<DataChannelStatsRecord> CollectChannelStats() const;
  void AddChannelStream(StreamId id);
  void RemoveChannelStream(StreamId id);
  const std::vector<std::shared_ptr<SctpBackedChannel>>& channels() const { return channels_; }
  StreamIdAllocator& allocator() { return allocator_; }
  // Sends on the channel's stream (the channel's own path).
  RtcErrorRecord SendOnStream(const SctpBackedChannel& channel, DataMessageKind kind, std::span<const uint8_t> bytes);

  // DataChannelSink.
  void OnDataReceived(int32_t stream_id, DataMessageKind kind, std::span<const uint8_t> bytes) override;
  void OnStreamClosed(int32_t stream_id) override;
  void OnReadyToSend() override;

 private:
  DataChannelHub(RtcTaskQueue* signaling, RtcTaskQueue* network, Observer observer, int max_streams);
  RtcErrorRecord ReserveStreamId(StreamId* id, bool fail_if_taken);

  RtcTaskQueue* signaling_;
  RtcTaskQueue* network_;
  Observer observer_;
  DataChannelTransport* transport_ = nullptr;
  StreamIdAllocator allocator_;
  std::vector<std::shared_ptr<SctpBackedChannel>> channels_;
  uint8_t channel_usage_ = 0;
  std::optional<DtlsRole> fallback_tls_role_;
  // Weak references of the channels: replaced when they are all to be invalidated.
  std::shared_ptr<DataChannelHub> self_for_channels_;
  std::shared_ptr<SafetyFlag> signaling_safety_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_DATA_CHANNEL_HUB_H_
