// The container demuxer over files that ffmpeg makes: every buffer of every stream against
// ffprobe's packets of the same file, the streams and tracks taken, start times, liveness and
// bitrate, the read loop's batches, disabling, memory limit and seeking, stop during
// initialisation, and the errors of damaged or encrypted input.
#include "media/ffmpeg/container_demuxer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/time/time.h"
#include "absl/strings/str_split.h"
#include "media/ffmpeg/io_context.h"
#include "media/ffmpeg/media_module_entry.h"
#include "media/ffmpeg/tests/demuxer_test_util.h"
#include "media/ffmpeg/tests/ffmpeg_files.h"
#include "media/tests/webm_test_util.h"

namespace media {
namespace {

using testing::DemuxerRun;
using testing::MakeMedia;
using testing::ProbedPacket;
using testing::ProbePackets;
using testing::ReadAnswer;
using testing::ReadFile;

constexpr char kVideo1s[] = "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 ";
constexpr char kTone1s[] = "-f lavfi -i sine=duration=1:sample_rate=48000 ";
constexpr char kVp9Opus[] = "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus";

// What ffprobe's packet becomes as a buffer of `stream`: audio of a demuxer that starts before 0
// is moved forward by the start, and a still negative audio timestamp is covered by the first
// packet's front padding.
int64_t ExpectedTimestamp(const ProbedPacket& packet, FfmpegDemuxedStream* stream, MediaTime demuxer_start,
                          int64_t front_padding_us) {
  int64_t ts = packet.pts_us;
  if (stream->GetStreamType() != StreamType::kAudio) return ts;
  if (!demuxer_start.is_no_time() && demuxer_start.is_negative()) ts -= demuxer_start.InMicroseconds();
  if (ts < 0) ts = std::max<int64_t>(0, ts + front_padding_us);
  return ts;
}

// Reads every enabled stream to its end and compares its buffers with ffprobe's packets of its
// container stream: timestamp, duration, key flag, size and CRC-32 of the bytes.
void ExpectBuffersMatchProbe(DemuxerRun& run, const std::string& path, const std::string& probe_options) {
  const std::vector<ProbedPacket> probed = ProbePackets(path, probe_options);
  ASSERT_FALSE(probed.empty());
  for (FfmpegDemuxedStream* stream : run.demuxer()->GetContainerStreams()) {
    if (!stream->enabled()) continue;
    const int index = stream->av_stream()->index;
    SCOPED_TRACE("stream " + std::to_string(index));
    std::vector<ProbedPacket> expected;
    for (const ProbedPacket& packet : probed)
      if (packet.stream == index) expected.push_back(packet);
    const std::vector<EncodedBufferRef> buffers = run.ReadAll(stream);
    ASSERT_EQ(buffers.size(), expected.size());
    int64_t front_us = 0;
    if (stream->GetStreamType() == StreamType::kAudio && expected[0].skip_front > 0)
      front_us = expected[0].skip_front * 1000000 / stream->GetAudioStreamConfig().sample_rate();
    for (size_t i = 0; i < buffers.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i));
      const EncodedMediaBuffer& buffer = *buffers[i];
      ASSERT_TRUE(expected[i].has_pts);
      EXPECT_EQ(buffer.timestamp().InMicroseconds(),
                ExpectedTimestamp(expected[i], stream, run.demuxer()->start_time(), front_us));
      if (expected[i].has_duration) {
        EXPECT_EQ(buffer.duration().InMicroseconds(), expected[i].duration_us);
      } else {
        EXPECT_TRUE(buffer.duration().is_no_time());
      }
      EXPECT_EQ(buffer.is_key_frame(), expected[i].key);
      EXPECT_EQ(buffer.size(), expected[i].size);
      EXPECT_EQ(testing::Crc32(buffer.data(), buffer.size()), expected[i].crc);
    }
  }
}

MemoryDataSource SourceOf(const std::string& path) { return MemoryDataSource(ReadFile(path)); }

struct ContainerCase {
  const char* file;
  bool allow_lists_off;  // AVI is not on FFmpeg's allow-list of demuxers
  std::string arguments;
  const char* probe_options;
  MediaContainerKind kind;
  std::vector<StreamType> enabled;  // in GetContainerStreams() order
};

TEST(FfmpegContainerDemuxerTest, BuffersOfEveryContainerEqualTheProbedPackets) {
  const std::vector<ContainerCase> cases = {
      {"h264_aac.mp4", false, std::string(kVideo1s) + kTone1s + "-c:v libx264 -g 4 -c:a aac",
       "", MediaContainerKind::kMov, {StreamType::kVideo, StreamType::kAudio}},
      {"vp9_opus.webm", false, std::string(kVideo1s) + kTone1s + kVp9Opus, "", MediaContainerKind::kWebM,
       {StreamType::kVideo, StreamType::kAudio}},
      {"tone.opus", false, std::string(kTone1s) + "-c:a libopus", "", MediaContainerKind::kOgg,
       {StreamType::kAudio}},
      {"vorbis.ogg", false, std::string(kTone1s) + "-c:a libvorbis", "", MediaContainerKind::kOgg,
       {StreamType::kAudio}},
      {"tone.mp3", false, std::string(kTone1s) + "-c:a libmp3lame", "", MediaContainerKind::kMp3, {StreamType::kAudio}},
      // AVI stores no presentation timestamps: the demuxer has FFmpeg make them up.
      {"vp8_mp3.avi", true, std::string(kVideo1s) + kTone1s + "-c:v libvpx -deadline realtime -c:a libmp3lame",
       "-fflags +genpts", MediaContainerKind::kAvi, {StreamType::kVideo, StreamType::kAudio}},
      {"pcm.wav", false, std::string(kTone1s) + "-c:a pcm_s16le", "", MediaContainerKind::kWav, {StreamType::kAudio}},
      // The second audio track is not a default track: no stream and no track of it.
      {"two_audio.mp4", false,
       std::string(kVideo1s) + kTone1s + "-f lavfi -i sine=frequency=880:duration=1 -map 0 -map 1 -map 2 "
       "-c:v libx264 -c:a aac", "", MediaContainerKind::kMov, {StreamType::kVideo, StreamType::kAudio}},
  };
  for (const ContainerCase& c : cases) {
    SCOPED_TRACE(c.file);
    base::ScopedFeatureList features;
    if (c.allow_lists_off) features.InitAndDisableFeature(kFfmpegAllowListFeature);
    const std::string path = MakeMedia(c.file, c.arguments);
    ASSERT_FALSE(path.empty());
    MemoryDataSource source = SourceOf(path);
    DemuxerRun run(&source);
    const MediaStatus status = run.Initialize();
    ASSERT_TRUE(status.is_ok()) << status.message();
    EXPECT_EQ(run.demuxer()->GetDetectedContainer(), c.kind);
    const MediaDemuxer& as_demuxer = *run.demuxer();
    EXPECT_EQ(as_demuxer.GetDetectedContainerCode(), static_cast<int32_t>(c.kind));
    EXPECT_TRUE(as_demuxer.IsSeekable());
    std::vector<StreamType> types;
    for (FfmpegDemuxedStream* stream : run.demuxer()->GetContainerStreams()) {
      EXPECT_TRUE(stream->enabled());
      EXPECT_EQ(stream->GetLiveness(), SourceLiveness::kRecorded);
      types.push_back(stream->GetStreamType());
    }
    EXPECT_EQ(types, c.enabled);
    ASSERT_TRUE(run.tracks());
    EXPECT_EQ(run.tracks()->tracks().size(), c.enabled.size());
    EXPECT_TRUE(run.demuxer()->duration_known());

    // The container's own bitrate, handed to the data source too.
    const std::string probed_rate = testing::Capture(
        "ffprobe -v error -show_entries format=bit_rate -of csv=p=0 '" + path + "'");
    EXPECT_EQ(run.demuxer()->bitrate(), std::atoi(probed_rate.c_str()));
    EXPECT_EQ(source.bitrate(), run.demuxer()->bitrate());

    ExpectBuffersMatchProbe(run, path, c.probe_options);
    EXPECT_TRUE(run.host().errors().empty());
  }
}

TEST(FfmpegContainerDemuxerTest, ANegativeOpusStartMovesTheAudioForward) {
  {
    const std::string path = MakeMedia("vp9_opus.webm", std::string(kVideo1s) + kTone1s + kVp9Opus);
    MemoryDataSource source = SourceOf(path);
    DemuxerRun run(&source);
    ASSERT_TRUE(run.Initialize().is_ok());
    FfmpegContainerDemuxer* demuxer = run.demuxer();
    // Opus starts 7 ms before 0 (its 312 frames of codec delay, in the container's milliseconds).
    EXPECT_EQ(demuxer->start_time().InMicroseconds(), -7000);
    EXPECT_EQ(demuxer->GetStartTimeUs(), 0);
    FfmpegDemuxedStream* video = demuxer->GetStreamOfTrack("1");
    FfmpegDemuxedStream* audio = demuxer->GetStreamOfTrack("2");
    ASSERT_TRUE(audio && video);
    ASSERT_EQ(audio->GetStreamType(), StreamType::kAudio);
    EXPECT_TRUE(audio->start_time().is_zero());
    EXPECT_EQ(video->start_time().InMicroseconds(), 7000);
    EXPECT_TRUE(audio->negative_timestamp_fixup());
    EXPECT_TRUE(video->negative_timestamp_fixup());
    EXPECT_FALSE(audio->chained_ogg_fixup());
    // The decoder drops the codec delay: no front padding on top of it.
    EXPECT_EQ(audio->GetAudioStreamConfig().codec_delay(), 312);
    const std::vector<EncodedBufferRef> buffers = run.ReadAll(audio);
    ASSERT_GE(buffers.size(), 2u);
    EXPECT_TRUE(buffers[0]->timestamp().is_zero());
    EXPECT_TRUE(buffers[0]->discard_padding().front.is_zero());
    EXPECT_EQ(buffers[1]->timestamp().InMicroseconds(), 21000);
    // Video keeps its container timestamps.
    const ReadAnswer first_video = run.Read(video, 1);
    ASSERT_EQ(first_video.buffers.size(), 1u);
    EXPECT_EQ(first_video.buffers[0]->timestamp().InMicroseconds(), 7000);
  }
  {
    // Ogg marks the pre-skip on the first packet (312 frames at 48 kHz, 6.5 ms before 0), and
    // FFmpeg starts the stream at 0: the padding covers the negative timestamp.
    MemoryDataSource source = SourceOf(MakeMedia("tone.opus", std::string(kTone1s) + "-c:a libopus"));
    DemuxerRun run(&source);
    ASSERT_TRUE(run.Initialize().is_ok());
    EXPECT_TRUE(run.demuxer()->start_time().is_zero());
    FfmpegDemuxedStream* audio = run.demuxer()->GetContainerStreams()[0];
    EXPECT_FALSE(audio->negative_timestamp_fixup());
    EXPECT_TRUE(audio->chained_ogg_fixup());
    const std::vector<EncodedBufferRef> buffers = run.ReadAll(audio);
    ASSERT_GE(buffers.size(), 2u);
    EXPECT_TRUE(buffers[0]->timestamp().is_zero());
    EXPECT_EQ(buffers[0]->discard_padding().front.InMicroseconds(), 6500);
    // A later packet's front skip count is not taken.
    EXPECT_TRUE(buffers[1]->discard_padding().front.is_zero());
    EXPECT_EQ(buffers[1]->timestamp().InMicroseconds(), 13500);
  }
}

TEST(FfmpegContainerDemuxerTest, StartTimesAndFixUpsByContainer) {
  {
    // MP3 always starts at 0, whatever its stream says (its encoder delay here).
    MemoryDataSource source = SourceOf(MakeMedia("tone.mp3", std::string(kTone1s) + "-c:a libmp3lame"));
    DemuxerRun run(&source);
    ASSERT_TRUE(run.Initialize().is_ok());
    EXPECT_TRUE(run.demuxer()->start_time().is_zero());
    EXPECT_GT(run.demuxer()->GetContainerStreams()[0]->start_time().InMicroseconds(), 0);
  }
  {
    // A lone Vorbis track in Ogg may be a chained file: its timestamps are kept increasing.
    MemoryDataSource source = SourceOf(MakeMedia("vorbis.ogg", std::string(kTone1s) + "-c:a libvorbis"));
    DemuxerRun run(&source);
    ASSERT_TRUE(run.Initialize().is_ok());
    EXPECT_TRUE(run.demuxer()->GetContainerStreams()[0]->chained_ogg_fixup());
  }
  {
    MemoryDataSource source = SourceOf(MakeMedia(
        "vp8_vorbis.ogg", std::string(kVideo1s) + kTone1s + "-c:v libvpx -deadline realtime -c:a libvorbis"));
    DemuxerRun run(&source);
    ASSERT_TRUE(run.Initialize().is_ok());
    ASSERT_EQ(run.demuxer()->GetContainerStreams().size(), 2u);
    for (FfmpegDemuxedStream* stream : run.demuxer()->GetContainerStreams())
      EXPECT_FALSE(stream->chained_ogg_fixup());
  }
}

TEST(FfmpegContainerDemuxerTest, TrackIdsFollowStreamOrderAndTheFirstOfEachTypeIsEnabled) {
  // Audio, video, audio, a subtitle stream: tracks 1, 2, 3; the second audio stream disabled and
  // listed last; the subtitle stream has no slot and no track.
  const std::string path = MakeMedia(
      "three.mkv", std::string(kTone1s) + kVideo1s + "-f lavfi -i sine=frequency=880:duration=1 -f srt -i '" +
                       [] {
                         const std::string srt = testing::TestFileDirectory() + "/subs.srt";
                         FILE* f = fopen(srt.c_str(), "w");
                         fputs("1\n00:00:00,000 --> 00:00:00,500\nhello\n", f);
                         fclose(f);
                         return srt;
                       }() +
                       "' -map 0 -map 1 -map 2 -map 3 -c:v libvpx -deadline realtime -c:a libopus -c:s subrip "
                       "-metadata:s:a:1 title=Commentary -metadata:s:a:1 language=fre");
  ASSERT_FALSE(path.empty());
  MemoryDataSource source = SourceOf(path);
  DemuxerRun run(&source);
  ASSERT_TRUE(run.Initialize().is_ok());
  FfmpegContainerDemuxer* demuxer = run.demuxer();
  const std::vector<FfmpegDemuxedStream*> streams = demuxer->GetContainerStreams();
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0], demuxer->GetStreamOfTrack("1"));
  EXPECT_EQ(streams[1], demuxer->GetStreamOfTrack("2"));
  EXPECT_EQ(streams[2], demuxer->GetStreamOfTrack("3"));
  EXPECT_TRUE(streams[0]->enabled());
  EXPECT_TRUE(streams[1]->enabled());
  EXPECT_FALSE(streams[2]->enabled());
  EXPECT_EQ(streams[1]->GetStreamType(), StreamType::kVideo);
  EXPECT_EQ(streams[2]->av_stream()->index, 2);

  const auto& tracks = run.tracks()->tracks();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0]->type, MediaTrack::Type::kAudio);
  EXPECT_EQ(tracks[1]->type, MediaTrack::Type::kVideo);
  EXPECT_EQ(tracks[2]->id, "3");
  EXPECT_EQ(tracks[2]->kind, "main");
  EXPECT_EQ(tracks[2]->label, "Commentary");
  EXPECT_EQ(tracks[2]->language, "fre");

  // A disabled stream answers at once with the end of stream.
  const ReadAnswer answer = run.Read(streams[2], 4);
  EXPECT_EQ(answer.status, DemuxedReadStatus::kReadOk);
  EXPECT_TRUE(answer.end_of_stream());
}

TEST(FfmpegContainerDemuxerTest, LivenessAndTimelineOffsetOfAStreamWithoutDuration) {
  // Written to a pipe, the WebM file has no duration.
  const std::string dir = testing::TestFileDirectory();
  const std::string live = dir + "/live.webm", unknown = dir + "/unknown.webm";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y " + std::string(kTone1s) +
                         "-c:a libopus -metadata creation_time=2020-01-02T03:04:05Z -f webm pipe:1 > '" + live + "'")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y " + std::string(kTone1s) +
                         "-c:a libopus -f webm pipe:1 > '" + unknown + "'")
                            .c_str()),
            0);
  {
    MemoryDataSource source = SourceOf(live);
    DemuxerRun run(&source);
    ASSERT_TRUE(run.Initialize().is_ok());
    EXPECT_FALSE(run.demuxer()->duration_known());
    EXPECT_EQ(run.demuxer()->GetContainerStreams()[0]->GetLiveness(), SourceLiveness::kLive);
    // The creation time, moved back by the negative start.
    const int64_t created = base::Time::FromUnixMicros(1577934245000000).ToInternalValue();
    EXPECT_EQ(run.demuxer()->GetTimelineOffset(), created - 7000);
    ASSERT_FALSE(run.host().durations().empty());
    EXPECT_EQ(run.host().durations()[0], std::numeric_limits<int64_t>::max());
  }
  {
    MemoryDataSource source = SourceOf(unknown);
    DemuxerRun run(&source);
    ASSERT_TRUE(run.Initialize().is_ok());
    EXPECT_FALSE(run.demuxer()->duration_known());
    EXPECT_TRUE(run.demuxer()->duration().is_positive_infinite());
    EXPECT_EQ(run.demuxer()->GetContainerStreams()[0]->GetLiveness(), SourceLiveness::kUnknown);
    EXPECT_EQ(run.demuxer()->GetTimelineOffset(), 0);
    // No duration, so no bitrate from the file size.
    EXPECT_EQ(run.demuxer()->bitrate(), 0);
    // The end of input fixes the duration to the longest stream's.
    const std::vector<EncodedBufferRef> buffers = run.ReadAll(run.demuxer()->GetContainerStreams()[0]);
    ASSERT_FALSE(buffers.empty());
    EXPECT_TRUE(run.demuxer()->duration_known());
    EXPECT_EQ(run.demuxer()->duration(), buffers.back()->timestamp());
    EXPECT_EQ(run.host().durations().back(), buffers.back()->timestamp().InMicroseconds());
  }
}

TEST(FfmpegContainerDemuxerTest, BitrateFromTheContainerTheStreamsOrTheFileSize) {
  struct Case {
    int64_t format_rate;
    int32_t stream_rates;
    MediaTime duration;
    int64_t file_size;
    int32_t expected;
  } cases[] = {
      {128000, 64000, MediaTime::Seconds(8), 1000000, 128000},
      {0, 64000, MediaTime::Seconds(8), 1000000, 64000},
      // 1,000,000 bytes over 8 seconds.
      {0, 0, MediaTime::Seconds(8), 1000000, 1000000},
      {0, 0, MediaTime::Microseconds(3), 1000000000000, std::numeric_limits<int32_t>::max()},
      {0, 0, MediaTime::Infinite(), 1000000, 0},
      {0, 0, MediaTime::Zero(), 1000000, 0},
      {0, 0, MediaTime::Seconds(8), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ContainerBitrate(c.format_rate, c.stream_rates, c.duration, c.file_size), c.expected);
  }
}

TEST(FfmpegContainerDemuxerTest, StopDuringInitialisationAnswersAbortedOnce) {
  MemoryDataSource source = SourceOf(MakeMedia("pcm.wav", std::string(kTone1s) + "-c:a pcm_s16le"));
  base::MessageLoop loop;
  MediaEventLog log;
  testing::RecordingHost host;
  auto demuxer = std::make_unique<FfmpegContainerDemuxer>(loop.task_runner(), &source,
                                                          FfmpegContainerDemuxer::InitDataCallback(),
                                                          FfmpegContainerDemuxer::MediaTracksCallback(), &log, false);
  std::vector<int> answers;
  demuxer->Initialize(&host, base::BindOnce([&](MediaStatus status) { answers.push_back(status.code()); }));
  demuxer->Stop();
  EXPECT_EQ(answers, std::vector<int>{5});
  // The open reply, when it comes, is dropped.
  base::RunLoop blocking_done;
  demuxer->blocking_task_runner()->PostTaskAndReply(base::SourceLocation::Current(), base::BindOnce([] {}),
                                                    blocking_done.QuitClosure());
  blocking_done.Run();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(answers, std::vector<int>{5});
  demuxer.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(answers, std::vector<int>{5});
}

TEST(FfmpegContainerDemuxerTest, ReadsTakeAtMostTheCountAskedForThenEndOfStream) {
  // 6 packets of 4,096 bytes.
  const std::string path =
      MakeMedia("six.wav", "-f lavfi -i sine=sample_rate=8000:duration=1.536 -ac 1 -c:a pcm_s16le");
  ASSERT_EQ(ProbePackets(path).size(), 6u);
  MemoryDataSource source = SourceOf(path);
  DemuxerRun run(&source);
  ASSERT_TRUE(run.Initialize().is_ok());
  FfmpegDemuxedStream* stream = run.demuxer()->GetContainerStreams()[0];
  EXPECT_EQ(run.Read(stream, 1).buffers.size(), 1u);
  run.WaitForEndOfStream(stream);
  // The whole file spans less than the two seconds a stream queues: all read.
  ASSERT_EQ(stream->queued_count(), 5u);
  ASSERT_TRUE(stream->end_of_stream());
  EXPECT_EQ(run.demuxer()->GetMemoryUsage(), 5 * 4096);
  EXPECT_EQ(run.Read(stream, 3).buffers.size(), 3u);
  const ReadAnswer last = run.Read(stream, 3);
  ASSERT_EQ(last.buffers.size(), 2u);
  EXPECT_EQ(last.buffers[1]->timestamp().InMicroseconds(), 5 * 256000);
  EXPECT_TRUE(run.Read(stream, 3).end_of_stream());
  EXPECT_TRUE(run.Read(stream, 3).end_of_stream());
}

TEST(FfmpegContainerDemuxerTest, AReenabledStreamResumesAtAKeyPacket) {
  const std::string path = MakeMedia(
      "keys.webm", "-f lavfi -i testsrc=size=64x48:rate=10:duration=3 -f lavfi -i sine=duration=3:sample_rate=48000 "
                   "-c:v libvpx -deadline realtime -g 7 -keyint_min 7 -c:a libopus");
  std::vector<int64_t> key_times;
  for (const ProbedPacket& packet : ProbePackets(path))
    if (packet.stream == 0 && packet.key) key_times.push_back(packet.pts_us);
  ASSERT_GE(key_times.size(), 3u);
  MemoryDataSource source = SourceOf(path);
  DemuxerRun run(&source);
  ASSERT_TRUE(run.Initialize().is_ok());
  FfmpegContainerDemuxer* demuxer = run.demuxer();
  FfmpegDemuxedStream* video = demuxer->GetStreamOfTrack("1");
  FfmpegDemuxedStream* audio = demuxer->GetStreamOfTrack("2");
  ASSERT_EQ(video->GetStreamType(), StreamType::kVideo);

  bool switched = false;
  demuxer->ChangeVideoTrack({}, 0, base::BindOnce([&] { switched = true; }));
  EXPECT_FALSE(switched);  // answered as a posted task
  run.RunUntilIdle();
  EXPECT_TRUE(switched);
  EXPECT_FALSE(video->enabled());
  EXPECT_EQ(demuxer->GetContainerStreams().back(), video);
  EXPECT_TRUE(run.Read(video, 2).end_of_stream());

  // Audio alone past the second key packet, then the video track comes back.
  MediaTime audio_time;
  while (audio_time.InMicroseconds() < key_times[1] + 100000) {
    const ReadAnswer answer = run.Read(audio, 1);
    ASSERT_FALSE(answer.end_of_stream());
    audio_time = answer.buffers[0]->timestamp();
  }
  demuxer->ChangeVideoTrack({"1"}, 0, {});
  EXPECT_TRUE(video->enabled());
  EXPECT_TRUE(video->waiting_for_key_frame());
  const ReadAnswer resumed = run.Read(video, 1);
  ASSERT_EQ(resumed.buffers.size(), 1u);
  EXPECT_TRUE(resumed.buffers[0]->is_key_frame());
  EXPECT_GT(resumed.buffers[0]->timestamp().InMicroseconds(), key_times[0]);
  EXPECT_NE(std::find(key_times.begin(), key_times.end(), resumed.buffers[0]->timestamp().InMicroseconds()),
            key_times.end());
  EXPECT_FALSE(video->waiting_for_key_frame());
}

TEST(FfmpegContainerDemuxerTest, TheMemoryLimitEndsEveryStream) {
  // About 184 MB of 8-channel 96 kHz 32-bit audio beside a tiny video track, written to a pipe so
  // that the file has no duration. Only the video is read: the demuxer keeps reading for it while
  // the audio piles up until the limit.
  const std::string path = testing::TestFileDirectory() + "/big.mkv";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=16x16:rate=5:duration=60 "
                         "-f lavfi -i anoisesrc=sample_rate=96000:duration=60 -ac 8 -c:v libvpx -deadline realtime "
                         "-c:a pcm_s32le -f matroska pipe:1 > '" + path + "'")
                            .c_str()),
            0);
  ASSERT_GT(std::filesystem::file_size(path), uint64_t{0xA200000});
  FileDataSource source(path);
  ASSERT_TRUE(source.valid());
  DemuxerRun run(&source);
  ASSERT_TRUE(run.Initialize().is_ok());
  FfmpegContainerDemuxer* demuxer = run.demuxer();
  ASSERT_FALSE(demuxer->duration_known());
  FfmpegDemuxedStream* video = demuxer->GetStreamOfTrack("1");
  FfmpegDemuxedStream* audio = demuxer->GetStreamOfTrack("2");
  ASSERT_EQ(audio->GetStreamType(), StreamType::kAudio);

  const std::vector<EncodedBufferRef> frames = run.ReadAll(video, 1);
  ASSERT_FALSE(frames.empty());
  // Ended early: the video stops well before its 60 seconds, the audio holds the limit's worth.
  EXPECT_LT(frames.back()->timestamp(), MediaTime::Seconds(59));
  EXPECT_TRUE(audio->end_of_stream());
  EXPECT_GT(audio->queued_bytes(), 0xA200000 - 8 * 96000 * 4);
  EXPECT_LE(demuxer->GetMemoryUsage(), 0xA200000 + 1000000);
  // The duration becomes the longest stream's.
  EXPECT_TRUE(demuxer->duration_known());
  EXPECT_EQ(demuxer->duration(), std::max(video->duration(), audio->duration()));
  EXPECT_EQ(run.host().durations().back(), demuxer->duration().InMicroseconds());
  EXPECT_TRUE(run.host().errors().empty());
  // The audio still hands out what it holds, then ends.
  EXPECT_EQ(run.Read(audio, 1).buffers.size(), 1u);
}

// A download cut short: from the moment it is told to, every read fails with `failure`.
class CutDownload : public MemoryDataSource {
 public:
  CutDownload(std::vector<uint8_t> bytes, int failure) : MemoryDataSource(std::move(bytes)), failure_(failure) {}
  void Read(int64_t position, int size, uint8_t* data, ReadCallback done) override {
    if (cut_) {
      std::move(done).Run(failure_);
      return;
    }
    MemoryDataSource::Read(position, size, data, std::move(done));
  }
  void Cut() { cut_ = true; }

 private:
  int failure_;
  std::atomic<bool> cut_{false};
};

TEST(FfmpegContainerDemuxerTest, AReadFailureEndsTheStreamsWithAReadErrorNotASuccess) {
  const std::vector<uint8_t> bytes = ReadFile(MakeMedia(
      "cut_download.webm", "-f lavfi -i testsrc=size=320x240:rate=10:duration=2,noise=alls=40:allf=t "
                           "-c:v libvpx -b:v 2M -deadline realtime"));
  ASSERT_GT(bytes.size(), 200000u);
  // A failed read tells the host through the reader's error callback too; an aborted one only
  // through the failed packet read.
  for (int failure : {DataSource::kReadError, DataSource::kAborted}) {
    SCOPED_TRACE(failure);
    CutDownload source(bytes, failure);
    DemuxerRun run(&source);
    ASSERT_TRUE(run.Initialize().is_ok());
    source.Cut();
    const std::vector<EncodedBufferRef> buffers = run.ReadAll(run.demuxer()->GetContainerStreams()[0]);
    run.RunUntilIdle();
    EXPECT_LT(buffers.size(), 20u);
    EXPECT_TRUE(run.demuxer()->GetContainerStreams()[0]->end_of_stream());
    ASSERT_FALSE(run.host().errors().empty());
    for (int code : run.host().errors()) EXPECT_EQ(code, 9);
  }
}

TEST(FfmpegContainerDemuxerTest, SeekAbortsThePendingReadAndResumesAtAKeyPacket) {
  const std::string path = MakeMedia(
      "seek.webm", "-f lavfi -i testsrc=size=64x48:rate=10:duration=4 -f lavfi -i sine=duration=4:sample_rate=48000 "
                   "-c:v libvpx -deadline realtime -g 10 -c:a libopus");
  MemoryDataSource source = SourceOf(path);
  DemuxerRun run(&source);
  ASSERT_TRUE(run.Initialize().is_ok());
  FfmpegContainerDemuxer* demuxer = run.demuxer();
  FfmpegDemuxedStream* video = demuxer->GetStreamOfTrack("1");
  FfmpegDemuxedStream* audio = demuxer->GetStreamOfTrack("2");
  ASSERT_EQ(run.Read(video, 1).buffers.size(), 1u);

  // Drain the video, then ask for more and seek before any packet can answer: the read is
  // pending when the seek starts.
  while (video->queued_count() > 0) run.Read(video, 64);
  std::vector<DemuxedReadStatus> pending;
  video->Read(1, base::BindOnce([&](DemuxedReadStatus status, std::vector<EncodedBufferRef>) {
    pending.push_back(status);
  }));
  std::vector<int> seeks;
  base::RunLoop seek_loop;
  demuxer->Seek(2500000, base::BindOnce([&](MediaStatus status) {
    seeks.push_back(status.code());
    seek_loop.Quit();
  }));
  seek_loop.Run();
  run.RunUntilIdle();
  EXPECT_EQ(seeks, std::vector<int>{0});
  EXPECT_EQ(pending, std::vector<DemuxedReadStatus>{DemuxedReadStatus::kReadAborted});

  const ReadAnswer after = run.Read(video, 1);
  ASSERT_EQ(after.buffers.size(), 1u);
  EXPECT_TRUE(after.buffers[0]->is_key_frame());
  // The key packet at 2 s (video is 7 ms late in this file, as the audio starts 7 ms early).
  EXPECT_EQ(after.buffers[0]->timestamp().InMicroseconds(), 2007000);
  const ReadAnswer audio_after = run.Read(audio, 1);
  ASSERT_EQ(audio_after.buffers.size(), 1u);
  EXPECT_GE(audio_after.buffers[0]->timestamp().InMicroseconds(), 1900000);
  EXPECT_LE(audio_after.buffers[0]->timestamp().InMicroseconds(), 2600000);

  // Back to the start of a file whose audio starts before 0.
  base::RunLoop back;
  demuxer->Seek(0, base::BindOnce([&](MediaStatus status) {
    EXPECT_TRUE(status.is_ok());
    back.Quit();
  }));
  back.Run();
  const ReadAnswer first_video = run.Read(video, 1);
  ASSERT_EQ(first_video.buffers.size(), 1u);
  EXPECT_EQ(first_video.buffers[0]->timestamp().InMicroseconds(), 7000);
  // FFmpeg resumes the audio at the video's key packet, never before 0.
  const ReadAnswer first_audio = run.Read(audio, 1);
  ASSERT_EQ(first_audio.buffers.size(), 1u);
  EXPECT_GE(first_audio.buffers[0]->timestamp().InMicroseconds(), 0);
  EXPECT_LT(first_audio.buffers[0]->timestamp().InMicroseconds(), 30000);
}

TEST(FfmpegContainerDemuxerTest, StopAnswersAPendingSeekAndEveryLaterRead) {
  MemoryDataSource source = SourceOf(MakeMedia("pcm.wav", std::string(kTone1s) + "-c:a pcm_s16le"));
  DemuxerRun run(&source);
  ASSERT_TRUE(run.Initialize().is_ok());
  FfmpegDemuxedStream* stream = run.demuxer()->GetContainerStreams()[0];
  std::vector<int> seeks;
  run.demuxer()->Seek(500000, base::BindOnce([&](MediaStatus status) { seeks.push_back(status.code()); }));
  run.demuxer()->Stop();
  EXPECT_EQ(seeks, std::vector<int>{5});
  run.RunUntilIdle();
  EXPECT_EQ(seeks, std::vector<int>{5});
  EXPECT_TRUE(run.Read(stream, 2).end_of_stream());
}

// A WebM file of one encrypted PCM track whose blocks are given.
std::vector<uint8_t> EncryptedWebm(const std::vector<std::vector<uint8_t>>& blocks) {
  using namespace webm::testing;
  const Bytes key_id = {'k', 'e', 'y', '-', 'i', 'd', '-', '1'};
  Bytes clusters;
  int64_t time = 0;
  for (const std::vector<uint8_t>& block : blocks) {
    Bytes simple = {0x81, 0x00, 0x00, 0x80};  // track 1, relative time 0, key frame
    simple.insert(simple.end(), block.begin(), block.end());
    const Bytes cluster = List(0x1F43B675, {UInt(0xE7, time), Element(0xA3, simple)});
    clusters.insert(clusters.end(), cluster.begin(), cluster.end());
    time += 10;
  }
  const Bytes encryption = List(0x6D80, {List(0x6240, {UInt(0x5031, 0), UInt(0x5032, 1), UInt(0x5033, 1),
                                                       List(0x5035, {UInt(0x47E1, 5), Element(0x47E2, key_id),
                                                                     List(0x47E7, {UInt(0x47E8, 1)})})})});
  const Bytes track = List(0xAE, {UInt(0xD7, 1), UInt(0x73C5, 1), UInt(0x83, 2), String(0x86, "A_PCM/INT/LIT"),
                                  List(0xE1, {Float(0xB5, 8000), UInt(0x9F, 1), UInt(0x6264, 16)}), encryption});
  return Concat({List(0x1A45DFA3, {UInt(0x4286, 1), UInt(0x42F7, 1), UInt(0x42F2, 4), UInt(0x42F3, 8),
                                   String(0x4282, "webm"), UInt(0x4287, 4), UInt(0x4285, 2)}),
                 UnknownSizeHeader(0x18538067),
                 List(0x1549A966, {UInt(0x2AD7B1, 1000000), Float(0x4489, 30)}),
                 List(0x1654AE6B, {track}), clusters});
}

TEST(FfmpegContainerDemuxerTest, EncryptedBlocksCarryTheirRecordAndUnparsableOnesAreRefused) {
  std::vector<uint8_t> encrypted = {0x01, 1, 2, 3, 4, 5, 6, 7, 8};  // signal byte, 8-byte IV
  for (int i = 0; i < 160; ++i) encrypted.push_back(static_cast<uint8_t>(i));
  const std::vector<uint8_t> clear_frame = [] {
    std::vector<uint8_t> frame = {0x00};
    for (int i = 0; i < 160; ++i) frame.push_back(0x11);
    return frame;
  }();
  const std::vector<uint8_t> broken = {0x01, 1, 2, 3};  // encrypted, but too short for its IV
  MemoryDataSource source(EncryptedWebm({encrypted, clear_frame, broken, clear_frame}));
  DemuxerRun run(&source);
  ASSERT_TRUE(run.Initialize().is_ok());
  ASSERT_EQ(run.init_data().size(), 1u);
  EXPECT_EQ(run.init_data()[0].first, 1);
  EXPECT_EQ(std::string(run.init_data()[0].second.begin(), run.init_data()[0].second.end()), "key-id-1");
  FfmpegDemuxedStream* stream = run.demuxer()->GetContainerStreams()[0];
  EXPECT_TRUE(stream->GetAudioStreamConfig().is_encrypted());

  const std::vector<EncodedBufferRef> buffers = run.ReadAll(stream);
  // The broken block never reaches a decoder, and the host hears of it.
  ASSERT_EQ(buffers.size(), 3u);
  ASSERT_TRUE(buffers[0]->decrypt_config());
  EXPECT_EQ(buffers[0]->decrypt_config()->key_id, "key-id-1");
  EXPECT_EQ(buffers[0]->size(), 160u);
  EXPECT_EQ(buffers[0]->data()[1], 1);
  // A clear block of an encrypted track: its signal byte stripped, no record.
  EXPECT_FALSE(buffers[1]->decrypt_config());
  EXPECT_EQ(buffers[1]->size(), 160u);
  EXPECT_EQ(buffers[2]->timestamp().InMicroseconds(), 30000);
  EXPECT_EQ(run.host().errors(), std::vector<int>{13});
}

TEST(FfmpegContainerDemuxerTest, TheMediaModuleTableMakesIt) {
  MemoryDataSource source = SourceOf(MakeMedia("pcm.wav", std::string(kTone1s) + "-c:a pcm_s16le"));
  base::MessageLoop loop;
  MediaEventLog log;
  testing::RecordingHost host;
  std::shared_ptr<MediaTrackList> tracks;
  std::unique_ptr<MediaDemuxer> demuxer = FfmpegMediaModuleFactories()->make_demuxer(
      loop.task_runner(), &source, {},
      base::BindRepeating([&](std::shared_ptr<MediaTrackList> list) { tracks = std::move(list); }), &log, false);
  ASSERT_TRUE(demuxer);
  base::RunLoop run;
  demuxer->Initialize(&host, base::BindOnce([&](MediaStatus status) {
    EXPECT_TRUE(status.is_ok());
    run.Quit();
  }));
  run.Run();
  ASSERT_EQ(demuxer->GetDemuxedStreams().size(), 1u);
  EXPECT_EQ(demuxer->GetStreams()[0].audio_config.codec(), AudioCodec::kPcm);
  ASSERT_TRUE(tracks);
  EXPECT_EQ(tracks->tracks().size(), 1u);
  demuxer->Stop();
  demuxer.reset();
  base::RunLoop().RunUntilIdle();
}

// Whether one of FFmpeg's names for a demuxer ("matroska,webm") is on the allow-list.
bool OnAllowList(const char* names) {
  for (absl::string_view name : absl::StrSplit(names, ',')) {
    for (absl::string_view allowed : absl::StrSplit(AllowedDemuxerList(), ','))
      if (name == allowed) return true;
  }
  return false;
}

// Reads a corpus file through `run` and compares it with ffprobe's packets.
void ExpectCorpusFileMatchesProbe(DemuxerRun& run, const std::string& path) {
  const bool avi = run.demuxer()->GetDetectedContainer() == MediaContainerKind::kAvi;
  ExpectBuffersMatchProbe(run, path, avi ? "-fflags +genpts" : "");
}

// Every file of the directory that BRONTILE_DEMUXER_CORPUS names, against ffprobe. A file whose
// demuxer is off the allow-list (AVI) is refused by default and compared with the list off, as the
// table above does; any other file must open as it is.
TEST(FfmpegContainerDemuxerTest, Corpus) {
  const char* dir = std::getenv("BRONTILE_DEMUXER_CORPUS");
  if (!dir || !*dir) GTEST_SKIP() << "BRONTILE_DEMUXER_CORPUS is not set";
  int files = 0;
  int off_the_list = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    ++files;
    MediaStatus status = MakePipelineStatus(1);
    {
      MemoryDataSource source = SourceOf(path);
      DemuxerRun run(&source);
      status = run.Initialize();
      if (status.is_ok()) {
        ExpectCorpusFileMatchesProbe(run, path);
        continue;
      }
    }
    base::ScopedFeatureList features;
    features.InitAndDisableFeature(kFfmpegAllowListFeature);
    MemoryDataSource source = SourceOf(path);
    DemuxerRun run(&source);
    ASSERT_TRUE(run.Initialize().is_ok()) << "refused with the allow-list on and off: " << status.message();
    // The demuxer FFmpeg picks for the file, as ffprobe names it.
    std::string format = testing::Capture("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + path + "'");
    while (!format.empty() && (format.back() == '\n' || format.back() == '\r')) format.pop_back();
    ASSERT_FALSE(format.empty());
    EXPECT_FALSE(OnAllowList(format.c_str()))
        << "the " << format << " demuxer is allowed, yet the file was refused: " << status.message();
    ++off_the_list;
    ExpectCorpusFileMatchesProbe(run, path);
  }
  EXPECT_GT(files, 0);
  RecordProperty("off_the_allow_list", off_the_list);
}

}  // namespace
}  // namespace media
