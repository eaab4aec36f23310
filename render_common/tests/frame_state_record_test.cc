#include "render_common/frame_state_record.h"

#include <gtest/gtest.h>

#include <functional>

#include "ipc/bindings/render/validators.h"
#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;
namespace wire = ipc::bindings;

CommittedFrameState Full() {
  CommittedFrameState s;
  s.url = "https://frame.test/";
  s.text_1 = "one";
  s.text_2 = "two";
  PolicyDeclaration d(3);
  d.sources.push_back({"https", "a.test", 443, "", false, true});
  s.declarations = {d};
  s.frame_policy.sandbox_flags = 0x11;
  s.frame_policy.declarations = {PolicyDeclaration(5)};
  s.frame_policy.required_values = BuildRequiredPolicyValues({{12, BoolPolicyValue(false)}});
  s.values = {1, 0xFFFFFFFF};
  return s;
}

Message Write(const CommittedFrameState& s) {
  return Written([&](PayloadFragment* f) { SerializeCommittedFrameState(&s, f); });
}

TEST(CommittedFrameStateTest, SurvivesWriteValidateAndRead) {
  Message m = Write(Full());
  wire::ValidationContext context(m.data(), m.size(), 0);
  context.claimed_end = kMessageHeaderSize;
  ASSERT_TRUE(wire::ValidateFrameState(m.payload(), &context));
  std::unique_ptr<CommittedFrameState> read;
  ASSERT_TRUE(ReadCommittedFrameState(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read->url, "https://frame.test/");
  EXPECT_EQ(read->text_2, "two");
  EXPECT_EQ(read->declarations, Full().declarations);
  EXPECT_EQ(read->frame_policy.sandbox_flags, 0x11u);
  EXPECT_EQ(read->frame_policy.declarations, Full().frame_policy.declarations);
  EXPECT_TRUE(FramePolicyValuesEqual(read->frame_policy.required_values, Full().frame_policy.required_values));
  EXPECT_EQ(read->values, Full().values);
}

// Feature ids of no table are refused on reading, wherever they sit; the output still gets a
// fresh state.
TEST(CommittedFrameStateTest, UnknownFeaturesFailTheRead) {
  const std::function<void(CommittedFrameState*)> edits[] = {
      [](CommittedFrameState* s) { s->declarations[0].feature = -1; },
      [](CommittedFrameState* s) { s->frame_policy.declarations[0].feature = 100000; },
      [](CommittedFrameState* s) { s->frame_policy.required_values = {{13, BoolPolicyValue(true)}}; },
  };
  for (const auto& edit : edits) {
    CommittedFrameState s = Full();
    edit(&s);
    Message m = Write(s);
    auto out = std::make_unique<CommittedFrameState>(Full());
    EXPECT_FALSE(ReadCommittedFrameState(PayloadReader(&m), kMessageHeaderSize, &out));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->values.empty());
  }
}

}  // namespace
}  // namespace render_common
