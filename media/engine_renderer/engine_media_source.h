// The media source the system media engine plays: one stream object per demuxer stream, each
// with its own event queue, answering the engine's sample requests with samples made from the
// demuxer's buffers or with the end of the stream; and video stream configurations described to
// the engine as media types.
#ifndef BRONTILE_MEDIA_ENGINE_RENDERER_ENGINE_MEDIA_SOURCE_H_
#define BRONTILE_MEDIA_ENGINE_RENDERER_ENGINE_MEDIA_SOURCE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/task/task_runner.h"
#include "media/base/encoded_buffer.h"
#include "media/base/media_log.h"
#include "media/base/video_color.h"
#include "media/base/video_stream_config.h"
#include "media/playback/demuxed_stream.h"
#include "platform/media/media_engine.h"

namespace media {

// Attribute keys of samples and media types.
namespace engine_attributes {
inline constexpr platform::Guid Key(uint32_t n) {
  return platform::Guid{0x6B3F1C00u + n, 0x2A4E, 0x4C19, {0x9D, 0x05, 0x3E, 0x71, 0xB2, 0x8A, 0x64, 0xF0}};
}
inline constexpr platform::Guid kRequestToken = Key(1);
inline constexpr platform::Guid kKeyFrame = Key(2);
inline constexpr platform::Guid kEncrypted = Key(3);
inline constexpr platform::Guid kKeyId = Key(4);
inline constexpr platform::Guid kInitializationVector = Key(5);
inline constexpr platform::Guid kSubsamples = Key(6);
inline constexpr platform::Guid kMajorType = Key(16);
inline constexpr platform::Guid kSubtype = Key(17);
inline constexpr platform::Guid kFrameSize = Key(18);
inline constexpr platform::Guid kPixelAspectRatio = Key(19);
inline constexpr platform::Guid kDisplayAperture = Key(20);
inline constexpr platform::Guid kRotation = Key(21);
inline constexpr platform::Guid kTransferFunction = Key(22);
inline constexpr platform::Guid kPrimaries = Key(23);
inline constexpr platform::Guid kNominalRange = Key(24);
inline constexpr platform::Guid kMaxMasteringLuminance = Key(25);
inline constexpr platform::Guid kMinMasteringLuminance = Key(26);
inline constexpr platform::Guid kCustomPrimaries = Key(27);
inline constexpr platform::Guid kCodecText = Key(28);
inline constexpr platform::Guid kCodecNumber = Key(29);
inline constexpr platform::Guid kCodecProfileSet = Key(30);
// The video major type.
inline constexpr platform::Guid kVideoMajorType = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}  // namespace engine_attributes

inline constexpr int32_t kEngineInvalidArgument = static_cast<int32_t>(0x80070057);
inline constexpr int32_t kEngineCodecNotFound = static_cast<int32_t>(0xC00D5212);
// The minimum mastering luminance is given to the engine in units of 1/10,000 nit.
inline constexpr float kMinLuminanceFactor = 10000.0f;
// The trace category flags under which DeliverStreamBuffer is traced.
inline constexpr uint8_t kEngineTraceCategoryMask = 0x19;

// The audio output the engine's audio streams go to, from --media-engine-audio-device; empty when
// unset, and then audio beside a video stream is left to the ordinary pipeline.
std::string AudioLayerText();

// What the media layer derives for the engine.
MediaSize ApertureSizeFromNaturalSize(MediaSize natural_size);
// The configuration's mastering display, else BT.2020 primaries with D65 white, 1,000 nits
// maximum and 0.05 nit minimum.
HdrMasteringDisplay MasteringDisplayFromHdrMetadata(const std::optional<HdrMetadata>& hdr);
// The Dolby Vision codec text and profile number of a profile; false for a profile without one.
bool CodecNineProfileInfo(int32_t profile, std::string* text, uint32_t* number);
// The engine's transfer-function and primaries values of colour description ids.
uint32_t EngineTransferFunction(uint8_t transfer_id);
uint32_t EnginePrimaries(uint8_t primaries_id);

class EngineMediaSource;

// What a sample is built from for one stream, and what it tells the stream back.
struct SampleBuildContext {
  int32_t stream_index = 0;
  uint64_t samples_built = 0;
};

// The engine's sample requests of one stream: those not answered yet and those answered.
struct StreamRequestBookkeeping {
  int outstanding = 0;
  uint64_t answered = 0;
};
void AdvanceStreamRequests(StreamRequestBookkeeping& requests);

class EngineSourceStream : public std::enable_shared_from_this<EngineSourceStream> {
 public:
  // Makes the stream with its event queue; the queue's creation result.
  static int32_t Create(int32_t index, EngineMediaSource* source, DemuxedStream* stream,
                        std::unique_ptr<MediaEventLog> log, std::shared_ptr<base::SequencedTaskRunner> task_runner,
                        std::shared_ptr<EngineSourceStream>* out);

  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool ended() const { return ended_; }
  int32_t index() const { return index_; }
  DemuxedStream* demuxed_stream() const { return stream_; }
  const std::shared_ptr<platform::PlatformEventQueue>& event_queue() const { return event_queue_; }
  // Runs once when the stream has ended (the source's wait for every stream's end).
  void set_pending_end(std::function<void()> pending) { pending_end_ = std::move(pending); }
  StreamRequestBookkeeping& requests() { return requests_; }
  SampleBuildContext& build_context() { return build_context_; }
  // Samples the engine has let go of.
  uint64_t released_samples() const { return released_samples_; }
  const std::shared_ptr<base::SequencedTaskRunner>& task_runner() const { return task_runner_; }

 private:
  friend int32_t DeliverStreamBuffer(EngineSourceStream&, const std::shared_ptr<void>&, const EncodedBufferRef&);
  EngineSourceStream() = default;

  bool enabled_ = true;
  std::shared_ptr<platform::PlatformEventQueue> event_queue_;
  std::function<void()> pending_end_;
  StreamRequestBookkeeping requests_;
  bool ended_ = false;
  SampleBuildContext build_context_;

  int32_t index_ = 0;
  EngineMediaSource* source_ = nullptr;
  DemuxedStream* stream_ = nullptr;
  std::unique_ptr<MediaEventLog> log_;
  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  uint64_t released_samples_ = 0;
};

// Builds the engine's sample of a data buffer: its bytes, times, key-frame flag and decryption
// parameters; `on_release` runs when the engine lets go of it.
int32_t BuildEngineSample(const EncodedBufferRef& buffer, SampleBuildContext& context,
                          std::function<void()> on_release, std::shared_ptr<platform::PlatformMediaSample>* sample);

// Answers one sample request of the engine on `stream` with the next buffer (or its end).
int32_t DeliverStreamBuffer(EngineSourceStream& stream, const std::shared_ptr<void>& request_token,
                            const EncodedBufferRef& buffer);

// The pipeline's resource: demuxer streams (kind 0) or a media address the engine cannot take.
struct EngineMediaResource {
  int32_t kind = 0;
  std::vector<DemuxedStream*> streams;
};

class EngineMediaSource : public platform::PlatformMediaSource {
 public:
  // `audio_layer_text` defaults to AudioLayerText().
  explicit EngineMediaSource(std::function<std::string()> audio_layer_text = AudioLayerText);

  int32_t InitializeSource(const EngineMediaResource& resource, MediaEventLog* log,
                           std::shared_ptr<base::SequencedTaskRunner> task_runner);

  size_t StreamCount() const override { return streams_.size(); }
  std::shared_ptr<platform::PlatformEventQueue> StreamEventQueue(size_t index) const override;
  bool IsVideoStream(size_t index) const override;

  const std::vector<std::shared_ptr<EngineSourceStream>>& streams() const { return streams_; }
  const std::shared_ptr<platform::PlatformEventQueue>& event_queue() const { return event_queue_; }
  const std::shared_ptr<base::SequencedTaskRunner>& task_runner() const { return task_runner_; }

 private:
  std::function<std::string()> audio_layer_text_;
  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  std::vector<std::shared_ptr<EngineSourceStream>> streams_;
  std::shared_ptr<platform::PlatformEventQueue> event_queue_;
};

// Describes `config` to the engine; the caller owns `*type` on success.
int32_t MakeVideoMediaType(const VideoStreamConfig& config, std::unique_ptr<platform::PlatformMediaType>* type);

}  // namespace media

#endif  // BRONTILE_MEDIA_ENGINE_RENDERER_ENGINE_MEDIA_SOURCE_H_
