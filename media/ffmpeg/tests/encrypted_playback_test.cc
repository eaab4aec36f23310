// An MP4 that ffmpeg encrypted with CENC, read by the container demuxer with a Clear Key licence:
// through the decrypting stream its packets equal ffmpeg's own decryption of them, and through the
// encrypted decoders its frames and samples equal ffmpeg's decoding with the key.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/adler32.h>
#include <libavutil/md5.h>
}

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "fuzz/corpus_files.h"
#include "media/audio/audio_sample_bus.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/decryption/clear_key_decryptor.h"
#include "media/decryption/clear_key_licence.h"
#include "media/decryption/tests/promise_recorder.h"
#include "media/ffmpeg/ffmpeg_audio_decoder.h"
#include "media/ffmpeg/ffmpeg_video_decoder.h"
#include "media/ffmpeg/mp4_protection.h"
#include "media/ffmpeg/tests/demuxer_test_util.h"
#include "media/ffmpeg/tests/ffmpeg_files.h"
#include "media/filters/decrypting_demuxed_stream.h"
#include "media/filters/encrypted_decoders.h"
#include "media/frames/video_frame.h"

namespace media {
namespace {

// Both values stay as hex text because ffmpeg's options take them in that form; GrantKey turns
// them into 16 bytes each for the decryptor.
const std::string kKidHex = "0f0e0d0c0b0a09080706050403020100";
const std::string kKeyHex = "a0b1c2d3e4f5061728394a5b6c7d8e9f";

// Takes two digits at a time, so "0f0e" gives the bytes 0x0f and 0x0e. A digit left over at the
// end is dropped.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The fixed name means the tests share one encryption of the file. The IVs differ from one
// encryption to the next, so expected values must come from this same file and can't be written
// down as constants. B-frames make the decoding order differ from the output order. The path is
// empty if ffmpeg failed.
std::string EncryptedFile() {
  return testing::MakeMedia(
      "cenc_h264_aac.mp4",
      "-f lavfi -i testsrc=size=96x64:rate=25:duration=1 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 "
      "-pix_fmt yuv420p -c:v libx264 -bf 2 -c:a aac -encryption_scheme cenc-aes-ctr -encryption_key " +
          kKeyHex + " -encryption_kid " + kKidHex);
}

// Opens a session for the key id and gives it the key in a JSON Web Key set.
void GrantKey(ClearKeyDecryptor& decryptor) {
  const std::string kid = FromHex(kKidHex), key = FromHex(kKeyHex);
  std::shared_ptr<testing::Settlement> opened, updated;
  // No loop runs between a call and the check of its promise, so this relies on the module
  // settling both promises before it returns. The session id needed for the update comes from the
  // first one.
  decryptor.module().NewSessionWithRequest(
      ClearKeySessionType::kTemporary, InitDataKind::kKeyIds,
      SerializeJsonObject(BuildKeyIdsObject({std::vector<uint8_t>(kid.begin(), kid.end())})),
      testing::Make<testing::SessionPromise>(&opened));
  // A failed ASSERT leaves just this function and the calling test goes on, so a refused key also
  // shows up there as failed decryption.
  ASSERT_TRUE(opened->resolved) << opened->message;
  const std::string licence = BuildJsonWebKeySet({{kid, key}}, ClearKeySessionType::kTemporary);
  decryptor.module().UpdateSessionKeys(opened->session_id, std::vector<uint8_t>(licence.begin(), licence.end()),
                                       testing::Make<testing::SimplePromise>(&updated));
  ASSERT_TRUE(updated->resolved) << updated->message;
}

// The first two callbacks, for session messages and key status changes, do nothing here. The last
// two make the FFmpeg decoders for the decryptor. The audio one asks for the current task runner
// when it is called, so a message loop must exist on the thread by then; the tests create their
// DemuxerRun first.
std::unique_ptr<ClearKeyDecryptor> MakeDecryptor() {
  return std::make_unique<ClearKeyDecryptor>(
      [](const std::string&, SessionMessageType, const std::vector<uint8_t>&) {},
      [](const std::string&, bool, KeyStatusList) {},
      [] { return std::make_unique<FfmpegBasedAudioDecoder>(base::GetCurrentSequencedTaskRunner(), nullptr); },
      [] { return std::make_unique<FfmpegBasedVideoDecoder>(nullptr); });
}

// framecrc's Adler-32 sums of ffmpeg's decryption, per stream index.
std::map<int, std::vector<uint32_t>> FfmpegDecryptedSums(const std::string& path) {
  std::map<int, std::vector<uint32_t>> sums;
  // The key is an option of the input and has to stand before -i. With -c copy the packets are
  // decrypted but not decoded, which is the form the decrypting stream gives out.
  const std::string out = testing::Capture("ffmpeg -nostdin -v error -decryption_key " + kKeyHex + " -i '" + path +
                                           "' -c copy -f framecrc -");
  for (absl::string_view line : absl::StrSplit(out, '\n')) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = absl::StrSplit(line, ',');
    // A framecrc line holds stream index, dts, pts, duration, size and checksum, so the sum is
    // field 5. Further fields may follow for side data, hence a minimum and not an exact count.
    // stoul accepts both the leading space and the 0x prefix.
    if (fields.size() < 6) continue;
    sums[std::stoi(fields[0])].push_back(static_cast<uint32_t>(std::stoul(fields[5], nullptr, 16)));
  }
  return sums;
}

// Hashes the visible bytes of each row, plane after plane, and leaves out the padding up to the
// stride. That is the packed layout ffmpeg's framemd5 hashes: a 96x64 picture in 4:2:0 gives 6144
// + 1536 + 1536 = 9216 bytes.
std::string FrameMd5(const VideoFrame& frame) {
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  for (int p = 0; p < VideoPlaneCount(frame.format()); ++p) {
    const int bytes = VideoFramePlaneColumns(frame, p) * VideoPlaneBytesPerElement(frame.format(), p);
    for (int y = 0; y < VideoFramePlaneRows(frame, p); ++y)
      av_md5_update(md5, frame.data(p) + static_cast<size_t>(y) * frame.stride(p), bytes);
  }
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  // The digits are lower case because the text is compared with ffmpeg's output as a string; the
  // byte 0xa3 becomes "a3".
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

TEST(EncryptedPlaybackTest, DecryptedPacketsEqualFfmpegsDecryption) {
  const std::string path = EncryptedFile();
  ASSERT_FALSE(path.empty());
  const auto expected = FfmpegDecryptedSums(path);
  ASSERT_EQ(expected.size(), 2u);

  MemoryDataSource source(testing::ReadFile(path));
  testing::DemuxerRun run(&source);
  ASSERT_TRUE(run.Initialize().is_ok());
  auto decryptor = MakeDecryptor();
  // The key is granted before a stream is read, which is why the count of waits below can be
  // expected to stay at zero.
  GrantKey(*decryptor);
  const std::vector<FfmpegDemuxedStream*> streams = run.demuxer()->GetContainerStreams();
  ASSERT_EQ(streams.size(), 2u);
  for (FfmpegDemuxedStream* stream : streams) {
    // ffmpeg's copy puts video before audio, as in the file, so its output index can be matched
    // with the index in the container.
    const int index = stream->av_stream()->index;
    SCOPED_TRACE(index);
    int waits = 0;
    DecryptingDemuxedStreamImpl decrypting(run.loop().task_runner(), nullptr,
                                           base::BindRepeating([](int* waits, int32_t) { ++*waits; }, &waits));
    // Starting from an error makes an initialization that doesn't answer fail the check after
    // RunUntilIdle, where a loop waiting for it would hang.
    MediaStatus init = MakePipelineStatus(1);
    decrypting.Initialize(stream, decryptor.get(), base::BindOnce([&](MediaStatus s) { init = std::move(s); }));
    run.RunUntilIdle();
    ASSERT_TRUE(init.is_ok());
    std::vector<uint32_t> sums;
    for (;;) {
      testing::ReadAnswer answer = run.Read(&decrypting, 4);
      ASSERT_EQ(answer.status, DemuxedReadStatus::kReadOk);
      // The read allows up to 4 buffers, yet the decrypting stream is expected to answer with
      // exactly one, be it a packet or the end of stream.
      ASSERT_EQ(answer.buffers.size(), 1u);
      const EncodedMediaBuffer& buffer = *answer.buffers[0];
      if (buffer.end_of_stream()) break;
      // A decrypted buffer must have lost its decryption record, or a later stage would take it
      // for encrypted and decrypt it again.
      EXPECT_EQ(buffer.decrypt_config(), nullptr);
      // framecrc starts its sum from 0, whereas standard Adler-32 starts from 1, so 0 is needed
      // here for equal sums.
      sums.push_back(static_cast<uint32_t>(av_adler32_update(0, buffer.data(), buffer.size())));
    }
    EXPECT_EQ(waits, 0);
    // Encryption starts with the first sample of both tracks, so there is no clear lead to find.
    EXPECT_FALSE(decrypting.HasClearLead());
    EXPECT_EQ(sums, expected.at(index));
  }
}

TEST(EncryptedPlaybackTest, EncryptedDecodersGiveFfmpegsFramesAndSamples) {
  const std::string path = EncryptedFile();
  ASSERT_FALSE(path.empty());
  std::vector<std::string> expected_md5s;
  // Passthrough keeps one line per decoded frame; other frame rate modes may repeat or drop frames
  // to even out the timing.
  for (absl::string_view line : absl::StrSplit(
           testing::Capture("ffmpeg -nostdin -v error -decryption_key " + kKeyHex + " -i '" + path +
                            "' -map 0:v:0 -fps_mode passthrough -f framemd5 -"),
           '\n')) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = absl::StrSplit(line, ',');
    // The fields are separated by a comma and padding, so the MD5 is stripped before it is
    // compared as text.
    if (fields.size() == 6) expected_md5s.push_back(std::string(absl::StripAsciiWhitespace(fields[5])));
  }
  ASSERT_EQ(expected_md5s.size(), 25u);
  const std::string pcm = testing::Capture("ffmpeg -nostdin -v error -decryption_key " + kKeyHex + " -i '" +
                                           path + "' -map 0:a:0 -f f32le -");
  std::vector<float> expected_samples(pcm.size() / sizeof(float));
  // The bytes are copied because a string's buffer need not be aligned for float. They are
  // little-endian, so the comparison expects a little-endian host.
  memcpy(expected_samples.data(), pcm.data(), expected_samples.size() * sizeof(float));
  ASSERT_FALSE(expected_samples.empty());

  MemoryDataSource source(testing::ReadFile(path));
  testing::DemuxerRun run(&source);
  ASSERT_TRUE(run.Initialize().is_ok());
  auto decryptor = MakeDecryptor();
  GrantKey(*decryptor);

  std::vector<std::string> md5s;
  std::vector<float> samples;
  for (FfmpegDemuxedStream* stream : run.demuxer()->GetContainerStreams()) {
    const std::vector<EncodedBufferRef> buffers = run.ReadAll(stream);
    ASSERT_FALSE(buffers.empty());
    // The demuxer must hand the samples over still encrypted, or the decoders below would have
    // nothing to decrypt.
    ASSERT_NE(buffers.front()->decrypt_config(), nullptr);
    // The lambda is generic so that the video and the audio decoder go through the same steps: one
    // buffer at a time, each answered before the next, then the end of stream. An ASSERT in it
    // leaves the lambda, not the test.
    auto decode_all = [&](auto& decoder) {
      for (const EncodedBufferRef& buffer : buffers) {
        MediaStatus status = MakeDecoderStatus(1, "not answered");
        decoder.Decode(buffer, base::BindOnce([&](MediaStatus s) { status = std::move(s); }));
        run.RunUntilIdle();
        ASSERT_TRUE(status.is_ok()) << status.code();
      }
      MediaStatus status = MakeDecoderStatus(1, "not answered");
      decoder.Decode(EncodedMediaBuffer::CreateEndOfStream(), base::BindOnce([&](MediaStatus s) { status = std::move(s); }));
      run.RunUntilIdle();
      ASSERT_TRUE(status.is_ok());
      // The end of stream must both be answered and move the decoder to its ended state, by which
      // point the held frames or samples are out.
      EXPECT_EQ(decoder.state(), EncryptedDecoderState::kStreamEnded);
    };
    MediaStatus init = MakeDecoderStatus(1, "not answered");
    if (stream->GetStreamType() == StreamType::kVideo) {
      // The demuxer learnt the track's protection from its sample entry.
      const VideoStreamConfig config = stream->GetVideoStreamConfig();
      EXPECT_EQ(config.encryption_scheme(), EncryptionScheme::kCenc);
      EncryptedVideoDecoder decoder(run.loop().task_runner(), nullptr);
      // The decryptor is passed as a bare pointer; it is declared outside the loop and so outlives
      // the decoder. Frames are hashed as they arrive, which leaves just the text to keep.
      decoder.Initialize(config, false, decryptor.get(), base::BindOnce([&](MediaStatus s) { init = std::move(s); }),
                         base::BindRepeating([&](base::RefPtr<VideoFrame> frame) { md5s.push_back(FrameMd5(*frame)); }),
                         DecoderWaitingCallback());
      run.RunUntilIdle();
      ASSERT_TRUE(init.is_ok()) << init.code();
      decode_all(decoder);
    } else {
      // FFmpeg's probe decodes the first, still encrypted, frames into noise (each file has random
      // IVs): the demuxer takes the sample entry's mono at 44.1 kHz instead.
      const AudioStreamConfig config = stream->GetAudioStreamConfig();
      EXPECT_EQ(config.encryption_scheme(), EncryptionScheme::kCenc);
      EXPECT_EQ(config.channel_layout(), ChannelLayout::kMono);
      EXPECT_EQ(config.channels(), 1);
      EXPECT_EQ(config.sample_rate(), 44100);
      EncryptedAudioDecoder decoder(run.loop().task_runner(), nullptr);
      decoder.Initialize(config, decryptor.get(), base::BindOnce([&](MediaStatus s) { init = std::move(s); }),
                         base::BindRepeating([&](std::shared_ptr<DecodedAudioBuffer> block) {
                           const int frames = block->frame_count();
                           auto bus = AudioSampleBus::Create(block->channel_count(), frames);
                           ReadDecodedAudioFrames(*block, frames, 0, 0, *bus);
                           // The bus has one array per channel while f32le is interleaved, so the
                           // inner loop goes over channels. Two channels would give f0c0, f0c1,
                           // f1c0, f1c1.
                           for (int f = 0; f < frames; ++f)
                             for (int c = 0; c < bus->channels(); ++c) samples.push_back(bus->channel(c)[f]);
                         }),
                         DecoderWaitingCallback());
      run.RunUntilIdle();
      ASSERT_TRUE(init.is_ok()) << init.code();
      decode_all(decoder);
    }
  }
  // Both lists are in output order, so frames given out in decoding order would fail here even if
  // their pictures were right.
  EXPECT_EQ(md5s, expected_md5s);
  ASSERT_EQ(samples.size(), expected_samples.size());
  // ASSERT_FLOAT_EQ allows 4 units in the last place, and it stops at the first difference where
  // EXPECT would print one for every wrong sample.
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_FLOAT_EQ(samples[i], expected_samples[i]) << i;
}

// MP4 stores numbers with the high byte first, so 0, 0, 1, 4 reads as 260. The bytes are widened
// to unsigned before shifting, as a byte of 0x80 or more shifted by 24 would overflow int. The
// caller must make sure that four bytes exist at the offset.
uint32_t ReadU32At(const std::vector<uint8_t>& bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// The inverse of ReadU32At: the shift goes 24, 16, 8, 0. It overwrites four bytes in place and
// does not grow the vector.
void WriteU32At(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The offset of the first box of `type` at or after `from` (its size field).
size_t FindBox(const std::vector<uint8_t>& bytes, const char* type, size_t from = 0) {
  // This is a plain search for the four letters, not a walk through the boxes. The type stands 4
  // bytes after the start of its box, so the search begins at from + 4 and 4 is taken off the
  // match.
  const std::string text(bytes.begin(), bytes.end());
  const size_t at = text.find(type, from + 4);
  return at == std::string::npos ? std::string::npos : at - 4;
}

// The sample entries tell the demuxer what FFmpeg does not: which tracks are protected, by which
// scheme, and the movie's protection system boxes; a track of a scheme not played makes no stream.
TEST(EncryptedPlaybackTest, TheDemuxerReadsProtectionFromTheSampleEntries) {
  const std::string path = EncryptedFile();
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> file = testing::ReadFile(path);
  // ffmpeg writes the movie box last.
  const size_t moov = FindBox(file, "moov");
  ASSERT_NE(moov, std::string::npos);
  // The movie box must reach exactly to the end of the file. Bytes appended to the file then fall
  // inside it once its size is raised, and no media data moves, so the chunk offsets stay valid.
  ASSERT_EQ(moov + ReadU32At(file, moov), file.size());

  // A version-0 protection system box of the common system id, with four bytes of data.
  const std::vector<uint8_t> pssh = {0, 0, 0, 36, 'p', 's', 's', 'h', 0, 0, 0, 0,
                                     0x10, 0x77, 0xef, 0xec, 0xc0, 0xb2, 0x4d, 0x02, 0xac, 0xe3, 0x3c, 0x1e,
                                     0x52, 0xe2, 0xfb, 0x4b, 0, 0, 0, 4, 1, 2, 3, 4};
  std::vector<uint8_t> with_pssh = file;
  with_pssh.insert(with_pssh.end(), pssh.begin(), pssh.end());
  // The size field grows by the 36 bytes appended, which makes the new box the last child of the
  // movie box.
  WriteU32At(&with_pssh, moov, ReadU32At(file, moov) + static_cast<uint32_t>(pssh.size()));

  // The audio entry's scheme type becomes one not played ("cens").
  std::vector<uint8_t> cens_audio = file;
  // Starting from the audio entry skips the scheme box of the video entry, which comes earlier in
  // the file.
  const size_t schm = FindBox(file, "schm", FindBox(file, "enca"));
  ASSERT_NE(schm, std::string::npos);
  // After size, type, and version with flags, 4 bytes each, the scheme type takes offsets 12 to
  // 15. Changing its last letter turns "cenc" into "cens" with no box size to adjust.
  cens_audio[schm + 15] = 's';

  // The cases point to the byte vectors above, which must outlive them. The expected init data is
  // the type number and the whole box, header included.
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    std::vector<StreamType> streams;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> init_data;
  } cases[] = {
      {"as written", &file, {StreamType::kVideo, StreamType::kAudio}, {}},
      {"with a protection system box", &with_pssh, {StreamType::kVideo, StreamType::kAudio}, {{2, pssh}}},
      {"audio of a scheme not played", &cens_audio, {StreamType::kVideo}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDataSource source(*c.bytes);
    testing::DemuxerRun run(&source);
    ASSERT_TRUE(run.Initialize().is_ok());
    std::vector<StreamType> types;
    for (FfmpegDemuxedStream* stream : run.demuxer()->GetContainerStreams()) {
      types.push_back(stream->GetStreamType());
      if (stream->GetStreamType() == StreamType::kVideo) {
        EXPECT_EQ(stream->GetVideoStreamConfig().encryption_scheme(), EncryptionScheme::kCenc);
      } else {
        EXPECT_EQ(stream->GetAudioStreamConfig().encryption_scheme(), EncryptionScheme::kCenc);
      }
      // Every sample still comes with its decryption record.
      const std::vector<EncodedBufferRef> buffers = run.ReadAll(stream);
      ASSERT_FALSE(buffers.empty());
      for (const EncodedBufferRef& buffer : buffers) ASSERT_NE(buffer->decrypt_config(), nullptr);
    }
    // The comparison covers order as well as content: video comes first, and the audio of the
    // unplayed scheme is missing.
    EXPECT_EQ(types, c.streams);
    EXPECT_EQ(run.init_data(), c.init_data);
  }
}

// Every file of the directory that BRONTILE_MP4_PROTECTION_CORPUS names: reading its protection
// leaves the source where it was and names each track once, and the container demuxer marks
// exactly the streams of the tracks it names encrypted.
TEST(Mp4ProtectionTest, Corpus) {
  const char* dir = std::getenv("BRONTILE_MP4_PROTECTION_CORPUS");
  // An unset variable and an empty one both skip the test, so a plain run needs no corpus.
  if (!dir || !*dir) GTEST_SKIP() << "BRONTILE_MP4_PROTECTION_CORPUS is not set";
  const size_t files = fuzz::ForEachCorpusFile(dir, [](const uint8_t* data, size_t size) {
    MemoryDataSource source(std::vector<uint8_t>(data, data + size));
    Mp4ProtectionRecord record;
    {
      BlockingSourceReader reader(&source, base::BindRepeating([] {}));
      // A third of the way in, 333 for a file of 1000 bytes, differs from both the start and the
      // end, so a reader left at either would be noticed.
      ASSERT_TRUE(reader.SetPosition(static_cast<int64_t>(size / 3)));
      record = ReadMp4Protection(&reader, nullptr);
      // The position starts at -1, which no file offset equals, so a call that succeeds without
      // setting it still fails the comparison.
      int64_t position = -1;
      ASSERT_TRUE(reader.GetPosition(&position));
      EXPECT_EQ(position, static_cast<int64_t>(size / 3));
    }
    std::set<uint32_t> ids;
    // insert reports false in `second` for an id already in the set, which is how a track named
    // twice is caught.
    for (const Mp4TrackProtection& track : record.tracks) EXPECT_TRUE(ids.insert(track.track_id).second);
    testing::DemuxerRun run(&source);
    // A corpus file the demuxer refuses is no failure; the checks of its protection record have
    // already run.
    if (!run.Initialize().is_ok()) return;
    for (FfmpegDemuxedStream* stream : run.demuxer()->GetContainerStreams()) {
      // For MP4, FFmpeg's stream id is the track id, while the index is just the position in the
      // list, so the id is the one to look up.
      const Mp4TrackProtection* track = record.FindTrack(static_cast<uint32_t>(stream->av_stream()->id));
      const bool encrypted = stream->GetStreamType() == StreamType::kAudio
                                 ? stream->GetAudioStreamConfig().is_encrypted()
                                 : stream->GetVideoStreamConfig().is_encrypted();
      // A track the record does not name gives null and counts as unencrypted, as does one
      // recorded with kUnencrypted.
      EXPECT_EQ(encrypted, track && track->scheme != EncryptionScheme::kUnencrypted);
    }
  });
  // An empty directory would otherwise pass without checking a single file.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace media
