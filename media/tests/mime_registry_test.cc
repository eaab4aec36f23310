/*
 * Checks how a MIME type and its codec strings turn into a support answer: strings are parsed into
 * codec, profile and level, matched against the container's set and then put to a support check.
 * The first table runs the whole path, while later tests stop at the list parser, the
 * single-string parser, the splitter or the audio and video lookups. One test installs a recording
 * provider, which is process-wide state, and removes it before reading what it saw. Where outputs
 * are reused between calls, their old values show whether a failing call wrote to them.
 */
#include "media/base/mime_registry.h"

#include <gtest/gtest.h>

#include "media/base/media_support_provider.h"

namespace media {
namespace {

using L = MediaSupportLevel;

TEST(MimeRegistryTest, SupportAnswers) {
  // One refused codec decides the whole list: "avc1.42E01E" is supported alone but not together
  // with "ec-3". Types match in any letter case, while codec strings are compared as written:
  // "Opus" is accepted and "OPUS" is not.
  struct Case {
    const char* type;
    // In an "avc1." string the six hex digits are profile, constraint flags and level, two digits
    // each. "avc1.42E01E" thus has profile 0x42 and level 0x1E = 30, and the rows ending in 35 and
    // 3E carry levels 53 and 62.
    std::vector<std::string> codecs;
    // Maybe stands for a string that parses but leaves something open, such as a missing or
    // unknown level, or for a container named without codecs. Types that imply their codec, such
    // as "audio/mpeg", are supported with an empty list.
    L answer;
  } cases[] = {
      {"video/mp4", {"avc1.42E01E"}, L::kSupported},
      {"video/mp4", {"avc1"}, L::kMaybe},  // ambiguous: checked as baseline level 10
      {"video/mp4", {"avc3"}, L::kMaybe},
      {"VIDEO/MP4", {"avc1.4D401F"}, L::kSupported},
      {"Video/Mp4", {"avc1.64001F", "mp4a.40.2"}, L::kSupported},
      {"video/mp4", {}, L::kMaybe},
      {"video/mp4", {"avc1.420009"}, L::kMaybe},   // level 9 is not an H.264 level
      {"video/mp4", {"avc1.420035"}, L::kMaybe},   // nor is 53
      {"video/mp4", {"avc1.42003E"}, L::kSupported},  // 62 is
      {"video/mp4", {"avc1.6E0033"}, L::kSupported},  // High 10, clear content
      {"video/mp4", {"avc1.F4003C"}, L::kMaybe},      // other H.264 profiles
      {"video/mp4", {"vp09.00.10.08"}, L::kSupported},
      {"video/mp4", {"vp09.00.10.08.01.22.01.01.00"}, L::kNotSupported},  // primaries 22
      {"video/mp4", {"vp9"}, L::kNotSupported},  // legacy VP9 only in WebM
      {"video/mp4", {"vp8"}, L::kNotSupported},  // not in the MP4 set
      {"video/mp4", {"av01.0.04M.08"}, L::kSupported},
      {"video/mp4", {"hev1.1.6.L93.B0"}, L::kSupported},
      {"video/mp4", {"hvc1.4.10.L93"}, L::kNotSupported},  // the platform lacks Rext
      {"video/mp4", {"dvhe.05.07"}, L::kNotSupported},
      {"video/mp4", {"avc1.42E01E", "ec-3"}, L::kNotSupported},  // E-AC-3 is in no set
      {"video/mp4", {"avc1.42E01E", ""}, L::kNotSupported},
      {"video/webm", {"vp9"}, L::kSupported},  // ambiguous VP9 stays supported
      {"video/webm", {"vp9.0", "opus"}, L::kSupported},
      {"video/webm", {"vp8", "vorbis"}, L::kSupported},
      {"video/webm", {"vp8.0", "Opus"}, L::kSupported},
      {"video/webm", {"OPUS"}, L::kNotSupported},
      {"video/webm", {"avc1.42E01E"}, L::kNotSupported},
      {"audio/webm", {"vp8"}, L::kNotSupported},
      {"audio/mpeg", {}, L::kSupported},
      {"audio/mpeg", {"mp3"}, L::kSupported},
      {"audio/mpeg", {"mp4a.40.2"}, L::kNotSupported},
      {"audio/mp4", {"mp4a.40.2"}, L::kSupported},
      {"audio/mp4", {"mp4a.40"}, L::kMaybe},    // ambiguous AAC
      {"audio/mp4", {"mp4a.40.3"}, L::kNotSupported},  // object type not in the table
      {"audio/mp4", {"mp4a.40.42"}, L::kNotSupported},  // xHE-AAC needs the platform
      {"audio/mp4", {"mp4a.66", "fLaC", "mp4a.6B"}, L::kSupported},
      {"audio/mp4", {"mp4a.6b"}, L::kNotSupported},
      {"audio/flac", {}, L::kSupported},
      {"audio/flac", {"flac"}, L::kNotSupported},  // an implied codec takes no parameter
      {"audio/aac", {}, L::kSupported},
      {"audio/wav", {"1"}, L::kSupported},
      {"audio/ogg", {"flac", "vorbis"}, L::kSupported},
      {"video/ogg", {"theora"}, L::kNotSupported},  // Theora is off
      {"application/ogg", {"vp8", "opus"}, L::kSupported},
      {"video/3gpp", {"avc1.42E01E", "mp4a.40.5"}, L::kSupported},
      {"video/x-m4v", {"mp4a.40.29"}, L::kSupported},
      {"audio/x-m4a", {"avc1.42E01E"}, L::kNotSupported},
      {"video/quicktime", {}, L::kNotSupported},
      {"", {"opus"}, L::kSupported},  // no type: only the codec is checked
      {"", {"ac-3"}, L::kNotSupported},  // parses, but this process cannot decode it
      {"", {"vp9"}, L::kNotSupported},
      {"", {}, L::kNotSupported},
  };
  for (const Case& c : cases) {
    // Names the failing row. PrintToString keeps an empty list distinct from a list holding an
    // empty string, which have different answers in the table.
    SCOPED_TRACE(testing::Message() << c.type << " " << testing::PrintToString(c.codecs));
    EXPECT_EQ(CheckMediaFormatSupport(c.type, c.codecs), c.answer);
  }
}

TEST(MimeRegistryTest, KnownTypes) {
  for (const char* type : {"audio/wav", "audio/x-wav", "audio/webm", "video/webm", "audio/ogg",
                           "video/ogg", "application/ogg", "audio/flac", "audio/mpeg", "audio/mp3",
                           "audio/x-mp3", "audio/mp4", "video/mp4", "audio/aac", "audio/x-m4a",
                           "video/x-m4v", "video/3gpp", "VIDEO/MP4", "Audio/Ogg"}) {
    EXPECT_TRUE(IsKnownMediaMimeType(type)) << type;
  }
  // The trailing space counts, as the type is not trimmed. The empty type is unknown here,
  // although the codec checks accept it as "no container given".
  for (const char* type : {"", "video/mp4 ", "video/mpeg", "audio/x-flac", "text/plain"})
    EXPECT_FALSE(IsKnownMediaMimeType(type)) << type;
}

TEST(MimeRegistryTest, ParseCodecListEntries) {
  std::vector<ParsedCodecEntry> entries;
  // An empty list still yields one entry when the type implies its codec, and that entry is not
  // ambiguous.
  ASSERT_TRUE(ParseCodecList("audio/flac", {}, &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].codec, MimeCodec::kFlac);
  EXPECT_FALSE(entries[0].ambiguous);

  // The parser appends to the vector, so it has to be cleared before the next call for index 0 to
  // mean the new result.
  entries.clear();
  ASSERT_TRUE(ParseCodecList("audio/mpeg", {}, &entries));
  EXPECT_EQ(entries[0].codec, MimeCodec::kMp3);
  EXPECT_FALSE(entries[0].ambiguous);

  entries.clear();
  ASSERT_TRUE(ParseCodecList("video/mp4", {}, &entries));
  // MP4 implies no codec, so the entry is a placeholder with no codec. Its ambiguous mark fits the
  // maybe that the support table expects for the same input.
  EXPECT_EQ(entries[0].codec, MimeCodec::kUnknown);
  EXPECT_TRUE(entries[0].ambiguous);

  // A failure keeps the entries already appended.
  entries.clear();
  // Parsing stops at "bogus", so the entry for the first string remains and "opus" is not reached.
  EXPECT_FALSE(ParseCodecList("video/mp4", {"avc1.42E01E", "bogus", "opus"}, &entries));
  EXPECT_EQ(entries.size(), 1u);

  entries.clear();
  // Without a type there is no container set to match, so all six strings parse. The same "ac-3"
  // fails below because the set for "audio/mp4" lacks it.
  ASSERT_TRUE(ParseCodecList("", {"ac-3", "ec-3", "dtsc", "ac-4", "dtsx", "dtse"}, &entries));
  EXPECT_EQ(entries.size(), 6u);
  EXPECT_FALSE(ParseCodecList("audio/mp4", {"ac-3"}, &entries));
}

TEST(MimeRegistryTest, SingleCodecStrings) {
  struct Case {
    const char* type;
    const char* codec;
    // Rows with false here leave the remaining columns out, since the loop does not compare them.
    bool ok;
    MimeCodec result;
    // Ambiguous does not mean that nothing was learned: "avc1.4D0009" still gives the Main profile
    // and level 9, although 9 is not a known H.264 level.
    bool ambiguous;
    VideoCodecProfile profile;
    // The level is the number from the string in the codec's own scale: 0x3D = 61 for H.264, 120
    // for HEVC's "L120" and 5 for AV1's "05M". Levels of different codecs can't be compared with
    // each other.
    uint8_t level;
  } cases[] = {
      {"", "vp8", true, MimeCodec::kVp8, false, VideoCodecProfile::kVp8Any, 0},
      {"", "theora", true, MimeCodec::kTheora, false, VideoCodecProfile::kTheoraAny, 0},
      {"", "avc1", true, MimeCodec::kH264, true, VideoCodecProfile::kUnknown, 0},
      {"", "avc1.4D0009", true, MimeCodec::kH264, true, VideoCodecProfile::kH264Main, 9},
      {"", "avc1.4D003D", true, MimeCodec::kH264, false, VideoCodecProfile::kH264Main, 61},
      {"", "mp4a.40", true, MimeCodec::kMpeg4Aac, true, VideoCodecProfile::kUnknown, 0},
      {"", "mp4a.40.42", true, MimeCodec::kMpeg4XheAac, false, VideoCodecProfile::kUnknown, 0},
      {"", "vp9", false},
      {"video/webm", "vp9", true, MimeCodec::kVp9, true, VideoCodecProfile::kUnknown, 0},
      {"video/webm", "vp09.01.20.08", true, MimeCodec::kVp9, false, VideoCodecProfile::kVp9Profile1, 20},
      {"", "av01.1.05M.10", true, MimeCodec::kAv1, false, VideoCodecProfile::kAv1High, 5},
      {"", "hev1.2.4.L120", true, MimeCodec::kHevc, false, VideoCodecProfile::kHevcMain10, 120},
      {"", "dvav.09.05", true, MimeCodec::kDolbyVision, false,
       VideoCodecProfile::kDolbyVisionProfile9, 5},
      {"", "Vorbis", false},
      {"", "FLAC", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.type << "' " << c.codec);
    ParsedCodecEntry entry;
    // Stops the test on a mismatch, so the fields of an entry that failed to parse are not
    // compared with the row.
    ASSERT_EQ(ParseSingleCodecString(c.type, c.codec, &entry), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(entry.codec, c.result);
    EXPECT_EQ(entry.ambiguous, c.ambiguous);
    EXPECT_EQ(entry.profile, c.profile);
    EXPECT_EQ(entry.level, c.level);
  }
}

TEST(MimeRegistryTest, SplitCodecList) {
  struct Case {
    const char* text;
    // Empty pieces between or after commas are kept, so "a," gives two pieces, but a text with
    // nothing besides spaces or quotes gives none. The last row shows that repeated quotes are
    // stripped from the ends.
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"\"\"", {}},
      {"\"avc1.42E01E, mp4a.40.2\"", {"avc1.42E01E", "mp4a.40.2"}},
      {"vp8,,vorbis", {"vp8", "", "vorbis"}},
      {" opus ", {"opus"}},
      {"a,", {"a", ""}},
      {"\"\"opus\"", {"opus"}},
  };
  for (const Case& c : cases) {
    // Starts with an old element to show that the splitter replaces the vector's contents, unlike
    // ParseCodecList, which appends.
    std::vector<std::string> out = {"stale"};
    SplitCodecList(c.text, &out);
    EXPECT_EQ(out, c.pieces) << c.text;
  }
}

TEST(MimeRegistryTest, ParseVideoCodecId) {
  bool ambiguous = false;
  VideoCodec codec = VideoCodec::kVp8;
  VideoCodecProfile profile = VideoCodecProfile::kVp8Any;
  // Neither this level nor the VP8 codec above is an expected result, so an output left unwritten
  // would show.
  uint8_t level = 77;
  VideoColorDescription color = MakeInvalidColorDescription();

  // The fields after "vp09" are profile 02, level 10, bit depth 10, chroma 01 and then the colour
  // values 09, 16, 09 and 01. Bit depth and chroma have no output here.
  ASSERT_TRUE(ParseVideoCodecId("video/mp4", "vp09.02.10.10.01.09.16.09.01", &ambiguous, &codec,
                                &profile, &level, &color));
  EXPECT_FALSE(ambiguous);
  EXPECT_EQ(codec, VideoCodec::kVp9);
  EXPECT_EQ(profile, VideoCodecProfile::kVp9Profile2);
  EXPECT_EQ(level, 10);
  // The first three colour values are carried over as they stand, while the string's last field,
  // 01, becomes 2 in the description's own numbering.
  EXPECT_EQ(color, (VideoColorDescription{9, 16, 9, 2}));

  // An audio string parses, so the outputs are written, but it is not a video codec.
  EXPECT_FALSE(ParseVideoCodecId("", "opus", &ambiguous, &codec, &profile, &level, &color));
  EXPECT_FALSE(ambiguous);
  EXPECT_EQ(codec, VideoCodec::kUnknown);
  EXPECT_EQ(profile, VideoCodecProfile::kUnknown);
  EXPECT_EQ(level, 0);
  // A string that names no colours gets BT.709, so the colour is filled in even on this failing
  // call.
  EXPECT_EQ(color, MakeBt709ColorDescription());

  // A container whose set lacks the codec writes nothing.
  codec = VideoCodec::kAv1;
  // The call above overwrote the outputs, so codec and level get new marker values before the next
  // check.
  level = 42;
  EXPECT_FALSE(ParseVideoCodecId("audio/webm", "vp8", &ambiguous, &codec, &profile, &level, &color));
  EXPECT_EQ(codec, VideoCodec::kAv1);
  EXPECT_EQ(level, 42);

  // A typed container without codecs gives one entry of no codec.
  EXPECT_FALSE(ParseVideoCodecId("video/mp4", "", &ambiguous, &codec, &profile, &level, &color));
  // The lookup fails for want of a video codec, yet the outputs are written. A false return
  // therefore does not tell the caller whether the old values survived.
  EXPECT_TRUE(ambiguous);
  EXPECT_EQ(codec, VideoCodec::kUnknown);
}

TEST(MimeRegistryTest, ParseAudioCodecId) {
  bool ambiguous = true;
  AudioCodec codec = AudioCodec::kUnknown;
  ASSERT_TRUE(ParseAudioCodecId("audio/mp4", "mp4a.40.42", &ambiguous, &codec));
  EXPECT_FALSE(ambiguous);
  // xHE-AAC is reported as plain AAC here. The difference lies in the profile, which this function
  // does not return and which the provider test checks instead.
  EXPECT_EQ(codec, AudioCodec::kAac);
  ASSERT_TRUE(ParseAudioCodecId("audio/mp4", "mp4a.40", &ambiguous, &codec));
  EXPECT_TRUE(ambiguous);
  // An empty codec string is enough because "audio/aac" implies its codec.
  ASSERT_TRUE(ParseAudioCodecId("audio/aac", "", &ambiguous, &codec));
  EXPECT_EQ(codec, AudioCodec::kAac);
  ASSERT_TRUE(ParseAudioCodecId("", "dtsx", &ambiguous, &codec));
  EXPECT_EQ(codec, AudioCodec::kDtsxP2);
  EXPECT_FALSE(ParseAudioCodecId("video/webm", "vp8", &ambiguous, &codec));
  // "vp8" is valid in WebM, so the string parses and the codec is reset to unknown before the call
  // returns false.
  EXPECT_EQ(codec, AudioCodec::kUnknown);
}

TEST(MimeRegistryTest, H264HighTenIsMaybeWhenEncrypted) {
  const VideoColorDescription color = MakeBt709ColorDescription();
  // The two MP4 calls differ just in the last argument, which marks the content as encrypted. The
  // clear case matches the "avc1.6E0033" row of the support table.
  EXPECT_EQ(CheckCodecSupport("video/mp4", MimeCodec::kH264, VideoCodecProfile::kH264High10, 30,
                              color, true),
            L::kMaybe);
  EXPECT_EQ(CheckCodecSupport("video/mp4", MimeCodec::kH264, VideoCodecProfile::kH264High10, 30,
                              color, false),
            L::kSupported);
  EXPECT_EQ(CheckCodecSupport("", MimeCodec::kUnknown, VideoCodecProfile::kUnknown, 0, color,
                              false),
            L::kSupported);  // not checked
}

// The provider sees the queries the registry makes, with the xHE-AAC profile and resolved
// ambiguous values.
class RecordingProvider : public MediaSupportProvider {
 public:
  // Saying yes to each query lets the registry go on to the next codec, and leaves its own rules
  // as the reason for any weaker answer.
  bool IsSupportedAudioType(const AudioTypeQuery& query) override {
    audio.push_back(query);
    return true;
  }
  bool IsSupportedVideoType(const VideoTypeQuery& query) override {
    video.push_back(query);
    return true;
  }
  bool IsSupportedBitstreamAudioCodec(AudioCodec) override { return false; }
  // Queries are stored by value, so they can be read after the provider has been uninstalled.
  std::vector<AudioTypeQuery> audio;
  std::vector<VideoTypeQuery> video;
};

TEST(MimeRegistryTest, QueriesReachTheProvider) {
  RecordingProvider provider;
  SetMediaSupportProvider(&provider);
  EXPECT_EQ(CheckMediaFormatSupport("audio/mp4", {"mp4a.40.42", "mp4a.40.2"}), L::kSupported);
  // Still maybe although the provider says yes: its approval does not lift the doubt over an
  // incomplete string.
  EXPECT_EQ(CheckMediaFormatSupport("video/mp4", {"avc1"}), L::kMaybe);
  EXPECT_EQ(CheckMediaFormatSupport("video/webm", {"vp9"}), L::kSupported);
  // The support table expects a refusal for the same input. The provider's answer is what makes
  // the difference.
  EXPECT_EQ(CheckMediaFormatSupport("video/mp4", {"dvhe.05.07"}), L::kSupported);
  // The registry holds a pointer to a local object, so it is cleared before that object dies. It
  // also comes before the ASSERT lines, because a failing one returns from the test at once.
  SetMediaSupportProvider(nullptr);

  ASSERT_EQ(provider.audio.size(), 2u);
  // One call with two codecs made two queries, in list order.
  EXPECT_EQ(provider.audio[0].codec, AudioCodec::kAac);
  EXPECT_EQ(provider.audio[0].profile, AudioCodecProfile::kXheAac);
  EXPECT_EQ(provider.audio[1].profile, AudioCodecProfile::kUnknown);
  EXPECT_FALSE(provider.audio[0].spatial_rendering);
  ASSERT_EQ(provider.video.size(), 3u);
  EXPECT_EQ(provider.video[0].codec, VideoCodec::kH264);
  // The bare "avc1" carried no profile or level. The provider is not shown that gap: it gets
  // Baseline and level 10, just as the bare "vp9" arrives as profile 0 and level 10.
  EXPECT_EQ(provider.video[0].profile, VideoCodecProfile::kH264Baseline);
  EXPECT_EQ(provider.video[0].level, 10);
  EXPECT_EQ(provider.video[1].profile, VideoCodecProfile::kVp9Profile0);
  EXPECT_EQ(provider.video[1].level, 10);
  EXPECT_EQ(provider.video[2].codec, VideoCodec::kDolbyVision);
  EXPECT_EQ(provider.video[2].hdr_metadata_kind, 0);
}

TEST(MimeRegistryTest, KnownH264Levels) {
  int known = 0;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never reach 256. Each
  // known level adds 1, so the sum counts the accepted values over the whole byte range.
  for (int level = 0; level < 256; ++level) known += IsKnownH264Level(static_cast<uint8_t>(level));
  EXPECT_EQ(known, 19);
  EXPECT_FALSE(IsKnownH264Level(9));
  EXPECT_TRUE(IsKnownH264Level(62));
}

}  // namespace
}  // namespace media
