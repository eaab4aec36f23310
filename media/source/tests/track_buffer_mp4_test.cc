// Frames of fragmented MP4 files, parsed by the MP4 stream parser, appended to track buffers,
// partly removed and evicted, then read back: every frame read agrees with ffprobe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "media/parsers/mp4/mp4_stream_parser.h"
#include "media/parsers/stream_parser.h"
#include "media/playback/testing/fake_decoding_parts.h"
#include "media/source/track_buffer.h"
#include "media/tests/stream_parser_test_util.h"

namespace media {
namespace {

using media::testing::Capture;
using media::testing::ProbeRecords;

struct ProbePacket {
  int64_t pts, dts, duration;
  bool key;
  size_t size;
};

MediaTime Ticks(int64_t ticks, int64_t timescale) {
  return MediaTime::Microseconds(
      static_cast<int64_t>(static_cast<__int128>(ticks) * 1000000 / timescale));
}

// Per stream index, ffprobe's packets keyed by decode timestamp in microseconds.
std::map<int, std::map<int64_t, ProbePacket>> ProbePackets(const std::string& path) {
  const auto streams = ProbeRecords("-show_entries stream=index,time_base '" + path + "'");
  const auto packets = ProbeRecords(
      "-show_entries packet=stream_index,pts,dts,duration,flags,size '" + path + "'");
  std::map<int, std::map<int64_t, ProbePacket>> out;
  for (const auto& packet : packets) {
    const int stream = std::stoi(packet.at("stream_index"));
    const std::string base = streams.at(stream).at("time_base");
    const int64_t scale = std::stoll(base.substr(base.find('/') + 1));
    ProbePacket p;
    p.pts = Ticks(std::stoll(packet.at("pts")), scale).InMicroseconds();
    p.dts = Ticks(std::stoll(packet.at("dts")), scale).InMicroseconds();
    p.duration = Ticks(std::stoll(packet.at("duration")), scale).InMicroseconds();
    p.key = packet.at("flags")[0] == 'K';
    p.size = std::stoul(packet.at("size"));
    out[stream][p.dts] = p;
  }
  return out;
}

void ExpectReadBackAgreesWithProbe(const std::string& path) {
  SCOPED_TRACE(path);
  std::string contents;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(path), &contents));
  const std::vector<uint8_t> file(contents.begin(), contents.end());
  media::testing::RecordingConsumer consumer;
  media::testing::RecordingMediaLog log;
  mp4::Mp4StreamParser parser({0x40, 0x66, 0x67, 0x68}, false, false);
  parser.Init(BindConsumer(&consumer), &log);
  ASSERT_TRUE(media::testing::AppendInPieces(&parser, file, [] { return size_t{4096}; }));
  ASSERT_TRUE(consumer.tracks);
  ASSERT_FALSE(consumer.buffers.empty());
  const auto probe = ProbePackets(path);

  // Track ids run in stream order in the files ffmpeg writes.
  int stream = 0;
  for (auto& [track_id, frames] : consumer.buffers) {
    SCOPED_TRACE(track_id);
    const std::map<int64_t, ProbePacket>& packets = probe.at(stream++);
    const bool audio = frames.front()->stream_type() == StreamType::kAudio;
    TrackBuffer buffer(&log, 1 << 30);
    if (audio) {
      buffer.AddOrSelectAudioConfig(media::testing::TestAudioConfig(), false);
    } else {
      buffer.AddOrSelectVideoConfig(media::testing::TestVideoConfig(), false);
    }
    // One coded frame group per key frame, as a frame processor starts them.
    for (size_t i = 0; i < frames.size();) {
      size_t end = i + 1;
      while (end < frames.size() && !frames[end]->is_key_frame()) ++end;
      if (frames[i]->is_key_frame()) buffer.StartFrameGroup(frames[i]->timestamp());
      ASSERT_TRUE(buffer.Append(ParsedBufferQueue(frames.begin() + i, frames.begin() + end)));
      i = end;
    }
    const int64_t last = frames.back()->timestamp().InMicroseconds();
    buffer.Remove(MediaTime::Microseconds(last / 3), MediaTime::Microseconds(last / 2),
                  MediaTime::Zero());
    buffer.set_memory_limit(buffer.GetSize() * 3 / 4);
    EXPECT_TRUE(buffer.CollectGarbage(MediaTime::Microseconds(last * 3 / 4), 0));
    const TimeRangeList ranges = buffer.GetBufferedRanges();
    ASSERT_FALSE(ranges.empty());
    EXPECT_LE(buffer.GetSize(), buffer.memory_limit());

    size_t read = 0;
    std::vector<int64_t> first_key(ranges.size(), 0);
    for (size_t r = 0; r < ranges.size(); ++r) {
      buffer.Seek(MediaTime::Microseconds(ranges.start(r)));
      ParsedBufferRef frame;
      while (buffer.GetNextBuffer(frame) == TrackBufferReadStatus::kSuccess) {
        if (read == 0 || frame->is_key_frame()) {
          if (first_key[r] == 0) first_key[r] = frame->timestamp().InMicroseconds();
        }
        ++read;
        const int64_t dts = frame->decode_timestamp().InMicroseconds();
        ASSERT_TRUE(packets.count(dts)) << dts;
        const ProbePacket& p = packets.at(dts);
        EXPECT_EQ(frame->timestamp().InMicroseconds(), p.pts) << dts;
        // The muxer may shorten the last frame to the track's end; ffprobe gives the full one.
        if (frame != frames.back()) {
          EXPECT_EQ(frame->duration().InMicroseconds(), p.duration) << dts;
        }
        EXPECT_EQ(frame->is_key_frame(), p.key) << dts;
        // Video key frames gain the parameter sets of the stream's configuration.
        if (audio) {
          EXPECT_EQ(frame->size(), p.size + 7) << dts;
        } else if (p.key) {
          EXPECT_GT(frame->size(), p.size) << dts;
        } else {
          EXPECT_EQ(frame->size(), p.size) << dts;
        }
        EXPECT_GE(frame->timestamp().InMicroseconds(), ranges.start(r)) << dts;
        EXPECT_LT(frame->timestamp().InMicroseconds(), ranges.end(r)) << dts;
      }
    }
    // Every frame from a range's first key frame to its end is read once: nothing inside a
    // kept range is lost. (A range may start before its first key frame after a removal.)
    size_t buffered = 0;
    for (const auto& frame : frames) {
      const int64_t t = frame->timestamp().InMicroseconds();
      for (size_t r = 0; r < ranges.size(); ++r) {
        if (t >= first_key[r] && t < ranges.end(r)) ++buffered;
      }
    }
    EXPECT_EQ(read, buffered);
    EXPECT_LT(read, frames.size());
  }
}

TEST(TrackBufferMp4Test, FfmpegFileReadsBackLikeProbe) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string path = dir.GetPath().Append("av.mp4").value();
  Capture("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=96x64:rate=30:duration=4 -f lavfi "
          "-i sine=frequency=440:sample_rate=44100:duration=4 -c:v libx264 -g 15 -c:a aac "
          "-movflags frag_keyframe+empty_moov+default_base_moof '" + path + "'");
  ASSERT_TRUE(std::filesystem::exists(path));
  ExpectReadBackAgreesWithProbe(path);
}

// Every MP4 of the directory named by BRONTILE_MSE_CORPUS; other files are ignored.
TEST(TrackBufferMp4Test, CorpusReadsBackLikeProbe) {
  const char* dir = std::getenv("BRONTILE_MSE_CORPUS");
  if (!dir || !*dir) GTEST_SKIP() << "BRONTILE_MSE_CORPUS is not set";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".mp4") continue;
    ExpectReadBackAgreesWithProbe(entry.path().string());
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace media
