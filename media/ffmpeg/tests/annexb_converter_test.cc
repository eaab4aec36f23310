/*
 * Checks the change from length-prefixed H.264 NAL units to Annex B start codes, first on short
 * packets with hand-written results, then on the size pass and output limits, and last against
 * ffmpeg's own filter over a whole file. A converter has to be configured from a decoder
 * configuration record before use, and it keeps a flag for the first NAL unit of an access unit
 * that decides the start code's length. Conversion takes two passes: one gives the output size,
 * the other writes.
 */
#include "media/ffmpeg/annexb_converter.h"

#include <gtest/gtest.h>

#include "media/ffmpeg/tests/ffmpeg_files.h"

namespace media {
namespace {

using Bytes = std::vector<uint8_t>;

// The low five bits of a NAL unit's first byte are its type: 0x67 gives 7, a sequence parameter
// set, and 0x68 gives 8, a picture parameter set.
mp4::AvcDecoderConfigRecord Record() {
  mp4::AvcDecoderConfigRecord record;
  record.length_size = 4;
  record.sps_list = {{0x67, 0x42, 0x00, 0x00}};  // trailing zeros are dropped when written
  record.pps_list = {{0x68, 0xCE}};
  return record;
}

// Sizes the output, then converts into a buffer with 16 spare bytes, so a write pass that yields
// more than the size pass announced shows as a mismatch. `written` goes in as the capacity and
// comes back as the bytes written, which must be 0 on failure.
Bytes Convert(AnnexBConverter& converter, const Bytes& input,
              const mp4::AvcDecoderConfigRecord* record, bool* ok) {
  const uint32_t size = AnnexBOutputSize(converter, input.data(),
                                         static_cast<uint32_t>(input.size()), record);
  Bytes out(size + 16);
  uint32_t written = static_cast<uint32_t>(out.size());
  *ok = ConvertNalStreamToAnnexB(converter, input.data(), static_cast<uint32_t>(input.size()),
                                 record, out.data(), &written);
  EXPECT_EQ(written, *ok ? size : 0u);
  out.resize(written);
  return out;
}

// In the first case the IDR slice (0x65) opens the access unit and gets a four-byte start code,
// the next slice (0x41) a three-byte one: 12 bytes become 11. With a record, the parameter sets go
// before the IDR slice but after a delimiter. The delimiter uses up the first flag, so the IDR
// slice behind it gets three bytes; without a delimiter it keeps four.
TEST(AnnexBConverterTest, Cases) {
  const mp4::AvcDecoderConfigRecord record = Record();
  struct Case {
    const char* name;
    Bytes input;
    bool with_record;
    bool ok;
    Bytes output;
  } cases[] = {
      {"idr then slice, first flag set",
       {0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 2, 0x41, 0xBB},
       false,
       true,
       {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 1, 0x41, 0xBB}},
      {"delimiter, then the parameter sets",
       {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 2, 0x65, 0xAA},
       true,
       true,
       {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65,
        0xAA}},
      {"parameter sets before a first slice",
       {0, 0, 0, 1, 0x65},
       true,
       true,
       {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65}},
      {"sei is a boundary",
       {0, 0, 0, 1, 0x65, 0, 0, 0, 1, 0x06},
       false,
       true,
       {0, 0, 0, 1, 0x65, 0, 0, 0, 1, 0x06}},
      {"zero length ends the packet", {0, 0, 0, 1, 0x65, 0, 0, 0, 0, 0x41}, false, true,
       {0, 0, 0, 1, 0x65}},
      {"length past the end", {0, 0, 0, 9, 0x65, 0xAA}, false, false, {}},
  };
  for (const Case& c : cases) {
    // A new converter for each case, as the first flag left by one would change the start codes of
    // the next.
    AnnexBConverter converter;
    ConfigureAnnexBConverter(converter, record);
    bool ok = false;
    const Bytes out = Convert(converter, c.input, c.with_record ? &record : nullptr, &ok);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(out, c.output) << c.name;
  }
}

TEST(AnnexBConverterTest, SizeNeedsAConfigurationAndInput) {
  AnnexBConverter converter;
  const Bytes input = {0, 0, 0, 1, 0x65};
  EXPECT_EQ(AnnexBOutputSize(converter, input.data(), 5, nullptr), 0u);
  ConfigureAnnexBConverter(converter, Record());
  EXPECT_EQ(AnnexBOutputSize(converter, input.data(), 0, nullptr), 0u);
  // The four-byte length is replaced by a four-byte start code, so the size stays 5.
  EXPECT_EQ(AnnexBOutputSize(converter, input.data(), 5, nullptr), 5u);
  // The size pass leaves the converter's first flag alone.
  EXPECT_TRUE(converter.first_nal_in_access_unit);
  // A length field cut off by the end of the packet.
  const Bytes truncated = {0, 0, 0, 1, 0x65, 0, 0};
  // The first unit takes 5 bytes and leaves 2, too few for a four-byte length. The whole packet
  // then sizes to 0, not just the cut unit.
  EXPECT_EQ(AnnexBOutputSize(converter, truncated.data(), 7, nullptr), 0u);
}

TEST(AnnexBConverterTest, TooSmallOutputAndParamSets) {
  AnnexBConverter converter;
  ConfigureAnnexBConverter(converter, Record());
  const Bytes input = {0, 0, 0, 2, 0x65, 0xAA};
  Bytes out(5);
  uint32_t size = 5;
  // The result needs 4 + 2 = 6 bytes and only 5 are offered.
  EXPECT_FALSE(ConvertNalStreamToAnnexB(converter, input.data(), 6, nullptr, out.data(), &size));
  EXPECT_EQ(size, 0u);

  Bytes buffer(6);
  uint8_t* at = buffer.data();
  uint32_t left = 6;
  // Without its trailing zeros the set is 2 bytes, which with the start code fills the 6 bytes
  // exactly. The call moves `at` and lowers `left`.
  EXPECT_TRUE(WriteAnnexBParamSet({0x67, 0x42, 0, 0}, &at, &left));
  EXPECT_EQ(buffer, (Bytes{0, 0, 0, 1, 0x67, 0x42}));
  EXPECT_EQ(left, 0u);
  EXPECT_FALSE(WriteAnnexBParamSet({0, 0}, &at, &left));
  left = 5;
  at = buffer.data();
  EXPECT_FALSE(WriteAnnexBParamSet({0x67, 0x42}, &at, &left));
}

// The packets of an MP4 file converted one by one equal ffmpeg's h264_mp4toannexb output. The
// stream has an access-unit delimiter in every packet and one IDR picture, and no SEI, which is
// where the two converters agree by design.
TEST(AnnexBConverterTest, MatchesFfmpegBitstreamFilter) {
  const std::string mp4 = testing::MakeMedia(
      "aud.mp4",
      "-f lavfi -i testsrc=size=160x96:rate=25:duration=1 -c:v libx264 -bf 2 -g 1000 "
      "-x264-params aud=1 -bsf:v filter_units=remove_types=6 -pix_fmt yuv420p");
  ASSERT_FALSE(mp4.empty());
  const std::string reference = mp4 + ".h264";
  ASSERT_EQ(0, std::system(("ffmpeg -nostdin -v error -y -i '" + mp4 +
                            "' -c:v copy -bsf:v h264_mp4toannexb -f h264 '" + reference + "'")
                               .c_str()));
  const Bytes expected = testing::ReadFile(reference);
  ASSERT_FALSE(expected.empty());

  AVFormatContext* format = nullptr;
  ASSERT_EQ(avformat_open_input(&format, mp4.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
  // One converter serves the whole file, since its state carries over from packet to packet.
  H264PacketConverter converter(format->streams[0]->codecpar);
  Bytes converted;
  AvPacketPtr packet = AllocatePacket();
  int packets = 0;
  while (av_read_frame(format, packet.get()) >= 0) {
    // The packet is converted in place: its data and size are the Annex B form afterwards.
    ASSERT_TRUE(converter.ConvertPacketToAnnexB(packet.get())) << packets;
    converted.insert(converted.end(), packet->data, packet->data + packet->size);
    av_packet_unref(packet.get());
    ++packets;
  }
  avformat_close_input(&format);
  EXPECT_EQ(packets, 25);
  EXPECT_EQ(converted.size(), expected.size());
  // Compared as a bool, so a mismatch does not print both streams.
  EXPECT_TRUE(converted == expected);

  // An empty packet is refused.
  AvPacketPtr empty = AllocatePacket();
  EXPECT_FALSE(converter.ConvertPacketToAnnexB(empty.get()));
}

}  // namespace
}  // namespace media
