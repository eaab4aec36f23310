// A WebM (VP9 and Opus) that ffmpeg made, held in an in-memory data source, taken by the demuxer
// owner to the container demuxer and played by the media renderer that the default factories build,
// on the null audio sink and the timer display sink in real time: the audio written equals ffmpeg's
// decoding and the frames shown follow ffprobe's frame list. As a media source the same load picks
// the media-source demuxer. The renderer's extra observer hears the same decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "base/task/message_loop.h"
#include "media/audio/audio_sample_bus.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/audio/null_audio_sink.h"
#include "media/ffmpeg/io_context.h"
#include "media/ffmpeg/tests/ffmpeg_files.h"
#include "media/frames/video_frame.h"
#include "media/playback/data_source.h"
#include "media/playback/pipeline.h"
#include "media/playback/pipeline_operation_scheduler.h"
#include "media/renderers/demuxer_owner.h"
#include "media/renderers/standard_factories.h"
#include "media/renderers/video_display_sink.h"
#include "media/tests/ffmpeg_test_util.h"

namespace media {
namespace {

// Stands in for all three hosts at once and only counts or stores what it hears. Renderer and
// demuxer errors go to the same list, so one check for emptiness covers both.
class Client : public DemuxerOwnerClient, public MediaRendererClient, public MediaDemuxerHost {
 public:
  // DemuxerOwnerClient
  void OnDemuxerCreated(MediaDemuxer*) override { ++created; }
  bool CouldPlayIfEnoughData() override { return true; }
  void AddAudioTrack(const std::string&, const std::string&, const std::string&, bool) override { ++tracks; }
  void AddVideoTrack(const std::string&, const std::string&, const std::string&, bool) override { ++tracks; }
  void OnEncryptedMediaInitData(int32_t, const std::vector<uint8_t>&) override {}
  // MediaRendererClient
  void UpdatePlaybackStatistics(const PlaybackStatistics& delta) override {
    // Statistics come as deltas. A decoder type of zero means this delta says nothing about it, so
    // the last known type is kept instead of being overwritten.
    if (delta.video_decode_path.decoder_type) video_decoder = delta.video_decode_path.decoder_type;
    if (delta.audio_decode_path.decoder_type) audio_decoder = delta.audio_decode_path.decoder_type;
    dropped += delta.video_frames_dropped;
  }
  void OnBufferingStateChange(int32_t, int32_t) override {}
  void OnVideoNaturalSizeChange(const MediaSize&) override {}
  void OnVideoOpacityChange(bool) override {}
  void OnVideoFrameRateChange(std::optional<int32_t>) override {}
  void OnWaiting(int32_t) override {}
  void OnError(MediaStatus status) override { errors.push_back(status.code()); }
  void OnEnded() override { ++ended; }
  // MediaDemuxerHost
  void StoreBufferedRanges(const std::vector<BufferedRange>&) override {}
  void ReportDurationChange(int64_t) override {}
  void OnDemuxerError(MediaStatus status) override { errors.push_back(status.code()); }

  int created = 0, tracks = 0, ended = 0;
  int32_t video_decoder = 0, audio_decoder = 0;
  uint32_t dropped = 0;
  std::vector<uint16_t> errors;
};

// Keeps the samples of every buffer it is given, interleaved.
class SampleObserver : public AudioRendererObserver {
 public:
  // Lets the renderer's initialisation go on at once; the observer has nothing to prepare.
  void OnRendererInitializing(base::OnceClosure ready) override { std::move(ready).Run(); }
  void OnDecodedAudio(DecodedAudioBufferRef buffer) override {
    const int frames = buffer->frame_count();
    auto bus = AudioSampleBus::Create(buffer->channel_count(), frames);
    ReadDecodedAudioFrames(*buffer, frames, 0, 0, *bus);
    // The bus keeps a separate array for each channel. Walking frames outside and channels inside
    // gives the interleaved order (for two channels: left 0, right 0, left 1, right 1) in which
    // ffmpeg writes its raw floats, so the two can be compared directly.
    for (int f = 0; f < frames; ++f)
      for (int c = 0; c < bus->channels(); ++c) samples.push_back(bus->channel(c)[f]);
  }
  std::vector<float> samples;
};

// Checks `done` about every 5 ms while the message loop runs in between, up to max_ms / 5 turns,
// so 5000 gives at most 1000. It returns in the same way on success and on timeout, so the caller
// has to check the condition again. A `done` that stays false simply lets the loop run for that
// time.
void RunUntil(const std::function<bool()>& done, int max_ms) {
  for (int waited = 0; waited < max_ms && !done(); waited += 5) {
    // A RunLoop is used for one run, so each turn makes a new one; the delayed quit guarantees
    // that Run() returns even when no other task comes.
    base::RunLoop run;
    base::GetCurrentSequencedTaskRunner()->PostDelayedTask(base::SourceLocation::Current(), run.QuitClosure(),
                                                           base::Milliseconds(5));
    run.Run();
  }
}

// Plays one second in real time and compares what comes out at the far ends, the audio sink and
// the display, with what the ffmpeg tools say about the same file.
TEST(DefaultPlaybackTest, AWebmInMemoryPlaysThroughTheDefaultFactories) {
  const std::string path = testing::MakeMedia(
      "default_playback.webm",
      "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
      "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus");
  ASSERT_FALSE(path.empty());
  std::vector<int64_t> probe;
  for (absl::string_view line : absl::StrSplit(
           testing::Capture("ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=pts_time -of csv=p=0 '" +
                            path + "'"),
           '\n')) {
    // Seconds become microseconds by rounding, because a decimal such as 0.3 is not exact in
    // binary and truncating the product could give 299999. The empty line after the last newline
    // is skipped.
    if (!line.empty()) probe.push_back(std::llround(std::stod(std::string(line)) * 1e6));
  }
  // Ten frames a second for one second.
  ASSERT_EQ(probe.size(), 10u);
  // Raw 32-bit floats, interleaved and without a header, so the output is nothing but samples.
  const std::string pcm = testing::Capture("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f f32le -");
  std::vector<float> reference(pcm.size() / sizeof(float));
  // Copied instead of cast, since the string's bytes are not floats and need not be aligned for
  // them.
  std::memcpy(reference.data(), pcm.data(), reference.size() * sizeof(float));
  ASSERT_FALSE(reference.empty());

  base::MessageLoop loop;
  MediaEventLog log;
  Client client;
  const std::vector<uint8_t> file = testing::ReadFile(path);
  const std::string bytes(file.begin(), file.end());

  {
    // As a media source the same bytes go to the media-source demuxer, which the page feeds.
    DemuxerOwner owner(&client, loop.task_runner(), &log);
    // A data source is set here too; it is the first argument below, true, that makes the owner
    // choose the media-source demuxer over it.
    owner.ReplaceDataSource(std::make_unique<InMemoryDataSource>(bytes));
    ASSERT_TRUE(owner
                    .CreateOwnedDemuxer(true, 0, false,
                                        base::BindOnce([](MediaDemuxer*, DemuxerStartMode, bool, bool) { return MediaStatus(); }))
                    .is_ok());
    EXPECT_EQ(owner.QueryDemuxerKind(), MediaDemuxerType::kMediaSource);
    EXPECT_FALSE(owner.IsStreamingSource());
    EXPECT_FALSE(owner.DemuxerOptionalValue());
  }

  DemuxerOwner owner(&client, loop.task_runner(), &log);
  owner.set_loaded_url("blob:default-playback");
  owner.ReplaceDataSource(std::make_unique<InMemoryDataSource>(bytes));
  // Filled in by the start callback. The owner keeps the demuxer, so this pointer is good only
  // while `owner` lives.
  MediaDemuxer* demuxer = nullptr;
  ASSERT_TRUE(owner
                  .CreateOwnedDemuxer(false, 0, false,
                                      base::BindOnce(
                                          [](MediaDemuxer** out, MediaDemuxer* d, DemuxerStartMode, bool, bool) {
                                            *out = d;
                                            return MediaStatus();
                                          },
                                          &demuxer))
                  .is_ok());
  ASSERT_NE(demuxer, nullptr);
  EXPECT_EQ(owner.QueryDemuxerKind(), MediaDemuxerType::kContainer);
  // Empty until the callback runs, which lets the wait below end on any answer and the ASSERT tell
  // a timeout from a failure.
  std::optional<MediaStatus> demuxer_init;
  demuxer->Initialize(&client, base::BindOnce([&](MediaStatus s) { demuxer_init = std::move(s); }));
  RunUntil([&] { return demuxer_init.has_value(); }, 5000);
  ASSERT_TRUE(demuxer_init && demuxer_init->is_ok());
  // The owner's questions reach the container demuxer and the in-memory source.
  EXPECT_EQ(owner.DemuxerOptionalValue(), static_cast<int32_t>(MediaContainerKind::kWebM));
  EXPECT_FALSE(owner.IsStreamingSource());
  EXPECT_FALSE(owner.IsUnseekableType6Demuxer());
  EXPECT_TRUE(owner.TimingQueryResult());
  // One audio and one video track, counted together.
  RunUntil([&] { return client.tracks == 2; }, 1000);
  EXPECT_EQ(client.tracks, 2);

  std::vector<float> written;
  auto sink = std::make_unique<NullAudioSink>(loop.task_runner());
  // The renderer takes over the sink later on, so the tap is put in place through this pointer
  // before it is handed over.
  NullAudioSink* null_sink = sink.get();
  int channels = 0;
  // Stores the samples interleaved, like the observer and the reference, including any silence the
  // sink writes.
  null_sink->set_tap([&](const AudioSampleBus& bus, int frames) {
    channels = bus.channels();
    for (int f = 0; f < frames; ++f)
      for (int c = 0; c < bus.channels(); ++c) written.push_back(bus.channel(c)[f]);
  });
  std::vector<int64_t> shown;
  // The sink may show the same frame on several ticks, so a timestamp equal to the last one is
  // left out. A frame that came back after a different one would be recorded again and break the
  // comparison.
  TimerDisplaySink display(loop.task_runner(), base::BindRepeating(
                                                   [](std::vector<int64_t>* out, const VideoFrameRef& frame, bool) {
                                                     if (out->empty() || out->back() != frame->timestamp_us())
                                                       out->push_back(frame->timestamp_us());
                                                   },
                                                   &shown));
  StandardDecoderFactory decoders;
  auto observer = std::make_unique<SampleObserver>();
  // The observer itself is moved into the factory; this pointer reads its samples at the end.
  SampleObserver* observed = observer.get();
  StandardRendererFactory factory(&log, &decoders, nullptr, 1, std::move(observer));
  std::unique_ptr<StandardMediaRenderer> renderer =
      factory.BuildMediaRenderer(loop.task_runner(), loop.task_runner(), std::move(sink), &display, {}, VideoColorSpace());
  // The extra observer hears the audio from its first buffer on, before it is first audible.
  renderer->audio_renderer()->SetAudioPlaybackFlag(true);
  std::optional<MediaStatus> ready;
  renderer->Initialize(demuxer, &client, base::BindOnce([&](MediaStatus s) { ready = std::move(s); }));
  RunUntil([&] { return ready.has_value(); }, 5000);
  ASSERT_TRUE(ready && ready->is_ok()) << (ready ? ready->code() : -1);
  // The rate is set before playback starts.
  renderer->SetPlaybackRate(1.0);
  renderer->StartPlayingFrom(0);
  // Stops early on an error, so a failure shows up in the checks below instead of using up the
  // whole ten seconds.
  RunUntil([&] { return client.ended > 0 || !client.errors.empty(); }, 10000);
  // The renderer reads from the demuxer's streams, so it goes first and the demuxer is stopped
  // after it.
  renderer.reset();
  demuxer->Stop();
  // Lets tasks still posted by the two run before the results are checked.
  RunUntil([] { return false; }, 50);

  EXPECT_TRUE(client.errors.empty());
  EXPECT_EQ(client.ended, 1);
  EXPECT_EQ(client.video_decoder, static_cast<int32_t>(DecoderType::kVpxVideo));
  EXPECT_EQ(client.audio_decoder, static_cast<int32_t>(DecoderType::kFFmpegAudio));
  // Every frame of ffprobe's list, in its order (a frame dropped late would leave a gap).
  EXPECT_EQ(shown, probe);
  // The audio written, less the silence the sink may play before the first buffer and after the
  // last, is ffmpeg's decoding.
  ASSERT_GT(channels, 0);
  // The two recordings are lined up at their first sample that is not zero. If the sink wrote five
  // zeros ahead of the sound and the reference starts with two, written[5] is compared with
  // reference[2].
  size_t first = 0;
  while (first < written.size() && written[first] == 0.0f) ++first;
  size_t lead = 0;
  while (lead < reference.size() && reference[lead] == 0.0f) ++lead;
  // Fails when nothing but silence was written, in which case there is no point to line up from.
  ASSERT_LT(first, written.size());
  const size_t count = reference.size() - lead;
  // Keeps the index in the loop below within `written`. Samples past `count` are left out of the
  // comparison.
  ASSERT_GE(written.size() - first, count);
  size_t mismatches = 0;
  // Exact equality, with no tolerance: the samples must pass through the renderer unchanged.
  // Mismatches are counted so that a shift gives one failure and not one for each sample.
  for (size_t i = 0; i < count; ++i) mismatches += written[first + i] != reference[lead + i];
  EXPECT_EQ(mismatches, 0u);
  // The observer was given ffmpeg's decoding, whole.
  EXPECT_EQ(observed->samples, reference);
}

// Keeps only what the pipeline test asks about: whether there is video, and any error.
class PipelineClient : public MediaPipelineClient {
 public:
  void OnMetadata(const MediaStreamMetadata& metadata) override { has_video = metadata.has_video; }
  void OnDurationChange(int64_t) override {}
  void OnError(const MediaStatus& status) override { errors.push_back(status.code()); }
  void OnAudioDecodePathChange(const DecodePathInfo&) override {}
  void OnVideoDecodePathChange(const DecodePathInfo&) override {}
  void OnVideoKeyframeDistanceAverageChange(int64_t) override {}
  void OnBufferingStateChange(int32_t, int32_t) override {}
  void OnVideoNaturalSizeChange(const MediaSize&) override {}
  void OnVideoOpacityChange(bool) override {}
  void OnVideoFrameRateChange(std::optional<int32_t>) override {}
  void OnWaiting(int32_t) override {}

  bool has_video = false;
  std::vector<uint16_t> errors;
};

// The frames of `shown` from `from` on are ffprobe's list from `first_us`, in its order and with
// none missing (a frame dropped late or kept from before a seek breaks the run).
void ExpectRunOfProbe(const std::vector<int64_t>& shown, size_t from, const std::vector<int64_t>& probe,
                      int64_t first_us) {
  // An ASSERT here returns only from this helper, so the caller goes on after a failure.
  ASSERT_LT(from, shown.size());
  EXPECT_EQ(shown[from], first_us);
  auto at = std::find(probe.begin(), probe.end(), first_us);
  ASSERT_NE(at, probe.end());
  std::vector<int64_t> tail(shown.begin() + static_cast<std::ptrdiff_t>(from), shown.end());
  // Keeps the range below from running past the end of `probe`.
  ASSERT_LE(tail.size(), static_cast<size_t>(probe.end() - at));
  // Only as many frames as were shown are compared, since playback may stop before the end of the
  // file. For a tail of 1000000 and 1100000 the two entries of `probe` starting at 1000000 are
  // taken.
  std::vector<int64_t> expected(at, at + static_cast<std::ptrdiff_t>(tail.size()));
  EXPECT_EQ(tail, expected);
}

// The pipeline, driven by the operation scheduler over the default factories, plays the WebM,
// seeks to a keyframe, suspends (the renderer goes) and resumes where it stopped.
TEST(DefaultPlaybackTest, ThePipelinePlaysSeeksSuspendsAndResumes) {
  // Two seconds at ten frames a second make twenty frames, and "-g 5" limits the keyframe distance
  // to five frames, so that there are keyframes in the middle to seek to.
  const std::string path = testing::MakeMedia(
      "pipeline_seek.webm",
      "-f lavfi -i testsrc=size=64x48:rate=10:duration=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
      "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 5 -c:a libopus");
  ASSERT_FALSE(path.empty());
  std::vector<int64_t> probe;
  for (absl::string_view line : absl::StrSplit(
           testing::Capture("ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=pts_time -of csv=p=0 '" +
                            path + "'"),
           '\n')) {
    if (!line.empty()) probe.push_back(std::llround(std::stod(std::string(line)) * 1e6));
  }
  ASSERT_EQ(probe.size(), 20u);

  base::MessageLoop loop;
  MediaEventLog log;
  Client owner_client;
  const std::vector<uint8_t> file = testing::ReadFile(path);
  DemuxerOwner owner(&owner_client, loop.task_runner(), &log);
  owner.set_loaded_url("blob:pipeline-seek");
  owner.ReplaceDataSource(std::make_unique<InMemoryDataSource>(std::string(file.begin(), file.end())));
  MediaDemuxer* demuxer = nullptr;
  ASSERT_TRUE(owner
                  .CreateOwnedDemuxer(false, 0, false,
                                      base::BindOnce(
                                          [](MediaDemuxer** out, MediaDemuxer* d, DemuxerStartMode, bool, bool) {
                                            *out = d;
                                            return MediaStatus();
                                          },
                                          &demuxer))
                  .is_ok());
  ASSERT_NE(demuxer, nullptr);

  std::vector<int64_t> shown;
  TimerDisplaySink display(loop.task_runner(), base::BindRepeating(
                                                   [](std::vector<int64_t>* out, const VideoFrameRef& frame, bool) {
                                                     if (out->empty() || out->back() != frame->timestamp_us())
                                                       out->push_back(frame->timestamp_us());
                                                   },
                                                   &shown));
  StandardDecoderFactory decoders;
  StandardRendererFactory factory(&log, &decoders, nullptr, 1);
  int renderers_made = 0;
  // A repeating callback because the pipeline asks for a renderer again after a suspend. Each call
  // makes a new audio sink, which the renderer takes, while the display is shared, so `shown` runs
  // on across renderers. The requested kind is ignored.
  auto make_renderer = base::BindRepeating(
      [](StandardRendererFactory* f, TimerDisplaySink* sink, std::shared_ptr<base::SingleThreadTaskRunner> runner,
         int* made, std::optional<RendererKind>) -> std::unique_ptr<MediaRenderer> {
        ++*made;
        return f->BuildMediaRenderer(runner, runner, std::make_unique<NullAudioSink>(runner), sink, {},
                                     VideoColorSpace());
      },
      &factory, &display, loop.task_runner(), &renderers_made);
  auto pipeline = std::make_unique<MediaPipeline>(loop.task_runner(), loop.task_runner(), make_renderer, &log);
  // The scheduler takes the pipeline over; this pointer is used only to ask whether it is
  // suspended.
  MediaPipeline* raw = pipeline.get();

  int seeked = 0, suspended = 0, resumed = 0;
  std::vector<uint16_t> errors;
  // The callbacks only count, except the last, which collects error codes so that each wait below
  // can end early.
  PipelineOperationScheduler scheduler(
      std::move(pipeline), base::BindRepeating([](int* n, bool) { ++*n; }, &seeked),
      base::BindRepeating([](int* n) { ++*n; }, &suspended), base::BindRepeating([] {}),
      base::BindRepeating([](int* n) { ++*n; }, &resumed),
      base::BindRepeating([](std::vector<uint16_t>* out, MediaStatus s) { out->push_back(s.code()); }, &errors));
  PipelineClient client;
  scheduler.StartPipelineScheduler(0, demuxer, &client, false, false);
  scheduler.SetPipelinePlaybackRate(1.0);
  // True once the last frame shown is at or past the given time. The first part plays to about
  // 300000 only, so the later wait for 1400000 cannot be met by frames from before the seek.
  auto showing = [&](int64_t time_us) { return !shown.empty() && shown.back() >= time_us; };

  // Plays from the start.
  RunUntil([&] { return showing(300000) || !errors.empty(); }, 5000);
  ASSERT_TRUE(errors.empty());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), probe.front());
  EXPECT_TRUE(client.has_video);

  // A seek to the keyframe of the eleventh frame: nothing decoded before it is shown afterwards.
  const int64_t keyframe = probe[10];
  // Taken as a base so that any count from the start of playback does not matter; only the one
  // seek below may add to it.
  const int seeks_before = seeked;
  // The index at which frames shown after the seek begin.
  const size_t after_seek = shown.size();
  scheduler.SeekPipelineScheduler(keyframe, true);
  // The loop has not run since the call, so the target time has to be reported at once, before the
  // seek is carried out.
  EXPECT_EQ(scheduler.ReadMonotonicMediaTime(), keyframe);
  RunUntil([&] { return seeked > seeks_before || !errors.empty(); }, 5000);
  ASSERT_EQ(seeked, seeks_before + 1);
  RunUntil([&] { return showing(1400000) || !errors.empty(); }, 5000);
  ExpectRunOfProbe(shown, after_seek, probe, keyframe);
  EXPECT_GE(scheduler.ReadMonotonicMediaTime(), keyframe);

  // Suspended, the renderer goes and the time stays where it stopped.
  scheduler.SuspendPipelineScheduler();
  RunUntil([&] { return suspended > 0 || !errors.empty(); }, 5000);
  ASSERT_EQ(suspended, 1);
  EXPECT_TRUE(raw->is_suspended());
  const int64_t stopped_at = scheduler.ReadMonotonicMediaTime();
  EXPECT_GE(stopped_at, keyframe);
  const size_t shown_before_suspend = shown.size();
  // At ten frames a second, 200 ms would bring about two more frames if anything were still
  // playing.
  RunUntil([] { return false; }, 200);
  EXPECT_EQ(shown.size(), shown_before_suspend);
  // The display callback drops a timestamp equal to the last entry. With -1 in between, the frame
  // that was on screen is recorded when the new renderer shows it again, and `shown_at_suspend`
  // points just past the marker.
  shown.push_back(-1);  // the frame on screen may come again after the resume
  const size_t shown_at_suspend = shown.size();
  EXPECT_EQ(scheduler.ReadMonotonicMediaTime(), stopped_at);

  // Resumed with a fresh renderer from that time, to the end of the file.
  scheduler.ResumePipelineScheduler();
  RunUntil([&] { return resumed > 0 || !errors.empty(); }, 5000);
  ASSERT_EQ(resumed, 1);
  EXPECT_FALSE(raw->is_suspended());
  // One for the start and one for the resume; the seek kept the first.
  EXPECT_EQ(renderers_made, 2);
  RunUntil([&] { return showing(probe.back()) || !errors.empty(); }, 5000);
  // Needed before the indexing below, as the wait may have ended without a new frame.
  ASSERT_LT(shown_at_suspend, shown.size());
  // The first frame after the resume is the one on screen at the time it stopped.
  const int64_t first_resumed = shown[shown_at_suspend];
  // Together the two checks say that the time falls within this frame's 100000 us. Stopped at
  // 1430000, the frame at 1400000 fits; the one at 1300000 ended too early and the one at 1500000
  // has not begun.
  EXPECT_LE(first_resumed, stopped_at);
  EXPECT_GT(first_resumed + 100000, stopped_at);
  // The first frame need not be a keyframe. Frames decoded only to reach it must not be shown, and
  // the run then has to go on without a gap.
  ExpectRunOfProbe(shown, shown_at_suspend, probe, first_resumed);

  scheduler.StopPipelineScheduler();
  // Gives late errors a chance to arrive before both lists are checked.
  RunUntil([] { return false; }, 50);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(client.errors.empty());
}

}  // namespace
}  // namespace media
