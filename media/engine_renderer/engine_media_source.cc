/*
 * Feeds demuxer streams to the platform's media engine. InitializeSource picks the streams to keep
 * and makes an EngineSourceStream for each. DeliverStreamBuffer then answers one request per call:
 * a data buffer is turned into a sample by BuildEngineSample and goes onto that stream's own event
 * queue, while a missing or end-of-stream buffer queues the end event. MakeVideoMediaType works
 * apart from this path and describes a video configuration as attributes, with the small lookup
 * functions supplying the engine's values. Errors are negative codes passed straight up, and
 * output pointers are written only on success.
 */
#include "media/engine_renderer/engine_media_source.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "base/command_line.h"
#include "base/metrics/histogram.h"
#include "base/strings/utf.h"
#include "media/base/media_helpers.h"
#include "media/base/media_trace.h"
#include "media/platform/media_platform.h"

namespace media {

namespace {

constexpr char kAudioDeviceSwitch[] = "media-engine-audio-device";

// Low byte first whatever the host's byte order: 0x1234 is appended as 34 12.
void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
// Copies the bit pattern instead of converting the value: 1.0f is 0x3F800000 and is appended as 00
// 00 80 3F.
void PutFloat(std::vector<uint8_t>& out, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  PutU32(out, bits);
}

}  // namespace

std::string AudioLayerText() {
  // A process without a command line gives the same empty text as an unset switch, which
  // InitializeSource takes as no audio beside video.
  if (!base::CommandLine::InitializedForCurrentProcess()) return {};
  return base::CommandLine::ForCurrentProcess()->GetSwitchValue(kAudioDeviceSwitch);
}

// The size passes through unchanged, so the aperture in MakeVideoMediaType carries the natural
// size and not that of the visible rectangle.
MediaSize ApertureSizeFromNaturalSize(MediaSize natural_size) { return natural_size; }

HdrMasteringDisplay MasteringDisplayFromHdrMetadata(const std::optional<HdrMetadata>& hdr) {
  if (hdr && hdr->mastering_display) return *hdr->mastering_display;
  // Reached both without metadata and with metadata that has no mastering display, so callers get
  // a filled-in value either way.
  HdrMasteringDisplay display;
  display.red = {0.708f, 0.292f};
  display.green = {0.170f, 0.797f};
  display.blue = {0.131f, 0.046f};
  display.white = {0.3127f, 0.3290f};
  display.luminance_max = 1000.0f;
  display.luminance_min = 0.05f;
  return display;
}

bool CodecNineProfileInfo(int32_t profile, std::string* text, uint32_t* number) {
  struct Entry {
    int32_t profile;
    const char* text;
    uint32_t number;
  };
  // Profiles between the entries have no match: 22 gives "dvhe" and 7, while 23 returns false and
  // leaves both outputs untouched.
  static constexpr Entry kProfiles[] = {{19, "dvav", 0}, {20, "dvhe", 4}, {21, "dvhe", 5},
                                        {22, "dvhe", 7}, {27, "dvhe", 8}, {28, "dav1", 9}};
  for (const Entry& entry : kProfiles) {
    if (entry.profile == profile) {
      *text = entry.text;
      *number = entry.number;
      return true;
    }
  }
  return false;
}

// The bound keeps the 8-bit id inside the table. Id 16 gives 15, id 18 gives 16, and ids from 19
// up give 0, as do those whose entry is 0.
uint32_t EngineTransferFunction(uint8_t transfer_id) {
  // Index: the colour description's transfer id; value: the engine's transfer function.
  static constexpr uint32_t kTable[19] = {0, 5, 0, 0, 4, 8, 5, 6, 1, 9, 0, 0, 0, 7, 13, 13, 15, 0, 16};
  return transfer_id < 19 ? kTable[transfer_id] : 0;
}

uint32_t EnginePrimaries(uint8_t primaries_id) {
  static constexpr uint32_t kTable[10] = {0, 2, 0, 0, 3, 4, 5, 6, 0, 9};
  if (primaries_id < 10) return kTable[primaries_id];
  // Id 22 lies far beyond the ten table entries and is matched by itself; the other ids from 10 up
  // give 0.
  return primaries_id == 22 ? 7 : 0;
}

void AdvanceStreamRequests(StreamRequestBookkeeping& requests) {
  // The count stops at 0, so a delivery without a counted request does not make it negative, yet
  // it still adds to `answered`.
  requests.outstanding = std::max(0, requests.outstanding - 1);
  ++requests.answered;
}

int32_t EngineSourceStream::Create(int32_t index, EngineMediaSource* source, DemuxedStream* stream,
                                   std::unique_ptr<MediaEventLog> log,
                                   std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                   std::shared_ptr<EngineSourceStream>* out) {
  if (!stream || !out) return kEngineInvalidArgument;
  // The constructor is private, so std::make_shared cannot reach it. The object must be held by a
  // shared_ptr because DeliverStreamBuffer takes a weak pointer from it.
  std::shared_ptr<EngineSourceStream> created(new EngineSourceStream());
  const int32_t result = platform::PlatformEventQueue::Create(&created->event_queue_);
  if (result < 0) return result;
  created->index_ = index;
  // The source and the demuxer stream are kept as plain pointers; this object does not own them.
  created->source_ = source;
  created->stream_ = stream;
  created->log_ = std::move(log);
  created->task_runner_ = std::move(task_runner);
  created->build_context_.stream_index = index;
  *out = std::move(created);
  return 0;
}

int32_t BuildEngineSample(const EncodedBufferRef& buffer, SampleBuildContext& context,
                          std::function<void()> on_release, std::shared_ptr<platform::PlatformMediaSample>* sample) {
  if (!buffer || buffer->end_of_stream() || !sample) return kEngineInvalidArgument;
  // The payload is copied into a new vector, so the sample does not point into the demuxer's
  // buffer.
  auto built = std::make_shared<platform::PlatformMediaSample>(
      std::vector<uint8_t>(buffer->data(), buffer->data() + buffer->size()), std::move(on_release));
  built->time_us = buffer->timestamp().InMicroseconds();
  built->duration_us = buffer->duration().InMicroseconds();
  int32_t result = built->SetUint32(engine_attributes::kKeyFrame, buffer->is_key_frame() ? 1 : 0);
  if (const SampleDecryptConfig* config = buffer->decrypt_config(); config && result >= 0) {
    // Each entry becomes 8 bytes, the clear count before the encrypted one: 16 and 1024 give 10 00
    // 00 00 00 04 00 00.
    std::vector<uint8_t> subsamples;
    for (const SubsampleEntry& entry : config->subsamples) {
      PutU32(subsamples, entry.clear_bytes);
      PutU32(subsamples, entry.cypher_bytes);
    }
    result = built->SetUint32(engine_attributes::kEncrypted, static_cast<uint32_t>(config->scheme));
    // Each step runs only if the one before succeeded, so the first error survives to the check
    // below the block.
    if (result >= 0)
      result = built->SetBlob(engine_attributes::kKeyId, reinterpret_cast<const uint8_t*>(config->key_id.data()),
                              static_cast<uint32_t>(config->key_id.size()));
    if (result >= 0)
      result = built->SetBlob(engine_attributes::kInitializationVector,
                              reinterpret_cast<const uint8_t*>(config->iv.data()), static_cast<uint32_t>(config->iv.size()));
    if (result >= 0)
      result = built->SetBlob(engine_attributes::kSubsamples, subsamples.data(), static_cast<uint32_t>(subsamples.size()));
  }
  if (result < 0) return result;
  // Counted once every attribute is set; a later failure to queue the sample does not take it
  // back.
  ++context.samples_built;
  *sample = std::move(built);
  return 0;
}

int32_t DeliverStreamBuffer(EngineSourceStream& stream, const std::shared_ptr<void>& request_token,
                            const EncodedBufferRef& buffer) {
  // A null buffer counts as the end. The values below test this flag first, so they do not
  // dereference a null pointer.
  const bool end_of_stream = !buffer || buffer->end_of_stream();
  // One complete trace event over the whole call.
  const bool traced = (GetMediaTraceCategoryFlags() & kEngineTraceCategoryMask) != 0;
  const auto started = std::chrono::steady_clock::now();
  const bool encrypted = !end_of_stream && buffer->decrypt_config();
  const int64_t timestamp = end_of_stream ? 0 : buffer->timestamp().InMicroseconds();
  // The destructor emits the event, so early returns and failures are traced too, with the time
  // spent up to that point.
  struct TraceOnExit {
    bool traced;
    bool encrypted;
    int64_t timestamp;
    std::chrono::steady_clock::time_point started;
    ~TraceOnExit() {
      if (!traced) return;
      const std::string timestamp_text = std::to_string(timestamp);
      EmitMediaTraceEvent({MediaTracePhase::kComplete, "EngineSourceStream::DeliverStreamBuffer", 0, "is_encrypted",
                           encrypted ? "true" : "false", "timestamp_us", timestamp_text,
                           std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                               .count()});
    }
  } trace{traced, encrypted, timestamp, started};

  if (end_of_stream) {
    // A disabled stream ignores it: the request stays pending.
    if (!stream.enabled_) return 0;
    // Queued before any state changes: on failure the stream is not marked ended, the pending
    // callback is kept and the request stays outstanding.
    const int32_t result =
        stream.event_queue_->QueueEventWithObject(platform::kMediaEventEndOfStream, platform::Guid{}, 0, nullptr);
    if (result < 0) return result;
    stream.ended_ = true;
    if (stream.pending_end_) {
      // Moved out and cleared before the call, so it runs once and a callback that sets a new one
      // does not have it wiped. The request is counted as answered only afterwards.
      std::function<void()> pending = std::move(stream.pending_end_);
      stream.pending_end_ = nullptr;
      pending();
    }
    AdvanceStreamRequests(stream.requests_);
    return 0;
  }

  // The sample may outlive the stream, so its release callback holds a weak pointer and counts
  // nothing once the stream is gone. This needs the stream to be owned by a shared_ptr.
  std::weak_ptr<EngineSourceStream> weak = stream.weak_from_this();
  std::shared_ptr<platform::PlatformMediaSample> sample;
  int32_t result = BuildEngineSample(
      buffer, stream.build_context_,
      [weak] {
        if (auto owner = weak.lock()) ++owner->released_samples_;
      },
      &sample);
  if (result < 0) return result;
  // The token is attached before queuing, so the sample already carries it when the event goes
  // out. A null token leaves the attribute unset.
  if (request_token) {
    result = sample->SetObject(engine_attributes::kRequestToken, request_token);
    if (result < 0) return result;
  }
  result = stream.event_queue_->QueueEventWithObject(platform::kMediaEventMediaSample, platform::Guid{}, 0,
                                                     std::move(sample));
  if (result < 0) return result;
  // Reached only after the event was queued; the error returns above leave the request
  // outstanding.
  AdvanceStreamRequests(stream.requests_);
  return 0;
}

EngineMediaSource::EngineMediaSource(std::function<std::string()> audio_layer_text)
    : audio_layer_text_(std::move(audio_layer_text)) {}

int32_t EngineMediaSource::InitializeSource(const EngineMediaResource& resource, MediaEventLog* log,
                                            std::shared_ptr<base::SequencedTaskRunner> task_runner) {
  if (resource.kind != 0) return kEngineInvalidArgument;
  task_runner_ = std::move(task_runner);
  // Video is looked for in a pass of its own because an audio stream may come before the video
  // stream in the list.
  bool has_video = false;
  for (DemuxedStream* stream : resource.streams)
    has_video = has_video || (stream && stream->GetStreamType() == StreamType::kVideo);
  // Without video, audio is kept and the device text is not asked for. With video, audio needs a
  // non-empty device text.
  const bool keep_audio = !has_video || (audio_layer_text_ && !audio_layer_text_().empty());
  int32_t index = 0;
  for (DemuxedStream* stream : resource.streams) {
    if (!stream) continue;
    // Skipped streams use up no index: with audio then video and no audio device, the video stream
    // gets 0.
    if (stream->GetStreamType() == StreamType::kAudio && !keep_audio) continue;
    std::shared_ptr<EngineSourceStream> created;
    const int32_t result =
        EngineSourceStream::Create(index, this, stream, log ? log->Clone() : nullptr, task_runner_, &created);
    if (result < 0) return result;
    streams_.push_back(std::move(created));
    ++index;
  }
  // Others may share the old queue through event_queue(), so it is shut down and not merely
  // dropped before a new one is made.
  if (event_queue_) event_queue_->Shutdown();
  event_queue_.reset();
  return platform::PlatformEventQueue::Create(&event_queue_);
}

std::shared_ptr<platform::PlatformEventQueue> EngineMediaSource::StreamEventQueue(size_t index) const {
  // An index past the last stream gives null here and false in IsVideoStream.
  return index < streams_.size() ? streams_[index]->event_queue() : nullptr;
}

bool EngineMediaSource::IsVideoStream(size_t index) const {
  return index < streams_.size() && streams_[index]->demuxed_stream()->GetStreamType() == StreamType::kVideo;
}

int32_t MakeVideoMediaType(const VideoStreamConfig& config, std::unique_ptr<platform::PlatformMediaType>* type) {
  namespace keys = engine_attributes;
  auto built = std::make_unique<platform::PlatformMediaType>();
  int32_t result = built->SetGuid(keys::kMajorType, keys::kVideoMajorType);
  if (result < 0) return result;
  const platform::Guid subtype =
      VideoCodecToPlatformSubtype(static_cast<int32_t>(config.codec()), static_cast<int32_t>(config.profile()));
  // A zero subtype means the codec and profile have no platform equivalent, so the configuration
  // is refused.
  if (subtype.IsZero()) return kEngineCodecNotFound;
  if ((result = built->SetGuid(keys::kSubtype, subtype)) < 0) return result;

  const MediaRect visible = config.visible_rect();
  const MediaSize natural = config.natural_size();
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. For 1920x1080 the
  // upper half is 1920 and the lower 1080.
  const auto pack = [](uint32_t high, uint32_t low) { return static_cast<uint64_t>(high) << 32 | low; };
  if ((result = built->SetUint64(keys::kFrameSize, pack(visible.width, visible.height))) < 0) return result;
  // The ratio that stretches the visible size to the natural one, left unreduced: 1440x1080 shown
  // as 1920x1080 gives 2073600 to 1555200, which is 4 to 3.
  if ((result = built->SetUint64(keys::kPixelAspectRatio,
                                 pack(static_cast<uint32_t>(visible.height) * static_cast<uint32_t>(natural.width),
                                      static_cast<uint32_t>(visible.width) * static_cast<uint32_t>(natural.height)))) < 0)
    return result;
  // The offsets are 16-bit: a visible origin that does not fit is refused.
  if (visible.x < INT16_MIN || visible.x > INT16_MAX || visible.y < INT16_MIN || visible.y > INT16_MAX)
    return kEngineInvalidArgument;
  const MediaSize aperture = ApertureSizeFromNaturalSize(natural);
  // Sixteen bytes: x and y, each as a zero 16-bit word and a signed 16-bit offset, then the 32-bit
  // width and height. The range check above keeps the casts from changing an offset.
  std::vector<uint8_t> blob;
  PutU16(blob, 0);
  PutU16(blob, static_cast<uint16_t>(static_cast<int16_t>(visible.x)));
  PutU16(blob, 0);
  PutU16(blob, static_cast<uint16_t>(static_cast<int16_t>(visible.y)));
  PutU32(blob, static_cast<uint32_t>(aperture.width));
  PutU32(blob, static_cast<uint32_t>(aperture.height));
  if ((result = built->SetBlob(keys::kDisplayAperture, blob.data(), static_cast<uint32_t>(blob.size()))) < 0) return result;
  // No rotation leaves the attribute unset instead of storing 0.
  if (config.transformation().rotation != 0 &&
      (result = built->SetUint32(keys::kRotation, static_cast<uint32_t>(config.transformation().rotation))) < 0)
    return result;

  const VideoColorDescription& color = config.color();
  if ((result = built->SetUint32(keys::kTransferFunction, EngineTransferFunction(color.transfer))) < 0) return result;
  if ((result = built->SetUint32(keys::kPrimaries, EnginePrimaries(color.primaries))) < 0) return result;
  // Range id 2 becomes 1; every other id becomes 2.
  if ((result = built->SetUint32(keys::kNominalRange, color.range == 2 ? 1 : 2)) < 0) return result;

  const HdrMasteringDisplay display = MasteringDisplayFromHdrMetadata(config.hdr_metadata());
  if ((result = built->SetUint32(keys::kMaxMasteringLuminance, static_cast<uint32_t>(display.luminance_max))) < 0)
    return result;
  // Scaled before the cast, which would otherwise cut small values to 0: the default 0.05 is
  // stored as 500.
  if ((result = built->SetUint32(keys::kMinMasteringLuminance,
                                 static_cast<uint32_t>(display.luminance_min * kMinLuminanceFactor))) < 0)
    return result;
  std::vector<uint8_t> primaries;
  // The order is fixed as red, green, blue, white, with x before y: eight floats, 32 bytes in all.
  for (const Chromaticity& point : {display.red, display.green, display.blue, display.white}) {
    PutFloat(primaries, point.x);
    PutFloat(primaries, point.y);
  }
  if ((result = built->SetBlob(keys::kCustomPrimaries, primaries.data(), static_cast<uint32_t>(primaries.size()))) < 0)
    return result;
  // Recorded before the Dolby Vision check, so a configuration refused there is still counted. The
  // bounds are one above the highest ids the lookups know, 18 and 22.
  base::RecordHistogramEnumeration("Media.EngineRenderer.TransferId", color.transfer, 19);
  base::RecordHistogramEnumeration("Media.EngineRenderer.PrimariesId", color.primaries, 23);

  // A profile without an entry fails the whole call, and `*type` stays untouched because the built
  // type is handed over only at the end.
  if (config.codec() == VideoCodec::kDolbyVision) {
    std::string text;
    uint32_t number = 0;
    if (!CodecNineProfileInfo(static_cast<int32_t>(config.profile()), &text, &number)) return kEngineCodecNotFound;
    built->SetString(keys::kCodecText, base::Utf8ToUtf16(text));
    built->SetUint32(keys::kCodecNumber, number);
    built->SetUint32(keys::kCodecProfileSet, 1);
  }
  *type = std::move(built);
  return 0;
}

}  // namespace media
