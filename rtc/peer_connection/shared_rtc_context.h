// What the connections of one factory share: the signaling, network and worker threads, the media
// engine (absent when the process runs no media, only data channels), the factory of data-channel
// transports and the settings source.
//
//   auto context = SharedRtcContext::Create({});          // three threads of its own, with media
//   auto conn = CreatePeerConnection(context, {}, nullptr, nullptr, configuration, std::move(deps));
#ifndef BRONTILE_RTC_PEER_CONNECTION_SHARED_RTC_CONTEXT_H_
#define BRONTILE_RTC_PEER_CONNECTION_SHARED_RTC_CONTEXT_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/base/rtc_thread.h"
#include "rtc/offer_answer/codec_vocabulary.h"
#include "rtc/offer_answer/header_extension_vocabulary.h"
#include "rtc/sdp/session_description.h"
#include "rtc/transport/rtp_media_transport.h"

namespace rtc {

class DtlsTransport;
class SctpDataTransport;

// The media engine as the connection sees it: the codecs and header extensions each kind can
// send and receive. The coding itself is the section channels' small engine.
class RtcMediaEngine {
 public:
  // Opus, PCMU and telephone events for audio; VP8, VP9 and AV1 with RTX for video; the mid, rid
  // and repaired-rid extensions for both.
  static std::unique_ptr<RtcMediaEngine> CreateDefault();
  RtcMediaEngine(std::vector<SectionCodec> audio_codecs, std::vector<SectionCodec> video_codecs,
                 std::vector<HeaderExtensionCapability> audio_extensions,
                 std::vector<HeaderExtensionCapability> video_extensions);

  const std::vector<SectionCodec>& audio_send_codecs() const { return audio_codecs_; }
  const std::vector<SectionCodec>& audio_receive_codecs() const { return audio_codecs_; }
  // With `include_rtx` false the RTX entries are left out.
  std::vector<SectionCodec> video_send_codecs(bool include_rtx) const;
  std::vector<SectionCodec> video_receive_codecs(bool include_rtx) const { return video_send_codecs(include_rtx); }
  const std::vector<HeaderExtensionCapability>& audio_header_extensions() const { return audio_extensions_; }
  const std::vector<HeaderExtensionCapability>& video_header_extensions() const { return video_extensions_; }
  // The codecs of one kind as capabilities (for codec preferences).
  std::vector<CodecCapability> CodecCapabilities(MediaType kind) const;

 private:
  std::vector<SectionCodec> audio_codecs_;
  std::vector<SectionCodec> video_codecs_;
  std::vector<HeaderExtensionCapability> audio_extensions_;
  std::vector<HeaderExtensionCapability> video_extensions_;
};

// Makes the SCTP transport of a data section over the section's DTLS transport (network thread).
class DataTransportFactory {
 public:
  virtual ~DataTransportFactory() = default;
  virtual std::unique_ptr<SctpDataTransport> Create(const std::string& name, DtlsTransport* dtls,
                                                    RtcTaskQueue* network);
};

class SharedRtcContext {
 public:
  struct Options {
    bool with_media = true;
    std::map<std::string, std::string> settings;  // served by a MapSettingsSource
  };
  // Starts three threads of its own ("rtc-signaling", "rtc-network", "rtc-worker"); null when one
  // cannot start.
  static std::shared_ptr<SharedRtcContext> Create(const Options& options);
  // Over threads the caller owns and keeps running while the context lives. A null media engine
  // leaves the connections without media.
  static std::shared_ptr<SharedRtcContext> CreateWithThreads(RtcTaskQueue* signaling, RtcTaskQueue* network,
                                                             RtcTaskQueue* worker,
                                                             std::unique_ptr<RtcMediaEngine> media_engine,
                                                             std::unique_ptr<RtcSettingsSource> settings = nullptr);
  ~SharedRtcContext();
  SharedRtcContext(const SharedRtcContext&) = delete;
  SharedRtcContext& operator=(const SharedRtcContext&) = delete;

  RtcTaskQueue* signaling_thread() const { return signaling_; }
  RtcTaskQueue* network_thread() const { return network_; }
  RtcTaskQueue* worker_thread() const { return worker_; }
  // Null when the context is not set up for media.
  RtcMediaEngine* media_engine() const { return media_engine_.get(); }
  DataTransportFactory* data_transport_factory() const { return data_transport_factory_.get(); }
  const RtcSettingsSource& settings() const { return *settings_; }

 private:
  SharedRtcContext() = default;

  std::shared_ptr<RtcThread> own_signaling_, own_network_, own_worker_;
  RtcTaskQueue* signaling_ = nullptr;
  RtcTaskQueue* network_ = nullptr;
  RtcTaskQueue* worker_ = nullptr;
  std::unique_ptr<RtcMediaEngine> media_engine_;
  std::unique_ptr<DataTransportFactory> data_transport_factory_;
  std::unique_ptr<RtcSettingsSource> settings_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_SHARED_RTC_CONTEXT_H_
