// H.264 files ffmpeg makes, appended to a media source (parsed by the MP4 stream parser), decoded
// by the FFmpeg video decoder and paced by the video renderer under the media renderer's wall
// clock onto the 60 Hz timer sink, all on a mock clock: every frame of ffprobe's list appears in
// its order, for the cadence's number of refreshes, none dropped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "base/task/message_loop.h"
#include "media/ffmpeg/ffmpeg_video_decoder.h"
#include "media/ffmpeg/tests/ffmpeg_files.h"
#include "media/renderers/media_renderer.h"
#include "media/renderers/tests/video_renderer_parts.h"
#include "media/source/media_source_demuxer.h"

namespace media {
namespace {

// Plays real H.264 files end to end and compares what reached the display with ffprobe's own frame
// list. Each test makes a file, probes its frame times and hands both to Play, which loads the
// whole file into the demuxer before building the sink and renderer, then steps mock time until
// the end, an error or a limit. The sink's callback folds refreshes into runs, one per displayed
// frame, and the tests check those runs against the probe list and the expected cadence.
class Host : public MediaDemuxerHost {
 public:
  void StoreBufferedRanges(const std::vector<BufferedRange>&) override {}
  void ReportDurationChange(int64_t) override {}
  void OnDemuxerError(MediaStatus status) override { errors.push_back(status.code()); }
  std::vector<uint16_t> errors;
};

// ffprobe's frames of the first video stream, in its order, as microseconds.
std::vector<int64_t> ProbeFrameTimes(const std::string& path) {
  std::vector<int64_t> times;
  // The `csv=p=0` output format leaves out the section name, so each line is a bare number of
  // seconds that std::stod can read.
  const std::string out = testing::Capture("ffprobe -v error -select_streams v:0 -show_frames -show_entries "
                                           "frame=pts_time -of csv=p=0 '" + path + "'");
  for (absl::string_view line : absl::StrSplit(out, '\n')) {
    // The output's final newline yields an empty last piece, on which std::stod would throw.
    if (line.empty()) continue;
    // Rounds instead of truncating: a decimal time times 1e6 can land just under a whole number in
    // floating point and would lose a microsecond. 0.033333 becomes 33333.
    times.push_back(std::llround(std::stod(std::string(line)) * 1e6));
  }
  return times;
}

struct Shown {
  int64_t timestamp;
  int refreshes;
};

struct Playback {
  std::vector<Shown> shown;  // runs of one frame over consecutive refreshes
  RenderCadence cadence;
  uint64_t dropped = 0;
  uint64_t glitches = 0;
  int ended = 0;
  std::vector<uint16_t> errors;
};

// Plays from `start` (the first frame's time: with B-frames ffmpeg's files begin after 0).
Playback Play(const std::string& path, int64_t start) {
  Playback result;
  base::MessageLoop loop;  // the sequence the media source answers reads on
  auto runner = std::make_shared<testing::ManualTaskRunner>();
  auto now = [runner] { return runner->now.ToInternalValue(); };
  testing::RunnerTickClock clock(runner.get());
  testing::RecordingMediaLog log;

  Host host;
  MediaSourceDemuxer demuxer(nullptr, nullptr, nullptr, &log);
  std::optional<MediaStatus> init;
  demuxer.Initialize(&host, base::BindOnce([](std::optional<MediaStatus>* o, MediaStatus s) { *o = s; }, &init));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(demuxer.AddSourceWithCodecs("v", "video/mp4", "avc1.64001e"), AddSourceStatus::kOk);
  const std::vector<uint8_t> bytes = testing::ReadFile(path);
  MediaTime offset;
  EXPECT_TRUE(demuxer.AppendToSourceParseBuffer("v", bytes.data(), bytes.size()));
  ParseStatus status;
  // One call may parse just part of the appended bytes, so it repeats until the parser stops
  // reporting more data. The same `offset` is passed to every call.
  do {
    status = demuxer.RunSourceSegmentParser("v", MediaTime::Zero(), MediaTime::Infinite(), &offset);
  } while (status == ParseStatus::kSuccessHasMoreData);
  EXPECT_NE(status, ParseStatus::kFailed);
  // Comes after all parsing, since it declares that no more data will follow. Reads past the last
  // frame can then finish as end of stream, which playback needs in order to end.
  demuxer.MarkEndOfStream(MediaStatus());
  std::optional<MediaStatus> seek;
  demuxer.Seek(0, base::BindOnce([](std::optional<MediaStatus>* o, MediaStatus s) { *o = s; }, &seek));
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(init && init->is_ok() && seek && seek->is_ok());

  TimerDisplaySink sink(
      runner,
      base::BindRepeating(
          [](Playback* out, const VideoFrameRef& frame, bool single_paint) {
            // Single paints happen outside the paced refreshes. Counting one would lengthen a
            // frame's run, for example from 2 to 3, and break the cadence checks.
            if (single_paint) return;
            // Timestamps 0, 0, 33333, 33333 give two runs of 2. A frame that came back after
            // another one would open a new run, so it shows up as a wrong run count or order.
            if (!out->shown.empty() && out->shown.back().timestamp == frame->timestamp_us()) {
              ++out->shown.back().refreshes;
            } else {
              out->shown.push_back({frame->timestamp_us(), 1});
            }
          },
          &result),
      now);
  auto video = std::make_unique<VideoRenderer>(
      runner, &sink,
      base::BindRepeating([] {
        std::vector<std::unique_ptr<VideoDecoderBase>> out;
        out.push_back(std::make_unique<FfmpegBasedVideoDecoder>(nullptr));
        return out;
      }),
      /*drop_frames=*/true, &log, 1, &clock);
  // Ownership moves into the media renderer on the next line; this raw pointer keeps the
  // statistics reachable and is valid as long as `renderer` lives.
  VideoRenderer* video_renderer = video.get();
  StandardMediaRenderer renderer(runner, nullptr, std::move(video), now);
  testing::RecordingClient client;

  auto settle = [&] {
    // Work is spread over two queues, the mock-clock runner and the message loop, and a task on
    // one can post to the other. Alternating between them lets such chains finish. RunUntil is
    // given the current time, so the clock stands still.
    for (int i = 0; i < 8; ++i) {
      runner->RunUntil(runner->now);
      base::RunLoop().RunUntilIdle();
    }
  };
  std::optional<MediaStatus> ready;
  renderer.Initialize(&demuxer, &client, base::BindOnce([](std::optional<MediaStatus>* o, MediaStatus s) { *o = s; },
                                                        &ready));
  settle();
  EXPECT_TRUE(ready && ready->is_ok());
  // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value,
  // hence the explicit exit. The empty result then fails the caller's checks.
  if (!ready || !ready->is_ok()) return result;
  renderer.SetPlaybackRate(1.0);
  renderer.StartPlayingFrom(start);
  settle();

  // One millisecond of mock time at a time, the decoding work in between, up to 10 s.
  for (int step = 0; step < 10000 && client.ended == 0 && client.errors.empty(); ++step) {
    runner->RunUntil(runner->now + base::Milliseconds(1));
    settle();
  }
  result.cadence = video_renderer->current_cadence();
  // Drops reach the client in batches, so those the renderer has counted but not yet reported are
  // added.
  result.dropped = client.video_dropped + video_renderer->pending_statistics().video_frames_dropped;
  result.glitches = video_renderer->glitched_renders();
  result.ended = client.ended;
  result.errors = client.errors;
  // Discards leftover tasks while the sink, renderer and demuxer they may refer to still exist.
  runner->DropPendingTasks();
  return result;
}

void ExpectFramesInProbeOrder(const Playback& played, const std::vector<int64_t>& probe) {
  // Guards the indexing below. A failure leaves this helper alone, and the calling test carries
  // on.
  ASSERT_EQ(played.shown.size(), probe.size());
  for (size_t i = 0; i < probe.size(); ++i) {
    // The container's ticks become microseconds by truncation; ffprobe prints rounded seconds.
    EXPECT_NEAR(played.shown[i].timestamp, probe[i], 1) << i;
  }
}

TEST(VideoPlaybackTest, ThirtyFramesASecondShowEachFrameForTwoRefreshes) {
  // The movflags make a fragmented MP4 with a new fragment at each keyframe, the form a media
  // source takes. With `-g 15` the 30 frames span at least two fragments, so playback also crosses
  // a fragment boundary.
  const std::string path = testing::MakeMedia(
      "paced30.mp4",
      "-f lavfi -i testsrc=size=64x48:rate=30:duration=1 -c:v libx264 -pix_fmt yuv420p -g 15 -bf 2 "
      "-movflags frag_keyframe+empty_moov+default_base_moof");
  ASSERT_FALSE(path.empty());
  const std::vector<int64_t> probe = ProbeFrameTimes(path);
  ASSERT_EQ(probe.size(), 30u);
  const Playback played = Play(path, probe.front());
  EXPECT_TRUE(played.errors.empty());
  EXPECT_EQ(played.ended, 1);
  EXPECT_EQ(played.cadence, RenderCadence({2}));
  ExpectFramesInProbeOrder(played, probe);
  // 60 refreshes a second over 30 frames a second is 2 each. The first and last frames are held to
  // it as well, so neither start nor end may stretch or cut a run.
  for (size_t i = 0; i < played.shown.size(); ++i) EXPECT_EQ(played.shown[i].refreshes, 2) << i;
  EXPECT_EQ(played.dropped, 0u);
  EXPECT_EQ(played.glitches, 0u);
}

TEST(VideoPlaybackTest, TwentyFourFramesASecondAlternateTwoAndThreeRefreshes) {
  const std::string path = testing::MakeMedia(
      "paced24.mp4",
      "-f lavfi -i testsrc=size=64x48:rate=24:duration=1 -c:v libx264 -pix_fmt yuv420p -g 12 -bf 2 "
      "-movflags frag_keyframe+empty_moov+default_base_moof");
  ASSERT_FALSE(path.empty());
  const std::vector<int64_t> probe = ProbeFrameTimes(path);
  ASSERT_EQ(probe.size(), 24u);
  const Playback played = Play(path, probe.front());
  EXPECT_TRUE(played.errors.empty());
  EXPECT_EQ(played.ended, 1);
  ASSERT_EQ(played.cadence.size(), 2u);
  // 60 / 24 is 2.5 refreshes a frame, or 5 for every two frames. Checking the sum accepts {2, 3}
  // and {3, 2} alike.
  EXPECT_EQ(played.cadence[0] + played.cadence[1], 5);
  ExpectFramesInProbeOrder(played, probe);
  for (size_t i = 0; i < played.shown.size(); ++i) {
    // Each run must be one of the pattern's two lengths; which frame gets which is left open.
    EXPECT_TRUE(played.shown[i].refreshes == 2 || played.shown[i].refreshes == 3) << i << ": "
                                                                                   << played.shown[i].refreshes;
  }
  EXPECT_EQ(played.dropped, 0u);
  EXPECT_EQ(played.glitches, 0u);
}

}  // namespace
}  // namespace media
