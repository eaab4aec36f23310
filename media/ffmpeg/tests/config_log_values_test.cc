/*
 * Builds stream configs with known fields, turns them into the ordered dictionaries and property
 * records meant for the media log, and compares the results entry by entry. Two small builders
 * supply an audio and a video config, and the tests change one aspect at a time, such as HDR
 * metadata, rotation or colour codes. Entries are addressed by index, so the checks depend on the
 * order in which the dictionary functions write them. The last test wraps the same dictionaries in
 * a property change record.
 */
#include "media/playback/config_log_values.h"

#include <gtest/gtest.h>

namespace media {
namespace {

// Comparing lengths in entry order fixes how many entries there are and where each stands, without
// spelling out the keys.
std::vector<size_t> KeyLengths(const OrderedEntries& entries) {
  std::vector<size_t> lengths;
  for (const auto& [key, value] : entries) lengths.push_back(key.size());
  return lengths;
}

AudioStreamConfig Audio() {
  AudioStreamConfig config;
  config.Set(AudioCodec::kOpus, SampleFormat::kF32, ChannelLayout::kStereo, 48000, {1},
             EncryptionScheme::kCbcs, MediaTime::Microseconds(80000), 312);
  return config;
}

// The last size is twice as wide as the first, 640x240 against 320x240, so a mix-up of the two
// shows in the text. No HDR metadata is set here; a test that needs it adds it.
VideoStreamConfig Video(VideoTransformation transformation = {}) {
  VideoStreamConfig config;
  config.Set(VideoCodec::kVp9, VideoCodecProfile::kVp9Profile2, AlphaMode::kHasAlpha,
             MakeBt709ColorDescription(), transformation, {320, 240}, {0, 0, 320, 240}, {640, 240},
             {}, EncryptionScheme::kUnencrypted);
  return config;
}

TEST(ConfigLogValuesTest, AudioDictionary) {
  const OrderedEntries entries = AudioConfigToDictionary(Audio());
  EXPECT_EQ(KeyLengths(entries),
            (std::vector<size_t>{5, 7, 17, 14, 8, 18, 13, 15, 11, 14, 17, 21, 12}));
  // Expected values follow from Audio(): a kF32 sample takes 4 bytes, and with 2 stereo channels a
  // frame takes 4 * 2 = 8.
  struct Expect {
    size_t index;
    MediaValue value;
  } expected[] = {
      {0, std::string(AudioCodecName(AudioCodec::kOpus))},
      {2, 4},
      {4, 2},
      {5, 48000},
      {7, 8},
      {8, 312},
      {9, true},
      {10, "CBCS"},
      {11, true},
      {12, "80000us"},
  };
  for (const Expect& e : expected) EXPECT_EQ(entries[e.index].second, e.value) << e.index;
}

TEST(ConfigLogValuesTest, VideoDictionary) {
  const OrderedEntries entries = VideoConfigToDictionary(Video());
  EXPECT_EQ(KeyLengths(entries), (std::vector<size_t>{5, 7, 10, 10, 12, 12, 14, 17, 11, 11, 12}));
  EXPECT_EQ(entries[2].second, MediaValue(kAlphaText));
  EXPECT_EQ(entries[3].second, MediaValue("320x240"));
  EXPECT_EQ(entries[4].second, MediaValue("0,0 320x240"));
  EXPECT_EQ(entries[5].second, MediaValue("640x240"));
  EXPECT_EQ(entries[6].second, MediaValue(false));
  EXPECT_EQ(entries[7].second, MediaValue("Unencrypted"));
  EXPECT_EQ(entries[8].second, MediaValue("0°"));
  // Only the kind of this nested value is checked here; its keys are checked on a dictionary built
  // directly from the same colour description.
  ASSERT_TRUE(entries[9].second.is_dict());
  EXPECT_EQ(KeyLengths(ColorDescriptionToDictionary(MakeBt709ColorDescription())),
            (std::vector<size_t>{9, 8, 6, 5}));
  // Without HDR metadata the last entry is a text, not a dictionary.
  EXPECT_EQ(entries[10].second, MediaValue(kNoHdrMetadataText));

  VideoStreamConfig hdr = Video();
  HdrMetadata metadata;
  // The luminance pair is given as maximum, then minimum, while the text expected below puts the
  // minimum first, with two decimals.
  metadata.mastering_display = HdrMasteringDisplay{{0.68f, 0.32f}, {0.265f, 0.69f}, {0.15f, 0.06f},
                                                   {0.3127f, 0.329f}, 1000, 0.05f};
  hdr.set_hdr_metadata(metadata);
  const OrderedEntries with_hdr = VideoConfigToDictionary(hdr);
  ASSERT_TRUE(with_hdr[10].second.is_dict());
  const OrderedEntries hdr_entries = HdrMetadataToDictionary(metadata);
  EXPECT_EQ(KeyLengths(hdr_entries), (std::vector<size_t>{15, 9}));
  EXPECT_EQ(hdr_entries[0].second, MediaValue("0.05 - 1000.00 cd/m^2"));
  // An empty record still writes both entries, all numbers 0.
  EXPECT_EQ(HdrMetadataToDictionary(std::nullopt)[0].second, MediaValue("0.00 - 0.00 cd/m^2"));
}

TEST(ConfigLogValuesTest, TransformationsAndColourNames) {
  EXPECT_EQ(TransformationToText({0, true}), std::string("0°") + kMirroredSuffix);
  EXPECT_EQ(std::string(kMirroredSuffix).size(), 10u);
  EXPECT_EQ(TransformationToText({90, false}), std::string(RotationText(90)));
  const OrderedEntries bt601 = ColorDescriptionToDictionary(MakeRec601ColorDescription());
  // Code 6 has one name in all three tables.
  EXPECT_EQ(bt601[0].second, bt601[1].second);
  EXPECT_EQ(bt601[1].second, bt601[2].second);
  VideoColorDescription odd = MakeBt709ColorDescription();
  // Only these two codes change, so the fallback text is expected in entries 2 and 3.
  odd.matrix = 12;
  odd.range = 0;
  const OrderedEntries fallback = ColorDescriptionToDictionary(odd);
  EXPECT_EQ(fallback[2].second, MediaValue("INVALID"));
  EXPECT_EQ(fallback[3].second, MediaValue("INVALID"));
}

TEST(ConfigLogValuesTest, PropertyRecords) {
  std::unique_ptr<MediaEventRecord> record;
  // With no configs there is still a record, holding an empty list.
  DescribeAudioConfigsProperty(&record, {});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->kind, MediaEventKind::kPropertyChange);
  ASSERT_EQ(record->params.size(), 1u);
  // This refers into the record, so it is read before the next call fills the record again.
  const MediaValue& empty = record->params.begin()->second;
  ASSERT_TRUE(empty.is_list());
  EXPECT_TRUE(empty.GetList().empty());

  DescribeVideoConfigsProperty(&record, {Video(), Video({180, true})});
  const MediaValue& list = record->params.begin()->second;
  ASSERT_EQ(list.GetList().size(), 2u);
  // The second config alone is rotated and mirrored, so this also shows that the list keeps the
  // input order.
  EXPECT_EQ(list.GetList()[1].GetDict().at("orientation"),
            MediaValue(std::string(RotationText(180)) + kMirroredSuffix));
  EXPECT_NE(record->params.begin()->first, std::string(MediaLogPropertyName(MediaLogProperty::kAudioTracks)));
}

}  // namespace
}  // namespace media
