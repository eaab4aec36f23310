// Codec matching and negotiation, header-extension negotiation and the offer/answer records, with
// answers to the SDP corpus and to random offers checked by an outside SDP reader.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/strings/string_util.h"
#include "rtc/offer_answer/offer_answer_options.h"
#include "rtc/tests/codec_answer.h"
#include "rtc/tests/sdp_transform.h"

namespace rtc {
namespace {

// Passed to the matching, merging and negotiation calls that take a settings source. It is const
// and nothing is put in it, so the expected results below do not depend on any trial.
const MapSettingsSource kNoTrials;

// `apt` holds the payload type of the primary codec, as text, and is only meaningful within the
// list the RTX codec sits in. Lists that renumber their codecs therefore have to rewrite it.
SectionCodec Rtx(int32_t pt, int32_t apt, int32_t clock = 90000) {
  return TestCodec(pt, "rtx", clock, 0, {{"apt", std::to_string(apt)}});
}
// RED lists its references as bare payload types such as "111/111", with no name before them, so
// they are stored under the empty key. Passing nullopt leaves the key out altogether, and the
// match cases treat that differently from a RED codec that has references.
SectionCodec Red(int32_t pt, std::optional<std::string> redundancy, int32_t clock = 48000) {
  SectionCodec codec = TestCodec(pt, "red", clock, 2);
  if (redundancy) codec.params[""] = *redundancy;
  return codec;
}
SectionCodec Opus(int32_t pt) { return TestCodec(pt, "opus", 48000, 2); }
SectionCodec Vp8(int32_t pt) { return TestCodec(pt, "VP8", 90000); }
// Sets both parameters in every codec it makes. Cases about a missing profile or mode call
// TestCodec directly instead.
SectionCodec H264(int32_t pt, std::string plid, std::string mode) {
  return TestCodec(pt, "H264", 90000, 0, {{"profile-level-id", plid}, {"packetization-mode", mode}});
}

// Keeps the order and any repeats, so comparing its result with a literal list checks order and
// duplicates as well as membership.
std::vector<int32_t> PayloadTypes(const CodecList& codecs) {
  std::vector<int32_t> pts;
  for (const SectionCodec& codec : codecs) pts.push_back(codec.payload_type);
  return pts;
}

// RTX and RED refer to other codecs by payload type, so comparing them takes the whole list on
// each side. Rtx(97, 96) matches Rtx(101, 100) because 96 in the first list and 100 in the second
// are both VP8, although none of the numbers agree.
TEST(CodecMatchTest, FindMatchingCodecCases) {
  struct Case {
    const char* name;
    MediaType kind;
    CodecList first;
    CodecList second;
    size_t index;                 // the codec of `first`
    std::optional<int32_t> want;  // the payload type of the match in `second`
  };
  // For the H264 rows, profile-level-id is three hex bytes: profile, constraint flags and level.
  // "42e01f" and "42e00b" differ only in level (3.1 and 1.1), which does not stop a match.
  // "42e01f" and "4de01f" have different profile bytes, but with the flags e0 both mean
  // constrained baseline. In the mixed RED row, "96/97" refers to Opus and then G722, so it cannot
  // stand for "97/97", which is Opus twice.
  const std::vector<Case> cases = {
      {"rtx without apt never matches", MediaType::kVideo, {Vp8(96), Rtx(97, 96)},
       {Vp8(100), TestCodec(101, "rtx", 90000)}, 1, std::nullopt},
      {"rtx with apt of the same codec", MediaType::kVideo, {Vp8(96), Rtx(97, 96)}, {Vp8(100), Rtx(101, 100)}, 1, 101},
      {"rtx of another codec", MediaType::kVideo, {Vp8(96), Rtx(97, 96)},
       {Vp8(100), TestCodec(102, "VP9", 90000), Rtx(101, 102)}, 1, std::nullopt},
      {"red 97/97 against 96/96 of the same codec", MediaType::kAudio, {Opus(97), Red(63, "97/97")},
       {Opus(96), Red(100, "96/96")}, 1, 100},
      {"red against mixed references", MediaType::kAudio, {Opus(97), Red(63, "97/97")},
       {Opus(96), TestCodec(97, "G722", 8000, 1), Red(100, "96/97")}, 1, std::nullopt},
      {"red without the parameter against its like", MediaType::kAudio, {Opus(97), Red(63, std::nullopt)},
       {Opus(96), Red(100, std::nullopt)}, 1, 100},
      {"red without the parameter against one with it", MediaType::kAudio, {Opus(97), Red(63, std::nullopt)},
       {Opus(96), Red(100, "96/96")}, 1, std::nullopt},
      {"red with the parameter against one without", MediaType::kAudio, {Opus(97), Red(63, "97/97")},
       {Opus(96), Red(100, std::nullopt)}, 1, std::nullopt},
      {"red with an unreadable reference matches", MediaType::kAudio, {Opus(97), Red(63, "x/x")},
       {Opus(96), Red(100, "96/96")}, 1, 100},
      {"name in any case", MediaType::kVideo, {TestCodec(96, "vp8", 90000)}, {Vp8(100)}, 0, 100},
      {"clock rate differs", MediaType::kAudio, {TestCodec(9, "G722", 8000, 1)},
       {TestCodec(9, "G722", 16000, 1)}, 0, std::nullopt},
      {"audio channels 0 read as 1", MediaType::kAudio, {TestCodec(0, "PCMU", 8000, 0)},
       {TestCodec(0, "PCMU", 8000, 1)}, 0, 0},
      {"audio channels differ", MediaType::kAudio, {TestCodec(111, "opus", 48000, 2)},
       {TestCodec(111, "opus", 48000, 1)}, 0, std::nullopt},
      {"h264 same profile, other level", MediaType::kVideo, {H264(100, "42e01f", "1")}, {H264(102, "42e00b", "1")}, 0,
       102},
      {"h264 constrained baseline spellings", MediaType::kVideo, {H264(100, "42e01f", "1")},
       {H264(102, "4de01f", "1")}, 0, 102},
      {"h264 other profile", MediaType::kVideo, {H264(100, "42e01f", "1")}, {H264(102, "640c1f", "1")}, 0,
       std::nullopt},
      {"h264 other packetization mode", MediaType::kVideo, {H264(100, "42e01f", "1")}, {H264(102, "42e01f", "0")},
       0, std::nullopt},
      {"h264 missing mode is mode 0", MediaType::kVideo, {TestCodec(100, "H264", 90000)},
       {H264(102, "42e01f", "0")}, 0, 102},
      {"vp9 profiles", MediaType::kVideo, {TestCodec(98, "VP9", 90000, 0, {{"profile-id", "2"}})},
       {TestCodec(98, "VP9", 90000), TestCodec(100, "VP9", 90000, 0, {{"profile-id", "2"}})}, 0, 100},
      {"av1 profiles", MediaType::kVideo, {TestCodec(45, "AV1", 90000)},
       {TestCodec(45, "AV1", 90000, 0, {{"profile", "1"}}), TestCodec(47, "AV1", 90000, 0, {{"profile", "0"}})}, 0,
       47},
  };
  for (const Case& c : cases) {
    // The codec searched for is an element of `first` itself, so its apt or RED references are
    // resolved against the list it came from.
    std::optional<SectionCodec> found = FindMatchingCodec(c.kind, c.first, c.second, c.first[c.index], kNoTrials);
    EXPECT_EQ(found ? std::optional<int32_t>(found->payload_type) : std::nullopt, c.want) << c.name;
  }
}

// The expected value is the address of the list's own element. The returned pointer is thus only
// good while the list is neither changed nor destroyed.
TEST(CodecMatchTest, RtxPrimary) {
  CodecList list = {Vp8(96)};
  EXPECT_EQ(FindRtxPrimaryCodec(list, Rtx(97, 96)), &list[0]);
  EXPECT_EQ(FindRtxPrimaryCodec(list, Rtx(97, 95)), nullptr);
  EXPECT_EQ(FindRtxPrimaryCodec(list, TestCodec(97, "rtx", 90000)), nullptr);
  // An apt that does not read as a number gives no primary, the same result as a missing apt or
  // one that names an absent payload type.
  EXPECT_EQ(FindRtxPrimaryCodec(list, TestCodec(97, "rtx", 90000, 0, {{"apt", "9x"}})), nullptr);
}

TEST(CodecMergeTest, Cases) {
  // A reserved payload type: the new codec gets a free one.
  {
    CodecList offered = {Vp8(96)};
    PayloadTypeTracker tracker;
    // The tracker knows only what it has been told, so each payload type already in `offered` is
    // reserved before merging. Without this, VP9 could keep 96 and collide with VP8.
    tracker.Reserve(96);
    MergeCodecs(MediaType::kVideo, {TestCodec(96, "VP9", 90000)}, offered, tracker, kNoTrials);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[1].name, "VP9");
    EXPECT_EQ(offered[1].payload_type, 97);
  }
  // An RTX codec follows its primary's counterpart.
  {
    CodecList offered = {Vp8(100)};
    PayloadTypeTracker tracker;
    tracker.Reserve(100);
    MergeCodecs(MediaType::kVideo, {Vp8(96), Rtx(97, 96)}, offered, tracker, kNoTrials);
    ASSERT_EQ(offered.size(), 2u);
    // In the incoming list apt 96 means VP8, and VP8 is already offered as 100, so the appended
    // RTX has to say 100. Its own number, 97, is free and stays.
    EXPECT_EQ(offered[1].params["apt"], "100");
    EXPECT_EQ(offered[1].payload_type, 97);
  }
  // A matched codec is not appended again; RED is re-pointed at the counterpart.
  {
    CodecList offered = {Opus(109)};
    PayloadTypeTracker tracker;
    tracker.Reserve(109);
    MergeCodecs(MediaType::kAudio, {Opus(111), Red(63, "111/111/111")}, offered, tracker, kNoTrials);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[1].payload_type, 63);
    // Opus 111 matched the offered 109, so the references are rewritten to that number. Three
    // references went in and two come out, so the count of the incoming parameter is not kept
    // here.
    EXPECT_EQ(offered[1].params[""], "109/109");
  }
  // RED without a primary is appended as it is; an RTX of an unknown codec is not.
  {
    CodecList offered;
    PayloadTypeTracker tracker;
    // This RED codec has no parameter, so there is nothing to re-point. The RTX codec names 50,
    // which no codec in either list has, and without a primary it would be useless.
    MergeCodecs(MediaType::kVideo, {TestCodec(116, "red", 90000), Rtx(117, 50)}, offered, tracker, kNoTrials);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].name, "red");
  }
  // Payload types run out: the codecs that find none are left out, not given a taken one.
  {
    CodecList offered;
    PayloadTypeTracker tracker;
    // These two ranges, 35 to 63 and 96 to 127, are all that the tracker can hand out. The numbers
    // between them are avoided because, with RTP and RTCP on one port, they could be confused with
    // RTCP packet types.
    for (int32_t pt = 35; pt <= 63; ++pt) tracker.Reserve(pt);
    for (int32_t pt = 96; pt <= 127; ++pt) tracker.Reserve(pt);
    MergeCodecs(MediaType::kVideo, {Vp8(96)}, offered, tracker, kNoTrials);
    EXPECT_TRUE(offered.empty());
  }
}

TEST(CodecNegotiationTest, OfferOrderAndParameters) {
  CodecList local = {Vp8(96), TestCodec(98, "VP9", 90000)};
  CodecList offer = {TestCodec(120, "VP9", 90000), Vp8(121)};
  CodecList kept, local_order;
  // The flag before the settings argument chooses the order of the result: true follows the offer
  // (VP9, VP8), false follows the local list (VP8, VP9). The payload types are the offer's in both
  // cases, 120 for VP9 and 121 for VP8.
  NegotiateCodecs(MediaType::kVideo, local, offer, &kept, true, kNoTrials);
  NegotiateCodecs(MediaType::kVideo, local, offer, &local_order, false, kNoTrials);
  EXPECT_EQ(PayloadTypes(kept), (std::vector<int32_t>{120, 121}));
  EXPECT_EQ(PayloadTypes(local_order), (std::vector<int32_t>{121, 120}));

  // Feedback intersected, apt and rtx-time from the offer, the offer's name, one counterpart each.
  CodecList ours = {TestCodec(96, "VP8", 90000, 0, {}, {{"nack", ""}, {"nack", "pli"}, {"goog-remb", ""}}),
                    Rtx(97, 96)};
  CodecList theirs = {TestCodec(100, "vp8", 90000, 0, {}, {{"nack", "pli"}, {"ccm", "fir"}}),
                      TestCodec(101, "rtx", 90000, 0, {{"apt", "100"}, {"rtx-time", "200"}}), Vp8(102)};
  CodecList answer;
  NegotiateCodecs(MediaType::kVideo, ours, theirs, &answer, false, kNoTrials);
  // Three codecs are offered but only two answered: our single VP8 pairs with 100, so the second
  // VP8 at 102 finds no local codec left.
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0].name, "vp8");
  // Only "nack pli" is on both sides. Plain "nack" and "goog-remb" are ours alone, and "ccm fir"
  // is theirs alone. A feedback entry is compared by both of its parts, so "nack" does not cover
  // "nack pli".
  EXPECT_EQ(answer[0].feedback_params, (std::vector<FeedbackParam>{{"nack", "pli"}}));
  EXPECT_EQ(answer[1].params, (std::map<std::string, std::string>{{"apt", "100"}, {"rtx-time", "200"}}));

  // Packetization kept only when both carry the same one.
  CodecList raw_ours = {Vp8(96)};
  raw_ours[0].packetization = "raw";
  CodecList raw_theirs = {Vp8(96)}, plain;
  NegotiateCodecs(MediaType::kVideo, raw_ours, raw_theirs, &plain, false, kNoTrials);
  // A difference in packetization does not stop the codecs from matching. VP8 is still answered,
  // just without the attribute.
  EXPECT_FALSE(plain[0].packetization);
  raw_theirs[0].packetization = "raw";
  CodecList both;
  NegotiateCodecs(MediaType::kVideo, raw_ours, raw_theirs, &both, false, kNoTrials);
  EXPECT_EQ(both[0].packetization, "raw");
}

TEST(CodecNegotiationTest, H264LevelAsymmetry) {
  struct Case {
    std::map<std::string, std::string> local, offered;
    std::optional<std::string> want;
  };
  // Level bytes read as decimal tenths: 1f is 31, so level 3.1, 0b is 11, so 1.1, and 34 is 52, so
  // 5.2. The row with 42e00b and 42f00b has the same level byte twice. The extra flag bit in f0
  // turns level 1.1 into 1b, so a comparison of the last byte alone would call them equal.
  const std::vector<Case> cases = {
      {{}, {}, std::nullopt},
      // Both allow asymmetry: our level.
      {{{"profile-level-id", "42e01f"}, {"level-asymmetry-allowed", "1"}},
       {{"profile-level-id", "42e00b"}, {"level-asymmetry-allowed", "1"}}, "42e01f"},
      // One side does not: the lower level.
      {{{"profile-level-id", "42e01f"}, {"level-asymmetry-allowed", "1"}}, {{"profile-level-id", "42e00b"}},
       "42e00b"},
      // Missing on one side: the default (level 3.1).
      {{{"profile-level-id", "42e034"}}, {}, "42e01f"},
      // Level 1b sorts below 1.1.
      {{{"profile-level-id", "42e00b"}}, {{"profile-level-id", "42f00b"}}, "42f00b"},
      {{{"profile-level-id", "640c09"}}, {{"profile-level-id", "640c1f"}}, "640c09"},
  };
  for (const Case& c : cases) {
    // The answer starts as a copy of the local parameters, and the call adjusts the level in it.
    // When neither side gives a profile-level-id, none may be added, which is what the first row
    // checks.
    std::map<std::string, std::string> answer = c.local;
    NegotiateH264Parameters(c.local, c.offered, &answer);
    auto it = answer.find("profile-level-id");
    EXPECT_EQ(it == answer.end() ? std::nullopt : std::optional<std::string>(it->second), c.want);
  }
  // Four ways to be refused: too few digits, digits that are not hex, a level byte that is no
  // known level, and a profile byte that is no known profile.
  EXPECT_FALSE(ParseH264ProfileLevelId("42e0"));
  EXPECT_FALSE(ParseH264ProfileLevelId("42e0zz"));
  EXPECT_FALSE(ParseH264ProfileLevelId("42e0ff"));
  EXPECT_FALSE(ParseH264ProfileLevelId("43e01f"));
}

TEST(CodecPreferencesTest, PullsInAssociatedCodecs) {
  CodecList supported = {Vp8(96), Rtx(97, 96), TestCodec(98, "VP9", 90000), Rtx(99, 98)};
  // The payload types differ from those in `supported`, from which the preferences are made. The
  // results can therefore only be right if preferences are matched on the codec's properties and
  // the entries are then taken from this list.
  CodecList codecs = {Vp8(120), Rtx(121, 120), TestCodec(122, "VP9", 90000), Rtx(123, 122)};
  CodecCapability vp8 = CodecCapabilityView(MediaType::kVideo, supported[0]);
  CodecCapability rtx = CodecCapabilityView(MediaType::kVideo, supported[1]);
  CodecCapability vp9 = CodecCapabilityView(MediaType::kVideo, supported[2]);
  EXPECT_EQ(PayloadTypes(MatchCodecPreferences(MediaType::kVideo, {vp8}, codecs, supported, kNoTrials)),
            (std::vector<int32_t>{120}));
  // RTX comes in only when the preferences name it, as the result above without 121 shows. Once
  // named, 121 appears twice, so callers cannot assume that an RTX entry is unique. 123 stays out
  // because its primary, VP9, is not preferred.
  EXPECT_EQ(PayloadTypes(MatchCodecPreferences(MediaType::kVideo, {vp8, rtx}, codecs, supported, kNoTrials)),
            (std::vector<int32_t>{120, 121, 121}));
  // The result follows the order of the preferences, not that of `codecs`, where VP8 stands first.
  EXPECT_EQ(PayloadTypes(MatchCodecPreferences(MediaType::kVideo, {vp9, vp8}, codecs, supported, kNoTrials)),
            (std::vector<int32_t>{122, 120}));
  // A preference with other parameters or another kind picks nothing.
  CodecCapability other = vp8;
  other.params["x"] = "1";
  CodecCapability audio = vp8;
  audio.kind = MediaType::kAudio;
  EXPECT_TRUE(MatchCodecPreferences(MediaType::kVideo, {other, audio}, codecs, supported, kNoTrials).empty());
  // At most one RED codec, even when it also comes in through its primary.
  CodecList audio_supported = {Opus(111), Red(63, "111/111")};
  CodecList audio_codecs = {Opus(109), Red(62, "109/109")};
  CodecCapability opus = CodecCapabilityView(MediaType::kAudio, audio_supported[0]);
  CodecCapability red = CodecCapabilityView(MediaType::kAudio, audio_supported[1]);
  EXPECT_EQ(PayloadTypes(MatchCodecPreferences(MediaType::kAudio, {opus, red}, audio_codecs, audio_supported,
                                               kNoTrials)),
            (std::vector<int32_t>{109, 62}));
}

TEST(IdAllocatorTest, PayloadTypesAndExtensionIds) {
  PayloadTypeTracker tracker;
  SectionCodec a = Vp8(96), b = Vp8(96), c = Vp8(200);
  ASSERT_TRUE(tracker.AssignPayloadType(a));
  ASSERT_TRUE(tracker.AssignPayloadType(b));
  ASSERT_TRUE(tracker.AssignPayloadType(c));
  // 96 is free and kept by the first codec, the second finds it taken and gets 97, and 200 is not
  // a usable payload type, so the third gets the next free one, 98.
  EXPECT_EQ(PayloadTypes({a, b, c}), (std::vector<int32_t>{96, 97, 98}));
  for (int32_t pt = 99; pt <= 127; ++pt) tracker.Reserve(pt);
  SectionCodec d = Vp8(96);
  ASSERT_TRUE(tracker.AssignPayloadType(d));
  // With 96 to 127 all in use, the search moves on to the lower range and begins at its bottom,
  // 35.
  EXPECT_EQ(d.payload_type, 35);

  HeaderExtensionIdPool one_byte(false);
  int32_t given = 0;
  for (int32_t i = 0; i < 14; ++i) {
    // An id of 0 is not valid in a header extension, so the pool has to choose one. Without
    // two-byte headers the ids run from 1 to 14. The fourteenth call uses up the last one, and
    // that it is 1 fits a pool that hands out ids from the top down.
    HeaderExtensionEntry e{"x", 0, false};
    ASSERT_TRUE(one_byte.FindAndSetIdUsed(e));
    EXPECT_TRUE(e.id >= 1 && e.id <= 14);
    given = e.id;
  }
  EXPECT_EQ(given, 1);
  HeaderExtensionEntry full{"x", 5, false};
  // When no id is left the call reports failure and leaves the entry as it was. The return value
  // has to be checked, since the id 5 still in the entry belongs to something else.
  EXPECT_FALSE(one_byte.FindAndSetIdUsed(full));
  EXPECT_EQ(full.id, 5);

  HeaderExtensionIdPool mixed(true);
  // A pool that allows two-byte headers accepts an id above 14 as it stands. Once 1 to 14 are all
  // used, the next choice comes from the top of the larger range, 255.
  HeaderExtensionEntry kept{"x", 200, false};
  ASSERT_TRUE(mixed.FindAndSetIdUsed(kept));
  EXPECT_EQ(kept.id, 200);
  for (int32_t id = 1; id <= 14; ++id) {
    HeaderExtensionEntry e{"x", id, false};
    ASSERT_TRUE(mixed.FindAndSetIdUsed(e));
  }
  HeaderExtensionEntry two_byte{"x", 0, false};
  ASSERT_TRUE(mixed.FindAndSetIdUsed(two_byte));
  EXPECT_EQ(two_byte.id, 255);
}

// Writes an entry as its URI, a "+" if it is encrypted, then "#" and the id, as in "uri+#6". One
// string comparison thus covers all three fields and the order of the list.
std::vector<std::string> Uris(const HeaderExtensionList& list) {
  std::vector<std::string> uris;
  for (const HeaderExtensionEntry& e : list) uris.push_back(e.uri + (e.encrypt ? "+" : "") + "#" + std::to_string(e.id));
  return uris;
}

HeaderExtensionCapability Cap(std::string_view uri, TransceiverDirection direction = TransceiverDirection::kSendRecv) {
  return {std::string(uri), std::nullopt, 0, direction};
}

TEST(HeaderExtensionTest, Negotiation) {
  const std::string v1(kTransportWideCc01Uri), v2(kTransportWideCc02Uri), dd(kDependencyDescriptorUri);
  const std::string level(kAudioLevelUri), capture(kAbsoluteCaptureTimeUri), gfd(kGenericFrameDescriptor00Uri);
  // A stopped capability keeps its extension out of the filter and the answer.
  HeaderExtensionList local = {{level, 1, false}, {v1, 3, false}};
  // Filtering keeps the local id, 3. The negotiation that follows takes the offer's id for the
  // same extension, 8, since an answer has to use the numbers the offer assigned.
  EXPECT_EQ(Uris(FilterHeaderExtensions(local, {Cap(level, TransceiverDirection::kStopped), Cap(v1)})),
            (std::vector<std::string>{v1 + "#3"}));
  EXPECT_EQ(Uris(NegotiateHeaderExtensions(local, {{level, 7, false}, {v1, 8, false}},
                                           {Cap(level, TransceiverDirection::kStopped), Cap(v1)}, false)),
            (std::vector<std::string>{v1 + "#8"}));
  // 01 local, 01 and 02 offered: 02 once.
  EXPECT_EQ(Uris(NegotiateHeaderExtensions({{v1, 3, false}}, {{v1, 4, false}, {v2, 5, false}}, {Cap(v1)}, false)),
            (std::vector<std::string>{v2 + "#5"}));
  // 02 local and offered: once.
  EXPECT_EQ(Uris(NegotiateHeaderExtensions({{v2, 3, false}}, {{v2, 5, false}}, {Cap(v2)}, false)),
            (std::vector<std::string>{v2 + "#5"}));
  // The dependency descriptor, the frame descriptor and capture time, answered when offered,
  // unless a local capability stops them.
  HeaderExtensionList offered = {{dd, 9, false}, {gfd, 10, false}, {capture, 11, false}};
  // The local list and the capabilities are both empty, so these three are accepted from the offer
  // alone. Other extensions need a local entry to be answered.
  EXPECT_EQ(Uris(NegotiateHeaderExtensions({}, offered, {}, false)),
            (std::vector<std::string>{dd + "#9", gfd + "#10", capture + "#11"}));
  // The descriptor is stopped although the local list holds it, and capture time is stopped
  // without being in that list. A stop therefore wins in both situations, and only the frame
  // descriptor is left.
  EXPECT_EQ(Uris(NegotiateHeaderExtensions({{dd, 2, false}}, offered,
                                           {Cap(dd, TransceiverDirection::kStopped),
                                            Cap(capture, TransceiverDirection::kStopped)},
                                           false)),
            (std::vector<std::string>{gfd + "#10"}));
  // An offer with only the encrypted form: nothing with encryption off, the twin with it on.
  HeaderExtensionList encrypted_only = {{level, 6, true}};
  EXPECT_TRUE(NegotiateHeaderExtensions(local, encrypted_only, {Cap(level)}, false).empty());
  // The local list holds only the plain form. With encryption on, that is enough to accept the
  // offered encrypted form, under its own id 6.
  EXPECT_EQ(Uris(NegotiateHeaderExtensions(local, encrypted_only, {Cap(level)}, true)),
            (std::vector<std::string>{level + "+#6"}));
  // Both forms offered, encryption on: the encrypted one.
  EXPECT_EQ(Uris(NegotiateHeaderExtensions(local, {{level, 5, false}, {level, 6, true}}, {Cap(level)}, true)),
            (std::vector<std::string>{level + "+#6"}));
  EXPECT_TRUE(IsSectionIdentityHeaderExtension(kMidUri));
  EXPECT_TRUE(IsSectionIdentityHeaderExtension(kRepairedRidUri));
  EXPECT_FALSE(IsSectionIdentityHeaderExtension(v1));
}

TEST(HeaderExtensionTest, EncryptedTwinsShareAnId) {
  const std::string level(kAudioLevelUri), mid(kMidUri), v1(kTransportWideCc01Uri);
  HeaderExtensionIdPool pool(false);
  HeaderExtensionList audio = {{level, 1, false}, {mid, 4, false}, {"urn:example:unknown", 2, false}};
  HeaderExtensionList video = {{mid, 4, false}, {v1, 3, false}};
  // Ids already in the lists are marked as used first. Otherwise the pool could give a new twin an
  // id that another extension holds. Only the id counts here, so the URI is left empty.
  for (int32_t id = 1; id <= 4; ++id) {
    HeaderExtensionEntry used{"", id, false};
    pool.FindAndSetIdUsed(used);
  }
  // Carried from one section to the next, this list is how the video section finds the twin
  // already made for mid in the audio section and reuses its id instead of taking another.
  HeaderExtensionList all_encrypted;
  AddEncryptedHeaderExtensions(audio, all_encrypted, pool);
  AddEncryptedHeaderExtensions(video, all_encrypted, pool);
  // Both pointers lead into the section lists, so they are looked up after the lists have been
  // extended. Appending to a vector can move its elements.
  const HeaderExtensionEntry* audio_mid = FindHeaderExtensionByUri(audio, mid, EncryptionFilter::kRequireEncrypted);
  const HeaderExtensionEntry* video_mid = FindHeaderExtensionByUri(video, mid, EncryptionFilter::kRequireEncrypted);
  ASSERT_TRUE(audio_mid && video_mid);
  EXPECT_EQ(audio_mid->id, video_mid->id);
  EXPECT_EQ(audio.size(), 5u);  // the unknown URI gets no twin
  EXPECT_EQ(video.size(), 4u);
  EXPECT_EQ(all_encrypted.size(), 3u);
  std::set<int32_t> ids;
  for (const auto& e : audio) ids.insert(e.id);
  for (const auto& e : video) ids.insert(e.id);
  EXPECT_EQ(ids.size(), 7u);  // 1, 2, 3, 4 and the three twins, mid's shared
  // A second run adds nothing: every one already has its twin.
  AddEncryptedHeaderExtensions(audio, all_encrypted, pool);
  EXPECT_EQ(audio.size(), 5u);
}

class FakeTransceivers : public TransceiverList {
 public:
  // The nested type has the same name as the one it derives from. Within this class a bare
  // `Transceiver` means the fake, and the base has to be written out in full, as in the return
  // type of FindByMid.
  struct Transceiver : TransceiverList::Transceiver {
    std::vector<HeaderExtensionCapability> capabilities;
    std::vector<HeaderExtensionCapability> HeaderExtensionsToNegotiate() const override { return capabilities; }
    // Replaces the stored list and returns a default record, so a test can read from
    // `capabilities` exactly what was written back.
    RtcErrorRecord SetHeaderExtensionsToNegotiate(std::vector<HeaderExtensionCapability> list) override {
      capabilities = std::move(list);
      return {};
    }
  };
  std::map<std::string, std::shared_ptr<Transceiver>> by_mid;
  // An unknown mid gives null, which callers have to expect. Section "b" in the next test has no
  // transceiver on purpose.
  std::shared_ptr<TransceiverList::Transceiver> FindByMid(std::string_view mid) override {
    auto it = by_mid.find(std::string(mid));
    return it == by_mid.end() ? nullptr : it->second;
  }
};

// Covers which capabilities are switched on. Audio level stays stopped because section "a" does
// not carry it. Mid is carried, so its first capability becomes sendrecv, while the repeated one
// is left stopped.
TEST(HeaderExtensionTest, EnableLocalHeaderExtensions) {
  FakeTransceivers transceivers;
  auto t = std::make_shared<FakeTransceivers::Transceiver>();
  t->capabilities = {Cap(kAudioLevelUri, TransceiverDirection::kStopped), Cap(kMidUri, TransceiverDirection::kStopped),
                     Cap(kMidUri, TransceiverDirection::kStopped)};
  transceivers.by_mid["a"] = t;
  SessionDescription description;
  auto audio = std::make_unique<AudioSectionDescription>();
  audio->rtp_header_extensions = {{std::string(kMidUri), 1, false}};
  AddMediaSection(description, "a", MediaProtocolKind::kRtp, false, std::move(audio));
  AddMediaSection(description, "b", MediaProtocolKind::kRtp, false, std::make_unique<VideoSectionDescription>());
  EnableLocalHeaderExtensions(description, transceivers);
  EXPECT_EQ(t->capabilities[0].direction, TransceiverDirection::kStopped);
  EXPECT_EQ(t->capabilities[1].direction, TransceiverDirection::kSendRecv);
  EXPECT_EQ(t->capabilities[2].direction, TransceiverDirection::kStopped);
}

TEST(OfferAnswerOptionsTest, ActiveSections) {
  OfferAnswerOptions options;
  EXPECT_TRUE(CollectActiveSections(nullptr, options).empty());
  SessionDescription current;
  for (const char* name : {"0", "1", "2", "3", "4"}) {
    // The flag is true only for section "1", which keeps that section out of the active ones.
    // Together with the two options changed below, this leaves the first and last.
    AddMediaSection(current, name, MediaProtocolKind::kRtp, std::string_view(name) == "1",
                    std::make_unique<AudioSectionDescription>());
    options.sections.push_back({MediaType::kAudio, name});
  }
  options.sections[2].stopped = true;        // stopped options
  options.sections[3].mid = "recycled";      // a renamed position
  // Sections and options are paired by position, and the mid must also equal the section's name.
  // Without the name check, the position reused as "recycled" would count as still active and pass
  // on its old codecs.
  std::vector<const MediaSectionEntry*> active = CollectActiveSections(&current, options);
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0]->name, "0");
  EXPECT_EQ(active[1]->name, "4");
}

TEST(OfferAnswerOptionsTest, UnsupportedSectionClone) {
  UnsupportedSectionDescription section("text");
  SetSectionProtocol(section, "TCP/MSRP");
  // Copies through the base class, so the media type, which belongs to the derived class, survives
  // only if the override copies it.
  std::unique_ptr<MediaSectionDescription> copy = section.Clone();
  ASSERT_TRUE(copy->as_unsupported());
  EXPECT_EQ(copy->type(), MediaType::kUnsupported);
  EXPECT_EQ(copy->as_unsupported()->media_type(), "text");
  EXPECT_EQ(copy->protocol(), "TCP/MSRP");
  EXPECT_FALSE(IsSectionOfType(nullptr, MediaType::kAudio));
  MediaSectionEntry empty;
  // An entry that holds no description is answered with false, like a null entry, so callers need
  // not test for either first.
  EXPECT_FALSE(IsSectionOfType(&empty, MediaType::kAudio));
}

TEST(OfferAnswerOptionsTest, DirectionsAndCodecLists) {
  using D = TransceiverDirection;
  struct Case {
    D offered, wanted, want;
  };
  // The offered direction is the other side's view, so it is turned round before it is combined
  // with ours. An offered sendonly means we can at most receive: with sendrecv wanted that gives
  // recvonly, and with sendonly wanted nothing is left, so inactive.
  for (const Case& c : std::vector<Case>{{D::kSendRecv, D::kSendRecv, D::kSendRecv},
                                         {D::kSendOnly, D::kSendRecv, D::kRecvOnly},
                                         {D::kRecvOnly, D::kSendRecv, D::kSendOnly},
                                         {D::kSendRecv, D::kRecvOnly, D::kRecvOnly},
                                         {D::kSendOnly, D::kSendOnly, D::kInactive},
                                         {D::kInactive, D::kSendRecv, D::kInactive}}) {
    EXPECT_EQ(NegotiateDirection(c.offered, c.wanted), c.want) << DirectionName(c.offered) << DirectionName(c.wanted);
  }
  EXPECT_EQ(IntersectDirections(D::kSendRecv, D::kSendOnly), D::kSendOnly);
  EXPECT_EQ(DirectionWithReceive(D::kSendOnly, true), D::kSendRecv);
  // Adding receive must not bring a stopped direction back to life.
  EXPECT_EQ(DirectionWithReceive(D::kStopped, true), D::kStopped);

  OfferAnswerFactory factory;
  factory.audio.send = {Opus(111), TestCodec(0, "PCMU", 8000, 1)};
  factory.audio.receive = {Opus(111), TestCodec(8, "PCMA", 8000, 1)};
  factory.audio.send_receive = {Opus(111)};
  // The lists are returned by reference, so addresses are compared. The choice follows the
  // negotiated direction: recvonly offered and sendrecv wanted leaves us sending, hence the send
  // list. When neither side ends up sending or receiving, the send_receive list is used.
  EXPECT_EQ(&SupportedAudioCodecsForAnswer(factory, D::kRecvOnly, D::kSendRecv), &factory.audio.send);
  EXPECT_EQ(&SupportedAudioCodecsForAnswer(factory, D::kSendRecv, D::kRecvOnly), &factory.audio.receive);
  EXPECT_EQ(&SupportedAudioCodecsForAnswer(factory, D::kSendRecv, D::kInactive), &factory.audio.send_receive);
  EXPECT_EQ(&CodecsForOfferDirection(factory.audio, D::kStopped), &factory.audio.send_receive);

  // The offer's codecs keep the active section's payload types, new ones take free ones, audio and
  // video share one space.
  factory.video.send_receive = {Vp8(96), Rtx(97, 96)};
  SessionDescription current;
  auto audio = std::make_unique<AudioSectionDescription>();
  // Opus deliberately sits on 96, a number the factory's VP8 also uses, to force a clash between
  // audio and video.
  audio->codecs = {TestCodec(96, "opus", 48000, 2)};
  AddMediaSection(current, "a", MediaProtocolKind::kRtp, false, std::move(audio));
  OfferAnswerOptions options;
  options.sections.push_back({MediaType::kAudio, "a"});
  MediaCodecLists lists = CollectOfferCodecs(factory, CollectActiveSections(&current, options));
  // Opus keeps 96 from the active section instead of the factory's 111. PCMU comes from the send
  // list and PCMA from the receive list, and both keep their own numbers.
  EXPECT_EQ(PayloadTypes(lists.audio), (std::vector<int32_t>{96, 0, 8}));
  // VP8 wanted 96, which Opus holds, so it moves to 97. That pushes RTX from 97 to 98, and its apt
  // has to follow VP8 to 97.
  EXPECT_EQ(PayloadTypes(lists.video), (std::vector<int32_t>{97, 98}));
  EXPECT_EQ(lists.video[1].params["apt"], "97");

  CodecList with_cn = {Opus(111), TestCodec(13, "CN", 8000, 1), TestCodec(106, "cn", 32000, 1)};
  // Comfort noise is recognised by name, in any case, and not by payload type 13, so the 32 kHz
  // entry at 106 goes too.
  StripComfortNoiseCodecs(with_cn);
  EXPECT_EQ(PayloadTypes(with_cn), (std::vector<int32_t>{111}));
  // G722 arrives on 111, which Opus holds, and gets 96. The second Opus matches the first and is
  // not added, so 120 does not appear.
  EXPECT_EQ(PayloadTypes(UnionCodecs(MediaType::kAudio, {Opus(111)}, {TestCodec(111, "G722", 8000, 1), Opus(120)},
                                     kNoTrials)),
            (std::vector<int32_t>{111, 96}));
}

TEST(OfferAnswerOptionsTest, AnswerCodecsHonourTheOffer) {
  OfferAnswerFactory factory;
  factory.audio.send_receive = LocalAudioCodecs();
  factory.video.send_receive = LocalVideoCodecs();
  SessionDescription offer;
  auto video = std::make_unique<VideoSectionDescription>();
  video->codecs = {Vp8(120), Rtx(121, 120), TestCodec(122, "H263", 90000)};
  AddMediaSection(offer, "v", MediaProtocolKind::kRtp, false, std::move(video));
  MediaCodecLists lists = CollectAnswerCodecs(factory, {}, offer);
  // The payload types are the offer's, not the local ones. H263 drops out because the factory has
  // no such codec.
  EXPECT_EQ(PayloadTypes(lists.video), (std::vector<int32_t>{120, 121}));
  // Nothing audio is offered, so the audio list stays empty even though the factory has audio
  // codecs.
  EXPECT_TRUE(lists.audio.empty());
  SectionOptions section;
  AddSectionSender(section, "track", {"stream"}, {}, {}, 1);
  ASSERT_EQ(section.senders.size(), 1u);
  EXPECT_EQ(section.senders[0].stream_ids, (std::vector<std::string>{"stream"}));
}

// Checks an answer against the offer, both as sdp-transform read them.
void CheckAnswerAgainstOffer(const Json::Value& offer, const Json::Value& answer, const std::string& label) {
  // Sections are compared by index, which needs equal counts. ASSERT returns from this function
  // only, so the caller goes on with the next offer.
  ASSERT_EQ(offer["media"].size(), answer["media"].size()) << label;
  for (Json::ArrayIndex m = 0; m < answer["media"].size(); ++m) {
    const Json::Value& ours = answer["media"][m];
    const Json::Value& theirs = offer["media"][m];
    // Port 0 marks a refused section, whose codec and extension lines carry no agreement to check.
    if (ours["port"].asInt() == 0) continue;
    std::set<int> answered;
    // All answered payload types are collected before anything else, because an apt or RED
    // reference may name a codec listed later in the section.
    for (const Json::Value& rtp : ours["rtp"]) answered.insert(rtp["payload"].asInt());
    for (const Json::Value& rtp : ours["rtp"]) {
      bool found = false;
      for (const Json::Value& offered : theirs["rtp"]) {
        if (offered["payload"].asInt() != rtp["payload"].asInt()) continue;
        found = true;
        std::string a = rtp["codec"].asString(), b = offered["codec"].asString();
        // The sizes are compared first because std::equal takes its length from `a` alone and
        // would read past the end of a shorter `b`.
        EXPECT_TRUE(a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                      return std::tolower(x) == std::tolower(y);
                    })) << label << ": " << a << " vs " << b;
        EXPECT_EQ(rtp["rate"].asInt(), offered["rate"].asInt()) << label;
      }
      // A static payload type may stand on the m= line alone (RFC 3551 names it).
      if (!found && rtp["payload"].asInt() < 35) {
        // The pieces split off below are views into this string, so it needs a name that lives
        // through the loop. A temporary would be gone before the first comparison.
        const std::string payloads = theirs["payloads"].asString();
        for (std::string_view pt : base::SplitStringView(payloads, ' ')) {
          found = found || pt == std::to_string(rtp["payload"].asInt());
        }
      }
      EXPECT_TRUE(found) << label << ": payload type " << rtp["payload"].asInt() << " not offered";
    }
    for (const Json::Value& fmtp : ours["fmtp"]) {
      std::string config = fmtp["config"].asString();
      int pt = fmtp["payload"].asInt();
      std::string codec;
      // `codec` stays empty when the fmtp line belongs to a payload type without an rtpmap entry,
      // and neither of the checks below then applies.
      for (const Json::Value& rtp : ours["rtp"]) {
        if (rtp["payload"].asInt() == pt) codec = rtp["codec"].asString();
      }
      for (char& c : codec) c = static_cast<char>(std::tolower(c));
      if (codec == "rtx") {
        size_t at = config.find("apt=");
        ASSERT_NE(at, std::string::npos) << label;
        // Adding 4 steps over "apt=", and atoi stops at the first character that is not a digit,
        // so "apt=100;rtx-time=200" gives 100. An RTX codec whose primary was not answered would
        // fail here.
        EXPECT_TRUE(answered.count(std::atoi(config.c_str() + at + 4))) << label << ": " << config;
      } else if (codec == "red" && config.find('=') == std::string::npos) {
        // A RED configuration such as "111/111" is a bare list of payload types, each of which
        // must be answered. Each piece is copied to a string because atoi needs a terminating
        // zero, which a view does not have.
        for (std::string_view piece : base::SplitStringView(config, '/')) {
          EXPECT_TRUE(answered.count(std::atoi(std::string(piece).c_str()))) << label << ": " << config;
        }
      }
    }
    std::set<int> ids;
    for (const Json::Value& ext : ours["ext"]) {
      // insert reports false for an id already in the set, which catches two extensions of one
      // section sharing a number.
      EXPECT_TRUE(ids.insert(ext["value"].asInt()).second) << label << ": id repeats " << ext["value"].asInt();
      bool kept = false;
      // Extensions of the session level stand for every section.
      for (const Json::Value* list : {&theirs["ext"], &offer["ext"]}) {
        for (const Json::Value& offered : *list) {
          kept = kept || (offered["uri"] == ext["uri"] && offered["value"] == ext["value"]);
        }
      }
      EXPECT_TRUE(kept) << label << ": " << ext["uri"].asString() << " changed its id";
    }
  }
}

// Builds an answer for each offer, runs our own check on it, and then has the outside reader parse
// all texts in one call. `offers` and `labels` are parallel and must have the same length.
void CheckAnswers(const std::vector<std::string>& offers, const std::vector<std::string>& labels) {
  std::vector<std::string> texts;
  std::vector<std::string> kept_labels;
  for (size_t i = 0; i < offers.size(); ++i) {
    std::string error;
    std::optional<std::string> answer = BuildCodecAnswer(offers[i], &error);
    if (!answer) continue;  // offers our parser refuses have no answer to check
    // Runs before the test for sdp-transform, so this check still takes place on a machine without
    // it.
    EXPECT_EQ(CheckCodecAnswer(offers[i]), "") << labels[i];
    texts.push_back(offers[i]);
    texts.push_back(*answer);
    // Grows only when a pair of texts was added, so label i belongs to texts 2i (the offer) and 2i
    // + 1 (the answer), whatever was refused in between. With offers 0 and 2 accepted, offer 2 has
    // label 1 and texts 2 and 3.
    kept_labels.push_back(labels[i]);
  }
  if (!HaveSdpTransform()) GTEST_SKIP() << "sdp-transform is not installed at " << SdpTransformDir();
  std::optional<Json::Value> parsed = ParseManyWithSdpTransform(texts);
  // A result of another length would shift the pairing of offers and answers, so it stops here
  // instead of comparing unrelated texts.
  ASSERT_TRUE(parsed && parsed->size() == texts.size());
  for (size_t i = 0; i < kept_labels.size(); ++i) {
    CheckAnswerAgainstOffer((*parsed)[Json::ArrayIndex(2 * i)], (*parsed)[Json::ArrayIndex(2 * i + 1)],
                            kept_labels[i]);
  }
}

std::vector<base::FilePath> SdpFiles(const base::FilePath& dir) {
  std::vector<base::FilePath> files;
  for (const base::FilePath& path : base::ListDirectory(dir)) files.push_back(path);
  // Sorting by path makes the order of the checks, and so of any failures, independent of the
  // order in which the directory is listed.
  std::sort(files.begin(), files.end(),
            [](const base::FilePath& a, const base::FilePath& b) { return a.value() < b.value(); });
  return files;
}

void CheckDirectory(const base::FilePath& dir) {
  std::vector<std::string> offers, labels;
  for (const base::FilePath& path : SdpFiles(dir)) {
    std::optional<std::string> text = base::ReadFileToString(path);
    // Skips before either push, so the two vectors stay in step.
    if (!text) continue;
    offers.push_back(*text);
    labels.push_back(path.value());
  }
  CheckAnswers(offers, labels);
}

TEST(CodecAnswerTest, TestOffers) { CheckDirectory(base::FilePath(BRONTILE_SDP_CORPUS_DIR)); }

TEST(CodecAnswerTest, CorpusOffers) {
  std::optional<std::string> dir = base::GetEnv("BRONTILE_SDP_CORPUS");
  // A variable that is set but empty counts as not set. Otherwise an empty path would be handed on
  // as the directory.
  if (!dir || dir->empty()) GTEST_SKIP() << "BRONTILE_SDP_CORPUS is not set";
  CheckDirectory(base::FilePath(*dir));
}

// Offers with random payload types, RTX and RED references and extension ids.
std::string RandomOffer(std::mt19937& random) {
  // Both bounds are included: pick(0, 2) == 0 is true one time in three, and pick(0, 5) == 0 one
  // time in six.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  struct Format {
    const char* name;
    int rate;
    const char* channels;
  };
  const std::vector<Format> audio = {{"opus", 48000, "/2"}, {"G722", 8000, ""}, {"PCMU", 8000, ""},
                                     {"ISAC", 16000, ""},   {"CN", 8000, ""},   {"telephone-event", 8000, ""}};
  const std::vector<Format> video = {{"VP8", 90000, ""}, {"VP9", 90000, ""}, {"H264", 90000, ""},
                                     {"AV1", 90000, ""}, {"H263", 90000, ""}};
  const std::vector<std::string_view> uris = {kAudioLevelUri,  kAbsSendTimeUri,          kTransportWideCc01Uri,
                                              kTransportWideCc02Uri, kMidUri,            kRidUri,
                                              kDependencyDescriptorUri, kAbsoluteCaptureTimeUri, kVideoOrientationUri,
                                              kTimestampOffsetUri, "urn:example:other"};
  int sections = pick(1, 3);
  for (int s = 0; s < sections; ++s) {
    bool is_audio = pick(0, 1) == 0;
    const std::vector<Format>& formats = is_audio ? audio : video;
    std::vector<int> free_pts;
    for (int pt = 96; pt <= 127; ++pt) free_pts.push_back(pt);
    // Payload types are drawn from the back of a shuffled pool, so none repeats within a section.
    // Each section has a new pool, so two sections may give the same number to different codecs.
    std::shuffle(free_pts.begin(), free_pts.end(), random);
    std::vector<std::string> lines;
    std::vector<int> pts, primaries;
    for (const Format& f : formats) {
      if (pick(0, 2) == 0) continue;
      int pt = free_pts.back();
      free_pts.pop_back();
      pts.push_back(pt);
      // Comfort noise and telephone events are left out, so generated RTX and RED codecs are only
      // pointed on purpose at real media codecs.
      if (std::string_view(f.name) != "CN" && std::string_view(f.name) != "telephone-event") primaries.push_back(pt);
      lines.push_back("a=rtpmap:" + std::to_string(pt) + " " + f.name + "/" + std::to_string(f.rate) + f.channels);
      if (std::string_view(f.name) == "H264") {
        lines.push_back("a=fmtp:" + std::to_string(pt) + " level-asymmetry-allowed=1;packetization-mode=" +
                        std::to_string(pick(0, 1)) + ";profile-level-id=" + (pick(0, 1) ? "42e01f" : "640c1f"));
      }
      lines.push_back("a=rtcp-fb:" + std::to_string(pt) + " nack");
    }
    // RTX and RED referring to random primaries (sometimes to nothing at all).
    for (int primary : primaries) {
      if (pick(0, 1) == 0 || free_pts.empty()) continue;
      int pt = free_pts.back();
      free_pts.pop_back();
      pts.push_back(pt);
      // One time in six the reference is any number from 96 to 127. It may name nothing, another
      // codec, or even the RTX codec itself, and the answer has to cope with each.
      int apt = pick(0, 5) == 0 ? pick(96, 127) : primary;
      lines.push_back("a=rtpmap:" + std::to_string(pt) + " rtx/" + (is_audio ? "48000" : "90000"));
      lines.push_back("a=fmtp:" + std::to_string(pt) + " apt=" + std::to_string(apt));
    }
    if (!primaries.empty() && pick(0, 1) && !free_pts.empty()) {
      int pt = free_pts.back();
      free_pts.pop_back();
      pts.push_back(pt);
      int primary = primaries[pick(0, static_cast<int>(primaries.size()) - 1)];
      lines.push_back("a=rtpmap:" + std::to_string(pt) + " red/" + (is_audio ? "48000/2" : "90000"));
      // Only audio RED gets references. Video RED is written without an fmtp line, which covers
      // the form that has no parameter.
      if (is_audio) lines.push_back("a=fmtp:" + std::to_string(pt) + " " + std::to_string(primary) + "/" + std::to_string(primary));
    }
    // Every format may have been skipped, and an m= line needs at least one payload type. PCMU on
    // 0 fills in and also brings a static number into the offers.
    if (pts.empty()) {
      pts.push_back(0);
      lines.push_back("a=rtpmap:0 PCMU/8000");
    }
    // There are 14 ids for 11 URIs, so back() below never meets an empty vector even if all the
    // URIs are chosen. Shuffling makes the offered ids differ from the local ones.
    std::vector<int> ids;
    for (int id = 1; id <= 14; ++id) ids.push_back(id);
    std::shuffle(ids.begin(), ids.end(), random);
    for (std::string_view uri : uris) {
      if (pick(0, 1) == 0) continue;
      lines.push_back("a=extmap:" + std::to_string(ids.back()) + " " + std::string(uri));
      ids.pop_back();
    }
    // Written only now because the m= line names all payload types of the section, including those
    // of RTX and RED, and has to come before its attributes.
    sdp += std::string("m=") + (is_audio ? "audio" : "video") + " 9 UDP/TLS/RTP/SAVPF";
    for (int pt : pts) sdp += " " + std::to_string(pt);
    sdp += "\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n";
    // The section index serves as the mid, which keeps mids unique within the offer.
    sdp += "a=mid:" + std::to_string(s) + "\r\na=sendrecv\r\na=rtcp-mux\r\n";
    for (const std::string& line : lines) sdp += line + "\r\n";
  }
  return sdp;
}

TEST(CodecAnswerTest, RandomOffers) {
  // The fixed seed makes the offers the same from run to run. The distributions and std::shuffle
  // are left to the standard library, so another library may produce other offers from it.
  std::mt19937 random(145);
  std::vector<std::string> offers, labels;
  for (int i = 0; i < 60; ++i) {
    offers.push_back(RandomOffer(random));
    // The label carries the whole offer, so a failure can be reproduced from the log alone. It
    // reads offers.back(), and so has to come after the push above.
    labels.push_back("random offer " + std::to_string(i) + ":\n" + offers.back());
  }
  CheckAnswers(offers, labels);
}

}  // namespace
}  // namespace rtc
