/*
 * Runs MediaSourceDemuxer from source creation to reading frames back, mostly on small files that
 * ffmpeg encodes into a temporary directory. Bytes are appended in pieces with parser runs in
 * between, and the message loop is run until idle before init or seek status is checked. The
 * strictest tests read the frames back and compare times, sizes and key flags with what ffprobe
 * lists for the same file. They need ffmpeg and ffprobe with the named encoders, and one runs over
 * a directory given by an environment variable.
 */
#include "media/source/media_source_demuxer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "media/playback/testing/fake_decoding_parts.h"
#include "media/tests/stream_parser_test_util.h"

namespace media {
namespace {

using media::testing::Capture;
using media::testing::ProbeRecords;

// Keeps the last set of ranges but counts the updates, so a test can tell that an operation sent
// no update even when the ranges are equal.
class Host : public MediaDemuxerHost {
 public:
  void StoreBufferedRanges(const std::vector<BufferedRange>& ranges) override {
    ranges_ = ranges;
    ++range_updates_;
  }
  void ReportDurationChange(int64_t duration_us) override { durations_.push_back(duration_us); }
  void OnDemuxerError(MediaStatus status) override { errors_.push_back(status.code()); }

  std::vector<BufferedRange> ranges_;
  int range_updates_ = 0;
  std::vector<int64_t> durations_;
  std::vector<uint16_t> errors_;
};

class MediaSourceDemuxerTest : public ::testing::Test {
 protected:
  MediaSourceDemuxerTest()
      : demuxer_([this] { ++opened_; }, [this] { ++progress_; }, nullptr, &log_) {
    EXPECT_TRUE(dir_.CreateUniqueTempDir());
    // The status goes into init_status_, which stays empty until initialisation ends, so tests can
    // tell pending from failed. Running the loop here lets the opened callback happen before the
    // test body starts.
    demuxer_.Initialize(&host_, base::BindOnce([](std::optional<MediaStatus>* out,
                                                  MediaStatus status) { *out = status; },
                                               &init_status_));
    base::RunLoop().RunUntilIdle();
  }
  // ffmpeg picks the container from the extension in name, so "a.mp4" and "a.webm" need no format
  // option. The path is quoted for the shell, and the file goes away with the temporary directory.
  std::string File(const std::string& name, const std::string& ffmpeg_args) {
    const std::string path = dir_.GetPath().Append(name).value();
    Capture("ffmpeg -nostdin -v error " + ffmpeg_args + " '" + path + "'");
    return path;
  }
  // Appends the file in pieces of 1 to `max` bytes, parsing after each.
  void AppendFile(const std::string& id, const std::string& path, size_t max, uint32_t seed) {
    std::string contents;
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(path), &contents));
    // The fixed seed gives the same piece sizes on each run, so a failure at some position can be
    // repeated. The pieces ignore box and element borders, which makes the parser resume in the
    // middle of them.
    media::testing::RandomPieces pieces(seed, max);
    MediaTime offset;
    for (size_t pos = 0; pos < contents.size();) {
      const size_t n = std::min(pieces(), contents.size() - pos);
      ASSERT_TRUE(demuxer_.AppendToSourceParseBuffer(
          id, reinterpret_cast<const uint8_t*>(contents.data()) + pos, n));
      ParseStatus status;
      // One run may stop with input left, so the parser is called until it no longer reports more
      // data; only then is the next piece appended.
      do {
        status = demuxer_.RunSourceSegmentParser(id, MediaTime::Zero(), MediaTime::Infinite(),
                                                 &offset);
      } while (status == ParseStatus::kSuccessHasMoreData);
      ASSERT_NE(status, ParseStatus::kFailed) << "at " << pos;
      pos += n;
    }
    base::RunLoop().RunUntilIdle();
  }

  base::MessageLoop loop_;
  base::ScopedTempDir dir_;
  testing::RecordingMediaLog log_;
  Host host_;
  int opened_ = 0;
  int progress_ = 0;
  std::optional<MediaStatus> init_status_;
  // The demuxer holds pointers into this fixture: the host, the log, the counters and
  // init_status_. As the last member it is destroyed first, while those are still there.
  MediaSourceDemuxer demuxer_;
};

TEST_F(MediaSourceDemuxerTest, SourcesAreAddedOnlyOnceAndBeforeInitialisationCompletes) {
  EXPECT_EQ(opened_, 1);
  EXPECT_EQ(demuxer_.AddSourceWithCodecs("a", "audio/webm", "opus"), AddSourceStatus::kOk);
  EXPECT_EQ(demuxer_.AddSourceWithCodecs("a", "audio/webm", "opus"),
            AddSourceStatus::kReachedIdLimit);
  // WebM audio takes only Opus and Vorbis in the container table, and the table has no "video/ogg"
  // row, so these two requests fail for different reasons with the same status.
  EXPECT_EQ(demuxer_.AddSourceWithCodecs("b", "audio/webm", "theora"),
            AddSourceStatus::kNotSupported);
  EXPECT_EQ(demuxer_.AddSourceWithCodecs("b", "video/ogg", "theora"),
            AddSourceStatus::kNotSupported);
  // With one source, its first initialisation segment is enough to complete initialisation. After
  // that a new id is refused with kReachedIdLimit, the same answer as for the duplicate id.
  const std::string path = File("a.webm", "-f lavfi -i sine=sample_rate=48000:duration=1 -c:a libopus");
  AppendFile("a", path, 4096, 1);
  ASSERT_TRUE(init_status_);
  EXPECT_TRUE(init_status_->is_ok());
  EXPECT_EQ(demuxer_.state(), MediaSourceDemuxerState::kInitialized);
  EXPECT_EQ(demuxer_.AddSourceWithCodecs("c", "audio/webm", "opus"),
            AddSourceStatus::kReachedIdLimit);
  EXPECT_GT(progress_, 0);
}

TEST_F(MediaSourceDemuxerTest, ConfigurationSourcesTakeEncodedChunks) {
  EXPECT_EQ(demuxer_.AddSourceForVideoConfig("v", std::make_unique<VideoStreamConfig>()),
            AddSourceStatus::kNotSupported);
  ASSERT_EQ(demuxer_.AddSourceForAudioConfig(
                "a", std::make_unique<AudioStreamConfig>(testing::TestAudioConfig())),
            AddSourceStatus::kOk);
  EXPECT_EQ(demuxer_.AddSourceForAudioConfig(
                "a", std::make_unique<AudioStreamConfig>(testing::TestAudioConfig())),
            AddSourceStatus::kReachedIdLimit);
  // No bytes are parsed for this source: the chunks arrive as ready frames, and initialisation
  // completes without an initialisation segment.
  auto chunks = std::make_unique<ParsedBufferQueue>();
  for (int i = 0; i < 5; ++i) {
    std::vector<uint8_t> bytes(20, 1);
    ParsedBufferRef f =
        ParsedMediaBuffer::Create(bytes.data(), bytes.size(), true, StreamType::kAudio, 1);
    f->SetTimestamp(MediaTime::Microseconds(i * 20'000));
    f->SetDecodeTimestamp(MediaTime::Microseconds(i * 20'000));
    f->set_duration(MediaTime::Microseconds(20'000));
    chunks->push_back(f);
  }
  MediaTime offset;
  ASSERT_TRUE(demuxer_.AppendSourceChunks("a", std::move(chunks), MediaTime::Zero(),
                                          MediaTime::Infinite(), &offset));
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(init_status_);
  EXPECT_TRUE(init_status_->is_ok());
  ASSERT_EQ(host_.ranges_.size(), 1u);
  EXPECT_EQ(host_.ranges_[0], (BufferedRange{0, 100'000}));
}

// Elementary streams carry no timestamps: each parsed batch starts at 0 and moves the offset on,
// so the appended pieces follow each other.
TEST_F(MediaSourceDemuxerTest, ElementaryAudioIsTimedByTheOffset) {
  struct Case {
    const char* type;
    const char* file;
    const char* args;
  } cases[] = {
      {"audio/mpeg", "a.mp3", "-f lavfi -i sine=sample_rate=44100:duration=2 -c:a libmp3lame"},
      {"audio/aac", "a.aac", "-f lavfi -i sine=sample_rate=44100:duration=2 -c:a aac -f adts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    testing::RecordingMediaLog log;
    Host host;
    std::optional<MediaStatus> init;
    // Each case gets its own demuxer, since no source can be added once initialisation is done.
    // log, host and init are declared first so that they outlive it.
    MediaSourceDemuxer demuxer(nullptr, nullptr, nullptr, &log);
    demuxer.Initialize(&host, base::BindOnce([](std::optional<MediaStatus>* o, MediaStatus s) {
      *o = s;
    }, &init));
    ASSERT_EQ(demuxer.AddSourceWithCodecs("s", c.type, ""), AddSourceStatus::kOk);
    EXPECT_TRUE(demuxer.GetSourceGenerateTimestampsFlag("s"));
    std::string bytes;
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(File(c.file, c.args)), &bytes));
    MediaTime offset;
    // Pieces of 3000 bytes don't line up with audio frames, so frames are split across appends.
    // offset is kept over the loop because each run moves it on by what it parsed.
    for (size_t pos = 0; pos < bytes.size(); pos += 3000) {
      const size_t n = std::min<size_t>(3000, bytes.size() - pos);
      ASSERT_TRUE(demuxer.AppendToSourceParseBuffer(
          "s", reinterpret_cast<const uint8_t*>(bytes.data()) + pos, n));
      ASSERT_NE(demuxer.RunSourceSegmentParser("s", MediaTime::Zero(), MediaTime::Infinite(),
                                               &offset),
                ParseStatus::kFailed) << ::testing::PrintToString(log.lines);
    }
    base::RunLoop().RunUntilIdle();
    ASSERT_TRUE(init && init->is_ok());
    const TimeRangeList ranges = demuxer.GetSourceBufferedRanges("s");
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges.start(0), 0);
    // The range ends exactly where the offset stands. The bounds on the offset are loose, as the
    // encoders work in whole frames, 1152 samples for MP3 and 1024 for AAC, and pad the 2 s tone.
    EXPECT_EQ(ranges.end(0), offset.InMicroseconds());
    EXPECT_GT(offset, MediaTime::Microseconds(1'900'000));
    EXPECT_LT(offset, MediaTime::Microseconds(2'200'000));
  }
}

// A type change lets the next initialisation segment bring another codec to the same stream.
TEST_F(MediaSourceDemuxerTest, TypeChangeAcceptsANewCodec) {
  ASSERT_EQ(demuxer_.AddSourceWithCodecs("a", "audio/webm", "opus"), AddSourceStatus::kOk);
  AppendFile("a", File("a.webm", "-f lavfi -i sine=sample_rate=48000:duration=1 -c:a libopus"),
             4096, 3);
  ASSERT_TRUE(init_status_ && init_status_->is_ok());
  demuxer_.ChangeSourceType("a", "audio/mp4", "mp4a.40.2");
  // The flags make a fragmented file: empty_moov puts a moov without samples at the front, which
  // serves as the initialisation segment, and the samples follow in moof fragments.
  const std::string mp4 = File("a.mp4", "-f lavfi -i sine=sample_rate=44100:duration=1 -c:a aac "
                                        "-movflags frag_keyframe+empty_moov+default_base_moof");
  std::string bytes;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(mp4), &bytes));
  // Starting the offset at one second places the MP4 audio behind the second of WebM audio already
  // there. The highest timestamp then passes 1.9 s, which the first file alone can't reach.
  MediaTime offset = MediaTime::Seconds(1);
  ASSERT_TRUE(demuxer_.AppendToSourceParseBuffer(
      "a", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ParseStatus status;
  do {
    status = demuxer_.RunSourceSegmentParser("a", MediaTime::Zero(), MediaTime::Infinite(), &offset);
  } while (status == ParseStatus::kSuccessHasMoreData);
  ASSERT_NE(status, ParseStatus::kFailed) << ::testing::PrintToString(log_.lines);
  ASSERT_EQ(demuxer_.GetAllDemuxerStreams().size(), 1u);
  EXPECT_GT(demuxer_.GetSourceHighestTimestamp("a"), MediaTime::Milliseconds(1900));
}

TEST(ExpectedCodecsTest, ImpliedCodecsOnlyWithoutACodecList) {
  // An empty list gives the implied codec, a given list comes back as it is, and "video/webm"
  // implies none, so its answer stays empty.
  EXPECT_EQ(ExpectedCodecsFor("audio/aac", ""), "aac");
  EXPECT_EQ(ExpectedCodecsFor("audio/mpeg", ""), "mp3");
  EXPECT_EQ(ExpectedCodecsFor("audio/mpeg", "mp3"), "mp3");
  EXPECT_EQ(ExpectedCodecsFor("video/webm", ""), "");
}

TEST_F(MediaSourceDemuxerTest, DurationConversions) {
  struct Case {
    double seconds;
    int64_t us;
    double reads_back;
  } cases[] = {
      {1e300, 0x7ffffffffffffffe, 1e300},
      {0.0000001, 1, 0.0000001},
      {2.5, 2'500'000, 2.5},
      {INFINITY, 0x7fffffffffffffff, INFINITY},
  };
  EXPECT_TRUE(std::isnan(demuxer_.GetMediaSourceDuration()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    demuxer_.SetMediaSourceDuration(c.seconds);
    EXPECT_EQ(demuxer_.duration().InMicroseconds(), c.us);
    EXPECT_EQ(demuxer_.GetMediaSourceDuration(), c.reads_back);
    EXPECT_EQ(host_.durations_.back(), c.us);
  }
  // The current value again (infinity here) changes nothing and tells nobody.
  const size_t reports = host_.durations_.size();
  demuxer_.SetMediaSourceDuration(INFINITY);
  EXPECT_EQ(host_.durations_.size(), reports);
}

TEST_F(MediaSourceDemuxerTest, AppendsAfterStopAndRemovalAtTheDuration) {
  ASSERT_EQ(demuxer_.AddSourceWithCodecs("a", "audio/webm", "opus"), AddSourceStatus::kOk);
  const std::string path = File("a.webm", "-f lavfi -i sine=sample_rate=48000:duration=2 -c:a libopus");
  AppendFile("a", path, 65536, 2);
  ASSERT_EQ(demuxer_.GetSourceBufferedRanges("a").size(), 1u);
  demuxer_.SetMediaSourceDuration(1.5);
  // The count is taken after the duration change, so an update from that isn't included. Removal
  // from 1.5 s starts at the duration and sends nothing; from 1.0 s it sends one update.
  const int updates = host_.range_updates_;
  demuxer_.RemoveSourceRange("a", MediaTime::Microseconds(1'500'000), MediaTime::Infinite());
  EXPECT_EQ(host_.range_updates_, updates);
  demuxer_.RemoveSourceRange("a", MediaTime::Microseconds(1'000'000), MediaTime::Infinite());
  EXPECT_EQ(host_.range_updates_, updates + 1);
  EXPECT_LT(demuxer_.GetSourceBufferedRanges("a").end(0), 1'100'000);

  // After Stop bytes are still accepted, even an empty append, but a parser run fails, and the
  // host hears of no error.
  demuxer_.Stop();
  uint8_t byte = 0;
  EXPECT_TRUE(demuxer_.AppendToSourceParseBuffer("a", &byte, 0));
  EXPECT_TRUE(demuxer_.AppendToSourceParseBuffer("a", &byte, 1));
  MediaTime offset;
  EXPECT_EQ(demuxer_.RunSourceSegmentParser("a", MediaTime::Zero(), MediaTime::Infinite(), &offset),
            ParseStatus::kFailed);
  EXPECT_TRUE(host_.errors_.empty());
  EXPECT_FALSE(demuxer_.EvictSourceFrames("nobody", MediaTime::Zero(), 10));
}

TEST_F(MediaSourceDemuxerTest, ParseErrorFailsLaterRunsWithoutProgress) {
  ASSERT_EQ(demuxer_.AddSourceWithCodecs("a", "audio/webm", "opus"), AddSourceStatus::kOk);
  // Bytes of 0xff can't start a WebM file, so the first run fails and initialisation ends with an
  // error instead of staying pending.
  const std::vector<uint8_t> junk(64, 0xff);
  ASSERT_TRUE(demuxer_.AppendToSourceParseBuffer("a", junk.data(), junk.size()));
  MediaTime offset;
  EXPECT_EQ(demuxer_.RunSourceSegmentParser("a", MediaTime::Zero(), MediaTime::Infinite(), &offset),
            ParseStatus::kFailed);
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(init_status_);
  EXPECT_EQ(init_status_->code(), 16);
  // Nothing new is appended from here on: the error sticks, and the later run fails without a
  // progress callback or a range update.
  const int progress = progress_;
  EXPECT_EQ(demuxer_.RunSourceSegmentParser("a", MediaTime::Zero(), MediaTime::Infinite(), &offset),
            ParseStatus::kFailed);
  EXPECT_EQ(progress_, progress);
  EXPECT_EQ(host_.range_updates_, 0);
}

TEST_F(MediaSourceDemuxerTest, PendingSeekCompletesWhenNoSourceWaits) {
  ASSERT_EQ(demuxer_.AddSourceWithCodecs("a", "audio/webm", "opus"), AddSourceStatus::kOk);
  ASSERT_EQ(demuxer_.AddSourceWithCodecs("v", "video/webm", "vp9"), AddSourceStatus::kOk);
  const std::string audio = File("a.webm", "-f lavfi -i sine=sample_rate=48000:duration=8 -c:a libopus");
  // -g 10 at 10 frames a second gives a key frame at least every second, so there is one close to
  // the seek target of 5 s.
  const std::string video = File(
      "v.webm", "-f lavfi -i testsrc=size=64x48:rate=10:duration=8 -c:v libvpx-vp9 -g 10 -deadline realtime");
  std::string a, v;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(audio), &a));
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(video), &v));
  MediaTime offset;
  // Appends bytes [from, to) and parses until a run stops reporting more data. Both sources share
  // offset, and a failed assertion leaves just the lambda.
  auto append = [&](const std::string& id, const std::string& bytes, size_t from, size_t to) {
    ASSERT_TRUE(demuxer_.AppendToSourceParseBuffer(
        id, reinterpret_cast<const uint8_t*>(bytes.data()) + from, to - from));
    ParseStatus s;
    do {
      s = demuxer_.RunSourceSegmentParser(id, MediaTime::Zero(), MediaTime::Infinite(), &offset);
    } while (s == ParseStatus::kSuccessHasMoreData);
    ASSERT_NE(s, ParseStatus::kFailed);
  };
  // Both sources initialise from their first bytes; only then does initialisation complete.
  append("a", a, 0, a.size() / 8);
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(init_status_);
  append("v", v, 0, v.size() / 8);
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(init_status_);
  EXPECT_TRUE(init_status_->is_ok());
  // The first initialisation segment to report a duration sets it.
  EXPECT_GT(demuxer_.duration(), MediaTime::Seconds(7));

  std::optional<MediaStatus> seek;
  // So far each source holds about an eighth of its 8 s, roughly one second, so 5 s is not
  // buffered and the seek has to wait for both.
  demuxer_.StartWaitingForSeek(5'000'000);
  demuxer_.Seek(5'000'000, base::BindOnce(
                               [](std::optional<MediaStatus>* out, MediaStatus s) { *out = s; },
                               &seek));
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(seek);
  append("a", a, a.size() / 8, a.size());
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(seek) << "the video source still waits";
  append("v", v, v.size() / 8, v.size());
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(seek);
  EXPECT_TRUE(seek->is_ok());

  // Two sources: the first audio and the first video stream are enabled, listed in that order.
  const auto streams = demuxer_.GetAllDemuxerStreams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0]->GetStreamType(), StreamType::kAudio);
  EXPECT_EQ(streams[1]->GetStreamType(), StreamType::kVideo);
  EXPECT_GT(demuxer_.GetDemuxerMemoryUsage(), 0u);

  // A removed source's streams stay alive for readers but are no longer listed.
  MediaSourceStream* removed = streams[1];
  demuxer_.RemoveSource("v");
  EXPECT_EQ(demuxer_.GetAllDemuxerStreams().size(), 1u);
  EXPECT_EQ(removed->GetStreamType(), StreamType::kVideo);
  EXPECT_GT(removed->GetBufferedBytes(), 0u);
}

// ffprobe's packets of one stream, by decode timestamp in microseconds.
struct ProbePacket {
  int64_t pts, duration;
  bool key;
  size_t size;
};
struct ProbeStream {
  std::string codec;
  std::map<int64_t, ProbePacket> packets;
};
// By codec type ("audio", "video").
std::map<std::string, ProbeStream> ProbePackets(const std::string& path) {
  const auto streams =
      ProbeRecords("-show_entries stream=index,time_base,codec_type,codec_name '" + path + "'");
  const auto packets = ProbeRecords(
      "-show_entries packet=stream_index,pts,dts,duration,flags,size '" + path + "'");
  // Works in 128 bits, as ticks times 1'000'000 can overflow 64, and truncates: 1'024 ticks at
  // 44'100 give 23'219 us, not 23'220.
  auto us = [](int64_t ticks, int64_t scale) {
    return static_cast<int64_t>(static_cast<__int128>(ticks) * 1000000 / scale);
  };
  std::map<std::string, ProbeStream> out;
  for (const auto& stream : streams) out[stream.at("codec_type")].codec = stream.at("codec_name");
  for (const auto& packet : packets) {
    const int stream = std::stoi(packet.at("stream_index"));
    const std::string base = streams.at(stream).at("time_base");
    // Takes the part after the slash, 15360 from "1/15360", so a numerator of 1 is assumed.
    const int64_t scale = std::stoll(base.substr(base.find('/') + 1));
    const std::string dts = packet.at("dts") == "N/A" ? packet.at("pts") : packet.at("dts");
    ProbePacket p{us(std::stoll(packet.at("pts")), scale), us(std::stoll(packet.at("duration")), scale),
                  packet.at("flags")[0] == 'K', std::stoul(packet.at("size"))};
    out[streams.at(stream).at("codec_type")].packets[us(std::stoll(dts), scale)] = p;
  }
  return out;
}

// Reads a stream to its end from time 0.
std::vector<std::shared_ptr<ParsedMediaBuffer>> ReadAll(MediaSourceStream* stream) {
  std::vector<std::shared_ptr<ParsedMediaBuffer>> frames;
  bool done = false;
  while (!done) {
    // got stays empty if the read is still pending once the loop is idle. That and a failed read,
    // whose buffers are cleared, both end the function early, so the caller sees too few frames
    // instead of a hang.
    std::optional<std::vector<EncodedBufferRef>> got;
    stream->Read(16, base::BindOnce(
                         [](std::optional<std::vector<EncodedBufferRef>>* out,
                            DemuxedReadStatus status, std::vector<EncodedBufferRef> buffers) {
                           if (status != DemuxedReadStatus::kReadOk) buffers.clear();
                           *out = std::move(buffers);
                         },
                         &got));
    base::RunLoop().RunUntilIdle();
    if (!got || got->empty()) break;
    for (const EncodedBufferRef& b : *got) {
      if (b->end_of_stream()) {
        done = true;
        break;
      }
      frames.push_back(std::dynamic_pointer_cast<ParsedMediaBuffer>(b));
    }
  }
  return frames;
}

// Compares one loaded demuxer with ffprobe's view of the file at path. The mp4 flag picks the
// rules for durations, sizes and the time shift. The whole file must have been appended, since the
// end of stream is marked first.
void ExpectReadBackLikeProbe(MediaSourceDemuxer& demuxer, const std::string& id,
                             const std::string& path, bool mp4) {
  const auto probe = ProbePackets(path);
  // ReadAll stops at an end marker, so the end of stream is marked before frames are read.
  demuxer.MarkEndOfStream(MediaStatus());
  std::optional<MediaStatus> seek;
  demuxer.Seek(0, base::BindOnce([](std::optional<MediaStatus>* o, MediaStatus s) { *o = s; }, &seek));
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(seek);
  const auto streams = demuxer.GetAllDemuxerStreams();
  ASSERT_EQ(streams.size(), probe.size());
  TimeRangeList intersection;
  AddTimeRange(intersection, 0, MediaTime::kMaxUs);
  for (MediaSourceStream* stream : streams) {
    const bool audio = stream->GetStreamType() == StreamType::kAudio;
    SCOPED_TRACE(audio ? "audio" : "video");
    const auto& packets = probe.at(audio ? "audio" : "video").packets;
    const auto frames = ReadAll(stream);
    ASSERT_EQ(frames.size(), packets.size());
    // ffprobe shows WebM Opus shifted back by the codec delay (6.5 ms, written as 7 ms); the
    // stream keeps the container's own timestamps.
    int64_t shift = 0;
    if (!mp4 && audio) {
      shift = frames.front()->timestamp().InMicroseconds() - packets.begin()->second.pts;
      EXPECT_GE(shift, 0);
      EXPECT_LE(shift, 7000);
    }
    // The map's order makes this the ascending decode order, so entry i + 1 is the decode time
    // that ends sample i.
    std::vector<int64_t> probe_dts;
    for (const auto& [dts, p] : packets) probe_dts.push_back(dts);
    for (size_t i = 0; i < frames.size(); ++i) {
      const ParsedMediaBuffer& f = *frames[i];
      const int64_t dts = f.decode_timestamp().InMicroseconds() - shift;
      ASSERT_TRUE(packets.count(dts)) << dts;
      const ProbePacket& p = packets.at(dts);
      EXPECT_EQ(f.timestamp().InMicroseconds() - shift, p.pts) << dts;
      // An MP4 sample lasts until the next one's decode time, which ffprobe does not show where
      // the muxer left a gap; the last sample may be cut to the track's end. (Both decode times
      // are truncated to microseconds: their difference may be 1 us off.) A WebM block without a
      // duration lasts until the next block, on the file's 1 ms clock, where ffprobe counts samples.
      if (i + 1 < frames.size()) {
        // At 30 frames a second the truncated decode times run 33'333, 66'666, 100'000, so
        // neighbours differ by 33'333 or 33'334, hence the tolerance of 1 us.
        const int64_t expected = mp4 ? probe_dts[i + 1] - probe_dts[i] : p.duration;
        EXPECT_NEAR(f.duration().InMicroseconds(), expected, mp4 ? 1 : 1000) << dts;
      }
      EXPECT_EQ(f.is_key_frame(), p.key) << dts;
      if (mp4 && audio) {
        EXPECT_EQ(f.size(), p.size + 7) << dts;  // an ADTS header each
      } else if (mp4 && p.key) {
        EXPECT_GT(f.size(), p.size) << dts;  // the parameter sets of the configuration
      } else {
        EXPECT_EQ(f.size(), p.size) << dts;
      }
    }
    intersection = IntersectTimeRanges(intersection, stream->GetBufferedRanges(demuxer.duration()));
  }
  // The source's own ranges are read after the end mark is taken back and must equal the overlap
  // of its streams: video to 4'000'000 and audio to 3'980'000 would give 3'980'000.
  demuxer.UnmarkEndOfStream();
  EXPECT_EQ(demuxer.GetSourceBufferedRanges(id), intersection);
}

TEST_F(MediaSourceDemuxerTest, FragmentedMp4ReadsBackLikeProbe) {
  // -bf 2 allows B frames, so presentation and decode order can differ. -g 15 at 30 frames a
  // second gives a key frame at least every half second, and frag_keyframe starts a new fragment
  // at each.
  const std::string path = File(
      "av.mp4",
      "-f lavfi -i testsrc=size=96x64:rate=30:duration=4 -f lavfi -i sine=sample_rate=44100:duration=4 "
      "-c:v libx264 -g 15 -bf 2 -c:a aac -movflags frag_keyframe+empty_moov+default_base_moof");
  ASSERT_EQ(demuxer_.AddSourceWithCodecs("s", "video/mp4", "avc1.64000b,mp4a.40.2"),
            AddSourceStatus::kOk);
  AppendFile("s", path, 9000, 7);
  ASSERT_TRUE(init_status_ && init_status_->is_ok());
  ExpectReadBackLikeProbe(demuxer_, "s", path, true);
}

TEST_F(MediaSourceDemuxerTest, WebmReadsBackLikeProbe) {
  const std::string path = File(
      "av.webm",
      "-f lavfi -i testsrc=size=96x64:rate=25:duration=3 -f lavfi -i sine=sample_rate=48000:duration=3 "
      "-c:v libvpx-vp9 -deadline realtime -g 10 -c:a libopus");
  ASSERT_EQ(demuxer_.AddSourceWithCodecs("s", "video/webm", "vp9,opus"), AddSourceStatus::kOk);
  AppendFile("s", path, 9000, 11);
  ASSERT_TRUE(init_status_ && init_status_->is_ok());
  // False selects the WebM rules: sizes equal to ffprobe's, durations within 1 ms and an audio
  // shift of up to 7 ms.
  ExpectReadBackLikeProbe(demuxer_, "s", path, false);
}

// The codecs parameter a page would give for the file's streams.
std::string CodecsOf(const std::map<std::string, ProbeStream>& probe) {
  // One string stands for each codec, so the profile and level in it needn't be the file's own;
  // the table's patterns for H.264, HEVC, VP9 and AV1 accept any tail after the first dot.
  static const std::map<std::string, std::string> kNames = {
      {"h264", "avc1.64001f"}, {"hevc", "hvc1.1.6.L93.B0"}, {"vp8", "vp8"},
      {"vp9", "vp09.00.10.08"}, {"av1", "av01.0.04M.08"},   {"aac", "mp4a.40.2"},
      {"opus", "opus"},         {"vorbis", "vorbis"},       {"flac", "flac"}};
  std::string out;
  // The map lists "audio" before "video", giving for instance "mp4a.40.2,avc1.64001f". A codec
  // missing from kNames makes the whole result empty, even if the other streams are known.
  for (const auto& [type, stream] : probe) {
    auto it = kNames.find(stream.codec);
    if (it == kNames.end()) return {};
    out += (out.empty() ? "" : ",") + it->second;
  }
  return out;
}

// Every MP4 and WebM file of the directory named by BRONTILE_MSE_CORPUS; other files are ignored.
TEST_F(MediaSourceDemuxerTest, CorpusReadsBackLikeProbe) {
  const char* dir = std::getenv("BRONTILE_MSE_CORPUS");
  if (!dir || !*dir) GTEST_SKIP() << "BRONTILE_MSE_CORPUS is not set";
  int files = 0;
  uint32_t seed = 1;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".mp4" && ext != ".webm")) continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    const bool mp4 = ext == ".mp4";
    const auto probe = ProbePackets(path);
    const std::string codecs = CodecsOf(probe);
    // A file with a codec that CodecsOf doesn't know is passed over, not failed, and isn't counted
    // in files.
    if (codecs.empty()) continue;
    const std::string type =
        std::string(probe.contains("video") ? "video/" : "audio/") + (mp4 ? "mp4" : "webm");
    testing::RecordingMediaLog log;
    Host host;
    std::optional<MediaStatus> init;
    MediaSourceDemuxer demuxer(nullptr, nullptr, nullptr, &log);
    demuxer.Initialize(&host, base::BindOnce([](std::optional<MediaStatus>* o, MediaStatus s) {
      *o = s;
    }, &init));
    ASSERT_EQ(demuxer.AddSourceWithCodecs("s", type, codecs), AddSourceStatus::kOk) << codecs;
    std::string contents;
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(path), &contents));
    // Each file gets another seed. The directory order is unspecified, so the seed that a given
    // file gets can differ between file systems.
    media::testing::RandomPieces pieces(seed++, 65536);
    MediaTime offset;
    for (size_t pos = 0; pos < contents.size();) {
      const size_t n = std::min(pieces(), contents.size() - pos);
      ASSERT_TRUE(demuxer.AppendToSourceParseBuffer(
          "s", reinterpret_cast<const uint8_t*>(contents.data()) + pos, n));
      ParseStatus status;
      do {
        status = demuxer.RunSourceSegmentParser("s", MediaTime::Zero(), MediaTime::Infinite(),
                                                &offset);
      } while (status == ParseStatus::kSuccessHasMoreData);
      ASSERT_NE(status, ParseStatus::kFailed);
      pos += n;
    }
    base::RunLoop().RunUntilIdle();
    ASSERT_TRUE(init && init->is_ok());
    ExpectReadBackLikeProbe(demuxer, "s", path, mp4);
    ++files;
  }
  // A directory without one usable file fails the test, so a run that compared nothing can't pass
  // as success.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace media
