// Fragmented files made by ffmpeg, walked box by box with the track-run iterator, agree with
// what ffprobe reads from them.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <tuple>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "media/parsers/mp4/aac.h"
#include "media/parsers/mp4/boxes.h"
#include "media/parsers/mp4/mp4_stream_parser.h"
#include "media/parsers/mp4/track_run_iterator.h"
#include "media/tests/mp4_test_util.h"
#include "media/tests/stream_parser_test_util.h"

namespace media::mp4 {
namespace {

using testing::Bytes;

using media::testing::Capture;
using media::testing::ProbeRecords;

// One sample as the iterator reports it. `offset` counts from the start of the file, not of the
// fragment, so it can index the file's bytes directly and be compared with ffprobe's `pos`.
// `decrypt_config` stays null for a clear sample.
struct Sample {
  int64_t offset = 0;
  int32_t size = 0;
  MediaTime pts, dts, duration;
  bool key = false;
  std::shared_ptr<SampleDecryptConfig> decrypt_config;
  // For the last sample of its track in a fragment: the duration the fragment's boxes give it
  // (the run's own, else the fragment header's default, else the movie's), in the track's ticks.
  std::optional<int64_t> written_duration;
};

struct WalkedFile {
  Mp4Movie movie;
  std::map<uint32_t, std::vector<Sample>> samples;  // by track id, in file order
};

// Reads every top-level box of a whole file: the movie, then each fragment's samples.
::testing::AssertionResult Walk(const Bytes& file, WalkedFile* out, MediaEventLog* log) {
  // Null until a moov has been read; the `have_movie` check keeps a moof that comes first from
  // dereferencing it.
  std::unique_ptr<TrackRunIterator> iterator;
  size_t pos = 0;
  bool have_movie = false;
  while (pos < file.size()) {
    Mp4ParseResult result;
    // `result` is not consulted: the whole file is in memory, so there is nothing to wait for and
    // a null reader is a failure whatever its cause.
    auto reader = Mp4BoxReader::ReadTopLevelBox(file.data() + pos, file.size() - pos, log, &result);
    if (!reader) return ::testing::AssertionFailure() << "box at " << pos;
    if (reader->type() == MakeFourCc("moov")) {
      if (!out->movie.Parse(reader.get())) return ::testing::AssertionFailure() << "moov";
      // The iterator is given the address of `out->movie`, so the movie has to be parsed before
      // this and stay in place while fragments are walked. The iterator itself ends with this
      // function.
      iterator = std::make_unique<TrackRunIterator>(&out->movie, log);
      have_movie = true;
    } else if (reader->type() == MakeFourCc("moof")) {
      if (!have_movie) return ::testing::AssertionFailure() << "moof before moov";
      Mp4MovieFragment moof;
      if (!moof.Parse(reader.get())) return ::testing::AssertionFailure() << "moof at " << pos;
      // Init receives the moof's position in the file, while the offsets the iterator returns
      // count from that moof. That is why `pos` is added back to them below, also for files whose
      // boxes hold absolute offsets.
      if (!iterator->Init(moof, static_cast<int64_t>(pos)))
        return ::testing::AssertionFailure() << "runs of the moof at " << pos;
      for (; iterator->IsRunValid(); iterator->AdvanceRun()) {
        // The auxiliary information holds per-sample encryption data, so it has to be cached
        // before the run's samples are visited and their decryption records built.
        if (iterator->AuxInfoNeedsToBeCached()) {
          const int64_t at = static_cast<int64_t>(pos) + iterator->aux_info_offset();
          // The sign is tested first, because a negative offset cast to size_t would become a huge
          // number and the range check would lose its meaning.
          if (at < 0 || static_cast<size_t>(at) + iterator->aux_info_size() > file.size() ||
              !iterator->CacheAuxInfo(file.data() + at, iterator->aux_info_size()))
            return ::testing::AssertionFailure() << "aux info of the moof at " << pos;
        }
        for (; iterator->IsSampleValid(); iterator->AdvanceSample()) {
          Sample s;
          s.offset = static_cast<int64_t>(pos) + iterator->sample_offset();
          s.size = iterator->sample_size();
          // An absent time becomes NoTime, so the walk goes on and the gap shows up later as a
          // mismatch with ffprobe's value.
          s.pts = iterator->composition_timestamp().value_or(MediaTime::NoTime());
          s.dts = iterator->decode_timestamp().value_or(MediaTime::NoTime());
          s.duration = iterator->duration().value_or(MediaTime::NoTime());
          s.key = iterator->is_keyframe();
          if (iterator->is_encrypted()) {
            s.decrypt_config = iterator->BuildSampleDecryptConfig();
            // An encrypted sample without a record ends the walk; otherwise a null
            // `decrypt_config` would make it look like a clear sample.
            if (!s.decrypt_config) return ::testing::AssertionFailure() << "decryption record";
          }
          out->samples[iterator->track_id()].push_back(s);
        }
      }
      // This pass has to follow the run loop and precede the next moof: only then is
      // `samples.back()` the last sample this fragment gave the track.
      for (const Mp4TrackFragment& traf : moof.tracks) {
        std::vector<Sample>& samples = out->samples[traf.header.track_id];
        // A track fragment without runs contributes no sample, so the last one in the list would
        // belong to an earlier fragment and must keep its own value.
        if (traf.runs.empty() || samples.empty()) continue;
        const Mp4TrackRunBox& run = traf.runs.back();
        // The lookup goes from the most specific source to the most general and stops at the first
        // that has a value. With run durations {512, 512, 256} the result is 256, whatever the
        // defaults say. If no source matches, it stays empty and the written duration is not
        // checked.
        std::optional<int64_t> written;
        if (!run.sample_durations.empty())
          written = run.sample_durations.back();
        else if (traf.header.default_sample_duration)
          written = *traf.header.default_sample_duration;
        else
          for (const Mp4TrackExtends& trex : out->movie.extends.tracks)
            if (trex.track_id == traf.header.track_id) written = trex.default_sample_duration;
        samples.back().written_duration = written;
      }
    }
    // Boxes other than moov and moof are stepped over whole. Media data is among them, since
    // samples are found through their offsets and not by reading mdat.
    pos += reader->box_size();
  }
  return ::testing::AssertionSuccess();
}

MediaTime Ticks(int64_t ticks, uint32_t timescale) {
  return MediaTime::Microseconds(static_cast<int64_t>(static_cast<__int128>(ticks) * 1000000 /
                                                      timescale));
}

// The profile names ffprobe gives for the profiles we read.
std::string ProfileText(VideoCodecProfile profile) {
  // "Main" and "High" are names shared by several codecs, so this text identifies a profile only
  // together with the codec, which the caller compares separately. The "?" of the default case
  // makes an unlisted profile fail the comparison.
  switch (profile) {
    case VideoCodecProfile::kH264Baseline: return "Constrained Baseline";
    case VideoCodecProfile::kH264Main: return "Main";
    case VideoCodecProfile::kH264High: return "High";
    case VideoCodecProfile::kH264High444Predictive: return "High 4:4:4 Predictive";
    case VideoCodecProfile::kHevcMain: return "Main";
    case VideoCodecProfile::kHevcMain10: return "Main 10";
    case VideoCodecProfile::kHevcRext: return "Rext";
    case VideoCodecProfile::kVp9Profile0: return "Profile 0";
    case VideoCodecProfile::kVp9Profile1: return "Profile 1";
    case VideoCodecProfile::kVp9Profile2: return "Profile 2";
    case VideoCodecProfile::kVp9Profile3: return "Profile 3";
    case VideoCodecProfile::kAv1Main: return "Main";
    case VideoCodecProfile::kAv1High: return "High";
    case VideoCodecProfile::kAv1Pro: return "Professional";
    default: return "?";
  }
}

// Checks the walk of `path` against ffprobe: every packet's bytes, times and key flag, each
// duration as the step to the track's next decode time (the last sample of a fragment: the
// duration the muxer wrote, which need not reach the next fragment), and each video entry's
// codec, profile and size.
void ExpectAgreesWithProbe(const std::string& path) {
  SCOPED_TRACE(path);
  std::string contents;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(path), &contents));
  const Bytes file(contents.begin(), contents.end());
  testing::MessageLog log;
  WalkedFile walked;
  ASSERT_TRUE(Walk(file, &walked, &log)) << ::testing::PrintToString(log.messages);

  // Each record is a map from ffprobe's field names to their text, which is why numbers are turned
  // into strings for comparison or parsed with stoi and stoll.
  const auto streams = ProbeRecords("-show_entries stream=index,codec_name,profile,width,height "
                                    "'" + path + "'");
  // ffprobe's stream index is used below as an index into `movie.tracks`, so the counts have to
  // agree before anything is looked up.
  ASSERT_EQ(streams.size(), walked.movie.tracks.size());
  // Parsing a well-formed file must not log anything, even where the parser would recover.
  EXPECT_TRUE(log.messages.empty()) << ::testing::PrintToString(log.messages);
  const auto packets = ProbeRecords(
      "-show_entries packet=stream_index,pts,dts,flags,size,pos,data_hash -show_data_hash crc32 "
      "'" + path + "'");
  // Groups the packets by track while keeping ffprobe's order within each. The map stores pointers
  // into `packets`, which therefore must not be changed or destroyed while `probed` is in use.
  std::map<uint32_t, std::vector<const std::map<std::string, std::string>*>> probed;
  for (const auto& packet : packets) {
    const Mp4Track& track = walked.movie.tracks.at(std::stoi(packet.at("stream_index")));
    probed[track.header.track_id].push_back(&packet);
  }

  for (size_t index = 0; index < walked.movie.tracks.size(); ++index) {
    const Mp4Track& track = walked.movie.tracks[index];
    const uint32_t id = track.header.track_id;
    const uint32_t timescale = track.media.header.timescale;
    SCOPED_TRACE(absl::StrFormat("track %u", id));
    const auto& stream = streams[index];
    if (track.media.handler.track_kind == Mp4HandlerBox::kVideo) {
      const auto& entries = track.media.information.sample_table.description.video_entries;
      ASSERT_FALSE(entries.empty());
      const Mp4VisualSampleEntry& entry = entries[0];
      const std::map<std::string, VideoCodec> codecs = {{"h264", VideoCodec::kH264},
                                                        {"hevc", VideoCodec::kHevc},
                                                        {"vp9", VideoCodec::kVp9},
                                                        {"av1", VideoCodec::kAv1}};
      // `at` throws for a codec name outside the map, so a file with another video codec fails
      // here instead of being passed over.
      EXPECT_EQ(entry.video_codec, codecs.at(stream.at("codec_name")));
      EXPECT_EQ(ProfileText(entry.video_profile), stream.at("profile"));
      EXPECT_EQ(std::to_string(entry.width), stream.at("width"));
      EXPECT_EQ(std::to_string(entry.height), stream.at("height"));
    }
    const std::vector<Sample>& ours = walked.samples[id];
    const auto& theirs = probed[id];
    // The counts must match before samples and packets are paired by index; the loop relies on it
    // for `theirs[i]`.
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      SCOPED_TRACE(absl::StrFormat("sample %u", i));
      const auto& packet = *theirs[i];
      const Sample& s = ours[i];
      EXPECT_EQ(std::to_string(s.offset), packet.at("pos"));
      // This stops the test on a difference, so that the checksum below is not taken over a length
      // already known to be wrong.
      ASSERT_EQ(std::to_string(s.size), packet.at("size"));
      const uLong crc = crc32(0, file.data() + s.offset, s.size);
      EXPECT_EQ(absl::StrFormat("CRC32:%08x", crc), packet.at("data_hash"));
      EXPECT_EQ(s.pts, Ticks(std::stoll(packet.at("pts")), timescale));
      EXPECT_EQ(s.dts, Ticks(std::stoll(packet.at("dts")), timescale));
      // ffprobe's flags text starts with 'K' for a key packet.
      EXPECT_EQ(s.key, packet.at("flags")[0] == 'K');
      // A written duration exists only for the last sample of a fragment and takes precedence.
      // Other samples must last until the next decode time: with dts 512 and 1024 the expected
      // duration is 512 ticks. A final sample with neither a written value nor a successor has its
      // duration left unchecked.
      if (s.written_duration) {
        EXPECT_EQ(s.duration, Ticks(*s.written_duration, timescale));
      } else if (i + 1 < ours.size()) {
        const int64_t step = std::stoll(theirs[i + 1]->at("dts")) - std::stoll(packet.at("dts"));
        EXPECT_EQ(s.duration, Ticks(step, timescale));
      }
    }
  }
}

// Gives each test its own temporary directory, which the ScopedTempDir member removes with the
// fixture, and a way to have ffmpeg write a file into it.
class Mp4FfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }

  // Runs ffmpeg through the shell and returns the output's path. The path is quoted but `args`
  // goes in as it is, so arguments with special characters need their own quoting. ASSERT macros
  // return void and cannot be used here, so a failed command is recorded and the path still
  // returned; the caller then stops when it tries to read the file.
  std::string Make(const std::string& name, const std::string& args) {
    const std::string path = (dir_.GetPath() / name).value();
    const std::string command =
        "SVT_LOG=1 ffmpeg -nostdin -v error -y " + args + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }

  base::ScopedTempDir dir_;
};

// The sources end in a space and the fragment flags begin with one, so the pieces can be joined
// without separators. They are character arrays, so the first operand of a sum has to be wrapped
// in std::string.
constexpr char kVideoSource[] = "-f lavfi -i testsrc=size=96x64:rate=25 ";
constexpr char kAudioSource[] = "-f lavfi -i sine=frequency=440:sample_rate=44100 ";
// A new fragment starts at each video key frame, the moov comes first and holds no samples, and
// data offsets count from the moof. The text ends inside the flag list, so a caller can append
// another flag such as +delay_moov.
constexpr char kFragments[] = " -movflags +frag_keyframe+empty_moov+default_base_moof";

// B-frames make presentation order differ from decode order, so pts and dts are checked as
// separate values. With a key frame at least every 12 frames, the 50 frames spread over several
// fragments, each with a video and an audio track to keep apart.
TEST_F(Mp4FfmpegTest, H264WithBFramesAndAac) {
  ExpectAgreesWithProbe(Make("h264.mp4", std::string(kVideoSource) + kAudioSource +
                                             "-t 2 -c:v libx264 -bf 3 -g 12 -c:a aac" +
                                             kFragments));
}

// Leaves out default_base_moof, so the fragments carry base offsets counted from the start of the
// file. It exercises the file position that Walk passes to the iterator's Init; with the other
// flags, offsets relative to the moof would do.
TEST_F(Mp4FfmpegTest, H264WithAbsoluteBaseOffsets) {
  ExpectAgreesWithProbe(Make("h264_abs.mp4",
                             std::string(kVideoSource) + kAudioSource +
                                 "-t 1 -pix_fmt yuv420p -c:v libx264 -profile:v main -bf 2 -g 10 -c:a aac "
                                 "-movflags +frag_keyframe+empty_moov"));
}

// Covers both HEVC sample entry types, hvc1 and hev1, and with them the 8-bit Main and the 10-bit
// Main 10 profile.
TEST_F(Mp4FfmpegTest, Hevc) {
  ExpectAgreesWithProbe(Make("hevc.mp4", std::string(kVideoSource) +
                                             "-t 1 -pix_fmt yuv420p -c:v libx265 -x265-params log-level=none "
                                             "-bf 3 -g 10 -tag:v hvc1" + kFragments));
  ExpectAgreesWithProbe(Make("hevc10.mp4", std::string(kVideoSource) +
                                               "-t 1 -c:v libx265 -pix_fmt yuv420p10le "
                                               "-x265-params log-level=none -tag:v hev1" +
                                               kFragments));
}

TEST_F(Mp4FfmpegTest, Vp9) {
  ExpectAgreesWithProbe(Make("vp9.mp4", std::string(kVideoSource) +
                                            "-t 1 -pix_fmt yuv420p -c:v libvpx-vp9 -deadline realtime -cpu-used 8" +
                                            kFragments));
}

// 0.4 seconds at 25 frames per second are 10 frames, which keeps the encoding short.
TEST_F(Mp4FfmpegTest, Av1) {
  ExpectAgreesWithProbe(Make("av1.mp4", std::string(kVideoSource) +
                                            "-t 0.4 -pix_fmt yuv420p -c:v libsvtav1 -preset 12" +
                                            kFragments));
}

// What a stream parser hands its consumer.
class RecordingConsumer : public StreamParserConsumer {
 public:
  // The parameter hides the member of the same name, hence `this->`. Returning true tells the
  // parser that the configuration was accepted.
  bool OnConfig(std::unique_ptr<MediaTrackList> tracks) override {
    ++configs;
    this->tracks = std::move(tracks);
    return true;
  }
  // Buffers may arrive only between OnNewSegment and OnEndOfSegment. One track's queues from
  // successive calls are joined in order, so `buffers` ends up holding the track's whole sequence,
  // however the input was cut.
  bool OnNewBuffers(const BufferQueueMap& map) override {
    EXPECT_TRUE(in_segment);
    for (const auto& [id, queue] : map) buffers[id].insert(buffers[id].end(), queue.begin(), queue.end());
    return true;
  }
  // Segments must not nest: a second start without an end in between is a failure, and so is an
  // end without a start.
  void OnNewSegment() override {
    EXPECT_FALSE(in_segment);
    in_segment = true;
    ++segments;
  }
  void OnEndOfSegment() override {
    EXPECT_TRUE(in_segment);
    in_segment = false;
  }
  void OnInit(const ParsedStreamInfo& info) override {
    ++inits;
    liveness = info.liveness;
  }

  int configs = 0, inits = 0, segments = 0;
  bool in_segment = false;
  StreamLiveness liveness = StreamLiveness::kUnknown;
  std::unique_ptr<MediaTrackList> tracks;
  // Keyed by track id. The references keep the buffers alive after the parser that made them is
  // gone, which the tests depend on.
  std::map<int32_t, std::vector<ParsedBufferRef>> buffers;
};

// Appends `file` to a new parser in pieces of the sizes `next_piece` gives.
template <typename NextPiece>
::testing::AssertionResult AppendInPieces(const Bytes& file, NextPiece next_piece,
                                          RecordingConsumer* consumer) {
  // Declared before the parser, and so destroyed after it, because the parser is given a pointer
  // to this log.
  testing::MessageLog log;
  Mp4StreamParser parser({kObjectTypeMpeg4Audio}, false, false);
  // Consumer and log have to be bound before the first append. The parser lives only in this
  // function; what the tests examine afterwards is what it left in `consumer`.
  parser.Init(BindConsumer(consumer), &log);
  for (size_t pos = 0; pos < file.size();) {
    // The last piece is cut to what remains. `next_piece` has to return at least 1, since a 0
    // would leave `pos` where it is and the loop would not end. It also has to return size_t,
    // because std::min takes two arguments of one type.
    const size_t piece = std::min(next_piece(), file.size() - pos);
    if (!parser.AppendToParseBuffer(file.data() + pos, piece))
      return ::testing::AssertionFailure() << "append at " << pos;
    // Only kFailed is an error; with small pieces most calls end in the middle of a box, and the
    // loop simply supplies more.
    if (parser.Parse(static_cast<int>(piece)) == ParseStatus::kFailed)
      return ::testing::AssertionFailure() << "parse at " << pos << ": "
                                           << ::testing::PrintToString(log.messages);
    pos += piece;
  }
  return ::testing::AssertionSuccess();
}

// AES-128-CTR over the cypher bytes of the subsamples (all bytes without subsamples), the
// counter running on across them.
Bytes DecryptCenc(const Bytes& key, const SampleDecryptConfig& config, const uint8_t* data,
                  size_t size) {
  // Works on a copy, so the clear bytes between the encrypted ranges are already in place and only
  // the ranges themselves are rewritten.
  Bytes out(data, data + size);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // Counter mode combines the data with a key stream by exclusive or, so encrypting and decrypting
  // are the same operation. OpenSSL reads a full 16-byte initial counter block, so `config.iv` has
  // to be that long.
  EVP_EncryptInit_ex(context, EVP_aes_128_ctr(), nullptr, key.data(),
                     reinterpret_cast<const uint8_t*>(config.iv.data()));
  std::vector<SubsampleEntry> subsamples = config.subsamples;
  if (subsamples.empty()) subsamples = {{0, static_cast<uint32_t>(size)}};
  size_t pos = 0;
  for (const SubsampleEntry& subsample : subsamples) {
    // Clear bytes move the position but use up no key stream. With subsamples {5, 20} and {3, 12},
    // bytes 5 to 24 take key stream bytes 0 to 19, and bytes 28 to 39 take 20 to 31. The one
    // context carries the position across calls, even in the middle of a block.
    pos += subsample.clear_bytes;
    int written = 0;
    EVP_EncryptUpdate(context, out.data() + pos, &written, out.data() + pos,
                      static_cast<int>(subsample.cypher_bytes));
    pos += subsample.cypher_bytes;
  }
  EVP_CIPHER_CTX_free(context);
  return out;
}

// ffmpeg encrypts only flat files with CENC, so a script moves the samples of one into
// fragments with per-fragment senc, saiz and saio. Each sample's decryption record, applied
// with the key, gives the clear packet ffprobe reads from the flat file (through a pipe: when it
// can seek, ffprobe reports wrong clear bytes for such files).
TEST_F(Mp4FfmpegTest, CencFragmentsDecryptToTheClearPackets) {
  const std::string key_hex = "00112233445566778899aabbccddeeff";
  const std::string kid_hex = "0f0e0d0c0b0a09080706050403020100";
  const std::string flat = Make(
      "flat.mp4", std::string(kVideoSource) + kAudioSource +
                      "-t 1 -pix_fmt yuv420p -c:v libx264 -bf 3 -c:a aac "
                      "-encryption_scheme cenc-aes-ctr -encryption_key " + key_hex +
                      " -encryption_kid " + kid_hex);
  const std::string fragmented = (dir_.GetPath() / "cenc.mp4").value();
  const std::string script = std::string(BRONTILE_MP4_TEST_DATA) + "/fragment_cenc.py";
  ASSERT_EQ(std::system(("python3 '" + script + "' '" + flat + "' '" + fragmented + "'").c_str()),
            0);
  // Asks for the decrypted packets' sizes and checksums, which serve as the reference for both
  // halves of this test.
  const auto clear = ProbeRecords("-decryption_key " + key_hex +
                                  " -show_entries packet=stream_index,size,data_hash "
                                  "-show_data_hash crc32 - < '" + flat + "'");
  // Without this floor an empty answer from ffprobe would let the loops below pass without
  // comparing anything. One second of video is 25 packets, so video alone does not reach it
  // either.
  ASSERT_GT(clear.size(), 30u) << "ffprobe did not read the flat file";

  std::string contents;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(fragmented), &contents));
  const Bytes file(contents.begin(), contents.end());
  testing::MessageLog log;
  WalkedFile walked;
  ASSERT_TRUE(Walk(file, &walked, &log)) << ::testing::PrintToString(log.messages);
  Bytes key, kid;
  // Two hexadecimal digits make one byte, so 32 digits give 16 bytes; one loop serves both strings
  // because they are equally long.
  for (size_t i = 0; i < 32; i += 2) {
    key.push_back(static_cast<uint8_t>(std::stoi(key_hex.substr(i, 2), nullptr, 16)));
    kid.push_back(static_cast<uint8_t>(std::stoi(kid_hex.substr(i, 2), nullptr, 16)));
  }
  // Counts the packets met so far on each track. ffprobe lists the tracks interleaved, so the n-th
  // packet of a track is paired with that track's n-th sample, whatever lies between.
  std::map<uint32_t, size_t> next;
  size_t encrypted = 0;
  for (const auto& packet : clear) {
    // The stream index comes from the flat file and is looked up in the fragmented one, so the
    // script has to keep the tracks in the same order.
    const uint32_t id = walked.movie.tracks.at(std::stoi(packet.at("stream_index"))).header.track_id;
    const size_t i = next[id]++;
    ASSERT_LT(i, walked.samples[id].size());
    const Sample& s = walked.samples[id][i];
    SCOPED_TRACE(absl::StrFormat("track %u sample %u", id, i));
    ASSERT_EQ(std::to_string(s.size), packet.at("size"));
    ASSERT_TRUE(s.decrypt_config);
    EXPECT_EQ(s.decrypt_config->scheme, EncryptionScheme::kCenc);
    // The record holds the key id as 16 raw bytes in a string, not as hexadecimal text.
    EXPECT_EQ(s.decrypt_config->key_id, std::string(kid.begin(), kid.end()));
    const Bytes plain = DecryptCenc(key, *s.decrypt_config, file.data() + s.offset, s.size);
    EXPECT_EQ(absl::StrFormat("CRC32:%08x", crc32(0, plain.data(), plain.size())),
              packet.at("data_hash"));
    ++encrypted;
  }
  // The loop above proves that each packet has a sample; this proves the reverse, that no sample
  // is left without a packet.
  for (const auto& [id, samples] : walked.samples) EXPECT_EQ(next[id], samples.size());
  EXPECT_EQ(encrypted, clear.size());

  // The same file appended to the stream parser in pieces: each buffer, decrypted by its record
  // and with the ADTS header or the Annex B form undone, is ffprobe's clear packet.
  uint32_t seed = 11;
  RecordingConsumer consumer;
  ASSERT_TRUE(AppendInPieces(
      file,
      [&seed] {
        seed = seed * 1103515245 + 12345;
        return size_t{1} + (seed >> 8) % 3000;
      },
      &consumer));
  std::map<int32_t, size_t> index;
  for (const auto& packet : clear) {
    const int32_t id = static_cast<int32_t>(
        walked.movie.tracks.at(std::stoi(packet.at("stream_index"))).header.track_id);
    const size_t i = index[id]++;
    ASSERT_LT(i, consumer.buffers[id].size());
    const ParsedMediaBuffer& buffer = *consumer.buffers[id][i];
    SCOPED_TRACE(absl::StrFormat("parsed track %d buffer %u", id, i));
    ASSERT_NE(buffer.decrypt_config(), nullptr);
    // The record is applied to the buffer as delivered, with the bytes the parser put in. It
    // therefore has to count those bytes as clear, or the key stream would be laid over the wrong
    // range and the checksum would differ.
    Bytes plain = DecryptCenc(key, *buffer.decrypt_config(), buffer.data(), buffer.size());
    Bytes packet_bytes;
    if (buffer.stream_type() == StreamType::kAudio) {
      // 7 bytes is the length of an ADTS header without a checksum; what follows it is the raw AAC
      // frame that ffprobe hashes.
      packet_bytes.assign(plain.begin() + 7, plain.end());
    } else {
      // Back to 4-byte lengths, less the parameter sets put in front of key frames.
      std::vector<size_t> starts;
      // Writing the bound as `at + 4 <= size` avoids the unsigned wrap that `size - 4` would
      // suffer on a buffer shorter than a start code. The pattern cannot turn up inside a NAL
      // unit, since H.264 escapes such byte sequences.
      for (size_t at = 0; at + 4 <= plain.size(); ++at) {
        if (plain[at] == 0 && plain[at + 1] == 0 && plain[at + 2] == 0 && plain[at + 3] == 1)
          starts.push_back(at);
      }
      // The end of the buffer acts as one more start, so the last unit gets its end the same way
      // as the others.
      starts.push_back(plain.size());
      for (size_t u = 0; u + 1 < starts.size(); ++u) {
        const size_t begin = starts[u] + 4, end = starts[u + 1];
        // The low 5 bits of the first byte are the H.264 unit type: 0x67 gives 7, a sequence
        // parameter set, and 0x68 gives 8, a picture parameter set. The file keeps these in its
        // sample entry, so they are not part of ffprobe's packet.
        const int type = plain[begin] & 0x1F;
        if (type == 7 || type == 8) continue;
        // The length covers the unit without its start code and is stored with the high byte
        // first: 300 becomes 00 00 01 2C.
        const uint32_t length = static_cast<uint32_t>(end - begin);
        packet_bytes.insert(packet_bytes.end(),
                            {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        packet_bytes.insert(packet_bytes.end(), plain.begin() + begin, plain.begin() + end);
      }
    }
    EXPECT_EQ(absl::StrFormat("CRC32:%08x", crc32(0, packet_bytes.data(), packet_bytes.size())),
              packet.at("data_hash"));
  }
}

// The AAC track's samples, each behind the ADTS header of the entry's esds record, are what
// ffmpeg writes when it copies the track into an ADTS stream.
TEST_F(Mp4FfmpegTest, AacSamplesBecomeFfmpegsAdtsStream) {
  // The two rates fall on either side of the 24000 Hz limit used further down, so both outcomes of
  // the output rate are checked.
  for (const char* rate : {"44100", "22050"}) {
    SCOPED_TRACE(rate);
    const std::string path = Make(std::string("aac") + rate + ".mp4",
                                  std::string("-f lavfi -i sine=frequency=440:sample_rate=") +
                                      rate + " -t 1 -ac 2 -c:a aac" + kFragments);
    const std::string adts = (dir_.GetPath() / (std::string("aac") + rate + ".adts")).value();
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i '" + path + "' -c copy -f adts '" +
                           adts + "'")
                              .c_str()),
              0);
    std::string contents, expected;
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(path), &contents));
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(adts), &expected));
    const Bytes file(contents.begin(), contents.end());
    testing::MessageLog log;
    WalkedFile walked;
    ASSERT_TRUE(Walk(file, &walked, &log));
    const Mp4Track& track = walked.movie.tracks.at(0);
    const Mp4AudioSampleEntry& entry =
        track.media.information.sample_table.description.audio_entries.at(0);
    Mp4ElementaryStreamDescriptor esds;
    bool found = false;
    for (const auto& [type, bytes] : entry.extra_boxes) {
      // Boxes the audio entry does not interpret itself are kept as pairs of type and bytes; the
      // esds record is one of them.
      if (type != MakeFourCc("esds")) continue;
      ASSERT_GT(bytes.size(), 4u);
      // The first 4 bytes are the full box's version and flags; the descriptor starts after them.
      // The size check above keeps the subtraction from wrapping.
      ASSERT_TRUE(esds.ParseDescriptor(bytes.data() + 4, bytes.size() - 4, &log));
      found = true;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(esds.object_type, kObjectTypeMpeg4Audio);
    // Audio object type 2 is AAC LC.
    EXPECT_EQ(esds.aac.profile(), 2);
    EXPECT_EQ(esds.aac.frequency(), std::stoi(rate));
    EXPECT_EQ(esds.aac.GetChannelLayout(false), ChannelLayout::kStereo);
    // Asked with `true`, the record reports the doubled rate of spectral band replication for
    // rates up to 24000: 22050 gives 44100, while 44100 stays as it is.
    EXPECT_EQ(esds.aac.GetOutputSamplesPerSecond(true),
              std::stoi(rate) <= 24000 ? 2 * std::stoi(rate) : std::stoi(rate));
    std::string ours;
    for (const Sample& s : walked.samples[track.header.track_id]) {
      // A copy of the sample's bytes, because ConvertEsdsToAdts changes the frame in place by
      // putting the header in front of it.
      Bytes frame(file.begin() + s.offset, file.begin() + s.offset + s.size);
      int header_size = 0;
      ASSERT_TRUE(esds.aac.ConvertEsdsToAdts(&frame, &header_size));
      EXPECT_EQ(header_size, 7);
      ours.append(frame.begin(), frame.end());
    }
    // Compared as a plain condition, so that a failure prints the two sizes and not the binary
    // contents.
    EXPECT_TRUE(ours == expected) << ours.size() << " vs " << expected.size();
  }
}

TEST_F(Mp4FfmpegTest, StreamParserInPiecesMatchesFfprobe) {
  const std::string path = Make("h264_aac.mp4", std::string(kVideoSource) + kAudioSource +
                                                    "-t 2 -pix_fmt yuv420p -c:v libx264 -bf 3 "
                                                    "-g 12 -c:a aac" + kFragments);
  std::string contents, adts_contents;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(path), &contents));
  const Bytes file(contents.begin(), contents.end());
  const std::string adts = (dir_.GetPath() / "a.adts").value();
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:a -c copy -f adts '" +
                         adts + "'")
                            .c_str()),
            0);
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(adts), &adts_contents));
  const auto packets = ProbeRecords(
      "-show_entries packet=stream_index,pts,dts,flags,size,data_hash -show_data_hash crc32 "
      "'" + path + "'");
  const auto streams = ProbeRecords("-show_entries stream=index,time_base '" + path + "'");

  // Captured by reference, so the generator's state carries over from one piece to the next; only
  // the last of the three ways uses it.
  uint32_t seed = 7;
  // Pieces of one byte stop the parser at each possible point of each box, and so test that it
  // resumes correctly. The random sizes of 1 to 5000 bytes also let one piece span several boxes.
  const std::pair<const char*, std::function<size_t()>> ways[] = {
      {"1 KiB", [] { return size_t{1024}; }},
      {"1 byte", [] { return size_t{1}; }},
      {"random", [&seed] {
         seed = seed * 1103515245 + 12345;
         return size_t{1} + (seed >> 8) % 5000;
       }},
  };
  for (const auto& [name, next] : ways) {
    SCOPED_TRACE(name);
    RecordingConsumer consumer;
    ASSERT_TRUE(AppendInPieces(file, next, &consumer));
    // However the file is cut, its single moov must lead to exactly one configuration and one
    // initialization.
    EXPECT_EQ(consumer.configs, 1);
    EXPECT_EQ(consumer.inits, 1);
    // The last fragment is complete, so the parser must have closed its segment without being told
    // that the input ended.
    EXPECT_FALSE(consumer.in_segment);
    ASSERT_TRUE(consumer.tracks);
    ASSERT_EQ(consumer.buffers.size(), 2u);
    // Stream 0 is track 1 (video), stream 1 track 2 (audio).
    std::map<int, size_t> next_index;
    std::map<int32_t, std::vector<int64_t>> dts_ticks;
    std::map<int32_t, uint32_t> timescales;
    for (const auto& packet : packets) {
      const int stream = std::stoi(packet.at("stream_index"));
      const int32_t track = stream + 1;
      const size_t i = next_index[stream]++;
      ASSERT_LT(i, consumer.buffers[track].size());
      const ParsedMediaBuffer& buffer = *consumer.buffers[track][i];
      const std::string base = streams.at(stream).at("time_base");
      // The time base reads like "1/12800"; the part after the slash serves as the timescale,
      // which holds while the numerator is 1.
      const uint32_t timescale = std::stoul(base.substr(base.find('/') + 1));
      timescales[track] = timescale;
      dts_ticks[track].push_back(std::stoll(packet.at("dts")));
      EXPECT_EQ(buffer.timestamp(), Ticks(std::stoll(packet.at("pts")), timescale));
      EXPECT_EQ(buffer.decode_timestamp(), Ticks(std::stoll(packet.at("dts")), timescale));
      EXPECT_EQ(buffer.is_key_frame(), packet.at("flags")[0] == 'K');
      // Only audio is compared byte for byte, after its 7-byte header. The video buffers have been
      // rewritten with start codes and differ from ffprobe's packets, so they are checked by
      // decoding them further down.
      if (stream == 1) {
        ASSERT_EQ(buffer.size() - 7, std::stoul(packet.at("size")));
        EXPECT_EQ(absl::StrFormat("CRC32:%08x", crc32(0, buffer.data() + 7, buffer.size() - 7)),
                  packet.at("data_hash"));
      }
    }
    for (const auto& [track, list] : consumer.buffers) {
      ASSERT_EQ(list.size(), dts_ticks[track].size());
      // Each buffer has to last until the next one's decode time, also across fragment borders.
      // The last buffer has no successor and is left out; `i + 1 < size` also copes with an empty
      // list, where `size - 1` would wrap.
      for (size_t i = 0; i + 1 < list.size(); ++i) {
        EXPECT_EQ(list[i]->duration(),
                  Ticks(dts_ticks[track][i + 1] - dts_ticks[track][i], timescales[track]));
      }
    }
    // With the headers included, the joined audio buffers must equal ffmpeg's own ADTS file.
    std::string audio;
    for (const auto& buffer : consumer.buffers[2]) audio.append(buffer->data(), buffer->data() + buffer->size());
    EXPECT_TRUE(audio == adts_contents) << audio.size() << " vs " << adts_contents.size();
  }

  // The video buffers, concatenated, decode to the frames of the file itself.
  RecordingConsumer consumer;
  ASSERT_TRUE(AppendInPieces(file, [] { return size_t{4096}; }, &consumer));
  const std::string annexb = (dir_.GetPath() / "v.h264").value();
  {
    std::string bytes;
    for (const auto& buffer : consumer.buffers[1]) bytes.append(buffer->data(), buffer->data() + buffer->size());
    ASSERT_TRUE(base::WriteFile(base::FilePath(annexb), bytes));
  }
  // Returns the MD5 of each decoded frame, one per line. Lines starting with '#' are headers, and
  // the hash is the last comma-separated field. The fields before it hold timing, which a raw
  // stream does not share with the MP4 file, so they are dropped.
  const auto hashes = [](const std::string& input, const std::string& format) {
    std::string out;
    std::string lines = Capture("ffmpeg -nostdin -v error " + format + " -i '" + input +
                                         "' -map 0:v -f framemd5 - 2>/dev/null");
    for (absl::string_view line : absl::StrSplit(lines, '\n')) {
      if (line.empty() || line[0] == '#') continue;
      const std::vector<std::string> fields = absl::StrSplit(line, ',');
      if (!fields.empty()) out += fields.back() + "\n";
    }
    return out;
  };
  const std::string ours = hashes(annexb, "-f h264");
  // Errors go to /dev/null, so a failed decode yields an empty string, and two empty strings would
  // compare equal.
  EXPECT_FALSE(ours.empty());
  EXPECT_EQ(ours, hashes(path, ""));
}

// A video-only file through the parser in 1-KiB pieces: timestamps and key flags are ffprobe's;
// HEVC buffers decode to the file's frames, VP9 and AV1 buffers are the file's samples unchanged.
void ExpectVideoParsedLikeProbe(const std::string& path, const std::string& raw_format,
                                const std::string& scratch) {
  // `raw_format` chooses the check: if empty, each buffer's checksum must match ffprobe's packet
  // and `scratch` is not used; otherwise the buffers are written to `scratch` as a raw stream of
  // that format and decoded.
  SCOPED_TRACE(path);
  std::string contents;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(path), &contents));
  const Bytes file(contents.begin(), contents.end());
  RecordingConsumer consumer;
  ASSERT_TRUE(AppendInPieces(file, [] { return size_t{1024}; }, &consumer));
  ASSERT_EQ(consumer.buffers.size(), 1u);
  // A reference into `consumer`, taken through begin() because there is exactly one track and its
  // id does not matter here.
  const auto& buffers = consumer.buffers.begin()->second;
  const auto packets = ProbeRecords(
      "-show_entries packet=pts,dts,flags,data_hash -show_data_hash crc32 '" + path + "'");
  const auto streams = ProbeRecords("-show_entries stream=time_base '" + path + "'");
  const std::string base = streams.at(0).at("time_base");
  const uint32_t timescale = std::stoul(base.substr(base.find('/') + 1));
  ASSERT_EQ(buffers.size(), packets.size());
  std::string bytes;
  for (size_t i = 0; i < buffers.size(); ++i) {
    EXPECT_EQ(buffers[i]->timestamp(), Ticks(std::stoll(packets[i].at("pts")), timescale));
    EXPECT_EQ(buffers[i]->decode_timestamp(), Ticks(std::stoll(packets[i].at("dts")), timescale));
    EXPECT_EQ(buffers[i]->is_key_frame(), packets[i].at("flags")[0] == 'K');
    if (raw_format.empty()) {
      EXPECT_EQ(absl::StrFormat("CRC32:%08x", crc32(0, buffers[i]->data(), buffers[i]->size())),
                packets[i].at("data_hash"));
    }
    bytes.append(buffers[i]->data(), buffers[i]->data() + buffers[i]->size());
  }
  // Unchanged samples have already been compared one by one, so there is nothing to decode.
  if (raw_format.empty()) return;
  ASSERT_TRUE(base::WriteFile(base::FilePath(scratch), bytes));
  const auto hashes = [](const std::string& input, const std::string& format) {
    std::string out;
    for (absl::string_view line : absl::StrSplit(
             Capture("ffmpeg -nostdin -v error " + format + " -i '" + input +
                     "' -map 0:v -f framemd5 - 2>/dev/null"),
             '\n')) {
      if (line.empty() || line[0] == '#') continue;
      const std::vector<std::string> fields = absl::StrSplit(line, ',');
      out += fields.back() + "\n";
    }
    return out;
  };
  const std::string ours = hashes(scratch, "-f " + raw_format);
  EXPECT_FALSE(ours.empty());
  EXPECT_EQ(ours, hashes(path, ""));
}

// The HEVC files name a raw format because their buffers are rewritten by the parser; the VP9 and
// AV1 files pass empty strings and are compared by checksum.
TEST_F(Mp4FfmpegTest, StreamParserHevcVp9Av1) {
  const std::string hevc = "-t 1 -pix_fmt yuv420p -c:v libx265 -x265-params log-level=none -bf 3 ";
  ExpectVideoParsedLikeProbe(Make("p_hvc1.mp4", std::string(kVideoSource) + hevc + "-tag:v hvc1" +
                                                    kFragments),
                             "hevc", (dir_.GetPath() / "hvc1.h265").value());
  ExpectVideoParsedLikeProbe(
      Make("p_hev1.mp4", std::string(kVideoSource) + hevc + "-tag:v hev1" + kFragments), "hevc",
      (dir_.GetPath() / "hev1.h265").value());
  ExpectVideoParsedLikeProbe(Make("p_vp9.mp4", std::string(kVideoSource) +
                                                   "-t 1 -pix_fmt yuv420p -c:v libvpx-vp9 "
                                                   "-deadline realtime -cpu-used 8" + kFragments),
                             "", "");
  ExpectVideoParsedLikeProbe(Make("p_av1.mp4", std::string(kVideoSource) +
                                                   "-t 0.4 -pix_fmt yuv420p -c:v libsvtav1 "
                                                   "-preset 12" + kFragments),
                             "", "");
}

// Rewrites the duration of the last sample of the first fragment's first run to half its value,
// as a muxer that writes a frame's own duration, not the step to the next fragment, leaves it.
void HalveLastDurationOfFirstFragment(const std::string& path) {
  std::string bytes;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(path), &bytes));
  // Reads four bytes with the high one first. Each goes through uint8_t before it is widened,
  // because char may be signed and 0x80 would otherwise spread set bits over the higher bytes.
  auto u32 = [&](size_t at) {
    return (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) | (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(bytes[at + 3])};
  };
  // Finds the box by its type text, so the position is that of the type field, 4 bytes after the
  // start of the box. The offsets below count from the type field for the same reason. This relies
  // on the text not occurring earlier in the file by chance.
  const size_t moof = bytes.find("moof");
  ASSERT_NE(moof, std::string::npos);
  const size_t trun = bytes.find("trun", moof);
  ASSERT_NE(trun, std::string::npos);
  // The version fills the top byte of this word and the flags the lower 24 bits.
  const uint32_t flags = u32(trun + 4) & 0xFFFFFF;
  ASSERT_TRUE(flags & 0x100) << "the run has no durations of its own";
  const uint32_t count = u32(trun + 8);
  // The entries begin after the type, the flags and the count, 12 bytes in all, plus 4 for a data
  // offset and 4 for first-sample flags if present.
  size_t entry = trun + 12 + ((flags & 1) ? 4 : 0) + ((flags & 4) ? 4 : 0);
  // Each of the four per-sample flags adds one 4-byte field. With flags 0x305, entries have 8
  // bytes and start at trun + 20, so for 24 samples the last is at trun + 204. Duration comes
  // first in an entry, so this is also where the duration lies. The run must have at least one
  // sample.
  const size_t entry_size = 4 * std::popcount(flags & 0xF00);
  entry += (count - 1) * entry_size;
  const uint32_t halved = u32(entry) / 2;
  // Overwrites the value in place with the high byte first. The file's length does not change, so
  // the offsets to sample data stay valid.
  for (int i = 0; i < 4; ++i) bytes[entry + i] = static_cast<char>(halved >> (24 - 8 * i));
  ASSERT_TRUE(base::WriteFile(base::FilePath(path), bytes));
}

// RGB sources: VP9 of profile 1 made at real-time speed with frames missing before keyframes, so
// that fragments end on gaps, and AV1 of the High profile; then the gap after the first fragment
// with the last duration a muxer may write instead of the step.
TEST_F(Mp4FfmpegTest, RgbSourcesGiveVp9ProfileOneAndAv1High) {
  constexpr char kRgbSource[] = "-f lavfi -i testsrc=size=96x64:rate=25,format=rgb24 -t 2 ";
  // Frames count from 0 at 25 per second, so the key frame forced at second 1 is frame 25. Frame
  // 24 is dropped, and passthrough keeps the hole, so the first fragment ends with frame 23, whose
  // step to the next frame is two frame intervals. The large -g leaves the key frames to
  // -force_key_frames. The backslashes keep the filter parser from reading the commas as
  // separators.
  constexpr char kGaps[] = "-vf \"select='not(eq(n\\,24)+eq(n\\,48))'\" -fps_mode passthrough -g 1000 "
                           "-force_key_frames 1 ";
  const std::string vp9 = Make("rgb_vp9.mp4", std::string(kRgbSource) + kGaps +
                                                  "-c:v libvpx-vp9 -deadline realtime -cpu-used 8" + kFragments);
  ExpectAgreesWithProbe(vp9);
  // Without the delayed movie box the encoder's configuration record is still empty.
  ExpectAgreesWithProbe(Make("rgb_av1.mp4", std::string(kRgbSource) + "-frames:v 12 -g 6 -c:v libaom-av1 -cpu-used 8" +
                                                kFragments + "+delay_moov"));
  // The file is changed only after it has passed once as ffmpeg wrote it. In the second pass the
  // last sample of the first fragment must report the halved duration, though the next decode time
  // lies further off.
  HalveLastDurationOfFirstFragment(vp9);
  ExpectAgreesWithProbe(vp9);
}

// Opus and FLAC (with its flag) give ffprobe's rate and channel count.
TEST_F(Mp4FfmpegTest, StreamParserOpusAndFlac) {
  // The codec text is pasted into the command line, so it can carry options too: FLAC in MP4 needs
  // -strict -2 in ffmpeg.
  for (const auto& [name, codec, expected] :
       {std::tuple<const char*, const char*, AudioCodec>{"opus", "libopus", AudioCodec::kOpus},
        {"flac", "flac -strict -2", AudioCodec::kFlac}}) {
    SCOPED_TRACE(name);
    const std::string path = Make(std::string(name) + ".mp4",
                                  std::string("-f lavfi -i sine=frequency=440:sample_rate=48000 "
                                              "-t 1 -ac 2 -c:a ") + codec + kFragments);
    std::string contents;
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(path), &contents));
    const Bytes file(contents.begin(), contents.end());
    RecordingConsumer consumer;
    testing::MessageLog log;
    // Built here and not through AppendInPieces, because that helper creates its parser with FLAC
    // switched off.
    Mp4StreamParser parser({kObjectTypeMpeg4Audio}, false, /*has_flac=*/true);
    parser.Init(BindConsumer(&consumer), &log);
    ASSERT_TRUE(parser.AppendToParseBuffer(file.data(), file.size()));
    ASSERT_NE(parser.Parse(static_cast<int>(file.size())), ParseStatus::kFailed)
        << ::testing::PrintToString(log.messages);
    ASSERT_TRUE(consumer.tracks);
    const auto streams = ProbeRecords("-show_entries stream=sample_rate,channels '" + path + "'");
    // The file has a single track, and its id is 1.
    const AudioStreamConfig& config = consumer.tracks->GetAudioConfig(1);
    EXPECT_EQ(config.codec(), expected);
    EXPECT_EQ(std::to_string(config.sample_rate()), streams.at(0).at("sample_rate"));
    EXPECT_EQ(std::to_string(config.channels()), streams.at(0).at("channels"));
    EXPECT_FALSE(consumer.buffers[1].empty());
  }
}

// A file appended to the stream parser in 1-KiB pieces (FLAC allowed): every track's buffers have
// ffprobe's timestamps and key flags.
void ExpectParsedInPiecesLikeProbe(const std::string& path) {
  SCOPED_TRACE(path);
  std::string contents;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(path), &contents));
  const Bytes file(contents.begin(), contents.end());
  RecordingConsumer consumer;
  testing::MessageLog log;
  // Accepts the MPEG-2 AAC object types as well as MPEG-4 audio, since the files given to this
  // check may use either.
  Mp4StreamParser parser({kObjectTypeMpeg4Audio, kObjectTypeMpeg2AacMain, kObjectTypeMpeg2AacLc,
                          kObjectTypeMpeg2AacSsr},
                         false, /*has_flac=*/true);
  parser.Init(BindConsumer(&consumer), &log);
  for (size_t pos = 0; pos < file.size(); pos += 1024) {
    // The type is spelled out for std::min because 1024 is an int and the remainder a size_t.
    const size_t piece = std::min<size_t>(1024, file.size() - pos);
    ASSERT_TRUE(parser.AppendToParseBuffer(file.data() + pos, piece));
    ASSERT_NE(parser.Parse(static_cast<int>(piece)), ParseStatus::kFailed)
        << ::testing::PrintToString(log.messages);
  }
  ASSERT_TRUE(consumer.tracks);
  const auto packets =
      ProbeRecords("-show_entries packet=stream_index,pts,dts,flags '" + path + "'");
  const auto streams = ProbeRecords("-show_entries stream=index,time_base '" + path + "'");
  // The walk serves only to turn ffprobe's stream index into a track id; ids in arbitrary files
  // need not be the index plus one.
  WalkedFile walked;
  ASSERT_TRUE(Walk(file, &walked, &log));
  std::map<int32_t, size_t> index;
  for (const auto& packet : packets) {
    const int stream = std::stoi(packet.at("stream_index"));
    const int32_t id = static_cast<int32_t>(walked.movie.tracks.at(stream).header.track_id);
    // Uses `count`, as operator[] would create an empty entry for the track. Skipping before the
    // counter is touched leaves the other tracks' pairing alone.
    if (!consumer.buffers.count(id)) continue;  // a track the parser does not play
    const size_t i = index[id]++;
    ASSERT_LT(i, consumer.buffers[id].size());
    const std::string base = streams.at(stream).at("time_base");
    const uint32_t timescale = std::stoul(base.substr(base.find('/') + 1));
    EXPECT_EQ(consumer.buffers[id][i]->timestamp(), Ticks(std::stoll(packet.at("pts")), timescale));
    EXPECT_EQ(consumer.buffers[id][i]->decode_timestamp(),
              Ticks(std::stoll(packet.at("dts")), timescale));
    EXPECT_EQ(consumer.buffers[id][i]->is_key_frame(), packet.at("flags")[0] == 'K');
  }
}

// Every file of the directory named by BRONTILE_MP4_CORPUS, each a fragmented MP4.
TEST(Mp4CorpusTest, FilesAgreeWithProbe) {
  const char* dir = std::getenv("BRONTILE_MP4_CORPUS");
  // An unset variable and an empty one are treated alike: the test is reported as skipped, not as
  // passed. The null test has to come first, since the second one reads through the pointer.
  if (!dir || !*dir) GTEST_SKIP() << "BRONTILE_MP4_CORPUS is not set";
  int files = 0;
  // Looks at the directory itself, not at its subdirectories.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ExpectAgreesWithProbe(entry.path().string());
    ExpectParsedInPiecesLikeProbe(entry.path().string());
    ++files;
  }
  // Once a directory has been named, finding no file in it is a failure, so a wrong path cannot
  // pass for a successful run.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace media::mp4
