// Audio files that ffmpeg makes, read by the container demuxer and decoded by the FFmpeg audio
// decoder with the buffers' timing and discard amounts: the output equals ffmpeg's own decoding
// sample for sample, starts at time 0 and runs without gaps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/ffmpeg/tests/audio_decode_util.h"
#include "media/ffmpeg/tests/demuxer_test_util.h"
#include "media/ffmpeg/tests/ffmpeg_files.h"
#include "media/playback/data_source.h"

namespace media {
namespace {

struct Demuxed {
  std::vector<float> samples;  // interleaved
  std::vector<MediaTime> timestamps;
  std::vector<int> frame_counts;
  int channels = 0;
  int sample_rate = 0;
  int failures = 0;
};

Demuxed DemuxAndDecode(const std::string& path) {
  Demuxed result;
  MemoryDataSource source(testing::ReadFile(path));
  testing::DemuxerRun run(&source);
  EXPECT_TRUE(run.Initialize().is_ok()) << path;
  FfmpegDemuxedStream* stream = nullptr;
  for (FfmpegDemuxedStream* s : run.demuxer()->GetContainerStreams())
    if (s->GetStreamType() == StreamType::kAudio && !stream) stream = s;
  EXPECT_TRUE(stream) << path;
  if (!stream) return result;
  const AudioStreamConfig config = stream->GetAudioStreamConfig();
  result.sample_rate = config.sample_rate();
  std::vector<EncodedBufferRef> buffers = run.ReadAll(stream);
  buffers.push_back(EncodedMediaBuffer::CreateEndOfStream());
  EXPECT_TRUE(run.host().errors().empty()) << path;

  FfmpegBasedAudioDecoder decoder(run.loop().task_runner(), nullptr);
  MediaStatus init = MakeDecoderStatus(1);
  decoder.Initialize(config, nullptr, base::BindOnce([&](MediaStatus s) { init = std::move(s); }),
                     base::BindRepeating([&](DecodedAudioBufferRef buffer) {
                       testing::DecodedAudio appended;
                       testing::AppendInterleaved(*buffer, &appended);
                       result.samples.insert(result.samples.end(), appended.samples.begin(),
                                             appended.samples.end());
                       result.channels = buffer->channel_count();
                       result.timestamps.push_back(buffer->timestamp());
                       result.frame_counts.push_back(buffer->frame_count());
                     }),
                     {});
  run.RunUntilIdle();
  EXPECT_TRUE(init.is_ok()) << path;
  if (!init.is_ok()) return result;
  for (const EncodedBufferRef& buffer : buffers) {
    decoder.Decode(buffer, base::BindOnce([&](MediaStatus s) { result.failures += !s.is_ok(); }));
    run.RunUntilIdle();
  }
  return result;
}

TEST(DemuxedAudioTest, DecodesLikeFfmpegFromTimeZero) {
  struct Case {
    const char* name;
    const char* arguments;
  } cases[] = {
      // The pre-skip is stated twice: in the extra data, which libavcodec applies, and as the first
      // packet's front discard.
      {"demuxed.opus", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1.5 -ac 2 -c:a libopus"},
      // 2.5 ms frames: the pre-skip spans whole packets.
      {"demuxed_short.opus",
       "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 -c:a libopus -frame_duration 2.5"},
      // Only the extra data and the codec delay state it; the first timestamps are negative.
      {"demuxed_opus.webm", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1.5 -ac 2 -c:a libopus"},
      // The first packet lies before time 0 and decodes to nothing; the last packet's back discard
      // trims the encoder's padding.
      {"demuxed.ogg", "-f lavfi -i sine=frequency=330:sample_rate=44100:duration=1.5 -ac 2 -c:a libvorbis"},
      {"demuxed_vorbis.webm", "-f lavfi -i sine=frequency=330:sample_rate=44100:duration=1.5 -c:a libvorbis"},
  };
  for (const Case& c : cases) {
    const std::string path = testing::MakeMedia(c.name, c.arguments);
    ASSERT_FALSE(path.empty()) << c.name;
    const Demuxed decoded = DemuxAndDecode(path);
    const std::vector<float> reference = testing::FfmpegReferenceSamples(path);
    EXPECT_EQ(decoded.failures, 0) << c.name;
    ASSERT_FALSE(decoded.timestamps.empty()) << c.name;
    EXPECT_EQ(decoded.timestamps.front(), MediaTime()) << c.name;
    // Each buffer starts where the one before it ends (to the microsecond the counter rounds to).
    int64_t frames = 0;
    for (size_t i = 0; i < decoded.timestamps.size(); ++i) {
      EXPECT_NEAR(decoded.timestamps[i].InMicroseconds(), frames * 1000000 / decoded.sample_rate, 1)
          << c.name << " buffer " << i;
      frames += decoded.frame_counts[i];
    }
    ASSERT_EQ(decoded.samples.size(), reference.size()) << c.name;
    EXPECT_TRUE(decoded.samples == reference) << c.name;
  }
}

}  // namespace
}  // namespace media
