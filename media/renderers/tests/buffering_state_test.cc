/*
 * Checks how a buffering state and a reason, both plain integers, become a dictionary or a
 * readable text, and how the reason for a change is worked out from the state and two flags.
 */
#include "media/renderers/buffering_state.h"

#include <gtest/gtest.h>

namespace media {
namespace {

TEST(BufferingStateTest, SerializedStateCarriesTheReasonOnlyWhenThereIsOne) {
  struct Case {
    int32_t state;
    int32_t reason;
    // Two entries mean a reason was written beside the state. Reason 0 adds none, and neither does
    // the pair of state 7 and reason 4.
    size_t entries;
  } cases[] = {{0, 0, 1}, {0, 1, 2}, {0, 2, 2}, {1, 0, 1}, {0, 3, 2}, {7, 4, 1}};
  for (const Case& c : cases) {
    const MediaValue::Dict dict = SerializeBufferingState(c.state, c.reason);
    EXPECT_EQ(dict.size(), c.entries) << c.state << " " << c.reason;
    ASSERT_TRUE(dict.contains(kBufferingStateKey));
  }
  // Any state other than 1 reads as have-nothing; each reason has its own text.
  EXPECT_EQ(SerializeBufferingState(7, 0).at(kBufferingStateKey).GetString(),
            SerializeBufferingState(0, 0).at(kBufferingStateKey).GetString());
  EXPECT_NE(SerializeBufferingState(1, 0).at(kBufferingStateKey).GetString(),
            SerializeBufferingState(0, 0).at(kBufferingStateKey).GetString());
  EXPECT_NE(SerializeBufferingState(0, 1).at(kBufferingReasonKey).GetString(),
            SerializeBufferingState(0, 2).at(kBufferingReasonKey).GetString());
  EXPECT_EQ(BufferingStateText(0, 0), "have nothing");
  EXPECT_EQ(BufferingStateText(0, 2), "have nothing (decoder underflow)");
}

TEST(BufferingStateTest, ReasonIsAnUnderflowOnlyWhenPlaying) {
  using R = BufferingChangeReason;
  EXPECT_EQ(ComputeBufferingChangeReason(1, true, true), R::kNone);
  EXPECT_EQ(ComputeBufferingChangeReason(0, false, true), R::kNone);
  // The last flag picks the kind of underflow: true gives demuxer, false gives decoder. It has no
  // effect unless the state is 0 and the middle flag is true.
  EXPECT_EQ(ComputeBufferingChangeReason(0, true, true), R::kDemuxerUnderflow);
  EXPECT_EQ(ComputeBufferingChangeReason(0, true, false), R::kDecoderUnderflow);
}

}  // namespace
}  // namespace media
