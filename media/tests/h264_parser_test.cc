/*
 * Feeds short hand-made byte strings to the bit reader and the unit parser and compares values,
 * sizes and result codes with fixed expectations. The larger tests are tables: a row becomes one
 * or more units, a fresh parser steps through them with AdvanceToNextNalu, and the parse call for
 * the current unit must give the row's result. The order of units matters, because a picture set
 * is checked against a stored sequence set and a slice header against both. Several rows sit on
 * either side of a limit, so changing a limit in the parser shows up here as a named case.
 */
#include "media/bitstream/h264_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "media/bitstream/nal_bit_reader.h"
#include "media/tests/h26x_test_util.h"

namespace media {
namespace {

using testing::BitWriter;
using testing::Bytes;
using testing::Concat;
using testing::Sps;
using testing::SpsTail;
using R = H264ParseResult;

TEST(NalPayloadBitReaderTest, EmulationPreventionBytes) {
  struct Case {
    Bytes payload;
    std::vector<uint32_t> bytes;
    int skipped;
  };
  // A 3 is dropped after two zero bytes, not after one: in the third row the first 3 is data and
  // the second is not. The zero count starts again after a dropped 3, so 00 00 03 00 00 03 01
  // gives five bytes and two skips.
  const Case cases[] = {
      {{0, 0, 3, 1}, {0, 0, 1}, 1},
      {{0, 0, 3, 0, 0, 3, 1}, {0, 0, 0, 0, 1}, 2},
      {{0, 3, 0, 0, 3, 1}, {0, 3, 0, 0, 1}, 1},
  };
  for (const Case& c : cases) {
    NalPayloadBitReader reader;
    ASSERT_TRUE(reader.Initialize(c.payload.data(), static_cast<int32_t>(c.payload.size())));
    // The count is taken from the raw payload before any byte is dropped: 00 00 03 01 reports 32
    // bits but yields 24.
    EXPECT_EQ(reader.NumBitsLeft(), static_cast<int32_t>(c.payload.size() * 8));
    for (uint32_t expected : c.bytes) {
      uint32_t value = 0;
      ASSERT_TRUE(reader.ReadBits(8, &value));
      EXPECT_EQ(value, expected);
    }
    uint32_t value = 0;
    // Failing here shows that the dropped bytes were not handed out as data at the end.
    EXPECT_FALSE(reader.ReadBits(1, &value));
    EXPECT_EQ(reader.EmulationPreventionBytesRead(), c.skipped);
  }
  // An emulation prevention byte may also be the last byte. The 24 bits of 55 00 00 can be read,
  // and the closing 03 then leaves nothing, so one more bit must fail.
  const Bytes cut = {0x55, 0, 0, 3};
  NalPayloadBitReader reader;
  ASSERT_TRUE(reader.Initialize(cut.data(), 4));
  uint32_t value = 0;
  EXPECT_TRUE(reader.ReadBits(24, &value));
  EXPECT_FALSE(reader.ReadBits(1, &value));
  // An empty payload is refused at Initialize, before any read.
  EXPECT_FALSE(reader.Initialize(cut.data(), 0));
}

TEST(NalPayloadBitReaderTest, ExpGolomb) {
  struct Case {
    std::vector<int> bits;  // then padding ones
    bool ok;
    uint32_t value;
  };
  std::vector<int> zeros31(31, 0);
  // The longest accepted code has 31 zeros, a one and 31 more bits. Its value is 2^31 - 1 plus
  // those bits, so with all of them zero it is 2147483647, the largest value that also fits an
  // int32_t.
  std::vector<int> max = zeros31;
  max.push_back(1);
  max.insert(max.end(), 31, 0);
  // Same prefix, but the last of the 31 bits is set: 2^31 - 1 + 1 is 2147483648, one past the
  // limit, and the read must fail rather than wrap.
  std::vector<int> too_big = zeros31;
  too_big.push_back(1);
  too_big.insert(too_big.end(), 30, 0);
  too_big.push_back(1);
  const Case cases[] = {
      {{1}, true, 0},           {{0, 1, 0}, true, 1},   {{0, 1, 1}, true, 2},
      {{0, 0, 1, 0, 0}, true, 3}, {std::vector<int>(32, 0), false, 0},
      {max, true, 2147483647u}, {too_big, false, 0},
  };
  for (const Case& c : cases) {
    BitWriter writer;
    for (int bit : c.bits) writer.U(1, bit);
    // The ones after the code check that its length comes from its leading zeros. For 0 1 0 the
    // reader takes one bit after the first one and leaves the padding alone, giving 2 - 1 + 0 = 1.
    writer.U(8, 0xFF);
    const Bytes bytes = writer.Rbsp();
    NalPayloadBitReader reader;
    ASSERT_TRUE(reader.Initialize(bytes.data(), static_cast<int32_t>(bytes.size())));
    uint32_t value = 0;
    ASSERT_EQ(reader.ReadUnsignedExpGolomb(&value), c.ok) << c.bits.size();
    if (c.ok) { EXPECT_EQ(value, c.value); }
  }
  // Signed codes are unsigned ones mapped in turn to positive and negative: odd k gives (k + 1) /
  // 2 and even k gives -k / 2, so 1, 2, 3, 4 become 1, -1, 2, -2.
  const Bytes se = BitWriter().Ue(1).Ue(2).Ue(3).Ue(4).Rbsp();
  NalPayloadBitReader reader;
  ASSERT_TRUE(reader.Initialize(se.data(), static_cast<int32_t>(se.size())));
  for (int32_t expected : {1, -1, 2, -2}) {
    int32_t value = 0;
    ASSERT_TRUE(reader.ReadSignedExpGolomb(&value));
    EXPECT_EQ(value, expected);
  }
}

TEST(NalPayloadBitReaderTest, MoreRbspData) {
  // The last set bit of a payload is the stop bit, and zero bytes may follow it. Here it is the
  // first bit of 80, so there is no data before it.
  const Bytes trailing_zeros = {0x80, 0, 0};
  NalPayloadBitReader reader;
  ASSERT_TRUE(reader.Initialize(trailing_zeros.data(), 3));
  uint32_t value = 0;
  EXPECT_FALSE(reader.HasMoreRbspData());
  EXPECT_EQ(reader.NumBitsLeft(), 8);  // the current byte; no bytes after it
  // The final 01 moves the stop bit to the end of the third byte, which turns the first bit of 80
  // into data. The question consumes nothing, so the read below still succeeds.
  const Bytes more = {0x80, 0, 1};
  ASSERT_TRUE(reader.Initialize(more.data(), 3));
  EXPECT_TRUE(reader.HasMoreRbspData());
  EXPECT_TRUE(reader.ReadBits(1, &value));
}

TEST(H264NalUnitParserTest, UnitsAndStartCodes) {
  // The first start code has three bytes and the second four. The extra zero of the longer one
  // belongs to neither unit, so the first unit is 65 88, two bytes. A header byte splits as 1, 2
  // and 5 bits: 65 is 0 11 00101, ref idc 3 and type 5; 41 is 0 10 00001, ref idc 2 and type 1.
  const Bytes stream = {0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x41, 0x9A};
  H264NalUnitParser parser;
  parser.SetStream(stream.data(), static_cast<int32_t>(stream.size()));
  H264NalUnit unit;
  ASSERT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseOk);
  // Units point into the caller's buffer, just after the start code, so the buffer has to outlive
  // them.
  EXPECT_EQ(unit.data, stream.data() + 3);
  EXPECT_EQ(unit.size, 2);
  EXPECT_EQ(unit.nal_unit_type, 5);
  EXPECT_EQ(unit.nal_ref_idc, 3);
  ASSERT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseOk);
  EXPECT_EQ(unit.size, 2);
  EXPECT_EQ(unit.nal_unit_type, 1);
  EXPECT_EQ(unit.nal_ref_idc, 2);
  EXPECT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseEndOfStream);

  // Three ways to run out on the first call: no start code at all, two start codes with nothing
  // between them, and a start code that ends the stream. The middle one ends the walk even though
  // 65 follows.
  for (const Bytes& ends : {Bytes{1, 2, 3, 0, 0, 2}, Bytes{0, 0, 1, 0, 0, 1, 0x65},
                            Bytes{0x41, 0, 0, 1}}) {
    parser.SetStream(ends.data(), static_cast<int32_t>(ends.size()));
    EXPECT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseEndOfStream);
  }
  // E5 is 65 with the top bit set, which a header must not have. The unit is reported as invalid
  // but still stepped over, so the next call returns the unit after it.
  const Bytes forbidden = {0, 0, 1, 0xE5, 1, 0, 0, 1, 0x41, 2};
  parser.SetStream(forbidden.data(), static_cast<int32_t>(forbidden.size()));
  EXPECT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseInvalidStream);
  ASSERT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseOk);
  EXPECT_EQ(unit.nal_unit_type, 1);
}

TEST(H264NalUnitParserTest, EncryptedRanges) {
  // 00 00 01 inside encrypted bytes is no start code.
  const Bytes stream = {0, 0, 1, 0x65, 9, 0, 0, 1, 7, 0, 0, 1, 0x41, 5};
  H264NalUnitParser parser;
  // Each pair is a clear length followed by an encrypted length. Bytes 0 to 3 are clear, 4 to 8
  // encrypted and 9 to 13 clear, so the start code at 9 is found and the one at 6 is not.
  parser.SetEncryptedStream(stream.data(), static_cast<int32_t>(stream.size()), {{4, 5}, {5, 0}});
  H264NalUnit unit;
  ASSERT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseOk);
  EXPECT_EQ(unit.size, 6);  // 65 09 00 00 01 07
  // Subsamples are given relative to the unit, without its start code: of the four clear bytes
  // just the header 65 is left, then five encrypted ones.
  EXPECT_EQ(parser.GetCurrentSubsamples(), (std::vector<SubsampleEntry>{{1, 5}}));
  ASSERT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseOk);
  EXPECT_EQ(unit.nal_unit_type, 1);
  // An encrypted range starting at the header byte after a start code discards it too.
  parser.SetEncryptedStream(stream.data(), static_cast<int32_t>(stream.size()), {{3, 11}});
  EXPECT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseEndOfStream);

  AddressRangeSet set;
  const uint8_t* base = stream.data();
  // Ranges are half open, so 10 to 20 and 20 to 30 touch and merge into one. The range 5 to 8
  // leaves a gap before 10 and stays separate, and it comes first because the set is kept in
  // address order, not in order of adding.
  set.Add(base + 10, base + 20);
  set.Add(base + 20, base + 30);
  EXPECT_EQ(set.Count(), 1u);
  set.Add(base + 5, base + 8);
  EXPECT_EQ(set.Count(), 2u);
  EXPECT_EQ(set.ranges()[0].first, base + 5);

  // A three-byte start code and a unit of 100 bytes. The filler 11 cannot form another start code,
  // so one unit spans both pairs. Its first clear length loses the start code, 13 - 3 = 10, and 10
  // + 50 + 40 covers the 100 bytes.
  Bytes unit100(103, 0x11);
  unit100[0] = unit100[1] = 0;
  unit100[2] = 1;
  unit100[3] = 0x65;
  parser.SetEncryptedStream(unit100.data(), 103, {{13, 50}, {40, 0}});
  ASSERT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseOk);
  EXPECT_EQ(parser.GetCurrentSubsamples(), (std::vector<SubsampleEntry>{{10, 50}, {40, 0}}));
}

TEST(H264NalUnitParserTest, SequenceParameterSets) {
  struct Case {
    const char* name;
    Bytes unit;
    R result;
  };
  // Order count type 1 with a cycle of two offsets, 5 and -3. The second line holds what follows
  // the cycle: four reference frames, the picture size and the closing flags.
  BitWriter poc1 = Sps(66);
  poc1.Ue(0).Ue(1).U(1, 0).Se(0).Se(0).Ue(2).Se(5).Se(-3);
  poc1.Ue(4).U(1, 0).Ue(5).Ue(3).U(1, 1).U(1, 1).U(1, 0).U(1, 0);
  BitWriter poc1_overflow = Sps(66);
  poc1_overflow.Ue(0).Ue(1).U(1, 0).Se(0).Se(0).Ue(2).Se(2147483647).Se(2147483647);
  BitWriter poc1_long = Sps(66);
  poc1_long.Ue(0).Ue(1).U(1, 0).Se(0).Se(0).Ue(255);
  // Writes a set with two reference frames and order count type 2, which has no fields of its own.
  // The optional display fields are switched off with seven zero flags, and the eighth flag
  // announces the limits that end in reorder and buffering.
  const auto vui = [](int aspect_idc, int reorder, int buffering) {
    BitWriter w = Sps(66);
    w.Ue(0).Ue(2).Ue(2).U(1, 0).Ue(5).Ue(3).U(1, 1).U(1, 1).U(1, 0).U(1, 1);
    w.U(1, 1).U(8, aspect_idc);
    // Aspect code 255 means that width and height follow as 16-bit numbers. Other codes carry no
    // extra bits, and writing them anyway would shift each later field.
    if (aspect_idc == 255) w.U(16, 4).U(16, 3);
    w.U(1, 0).U(1, 0).U(1, 0).U(1, 0).U(1, 0).U(1, 0).U(1, 0).U(1, 1);
    w.U(1, 1).Ue(0).Ue(0).Ue(16).Ue(16).Ue(reorder).Ue(buffering);
    return w.Unit(3, 7);
  };
  // Ids run from 0 to 31. In the last rows the set holds two reference frames, so buffering of 1
  // is too small for them, and a reorder count of 3 does not fit in buffering of 2.
  const Case cases[] = {
      {"baseline", SpsTail(Sps(66)), R::kParseOk},
      {"high", SpsTail(Sps(100)), R::kParseOk},
      {"profile 138 as baseline", SpsTail(Sps(138)), R::kParseOk},
      {"id 31", SpsTail(Sps(66, 31)), R::kParseOk},
      {"id 32", SpsTail(Sps(66, 32)), R::kParseInvalidStream},
      {"poc type 1", poc1.Unit(3, 7), R::kParseOk},
      {"poc cycle overflow", poc1_overflow.Unit(3, 7), R::kParseInvalidStream},
      {"poc cycle of 255", poc1_long.Unit(3, 7), R::kParseInvalidStream},
      {"extended SAR", vui(255, 0, 2), R::kParseOk},
      {"aspect idc 17", vui(17, 0, 2), R::kParseInvalidStream},
      {"buffering below references", vui(1, 0, 1), R::kParseInvalidStream},
      {"reorder above buffering", vui(1, 3, 2), R::kParseInvalidStream},
  };
  for (const Case& c : cases) {
    H264NalUnitParser parser;
    parser.SetStream(c.unit.data(), static_cast<int32_t>(c.unit.size()));
    H264NalUnit unit;
    ASSERT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseOk) << c.name;
    int id = 0;
    EXPECT_EQ(parser.ParseSps(&id), c.result) << c.name;
    // Since id starts at 0, a failed parse has to overwrite it with a negative value to pass.
    EXPECT_EQ(id >= 0, c.result == R::kParseOk) << c.name;
    if (c.result != R::kParseOk) continue;
    const H264SequenceParams* sps = parser.GetSps(id);
    ASSERT_NE(sps, nullptr);
    // Fields absent from the stream must come back as their inferred values: 4:2:0 chroma, and
    // flat lists of 16 up to the last entry.
    EXPECT_EQ(sps->chroma_format_idc, 1) << c.name;
    EXPECT_EQ(sps->scaling_list4x4[5][15], 16) << c.name;
    EXPECT_EQ(sps->scaling_list8x8[5][63], 16) << c.name;
    if (std::string(c.name) == "poc type 1") {
      // The cycle sum is derived, not read: 5 + (-3) = 2.
      EXPECT_EQ(sps->expected_delta_per_pic_order_cnt_cycle, 2);
    }
    if (std::string(c.name) == "extended SAR") {
      EXPECT_EQ(sps->sar_width, 4);
      EXPECT_EQ(sps->sar_height, 3);
      EXPECT_EQ(sps->max_dec_frame_buffering, 2);
    }
  }
}

// A stream with a baseline sequence set and a picture set of the given fields.
struct PpsFields {
  // Zero in each field gives a valid set that refers to sequence set 0. The value l0 is written as
  // coded, one less than the default number of references.
  int sps_id = 0, slice_groups = 0, l0 = 0, bipred = 0, qp = 0, chroma_qp = 0;
  bool tail = false;
};
Bytes PpsUnit(const PpsFields& f) {
  BitWriter w;
  w.Ue(0).Ue(f.sps_id).U(1, 1).U(1, 0).Ue(f.slice_groups).Ue(f.l0).Ue(0).U(1, 0).U(2, f.bipred);
  w.Se(f.qp).Se(0).Se(f.chroma_qp).U(1, 1).U(1, 0).U(1, 0);
  // Nothing in the set announces these three fields. The parser has to notice that data remains
  // before the stop bit.
  if (f.tail) w.U(1, 1).U(1, 0).Se(-2);
  return w.Unit(3, 8);
}

TEST(H264NalUnitParserTest, PictureParameterSets) {
  struct Case {
    const char* name;
    PpsFields fields;
    R result;
  };
  // The qp offset runs from -26 to 25 and the chroma offset stops at 12. Slice groups are legal
  // but not handled, hence unsupported and not invalid. Sequence set 3 is refused because the
  // stream stores set 0 alone.
  const Case cases[] = {
      {"plain", {}, R::kParseOk},
      {"unknown sequence set", {.sps_id = 3}, R::kParseInvalidStream},
      {"slice groups", {.slice_groups = 1}, R::kParseUnsupportedStream},
      {"bipred 3", {.bipred = 3}, R::kParseInvalidStream},
      {"qp -26", {.qp = -26}, R::kParseOk},
      {"qp 25", {.qp = 25}, R::kParseOk},
      {"qp -27", {.qp = -27}, R::kParseInvalidStream},
      {"qp 26", {.qp = 26}, R::kParseInvalidStream},
      {"chroma qp 13", {.chroma_qp = 13}, R::kParseInvalidStream},
      {"l0 32", {.l0 = 32}, R::kParseInvalidStream},
      {"tail", {.chroma_qp = 3, .tail = true}, R::kParseOk},
  };
  for (const Case& c : cases) {
    const Bytes stream = Concat({SpsTail(Sps(66)), PpsUnit(c.fields)});
    H264NalUnitParser parser;
    parser.SetStream(stream.data(), static_cast<int32_t>(stream.size()));
    H264NalUnit unit;
    int id = 0;
    ASSERT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseOk);
    ASSERT_EQ(parser.ParseSps(&id), R::kParseOk);
    ASSERT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseOk);
    EXPECT_EQ(parser.ParsePps(&id), c.result) << c.name;
    // A refused set leaves nothing behind: the id, still 0 from the sequence set, becomes -1, and
    // no set is stored under 0.
    if (c.result != R::kParseOk) {
      EXPECT_EQ(id, -1);
      EXPECT_EQ(parser.GetPps(0), nullptr);
      continue;
    }
    const H264PictureParams* pps = parser.GetPps(id);
    ASSERT_NE(pps, nullptr);
    // Without the tail the second chroma offset is copied from the first; with it the coded -2
    // wins over the 3.
    EXPECT_EQ(pps->second_chroma_qp_index_offset, c.fields.tail ? -2 : c.fields.chroma_qp)
        << c.name;
    EXPECT_EQ(pps->transform_8x8_mode_flag, c.fields.tail) << c.name;
    // A picture set without its own matrix keeps zeros in its lists, unlike the sequence set,
    // which is filled with 16.
    EXPECT_EQ(pps->scaling_list4x4[0][0], 0) << c.name;
  }

  // A second set with a stored id replaces the first.
  const Bytes two = Concat({SpsTail(Sps(66)), SpsTail(Sps(100))});
  H264NalUnitParser parser;
  parser.SetStream(two.data(), static_cast<int32_t>(two.size()));
  H264NalUnit unit;
  int id = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseOk);
    ASSERT_EQ(parser.ParseSps(&id), R::kParseOk);
  }
  EXPECT_EQ(parser.GetSps(0)->profile_idc, 100);
}

// Slices over a baseline sequence set (frame_num and poc lsb of 4 and 6 bits) and a CABAC
// picture set with deblocking control.
struct SliceCase {
  const char* name;
  int type;       // nal_unit_type
  int slice_type;
  int pps_id;
  // Goes into the picture set, not the slice, as one less than the number of references. A P slice
  // without an override takes it over.
  int l0_default;
  std::function<void(BitWriter&)> rest;  // after pic_order_cnt_lsb
  R result;
};

TEST(H264NalUnitParserTest, SliceHeaders) {
  const auto pps = [](int l0) {
    BitWriter w;
    w.Ue(0).Ue(0).U(1, 1).U(1, 0).Ue(0).Ue(l0).Ue(0).U(1, 0).U(2, 0).Se(0).Se(0).Se(0);
    w.U(1, 1).U(1, 0).U(1, 1);  // deblocking control, redundant_pic_cnt present
    return w.Unit(3, 8);
  };
  const auto marking = [](int operations) {
    return [operations](BitWriter& w) {
      // The closing code 0 is written for up to 31 operations. Each operation is a code 1 with a
      // picture difference of 0.
      w.Ue(0).U(1, 0).U(1, 0);  // redundant_pic_cnt 0, override 0, no list modification
      w.U(1, 1);                 // adaptive_ref_pic_marking_mode_flag
      for (int i = 0; i < operations; ++i) w.Ue(1).Ue(0);
      if (operations < 32) w.Ue(0);
      w.Ue(0).Se(0).Ue(1);
    };
  };
  const SliceCase cases[] = {
      {"I slice (type 7)", 1, 7, 0, 0, [](BitWriter& w) { w.Ue(0).U(1, 0).Se(2).Ue(1); },
       R::kParseOk},
      {"slice type 10", 1, 10, 0, 0, [](BitWriter&) {}, R::kParseInvalidStream},
      {"unknown picture set", 1, 7, 4, 0, [](BitWriter&) {}, R::kParseInvalidStream},
      {"redundant_pic_cnt 127", 1, 7, 0, 0,
       [](BitWriter& w) { w.Ue(127).U(1, 0).Se(0).Ue(1); }, R::kParseOk},
      {"redundant_pic_cnt 128", 1, 7, 0, 0, [](BitWriter& w) { w.Ue(128); },
       R::kParseInvalidStream},
      {"P default l0 16", 1, 5, 0, 16, [](BitWriter& w) { w.Ue(0).U(1, 0); },
       R::kParseInvalidStream},
      {"cabac_init_idc 3", 1, 5, 0, 0,
       [](BitWriter& w) { w.Ue(0).U(1, 0).U(1, 0).U(1, 0).Ue(3); }, R::kParseInvalidStream},
      {"alpha offset -7", 1, 7, 0, 0, [](BitWriter& w) { w.Ue(0).U(1, 0).Se(0).Ue(0).Se(-7); },
       R::kParseInvalidStream},
      {"31 marking operations", 1, 5, 0, 0, marking(31), R::kParseOk},
      {"32 marking operations", 1, 5, 0, 0, marking(32), R::kParseUnsupportedStream},
      {"marking operation 7", 1, 5, 0, 0,
       [](BitWriter& w) { w.Ue(0).U(1, 0).U(1, 0).U(1, 1).Ue(7); }, R::kParseInvalidStream},
      {"coded slice extension", 20, 7, 0, 0, [](BitWriter& w) { w.Ue(0); },
       R::kParseUnsupportedStream},
  };
  for (const SliceCase& c : cases) {
    BitWriter slice;
    // First macroblock, slice type and picture set id, then frame_num 1 in four bits and the order
    // count 2 in six. The widths come from the sequence set, so they must change together with it.
    slice.Ue(0).Ue(c.slice_type).Ue(c.pps_id).U(4, 1).U(6, 2);
    c.rest(slice);
    // Ref idc 2 makes the slice a reference, which is why the rows carry marking bits after
    // redundant_pic_cnt and any list fields.
    const Bytes slice_unit = slice.Unit(2, c.type);
    const Bytes stream = Concat({SpsTail(Sps(66)), pps(c.l0_default), slice_unit});
    H264NalUnitParser parser;
    parser.SetStream(stream.data(), static_cast<int32_t>(stream.size()));
    H264NalUnit unit;
    int id = 0;
    ASSERT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseOk);
    ASSERT_EQ(parser.ParseSps(&id), R::kParseOk);
    ASSERT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseOk);
    ASSERT_EQ(parser.ParsePps(&id), R::kParseOk);
    ASSERT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseOk);
    H264SliceHeaderInfo header;
    ASSERT_EQ(parser.ParseSliceHeader(unit, &header), c.result) << c.name;
    if (c.result != R::kParseOk) continue;
    EXPECT_EQ(header.frame_num, 1) << c.name;
    EXPECT_EQ(header.pic_order_cnt_lsb, 2) << c.name;
    EXPECT_EQ(header.pic_order_cnt_bit_size, 6) << c.name;
    // Without emulation prevention: the unit's bits less those after the header.
    EXPECT_EQ(header.header_bit_size, 8 + static_cast<int64_t>(slice.bit_count())) << c.name;
  }
}

TEST(H264NalUnitParserTest, SeiMessages) {
  const auto sei_unit = [](std::vector<std::pair<int, Bytes>> messages) {
    Bytes rbsp;
    for (auto& [type, payload] : messages) {
      // A type is coded as FF for each full 255 plus a last byte. Type 399 becomes FF 90, and 90
      // alone would be 144, a type that gives a record, so its row expects none.
      int t = type;
      while (t >= 255) {
        rbsp.push_back(0xFF);
        t -= 255;
      }
      rbsp.push_back(static_cast<uint8_t>(t));
      // One size byte is enough for payloads below 255 bytes. The unit is also built without
      // emulation prevention, so a new payload must not bring in a start code.
      rbsp.push_back(static_cast<uint8_t>(payload.size()));
      rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    }
    rbsp.push_back(0x80);
    Bytes unit = {0, 0, 0, 1, 6};
    unit.insert(unit.end(), rbsp.begin(), rbsp.end());
    return unit;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<int, Bytes>> messages;
    R result;
    size_t records;
  };
  Bytes mastering(24, 0x11);
  // Types that are not kept are stepped over by their size, so the message after them is still
  // read. On failure at message 65 the 64 records already read stay in the output.
  const Case cases[] = {
      {"mastering of 24 bytes", {{137, mastering}}, R::kParseOk, 1},
      {"mastering of 23 bytes", {{137, Bytes(23, 0x11)}}, R::kParseInvalidStream, 0},
      {"user data skipped", {{5, Bytes(20, 0x42)}, {144, {0, 100, 0, 50}}}, R::kParseOk, 1},
      {"type 399", {{399, Bytes(3, 1)}}, R::kParseOk, 0},
      {"64 messages", std::vector<std::pair<int, Bytes>>(64, {144, {0, 1, 0, 1}}), R::kParseOk, 64},
      {"65 messages", std::vector<std::pair<int, Bytes>>(65, {144, {0, 1, 0, 1}}),
       R::kParseInvalidStream, 64},
      {"recovery point", {{6, {0x9C, 0x80}}}, R::kParseOk, 1},
  };
  for (const Case& c : cases) {
    const Bytes stream = sei_unit(c.messages);
    H264NalUnitParser parser;
    parser.SetStream(stream.data(), static_cast<int32_t>(stream.size()));
    H264NalUnit unit;
    ASSERT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseOk);
    std::vector<H264SeiRecord> records;
    EXPECT_EQ(parser.ParseSei(&records), c.result) << c.name;
    EXPECT_EQ(records.size(), c.records) << c.name;
  }
  // FF FF ... as a size does not overflow: it is refused as past the unit.
  Bytes huge = {0, 0, 0, 1, 6, 5};
  // The size adds up to 40 * 255 + 1 = 10201 bytes, while nothing follows it in the unit.
  huge.insert(huge.end(), 40, 0xFF);
  huge.push_back(1);
  H264NalUnitParser parser;
  parser.SetStream(huge.data(), static_cast<int32_t>(huge.size()));
  H264NalUnit unit;
  ASSERT_EQ(parser.AdvanceToNextNalu(&unit), R::kParseOk);
  std::vector<H264SeiRecord> records;
  EXPECT_EQ(parser.ParseSei(&records), R::kParseInvalidStream);
}

}  // namespace
}  // namespace media
