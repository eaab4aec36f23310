/*
 * Wraps buffers of interleaved PCM as decoded audio, carrying no samples over from one buffer to
 * the next. Initialisation stores the configuration and output callback and records whether the
 * format is supported; Decode() fails until that has succeeded. Output is delivered inside
 * Decode(), before the status is sent through the bound callback.
 */
#include "media/filters/alternate_audio_decoder.h"

#include <utility>

#include "base/task/task_runner.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/base/audio_format.h"

namespace media {

namespace {

// With a current task runner the callback is posted to it, so the caller is not re-entered.
// Without one it is returned as it is and runs inside the call.
DecoderDoneCallback BindToCurrentSequence(DecoderDoneCallback done) {
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  return runner ? base::BindPostTaskToRunner(std::move(runner), std::move(done)) : std::move(done);
}

}  // namespace

bool CanConfigureAlternateAudioDecoder(const AudioStreamConfig& config) {
  switch (config.sample_format()) {
    case SampleFormat::kU8:
    case SampleFormat::kS16:
    case SampleFormat::kS24:
    case SampleFormat::kS32:
    case SampleFormat::kF32:
      break;
    default:
      return false;
  }
  return config.codec() == AudioCodec::kPcm && config.channels() >= 1 &&
         config.channels() <= DecodedAudioBuffer::kMaxChannels && config.sample_rate() > 0;
}

void AlternateAudioDecoder::InitializeAlternateAudioDecoder(const AudioStreamConfig& config,
                                                            DecryptionModuleContext* /*context*/,
                                                            DecoderDoneCallback done, OutputCallback output,
                                                            DecoderWaitingCallback /*waiting*/) {
  DecoderDoneCallback bound = BindToCurrentSequence(std::move(done));
  if (config.is_encrypted()) {
    std::move(bound).Run(MakeDecoderStatus(203, "the PCM decoder takes no encrypted stream"));
    return;
  }
  config_ = config;
  output_ = std::move(output);
  // Set on every unencrypted attempt, so an unsupported configuration also disables a decoder that
  // worked before.
  configured_ = CanConfigureAlternateAudioDecoder(config);
  std::move(bound).Run(configured_ ? MediaStatus() : MakeDecoderStatus(201));
}

void AlternateAudioDecoder::Decode(EncodedBufferRef buffer, DecoderDoneCallback done) {
  DecoderDoneCallback bound = BindToCurrentSequence(std::move(done));
  if (!configured_) {
    std::move(bound).Run(MakeDecoderStatus(1));
    return;
  }
  // Nothing is held back between buffers, so there is nothing to flush and no output to give.
  if (buffer->end_of_stream()) {
    std::move(bound).Run(MediaStatus());
    return;
  }
  // 16-bit stereo has 2 * 2 = 4 bytes per frame: 4096 bytes make 1024 frames, while 4095 are
  // refused. The last check below keeps the frame count within the int it is cast to.
  const size_t frame_bytes =
      static_cast<size_t>(SampleFormatBytesPerChannel(config_.sample_format())) * static_cast<size_t>(config_.channels());
  if (buffer->size() == 0 || buffer->size() % frame_bytes != 0 || buffer->size() / frame_bytes > INT32_MAX) {
    std::move(bound).Run(MakeDecoderStatus(3, "PCM buffer of a partial frame"));
    return;
  }
  // Interleaved samples form a single plane, so the address of this one pointer serves as the
  // plane array.
  const uint8_t* source = buffer->data();
  DecodedAudioBufferRef decoded = DecodedAudioBuffer::Create(
      config_.sample_format(), config_.channel_layout(), config_.channels(), config_.sample_rate(),
      static_cast<int>(buffer->size() / frame_bytes), true, &source, 0, buffer->timestamp(), nullptr);
  if (output_) output_.Run(std::move(decoded));
  std::move(bound).Run(MediaStatus());
}

}  // namespace media
