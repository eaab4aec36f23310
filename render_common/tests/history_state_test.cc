#include <cstdlib>
#include <cstring>

#include "base/pickle.h"
#include "fuzz/corpus_files.h"
#include "fuzz/render_common/state_input.h"
#include "gtest/gtest.h"
#include "render_common/history/history_encoding.h"
#include "render_common/history/history_structured.h"

namespace render_common {
namespace {

std::vector<uint8_t> Bytes(const base::Pickle& pickle) {
  return std::vector<uint8_t>(pickle.data(), pickle.data() + pickle.size());
}

// The legacy stream's optional text: a bool, then the UTF-16 units as a byte run.
void Text(base::Pickle* p, const OptionalText16& text) {
  p->WriteBool(text.has_value());
  if (text) p->WriteData(text->data(), text->size() * 2);
}

struct LegacyFrame {
  OptionalText16 url = u"https://a.test/";
  OptionalText16 name;
  int32_t policy = 3;
  OptionalText16 body_text = u"after";
  int children = 0;  // a chain this many frames deeper
};

// A frame as a saved state of version `v` (11 to 25) holds it, every view value present, up to
// its child count; `f.children` more frames follow as a chain, written without recursion.
void WriteLegacyFrameItems(base::Pickle* p, int v, bool top, const LegacyFrame& f) {
  if (v <= 13 && !top) p->WriteInt32(7);
  Text(p, f.url);
  if (v <= 18) Text(p, u"dropped");
  Text(p, f.name);
  if (v <= 14) {
    Text(p, std::nullopt);
    Text(p, std::nullopt);
    Text(p, std::nullopt);
    p->WriteDouble(2.0);
  }
  if (v >= 24) p->WriteBool(true);
  p->WriteInt32(10);
  p->WriteInt32(20);
  if (v <= 14) {
    p->WriteBool(false);
    p->WriteInt32(0);
  }
  Text(p, u"aux");
  p->WriteInt32(1);
  Text(p, u"state entry");
  p->WriteDouble(1.5);
  p->WriteInt64(41);
  p->WriteInt64(42);
  if (v == 21 || v == 22) p->WriteInt64(-5);
  if (v == 17 || v == 18) p->WriteInt64(-6);
  if (v >= 18) p->WriteInt32(f.policy);
  if (v >= 20) {
    p->WriteDouble(3.0);
    p->WriteDouble(4.0);
  }
  if (v >= 22) p->WriteInt32(9);
  p->WriteBool(false);  // no state text
  p->WriteBool(false);  // no body
  Text(p, f.body_text);
  if (v <= 13) Text(p, std::nullopt);
}

void WriteLegacyFrame(base::Pickle* p, int v, const LegacyFrame& f) {
  for (int i = 0; i <= f.children; ++i) {
    WriteLegacyFrameItems(p, v, i == 0, f);
    p->WriteInt32(i < f.children ? 1 : 0);
  }
}

std::vector<uint8_t> LegacyState(int v, const LegacyFrame& frame, const std::vector<OptionalText16>& files = {}) {
  base::Pickle p;
  p.WriteInt32(v);
  if (v >= 14) {
    p.WriteInt32(static_cast<int32_t>(files.size()));
    for (const OptionalText16& file : files) Text(&p, file);
  }
  WriteLegacyFrame(&p, v, frame);
  return Bytes(p);
}

HistoryFrameState FullFrame() {
  HistoryFrameState f;
  f.url_text = u"https://example.test/page";
  f.aux_text_1 = u"one";
  f.origin = net::Origin::Create("https://example.test");
  f.aux_text_2 = u"two";
  f.frame_name = u"frame";
  f.state_text = u"state";
  f.document_state = {u"a", std::nullopt, u"c"};
  f.mode_code = 4;
  f.view_point_f_x = 1.5f;
  f.view_point_f_y = -2.5f;
  f.view_point_i_x = 7;
  f.view_point_i_y = 8;
  f.sequence_a = 1234567890123;
  f.sequence_b = -9;
  f.view_factor = 1.25;
  f.policy_code = 5;
  f.body_text = u"text/plain";
  f.body = std::make_shared<HistoryRequestBody>();
  f.body->AppendBytes({1, 2, 3});
  f.body->AppendFileRange(u"/tmp/upload", 10, 20, 13300000000000000);
  f.body->identifier = 77;
  f.body_flag = true;
  f.view_text = std::u16string(499, u'v');
  f.view_text_point_x = 0.5f;
  f.view_text_point_y = 0.75f;
  f.view_text_hash = 0xFEEDFACECAFEBEEFull;
  f.aux_text_3 = u"three";
  f.aux_text_4 = u"four";
  f.aux_text_5 = u"five";
  f.aux_flag = true;
  return f;
}

TEST(HistoryStateTest, EncodedStateDecodesToAnEqualState) {
  HistoryPageState state;
  state.referenced_files = {u"/tmp/a", u"/tmp/b"};
  state.top_frame = FullFrame();
  state.top_frame.children = {FullFrame(), HistoryFrameState()};
  state.top_frame.children[0].children = {FullFrame()};
  const std::vector<uint8_t> bytes = EncodeHistoryState(state);
  HistoryPageState decoded;
  EXPECT_EQ(DecodeHistoryState(bytes, &decoded), 33);
  EXPECT_EQ(decoded, state);
  EXPECT_EQ(GetHistoryStateReferencedFiles(bytes), (std::vector<std::u16string>{u"/tmp/a", u"/tmp/b"}));
}

TEST(HistoryStateTest, ViewTextOf500UnitsIsDroppedWithItsPointAndHash) {
  HistoryPageState state;
  state.top_frame = FullFrame();
  state.top_frame.view_text = std::u16string(500, u'v');
  HistoryPageState decoded;
  ASSERT_EQ(DecodeHistoryState(EncodeHistoryState(state), &decoded), 33);
  EXPECT_FALSE(decoded.top_frame.view_text);
  EXPECT_EQ(decoded.top_frame.view_text_point_x, 0.0f);
  EXPECT_EQ(decoded.top_frame.view_text_hash, 0u);
  EXPECT_EQ(decoded.top_frame.view_factor, 1.25);
}

TEST(HistoryStateTest, FramesWithoutViewStateOrBodyKeepOnlyWhatTheStructuredFormCarries) {
  HistoryPageState state;
  state.top_frame.has_view_state = false;
  state.top_frame.view_point_i_x = 5;
  state.top_frame.body_text = u"no body";
  HistoryPageState decoded;
  ASSERT_EQ(DecodeHistoryState(EncodeHistoryState(state), &decoded), 33);
  EXPECT_TRUE(decoded.top_frame.has_view_state);
  EXPECT_EQ(decoded.top_frame.view_point_i_x, 0);
  EXPECT_FALSE(decoded.top_frame.body_text);
  EXPECT_FALSE(decoded.top_frame.body);
}

TEST(HistoryStateTest, NeighbouringDuplicateFilesAreRemoved) {
  HistoryPageState state;
  state.referenced_files = {u"A", u"A", u"B", u"A"};
  HistoryPageState decoded;
  ASSERT_EQ(DecodeHistoryState(EncodeHistoryState(state), &decoded), 33);
  EXPECT_EQ(decoded.referenced_files, (std::vector<OptionalText16>{u"A", u"B", u"A"}));
}

TEST(HistoryStateTest, Version17HasNoFloatViewPointAndDropsItsExtraValue) {
  HistoryPageState decoded;
  ASSERT_EQ(DecodeHistoryState(LegacyState(17, LegacyFrame()), &decoded), 17);
  const HistoryFrameState& top = decoded.top_frame;
  EXPECT_EQ(top.view_point_f_x, -1.0f);
  EXPECT_EQ(top.view_point_f_y, -1.0f);
  EXPECT_EQ(top.view_point_i_x, 10);
  EXPECT_EQ(top.sequence_b, 42);
  EXPECT_EQ(top.policy_code, 1);  // not carried before version 18
  // Read past the dropped 64-bit value: the items after it land where they belong.
  EXPECT_EQ(top.body_text, u"after");
}

TEST(HistoryStateTest, VersionsOfTheLegacyStream) {
  struct Case {
    int version;
    int32_t policy_in;
    int32_t policy_out;
    float view_point_f_x;
  };
  for (const Case& c : {Case{11, 3, 1, -1.0f}, Case{18, 9, 1, -1.0f}, Case{18, -1, 1, -1.0f}, Case{20, 8, 8, 3.0f},
                        Case{23, 2, 2, 3.0f}, Case{24, 0, 0, 3.0f}, Case{25, 4, 4, 3.0f}}) {
    LegacyFrame frame;
    frame.policy = c.policy_in;
    frame.children = 1;
    HistoryPageState decoded;
    ASSERT_EQ(DecodeHistoryState(LegacyState(c.version, frame), &decoded), c.version) << c.version;
    EXPECT_EQ(decoded.top_frame.policy_code, c.policy_out) << c.version;
    EXPECT_EQ(decoded.top_frame.view_point_f_x, c.view_point_f_x) << c.version;
    ASSERT_EQ(decoded.top_frame.children.size(), 1u) << c.version;
    EXPECT_EQ(decoded.top_frame.children[0].body_text, u"after") << c.version;
  }
}

TEST(HistoryStateTest, VersionsOutsideTheKnownRangeAndBrokenBytesFail) {
  HistoryPageState decoded;
  for (int v : {10, 34, 0, -2}) {
    base::Pickle p;
    p.WriteInt32(v);
    EXPECT_EQ(DecodeHistoryState(Bytes(p), &decoded), -1) << v;
  }
  base::Pickle empty_block;
  empty_block.WriteInt32(33);
  empty_block.WriteData(nullptr, 0);
  EXPECT_EQ(DecodeHistoryState(Bytes(empty_block), &decoded), -1);
  std::vector<uint8_t> truncated = LegacyState(25, LegacyFrame());
  truncated.resize(truncated.size() - 4);
  const uint32_t payload = static_cast<uint32_t>(truncated.size() - 8);
  std::memcpy(truncated.data(), &payload, 4);
  EXPECT_EQ(DecodeHistoryState(truncated, &decoded), -1);
  EXPECT_TRUE(GetHistoryStateReferencedFiles(truncated).empty());
  EXPECT_EQ(DecodeHistoryState({}, &decoded), 1);
  EXPECT_EQ(decoded, HistoryPageState());
}

TEST(HistoryStateTest, LegacyFramesNestAtMost200Deep) {
  LegacyFrame frame;
  frame.children = 199;  // 200 frames
  HistoryPageState decoded;
  EXPECT_EQ(DecodeHistoryState(LegacyState(25, frame), &decoded), 25);
  frame.children = 200;
  EXPECT_EQ(DecodeHistoryState(LegacyState(25, frame), &decoded), -1);
  // Far deeper: refused without running out of stack.
  frame.children = 100000;
  EXPECT_EQ(DecodeHistoryState(LegacyState(25, frame), &decoded), -1);
}

TEST(HistoryStateTest, StructuredFramesNestAtMost200Deep) {
  for (int depth : {200, 201}) {
    HistoryPageState state;
    HistoryFrameState* frame = &state.top_frame;
    for (int i = 1; i < depth; ++i) {
      frame->children.emplace_back();
      frame = &frame->children.back();
    }
    HistoryPageState decoded;
    EXPECT_EQ(DecodeHistoryState(EncodeHistoryState(state), &decoded), depth == 200 ? 33 : -1) << depth;
  }
}

TEST(HistoryStateTest, OldFrameNamesAreMigrated) {
  LegacyFrame frame;
  frame.name = std::u16string(81, u'n');
  HistoryPageState decoded;
  ASSERT_EQ(DecodeHistoryState(LegacyState(24, frame), &decoded), 24);
  EXPECT_TRUE(decoded.top_frame.frame_name->starts_with(u"<!--framehash"));
  ASSERT_EQ(DecodeHistoryState(LegacyState(25, frame), &decoded), 25);
  EXPECT_EQ(decoded.top_frame.frame_name, frame.name);
}

TEST(HistoryStateTest, UrlOnlyStateCountsAsDecoded) {
  base::Pickle p;
  p.WriteInt32(-1);
  p.WriteString("  https://a.test/x  ");
  HistoryPageState decoded;
  EXPECT_EQ(DecodeHistoryState(Bytes(p), &decoded), kDecodedUrlOnlyHistoryState);
  EXPECT_TRUE(DecodeHistoryStateOk(Bytes(p), &decoded));
  EXPECT_EQ(decoded.top_frame.url_text, u"https://a.test/x");
  HistoryPageState for_url;
  ASSERT_EQ(DecodeHistoryState(EncodeHistoryStateForUrl("https://b.test/"), &for_url), 33);
  EXPECT_EQ(for_url.top_frame.url_text, u"https://b.test/");
}

TEST(HistoryStateTest, Version13RebuildsFilesFromBodiesAndFormControls) {
  // Controls: a text field with one value, then a file control with its two values.
  base::Pickle p;
  p.WriteInt32(13);
  Text(&p, u"https://a.test/");
  Text(&p, std::nullopt);
  Text(&p, std::nullopt);
  for (int i = 0; i < 3; ++i) Text(&p, std::nullopt);
  p.WriteDouble(0);
  p.WriteInt32(0);
  p.WriteInt32(0);
  p.WriteBool(false);
  p.WriteInt32(0);
  Text(&p, std::nullopt);
  const std::vector<std::u16string> controls = {u"sig", u"v", u"2", u"name", u"text", u"1", u"value",
                                                u"upload", u"file", u"2", u"/tmp/form-file", u"x"};
  p.WriteInt32(static_cast<int32_t>(controls.size()));
  for (const auto& entry : controls) Text(&p, entry);
  p.WriteDouble(1.0);
  p.WriteInt64(0);
  p.WriteInt64(0);
  p.WriteBool(false);
  p.WriteBool(true);  // a body
  p.WriteInt32(2);
  p.WriteInt32(1);  // a file range
  Text(&p, u"/tmp/body-file");
  p.WriteInt64(0);
  p.WriteInt64(5);
  p.WriteDouble(0.0);
  p.WriteInt32(0);  // bytes
  p.WriteData("ab", 2);
  p.WriteInt64(99);
  p.WriteBool(true);
  Text(&p, std::nullopt);
  Text(&p, std::nullopt);
  p.WriteInt32(0);
  HistoryPageState decoded;
  ASSERT_EQ(DecodeHistoryState(Bytes(p), &decoded), 13);
  EXPECT_EQ(decoded.referenced_files, (std::vector<OptionalText16>{u"/tmp/body-file", u"/tmp/form-file"}));
  ASSERT_TRUE(decoded.top_frame.body);
  EXPECT_EQ(decoded.top_frame.body->elements.size(), 2u);
  EXPECT_EQ(decoded.top_frame.body->elements[0].modification_time, 0);
  EXPECT_EQ(decoded.top_frame.body->identifier, 99);
  EXPECT_TRUE(decoded.top_frame.body_flag);
}

// Every file of $BRONTILE_SAVED_STATE_CORPUS (a byte picking the reader: history state, trial
// token or router rules; then its bytes) through the fuzzer's checks.
TEST(SavedStateCorpusTest, EveryFileOfTheCorpus) {
  const char* directory = std::getenv("BRONTILE_SAVED_STATE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_SAVED_STATE_CORPUS is not set";
  EXPECT_GT(::fuzz::ForEachCorpusFile(directory, ::fuzz::FeedSavedState), 0u);
}

}  // namespace
}  // namespace render_common
