// Files ffmpeg encrypted with CENC: fragmented, parsed, and every sample decrypted by the caller's
// decryptor checked against ffprobe's clear packet (its size and CRC-32).
#ifndef BRONTILE_MEDIA_DECRYPTION_TESTS_CENC_TEST_FILE_H_
#define BRONTILE_MEDIA_DECRYPTION_TESTS_CENC_TEST_FILE_H_

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "media/parsers/mp4/mp4_stream_parser.h"
#include "media/tests/ffmpeg_test_util.h"
#include "media/tests/mp4_test_util.h"

namespace media::testing {

using Bytes = std::vector<uint8_t>;
// Decrypts one parsed sample; null when it cannot.
using CencDecryptor = std::function<EncodedBufferRef(const ParsedMediaBuffer&)>;
// Given the key id and key (raw bytes), makes the keys known and answers the decryptor (null,
// with a failure reported, when that fails).
using CencKeySetup = std::function<CencDecryptor(const std::string& kid, const std::string& key)>;

class CencConsumer : public StreamParserConsumer {
 public:
  bool OnConfig(std::unique_ptr<MediaTrackList>) override { return true; }
  bool OnNewBuffers(const BufferQueueMap& map) override {
    for (const auto& [track, queue] : map)
      buffers[track].insert(buffers[track].end(), queue.begin(), queue.end());
    return true;
  }
  void OnNewSegment() override {}
  void OnEndOfSegment() override {}
  void OnInit(const ParsedStreamInfo&) override {}
  std::map<int32_t, std::vector<ParsedBufferRef>> buffers;
};

inline std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The packet as the file stores it: without the ADTS header the parser put on AAC frames, and
// H.264 units back in 4-byte length form, less the parameter sets put before key frames.
inline Bytes StoredForm(const ParsedMediaBuffer& buffer, const Bytes& clear) {
  if (buffer.stream_type() == StreamType::kAudio) return Bytes(clear.begin() + 7, clear.end());
  Bytes out;
  size_t unit = std::string::npos;
  auto flush = [&](size_t end) {
    if (unit == std::string::npos) return;
    const int type = clear[unit] & 0x1F;
    if (type != 7 && type != 8) {
      const uint32_t n = static_cast<uint32_t>(end - unit);
      for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(n >> shift));
      out.insert(out.end(), clear.begin() + unit, clear.begin() + end);
    }
  };
  for (size_t at = 0; at + 4 <= clear.size();) {
    if (clear[at] == 0 && clear[at + 1] == 0 && clear[at + 2] == 0 && clear[at + 3] == 1) {
      flush(at);
      unit = at + 4;
      at += 4;
    } else {
      ++at;
    }
  }
  flush(clear.size());
  return out;
}

// Fragments `flat`, parses it, opens a key-ids session for the kid and updates it with the key,
// then decrypts every sample and compares its CRC-32 with ffprobe's clear packet.
inline void CheckEncryptedFile(const std::string& flat, const std::string& kid_hex,
                               const std::string& key_hex, const std::filesystem::path& dir,
                               const CencKeySetup& setup) {
  SCOPED_TRACE(flat);
  const std::string fragmented = (dir / "fragmented.mp4").string();
  ASSERT_EQ(std::system(("python3 '" BRONTILE_MP4_TEST_DATA "/fragment_cenc.py' '" + flat + "' '" +
                         fragmented + "'").c_str()),
            0);
  // ffprobe reads through a pipe: when it can seek it reports wrong clear bytes for such files.
  // Side data may split a packet's line, so the fields are read as one run of key=value tokens.
  std::map<int, std::vector<std::pair<std::string, std::string>>> probed;  // size, crc
  int stream = -1;
  for (absl::string_view token : absl::StrSplit(
           Capture("ffprobe -v error -decryption_key " + key_hex +
                            " -show_entries packet=stream_index,size,data_hash -show_data_hash "
                            "crc32 -of compact=p=0 - < '" + flat + "'"),
           absl::ByAnyChar("|\n"))) {
    const std::pair<std::string, std::string> field = absl::StrSplit(token, '=');
    if (field.first == "stream_index") {
      stream = std::stoi(field.second) + 1;
      probed[stream].emplace_back();
    } else if (stream >= 0 && field.first == "size") {
      probed[stream].back().first = field.second;
    } else if (stream >= 0 && field.first == "data_hash") {
      probed[stream].back().second = field.second;
    }
  }
  ASSERT_FALSE(probed.empty()) << "ffprobe read nothing";

  const Bytes file = ReadFile(fragmented);
  mp4::testing::MessageLog log;
  CencConsumer consumer;
  mp4::Mp4StreamParser parser({mp4::kObjectTypeMpeg4Audio}, false, false);
  parser.Init(BindConsumer(&consumer), &log);
  ASSERT_TRUE(parser.AppendToParseBuffer(file.data(), file.size()));
  ASSERT_NE(parser.Parse(static_cast<int>(file.size())), ParseStatus::kFailed)
      << ::testing::PrintToString(log.messages);

  const std::string kid = FromHex(kid_hex), key = FromHex(key_hex);
  const CencDecryptor decrypt = setup(kid, key);
  ASSERT_TRUE(decrypt);

  size_t checked = 0;
  for (const auto& [track, packets] : probed) {
    const auto& buffers = consumer.buffers[track];
    ASSERT_EQ(buffers.size(), packets.size()) << "track " << track;
    for (size_t i = 0; i < buffers.size(); ++i) {
      SCOPED_TRACE(absl::StrFormat("track %d sample %u", track, i));
      const ParsedMediaBuffer& buffer = *buffers[i];
      ASSERT_NE(buffer.decrypt_config(), nullptr);
      EncodedBufferRef clear = decrypt(buffer);
      ASSERT_NE(clear, nullptr);
      const Bytes stored = StoredForm(buffer, Bytes(clear->data(), clear->data() + clear->size()));
      EXPECT_EQ(std::to_string(stored.size()), packets[i].first);
      EXPECT_EQ(absl::StrFormat("CRC32:%08x", crc32(0, stored.data(), stored.size())),
                packets[i].second);
      ++checked;
    }
  }
  EXPECT_GT(checked, 30u);
}

// A second of H.264 video and AAC audio, encrypted by ffmpeg with the key and key id (hex), as
// <dir>/<kid>.<key>.mp4; its path.
inline std::string MakeCencFile(const std::string& dir, const std::string& kid, const std::string& key) {
  const std::string flat = dir + "/" + kid + "." + key + ".mp4";
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=44100 -t 1 -pix_fmt yuv420p -c:v libx264 -bf 2 -c:a aac "
      "-encryption_scheme cenc-aes-ctr -encryption_key " + key + " -encryption_kid " + kid +
      " '" + flat + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return flat;
}

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_DECRYPTION_TESTS_CENC_TEST_FILE_H_
