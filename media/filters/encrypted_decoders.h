// Decoders for encrypted streams that decode nothing themselves: each buffer goes to the context's
// decryptor, which decrypts and decodes it in one request. While no key is usable the decoder
// waits (the waiting callback says why) and goes on when a licence adds one.
#ifndef BRONTILE_MEDIA_FILTERS_ENCRYPTED_DECODERS_H_
#define BRONTILE_MEDIA_FILTERS_ENCRYPTED_DECODERS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "media/base/media_log.h"
#include "media/playback/media_decryptor.h"
#include "media/playback/pipeline_interfaces.h"

namespace media {

enum class EncryptedDecoderState : int32_t {
  kUninitialized = 0,
  kAwaitingDecryptorInit = 1,
  kIdle = 2,
  kDecodePending = 3,
  kAwaitingKey = 4,
  kStreamEnded = 5,
  kFailed = 6,
};

// True when the subsample sizes of `buffer`'s decryption record add up to its size (or it has
// none, or no record).
bool SubsamplesMatchBuffer(const EncodedMediaBuffer& buffer);

class EncryptedVideoDecoder : public VideoDecoderBase {
 public:
  EncryptedVideoDecoder(std::shared_ptr<base::SequencedTaskRunner> task_runner, MediaEventLog* media_log);
  EncryptedVideoDecoder(const EncryptedVideoDecoder&) = delete;
  EncryptedVideoDecoder& operator=(const EncryptedVideoDecoder&) = delete;
  ~EncryptedVideoDecoder() override;

  DecoderType GetDecoderType() const override { return DecoderType::kDecryptingVideo; }
  bool CanDecrypt() const override { return true; }
  // 203 without a context or decryptor, or for clear content before any encrypted configuration.
  void Initialize(const VideoStreamConfig& config, bool low_delay, DecryptionModuleContext* context,
                  DecoderDoneCallback done, OutputCallback output, DecoderWaitingCallback waiting) override;
  // A decode after the end of the stream or a failure answers 1 (failed).
  void Decode(EncodedBufferRef buffer, DecoderDoneCallback done) override;
  // A decode in flight ends with 2 (aborted) before `done` runs.
  void Reset(base::OnceClosure done);

  EncryptedDecoderState state() const { return state_; }

 private:
  void OnDecryptorInitialized(bool success);
  void HandleVideoDecryptionEvent(DecryptionEvent event);
  void DecodePendingVideoBuffer();
  void DeliverDecryptedVideoFrame(DecryptStatus status, base::RefPtr<VideoFrame> frame);
  void FinishReset();

  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  MediaEventLog* media_log_;
  EncryptedDecoderState state_ = EncryptedDecoderState::kUninitialized;
  DecoderDoneCallback init_callback_;
  OutputCallback output_;
  DecoderDoneCallback decode_callback_;
  base::OnceClosure reset_callback_;
  DecoderWaitingCallback waiting_;
  VideoStreamConfig config_;
  MediaDecryptor* decryptor_ = nullptr;
  EncodedBufferRef pending_buffer_;
  bool key_added_while_decoding_ = false;
  bool clear_content_accepted_ = false;
  std::unique_ptr<DecryptionEventRegistration> registration_;
  base::WeakReferenceFactory<EncryptedVideoDecoder> weak_factory_{this};
};

class EncryptedAudioDecoder : public AudioDecoderBase {
 public:
  EncryptedAudioDecoder(std::shared_ptr<base::SequencedTaskRunner> task_runner, MediaEventLog* media_log);
  EncryptedAudioDecoder(const EncryptedAudioDecoder&) = delete;
  EncryptedAudioDecoder& operator=(const EncryptedAudioDecoder&) = delete;
  ~EncryptedAudioDecoder() override;

  DecoderType GetDecoderType() const override { return DecoderType::kDecryptingAudio; }
  bool CanDecrypt() const override { return true; }
  // 203 as the video decoder; 201 for an invalid configuration.
  void Initialize(const AudioStreamConfig& config, DecryptionModuleContext* context,
                  DecoderDoneCallback done, OutputCallback output, DecoderWaitingCallback waiting) override;
  void Decode(EncodedBufferRef buffer, DecoderDoneCallback done) override;
  void Reset(base::OnceClosure done);

  EncryptedDecoderState state() const { return state_; }

 private:
  void InitializeDecryptorDecoder();
  void OnDecryptorInitialized(bool success);
  void HandleAudioDecryptionEvent(DecryptionEvent event);
  void DecodePendingAudioBuffer();
  void DeliverDecryptedAudio(DecryptStatus status, std::vector<std::shared_ptr<DecodedAudioBuffer>> decoded);
  void FinishReset();

  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  MediaEventLog* media_log_;
  EncryptedDecoderState state_ = EncryptedDecoderState::kUninitialized;
  DecoderDoneCallback init_callback_;
  OutputCallback output_;
  DecoderDoneCallback decode_callback_;
  base::OnceClosure reset_callback_;
  DecoderWaitingCallback waiting_;
  AudioStreamConfig config_;
  MediaDecryptor* decryptor_ = nullptr;
  EncodedBufferRef pending_buffer_;
  bool key_added_while_decoding_ = false;
  bool clear_content_accepted_ = false;
  std::unique_ptr<DecryptionEventRegistration> registration_;
  base::WeakReferenceFactory<EncryptedAudioDecoder> weak_factory_{this};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_FILTERS_ENCRYPTED_DECODERS_H_
