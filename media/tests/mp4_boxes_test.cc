/*
 * Feeds hand-built MP4 boxes to the box parsers and compares the parsed fields with known values,
 * including malformed input that has to be refused. The byte builders from the test utilities
 * assemble a box, ParseBox wraps it in a reader and runs the box type's own Parse, and a
 * MessageLog captures what the parser reports. Several tests run a table of cases, in which a case
 * expected to fail stops after its result, and its message where one is given, has been checked.
 * The AVC test also goes the other way, writing a record and reading it back. The tests share no
 * state.
 */
#include "media/parsers/mp4/boxes.h"

#include <gtest/gtest.h>

#include "media/tests/mp4_test_util.h"

namespace media::mp4 {
namespace {

using testing::Box;
using testing::ByteWriter;
using testing::Bytes;
using testing::FullBox;
using testing::MessageLog;
using testing::VisualEntry;

// Parses `bytes`, a whole box, into `box`.
bool ParseBox(const Bytes& bytes, Mp4Box* box, MediaEventLog* log = nullptr) {
  // A null reader means the bytes could not be read as a whole box; the short-circuit then returns
  // false without calling Parse, so `box` keeps its previous contents.
  auto reader = Mp4BoxReader::ReadWholeBox(bytes.data(), bytes.size(), log);
  return reader && box->Parse(reader.get());
}

// A code is shown as text only if its four bytes are printable, and a space counts as printable.
// One other byte, such as the 0x7F ending the last value, turns the whole code into hexadecimal
// without leading zeros.
TEST(Mp4BoxReaderTest, FourCcText) {
  EXPECT_EQ(FourCcToText(0x6D6F6F76), "moov");
  EXPECT_EQ(FourCcToText(0x00000001), "0x1");
  EXPECT_EQ(FourCcToText(MakeFourCc("ab c")), "ab c");
  EXPECT_EQ(FourCcToText(0x6D6F6F7F), "0x6d6f6f7f");
}

TEST(Mp4BoxReaderTest, TopLevelBoxes) {
  MessageLog log;
  // An empty box is nothing but its 8-byte header, so 7 of its bytes are one short of a readable
  // header.
  const Bytes moov = Box("moov", {});
  FourCc type = 0;
  uint64_t size = 0;
  EXPECT_EQ(Mp4BoxReader::StartTopLevelBox(moov.data(), moov.size(), &log, &type, &size),
            Mp4ParseResult::kOk);
  EXPECT_EQ(type, MakeFourCc("moov"));
  EXPECT_EQ(size, 8u);
  // A header cut short waits; a 64-bit size is read; a size below the header is an error.
  EXPECT_EQ(Mp4BoxReader::StartTopLevelBox(moov.data(), 7, &log, &type, &size),
            Mp4ParseResult::kNeedMoreData);
  // A 32-bit size of 1 announces a 64-bit size after the type, which makes a 16-byte header. Only
  // those 16 bytes are supplied though the box claims 1 << 20, so kOk says that the header could
  // be read, not that the body has arrived.
  const Bytes large = ByteWriter().U32(1).Str("mdat").U64(1 << 20);
  EXPECT_EQ(Mp4BoxReader::StartTopLevelBox(large.data(), large.size(), &log, &type, &size),
            Mp4ParseResult::kOk);
  EXPECT_EQ(size, 1u << 20);
  // 12 bytes hold the short size and the type but only half of the 64-bit size.
  EXPECT_EQ(Mp4BoxReader::StartTopLevelBox(large.data(), 12, &log, &type, &size),
            Mp4ParseResult::kNeedMoreData);
  const Bytes tiny = ByteWriter().U32(4).Str("free");
  EXPECT_EQ(Mp4BoxReader::StartTopLevelBox(tiny.data(), tiny.size(), &log, &type, &size),
            Mp4ParseResult::kError);
  // Only the undersized box has been logged so far: running out of data is an ordinary wait and
  // leaves no message.
  EXPECT_TRUE(log.messages.size() == 1);

  // A well-formed box is still refused at this level when its type belongs inside another box.
  const Bytes trak = Box("trak", {});
  EXPECT_EQ(Mp4BoxReader::StartTopLevelBox(trak.data(), trak.size(), &log, &type, &size),
            Mp4ParseResult::kError);
  EXPECT_EQ(log.messages.back(), "Unexpected box at the stream's top level: trak");
  for (const char* name : {"bloc", "emsg", "free", "ftyp", "mdat", "meco", "meta", "mfra",
                           "moof", "moov", "pdin", "prft", "sidx", "skip", "ssix", "styp",
                           "uuid"}) {
    EXPECT_TRUE(IsValidTopLevelBoxType(testing::Fcc(name),
                                       &log))
        << name;
  }
}

TEST(Mp4BoxReaderTest, ChildrenAreReadInTurnAndMustFit) {
  const Bytes moof = Box("moof", {FullBox("mfhd", 0, 0, {ByteWriter().U32(7)}),
                                  FullBox("mfhd", 0, 0, {ByteWriter().U32(8)})});
  auto reader = Mp4BoxReader::ReadWholeBox(moof.data(), moof.size(), nullptr);
  ASSERT_TRUE(reader && reader->ScanChildren());
  Mp4MovieFragmentHeader header;
  // ReadChild consumes the next unread child of the matching type, so the same `header` receives 7
  // and then 8. After that, HasChild and ReadChild both report false.
  ASSERT_TRUE(reader->ReadChild(&header));
  EXPECT_EQ(header.sequence_number, 7u);
  ASSERT_TRUE(reader->ReadChild(&header));
  EXPECT_EQ(header.sequence_number, 8u);
  EXPECT_FALSE(reader->HasChild(header));
  EXPECT_FALSE(reader->ReadChild(&header));

  Bytes overlong = moof;
  // Byte 11 is the low byte of the first child's size, which follows the parent's 8-byte header.
  // It goes from 16 to 255 while the parent's own size stays 40, so the whole box still reads and
  // only the scan of its children fails.
  overlong[11] = 0xFF;  // the first child claims more than its parent holds
  MessageLog log;
  reader = Mp4BoxReader::ReadWholeBox(overlong.data(), overlong.size(), &log);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->ScanChildren());
}

TEST(Mp4BoxesTest, HandlerNamesAndKinds) {
  struct Case {
    const char* type;
    Bytes name;
    bool ok;
    std::string expected_name;
    int32_t kind;
  };
  // A name is either ended by a zero byte or preceded by its length: {5, 'a'...'e'} is a count of
  // 5 with exactly 5 bytes after it. {3, 'a', 'b'} promises 3 bytes with 2 left and has no
  // terminator, so it fails, as does a lone 'x'. An absent name is accepted as empty. The handler
  // hint parses too, but its kind is kInvalid.
  const Case cases[] = {
      {"vide", {}, true, "", Mp4HandlerBox::kVideo},
      {"soun", {0}, true, "", Mp4HandlerBox::kAudio},
      {"text", {'a', 'b', 0}, true, "ab", Mp4HandlerBox::kText},
      {"subt", {5, 'a', 'b', 'c', 'd', 'e'}, true, "abcde", Mp4HandlerBox::kText},
      {"meta", {3, 'a', 'b'}, false, "", 0},
      {"sbtl", {'x'}, false, "", 0},
      {"hint", {'h', 0}, true, "h", Mp4HandlerBox::kInvalid},
  };
  for (const Case& c : cases) {
    Mp4HandlerBox box;
    const Bytes bytes = FullBox(
        "hdlr", 0, 0, {ByteWriter().U32(0).Str(c.type).Zeros(12).Raw(c.name)});
    ASSERT_EQ(ParseBox(bytes, &box), c.ok) << c.type;
    if (!c.ok) continue;
    EXPECT_EQ(box.name, c.expected_name) << c.type;
    EXPECT_EQ(box.track_kind, c.kind) << c.type;
    EXPECT_EQ(box.handler_type, testing::Fcc(c.type));
  }
}

TEST(Mp4BoxesTest, TrackRunFields) {
  struct Case {
    uint32_t flags;
    uint32_t count;
    Bytes fields;  // after the count
    bool ok;
    // A vector stays empty when its field is absent from the run; it is not padded to the sample
    // count.
    std::vector<uint32_t> sample_flags, sizes, durations, offsets;
    int32_t data_offset;
  };
  // Flag 0x001 announces a data offset, 0x004 first-sample flags, and 0x100 to 0x800 the four
  // per-sample fields. The data offset is signed, so 0xFFFFFFF0 reads as -16. Two samples of two
  // fields need 16 bytes, and the refused table has 12. For the huge count, 0x20000000 * 8 is
  // 2^32, which is 0 in 32 bits, so a size check done in 32-bit arithmetic would let it through.
  const Case cases[] = {
      // First-sample flags alone: one entry.
      {0x004, 3, ByteWriter().U32(0x2000000), true, {0x2000000}, {}, {}, {}, 0},
      // First-sample flags replace the first per-sample entry.
      {0x405, 2, ByteWriter().U32(0xFFFFFFF0).U32(0x42).U32(1).U32(2), true, {0x42, 2}, {}, {}, {},
       -16},
      // Every field, in the order duration, size, flags, composition offset.
      {0xF00, 1, ByteWriter().U32(10).U32(20).U32(30).U32(0xFFFFFFFF), true, {30}, {20}, {10},
       {0xFFFFFFFF}, 0},
      // A table past the box.
      {0x300, 2, ByteWriter().U32(1).U32(2).U32(3), false, {}, {}, {}, {}, 0},
      // 0x20000000 samples of two fields: refused before any sample is read.
      {0x300, 0x20000000, ByteWriter().U32(1).U32(2), false, {}, {}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    Mp4TrackRunBox box;
    const Bytes bytes = FullBox("trun", 0, c.flags, {ByteWriter().U32(c.count).Raw(c.fields)});
    ASSERT_EQ(ParseBox(bytes, &box), c.ok) << std::hex << c.flags;
    if (!c.ok) continue;
    EXPECT_EQ(box.sample_count, c.count);
    EXPECT_EQ(box.data_offset, c.data_offset);
    EXPECT_EQ(box.sample_flags, c.sample_flags);
    EXPECT_EQ(box.sample_sizes, c.sizes);
    EXPECT_EQ(box.sample_durations, c.durations);
    EXPECT_EQ(box.sample_composition_time_offsets, c.offsets);
  }
}

TEST(Mp4BoxesTest, AvcRecordWriter) {
  AvcDecoderConfigRecord record;
  record.version = 1;
  record.profile_indication = 66;
  record.level_indication = 30;
  record.length_size = 4;
  record.sps_list = {Bytes(10, 0x67)};
  record.pps_list = {Bytes(4, 0x68)};
  Bytes out;
  ASSERT_TRUE(WriteAvcDecoderConfigRecord(record, &out));
  // 5 fixed bytes, the SPS count, 2 + 10 for the SPS, the PPS count and 2 + 4 for the PPS make 25.
  ASSERT_EQ(out.size(), 25u);
  // Six set reserved bits above length_size - 1, which is 3 here; the next byte has three set
  // reserved bits above the SPS count of 1.
  EXPECT_EQ(out[4], 0xFF);
  EXPECT_EQ(out[5], 0xE1);
  // What it writes reads back.
  AvcDecoderConfigRecord read;
  ASSERT_TRUE(read.ParseRecord(out.data(), out.size(), nullptr));
  EXPECT_EQ(read.sps_list, record.sps_list);
  EXPECT_EQ(read.pps_list, record.pps_list);
  EXPECT_EQ(read.length_size, 4);

  // The high profiles add the chroma fields, limits are refused.
  record.profile_indication = 100;
  record.chroma_format = 1;
  ASSERT_TRUE(WriteAvcDecoderConfigRecord(record, &out));
  // `out` still held the 25-byte record, so 29 also shows that the writer replaces the contents
  // instead of appending. The 4 new bytes are chroma format, two bit depths and a count of SPS
  // extensions.
  EXPECT_EQ(out.size(), 29u);
  EXPECT_EQ(out[25], 0xFD);
  // Each refusal starts again from the good record, so that exactly one field is out of range.
  AvcDecoderConfigRecord bad = record;
  bad.length_size = 3;
  EXPECT_FALSE(WriteAvcDecoderConfigRecord(bad, &out));
  bad = record;
  bad.bit_depth_luma_minus8 = 5;
  EXPECT_FALSE(WriteAvcDecoderConfigRecord(bad, &out));
  bad = record;
  // The SPS count has 5 bits, so 31 is the most it can hold.
  bad.sps_list.assign(32, Bytes(1, 0x67));
  EXPECT_FALSE(WriteAvcDecoderConfigRecord(bad, &out));
  bad = record;
  // A parameter set's length is stored in 16 bits, and 0x10000 is the first value that does not
  // fit.
  bad.pps_list = {Bytes(0x10000, 0x68)};
  EXPECT_FALSE(WriteAvcDecoderConfigRecord(bad, &out));
}

TEST(Mp4VisualSampleEntryTest, Formats) {
  // The 16-bit field packs profile 9 in its top 7 bits, level 5 in the next 6 and three presence
  // flags at the bottom.
  const Bytes dv = Box("dvcC", {ByteWriter().U8(1).U8(0).U16((9 << 9) | (5 << 3) | 0x5).U32(0)});
  // Profile 2, level 31, then bit depth 10, chroma format 1 and a clear full-range bit sharing one
  // byte, then colour codes 9, 16 and 9.
  const Bytes vpcc = FullBox("vpcC", 1, 0,
                             {ByteWriter().U8(2).U8(31).U8((10 << 4) | (1 << 1)).U8(9).U8(16)
                                  .U8(9).U16(0)});
  const Bytes zero_coll = FullBox("CoLL", 0, 0, {ByteWriter().U16(0).U16(0)});
  const Bytes coll = FullBox("CoLL", 0, 0, {ByteWriter().U16(1000).U16(400)});
  const Bytes nclc = Box("colr", {ByteWriter().Str("nclc").U16(1).U16(1).U16(1)});
  // The record carries level index 8, yet the av01 case expects `level` to stay 0.
  const Bytes av1c = Box("av1C", {ByteWriter().U8(0x81).U8((1 << 5) | 8).U8(0).U8(0)});
  struct Case {
    const char* name;
    Bytes entry;
    bool ok;
    VideoCodec codec;
    VideoCodecProfile profile;
    uint32_t level;
    bool hdr;
    const char* message;
  };
  // Dolby Vision data overrides the codec of an avc1 entry, while a dvav entry fails without it. A
  // CoLL box holding only zeros parses but yields no HDR metadata.
  const Case cases[] = {
      {"avc1", VisualEntry("avc1", {testing::AvcC()}), true, VideoCodec::kH264,
       VideoCodecProfile::kH264Baseline, 0, false, nullptr},
      {"avc1 with Dolby Vision", VisualEntry("avc1", {testing::AvcC(), dv}), true,
       VideoCodec::kDolbyVision, VideoCodecProfile::kDolbyVisionProfile9, 5, false, nullptr},
      {"dvav without Dolby Vision", VisualEntry("dvav", {testing::AvcC()}), false, {}, {}, 0,
       false, nullptr},
      {"avc1 without avcC", VisualEntry("avc1", {}), false, {}, {}, 0, false, nullptr},
      {"avc1 of an unknown profile", VisualEntry("avc1", {testing::AvcC(99)}), false, {}, {}, 0,
       false, "Video profile could not be found"},
      {"vp09 with a zero CoLL", VisualEntry("vp09", {vpcc, zero_coll}), true, VideoCodec::kVp9,
       VideoCodecProfile::kVp9Profile2, 31, false, nullptr},
      {"vp09 with a CoLL", VisualEntry("vp09", {vpcc, coll}), true, VideoCodec::kVp9,
       VideoCodecProfile::kVp9Profile2, 31, true, nullptr},
      {"av01", VisualEntry("av01", {av1c}), true, VideoCodec::kAv1, VideoCodecProfile::kAv1High,
       0, false, nullptr},
      {"mp4v", VisualEntry("mp4v", {}), false, {}, {}, 0, false,
       "Unsupported visual sample entry: mp4v"},
      {"encv, unsupported scheme then cbcs",
       VisualEntry("encv", {testing::Sinf("avc1", "cens"), testing::Sinf("avc1", "cbcs", 0, 1, 9,
                                                                         Bytes(16, 7)),
                            testing::AvcC()}),
       true, VideoCodec::kH264, VideoCodecProfile::kH264Baseline, 0, false, nullptr},
      {"encv, unsupported schemes only", VisualEntry("encv", {testing::Sinf("avc1", "cens"),
                                                              testing::AvcC()}),
       false, {}, {}, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    MessageLog log;
    Mp4VisualSampleEntry entry;
    ASSERT_EQ(ParseBox(c.entry, &entry, &log), c.ok) << c.name;
    if (c.message) {
      // The failure must be reported once, not again by each caller on the way out.
      ASSERT_EQ(log.messages.size(), 1u) << c.name;
      EXPECT_EQ(log.messages[0], c.message);
    }
    if (!c.ok) continue;
    EXPECT_EQ(entry.video_codec, c.codec) << c.name;
    EXPECT_EQ(entry.video_profile, c.profile) << c.name;
    EXPECT_EQ(entry.level, c.level) << c.name;
    EXPECT_EQ(entry.hdr_metadata.has_value(), c.hdr) << c.name;
    EXPECT_EQ(entry.frame_bitstream_converter != nullptr, c.codec == VideoCodec::kH264 ||
                                                              c.codec == VideoCodec::kDolbyVision)
        << c.name;
  }

  // The second scheme box is the one kept.
  Mp4VisualSampleEntry encrypted;
  // Index 9 is the encv case with two sinf boxes; inserting a case before it in the table means
  // changing this index.
  ASSERT_TRUE(ParseBox(cases[9].entry, &encrypted));
  EXPECT_EQ(encrypted.sinf.type.type, MakeFourCc("cbcs"));
  EXPECT_EQ(encrypted.sinf.info.track_encryption.default_skip_byte_block, 9);
  EXPECT_EQ(encrypted.sinf.info.track_encryption.default_constant_iv, Bytes(16, 7));

  // vp09: the record's colour; a colr box that is not nclx leaves it; an nclx one replaces it.
  Mp4VisualSampleEntry vp9;
  ASSERT_TRUE(ParseBox(VisualEntry("vp09", {vpcc, nclc}), &vp9));
  // The last argument is the range: 1 for the clear full-range bit here, 2 for the 0x80 byte of
  // the nclx box below.
  EXPECT_EQ(vp9.color, MakeColorDescriptionFromCodes(9, 16, 9, 1));
  const Bytes nclx = Box("colr", {ByteWriter().Str("nclx").U16(1).U16(1).U16(1).U8(0x80)});
  ASSERT_TRUE(ParseBox(VisualEntry("vp09", {vpcc, nclx}), &vp9));
  EXPECT_EQ(vp9.color, MakeColorDescriptionFromCodes(1, 1, 1, 2));
  ASSERT_TRUE(ParseBox(VisualEntry("vp09", {vpcc, coll}), &vp9));
  EXPECT_EQ(vp9.hdr_metadata->content_light_level, (HdrContentLightLevel{1000, 400}));

  // A pixel aspect ratio box that cannot be read fails the entry.
  EXPECT_FALSE(ParseBox(VisualEntry("avc1", {Box("pasp", {ByteWriter().U32(4)}), testing::AvcC()}),
                        &vp9));
}

TEST(Mp4BoxesTest, MovieTransformations) {
  constexpr int32_t k1 = 0x10000;
  const TransformationMatrix identity = {k1, 0, 0, 0, k1, 0, 0, 0, 0x40000000};
  struct Case {
    TransformationMatrix track;
    VideoTransformation expected;
  };
  // Entries are 16.16 fixed point except the last column, where 0x40000000 is 1. A turn by 180
  // negates both diagonal terms, whereas a mirror negates only the first, so the two differ in the
  // sign of the fifth entry.
  const Case cases[] = {
      {identity, {0, false}},
      {{0, k1, 0, -k1, 0, 0, 0, 0, 0x40000000}, {90, false}},
      {{-k1, 0, 0, 0, -k1, 0, 0, 0, 0x40000000}, {180, false}},
      {{0, -k1, 0, k1, 0, 0, 0, 0, 0x40000000}, {270, false}},
      {{-k1, 0, 0, 0, k1, 0, 0, 0, 0x40000000}, {0, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransformationFromMatrices(c.track, identity), c.expected) << c.expected.rotation;
  }
}

TEST(Mp4BoxesTest, MediaHeaderLanguage) {
  Mp4MediaHeader mdhd;
  // Each letter is stored in 5 bits as its distance from 0x60: 5, 14 and 7 for "eng", which pack
  // to 0x15C7. A code of 0 gives an empty string, not three 0x60 characters.
  mdhd.language_code = (('e' - 0x60) << 10) | (('n' - 0x60) << 5) | ('g' - 0x60);
  EXPECT_EQ(mdhd.Language(), "eng");
  mdhd.language_code = 0;
  EXPECT_EQ(mdhd.Language(), "");
}

}  // namespace
}  // namespace media::mp4
