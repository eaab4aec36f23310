// Files played from the container demuxer through a decoding stream and the FFmpeg audio decoder
// into the renderer, from a start time of 0.5 s at rate 1: what the renderer writes equals
// ffmpeg's own decoding of the file cut at the same time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/ffmpeg/ffmpeg_audio_decoder.h"
#include "media/ffmpeg/tests/demuxer_test_util.h"
#include "media/ffmpeg/tests/ffmpeg_files.h"
#include "media/playback/data_source.h"
#include "media/renderers/audio_renderer.h"
#include "media/renderers/tests/renderer_test_parts.h"

namespace media {
namespace {

constexpr int64_t kStartUs = 500000;

// ffmpeg's decoding of the first audio stream from 0.5 s on, interleaved.
std::vector<float> Reference(const std::string& path) {
  const std::string bytes =
      testing::Capture("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -ss 0.5 -f f32le -");
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

struct Played {
  bool opened = false;
  std::vector<float> samples;  // interleaved
  int channels = 0;
  MediaTime first_packet;
  std::vector<uint16_t> errors;
};

Played Play(const std::string& path) {
  Played played;
  MemoryDataSource source(testing::ReadFile(path));
  testing::DemuxerRun run(&source);
  if (!run.Initialize().is_ok()) return played;
  DemuxedStream* audio = nullptr;
  for (FfmpegDemuxedStream* s : run.demuxer()->GetContainerStreams())
    if (s->GetStreamType() == StreamType::kAudio && !audio) audio = s;
  if (!audio) return played;
  played.opened = true;

  auto runner = run.loop().task_runner();
  auto sink = std::make_unique<testing::ManualSink>();
  testing::ManualSink* manual = sink.get();
  AudioRenderer renderer(
      runner, std::move(sink),
      base::BindRepeating(
          [](std::shared_ptr<base::SequencedTaskRunner> r) {
            std::vector<std::unique_ptr<AudioDecoderBase>> out;
            out.push_back(std::make_unique<FfmpegBasedAudioDecoder>(r, nullptr));
            return out;
          },
          runner),
      nullptr, [] { return std::make_unique<testing::ManualSink>(); });
  testing::RecordingClient client;
  MediaStatus init = MakePipelineStatus(1);
  renderer.StartAudioRendererInit(audio, nullptr, &client,
                                  base::BindOnce([&](MediaStatus s) { init = std::move(s); }));
  run.FlushBlockingWork();
  EXPECT_TRUE(init.is_ok()) << path;
  if (!init.is_ok()) return played;
  played.channels = manual->params().channels;

  renderer.SetAudioMediaTime(MediaTime::Microseconds(kStartUs));
  renderer.SetAudioPlaybackRate(1.0);
  renderer.BeginAudioPlayback();
  renderer.StartAudioClock();
  run.FlushBlockingWork();

  auto bus = AudioSampleBus::Create(played.channels, 1024);
  for (int idle = 0; client.ended == 0 && client.errors.empty() && idle < 2000;) {
    const int n = manual->Render(*bus);
    for (int f = 0; f < n; ++f)
      for (int c = 0; c < played.channels; ++c) played.samples.push_back(bus->channel(c)[f]);
    idle = n == 0 ? idle + 1 : 0;
    run.FlushBlockingWork();
  }
  EXPECT_EQ(client.ended, 1) << path;
  played.first_packet = renderer.first_packet_timestamp();
  played.errors = client.errors;
  return played;
}

// The decoder's output carries ffmpeg's timeline, so what the renderer writes equals ffmpeg's cut
// sample for sample and ends where ffmpeg's decoding ends.
void ExpectPlaysLikeFfmpeg(const std::string& path) {
  const Played played = Play(path);
  ASSERT_TRUE(played.opened) << path;
  EXPECT_TRUE(played.errors.empty()) << path;
  EXPECT_EQ(played.first_packet, MediaTime::Microseconds(kStartUs)) << path;
  const std::vector<float> reference = Reference(path);
  ASSERT_GT(played.samples.size(), 256u * played.channels) << path;
  ASSERT_EQ(played.samples.size(), reference.size()) << path;
  size_t mismatches = 0;
  for (size_t i = 0; i < reference.size(); ++i) mismatches += played.samples[i] != reference[i];
  EXPECT_EQ(mismatches, 0u) << path;
}

TEST(AudioPlaybackTest, FilesPlayFromTheStartTimeLikeFfmpegCutsThem) {
  struct Case {
    const char* name;
    const char* arguments;
  } cases[] = {
      // 20 ms packets: the start falls on a packet boundary behind the codec's pre-skip.
      {"tone.opus", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1.5 -ac 2 -c:a libopus"},
      // Variable blocks and 1,152-frame packets: a buffer straddles the start and is trimmed.
      {"tone.ogg", "-f lavfi -i sine=frequency=330:sample_rate=44100:duration=1.5 -ac 2 -c:a libvorbis"},
      {"tone.mp3", "-f lavfi -i sine=frequency=550:sample_rate=44100:duration=1.5 -c:a libmp3lame"},
  };
  for (const Case& c : cases) {
    const std::string path = testing::MakeMedia(c.name, c.arguments);
    ASSERT_FALSE(path.empty()) << c.name;
    ExpectPlaysLikeFfmpeg(path);
  }
}

TEST(AudioPlaybackTest, Corpus) {
  const char* dir = std::getenv("BRONTILE_PLAYOUT_CORPUS");
  if (!dir) GTEST_SKIP() << "BRONTILE_PLAYOUT_CORPUS is not set";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".opus" && ext != ".ogg" && ext != ".mp3")) continue;
    ++files;
    ExpectPlaysLikeFfmpeg(entry.path().string());
  }
  EXPECT_GT(files, 0) << dir;
}

}  // namespace
}  // namespace media
