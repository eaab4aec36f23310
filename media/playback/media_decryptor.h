// The decryptor a decryption-module context hands out: decrypts encoded buffers by stream kind, or
// decrypts and decodes them in one request, and raises events when licences add usable keys.
// Answers may come on any thread; every caller posts them back to its own sequence.
#ifndef BRONTILE_MEDIA_PLAYBACK_MEDIA_DECRYPTOR_H_
#define BRONTILE_MEDIA_PLAYBACK_MEDIA_DECRYPTOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "media/base/audio_stream_config.h"
#include "media/base/encoded_buffer.h"
#include "media/base/video_stream_config.h"

namespace media {

class DecodedAudioBuffer;
class VideoFrame;

enum class DecryptStatus : int32_t {
  kDecryptOk = 0,
  kDecryptNoKey = 1,
  kDecryptNeedMoreData = 2,
  kDecryptError = 3,
};
enum class DecryptStreamKind : int32_t { kDecryptAudio = 0, kDecryptVideo = 1 };
// Other values may come and are ignored by the listeners here.
enum class DecryptionEvent : int32_t { kNewUsableKey = 0 };
enum class WaitingCause : int32_t { kMissingKey = 1 };

class MediaDecryptor {
 public:
  using DecryptCallback = base::BoundCallback<void(DecryptStatus, EncodedBufferRef)>;
  using AudioDecodeCallback =
      base::BoundCallback<void(DecryptStatus, std::vector<std::shared_ptr<DecodedAudioBuffer>>)>;
  using VideoDecodeCallback = base::BoundCallback<void(DecryptStatus, base::RefPtr<VideoFrame>)>;
  using InitCallback = base::BoundCallback<void(bool)>;

  virtual ~MediaDecryptor() = default;
  // Each request's callback runs once. DecryptOk always carries a buffer, frame or list.
  virtual void Decrypt(DecryptStreamKind kind, EncodedBufferRef buffer, DecryptCallback done) = 0;
  // Answers an outstanding decrypt of `kind` now (DecryptError), if there is one.
  virtual void CancelDecrypt(DecryptStreamKind kind) = 0;
  virtual void InitializeAudioDecoder(const AudioStreamConfig& config, InitCallback done) = 0;
  virtual void InitializeVideoDecoder(const VideoStreamConfig& config, InitCallback done) = 0;
  // The end-of-stream buffer drains the decoder: DecryptOk while outputs remain, then
  // DecryptNeedMoreData.
  virtual void DecryptAndDecodeAudio(EncodedBufferRef buffer, AudioDecodeCallback done) = 0;
  virtual void DecryptAndDecodeVideo(EncodedBufferRef buffer, VideoDecodeCallback done) = 0;
  // Drops decoder state; an outstanding request still completes.
  virtual void ResetDecoder(DecryptStreamKind kind) = 0;
  virtual void DeinitializeDecoder(DecryptStreamKind kind) = 0;
};

// Held by a listener of decryption events; destroying it ends the subscription.
class DecryptionEventRegistration {
 public:
  virtual ~DecryptionEventRegistration() = default;
};

using DecryptionEventCallback = base::RepeatingCallback<void(DecryptionEvent)>;

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_MEDIA_DECRYPTOR_H_
