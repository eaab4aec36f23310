// The PCM decoder over WAV files ffmpeg makes, read by the container demuxer: its samples equal
// ffmpeg's decoding; and the configurations and buffers it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/audio/audio_sample_bus.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/ffmpeg/tests/demuxer_test_util.h"
#include "media/ffmpeg/tests/ffmpeg_files.h"
#include "media/filters/alternate_audio_decoder.h"

namespace media {
namespace {

// Each file holds 0.5 s at 22050 Hz in two channels, that is 11025 frames or 22050 interleaved
// floats. The reference comes from the ffmpeg program, so the test covers the demuxer's reading as
// well as the decoder's conversion to float.
TEST(AlternateAudioDecoderTest, WavSamplesEqualFfmpegs) {
  for (const char* codec : {"pcm_s16le", "pcm_u8", "pcm_f32le", "pcm_s32le"}) {
    SCOPED_TRACE(codec);
    const std::string path = testing::MakeMedia(std::string("alt_") + codec + ".wav",
                                                "-f lavfi -i sine=frequency=300:sample_rate=22050:duration=0.5 -ac 2 -c:a " +
                                                    std::string(codec));
    ASSERT_FALSE(path.empty());
    const std::string pcm = testing::Capture("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f f32le -");
    std::vector<float> reference(pcm.size() / sizeof(float));
    std::memcpy(reference.data(), pcm.data(), reference.size() * sizeof(float));

    MemoryDataSource source(testing::ReadFile(path));
    testing::DemuxerRun run(&source);
    ASSERT_TRUE(run.Initialize().is_ok());
    FfmpegDemuxedStream* stream = run.demuxer()->GetContainerStreams().at(0);
    AlternateAudioDecoder decoder;
    std::vector<float> samples;
    // Starts as a failure, so an initialisation that never answers is caught by the assertion
    // below.
    MediaStatus init = MakeDecoderStatus(1, "not answered");
    decoder.Initialize(stream->GetAudioStreamConfig(), nullptr, base::BindOnce([&](MediaStatus s) { init = std::move(s); }),
                       base::BindRepeating([&](std::shared_ptr<DecodedAudioBuffer> block) {
                         // The bus holds one array per channel, while f32le output is interleaved.
                         // Walking frames outside and channels inside gives the reference's order:
                         // left 0, right 0, left 1, right 1.
                         auto bus = AudioSampleBus::Create(block->channel_count(), block->frame_count());
                         ReadDecodedAudioFrames(*block, block->frame_count(), 0, 0, *bus);
                         for (int f = 0; f < block->frame_count(); ++f)
                           for (int c = 0; c < bus->channels(); ++c) samples.push_back(bus->channel(c)[f]);
                       }),
                       {});
    run.RunUntilIdle();
    ASSERT_TRUE(init.is_ok()) << init.code();
    int failures = 0;
    for (const EncodedBufferRef& buffer : run.ReadAll(stream)) {
      decoder.Decode(buffer, base::BindOnce([&](MediaStatus s) { failures += !s.is_ok(); }));
    }
    // The decode callbacks write to `failures` and `samples` by reference, so the loop has to be
    // idle before either is read.
    run.RunUntilIdle();
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(samples.size(), reference.size());
    size_t mismatches = 0;
    // The comparison is exact, with no tolerance. Counting the differences gives one number per
    // codec instead of a failure for each sample.
    for (size_t i = 0; i < samples.size(); ++i) mismatches += samples[i] != reference[i];
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST(AlternateAudioDecoderTest, RefusalsAndPartialFrames) {
  base::MessageLoop loop;
  // Stereo at 48 kHz with no extra data and no codec delay, so the cases differ only in codec,
  // sample format and encryption.
  auto config = [](AudioCodec codec, SampleFormat format, EncryptionScheme scheme) {
    AudioStreamConfig c;
    c.Set(codec, format, ChannelLayout::kStereo, 48000, {}, scheme, MediaTime(), 0);
    return c;
  };
  struct Case {
    const char* name;
    AudioStreamConfig config;
    int code;
  } cases[] = {
      {"encrypted", config(AudioCodec::kPcm, SampleFormat::kS16, EncryptionScheme::kCenc), 203},
      {"not PCM", config(AudioCodec::kOpus, SampleFormat::kF32, EncryptionScheme::kUnencrypted), 201},
      {"planar", config(AudioCodec::kPcm, SampleFormat::kPlanarF32, EncryptionScheme::kUnencrypted), 201},
      {"16-bit stereo", config(AudioCodec::kPcm, SampleFormat::kS16, EncryptionScheme::kUnencrypted), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlternateAudioDecoder decoder;
    // No case expects -1, so a callback that does not run shows as a mismatch.
    int code = -1;
    decoder.InitializeAlternateAudioDecoder(c.config, nullptr, base::BindOnce([&](MediaStatus s) { code = s.code(); }),
                                            {}, {});
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(code, c.code);
    // A refused configuration ends here; only the 16-bit stereo case goes on to decode.
    if (code != 0) continue;
    // Six bytes are one and a half frames of 16-bit stereo.
    const uint8_t bytes[6] = {};
    // A frame takes 2 channels * 2 bytes = 4 bytes, so 6 bytes leave 2 over and the buffer is
    // refused with code 3. `code` is 0 before this call, so the 3 can only come from the decode.
    decoder.Decode(EncodedMediaBuffer::CopyFrom(bytes, sizeof(bytes)), base::BindOnce([&](MediaStatus s) { code = s.code(); }));
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(code, 3);
  }
}

}  // namespace
}  // namespace media
