/*
 * Checks that a status behaves as a value: code 0 has no record behind it, while a failure owns a
 * record with group, code, message, locations and possibly a cause. Causes link the records into a
 * chain, which the tests walk through data() and cause to show that copies are deep and that
 * assignment replaces the whole chain. ThreeDeepChain builds the sample from the root upwards,
 * moving each status into the next one.
 */
#include "media/base/media_status.h"

#include <gtest/gtest.h>

#include "media/base/media_helpers.h"

namespace media {
namespace {

TEST(MediaStatusTest, CodeZeroIsSuccessWhateverTheMessage) {
  for (MediaStatus status : {MakeDecoderStatus(0, "ignored"), MakePipelineStatus(0, "ignored"),
                             MakeEncoderStatus(0, "ignored")}) {
    EXPECT_TRUE(status.is_ok());
    // Success has no record at all, so callers test is_ok() before they dereference data().
    EXPECT_EQ(status.data(), nullptr);
    EXPECT_EQ(status.message(), "");
  }
}

TEST(MediaStatusTest, MakersFillGroupCodeMessageAndLocation) {
  // Must stay directly above the call, because the recorded location is that of the caller and the
  // expected line is this one plus one.
  const int line = __LINE__ + 1;
  MediaStatus status = MakeDecoderStatus(7, "bad frame");
  ASSERT_FALSE(status.is_ok());
  EXPECT_EQ(status.group(), kDecoderStatusGroup);
  EXPECT_EQ(status.code(), 7);
  EXPECT_EQ(status.message(), "bad frame");
  EXPECT_EQ(status.data()->extra, 0u);
  ASSERT_EQ(status.data()->locations.size(), 1u);
  const MediaValue::Dict& where = status.data()->locations[0].GetDict();
  EXPECT_EQ(where.size(), 2u);
  // Searches for the name instead of comparing it, since the compiler may record a path in front
  // of it.
  EXPECT_NE(where.at(kStatusFileKey).GetString().find("media_status_test.cc"), std::string::npos);
  EXPECT_EQ(where.at(kStatusLineKey).GetInt(), line);

  EXPECT_EQ(kEncoderStatusGroup.size(), 13u);
  EXPECT_EQ(kDecoderStatusGroup.size(), 13u);
  EXPECT_EQ(kPipelineStatusGroup.size(), 14u);
  EXPECT_EQ(kMp4FormatStatusGroup.size(), 9u);
}

TEST(MediaStatusTest, LocationWithoutFileNameUsesTheDefaultText) {
  // A default-constructed location has an empty file name.
  MediaValue::Dict dict = SourceLocationToDictionary(std::source_location());
  EXPECT_EQ(dict.at(kStatusFileKey).GetString(), kStatusUnknownFile);
  // Just the type is checked, as the line of a default-constructed location is up to the
  // implementation.
  EXPECT_TRUE(dict.at(kStatusLineKey).is_int());
}

TEST(MediaStatusTest, InitTakesTheMessageOver) {
  std::string message = "moved";
  MediaStatusData data("Group", 3, std::move(message), 99);
  EXPECT_EQ(data.message, "moved");
  EXPECT_TRUE(message.empty());  // NOLINT(bugprone-use-after-move): the contract leaves it empty
  EXPECT_TRUE(data.locations.empty());
  EXPECT_EQ(data.cause, nullptr);
  EXPECT_TRUE(data.data.empty());
}

MediaStatus ThreeDeepChain() {
  MediaStatus root = MakePipelineStatus(1, "root");
  MediaStatus middle = MakeDecoderStatus(2, "middle");
  middle.AddCause(std::move(root));
  MediaStatus top = MakeEncoderStatus(3, "top");
  top.AddCause(std::move(middle));
  top.data()->extra = 0xabcdef;
  top.data()->data["frame"] = MediaValue(12);
  // The maker recorded the first location and this adds a second, which gives the copy test a list
  // longer than one.
  top.AddLocation();
  return top;
}

TEST(MediaStatusTest, CopyClonesTheWholeChain) {
  MediaStatus source = ThreeDeepChain();
  {
    MediaStatus copy = source;
    const MediaStatusData* a = source.data();
    const MediaStatusData* b = copy.data();
    int depth = 0;
    // Both chains advance together and the loop stops at the shorter one. The null checks after it
    // prove that they have the same length.
    for (; a && b; a = a->cause.get(), b = b->cause.get(), ++depth) {
      EXPECT_NE(a, b);  // new records
      EXPECT_EQ(a->group, b->group);
      EXPECT_EQ(a->code, b->code);
      EXPECT_EQ(a->message, b->message);
      EXPECT_EQ(a->extra, b->extra);
      EXPECT_EQ(a->locations, b->locations);
      EXPECT_EQ(a->data, b->data);
    }
    EXPECT_EQ(depth, 3);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(copy.data()->extra, 0xabcdefu);
    EXPECT_EQ(copy.data()->locations.size(), 2u);
  }
  // The copy is gone; the source chain is intact.
  EXPECT_EQ(MediaStatusToString(source),
            "EncoderStatus:3 top <- DecoderStatus:2 middle <- PipelineStatus:1 root");
}

TEST(MediaStatusTest, CopyAssignment) {
  MediaStatus failure = ThreeDeepChain();
  failure = MediaStatus();  // success over a failure drops the whole chain
  EXPECT_TRUE(failure.is_ok());

  MediaStatus target = MakeDecoderStatus(9, "old");
  const MediaStatus source = ThreeDeepChain();
  target = source;
  EXPECT_EQ(target.code(), 3);
  // Different addresses show that the assignment cloned the record instead of sharing it.
  EXPECT_NE(target.data(), source.data());
  target = target;  // self-assignment keeps the record
  EXPECT_EQ(target.code(), 3);
}

TEST(MediaStatusTest, LongCauseChainsCopyAndFreeWithoutRecursion) {
  MediaStatus status = MakeDecoderStatus(1);
  // Each round puts the chain so far under a new record, so the first record plus 200000 rounds
  // gives a depth of 200001. Copying or destroying it with one nested call for each record could
  // exhaust the stack, so both have to loop.
  for (int i = 0; i < 200000; ++i) {
    MediaStatus outer = MakeDecoderStatus(2);
    outer.AddCause(std::move(status));
    status = std::move(outer);
  }
  MediaStatus copy = status;
  int depth = 0;
  for (const MediaStatusData* d = copy.data(); d; d = d->cause.get()) ++depth;
  EXPECT_EQ(depth, 200001);
}

}  // namespace
}  // namespace media
