// The senders, receivers and transceivers of a connection. Each has an inner object that lives on
// the connection's signaling thread (RtpSender, RtpReceiver, RtpTransceiver) and a thread-bound
// proxy (SenderProxy, ReceiverProxy, TransceiverProxy) that callers on any thread use through
// the interfaces below. The connection and the offer/answer code, which run on the signaling
// thread, reach the inner objects through the proxies' internal().
#ifndef BRONTILE_RTC_PEER_CONNECTION_RTP_TRANSCEIVER_H_
#define BRONTILE_RTC_PEER_CONNECTION_RTP_TRANSCEIVER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc/base/rtc_thread.h"
#include "rtc/offer_answer/codec_vocabulary.h"
#include "rtc/offer_answer/header_extension_vocabulary.h"
#include "rtc/offer_answer/transceiver_direction.h"
#include "rtc/peer_connection/media_track.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/peer_connection/thread_bound_proxy.h"
#include "rtc/sdp/session_description.h"

namespace rtc {

class DtlsTransportHandle;
class MediaSectionChannel;
class MediaStream;

// One encoding a sender sends. The members marked "not implemented" are refused when set.
struct SendEncoding {
  std::optional<uint32_t> ssrc;  // chosen by the connection; refused when given
  std::string rid;
  bool active = true;
  std::optional<int32_t> max_bitrate_bps;
  std::optional<int32_t> min_bitrate_bps;
  std::optional<double> max_framerate;
  std::optional<double> scale_resolution_down_by;
  std::optional<std::string> scalability_mode;
  double bitrate_priority = 1.0;
  std::optional<bool> fec;  // not implemented
  std::optional<bool> rtx;  // not implemented
  std::optional<bool> dtx;  // not implemented
  bool operator==(const SendEncoding&) const = default;
};

struct RtpSendParameters {
  std::string transaction_id;
  std::optional<std::string> mid;  // not implemented: only the transceiver's own section id
  std::vector<SendEncoding> encodings;
  std::vector<HeaderExtensionEntry> header_extensions;
  std::optional<int32_t> degradation_preference;
  bool operator==(const RtpSendParameters&) const = default;
};

// Whether `parameters` set a member that is not implemented (see above).
bool HasUnimplementedSendParameter(const RtpSendParameters& parameters);

// The parameters against the send codecs of their kind: no codec at all is type 1; a scale-down
// factor below 1 or a negative frame rate type 4; a scalability mode that none of the codecs can
// code type 7.
RtcErrorRecord CheckSendParametersAgainstCodecs(const RtpSendParameters& parameters,
                                                const std::vector<SectionCodec>& codecs);

// What callers on any thread see of a sender.
class RtpSenderInterface {
 public:
  virtual ~RtpSenderInterface() = default;
  virtual bool SetTrack(std::shared_ptr<MediaTrack> track) = 0;
  virtual std::shared_ptr<MediaTrack> track() const = 0;
  virtual MediaType media_type() const = 0;
  virtual std::string id() const = 0;
  virtual std::vector<std::string> stream_ids() const = 0;
  virtual void SetStreamIds(const std::vector<std::string>& stream_ids) = 0;
  virtual RtpSendParameters GetParameters() const = 0;
  virtual RtcErrorRecord SetParameters(const RtpSendParameters& parameters) = 0;
  // The encodings given when the sender was made, as the connection kept them.
  virtual std::vector<SendEncoding> init_send_encodings() const = 0;
  // Turns the encodings with these rids off.
  virtual RtcErrorRecord DisableEncodingLayers(const std::vector<std::string>& rids) = 0;
};

class RtpReceiverInterface {
 public:
  virtual ~RtpReceiverInterface() = default;
  virtual std::shared_ptr<MediaTrack> track() const = 0;
  virtual MediaType media_type() const = 0;
  virtual std::string id() const = 0;
  virtual std::vector<std::string> stream_ids() const = 0;
};

class RtpTransceiverInterface {
 public:
  virtual ~RtpTransceiverInterface() = default;
  virtual MediaType media_type() const = 0;
  // The media-section id; absent while no section carries the transceiver.
  virtual std::optional<std::string> mid() const = 0;
  virtual std::shared_ptr<RtpSenderInterface> sender() const = 0;
  virtual std::shared_ptr<RtpReceiverInterface> receiver() const = 0;
  virtual bool stopped() const = 0;
  virtual bool stopping() const = 0;
  virtual TransceiverDirection direction() const = 0;
  // Type 6 once stopping or stopped, type 3 for kStopped or a value outside the directions.
  virtual RtcErrorRecord SetDirectionWithError(int32_t direction) = 0;
  virtual std::optional<TransceiverDirection> current_direction() const = 0;
  virtual std::optional<TransceiverDirection> fired_direction() const = 0;
  // Starts stopping the transceiver; type 6 on a closed connection.
  virtual RtcErrorRecord StopStandard() = 0;
  // Codecs to prefer, each one of the engine's (type 7 for one it does not have).
  virtual RtcErrorRecord SetCodecPreferences(std::vector<CodecCapability> codecs) = 0;
  virtual std::vector<CodecCapability> codec_preferences() const = 0;
  virtual std::vector<HeaderExtensionCapability> GetHeaderExtensionsToNegotiate() const = 0;
  virtual std::vector<HeaderExtensionCapability> GetNegotiatedHeaderExtensions() const = 0;
  // The same URIs as before in any order, each with a direction; type 7 for an unknown URI or a
  // mandatory extension turned off, type 3 for the stopped direction on a kept one.
  virtual RtcErrorRecord SetHeaderExtensionsToNegotiate(std::span<const HeaderExtensionCapability> extensions) = 0;
};

// The inner sender. Signaling thread only.
class RtpSender {
 public:
  RtpSender(MediaType kind, std::string id, std::shared_ptr<MediaTrack> track, std::vector<std::string> stream_ids,
            std::vector<SendEncoding> encodings);

  bool SetTrack(std::shared_ptr<MediaTrack> track);
  std::shared_ptr<MediaTrack> track() const { return track_; }
  MediaType media_type() const { return kind_; }
  const std::string& id() const { return id_; }
  const std::vector<std::string>& stream_ids() const { return stream_ids_; }
  void SetStreamIds(const std::vector<std::string>& stream_ids) { stream_ids_ = stream_ids; }
  RtpSendParameters GetParameters() const;
  // The encodings GetParameters gives, without copying the parameters.
  const std::vector<SendEncoding>& encodings() const { return parameters_.encodings; }
  RtcErrorRecord SetParameters(const RtpSendParameters& parameters);
  const std::vector<SendEncoding>& init_send_encodings() const { return init_encodings_; }
  RtcErrorRecord DisableEncodingLayers(const std::vector<std::string>& rids);

  // The channel whose sender sends this sender's media (legacy mode's shared send channel, or the
  // transceiver's own channel); null while none.
  void SetMediaChannel(MediaSectionChannel* channel) { channel_ = channel; }
  MediaSectionChannel* media_channel() const { return channel_; }
  void set_section_id(std::optional<std::string> mid) { mid_ = std::move(mid); }
  const std::optional<std::string>& section_id() const { return mid_; }
  // The source id the sender's send stream uses; 0: it has none.
  uint32_t ssrc() const { return ssrc_; }
  void set_ssrc(uint32_t ssrc) { ssrc_ = ssrc; }
  // The DTLS transport of the sender's section, or null.
  const std::shared_ptr<DtlsTransportHandle>& dtls_transport() const { return dtls_transport_; }
  void set_dtls_transport(std::shared_ptr<DtlsTransportHandle> transport) { dtls_transport_ = std::move(transport); }
  // Stops for good: no track, no channel.
  void Stop();
  bool stopped() const { return stopped_; }

 private:
  const MediaType kind_;
  const std::string id_;
  std::shared_ptr<MediaTrack> track_;
  std::vector<std::string> stream_ids_;
  std::vector<SendEncoding> init_encodings_;
  RtpSendParameters parameters_;
  MediaSectionChannel* channel_ = nullptr;
  std::optional<std::string> mid_;
  bool stopped_ = false;
  uint64_t transaction_ = 0;
  uint32_t ssrc_ = 0;
  std::shared_ptr<DtlsTransportHandle> dtls_transport_;
};

class RtpReceiver {
 public:
  RtpReceiver(MediaType kind, std::string id);

  std::shared_ptr<MediaTrack> track() const { return track_; }
  MediaType media_type() const { return kind_; }
  const std::string& id() const { return id_; }
  const std::vector<std::string>& stream_ids() const { return stream_ids_; }
  void SetStreamIds(std::vector<std::string> stream_ids) { stream_ids_ = std::move(stream_ids); }
  // The remote streams the receiver's track is in. Setting them moves the track out of the old
  // streams and into the new ones, and sets the stream ids to theirs.
  const std::vector<std::shared_ptr<MediaStream>>& streams() const { return streams_; }
  void SetStreams(std::vector<std::shared_ptr<MediaStream>> streams);
  // How the receive stream is set up: for one signaled source id, or for unsignaled media (none).
  void SetUpMediaChannel(std::optional<uint32_t> ssrc) {
    receive_ssrc_ = ssrc;
    receive_set_up_ = true;
  }
  bool receive_set_up() const { return receive_set_up_; }
  const std::optional<uint32_t>& receive_ssrc() const { return receive_ssrc_; }
  const std::shared_ptr<DtlsTransportHandle>& dtls_transport() const { return dtls_transport_; }
  void set_dtls_transport(std::shared_ptr<DtlsTransportHandle> transport) { dtls_transport_ = std::move(transport); }
  void Stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

 private:
  const MediaType kind_;
  const std::string id_;
  std::shared_ptr<MediaTrack> track_;  // the remote track, of the receiver's kind and id
  std::vector<std::string> stream_ids_;
  std::vector<std::shared_ptr<MediaStream>> streams_;
  std::optional<uint32_t> receive_ssrc_;
  bool receive_set_up_ = false;
  std::shared_ptr<DtlsTransportHandle> dtls_transport_;
  bool stopped_ = false;
};

class SenderProxy;
class ReceiverProxy;

// The inner transceiver: the record the connection and the offer/answer code read and write
// directly on the signaling thread. A legacy-mode transceiver carries every sender and receiver of
// its kind; a per-transceiver one exactly one of each.
class RtpTransceiver {
 public:
  // `network`: where the channel's transport lives; the channel leaves it there before it goes.
  RtpTransceiver(MediaType kind, RtcTaskQueue* signaling, RtcTaskQueue* worker, RtcTaskQueue* network = nullptr);
  ~RtpTransceiver();

  MediaType media_type() const { return kind_; }
  std::optional<std::string> mid() const { return mid_; }
  // The mid without a copy.
  const std::optional<std::string>& mid_ref() const { return mid_; }
  void set_mid(std::optional<std::string> mid);
  // Changes whenever any transceiver of the process takes a different mid, so that an index of
  // transceivers by mid knows when it has to be made again.
  static uint64_t mid_generation() { return mid_generation_.load(std::memory_order_relaxed); }
  std::optional<size_t> mline_index() const { return mline_index_; }
  void set_mline_index(std::optional<size_t> index) { mline_index_ = index; }

  // The first sender and receiver (null when there is none).
  std::shared_ptr<SenderProxy> sender() const;
  std::shared_ptr<ReceiverProxy> receiver() const;
  const std::vector<std::shared_ptr<SenderProxy>>& senders() const { return senders_; }
  const std::vector<std::shared_ptr<ReceiverProxy>>& receivers() const { return receivers_; }
  void AddSender(std::shared_ptr<SenderProxy> sender);
  // False when the sender is not one of this transceiver's.
  bool RemoveSender(const RtpSenderInterface* sender);
  void AddReceiver(std::shared_ptr<ReceiverProxy> receiver);
  bool RemoveReceiver(const RtpReceiverInterface* receiver);

  // Written directly by the track operations: no notification.
  TransceiverDirection direction() const { return direction_; }
  void set_direction(TransceiverDirection direction) { direction_ = direction; }
  RtcErrorRecord SetDirectionWithError(int32_t direction);
  std::optional<TransceiverDirection> current_direction() const { return current_direction_; }
  void set_current_direction(std::optional<TransceiverDirection> direction) { current_direction_ = direction; }
  std::optional<TransceiverDirection> fired_direction() const { return fired_direction_; }
  void set_fired_direction(std::optional<TransceiverDirection> direction) { fired_direction_ = direction; }

  bool stopped() const { return stopped_; }
  bool stopping() const { return stopping_; }
  RtcErrorRecord StopStandard();
  // Stops at once, whatever the state: senders and receivers stop, the channel goes.
  void StopInternal();
  // The connection closed: StopStandard answers type 6 from now on.
  void SetConnectionClosed() { connection_closed_ = true; }

  bool created_by_add_track() const { return created_by_add_track_; }
  void set_created_by_add_track(bool value) { created_by_add_track_ = value; }
  bool has_ever_been_used_to_send() const { return ever_sent_; }
  void set_has_ever_been_used_to_send() { ever_sent_ = true; }

  RtcErrorRecord SetCodecPreferences(std::vector<CodecCapability> codecs);
  const std::vector<CodecCapability>& codec_preferences() const { return codec_preferences_; }
  // The codecs SetCodecPreferences accepts (the media engine's of this kind).
  void set_available_codecs(std::vector<CodecCapability> codecs) { available_codecs_ = std::move(codecs); }

  std::vector<HeaderExtensionCapability> GetHeaderExtensionsToNegotiate() const { return extensions_to_negotiate_; }
  std::vector<HeaderExtensionCapability> GetNegotiatedHeaderExtensions() const { return negotiated_extensions_; }
  const std::vector<HeaderExtensionCapability>& negotiated_header_extensions() const { return negotiated_extensions_; }
  RtcErrorRecord SetHeaderExtensionsToNegotiate(std::span<const HeaderExtensionCapability> extensions);
  void set_header_extensions_to_negotiate(std::vector<HeaderExtensionCapability> extensions) {
    extensions_to_negotiate_ = std::move(extensions);
  }
  void set_negotiated_header_extensions(std::vector<HeaderExtensionCapability> extensions) {
    negotiated_extensions_ = std::move(extensions);
  }

  // The media channel of the transceiver's section, made by the offer/answer code; it lives on
  // the worker thread and is destroyed there (ClearChannel, or the transceiver's destruction),
  // after it left its transport on the network thread.
  MediaSectionChannel* channel() const { return channel_.get(); }
  void SetChannel(std::unique_ptr<MediaSectionChannel> channel);
  void ClearChannel();

  // Run when the application changed what must be negotiated (a new direction, a stop): the
  // offer/answer code's negotiation-needed update.
  void set_negotiation_needed_callback(std::function<void()> callback) { negotiation_needed_ = std::move(callback); }

 private:
  const MediaType kind_;
  RtcTaskQueue* const signaling_;
  RtcTaskQueue* const worker_;
  RtcTaskQueue* const network_;
  static std::atomic<uint64_t> mid_generation_;
  std::optional<std::string> mid_;
  std::optional<size_t> mline_index_;
  std::vector<std::shared_ptr<SenderProxy>> senders_;
  std::vector<std::shared_ptr<ReceiverProxy>> receivers_;
  TransceiverDirection direction_ = TransceiverDirection::kSendRecv;
  std::optional<TransceiverDirection> current_direction_;
  std::optional<TransceiverDirection> fired_direction_;
  bool stopped_ = false;
  bool stopping_ = false;
  bool connection_closed_ = false;
  bool created_by_add_track_ = false;
  bool ever_sent_ = false;
  std::vector<CodecCapability> codec_preferences_;
  std::vector<CodecCapability> available_codecs_;
  std::vector<HeaderExtensionCapability> extensions_to_negotiate_;
  std::vector<HeaderExtensionCapability> negotiated_extensions_;
  std::unique_ptr<MediaSectionChannel> channel_;
  std::function<void()> negotiation_needed_;
};

class SenderProxy final : public RtpSenderInterface, public ThreadBoundProxy<RtpSender> {
 public:
  SenderProxy(RtcTaskQueue* signaling, std::shared_ptr<RtpSender> sender)
      : ThreadBoundProxy(signaling, std::move(sender)) {}
  bool SetTrack(std::shared_ptr<MediaTrack> track) override;
  std::shared_ptr<MediaTrack> track() const override;
  MediaType media_type() const override;
  std::string id() const override;
  std::vector<std::string> stream_ids() const override;
  void SetStreamIds(const std::vector<std::string>& stream_ids) override;
  RtpSendParameters GetParameters() const override;
  RtcErrorRecord SetParameters(const RtpSendParameters& parameters) override;
  std::vector<SendEncoding> init_send_encodings() const override;
  RtcErrorRecord DisableEncodingLayers(const std::vector<std::string>& rids) override;
};

class ReceiverProxy final : public RtpReceiverInterface, public ThreadBoundProxy<RtpReceiver> {
 public:
  ReceiverProxy(RtcTaskQueue* signaling, std::shared_ptr<RtpReceiver> receiver)
      : ThreadBoundProxy(signaling, std::move(receiver)) {}
  std::shared_ptr<MediaTrack> track() const override;
  MediaType media_type() const override;
  std::string id() const override;
  std::vector<std::string> stream_ids() const override;
};

class TransceiverProxy final : public RtpTransceiverInterface, public ThreadBoundProxy<RtpTransceiver> {
 public:
  TransceiverProxy(RtcTaskQueue* signaling, std::shared_ptr<RtpTransceiver> transceiver)
      : ThreadBoundProxy(signaling, std::move(transceiver)) {}
  MediaType media_type() const override;
  std::optional<std::string> mid() const override;
  std::shared_ptr<RtpSenderInterface> sender() const override;
  std::shared_ptr<RtpReceiverInterface> receiver() const override;
  bool stopped() const override;
  bool stopping() const override;
  TransceiverDirection direction() const override;
  RtcErrorRecord SetDirectionWithError(int32_t direction) override;
  std::optional<TransceiverDirection> current_direction() const override;
  std::optional<TransceiverDirection> fired_direction() const override;
  RtcErrorRecord StopStandard() override;
  RtcErrorRecord SetCodecPreferences(std::vector<CodecCapability> codecs) override;
  std::vector<CodecCapability> codec_preferences() const override;
  std::vector<HeaderExtensionCapability> GetHeaderExtensionsToNegotiate() const override;
  std::vector<HeaderExtensionCapability> GetNegotiatedHeaderExtensions() const override;
  RtcErrorRecord SetHeaderExtensionsToNegotiate(std::span<const HeaderExtensionCapability> extensions) override;
};

// A fresh random identifier for senders, receivers and stream ids.
std::string NewRandomId();

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_RTP_TRANSCEIVER_H_
