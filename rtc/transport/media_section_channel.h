// The channel of one RTP media section: it owns the section's media engine sender and receiver,
// binds them to the section's RTP transport (writability, socket options, both packet
// directions), applies local and remote descriptions to them, keeps the section's local and
// remote sources in step with the descriptions, and keeps the demultiplexer criteria under which
// the transport routes received packets to it.
//
// Threads: SetChannelEnabled on the signalling thread; the transport binding and the packet path
// on the network thread; descriptions, sources and the engine's state on the worker thread, which
// reaches the transport only by blocking calls. Tasks it posts hold its safety flag.
#ifndef BRONTILE_RTC_TRANSPORT_MEDIA_SECTION_CHANNEL_H_
#define BRONTILE_RTC_TRANSPORT_MEDIA_SECTION_CHANNEL_H_

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rtc/base/rtc_thread.h"
#include "rtc/sdp/session_description.h"
#include "rtc/transport/media_engine.h"
#include "rtc/transport/media_parameters.h"
#include "rtc/transport/rtp_demuxer.h"
#include "rtc/transport/rtp_media_transport.h"
#include "rtc/transport/sdp_type.h"

namespace rtc {

// What the transport routes to one channel.
struct DemuxerCriteria {
  std::string mid;
  std::string rid;
  std::set<uint32_t> ssrcs;
  std::set<uint8_t> payload_types;
  bool operator==(const DemuxerCriteria&) const = default;
  // "{mid: 0, rid: , ssrcs: [1, 2], payload types: [96]}"
  std::string ToString() const;
};

// Random SSRCs, none twice, never 0.
class SsrcGenerator {
 public:
  SsrcGenerator();
  uint32_t Next();
  // Marks an SSRC as taken (one the peer uses, or signalled already).
  void Reserve(uint32_t ssrc) { used_.insert(ssrc); }

 private:
  std::set<uint32_t> used_;
  uint32_t state_;
};

// Whether `b` stands for the same source as `a`: by a's first SSRC when both have SSRCs, otherwise
// by equal restriction-id lists (not empty).
bool SourceMatches(const MediaSourceDescription& a, const MediaSourceDescription& b);

bool DirectionIncludesSend(MediaDirection direction);
bool DirectionIncludesReceive(MediaDirection direction);

// One entry per URI: the encrypted form where both exist and `prefer_encrypted`, else the plain.
std::vector<HeaderExtensionEntry> FilterHeaderExtensions(const std::vector<HeaderExtensionEntry>& extensions,
                                                         bool prefer_encrypted);

class MediaSectionChannel : public MediaNetworkInterface, public RtpPacketSink {
 public:
  // Worker thread: while one lives, the channels' demultiplexer and header-extension updates on
  // the network thread (UpdateDemuxerAndExtensions) wait for Flush, which makes them all in one
  // call there, in order, up to the first that fails. Content applied to many channels at once
  // pays one thread hop, not one per channel. Flush runs from the destructor when not called.
  class NetworkUpdateBatch {
   public:
    NetworkUpdateBatch();
    NetworkUpdateBatch(const NetworkUpdateBatch&) = delete;
    NetworkUpdateBatch& operator=(const NetworkUpdateBatch&) = delete;
    ~NetworkUpdateBatch();
    // False with the first failure's text in `*error` (when given).
    bool Flush(std::string* error);

   private:
    friend class MediaSectionChannel;
    struct Update {
      MediaSectionChannel* channel;
      bool update_demuxer;
      std::optional<std::vector<HeaderExtensionEntry>> extensions;
    };
    NetworkUpdateBatch* outer_;
    RtcTaskQueue* network_ = nullptr;
    std::vector<Update> updates_;
  };

  // `ssrc_generator` must outlive the channel.
  MediaSectionChannel(MediaType kind, std::string mid, bool srtp_required, RtcTaskQueue* worker,
                      RtcTaskQueue* network, SsrcGenerator* ssrc_generator);
  MediaSectionChannel(const MediaSectionChannel&) = delete;
  MediaSectionChannel& operator=(const MediaSectionChannel&) = delete;
  ~MediaSectionChannel() override;

  MediaType media_type() const { return kind_; }
  const std::string& mid() const { return mid_; }
  // "mid 0 (audio)", for log lines.
  std::string Description() const;

  // Network thread.
  bool AttachRtpTransport(RtpMediaTransport* transport);
  RtpMediaTransport* rtp_transport() const { return transport_; }
  // Kind 0 RTP, 1 RTCP; another kind answers -1 and keeps nothing. The transport's answer, or -1
  // with no transport; the option is kept for the next transport either way.
  int SetTransportOption(int kind, int option, int value);
  void OnTransportWritable();
  void OnTransportNotWritable();
  bool writable() const { return writable_; }
  bool SendMediaPacket(bool rtcp, std::span<const uint8_t> packet, const MediaPacketOptions& options) override;
  void OnRtpPacket(const RtpPacketReceived& packet) override;
  void SetFirstPacketCallback(std::function<void()> callback) { first_packet_callback_ = std::move(callback); }
  void ForwardNetworkRoute(const std::optional<NetworkRouteInfo>& route);
  // The options kept for the RTP and RTCP sockets: the last value of each, in order of first set.
  const std::vector<std::pair<int, int>>& rtp_options() const { return rtp_options_; }
  const std::vector<std::pair<int, int>>& rtcp_options() const { return rtcp_options_; }

  // Signalling thread.
  void SetChannelEnabled(bool enabled);

  // Worker thread.
  void EnableMediaOnWorker();
  void DisableMediaOnWorker();
  bool enabled() const { return enabled_; }
  virtual bool ApplyLocalContent(const MediaSectionDescription& description, SdpType type, std::string* error) = 0;
  virtual bool ApplyRemoteContent(const MediaSectionDescription& description, SdpType type, std::string* error) = 0;
  virtual void UpdateMediaSendReceiveState() = 0;
  bool UpdateLocalSources(const std::vector<MediaSourceDescription>& sources, std::string* error);
  bool UpdateRemoteSources(const MediaSectionDescription& description, std::string* error);
  // The extensions go to the transport only when they differ from the last ones.
  bool UpdateDemuxerAndExtensions(bool update_demuxer, const std::vector<HeaderExtensionEntry>& extensions,
                                  std::string* error);
  // The network-thread half of UpdateDemuxerAndExtensions.
  bool UpdateDemuxerAndExtensionsOnNetwork(bool update_demuxer,
                                           const std::optional<std::vector<HeaderExtensionEntry>>& extensions,
                                           std::string* error);
  bool RegisterDemuxerSink();
  void set_payload_type_demuxing_enabled(bool enabled) { payload_type_demuxing_enabled_ = enabled; }
  bool payload_type_demuxing_enabled() const { return payload_type_demuxing_enabled_; }
  // Worker thread: turns routing by payload type on or off. Off, the demultiplexer criteria lose
  // the handled payload types; on, they get them back. Re-registers when they changed and a
  // transport is attached; false when that failed.
  bool SetPayloadTypeDemuxing(bool enabled);
  void set_prefer_encrypted_extensions(bool prefer) { prefer_encrypted_extensions_ = prefer; }

  const std::vector<MediaSourceDescription>& local_sources() const { return local_sources_; }
  const std::vector<MediaSourceDescription>& remote_sources() const { return remote_sources_; }
  const DemuxerCriteria& demuxer_criteria() const { return criteria_; }
  const std::vector<HeaderExtensionEntry>& header_extensions() const { return header_extensions_; }
  MediaEngineSender& sender() { return *sender_; }
  MediaEngineReceiver& receiver() { return *receiver_; }
  void set_srtp_required(bool required) { srtp_required_ = required; }

 protected:
  // Receive: enabled and the local direction receives. Send: enabled, the local direction
  // sends, the remote one receives and the transport has been writable.
  bool ShouldReceive() const { return enabled_ && DirectionIncludesReceive(local_direction_); }
  bool IsReadyToSendMedia() const;
  // Whether the set of payload types this channel takes changed.
  bool AddHandledPayloadType(uint8_t payload_type);
  bool ClearHandledPayloadTypes();
  // Takes the codecs' payload types of a description that receives; whether the demultiplexer
  // criteria changed (with routing by payload type off they take none, whatever the set gained).
  bool AddReceivedPayloadTypes(const MediaSectionDescription& description);
  // A local description's receive parameters: the last ones with its codecs, `extensions` and
  // whether it receives.
  void FillLocalReceiveParameters(const MediaSectionDescription& description,
                                  std::vector<HeaderExtensionEntry> extensions,
                                  ReceiverParametersRecord* parameters) const;
  // A remote description's send parameters: the last ones with its codecs, header extensions,
  // bandwidth and mixed-extmap mode, under this channel's mid.
  void FillRemoteSendParameters(const MediaSectionDescription& description, SenderParametersRecord* parameters) const;
  // Our codecs' packetization against theirs, for answers: the places of our codecs whose
  // packetization goes (all their counterparts have none); false (with `error`) when a codec of
  // ours has counterparts whose packetization all differ. Ours are only read: the caller copies
  // its record only when something goes.
  bool PacketizationsToDrop(const std::vector<SectionCodec>& ours, const std::vector<SectionCodec>& theirs,
                            std::vector<size_t>* drop, std::string* error) const;

  ReceiverParametersRecord last_receiver_parameters_;
  MediaDirection local_direction_ = MediaDirection::kInactive;
  MediaDirection remote_direction_ = MediaDirection::kInactive;
  std::unique_ptr<MediaEngineSender> sender_;
  std::unique_ptr<MediaEngineReceiver> receiver_;
  RtcTaskQueue* worker_;
  RtcTaskQueue* network_;
  bool was_ever_writable_on_worker_ = false;

 private:
  void ConnectToTransport();
  void DisconnectFromTransport();
  void UpdateWritableState();
  // Network thread: this channel's sink under the criteria, in place of its earlier routes.
  bool RegisterOnTransport(const DemuxerCriteria& criteria);

  MediaType kind_;
  std::string mid_;
  std::shared_ptr<SafetyFlag> safety_;
  // Guards the transport's ready-to-send subscription of one attachment.
  std::shared_ptr<SafetyFlag> transport_subscription_;
  std::function<void()> first_packet_callback_;
  RtpMediaTransport* transport_ = nullptr;
  std::vector<std::pair<int, int>> rtp_options_;
  std::vector<std::pair<int, int>> rtcp_options_;
  bool writable_ = false;
  bool was_ever_writable_ = false;
  bool srtp_required_;
  bool enabled_ = false;
  bool enabled_requested_ = false;
  bool payload_type_demuxing_enabled_ = true;
  bool prefer_encrypted_extensions_ = false;
  std::bitset<256> handled_payload_types_;  // by payload type
  std::vector<MediaSourceDescription> local_sources_;
  std::vector<MediaSourceDescription> remote_sources_;
  std::vector<HeaderExtensionEntry> header_extensions_;
  DemuxerCriteria criteria_;
  bool registered_ = false;
  SsrcGenerator* ssrc_generator_;

 protected:
  SenderParametersRecord last_sender_parameters_;
};

class AudioSectionChannel final : public MediaSectionChannel {
 public:
  AudioSectionChannel(std::string mid, bool srtp_required, RtcTaskQueue* worker, RtcTaskQueue* network,
                      SsrcGenerator* ssrc_generator)
      : MediaSectionChannel(MediaType::kAudio, std::move(mid), srtp_required, worker, network, ssrc_generator) {}
  ~AudioSectionChannel() override;
  bool ApplyLocalAudioContent(const MediaSectionDescription& description, SdpType type, std::string* error);
  bool ApplyRemoteAudioContent(const MediaSectionDescription& description, SdpType type, std::string* error);
  void UpdateAudioSendReceiveState();

  bool ApplyLocalContent(const MediaSectionDescription& d, SdpType t, std::string* e) override {
    return ApplyLocalAudioContent(d, t, e);
  }
  bool ApplyRemoteContent(const MediaSectionDescription& d, SdpType t, std::string* e) override {
    return ApplyRemoteAudioContent(d, t, e);
  }
  void UpdateMediaSendReceiveState() override { UpdateAudioSendReceiveState(); }
};

class VideoSectionChannel final : public MediaSectionChannel {
 public:
  VideoSectionChannel(std::string mid, bool srtp_required, RtcTaskQueue* worker, RtcTaskQueue* network,
                      SsrcGenerator* ssrc_generator)
      : MediaSectionChannel(MediaType::kVideo, std::move(mid), srtp_required, worker, network, ssrc_generator) {}
  ~VideoSectionChannel() override;
  bool ApplyLocalVideoContent(const MediaSectionDescription& description, SdpType type, std::string* error);
  bool ApplyRemoteVideoContent(const MediaSectionDescription& description, SdpType type, std::string* error);
  void UpdateVideoSendReceiveState();

  bool ApplyLocalContent(const MediaSectionDescription& d, SdpType t, std::string* e) override {
    return ApplyLocalVideoContent(d, t, e);
  }
  bool ApplyRemoteContent(const MediaSectionDescription& d, SdpType t, std::string* e) override {
    return ApplyRemoteVideoContent(d, t, e);
  }
  void UpdateMediaSendReceiveState() override { UpdateVideoSendReceiveState(); }
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_MEDIA_SECTION_CHANNEL_H_
