/*
 * Runs tables of codec strings and container types through the parsing, support and creation
 * functions and checks that their answers agree. A fresh media log for each table row lets the
 * number of messages be checked along with the answer. The later tests read the histograms that
 * creating a parser fills, the options drawn from an MP4 codec list, and wildcard matching.
 */
#include "media/source/stream_parser_factory.h"

#include <gtest/gtest.h>

#include "base/metrics/histogram.h"
#include "media/playback/testing/fake_decoding_parts.h"

namespace media {
namespace {

using Codecs = std::vector<std::string>;

// An object type of -1 means that none could be read: the last part is missing, is not a number,
// or has trailing characters as in "2x". Type 3 is read correctly but is not supported, so parsing
// and support are checked separately.
TEST(StreamParserFactoryTest, AacObjectTypes) {
  struct Case {
    const char* codec;
    int32_t object_type;
    bool supported;
  } cases[] = {
      {"mp4a.40.2", 2, true},   {"mp4a.40.5", 5, true},    {"mp4a.40.29", 29, true},
      {"mp4a.40.42", 42, true}, {"mp4a.40.3", 3, false},   {"mp4a.40", -1, false},
      {"mp4a.40.x", -1, false}, {"mp4a.40.2x", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    testing::RecordingMediaLog log;
    EXPECT_EQ(ParseAacObjectType(c.codec, nullptr), c.object_type);
    EXPECT_EQ(IsSupportedAacCodecId(c.codec, &log), c.supported);
    // The line count must be taken before the container check below, which writes to the same log.
    if (c.object_type == 3) {
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_NE(log.lines[0].find("object type 3"), std::string::npos) << log.lines[0];
    }
    EXPECT_EQ(CheckContainerTypeAndCodecs("audio/mp4", {c.codec}, &log),
              c.supported ? ContainerSupport::kSupported : ContainerSupport::kNotSupported);
  }
}

TEST(StreamParserFactoryTest, TypesAndCodecLists) {
  struct Case {
    const char* type;
    Codecs codecs;
    ContainerSupport answer;
    size_t messages;
  } cases[] = {
      {"video/mp4", {"avc1.64001f", "mp4a.40.2"}, ContainerSupport::kSupported, 0},
      {"video/webm", {"vp09.00.10.08", "opus"}, ContainerSupport::kSupported, 0},
      {"audio/webm", {"vorbis"}, ContainerSupport::kSupported, 0},
      {"audio/webm", {"vp8"}, ContainerSupport::kNotSupported, 1},
      {"audio/mpeg", {}, ContainerSupport::kSupported, 0},
      {"audio/aac", {}, ContainerSupport::kSupported, 0},
      {"audio/aac", {"mp4a.40.2"}, ContainerSupport::kNotSupported, 1},  // implied only
      {"video/mp4", {}, ContainerSupport::kMaybeSupported, 1},
      {"video/mp4", {"avc1.64001f", "theora"}, ContainerSupport::kNotSupported, 1},
      {"video/x-matroska", {"vp8"}, ContainerSupport::kNotSupported, 0},
      {"VIDEO/MP4", {"avc1.64001f"}, ContainerSupport::kNotSupported, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.codecs.size()));
    testing::RecordingMediaLog log;
    EXPECT_EQ(CheckContainerTypeAndCodecs(c.type, c.codecs, &log), c.answer);
    // Counted before CreateStreamParser gets the same log and can add lines of its own. A bad
    // codec or a missing codec list is reported, while an unknown container type gives no message;
    // upper case makes a type unknown.
    EXPECT_EQ(log.lines.size(), c.messages);
    EXPECT_EQ(IsContainerTypeSupported(c.type, c.codecs), c.answer);
    EXPECT_EQ(CreateStreamParser(c.type, c.codecs, &log) != nullptr,
              c.answer == ContainerSupport::kSupported);
  }
  testing::RecordingMediaLog log;
  CheckContainerTypeAndCodecs("video/mp4", {"avc1.64001f", "theora"}, &log);
  EXPECT_NE(log.lines.at(0).find("'theora'"), std::string::npos);
}

TEST(StreamParserFactoryTest, CreatingAParserCountsItsCodecs) {
  base::HistogramTester histograms;
  testing::RecordingMediaLog log;
  ASSERT_TRUE(CreateStreamParser("video/mp4", {"avc1.64001f", "mp4a.40.2"}, &log));
  ASSERT_TRUE(CreateStreamParser("video/webm", {"vp9"}, &log));
  // The first parser brings one audio and one video codec, the second one video codec. That makes
  // two in the shared video count and one in each container's own count.
  EXPECT_EQ(histograms.GetTotalCount(kAudioCodecHistogram), 1);
  EXPECT_EQ(histograms.GetTotalCount(kVideoCodecHistogram), 2);
  EXPECT_EQ(histograms.GetTotalCount(kMp4VideoCodecHistogram), 1);
  EXPECT_EQ(histograms.GetTotalCount(kWebmVideoCodecHistogram), 1);
  // A maybe answer makes no parser and counts nothing.
  EXPECT_FALSE(CreateStreamParser("video/webm", {}, &log));
  EXPECT_EQ(histograms.GetTotalCount(kVideoCodecHistogram), 2);
}

// Reading the list ends at the SBR entry, so the codecs after it leave no trace. The digits after
// "mp4a." are hexadecimal: 40 becomes 64 and 67 becomes 103.
TEST(StreamParserFactoryTest, Mp4OptionsStopAtSbr) {
  Mp4ParserOptions sbr = Mp4ParserOptionsFromCodecs({"mp4a.40.5", "flac", "mp4a.67"}, nullptr);
  EXPECT_TRUE(sbr.has_sbr);
  EXPECT_FALSE(sbr.has_flac);
  EXPECT_EQ(sbr.audio_object_types, (std::set<int>{64}));
  Mp4ParserOptions plain =
      Mp4ParserOptionsFromCodecs({"avc1.64001f", "mp4a.40.2", "fLaC", "mp4a.67"}, nullptr);
  EXPECT_FALSE(plain.has_sbr);
  EXPECT_TRUE(plain.has_flac);
  EXPECT_EQ(plain.audio_object_types, (std::set<int>{64, 103}));
}

// A star may match nothing, but the dot before it is still required. In the fourth pattern "?"
// takes "v" and the stars take "1" and "64001". A pattern must cover the whole string, so "vp9"
// does not match "vp90".
TEST(StreamParserFactoryTest, Wildcards) {
  EXPECT_TRUE(MatchCodecPattern("avc1.*", "avc1.64001f"));
  EXPECT_TRUE(MatchCodecPattern("avc1.*", "avc1."));
  EXPECT_FALSE(MatchCodecPattern("avc1.*", "avc1"));
  EXPECT_TRUE(MatchCodecPattern("a?c*.*f", "avc1.64001f"));
  EXPECT_FALSE(MatchCodecPattern("vp9", "vp90"));
}

}  // namespace
}  // namespace media
