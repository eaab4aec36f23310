// Small shared services of the media stack: decoder bases and the names of decoder, component and
// stream types; the decoder and pipeline status makers and the one-shot status callback; the
// localized-string provider; stream lookup by type; the autoplay policy; a few value checks.
#ifndef BRONTILE_MEDIA_BASE_MEDIA_HELPERS_H_
#define BRONTILE_MEDIA_BASE_MEDIA_HELPERS_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "media/base/audio_stream_config.h"
#include "media/base/encoded_buffer.h"
#include "media/base/media_status.h"
#include "media/base/video_stream_config.h"

namespace media {

enum class DecoderType : int32_t {
  kUnknown = 0,
  kFFmpegAudio,
  kFFmpegVideo,
  kDecryptingAudio,
  kDecryptingVideo,
  kVpxVideo,
  kDav1dVideo,
  kAomVideo,
  kMediaFoundationAudio,
  kMediaFoundationVideo,
  kPassthroughAudio,
  kDecryptionLibrary,
  kD3d11Video,
  kGpuVideo,
  kRemoteAudio,
  kRemoteVideo,
  kTesting,
  kPlatformVideo,
};
inline constexpr int32_t kMaxDecoderType = 17;

enum class MediaComponentType : int32_t {
  kUnknown = 0,
  kAudioDecoderStream,
  kVideoDecoderStream,
  kDemuxer,
  kAudioRenderer,
  kVideoRenderer,
  kPipeline,
  kAudioEncoder,
  kVideoEncoder,
  kDecryptionModule,
  kMediaSource,
};
inline constexpr int32_t kMaxMediaComponentType = 10;

enum class StreamType : int32_t { kUnknown = 0, kAudio = 1, kVideo = 2 };

std::string_view DecoderTypeName(DecoderType type);
void WriteDecoderTypeName(std::ostream& out, DecoderType type);
std::string_view MediaComponentTypeName(MediaComponentType type);
void WriteMediaComponentTypeName(std::ostream& out, MediaComponentType type);
std::string_view StreamTypeName(StreamType type);

// Common base of every decoder.
class MediaDecoderBase {
 public:
  virtual ~MediaDecoderBase() = default;
  virtual DecoderType GetDecoderType() const = 0;
  // Decoders that run on the platform's own decoder report true.
  virtual bool IsPlatformDecoder() const { return false; }
  // Decoders that decrypt encrypted buffers themselves report true (constant per class).
  virtual bool CanDecrypt() const { return false; }
};

class DecryptionModuleContext;
class DecodedAudioBuffer;
class VideoFrame;

// What every decoder is handed: the completion of an initialisation or of one decode (success or
// the decoder's status), and the waiting notification (the cause, 0: waiting for a key).
using DecoderDoneCallback = base::BoundCallback<void(MediaStatus)>;
using DecoderWaitingCallback = base::RepeatingCallback<void(int32_t)>;

class AudioDecoderBase : public MediaDecoderBase {
 public:
  using OutputCallback = base::RepeatingCallback<void(std::shared_ptr<DecodedAudioBuffer>)>;
  // `context` may be null. `done` may run inside the call or later on the same sequence.
  virtual void Initialize(const AudioStreamConfig& config, DecryptionModuleContext* context,
                          DecoderDoneCallback done, OutputCallback output,
                          DecoderWaitingCallback waiting) = 0;
  // One buffer (end of stream flushes); `done` runs once, after the buffer's outputs.
  virtual void Decode(EncodedBufferRef buffer, DecoderDoneCallback done) = 0;
  virtual bool NeedsBitstreamConversion() const { return false; }
};

// Video decoders are given a VideoStreamConfig when they are initialised.
class VideoDecoderBase : public MediaDecoderBase {
 public:
  using OutputCallback = base::RepeatingCallback<void(base::RefPtr<VideoFrame>)>;
  virtual void Initialize(const VideoStreamConfig& config, bool low_delay,
                          DecryptionModuleContext* context, DecoderDoneCallback done,
                          OutputCallback output, DecoderWaitingCallback waiting) = 0;
  virtual void Decode(EncodedBufferRef buffer, DecoderDoneCallback done) = 0;
  virtual bool NeedsBitstreamConversion() const { return false; }
  virtual bool CanReadWithoutStalling() const { return true; }
  // How many decodes may be in flight at once.
  virtual int GetMaxDecodeRequests() const { return 1; }
};

MediaStatus MakeDecoderStatus(uint16_t code, std::string message = {},
                              const std::source_location& location = std::source_location::current());
MediaStatus MakePipelineStatus(uint16_t code, std::string message = {},
                               const std::source_location& location =
                                   std::source_location::current());

using MediaStatusCallback = std::function<void(MediaStatus)>;
// Takes the callback out of `holder` (it must be set) and runs it with `status`.
void RunStatusCallbackOnce(MediaStatusCallback& holder, MediaStatus status);

// A stream of a container, and the container that lists them.
class MediaStream {
 public:
  virtual ~MediaStream() = default;
  virtual StreamType type() const = 0;
};

class MediaStreamContainer {
 public:
  virtual ~MediaStreamContainer() = default;
  virtual std::vector<MediaStream*> GetAllStreams() = 0;
};

// The first stream of `type`, or null.
MediaStream* FindStreamByType(MediaStreamContainer& container, StreamType type);

// Message ids of the localized-string provider.
enum class MediaMessageId : int32_t { kDefaultAudioDeviceName = 0, kCommunicationsDeviceName = 1 };
using LocalizedStringProvider = std::u16string (*)(MediaMessageId id);
void SetLocalizedStringProvider(LocalizedStringProvider provider);
// The provider's text in UTF-8, or empty when no provider is installed.
std::string GetLocalizedStringUtf8(MediaMessageId id);

inline constexpr char kAutoplayPolicySwitch[] = "autoplay-policy";
inline constexpr char kAutoplayNoGestureRequired[] = "no-user-gesture-required";
inline constexpr char kAutoplayUserActivationRequired[] = "document-user-activation-required";
// The value of "--autoplay-policy=..." in `args` when present; otherwise the policy that the
// activation feature selects.
std::string GetEffectiveAutoplayPolicy(const std::vector<std::string>& args);

// True when `value` is not 0 and at most 5,000,000 (negative values pass).
bool IsNonZeroUpToFiveMillion(int64_t value);

// The name of a decoder-stream trace: a prefix chosen by `audio`, then a suffix for kinds 1-3.
std::string BuildDecodeTraceName(bool audio, int kind);

// A process-wide serial number; each call returns the next one, starting at 0.
int NextMediaSerial();

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_MEDIA_HELPERS_H_
