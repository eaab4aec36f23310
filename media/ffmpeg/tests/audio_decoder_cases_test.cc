/*
 * Drives FfmpegBasedAudioDecoder with small made-up PCM buffers to pin down its limits, its status
 * codes and its state after each outcome. The fixture turns the decoder's callbacks into plain
 * return values by running the message loop until idle after each call. Decoded buffers gather in
 * a shared list, which a test clears itself when it starts a new round.
 */
#include <gtest/gtest.h>

#include "media/ffmpeg/tests/audio_decode_util.h"

namespace media {
namespace {

class AudioDecoderCasesTest : public ::testing::Test {
 protected:
  // Initialises with `config`; the status.
  MediaStatus Init(const AudioStreamConfig& config) {
    // Begins as a failure, so an initialisation that gives no answer is not taken for success.
    MediaStatus result = MakeDecoderStatus(1, "not run");
    decoder_.Initialize(config, nullptr, base::BindOnce([&](MediaStatus s) { result = s; }),
                        base::BindRepeating([&](DecodedAudioBufferRef b) { outputs_.push_back(b); }),
                        {});
    base::RunLoop().RunUntilIdle();
    return result;
  }
  MediaStatus Decode(EncodedBufferRef buffer) {
    MediaStatus result = MakeDecoderStatus(1, "not run");
    decoder_.Decode(std::move(buffer), base::BindOnce([&](MediaStatus s) { result = s; }));
    base::RunLoop().RunUntilIdle();
    return result;
  }
  // Float PCM of `channels` channels and `frames` frames.
  static AudioStreamConfig Pcm(int channels, int rate) {
    AudioStreamConfig config;
    // The discrete layout allows any channel count, such as the 31 and 32 used below, but does not
    // imply one, so the count is set afterwards.
    config.Set(AudioCodec::kPcm, SampleFormat::kF32, ChannelLayout::kDiscrete, rate, {},
               EncryptionScheme::kUnencrypted, MediaTime(), 0);
    config.set_channels_for_discrete(channels);
    return config;
  }
  static EncodedBufferRef PcmBuffer(int channels, int frames, int64_t us = 0) {
    // Two channels and 10 frames, for example, give 20 floats or 80 bytes. All samples are equal,
    // since the tests look at counts and states and not at the sound.
    std::vector<float> samples(static_cast<size_t>(channels) * frames, 0.25f);
    EncodedBufferRef buffer = EncodedMediaBuffer::CopyFrom(
        reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * sizeof(float));
    buffer->set_timestamp(MediaTime::Microseconds(us));
    return buffer;
  }

  // Declared before the decoder, which takes its task runner; members are destroyed in reverse
  // order, so the loop also outlives the decoder.
  base::MessageLoop loop_;
  MediaEventLog log_;
  FfmpegBasedAudioDecoder decoder_{loop_.task_runner(), &log_};
  std::vector<DecodedAudioBufferRef> outputs_;
};

// 31 channels is the most a frame buffer takes. The same decoder is then initialised again with
// 32, which initialisation accepts: the refusal comes only with the first decode, and it leaves
// the decoder in the error state.
TEST_F(AudioDecoderCasesTest, ChannelLimitOfFrameBuffers) {
  ASSERT_TRUE(Init(Pcm(31, 48000)).is_ok());
  EXPECT_TRUE(Decode(PcmBuffer(31, 100)).is_ok());
  ASSERT_EQ(outputs_.size(), 1u);
  EXPECT_EQ(outputs_[0]->channel_count(), 31);
  EXPECT_EQ(outputs_[0]->frame_count(), 100);
  EXPECT_EQ(outputs_[0]->channel_layout(), ChannelLayout::kDiscrete);

  // 32 channels: FFmpeg's buffer request is refused, which PCM reports as a failed send.
  outputs_.clear();
  ASSERT_TRUE(Init(Pcm(32, 48000)).is_ok());
  EXPECT_EQ(Decode(PcmBuffer(32, 100)).code(), 1);
  EXPECT_TRUE(outputs_.empty());
  EXPECT_EQ(decoder_.state(), AudioDecoderState::kError);
  // Every later decode answers the failure.
  EXPECT_EQ(Decode(PcmBuffer(32, 100)).code(), 1);
}

// Calls the buffer allocation directly, with no decoder set up. Rates from 3000 to 768000 Hz are
// accepted, both ends included, and the cases sit on each limit and one step outside it.
TEST_F(AudioDecoderCasesTest, SampleRateLimitsOfFrameBuffers) {
  struct Case {
    int rate;
    int expected;
  } cases[] = {{2999, AVERROR(EINVAL)}, {3000, 0}, {768000, 0}, {768001, AVERROR(EINVAL)}};
  for (const Case& c : cases) {
    AvCodecContextPtr context(avcodec_alloc_context3(nullptr));
    context->codec_id = AV_CODEC_ID_PCM_F32LE;
    context->sample_rate = c.rate;
    av_channel_layout_default(&context->ch_layout, 2);
    AvFramePtr frame(av_frame_alloc());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = c.rate;
    frame->nb_samples = 64;
    av_channel_layout_default(&frame->ch_layout, 2);
    EXPECT_EQ(FfmpegBasedAudioDecoder::AllocateAudioFrameBuffer(context.get(), frame.get(), 0),
              c.expected)
        << c.rate;
    if (c.expected == 0) {
      // In planar stereo the second channel has its own plane, here 64 floats or 256 bytes.
      // Writing all of it checks that the memory is really there.
      EXPECT_NE(frame->data[1], nullptr);
      memset(frame->data[1], 0, 64 * sizeof(float));  // the planes are writable
    }
  }
  // A frame format the media stack has no name for is refused too.
  AvCodecContextPtr context(avcodec_alloc_context3(nullptr));
  context->sample_rate = 48000;
  av_channel_layout_default(&context->ch_layout, 2);
  AvFramePtr frame(av_frame_alloc());
  // Interleaved double. The rate, channels and frame count are within the limits, so the format
  // alone causes the refusal.
  frame->format = AV_SAMPLE_FMT_DBL;
  frame->sample_rate = 48000;
  frame->nb_samples = 64;
  av_channel_layout_default(&frame->ch_layout, 2);
  EXPECT_EQ(FfmpegBasedAudioDecoder::AllocateAudioFrameBuffer(context.get(), frame.get(), 0),
            AVERROR(EINVAL));
}

// Each reason has its own code: 203 for encryption, 200 for the profile, 202 for a codec the
// decoder does not take.
TEST_F(AudioDecoderCasesTest, InitialisationRefusals) {
  AudioStreamConfig encrypted;
  encrypted.Set(AudioCodec::kAac, SampleFormat::kPlanarF32, ChannelLayout::kStereo, 44100, {},
                EncryptionScheme::kCenc, MediaTime(), 0);
  EXPECT_EQ(Init(encrypted).code(), 203);

  AudioStreamConfig xhe = Pcm(2, 48000);
  xhe.set_profile(AudioCodecProfile::kXheAac);
  const MediaStatus profile = Init(xhe);
  EXPECT_EQ(profile.code(), 200);
  // The profile refusal also carries data naming the decoder and the profile; the pointer is
  // checked first because the next lines read through it.
  ASSERT_NE(profile.data(), nullptr);
  EXPECT_TRUE(profile.data()->data.contains(kStatusDecoderKey));
  EXPECT_TRUE(profile.data()->data.contains(kStatusProfileKey));

  AudioStreamConfig unknown;
  unknown.Set(AudioCodec::kAc3, SampleFormat::kS16, ChannelLayout::kStereo, 48000, {},
              EncryptionScheme::kUnencrypted, MediaTime(), 0);
  EXPECT_EQ(Init(unknown).code(), 202);
  // A refused initialisation leaves no trace of a half-opened codec: the state is uninitialised
  // and no sample format is set.
  EXPECT_EQ(decoder_.state(), AudioDecoderState::kUninitialized);
  EXPECT_EQ(decoder_.ffmpeg_sample_format(), 0);
}

TEST_F(AudioDecoderCasesTest, DecodeStates) {
  ASSERT_TRUE(Init(Pcm(2, 48000)).is_ok());
  EncodedBufferRef untimed = PcmBuffer(2, 10);
  untimed->set_timestamp(MediaTime::NoTime());
  // A buffer without a timestamp is turned away before it changes anything. Unlike a failed
  // decode, this leaves the state normal, so the next good buffer still decodes.
  EXPECT_EQ(Decode(untimed).code(), 1);
  EXPECT_EQ(decoder_.state(), AudioDecoderState::kNormal);

  EncodedBufferRef encrypted = PcmBuffer(2, 10);
  encrypted->set_decrypt_config(std::make_unique<SampleDecryptConfig>(
      EncryptionScheme::kCenc, std::string(16, 'k'), std::string(16, 'i'),
      std::vector<SubsampleEntry>{}));
  // Encryption is checked on each buffer too, even though the configuration said the stream was
  // clear.
  EXPECT_EQ(Decode(encrypted).code(), 203);
  EXPECT_EQ(decoder_.state(), AudioDecoderState::kNormal);

  EXPECT_TRUE(Decode(PcmBuffer(2, 10)).is_ok());
  EXPECT_EQ(outputs_.size(), 1u);
  EXPECT_TRUE(Decode(EncodedMediaBuffer::CreateEndOfStream()).is_ok());
  EXPECT_EQ(decoder_.state(), AudioDecoderState::kDecodeFinished);
  // After the end, decodes succeed without decoding.
  EXPECT_TRUE(Decode(PcmBuffer(2, 10, 1000)).is_ok());
  // Still one output: the buffer was answered with success but gave no frames.
  EXPECT_EQ(outputs_.size(), 1u);

  bool reset = false;
  // A reset brings a finished decoder back to decoding without a new initialisation, so the next
  // buffer adds a second output.
  decoder_.Reset(base::BindOnce([&] { reset = true; }));
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(reset);
  EXPECT_TRUE(Decode(PcmBuffer(2, 10, 2000)).is_ok());
  EXPECT_EQ(outputs_.size(), 2u);
}

TEST_F(AudioDecoderCasesTest, DiscardStateFollowsTheCodec) {
  // Opus ignores the codec delay; another codec starts by dropping it.
  AudioStreamConfig pcm = Pcm(2, 48000);
  // Replaces the discrete configuration with a stereo one whose last argument, the codec delay, is
  // 7 frames.
  pcm.Set(AudioCodec::kPcm, SampleFormat::kF32, ChannelLayout::kStereo, 48000, {},
          EncryptionScheme::kUnencrypted, MediaTime(), 7);
  ASSERT_TRUE(Init(pcm).is_ok());
  EXPECT_EQ(decoder_.discard_state()->frames_to_discard(), 7u);
  EXPECT_TRUE(Decode(PcmBuffer(2, 10)).is_ok());
  ASSERT_EQ(outputs_.size(), 1u);
  // The delay is cut from the front of the first buffer: 10 frames in, 7 dropped, 3 out.
  EXPECT_EQ(outputs_[0]->frame_count(), 3);
}

}  // namespace
}  // namespace media
