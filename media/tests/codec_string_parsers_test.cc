/*
 * Checks the parsers that turn a codec string into a profile, a level and, for VP9 and AV1, a
 * colour description. Most tests walk a table of strings: each row says whether parsing must
 * succeed, and only for successful rows are the outputs compared. The outputs are set to unknown
 * or invalid values before each row, so an expected value must have come from the parser. Separate
 * checks after some tables cover what happens to outputs on failure, null outputs and length
 * limits. The last test feeds an optional corpus directory through the fuzzer's entry point.
 */
#include "media/base/codec_string_parsers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fuzz/corpus_files.h"
#include "fuzz/media/codec_string_input.h"

namespace media {
namespace {

using P = VideoCodecProfile;

// One row for the VP9 and AV1 tables. Rows that must fail give only the text and false; their
// other members are never compared. The colour is written as primaries, transfer, matrix, range,
// where a range flag of 0 in the string becomes 1 and a flag of 1 becomes 2:
// "vp09.03.62.12.03.09.16.09.01" gives {9, 16, 9, 2}.
struct ColorCase {
  const char* text;
  bool ok;
  P profile;
  uint8_t level;
  VideoColorDescription color;
};

// Between four and nine fields are accepted here. Colour fields left out take the value 1, so a
// string that stops after the bit depth or the chroma field still yields {1, 1, 1, 1}.
TEST(CodecStringParsersTest, Vp9) {
  const ColorCase cases[] = {
      {"vp09.00.10.08", true, P::kVp9Profile0, 10, {1, 1, 1, 1}},
      {"vp09.01.20.08.01", true, P::kVp9Profile1, 20, {1, 1, 1, 1}},
      {"vp09.02.10.10.01.09", true, P::kVp9Profile2, 10, {9, 1, 1, 1}},
      {"vp09.00.10.08.01.01.01.01.00", true, P::kVp9Profile0, 10, {1, 1, 1, 1}},
      {"vp09.03.62.12.03.09.16.09.01", true, P::kVp9Profile3, 62, {9, 16, 9, 2}},
      {"vp09.04.10.08", false},
      {"vp09.00.12.08", false},  // 12 is not a VP9 level
      {"vp09.00.10.09", false},  // bit depth
      {"vp09.00.10.08.04", false},  // chroma subsampling above 3
      {"vp09.00.10.08.01.03", false},  // primaries 3 is rejected
      {"vp09.00.10.08.01.01.03", false},
      {"vp09.00.10.08.01.01.01.03", false},  // matrix 3 is rejected
      {"vp09.00.10.08.01.01.01.01.02", false},  // range flag above 1
      {"vp09.00.10", false},  // three fields
      {"vp09.00.10.08.01.01.01.01.00.00", false},  // ten fields
      {"VP09.00.10.08", false},
      {"vp09.00..08", false},
      {"vp09.00.10.-8", false},
      {"vp09.00.10. 8", false},  // blanks are not trimmed
      {"vp09.00.10.08.", false},
  };
  for (const ColorCase& c : cases) {
    SCOPED_TRACE(c.text);
    P profile = P::kUnknown;
    uint8_t level = 0;
    // Starting from the invalid description shows that the defaults for left-out colour fields are
    // written by the parser.
    VideoColorDescription color = MakeInvalidColorDescription();
    ASSERT_EQ(ParseVp9CodecString(c.text, &profile, &level, &color), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(profile, c.profile);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(color, c.color);
  }
  // The colour is reset to BT.709 even when parsing fails.
  VideoColorDescription color = MakeInvalidColorDescription();
  // Left uninitialised because only the colour is looked at after the failed call.
  P profile;
  uint8_t level;
  EXPECT_FALSE(ParseVp9CodecString("nonsense", &profile, &level, &color));
  EXPECT_EQ(color, MakeBt709ColorDescription());
}

TEST(CodecStringParsersTest, LegacyVp9) {
  // Starting values that differ from the expected ones prove that the parser overwrites both
  // outputs: the legacy names carry neither profile nor level, so they come back as unknown and 0.
  P profile = P::kVp9Profile3;
  uint8_t level = 9;
  EXPECT_TRUE(ParseLegacyVp9CodecString("vp9", &profile, &level));
  EXPECT_EQ(profile, P::kUnknown);
  EXPECT_EQ(level, 0);
  EXPECT_TRUE(ParseLegacyVp9CodecString("vp9.0", &profile, &level));
  EXPECT_FALSE(ParseLegacyVp9CodecString("vp9.1", &profile, &level));
  EXPECT_FALSE(ParseLegacyVp9CodecString("VP9", &profile, &level));
}

// Field widths are exact: one character for the profile, two digits and a tier letter for the
// level, two digits for the bit depth and three for the chroma field. The chroma digits are x and
// y subsampling and then the sample position, so "112" is subsampled both ways with position 2,
// while "102" is refused because a position needs y subsampling.
TEST(CodecStringParsersTest, Av1) {
  const ColorCase cases[] = {
      {"av01.0.04M.08", true, P::kAv1Main, 4, {1, 1, 1, 1}},
      {"av01.1.31H.10", true, P::kAv1High, 31, {1, 1, 1, 1}},
      {"av01.2.00M.12.1", true, P::kAv1Pro, 0, {1, 1, 1, 1}},
      {"av01.0.04M.10.0.112.09.16.09.0", true, P::kAv1Main, 4, {9, 16, 9, 1}},
      {"av01.0.04M.10.0.110.09.16.09.1", true, P::kAv1Main, 4, {9, 16, 9, 2}},
      {"av01.0.04M.08.0.000", true, P::kAv1Main, 4, {1, 1, 1, 1}},
      {"av01.0.04X.08", false},  // tier
      {"av01.3.04M.08", false},  // profile
      {"av01.00.04M.08", false},  // profile field of two characters
      {"av01.0.32M.08", false},  // level
      {"av01.0.4M.08", false},
      {"av01.0.04M.8", false},   // bit depth of one character
      {"av01.0.04M.09", false},
      {"av01.0.04M.08.2", false},  // monochrome flag
      {"av01.0.04M.08.0.102", false},  // y is '0' while the position is not
      {"av01.0.04M.08.0.111", true, P::kAv1Main, 4, {1, 1, 1, 1}},
      {"av01.0.04M.08.0.114", false},  // position above 3
      {"av01.0.04M.08.0.1100", false},
      {"av01.0.04M.08.0.110.03", false},  // primaries 3
      {"av01.0.04M.08.0.110.1", false},   // primaries of one character
      {"av01.0.04M.08.0.110.01.03", false},
      {"av01.0.04M.08.0.110.01.01.03", false},
      {"av01.0.04M.08.0.110.01.01.01.2", false},
      {"av01.0.04M", false},
      {"av01.0.04M.10.0.112.09.16.09.0.0", false},  // eleven fields
      {"AV01.0.04M.08", false},
  };
  for (const ColorCase& c : cases) {
    SCOPED_TRACE(c.text);
    P profile = P::kUnknown;
    uint8_t level = 0;
    VideoColorDescription color = MakeInvalidColorDescription();
    ASSERT_EQ(ParseAv1CodecString(c.text, &profile, &level, &color), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(profile, c.profile);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(color, c.color);
  }
  // A wrong field count touches no output.
  VideoColorDescription color = MakeInvalidColorDescription();
  // Unlike the VP9 parser, which resets the colour first, this one leaves the invalid description
  // in place when the string has too few fields.
  P profile;
  uint8_t level;
  EXPECT_FALSE(ParseAv1CodecString("av01.0", &profile, &level, &color));
  EXPECT_EQ(color, MakeInvalidColorDescription());
}

// A row for the parsers that report no colour. As in the colour table, rows that must fail leave
// out the profile and level.
struct ProfileCase {
  const char* text;
  bool ok;
  P profile;
  uint8_t level;
};

// The six hex digits are three bytes: profile_idc, constraint flags and level. "avc1.42E01E"
// splits into 0x42 = 66, 0xE0 and 0x1E = level 30. Constraint flags can change the profile that
// profile_idc alone would give: with 0x64, flag byte 0x20 yields Extended, but 0x60 yields Main
// because set1 takes precedence over set2.
TEST(CodecStringParsersTest, Avc) {
  const ProfileCase cases[] = {
      {"avc1.42E01E", true, P::kH264Baseline, 30},  // 66 with constraint_set0
      {"avc1.4D401F", true, P::kH264Main, 31},
      {"avc1.64001F", true, P::kH264High, 31},
      {"avc3.640028", true, P::kH264High, 40},
      {"avc1.6E0033", true, P::kH264High10, 51},
      {"avc1.F4003C", true, P::kH264High444Predictive, 60},
      {"avc1.58A01E", true, P::kH264Baseline, 30},   // extended with constraint_set0
      {"avc1.642016", true, P::kH264Extended, 22},   // high with constraint_set2
      {"avc1.646016", true, P::kH264Main, 22},       // constraint_set2 and set1
      {"avc1.644016", true, P::kH264Main, 22},       // constraint_set1
      {"avc1.424016", true, P::kH264Baseline, 22},   // set1 keeps baseline
      {"avc1.800009", true, P::kH264StereoHigh, 9},
      {"avc1.640", false},      // length
      {"avc1.420301", false},   // reserved constraint bits
      {"avc1.43001E", false},   // unknown profile_idc
      {"avc2.42E01E", false},
      {"avc1-42E01E", false},
      {"avc1.42E01G", false},
      {"avc1.42E01E ", false},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.text);
    P profile = P::kUnknown;
    uint8_t level = 0;
    ASSERT_EQ(ParseAvcCodecString(c.text, &profile, &level), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(profile, c.profile);
    EXPECT_EQ(level, c.level);
  }
  // Both outputs are optional, so a caller may use the parser purely as a validity check.
  EXPECT_TRUE(ParseAvcCodecString("avc1.42E01E", nullptr, nullptr));
}

// The second field is the profile idc, with an optional leading letter, and the third is a hex
// mask of compatibility flags. The mask can decide the profile: "hev1.0.2.L93" has idc 0, but 0x2
// sets bit 1 and gives Main. The level number is returned as written, so L93 is 93, and must fit
// in a byte.
TEST(CodecStringParsersTest, Hevc) {
  const ProfileCase cases[] = {
      {"hev1.1.6.L93.B0", true, P::kHevcMain, 93},
      {"hvc1.A1.6.L93", true, P::kHevcMain, 93},
      {"hev1.2.4.L120", true, P::kHevcMain10, 120},
      {"hvc1.3.E.L93.B0", true, P::kHevcMainStillPicture, 93},  // bit 3 set wins
      {"hev1.4.10.H153.90.00.00.00.00", true, P::kHevcRext, 153},
      {"hev1.11.0.L93", true, P::kHevcHighThroughputScreenExtended, 93},
      {"hev1.0.2.L93", true, P::kHevcMain, 93},  // only compatibility flag 1
      {"hev1. 1 . 6 . L93 ", true, P::kHevcMain, 93},  // fields are trimmed
      {"hev1.C1.6.L255", true, P::kHevcMain, 255},
      {"hev1.1.6.X93", false},
      {"hev1.1.6.L256", false},
      {"hev1.1.6.", false},
      {"hev1.32.6.L93", false},   // idc above 31
      {"hev1.12.0.L93", false},   // no profile matches
      {"hev1.1.6.L93.100", false},  // constraint byte above 255
      {"hev1.1.6.L93.0.0.0.0.0.0.0", false},  // eleven fields
      {"hev1.1.6", false},
      {"hevc.1.6.L93", false},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.text);
    P profile = P::kUnknown;
    uint8_t level = 0;
    ASSERT_EQ(ParseHevcCodecString(c.text, &profile, &level), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(profile, c.profile);
    EXPECT_EQ(level, c.level);
  }
  // Leading zeros keep the constraint byte's value, so only the length differs.
  std::string forty_one = "hev1.1.6.L93." + std::string(26, '0') + "B0";
  // The prefix is 13 characters, plus 26 zeros and "B0": 41, the longest string accepted here.
  ASSERT_EQ(forty_one.size(), 41u);
  EXPECT_TRUE(ParseHevcCodecString(forty_one, nullptr, nullptr));
  // Position 13 is just after the last dot, so one more leading zero makes 42 characters without
  // changing the constraint value.
  forty_one.insert(13, "0");
  EXPECT_FALSE(ParseHevcCodecString(forty_one, nullptr, nullptr));
}

// Profile and level must have two digits each, and levels run from 01 to 13. The name limits the
// profile: the accepted rows use 4, 5, 7 and 8 with dvhe or dvh1, and 0 and 9 with dva1 or dvav.
TEST(CodecStringParsersTest, DolbyVision) {
  const ProfileCase cases[] = {
      {"dvhe.05.07", true, P::kDolbyVisionProfile5, 7},
      {"dvh1.04.01", true, P::kDolbyVisionProfile4, 1},
      {"dvhe.07.13", true, P::kDolbyVisionProfile7, 13},
      {"dvh1.08.09", true, P::kDolbyVisionProfile8, 9},
      {"dva1.00.04", true, P::kDolbyVisionProfile0, 4},
      {"dvav.09.05", true, P::kDolbyVisionProfile9, 5},
      {"dvhe.5.07", false},   // one-digit profile
      {"dvav.05.07", false},  // profile 5 under an AVC-based name
      {"dvhe.09.05", false},  // profile 9 under an HEVC-based name
      {"dvhe.06.05", false},
      {"dvhe.05.14", false},
      {"dvhe.05.00", false},
      {"dvhe.05.7", false},
      {"dvhe.05", false},
      {"dvhe.05.07.01", false},
      {"dvh2.05.07", false},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.text);
    P profile = P::kUnknown;
    uint8_t level = 0;
    ASSERT_EQ(ParseDolbyVisionCodecString(c.text, &profile, &level), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(profile, c.profile);
    EXPECT_EQ(level, c.level);
  }
}

// The whole text must be the number: a plus sign, a trailing blank, empty text or an overflow
// gives no value. The hex limit is 32 bits, so ffffffff parses and 100000000, one more, does not.
TEST(CodecStringParsersTest, StrictNumbers) {
  EXPECT_EQ(ParseDecimalInt("-12"), -12);
  EXPECT_FALSE(ParseDecimalInt("+12"));
  EXPECT_FALSE(ParseDecimalInt("12 "));
  EXPECT_FALSE(ParseDecimalInt(""));
  EXPECT_FALSE(ParseDecimalInt("99999999999999999999"));
  EXPECT_FALSE(ParseDecimalUint("-1"));
  EXPECT_EQ(ParseHexUint32("fFfFfFfF"), 0xFFFFFFFFu);
  EXPECT_FALSE(ParseHexUint32("100000000"));
  EXPECT_FALSE(ParseHexUint32("-1"));
}

// Every file of $BRONTILE_CODEC_STRING_CORPUS, "type;codecs" as a page hands it over, through the
// fuzzer's rules (fuzz/media/codec_strings holds seeds).
TEST(CodecStringParsersTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_CODEC_STRING_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_CODEC_STRING_CORPUS is not set";
  // Requiring more than zero files keeps a wrong or empty directory from passing as a successful
  // run.
  EXPECT_GT(::fuzz::ForEachCorpusFile(directory, ::fuzz::FeedCodecString), 0u);
}

}  // namespace
}  // namespace media
