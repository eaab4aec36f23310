// The audio decoder apart from the FFmpeg one: interleaved linear PCM (unsigned 8-bit, signed 16,
// 24-in-32 and 32-bit, float) taken buffer by buffer into decoded audio, without the media module.
#ifndef BRONTILE_MEDIA_FILTERS_ALTERNATE_AUDIO_DECODER_H_
#define BRONTILE_MEDIA_FILTERS_ALTERNATE_AUDIO_DECODER_H_

#include "media/base/audio_stream_config.h"
#include <utility>

#include "media/base/media_helpers.h"

namespace media {

// Whether the decoder takes `config`: PCM in one of the interleaved formats, 1 to 32 channels, a
// positive rate.
bool CanConfigureAlternateAudioDecoder(const AudioStreamConfig& config);

class AlternateAudioDecoder : public AudioDecoderBase {
 public:
  AlternateAudioDecoder() = default;
  AlternateAudioDecoder(const AlternateAudioDecoder&) = delete;
  AlternateAudioDecoder& operator=(const AlternateAudioDecoder&) = delete;

  DecoderType GetDecoderType() const override { return DecoderType::kPassthroughAudio; }
  // The decoder interface's initialisation: InitializeAlternateAudioDecoder.
  void Initialize(const AudioStreamConfig& config, DecryptionModuleContext* context, DecoderDoneCallback done,
                  OutputCallback output, DecoderWaitingCallback waiting) override {
    InitializeAlternateAudioDecoder(config, context, std::move(done), std::move(output), std::move(waiting));
  }
  // 203 for an encrypted configuration; 201 for one it cannot take; the answer is posted.
  void InitializeAlternateAudioDecoder(const AudioStreamConfig& config, DecryptionModuleContext* context,
                                       DecoderDoneCallback done, OutputCallback output,
                                       DecoderWaitingCallback waiting);
  // A buffer whose size is not a whole number of frames fails with 3 (decode error).
  void Decode(EncodedBufferRef buffer, DecoderDoneCallback done) override;

 private:
  AudioStreamConfig config_;
  OutputCallback output_;
  bool configured_ = false;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_FILTERS_ALTERNATE_AUDIO_DECODER_H_
