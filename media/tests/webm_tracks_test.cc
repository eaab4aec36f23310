// WebM segment information, track entries and their audio and video configurations, on elements
// written with the EBML writer of webm_test_util.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/parsers/webm/webm_tracks_parser.h"
#include "media/tests/mp4_test_util.h"
#include "media/tests/webm_test_util.h"

namespace media {
namespace {

using namespace webm::testing;

// The tests read the result in three ways: the full byte count when the element was consumed, 0
// when more data is needed, and -1 when the content is rejected.
int ParseAll(WebmInfoParser* parser, const Bytes& bytes) {
  return parser->Parse(bytes.data(), static_cast<int>(bytes.size()));
}
int ParseAll(WebmTracksParser* parser, const Bytes& bytes) {
  return parser->Parse(bytes.data(), static_cast<int>(bytes.size()));
}

TEST(WebmInfoParserTest, ScaleDurationAndDate) {
  WebmInfoParser parser;
  // An element without scale, duration or date shows the defaults: a scale of 1000000 ns, -1 for
  // an unknown duration and 0 for no date.
  const Bytes plain = List(webm::kInfo, {String(0x4D80, "mux")});
  EXPECT_EQ(ParseAll(&parser, plain), static_cast<int>(plain.size()));
  EXPECT_EQ(parser.timecode_scale(), 1000000);
  EXPECT_EQ(parser.duration(), -1.0);
  EXPECT_EQ(parser.date(), 0);
  const Bytes full = List(webm::kInfo, {UInt(0x2AD7B1, 500000), Float(0x4489, 2500.0),
                                        Element(0x4461, {0, 0, 0, 0, 0, 0, 0x03, 0xE8})});
  EXPECT_EQ(ParseAll(&parser, full), static_cast<int>(full.size()));
  EXPECT_EQ(parser.timecode_scale(), 500000);
  EXPECT_EQ(parser.duration(), 2500.0);
  // The date payload ends in 0x03 0xE8, which is 1000, yet the expected value is only 1 above its
  // base: the element counts nanoseconds and the parser reports microseconds.
  EXPECT_EQ(parser.date(), 978307200000000 + 1);
  // The header still announces the full size, so one missing byte means "wait for more" and not an
  // error.
  EXPECT_EQ(ParseAll(&parser, Bytes(full.begin(), full.end() - 1)), 0);  // incomplete
  // A scale of zero is refused, and so is a second duration within one element, even though each
  // duration alone would be valid.
  EXPECT_EQ(ParseAll(&parser, List(webm::kInfo, {UInt(0x2AD7B1, 0)})), -1);
  EXPECT_EQ(ParseAll(&parser, List(webm::kInfo, {Float(0x4489, 1), Float(0x4489, 2)})), -1);
}

Bytes Audio(std::initializer_list<Bytes> children) { return List(webm::kAudio, children); }
Bytes Video(std::initializer_list<Bytes> children) { return List(webm::kVideo, children); }

// Writes a track entry whose standard elements can be left out: a negative type or number, or an
// empty codec, adds nothing. `more` is appended unchecked, so repeating 0xD7 or 0x86 there yields
// an entry with a duplicate element, which the table below relies on.
Bytes Entry(int type, int number, const std::string& codec, std::initializer_list<Bytes> more) {
  Bytes out = Concat({type >= 0 ? UInt(0x83, type) : Bytes(), number >= 0 ? UInt(0xD7, number) : Bytes(),
                      codec.empty() ? Bytes() : String(0x86, codec)});
  for (const Bytes& b : more) out.insert(out.end(), b.begin(), b.end());
  return Element(0xAE, out);
}

// Smallest configurations that the parser accepts for audio and video, shared by the cases that
// test something else in the entry.
const Bytes kOpusAudio = Audio({Float(0xB5, 48000), UInt(0x9F, 2)});
const Bytes kSmallVideo = Video({UInt(0xB0, 320), UInt(0xBA, 240)});

TEST(WebmTracksParserTest, EntriesTable) {
  struct Case {
    const char* name;
    // Holds the whole payload of the tracks element, so one case can carry several entries joined
    // by `Concat`.
    Bytes entries;
    bool ok;
  };
  // The subtitle case passes with neither audio nor video settings, while type 3 fails. A repeated
  // number, codec ID or codec private fails even when both copies are equal, as with the two
  // "A_OPUS" strings. The UID starts with 0xC3 and so exceeds the signed 64-bit range; it must not
  // make the parser fail.
  const Case cases[] = {
      {"audio and video",
       Concat({Entry(2, 1, "A_OPUS", {kOpusAudio}), Entry(1, 2, "V_VP9", {kSmallVideo})}), true},
      {"missing number", Entry(2, -1, "A_OPUS", {kOpusAudio}), false},
      {"missing type", Entry(-1, 1, "A_OPUS", {kOpusAudio}), false},
      {"type 3", Entry(3, 1, "", {}), false},
      {"subtitle", Entry(17, 3, "S_TEXT/WEBVTT", {}), true},
      {"zero default duration", Entry(2, 1, "A_OPUS", {kOpusAudio, UInt(0x23E383, 0)}), false},
      {"two numbers", Entry(2, 1, "A_OPUS", {kOpusAudio, UInt(0xD7, 2)}), false},
      {"two codec ids", Entry(2, 1, "A_OPUS", {kOpusAudio, String(0x86, "A_OPUS")}), false},
      {"two codec privates",
       Entry(2, 1, "A_OPUS", {kOpusAudio, Element(0x63A2, {1}), Element(0x63A2, {2})}), false},
      {"non-ASCII name", Entry(2, 1, "A_OPUS", {kOpusAudio, String(0x536E, "caf\xC3\xA9")}), false},
      {"unknown codec", Entry(2, 1, "A_AAC", {kOpusAudio}), false},
      {"no sampling frequency", Entry(2, 1, "A_OPUS", {Audio({UInt(0x9F, 2)})}), false},
      {"no pixel size", Entry(1, 1, "V_VP8", {Video({UInt(0xB0, 320)})}), false},
      {"UID with the top bit set",
       Entry(2, 1, "A_OPUS", {kOpusAudio, Element(0x73C5, {0xC3, 0x19, 0x5A, 0xFB, 0x1C, 0xD0, 0x82, 0x2F})}),
       true},
      {"track number past 32 bits", Entry(2, 0x80000000, "A_OPUS", {kOpusAudio}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is declared before the parser that gets its address, so it is destroyed after it. A
    // new pair for each case keeps one case's tracks out of the next.
    mp4::testing::MessageLog log;
    WebmTracksParser parser(&log);
    const Bytes tracks = Element(webm::kTracks, c.entries);
    // A mismatch here is recorded and the loop goes on, so one run reports every failing case; the
    // trace names it.
    EXPECT_EQ(ParseAll(&parser, tracks), c.ok ? static_cast<int>(tracks.size()) : -1);
  }
}

TEST(WebmTracksParserTest, FirstTracksIgnoredTracksAndLanguages) {
  mp4::testing::MessageLog log;
  WebmTracksParser parser(&log);
  // The first audio and the first video entry are selected. The second audio entry (4) and the
  // subtitle entry (5) must end up in the ignored set, and entry 4 still counts as a detected
  // audio track.
  const Bytes tracks =
      List(webm::kTracks,
           {Entry(2, 1, "A_OPUS", {kOpusAudio, String(0x22B59C, "eng"), String(0x536E, "Main")}),
            Entry(2, 4, "A_VORBIS", {Audio({Float(0xB5, 44100)}), String(0x22B59C, "EN")}),
            Entry(17, 5, "S_TEXT/WEBVTT", {}),
            Entry(1, 2, "V_VP8", {kSmallVideo, String(0x22B59C, "fr"), UInt(0x23E383, 33366667)})});
  // The checks below read what the pass left in the parser, so the test stops here if the pass
  // fails.
  ASSERT_EQ(ParseAll(&parser, tracks), static_cast<int>(tracks.size()));
  EXPECT_EQ(parser.audio_track_number(), 1);
  EXPECT_EQ(parser.video_track_number(), 2);
  EXPECT_EQ(parser.ignored_tracks(), (std::set<int64_t>{4, 5}));
  EXPECT_EQ(parser.detected_audio_track_count(), 2);
  EXPECT_EQ(parser.detected_video_track_count(), 1);
  EXPECT_EQ(parser.audio_config().codec(), AudioCodec::kOpus);
  // Default durations are cut to whole units of the scale passed in: 33366667 ns holds 33 units of
  // 1000000 ns, so the result is 33000 microseconds and not 33366. The selected audio entry has no
  // default duration, hence no value.
  EXPECT_EQ(parser.VideoDefaultDuration(1000000), MediaTime::Microseconds(33000));
  EXPECT_EQ(parser.AudioDefaultDuration(1000000), std::nullopt);
  auto list = parser.TakeTrackList();
  // Ignored tracks are absent from the list, so the video entry comes second although it was
  // written fourth.
  ASSERT_EQ(list->tracks().size(), 2u);
  EXPECT_EQ(list->tracks()[0]->language, "eng");
  EXPECT_EQ(list->tracks()[0]->label, "Main");
  // The two-letter "fr" is not kept as a language; the track reports "und", the code for an
  // undetermined one.
  EXPECT_EQ(list->tracks()[1]->language, "und");

  // A new pass starts clean; 999 ns is below a microsecond.
  const Bytes again = List(webm::kTracks, {Entry(2, 7, "A_OPUS", {kOpusAudio, UInt(0x23E383, 999)})});
  ASSERT_EQ(ParseAll(&parser, again), static_cast<int>(again.size()));
  EXPECT_EQ(parser.audio_track_number(), 7);
  // With no video entry in the second pass, the number is back at -1 and does not keep the 2 of
  // the first pass.
  EXPECT_EQ(parser.video_track_number(), -1);
  EXPECT_TRUE(parser.ignored_tracks().empty());
  // A scale of 1 ns loses nothing, so it is the step to microseconds that leaves zero, and zero is
  // reported as no duration at all.
  EXPECT_EQ(parser.AudioDefaultDuration(1), std::nullopt);
}

TEST(WebmTrackConfigTest, AudioConfigs) {
  struct Case {
    const char* name;
    Bytes entry;
    int sample_rate;
    ChannelLayout layout;
    int channels;
    // Counted in audio frames, whereas the element holds nanoseconds.
    int codec_delay;
    int64_t preroll_us;
  };
  // Opus is configured at 48000 Hz whatever the element says, and its delay is counted at that
  // rate: 6500000 ns * 48000 / 10^9 = 312 frames, where 44100 would give 286. For Vorbis the
  // output frequency replaces the sampling frequency. Ten channels have no named speaker layout
  // and become discrete; a missing count means one channel. The fraction of 22050.5 is dropped.
  const Case cases[] = {
      {"Opus at 44100", Entry(2, 1, "A_OPUS", {Audio({Float(0xB5, 44100), UInt(0x9F, 2)}),
                                              UInt(0x56AA, 6500000), UInt(0x56BB, 80000000)}),
       48000, ChannelLayout::kStereo, 2, 312, 80000},
      {"Vorbis with output frequency",
       Entry(2, 1, "A_VORBIS", {Audio({Float(0xB5, 24000), Float(0x78B5, 48000), UInt(0x9F, 6)})}),
       48000, ChannelLayout::k5_1, 6, 0, 0},
      {"ten channels", Entry(2, 1, "A_OPUS", {Audio({Float(0xB5, 48000), UInt(0x9F, 10)})}), 48000,
       ChannelLayout::kDiscrete, 10, 0, 0},
      {"no channel count", Entry(2, 1, "A_VORBIS", {Audio({Float(0xB5, 22050.5)})}), 22050,
       ChannelLayout::kMono, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser is also usable without a message log.
    WebmTracksParser parser(nullptr);
    const Bytes tracks = Element(webm::kTracks, c.entry);
    ASSERT_EQ(ParseAll(&parser, tracks), static_cast<int>(tracks.size()));
    const AudioStreamConfig& config = parser.audio_config();
    EXPECT_EQ(config.sample_rate(), c.sample_rate);
    EXPECT_EQ(config.channel_layout(), c.layout);
    EXPECT_EQ(config.channels(), c.channels);
    EXPECT_EQ(config.codec_delay(), c.codec_delay);
    EXPECT_EQ(config.seek_preroll(), MediaTime::Microseconds(c.preroll_us));
  }
}

TEST(WebmTrackConfigTest, VideoConfigs) {
  struct Case {
    const char* name;
    Bytes entry;
    bool ok;
    // The defaults let a rejected case stop after `ok`; the loop never compares these fields for
    // it.
    VideoCodecProfile profile = VideoCodecProfile::kUnknown;
    MediaRect visible = {};
    MediaSize natural = {};
  };
  // Two elements in one `Bytes` can stand as a single child, since `List` merely joins its
  // children. A case that adds another 0xB0 after this therefore has two widths.
  const Bytes hd = Concat({UInt(0xB0, 1920), UInt(0xBA, 1080)});
  // Crops move the origin and shrink the picture: 1920 - 8 - 8 = 1904 and 1080 - 4 - 4 = 1072.
  // Without a display size the natural size equals the visible one; an aspect ratio is stored as
  // given, {16, 9}, not scaled to the picture. A VP9 profile that cannot be used falls back to
  // profile 0, while 10-bit or PQ colour selects profile 2. The two AV1 records differ only in
  // their first byte, and the bad one yields the main profile without failing the track. Display
  // unit 4 is accepted for AV1 but not for VP8.
  const Case cases[] = {
      {"crops", Entry(1, 1, "V_VP9", {Video({hd, UInt(0x54CC, 8), UInt(0x54DD, 8), UInt(0x54BB, 4),
                                             UInt(0x54AA, 4)})}),
       true, VideoCodecProfile::kVp9Profile0, {8, 4, 1904, 1072}, {1904, 1072}},
      // The visible width becomes 0, which no valid configuration has.
      {"crops past the picture", Entry(1, 1, "V_VP8", {Video({hd, UInt(0x54CC, 2000)})}), false},
      {"VP9 private profile 2",
       Entry(1, 1, "V_VP9", {Video({hd}), Element(0x63A2, {1, 1, 2})}), true,
       VideoCodecProfile::kVp9Profile2, {0, 0, 1920, 1080}, {1920, 1080}},
      {"VP9 private profile 5 ignored",
       Entry(1, 1, "V_VP9", {Video({hd}), Element(0x63A2, {1, 1, 5})}), true,
       VideoCodecProfile::kVp9Profile0, {0, 0, 1920, 1080}, {1920, 1080}},
      {"VP9 10-bit colour",
       Entry(1, 1, "V_VP9", {Video({hd, List(0x55B0, {UInt(0x55B2, 10)})})}), true,
       VideoCodecProfile::kVp9Profile2, {0, 0, 1920, 1080}, {1920, 1080}},
      {"VP9 PQ", Entry(1, 1, "V_VP9", {Video({hd, List(0x55B0, {UInt(0x55BB, 9), UInt(0x55BA, 16),
                                                                UInt(0x55B1, 9), UInt(0x55B9, 1)})})}),
       true, VideoCodecProfile::kVp9Profile2, {0, 0, 1920, 1080}, {1920, 1080}},
      {"display size", Entry(1, 1, "V_VP8", {Video({hd, UInt(0x54B0, 1440), UInt(0x54BA, 1080)})}),
       true, VideoCodecProfile::kVp8Any, {0, 0, 1920, 1080}, {1440, 1080}},
      {"aspect ratio", Entry(1, 1, "V_VP8", {Video({hd, UInt(0x54B2, 3), UInt(0x54B0, 16),
                                                    UInt(0x54BA, 9)})}),
       true, VideoCodecProfile::kVp8Any, {0, 0, 1920, 1080}, {16, 9}},
      {"aspect ratio without height", Entry(1, 1, "V_VP8", {Video({hd, UInt(0x54B2, 3),
                                                                   UInt(0x54B0, 16)})}),
       false},
      {"AV1 unit 4", Entry(1, 1, "V_AV1", {Video({hd, UInt(0x54B2, 4)}),
                                           Element(0x63A2, {0x81, 0x20, 0, 0})}),
       true, VideoCodecProfile::kAv1High, {0, 0, 1920, 1080}, {1920, 1080}},
      {"VP8 unit 4", Entry(1, 1, "V_VP8", {Video({hd, UInt(0x54B2, 4)})}), false},
      {"AV1 bad record", Entry(1, 1, "V_AV1", {Video({hd}), Element(0x63A2, {0x01, 0x20, 0, 0})}),
       true, VideoCodecProfile::kAv1Main, {0, 0, 1920, 1080}, {1920, 1080}},
      {"stereo mode 14", Entry(1, 1, "V_VP8", {Video({hd, UInt(0x53B8, 14)})}), true,
       VideoCodecProfile::kVp8Any, {0, 0, 1920, 1080}, {1920, 1080}},
      {"stereo mode 15", Entry(1, 1, "V_VP8", {Video({hd, UInt(0x53B8, 15)})}), false},
      {"two widths", Entry(1, 1, "V_VP8", {Video({hd, UInt(0xB0, 640)})}), false},
      {"unknown codec", Entry(1, 1, "V_MPEG4/ISO/AVC", {Video({hd})}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mp4::testing::MessageLog log;
    WebmTracksParser parser(&log);
    const Bytes tracks = Element(webm::kTracks, c.entry);
    // Unlike the entries table, a wrong result ends the whole test, because the configuration read
    // below would mean nothing.
    ASSERT_EQ(ParseAll(&parser, tracks), c.ok ? static_cast<int>(tracks.size()) : -1);
    if (!c.ok) continue;
    const VideoStreamConfig& config = parser.video_config();
    EXPECT_EQ(config.profile(), c.profile);
    EXPECT_EQ(config.visible_rect(), c.visible);
    EXPECT_EQ(config.natural_size(), c.natural);
    // Each accepted case is built on `hd`, so the coded size stays the same: crops and display
    // sizes must not change it.
    EXPECT_EQ(config.coded_size(), (MediaSize{1920, 1080}));
  }
}

TEST(WebmTrackConfigTest, ColourAndEncryption) {
  WebmTracksParser parser(nullptr);
  const Bytes mastering = List(0x55D0, {Float(0x55D1, 0.68), Float(0x55D2, 0.32), Float(0x55D9, 1000),
                                        Float(0x55DA, 0.01)});
  // The encodings element belongs to the track entry, beside the video element, so it is passed to
  // `Entry` and not to `Video`. The mastering data, by contrast, is nested in the colour element.
  const Bytes encodings = List(
      0x6D80, {List(0x6240, {UInt(0x5033, 1), List(0x5035, {UInt(0x47E1, 5),
                                                             String(0x47E2, "0123456789abcdef")})})});
  const Bytes tracks = List(
      webm::kTracks,
      {Entry(1, 1, "V_VP9",
             {Video({UInt(0xB0, 64), UInt(0xBA, 48), UInt(0x53C0, 1),
                     List(0x55B0, {UInt(0x55BC, 1000), UInt(0x55BD, 400), mastering})}),
              encodings})});
  ASSERT_EQ(ParseAll(&parser, tracks), static_cast<int>(tracks.size()));
  // The key ID comes back as the raw payload bytes, with no hex or other decoding.
  EXPECT_EQ(parser.video_encryption_key_id(), "0123456789abcdef");
  const VideoStreamConfig& config = parser.video_config();
  EXPECT_EQ(config.encryption_scheme(), EncryptionScheme::kCenc);
  EXPECT_EQ(config.alpha_mode(), AlphaMode::kHasAlpha);
  EXPECT_EQ(config.profile(), VideoCodecProfile::kVp9Profile2);  // HDR metadata present
  // Each optional level is asserted before it is dereferenced, so absent metadata ends the test
  // cleanly.
  ASSERT_TRUE(config.hdr_metadata());
  ASSERT_TRUE(config.hdr_metadata()->content_light_level);
  EXPECT_EQ(config.hdr_metadata()->content_light_level->max_content_light_level, 1000u);
  ASSERT_TRUE(config.hdr_metadata()->mastering_display);
  // The stream holds 64-bit values and the configuration is compared as 32-bit floats, so 0.68 is
  // matched with a small rounding tolerance.
  EXPECT_FLOAT_EQ(config.hdr_metadata()->mastering_display->red.x, 0.68f);
  EXPECT_FLOAT_EQ(config.hdr_metadata()->mastering_display->luminance_max, 1000.f);
}

}  // namespace
}  // namespace media
