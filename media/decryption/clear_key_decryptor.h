// The decryption-module context of Clear Key: owns the module whose sessions take licences,
// decrypts CENC buffers with its keys, decodes what it decrypted with the decoders its maker
// builds, and tells listeners when a licence adds usable keys.
#ifndef BRONTILE_MEDIA_DECRYPTION_CLEAR_KEY_DECRYPTOR_H_
#define BRONTILE_MEDIA_DECRYPTION_CLEAR_KEY_DECRYPTOR_H_

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "media/decryption/clear_key_module.h"
#include "media/playback/media_decryptor.h"
#include "media/playback/pipeline_interfaces.h"

namespace media {

class ClearKeyDecryptor : public DecryptionModuleContext, public MediaDecryptor {
 public:
  using AudioDecoderMaker = std::function<std::unique_ptr<AudioDecoderBase>()>;
  using VideoDecoderMaker = std::function<std::unique_ptr<VideoDecoderBase>()>;

  // The makers build the decoders of decrypt-and-decode requests; either may be empty (its
  // initialisation then answers false). Used on one sequence.
  ClearKeyDecryptor(SessionMessageCallback session_message, SessionKeysChangeCallback keys_change,
                    AudioDecoderMaker make_audio_decoder, VideoDecoderMaker make_video_decoder);
  ClearKeyDecryptor(const ClearKeyDecryptor&) = delete;
  ClearKeyDecryptor& operator=(const ClearKeyDecryptor&) = delete;
  ~ClearKeyDecryptor() override;

  ClearKeyModule& module() { return *module_; }

  // DecryptionModuleContext.
  bool RequiresOwnRenderer() const override { return false; }
  std::unique_ptr<DecryptionEventRegistration> RegisterEventCallback(
      DecryptionEventCallback callback) override;
  MediaDecryptor* GetDecryptor() override { return this; }

  // MediaDecryptor.
  void Decrypt(DecryptStreamKind kind, EncodedBufferRef buffer, DecryptCallback done) override;
  void CancelDecrypt(DecryptStreamKind kind) override;
  void InitializeAudioDecoder(const AudioStreamConfig& config, InitCallback done) override;
  void InitializeVideoDecoder(const VideoStreamConfig& config, InitCallback done) override;
  void DecryptAndDecodeAudio(EncodedBufferRef buffer, AudioDecodeCallback done) override;
  void DecryptAndDecodeVideo(EncodedBufferRef buffer, VideoDecodeCallback done) override;
  void ResetDecoder(DecryptStreamKind kind) override;
  void DeinitializeDecoder(DecryptStreamKind kind) override;

  // While held, every answer waits (in order) until ReleaseHeldAnswers(); the decryption itself
  // has been done when the request came. For tests of requests in flight.
  void set_hold_answers(bool hold) { hold_answers_ = hold; }
  void ReleaseHeldAnswers();
  size_t held_answer_count() const { return held_.size(); }

 private:
  struct Listeners;
  struct HeldAnswer {
    DecryptStreamKind kind;
    bool cancellable;  // a plain decrypt, which CancelDecrypt answers at once
    std::function<void(bool cancelled)> run;
  };
  // Decrypts `buffer` (clear buffers pass); the status, and the clear buffer on success.
  DecryptStatus DecryptBuffer(const EncodedBufferRef& buffer, EncodedBufferRef* clear) const;
  void Answer(DecryptStreamKind kind, bool cancellable, std::function<void(bool)> run);
  void FinishVideoRequest(MediaStatus status, VideoDecodeCallback done);
  void FinishAudioRequest(MediaStatus status, AudioDecodeCallback done);

  std::shared_ptr<Listeners> listeners_;
  std::shared_ptr<ClearKeyModule> module_;
  AudioDecoderMaker make_audio_decoder_;
  VideoDecoderMaker make_video_decoder_;
  std::unique_ptr<AudioDecoderBase> audio_decoder_;
  std::unique_ptr<VideoDecoderBase> video_decoder_;
  std::deque<std::shared_ptr<DecodedAudioBuffer>> audio_outputs_;
  std::deque<base::RefPtr<VideoFrame>> video_outputs_;
  bool video_drained_ = false;
  bool audio_drained_ = false;
  bool hold_answers_ = false;
  std::deque<HeldAnswer> held_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace media

#endif  // BRONTILE_MEDIA_DECRYPTION_CLEAR_KEY_DECRYPTOR_H_
