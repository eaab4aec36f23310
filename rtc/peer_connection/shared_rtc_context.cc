#include "rtc/peer_connection/shared_rtc_context.h"

#include <thread>

#include "rtc/transport/sctp_transport.h"

namespace rtc {
namespace {

SectionCodec Codec(int32_t payload_type, std::string name, int32_t clock_rate, uint32_t channels = 0) {
  SectionCodec codec;
  codec.payload_type = payload_type;
  codec.name = std::move(name);
  codec.clock_rate = clock_rate;
  codec.channels = channels;
  return codec;
}

SectionCodec Rtx(int32_t payload_type, int32_t associated) {
  SectionCodec codec = Codec(payload_type, "rtx", 90000);
  codec.params["apt"] = std::to_string(associated);
  return codec;
}

std::vector<HeaderExtensionCapability> Extensions(std::initializer_list<std::string_view> uris) {
  std::vector<HeaderExtensionCapability> list;
  int32_t id = 1;
  for (std::string_view uri : uris) {
    HeaderExtensionCapability extension;
    extension.uri = std::string(uri);
    extension.preferred_id = id++;
    list.push_back(std::move(extension));
  }
  return list;
}

}  // namespace

std::unique_ptr<RtcMediaEngine> RtcMediaEngine::CreateDefault() {
  SectionCodec opus = Codec(111, "opus", 48000, 2);
  opus.params["minptime"] = "10";
  opus.params["useinbandfec"] = "1";
  std::vector<SectionCodec> audio = {opus, Codec(0, "PCMU", 8000, 1), Codec(126, "telephone-event", 8000, 1)};
  SectionCodec vp9 = Codec(98, "VP9", 90000);
  vp9.params["profile-id"] = "0";
  std::vector<SectionCodec> video = {Codec(96, "VP8", 90000), Rtx(97, 96), vp9, Rtx(99, 98), Codec(45, "AV1", 90000),
                                     Rtx(46, 45)};
  return std::make_unique<RtcMediaEngine>(std::move(audio), std::move(video),
                                          Extensions({kAudioLevelUri, kMidUri}),
                                          Extensions({kMidUri, kRidUri, kRepairedRidUri, kDependencyDescriptorUri}));
}

RtcMediaEngine::RtcMediaEngine(std::vector<SectionCodec> audio_codecs, std::vector<SectionCodec> video_codecs,
                               std::vector<HeaderExtensionCapability> audio_extensions,
                               std::vector<HeaderExtensionCapability> video_extensions)
    : audio_codecs_(std::move(audio_codecs)),
      video_codecs_(std::move(video_codecs)),
      audio_extensions_(std::move(audio_extensions)),
      video_extensions_(std::move(video_extensions)) {}

std::vector<SectionCodec> RtcMediaEngine::video_send_codecs(bool include_rtx) const {
  std::vector<SectionCodec> codecs;
  for (const SectionCodec& codec : video_codecs_) {
    if (include_rtx || codec.name != "rtx") codecs.push_back(codec);
  }
  return codecs;
}

std::vector<CodecCapability> RtcMediaEngine::CodecCapabilities(MediaType kind) const {
  std::vector<CodecCapability> capabilities;
  for (const SectionCodec& codec : kind == MediaType::kAudio ? audio_codecs_ : video_codecs_) {
    CodecCapability capability;
    capability.name = codec.name;
    capability.kind = kind;
    capability.clock_rate = codec.clock_rate;
    if (kind == MediaType::kAudio) capability.channels = static_cast<int32_t>(codec.channels);
    capability.params = codec.params;
    capabilities.push_back(std::move(capability));
  }
  return capabilities;
}

std::unique_ptr<SctpDataTransport> DataTransportFactory::Create(const std::string& name, DtlsTransport* dtls,
                                                                RtcTaskQueue* network) {
  return std::make_unique<SctpDataTransport>(name, dtls, network);
}

std::shared_ptr<SharedRtcContext> SharedRtcContext::Create(const Options& options) {
  std::shared_ptr<RtcThread> signaling = RtcThread::Create("rtc-signaling");
  std::shared_ptr<RtcThread> network = RtcThread::Create("rtc-network");
  std::shared_ptr<RtcThread> worker = RtcThread::Create("rtc-worker");
  if (!signaling || !network || !worker) return nullptr;
  std::shared_ptr<SharedRtcContext> context =
      CreateWithThreads(signaling.get(), network.get(), worker.get(),
                        options.with_media ? RtcMediaEngine::CreateDefault() : nullptr,
                        std::make_unique<MapSettingsSource>(options.settings));
  context->own_signaling_ = std::move(signaling);
  context->own_network_ = std::move(network);
  context->own_worker_ = std::move(worker);
  return context;
}

std::shared_ptr<SharedRtcContext> SharedRtcContext::CreateWithThreads(RtcTaskQueue* signaling, RtcTaskQueue* network,
                                                                      RtcTaskQueue* worker,
                                                                      std::unique_ptr<RtcMediaEngine> media_engine,
                                                                      std::unique_ptr<RtcSettingsSource> settings) {
  std::shared_ptr<SharedRtcContext> context(new SharedRtcContext());
  context->signaling_ = signaling;
  context->network_ = network;
  context->worker_ = worker;
  context->media_engine_ = std::move(media_engine);
  context->data_transport_factory_ = std::make_unique<DataTransportFactory>();
  context->settings_ = settings ? std::move(settings) : std::make_unique<MapSettingsSource>();
  return context;
}

// The threads stop (running what is due) before the members their tasks may use go: worker,
// network, then signaling. A thread cannot wait for itself: when the last reference goes on one
// of them (a connection releases its context last), a helper thread stops them instead.
SharedRtcContext::~SharedRtcContext() {
  std::vector<std::shared_ptr<RtcThread>> threads;
  for (std::shared_ptr<RtcThread>* thread : {&own_worker_, &own_network_, &own_signaling_}) {
    if (*thread) threads.push_back(std::move(*thread));
  }
  bool on_own_thread = false;
  for (const std::shared_ptr<RtcThread>& thread : threads) on_own_thread |= thread->IsCurrent();
  if (on_own_thread) {
    std::thread([threads = std::move(threads)] {
      for (const std::shared_ptr<RtcThread>& thread : threads) thread->Stop();
    }).detach();
    return;
  }
  for (const std::shared_ptr<RtcThread>& thread : threads) thread->Stop();
}

}  // namespace rtc
