// A video frame through its 88-byte payload: the writer's layout (golden top struct, nested
// parts in allocation order), the wrapped frame's origin kind, the HDR pointer, the frame-data
// union of each kind of frame, and the receiver's validation of what was written.
#include "media/ipc/video_frame_payload.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/ipc/tests/test_support.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/records.h"
#include "media/ipc/color_space_payload.h"
#include "media/ipc/tests/frame_payload_test_support.h"

namespace media {
namespace {

using ::ipc::bindings::kMessageHeaderSize;
using ::ipc::bindings::Message;
using ::ipc::bindings::PayloadFragment;
using ::ipc::bindings::PayloadReader;
using ::ipc::bindings::testing::WireGet;
using ::ipc::bindings::testing::WirePut;

constexpr uint64_t kTop = kMessageHeaderSize;

using testing::Target;
using testing::Verdict;

Verdict Validate(Message& m) { return testing::ValidateFramePayload(m); }

Message Write(const VideoFrameRef& frame, const FrameMetadataRecord& metadata = {}) {
  // A frame in memory travels in a region of the IPC core.
  gpu::ipc::testing::EnsureCore();
  Message m(0, 0);
  PayloadFragment fragment{&m};
  SerializeVideoFrame(frame, metadata, &fragment);
  return m;
}

std::array<TextureHolder, 4> Holders(int count) {
  std::array<TextureHolder, 4> holders{};
  for (int i = 0; i < count; ++i) {
    holders[i].name[0] = static_cast<uint8_t>(i + 1);
    holders[i].name[15] = 0xa0;
    holders[i].texture_target = 0x0de1;
  }
  return holders;
}

VideoFrameRef TextureFrame(int textures, uint8_t origin_kind = 0) {
  VideoFrameRef frame = WrapTexturesInVideoFrame(kPixelFormatNV12, Holders(textures), {}, {16, 12},
                                                 {2, 1, 12, 10}, {24, 20}, 4567);
  if (frame) frame->set_texture_format_kind(origin_kind);
  return frame;
}

TEST(VideoFramePayloadTest, PlainTextureFrameGoldenTopStruct) {
  VideoFrameRef frame = TextureFrame(2);
  ASSERT_TRUE(frame);
  Message m = Write(frame);
  // Nested structs follow the top one in the writer's order: coded size, visible rect, natural
  // size, timestamp, the texture alternative (its holder array, each holder with its name), the
  // metadata, the colour space; pointers are relative to their field.
  const uint64_t coded = kTop + 88, visible = coded + 16, natural = visible + 24,
                 time = natural + 16, textures = time + 16;
  struct Word {
    uint64_t at;
    uint64_t value;
  };
  const Word golden[] = {
      {0, 88},                             // {size 88, version 0}
      {8, uint64_t(kPixelFormatNV12)},     // format, origin kind 0
      {16, coded - (kTop + 16)},  {24, visible - (kTop + 24)}, {32, natural - (kTop + 32)},
      {40, time - (kTop + 40)},   {48, 16 | (uint64_t(3) << 32)},  // union {16, tag 3}
      {56, textures - (kTop + 56)},
  };
  for (const Word& w : golden) EXPECT_EQ(WireGet<uint64_t>(m, kTop + w.at), w.value) << w.at;
  EXPECT_NE(WireGet<uint64_t>(m, kTop + 64), 0u);
  EXPECT_NE(WireGet<uint64_t>(m, kTop + 72), 0u);
  EXPECT_EQ(WireGet<uint64_t>(m, kTop + 80), 0u);  // no HDR metadata

  const int32_t nested[][2] = {
      {int32_t(coded + 8), 16},   {int32_t(coded + 12), 12},   {int32_t(visible + 8), 2},
      {int32_t(visible + 12), 1}, {int32_t(visible + 16), 12}, {int32_t(visible + 20), 10},
      {int32_t(natural + 8), 24}, {int32_t(natural + 12), 20},
  };
  for (const auto& n : nested) EXPECT_EQ(WireGet<int32_t>(m, n[0]), n[1]) << n[0];
  EXPECT_EQ(WireGet<int64_t>(m, time + 8), 4567);

  // The texture alternative: four holder slots, the two set ones with their names, no fence token
  // and no conversion record.
  EXPECT_EQ(WireGet<uint32_t>(m, textures), 24u);
  EXPECT_EQ(Target(m, textures + 16), 0u);
  const uint64_t array = Target(m, textures + 8);
  EXPECT_EQ(WireGet<uint32_t>(m, array), 8u + 4 * 8);
  EXPECT_EQ(WireGet<uint32_t>(m, array + 4), 4u);
  for (int i = 0; i < 4; ++i) {
    const uint64_t holder = Target(m, array + 8 + 8 * i);
    ASSERT_NE(holder, 0u) << i;
    EXPECT_EQ(WireGet<uint32_t>(m, holder), 32u);
    EXPECT_EQ(Target(m, holder + 16), 0u);
    const uint64_t name = Target(m, holder + 8);
    if (i < 2) {
      ASSERT_NE(name, 0u);
      EXPECT_EQ(WireGet<uint64_t>(m, name + 8), uint64_t(i + 1));
      EXPECT_EQ(WireGet<uint64_t>(m, name + 16), uint64_t(0xa0) << 56);
      EXPECT_EQ(WireGet<uint32_t>(m, holder + 24), 0x0de1u);
    } else {
      EXPECT_EQ(name, 0u) << i;
      EXPECT_EQ(WireGet<uint32_t>(m, holder + 24), 0u);
    }
  }
  EXPECT_EQ(Validate(m).error, 0);
}

TEST(VideoFramePayloadTest, WrappedFrameSendsTheInnermostOriginKind) {
  struct Case {
    uint8_t inner_kind;
    int32_t sent;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 2}, {255, 2}};
  for (const Case& c : cases) {
    VideoFrameRef inner = TextureFrame(1, c.inner_kind);
    ASSERT_TRUE(inner);
    VideoFrameRef middle = WrapVideoFrame(inner, kPixelFormatNV12, {0, 0, 8, 8}, {8, 8});
    VideoFrameRef outer = WrapVideoFrame(middle, kPixelFormatNV12, {0, 0, 4, 4}, {4, 4});
    ASSERT_TRUE(outer);
    outer->set_texture_format_kind(c.inner_kind == 1 ? 0 : 1);  // the outer frame's own is ignored
    Message m = Write(outer);
    EXPECT_EQ(WireGet<int32_t>(m, kTop + 12), c.sent) << int(c.inner_kind);
    EXPECT_EQ(WireGet<uint64_t>(m, kTop + 80), 0u);
    // The outer frame's own geometry travels.
    EXPECT_EQ(WireGet<int32_t>(m, Target(m, kTop + 24) + 16), 4);
    EXPECT_EQ(Validate(m).error, 0) << int(c.inner_kind);
  }
}

TEST(VideoFramePayloadTest, NestedPartsReadBack) {
  VideoFrameRef frame = TextureFrame(1);
  ASSERT_TRUE(frame);
  VideoColorSpace cs;
  cs.primaries = ColorPrimaryId::kBt2020;
  cs.transfer = ColorTransferId::kPq;
  cs.matrix = ColorMatrixId::kBt2020Ncl;
  cs.range = ColorRangeId::kFull;
  cs.custom_params[3] = 0.25f;
  frame->set_color_space(cs);
  HdrMetadata hdr;
  hdr.mastering_display = HdrMasteringDisplay{{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f},
                                              {0.7f, 0.8f}, 1000.f, 0.05f};
  hdr.content_light_level = HdrContentLightLevel{900, 400};
  frame->set_hdr_metadata(hdr);
  FrameMetadataRecord metadata;
  metadata.flag3 = true;
  metadata.count = 6;
  metadata.time4 = 77;
  Message m = Write(frame, metadata);
  ASSERT_EQ(Validate(m).error, 0);

  PayloadReader reader(&m);
  FrameMetadataRecord read_metadata;
  ASSERT_TRUE(::ipc::bindings::ReadFrameMetadataRecord(reader, Target(m, kTop + 64), &read_metadata));
  EXPECT_EQ(read_metadata, metadata);
  VideoColorSpace read_cs;
  ASSERT_TRUE(ReadColorSpacePayload(reader, Target(m, kTop + 72), &read_cs));
  EXPECT_EQ(read_cs, cs);
  ::ipc::bindings::Rect visible;
  ASSERT_TRUE(::ipc::bindings::ReadRect(reader, Target(m, kTop + 24), &visible));
  EXPECT_EQ(visible, (::ipc::bindings::Rect{2, 1, 12, 10}));

  const uint64_t at = Target(m, kTop + 80);
  ASSERT_NE(at, 0u);
  EXPECT_EQ(WireGet<uint32_t>(m, at), 24u);
  const uint64_t display = Target(m, at + 8);
  const uint64_t level = Target(m, at + 16);
  EXPECT_EQ(WireGet<float>(m, display + 8), 0.1f);
  EXPECT_EQ(WireGet<float>(m, display + 36), 0.8f);
  EXPECT_EQ(WireGet<float>(m, display + 40), 1000.f);
  EXPECT_EQ(WireGet<float>(m, display + 44), 0.05f);
  EXPECT_EQ(WireGet<uint32_t>(m, level + 8), 900u);
  EXPECT_EQ(WireGet<uint32_t>(m, level + 12), 400u);

  // Without a mastering display only the light level is there.
  hdr.mastering_display.reset();
  frame->set_hdr_metadata(hdr);
  Message partial = Write(frame, metadata);
  EXPECT_EQ(Target(partial, Target(partial, kTop + 80) + 8), 0u);
  EXPECT_EQ(Validate(partial).error, 0);
}

TEST(VideoFramePayloadTest, FenceTokenOfAHolderTravels) {
  std::array<TextureHolder, 4> holders = Holders(1);
  holders[0].sync_token = {true, 3, 0x1234, 99};
  VideoFrameRef frame =
      WrapTexturesInVideoFrame(kPixelFormatARGB, holders, {}, {8, 8}, {0, 0, 8, 8}, {8, 8}, 0);
  ASSERT_TRUE(frame);
  Message m = Write(frame);
  ASSERT_EQ(Validate(m).error, 0);
  const uint64_t array = Target(m, Target(m, kTop + 56) + 8);
  const uint64_t token_at = Target(m, Target(m, array + 8) + 16);
  ASSERT_NE(token_at, 0u);
  PayloadReader reader(&m);
  ::ipc::bindings::FenceToken token;
  ASSERT_TRUE(::ipc::bindings::ReadFenceToken(reader, token_at, &token));
  EXPECT_EQ(token, (::ipc::bindings::FenceToken{true, 3, 0x1234, 99}));
}

TEST(VideoFramePayloadTest, FrameDataUnionByKindOfFrame) {
  // End of stream: {16, 0} and the header-only struct; the receiver accepts it.
  Message eos = Write(CreateEndOfStreamVideoFrame());
  EXPECT_EQ(WireGet<uint32_t>(eos, kTop + 48), 16u);
  EXPECT_EQ(WireGet<uint32_t>(eos, kTop + 52), 0u);
  const uint64_t record = Target(eos, kTop + 56);
  ASSERT_NE(record, 0u);
  EXPECT_EQ(WireGet<uint64_t>(eos, record), 8u);
  EXPECT_EQ(Validate(eos).error, 0);

  // A frame in memory: {16, 1} and the shared-memory struct, its region among the handles.
  Message memory = Write(CreateVideoFrame(kPixelFormatI420, {16, 16}, {0, 0, 16, 16}, {16, 16}, 0));
  EXPECT_EQ(WireGet<uint64_t>(memory, kTop + 48), 16u | (uint64_t(1) << 32));
  EXPECT_EQ(WireGet<uint32_t>(memory, Target(memory, kTop + 56)), 32u);
  EXPECT_EQ(memory.handle_count(), 1u);
  EXPECT_EQ(Validate(memory).error, 0);
  // A null union is refused as field 6.
  for (uint64_t at : {kTop + 48, kTop + 56}) WirePut<uint64_t>(memory, at, 0);
  const Verdict v = Validate(memory);
  EXPECT_EQ(v.error, 8);
  EXPECT_EQ(v.field, 6);

  // No frame: nothing written.
  Message none = Write(nullptr);
  EXPECT_EQ(none.size(), kMessageHeaderSize);
}

TEST(VideoFramePayloadTest, FrameDataUnionWriter) {
  // An end-of-stream value without its record: {16, 0, 0}, refused as the union's field 1.
  VideoFrameDataValue eos;
  eos.has_end_of_stream_record = false;
  Message m(0, 0);
  PayloadFragment fragment{&m};
  SerializeFrameDataUnion(&eos, &fragment, /*inlined=*/false);
  ASSERT_EQ(fragment.offset, int64_t(kTop));
  EXPECT_EQ(WireGet<uint64_t>(m, kTop), 16u);
  EXPECT_EQ(WireGet<uint64_t>(m, kTop + 8), 0u);

  // Not inlined and no value: nothing at all.
  Message empty(0, 0);
  PayloadFragment none{&empty};
  SerializeFrameDataUnion(nullptr, &none, /*inlined=*/false);
  EXPECT_EQ(empty.size(), kMessageHeaderSize);
  EXPECT_EQ(none.offset, -1);

  // The patched-in equivalent inside a frame is refused with the alternative's field number.
  Message frame = Write(CreateEndOfStreamVideoFrame());
  WirePut<uint64_t>(frame, kTop + 56, 0);
  const Verdict v = Validate(frame);
  EXPECT_EQ(v.error, 8);
  EXPECT_EQ(v.field, 1);
}

TEST(VideoFramePayloadTest, ValidationOfTheWrittenFrame) {
  struct Case {
    const char* what;
    uint64_t at;
    uint64_t value;
    int32_t error;
  } cases[] = {
      {"origin kind 3", 12, 3, 16},
      {"null coded size", 16, 0, 8},
      {"null colour space", 72, 0, 8},
      {"union tag 4", 52, 4, 15},
  };
  for (const Case& c : cases) {
    Message m = Write(TextureFrame(1));
    if (c.at == 12 || c.at == 52) {
      WirePut<uint32_t>(m, kTop + c.at, static_cast<uint32_t>(c.value));
    } else {
      WirePut<uint64_t>(m, kTop + c.at, c.value);
    }
    EXPECT_EQ(Validate(m).error, c.error) << c.what;
  }
  // The origin kind is checked after the pointers.
  Message m = Write(TextureFrame(1));
  WirePut<uint32_t>(m, kTop + 12, 3);
  WirePut<uint64_t>(m, kTop + 16, 0);
  const Verdict v = Validate(m);
  EXPECT_EQ(v.error, 8);
  EXPECT_EQ(v.field, 2);
}

// The outside-corpus payloads (<name>.ValidateVideoFramePayload.e<code>) and the media fuzzer's
// seeds (seed-<name>: target byte 11, then the payload), into BRONTILE_WRITE_CORPUS.
TEST(VideoFramePayloadTest, DISABLED_WriteCorpus) {
  const auto seed = [](const std::string& name, const Message& m) {
    const char* dir = std::getenv("BRONTILE_WRITE_CORPUS");
    ASSERT_TRUE(dir);
    FILE* f = std::fopen((std::string(dir) + "/seed-" + name).c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputc(11, f);
    std::fwrite(m.payload(), 1, m.size() - kMessageHeaderSize, f);
    std::fclose(f);
  };
  VideoFrameRef frame = TextureFrame(2);
  HdrMetadata hdr;
  hdr.content_light_level = HdrContentLightLevel{900, 400};
  frame->set_hdr_metadata(hdr);
  FrameMetadataRecord metadata;
  metadata.count = 3;
  Message textures = Write(frame, metadata);
  Message eos = Write(CreateEndOfStreamVideoFrame());
  Message memory = Write(CreateVideoFrame(kPixelFormatI420, {16, 16}, {0, 0, 16, 16}, {16, 16}, 0));
  for (uint64_t at : {kTop + 48, kTop + 56}) WirePut<uint64_t>(memory, at, 0);
  Message origin = Write(TextureFrame(1));
  WirePut<uint32_t>(origin, kTop + 12, 3);
  const auto write = ::ipc::bindings::testing::WriteCorpusFile;
  write("video-frame-textures.ValidateVideoFramePayload.e0", textures);
  write("video-frame-end-of-stream.ValidateVideoFramePayload.e0", eos);
  write("video-frame-memory-null-union.ValidateVideoFramePayload.e8", memory);
  write("video-frame-origin-kind-3.ValidateVideoFramePayload.e16", origin);
  seed("video-frame-textures", textures);
  seed("video-frame-end-of-stream", eos);
  seed("video-frame-origin-kind-3", origin);
}

}  // namespace
}  // namespace media
