// A received video frame payload read back into a frame: an I420 picture made by ffmpeg through a
// sealed shared memory region and a message pipe, re-sent from the region it arrived in; the
// refusals of the shared-memory planes; a frame in a GPU memory buffer with its textures; the
// texture alternative's parts; the end-of-stream frame; and what the frame-data union owns.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/command_output.h"
#include "gpu/ipc/shared_memory_gpu_buffer.h"
#include "gpu/ipc/tests/test_support.h"
#include "ipc/bindings/records.h"
#include "ipc/core/core.h"
#include "ipc/core/shared_buffer.h"
#include "media/ipc/frame_shared_memory.h"
#include "media/ipc/tests/frame_payload_test_support.h"
#include "media/ipc/video_frame_payload.h"

namespace media {
namespace {

using ::ipc::bindings::kMessageHeaderSize;
using ::ipc::bindings::Message;
using ::ipc::bindings::PayloadFragment;
using ::ipc::bindings::PayloadReader;
using ::ipc::bindings::SharedRegion;
using ::ipc::bindings::testing::WireGet;
using ::ipc::bindings::testing::WirePut;

// The top struct starts right after the message header, so tests patch one of its fields at kTop
// plus the field's offset: 8 is the pixel format, 16 the coded-size pointer, 24 the visible-rect
// pointer, 56 the pointer of the frame-data union.
constexpr uint64_t kTop = kMessageHeaderSize;

using testing::Target;

void InitCore() { gpu::ipc::testing::EnsureCore(); }

int32_t Validate(Message& m) { return testing::ValidateFramePayload(m).error; }

// Takes the frame data apart from the frame, so that a test can spoil offsets, strides, holders or
// the handle in `data` first and still have the real writer lay out the message.
Message WriteWithData(const VideoFrame& frame, VideoFrameDataValue* data,
                      const FrameMetadataRecord& metadata = {}) {
  Message m(0, 0);
  PayloadFragment fragment{&m};
  SerializeVideoFrameWithData(frame, metadata, data, &fragment);
  return m;
}

// MakeVideoFrameData returns null for a frame it can't describe, and that null would go straight
// to the writer. Tests of such frames call MakeVideoFrameData themselves.
Message Write(const VideoFrame& frame, const FrameMetadataRecord& metadata = {}) {
  std::unique_ptr<VideoFrameDataValue> data = MakeVideoFrameData(frame);
  return WriteWithData(frame, data.get(), metadata);
}

// The message as the other end of a pipe receives it.
Message Transit(Message& m) {
  ::ipc::core::IpcHandle a = 0, b = 0;
  // The checks here are EXPECT and not ASSERT because the function returns a value, and gtest's
  // fatal assertions need a void function.
  EXPECT_EQ(::ipc::core::CreateMessagePipe(nullptr, &a, &b), ::ipc::core::kOk);
  EXPECT_TRUE(m.WriteTo(a));
  Message received(0, 0);
  EXPECT_EQ(Message::ReadFrom(b, &received, nullptr), ::ipc::core::kOk);
  ::ipc::core::Close(a);
  ::ipc::core::Close(b);
  return received;
}

// Reads without validating first. Tests that expect success mostly call Validate beforehand, while
// several refusal tests skip it, so what they see refused is refused by the reader itself.
bool Read(Message& m, VideoFrameRef* frame, FrameMetadataRecord* metadata = nullptr) {
  PayloadReader reader(&m);
  return ReadVideoFramePayload(reader, kTop, frame, metadata);
}

// The picture's rows of `plane`, `row_bytes` each, without the stride's padding.
std::string PlaneRows(const VideoFrame& frame, int plane, int row_bytes, int rows) {
  std::string out;
  for (int y = 0; y < rows; ++y) {
    // The row offset is computed in 64 bits. The stride may be larger than `row_bytes`, so rows
    // are copied one at a time and two frames with different strides still compare equal.
    out.append(reinterpret_cast<const char*>(frame.data(plane)) + int64_t{y} * frame.stride(plane),
               row_bytes);
  }
  return out;
}

// The descriptor is borrowed: the region still owns it, so callers must not close it. The cast is
// unchecked and holds only for a region whose handle boxes a core SharedBuffer.
int SharedBufferFd(const SharedRegion& region) {
  auto* object = ::ipc::core::UnboxDriverObject(region.handle());
  return static_cast<::ipc::core::SharedBuffer*>(object)->region().fd.get();
}

TEST(VideoFrameReaderTest, I420InSharedMemoryEqualsFfmpegPlanes) {
  InitCore();
  struct Size {
    int width, height;
  } sizes[] = {{64, 48}, {35, 21}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    // Raw yuv420p output is the Y, U and V planes one after another with no row padding, so the
    // expected planes can be cut straight out of the string.
    const std::string picture = base::testing::CommandOutput(
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" + std::to_string(size.width) + "x" +
        std::to_string(size.height) + " -frames:v 1 -pix_fmt yuv420p -f rawvideo -");
    // Chroma sizes round up, which the odd picture tests: 35x21 gives 18x11 chroma, so 735 luma
    // bytes plus 2 * 198 chroma bytes, 1131 in all. Rounding down would give 17x10 and shift the V
    // plane's start.
    const int cw = (size.width + 1) / 2, ch = (size.height + 1) / 2;
    const size_t luma = size_t(size.width) * size.height, chroma = size_t(cw) * ch;
    // Also stops the test here if ffmpeg is absent or fails, before substr cuts planes out of a
    // short string.
    ASSERT_EQ(picture.size(), luma + 2 * chroma);
    const std::string planes[3] = {picture.substr(0, luma), picture.substr(luma, chroma),
                                   picture.substr(luma + chroma, chroma)};

    const MediaSize coded{size.width, size.height};
    // The frame wraps the bytes of `picture`, which is declared earlier in the loop body and
    // therefore outlives it.
    VideoFrameRef source = WrapExternalDataInVideoFrame(
        kPixelFormatI420, coded, {0, 0, size.width, size.height}, coded,
        reinterpret_cast<const uint8_t*>(picture.data()), picture.size(), 40000);
    ASSERT_TRUE(source);
    FrameMetadataRecord metadata;
    metadata.count = 5;
    Message sent = Write(*source, metadata);
    Message m = Transit(sent);
    ASSERT_EQ(Validate(m), 0);

    VideoFrameRef frame;
    FrameMetadataRecord read_metadata;
    ASSERT_TRUE(Read(m, &frame, &read_metadata));
    EXPECT_EQ(read_metadata, metadata);
    EXPECT_EQ(frame->storage_type(), kStorageSharedMemory);
    EXPECT_EQ(frame->format(), kPixelFormatI420);
    EXPECT_EQ(frame->timestamp_us(), 40000);
    EXPECT_EQ(frame->visible_rect(), (MediaRect{0, 0, size.width, size.height}));
    // Only the coded rows and bytes of each plane are compared, with the rounded-up chroma sizes
    // for planes 1 and 2.
    const int widths[3] = {size.width, cw, cw}, heights[3] = {size.height, ch, ch};
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(PlaneRows(*frame, p, widths[p], heights[p]), planes[p]) << "plane " << p;
    }

    // The region the frame keeps is sealed: nobody can map it for writing.
    const SharedRegion* region = GetFrameSharedRegion(*frame);
    ASSERT_NE(region, nullptr);
    EXPECT_TRUE(IsRegionReadOnly(*region));
    // MAP_SHARED matters: a private writable mapping is copy-on-write and can succeed even on
    // memory that nobody may write, so it would prove nothing about the seal.
    void* writable = ::mmap(nullptr, region->size(), PROT_READ | PROT_WRITE, MAP_SHARED,
                            SharedBufferFd(*region), 0);
    EXPECT_EQ(writable, MAP_FAILED);

    // Sent on from the region it arrived in: a duplicate of it with the planes' distances.
    Message again = Write(*frame);
    const uint64_t memory = Target(again, kTop + 56);
    // The offsets array has an 8-byte header, its byte size and then its count at +4. Elements are
    // 32-bit, so +8 is plane 0's offset and +12 is plane 1's.
    const uint64_t offsets = Target(again, memory + 24);
    EXPECT_EQ(WireGet<uint32_t>(again, offsets + 4), 3u);
    EXPECT_EQ(WireGet<uint32_t>(again, offsets + 12), uint32_t(frame->data(1) - frame->data(0)));
    // The second hop shows that a frame which was itself received can be sent again and keeps its
    // picture.
    Message m2 = Transit(again);
    ASSERT_EQ(Validate(m2), 0);
    VideoFrameRef second;
    ASSERT_TRUE(Read(m2, &second));
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(PlaneRows(*second, p, widths[p], heights[p]), planes[p]) << "plane " << p;
    }
  }
}

// An NV12 10x10 frame in memory: its Y plane is 10 rows of 10 bytes, its UV plane 5 rows of 10.
VideoFrameRef Nv12Frame() {
  // Static, so the pixels outlive any frame returned from here. 150 bytes is exactly 100 for Y
  // plus 50 for UV, which leaves no slack for a wrong offset or stride to hide in.
  static const std::vector<uint8_t> pixels(150, 0x80);
  return WrapExternalDataInVideoFrame(kPixelFormatNV12, {10, 10}, {0, 0, 10, 10}, {10, 10},
                                      pixels.data(), pixels.size(), 7);
}

// The shared-memory record carries offsets and strides but no plane sizes, so the reader has to
// derive them. Plane 0 runs from 0 to the next offset, 100 bytes; plane 1 runs from 100 to the
// region's end at 150, 50 bytes.
TEST(VideoFrameReaderTest, PlanesRunToTheNextOffsetOrTheRegionsEnd) {
  InitCore();
  VideoFrameRef source = Nv12Frame();
  ASSERT_TRUE(source);
  std::unique_ptr<VideoFrameDataValue> data = MakeVideoFrameData(*source);
  ASSERT_TRUE(data);
  ASSERT_EQ(data->kind, VideoFrameDataKind::kSharedMemory);
  EXPECT_EQ(data->shared_memory.offsets, (std::vector<uint32_t>{0, 100}));
  EXPECT_EQ(data->shared_memory.strides, (std::vector<int32_t>{10, 10}));
  EXPECT_EQ(data->shared_memory.region.size(), 150u);
  Message m = WriteWithData(*source, data.get());
  ASSERT_EQ(Validate(m), 0);
  VideoFrameRef frame;
  ASSERT_TRUE(Read(m, &frame));
  ASSERT_EQ(frame->layout().planes.size(), 2u);
  // The layout's fields are stride, offset and size, in that order.
  EXPECT_EQ(frame->layout().planes[0], (ColorPlaneLayout{10, 0, 100}));
  EXPECT_EQ(frame->layout().planes[1], (ColorPlaneLayout{10, 100, 50}));
}

TEST(VideoFrameReaderTest, MalformedFramesAreRefusedAndTheDestinationKept) {
  InitCore();
  struct Case {
    const char* what;
    std::vector<uint32_t> offsets;
    std::vector<int32_t> strides;
    bool writable_region = false;
    // Zero means no patch. That is free to use as a marker because offset 0 holds the struct's own
    // size, which no case here alters.
    uint64_t patch_at = 0;  // a 32-bit word of the top struct
    uint32_t patch_value = 0;
  };
  // Each case departs in one respect from the valid {0, 100}, {10, 10} in 150 bytes. Backwards
  // offsets would give plane 0 a size of 0 - 100; offset 200 lies beyond 150; offset 120 leaves 30
  // bytes where UV needs 5 rows of 10; a stride of 4 is less than the 10 bytes of a UV row.
  const Case cases[] = {
      {"four offsets", {0, 100, 120, 140}, {10, 10, 10, 10}},
      {"fewer strides than offsets", {0, 100}, {10}},
      {"offsets backwards", {100, 0}, {10, 10}},
      {"offset past the region", {0, 200}, {10, 10}},
      {"UV plane shorter than its rows", {0, 120}, {10, 10}},
      {"stride below the row's bytes", {0, 100}, {10, 4}},
      {"negative stride", {0, 100}, {-10, 10}},
      {"a writable region", {0, 100}, {10, 10}, true},
      {"pixel format 40", {0, 100}, {10, 10}, false, 8, 40},
      {"origin kind 3", {0, 100}, {10, 10}, false, 12, 3},
  };
  for (const Case& c : cases) {
    VideoFrameRef source = Nv12Frame();
    std::unique_ptr<VideoFrameDataValue> data = MakeVideoFrameData(*source);
    ASSERT_TRUE(data) << c.what;
    data->shared_memory.offsets = c.offsets;
    data->shared_memory.strides = c.strides;
    // The replacement has the same 150 bytes but has not been made read-only, so its writability
    // is the one thing left to refuse.
    if (c.writable_region) data->shared_memory.region = SharedRegion::Create(150);
    Message m = WriteWithData(*source, data.get());
    if (c.patch_at != 0) WirePut<uint32_t>(m, kTop + c.patch_at, c.patch_value);
    // Both destinations start with recognisable contents, a live frame and the value 42. A reader
    // that wrote to either before its last check had passed would show up here, where a null frame
    // could hide it.
    const VideoFrameRef kept = Nv12Frame();
    VideoFrameRef frame = kept;
    FrameMetadataRecord metadata;
    metadata.value = 42;
    EXPECT_FALSE(Read(m, &frame, &metadata)) << c.what;
    EXPECT_EQ(frame.get(), kept.get()) << c.what;
    EXPECT_EQ(metadata.value, 42) << c.what;
  }
}

TEST(VideoFrameReaderTest, GeometryRefusals) {
  InitCore();
  // A visible rect whose right edge saturates at 2^31 - 1: 647 wide, still outside the coded size.
  VideoFrameRef source = Nv12Frame();
  Message m = Write(*source);
  const uint64_t rect = Target(m, kTop + 24);
  // x becomes 2147483000. With width 1000 the right edge would be 2147484000, past the int32
  // limit, so it is held at 2147483647 and the width shrinks to 647.
  WirePut<int32_t>(m, rect + 8, 2147483647 - 647);
  WirePut<int32_t>(m, rect + 16, 1000);
  VideoFrameRef frame;
  EXPECT_FALSE(Read(m, &frame));
  ::ipc::bindings::Rect read;
  PayloadReader reader(&m);
  // Reading the rect alone succeeds, so the refusal above comes from comparing the visible rect
  // with the coded size and not from parsing the rect.
  ASSERT_TRUE(::ipc::bindings::ReadRect(reader, rect, &read));
  EXPECT_EQ(read.width, 647);
  // A negative coded size.
  Message negative = Write(*source);
  WirePut<int32_t>(negative, Target(negative, kTop + 16) + 8, -10);
  EXPECT_FALSE(Read(negative, &frame));
  // The frame began null and neither refusal has set it.
  EXPECT_FALSE(frame);
}

// The reader must go by the union's tag before it looks at format, origin kind or geometry. If it
// checked any of the three patched fields first, this frame would be refused.
TEST(VideoFrameReaderTest, EndOfStreamIgnoresTheOtherFields) {
  Message m = Write(*CreateEndOfStreamVideoFrame());
  WirePut<uint32_t>(m, kTop + 8, 99);   // pixel format
  WirePut<uint32_t>(m, kTop + 12, 7);   // origin kind
  WirePut<uint64_t>(m, kTop + 16, 12345);  // a wild coded-size pointer
  VideoFrameRef frame;
  FrameMetadataRecord metadata;
  metadata.value = 3;
  ASSERT_TRUE(Read(m, &frame, &metadata));
  EXPECT_TRUE(frame->metadata().end_of_stream);
  // Success does write the metadata: the 3 set above is replaced by defaults, whereas a refusal
  // leaves the caller's value alone.
  EXPECT_EQ(metadata, FrameMetadataRecord{});
}

// `count` must not exceed the four slots. Slots past it stay zeroed and count as empty. A
// `name_space` of -1 leaves the tokens at their defaults; the first name byte, i + 1, keeps the
// holders distinct. Equal arguments give equal holders, so tests can rebuild the expected ones.
std::array<TextureHolder, 4> Holders(int count, int8_t name_space = -1, bool verified = false) {
  std::array<TextureHolder, 4> holders{};
  for (int i = 0; i < count; ++i) {
    holders[i].name[0] = static_cast<uint8_t>(i + 1);
    if (name_space != -1) holders[i].sync_token = {verified, name_space, 0x77, 5};
    holders[i].texture_target = 0x0de1;
  }
  return holders;
}

TEST(VideoFrameReaderTest, TextureFrameWithItsConversionRecordAndColour) {
  std::array<TextureHolder, 4> holders = Holders(2);
  VideoFrameRef source = WrapTexturesInVideoFrame(kPixelFormatNV12, holders, {}, {16, 12},
                                                  {2, 1, 12, 10}, {24, 20}, 4567);
  ASSERT_TRUE(source);
  // Seven different values, so that two swapped fields would be noticed in the comparison after
  // reading.
  source->set_conversion_info(TextureConversionInfo{1, 2, 3, 4, 5, 6, 7});
  source->set_texture_format_kind(1);
  VideoColorSpace cs;
  cs.primaries = ColorPrimaryId::kBt709;
  cs.range = ColorRangeId::kLimited;
  source->set_color_space(cs);
  HdrMetadata hdr;
  // Only the light level is set, so the comparison below also requires the missing mastering
  // display to come back as missing.
  hdr.content_light_level = HdrContentLightLevel{900, 400};
  source->set_hdr_metadata(hdr);
  Message m = Write(*source);
  ASSERT_EQ(Validate(m), 0);
  VideoFrameRef frame;
  ASSERT_TRUE(Read(m, &frame));
  EXPECT_EQ(frame->storage_type(), kStorageGpuTextures);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(GetVideoFrameTextureHolder(*frame, i), holders[i]) << i;
  EXPECT_EQ(frame->conversion_info(), (TextureConversionInfo{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(frame->texture_format_kind(), 1);
  EXPECT_EQ(frame->color_space(), cs);
  EXPECT_EQ(frame->hdr_metadata(), hdr);
  EXPECT_EQ(frame->visible_rect(), (MediaRect{2, 1, 12, 10}));
  EXPECT_EQ(frame->natural_size(), (MediaSize{24, 20}));

  // A holder whose token has namespace 1 but no verified bit is refused; verified it reads.
  VideoFrameRef unverified = WrapTexturesInVideoFrame(kPixelFormatNV12, Holders(1, 1, false), {},
                                                      {16, 12}, {0, 0, 16, 12}, {16, 12}, 0);
  Message bad = Write(*unverified);
  EXPECT_FALSE(Read(bad, &frame));
  VideoFrameRef verified = WrapTexturesInVideoFrame(kPixelFormatNV12, Holders(1, 1, true), {},
                                                    {16, 12}, {0, 0, 16, 12}, {16, 12}, 0);
  Message good = Write(*verified);
  EXPECT_TRUE(Read(good, &frame));
}

// An NV12 16x16 frame in a GPU memory buffer made in shared memory, with `textures` holders.
VideoFrameRef GpuBufferFrame(int textures) {
  // Starting the core here spares the tests that build this frame from calling InitCore before
  // they allocate or send.
  InitCore();
  const gpu::ipc::BufferSize size{16, 16};
  auto buffer = gpu::ipc::CreateSharedMemoryBuffer(
      gpu::ipc::AllocateSharedMemoryHandle(9, size, gpu::ipc::PixelBufferFormat::kYUV420Biplanar,
                                           gpu::ipc::kUsageGpuReadCpuReadWrite),
      size, gpu::ipc::PixelBufferFormat::kYUV420Biplanar, gpu::ipc::kUsageGpuReadCpuReadWrite, {});
  // Callers check for null, so a failed allocation is reported as a failed assertion in the test
  // that needed the buffer.
  if (!buffer) return nullptr;
  return WrapGpuMemoryBufferInVideoFrame(kPixelFormatNV12, {16, 16}, {0, 0, 16, 16}, {16, 16},
                                         std::move(buffer), Holders(textures), {}, 99);
}

TEST(VideoFrameReaderTest, GpuBufferFrameSharesTheBuffersMemory) {
  VideoFrameRef source = GpuBufferFrame(2);
  ASSERT_TRUE(source);
  // PlaneMemory is used only between Map and Unmap. The marker byte goes into plane 1 before the
  // frame is written, and the received frame's own mapping must show it at the same place.
  ASSERT_TRUE(source->gpu_memory_buffer()->Map());
  source->gpu_memory_buffer()->PlaneMemory(1)[3] = 0x5a;
  Message sent = Write(*source);
  Message m = Transit(sent);
  ASSERT_EQ(Validate(m), 0);
  VideoFrameRef frame;
  ASSERT_TRUE(Read(m, &frame));
  EXPECT_EQ(frame->storage_type(), kStorageGpuMemoryBuffer);
  EXPECT_EQ(frame->timestamp_us(), 99);
  // Two holders read; the other two slots stay empty.
  const std::array<TextureHolder, 4> holders = Holders(2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(GetVideoFrameTextureHolder(*frame, i), holders[i]) << i;
  EXPECT_TRUE(GetVideoFrameTextureHolder(*frame, 3).IsEmpty());
  ASSERT_TRUE(frame->gpu_memory_buffer()->Map());
  EXPECT_EQ(frame->gpu_memory_buffer()->PlaneMemory(1)[3], 0x5a);
  frame->gpu_memory_buffer()->Unmap();
  source->gpu_memory_buffer()->Unmap();
}

TEST(VideoFrameReaderTest, GpuBufferRefusals) {
  struct Case {
    const char* what;
    int holders;
    bool drop_handle;
    uint32_t format;
  } cases[] = {
      {"five holders", 5, false, kPixelFormatNV12},
      {"no handle", 2, true, kPixelFormatNV12},
      {"a format without a buffer format", 2, false, kPixelFormatI422},
  };
  for (const Case& c : cases) {
    // The frame is built with two holders in every case because its array has just four slots. The
    // count of five is made afterwards in the data value, whose holder list can be resized.
    VideoFrameRef source = GpuBufferFrame(2);
    ASSERT_TRUE(source);
    std::unique_ptr<VideoFrameDataValue> data = MakeVideoFrameData(*source);
    ASSERT_EQ(data->kind, VideoFrameDataKind::kGpuBuffer);
    data->gpu_buffer.holders.resize(c.holders);
    if (c.drop_handle) data->gpu_buffer.handle = BufferHandleRecord{};
    Message m = WriteWithData(*source, data.get());
    // Patched in the message and not in the frame, so the writer still sees a consistent NV12
    // frame. For the first two cases this writes back the value already there.
    WirePut<uint32_t>(m, kTop + 8, c.format);
    EXPECT_EQ(Validate(m), 0) << c.what;  // counts and formats are the reader's to refuse
    VideoFrameRef frame;
    EXPECT_FALSE(Read(m, &frame)) << c.what;
    EXPECT_FALSE(frame) << c.what;
  }
}

TEST(VideoFrameReaderTest, FrameDataThatCannotBeDescribed) {
  InitCore();
  // No textures and no memory: reported, no value.
  VideoFrameRef empty =
      WrapTexturesInVideoFrame(kPixelFormatNV12, Holders(0), {}, {8, 8}, {0, 0, 8, 8}, {8, 8}, 0);
  ASSERT_TRUE(empty);
  // Wrapping no textures is allowed; it is the attempt to describe the frame for sending that
  // yields null.
  EXPECT_EQ(MakeVideoFrameData(*empty), nullptr);
  // A frame in a shared region whose second plane lies before its first.
  WritableFrameRegion writable;
  ASSERT_TRUE(CreateReadOnlySharedMemoryRegion(150, &writable));
  SharedRegion region;
  // The order is fixed: create writable, make read-only, then map. The writable region is given up
  // to produce `region`, and the mapping is taken from the read-only one.
  ASSERT_TRUE(MakeRegionReadOnly(&writable, &region));
  RegionMapping mapping = MapReadOnlyRegion(region);
  ASSERT_TRUE(mapping);
  // Planes are {stride, offset, size}: Y covers bytes 50 to 150 and UV bytes 0 to 50. They fit the
  // region without overlapping, so order alone is what makes them undescribable: sizes are derived
  // from rising offsets, and 0 - 50 is no size.
  std::optional<VideoFrameLayout> layout = MakeFrameLayoutWithPlanes(
      kPixelFormatNV12, {10, 10}, {{10, 50, 100}, {10, 0, 50}}, kDefaultBufferAlignment,
      kNoFormatModifier);
  ASSERT_TRUE(layout);
  // The plane addresses match the layout's offsets and must be taken before `mapping` is moved
  // into the frame below.
  VideoFrameRef frame = WrapExternalFrameData(
      *layout, {0, 0, 10, 10}, {10, 10}, {mapping->address() + 50, mapping->address()}, 0);
  ASSERT_TRUE(frame);
  // The frame takes over both the mapping and the region, which keeps its plane pointers valid for
  // as long as it lives.
  AttachSharedMemoryToFrame(*frame, std::move(mapping), std::move(region));
  EXPECT_EQ(frame->storage_type(), kStorageSharedMemory);
  EXPECT_EQ(MakeVideoFrameData(*frame), nullptr);
}

TEST(VideoFrameReaderTest, DestroyingTheUnionReleasesWhatItOwns) {
  InitCore();
  // The frame is a temporary that is gone after this statement, so the value has to own its region
  // by itself.
  std::unique_ptr<VideoFrameDataValue> memory = MakeVideoFrameData(*Nv12Frame());
  ASSERT_TRUE(memory);
  const int region_fd = SharedBufferFd(memory->shared_memory.region);
  ASSERT_GE(::fcntl(region_fd, F_GETFD), 0);
  DestroyVideoFrameDataUnion(std::move(memory));
  // fcntl fails with -1 on a closed descriptor. The check must follow the destruction directly:
  // descriptor numbers are reused, so opening anything in between could make this number valid
  // again.
  EXPECT_EQ(::fcntl(region_fd, F_GETFD), -1);  // the region's memory is closed

  VideoFrameRef source = GpuBufferFrame(1);
  ASSERT_TRUE(source);
  std::unique_ptr<VideoFrameDataValue> gpu = MakeVideoFrameData(*source);
  ASSERT_TRUE(gpu);
  // The clone's region is a descriptor of its own, closed with the union.
  const int buffer_fd = SharedBufferFd(gpu->gpu_buffer.handle.region);
  ASSERT_GE(::fcntl(buffer_fd, F_GETFD), 0);
  DestroyVideoFrameDataUnion(std::move(gpu));
  EXPECT_EQ(::fcntl(buffer_fd, F_GETFD), -1);
  // A null union is accepted and nothing happens.
  DestroyVideoFrameDataUnion(nullptr);
}

// Seeds of the frame-data fuzzer (the payload's bytes from its top struct on; the handles stay
// behind), into BRONTILE_WRITE_CORPUS.
TEST(VideoFrameReaderTest, DISABLED_WriteFrameDataSeeds) {
  const char* dir = std::getenv("BRONTILE_WRITE_CORPUS");
  ASSERT_TRUE(dir);
  const auto seed = [&](const std::string& name, const Message& m) {
    FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
    // A fatal assertion in a lambda leaves only the lambda, so after a failed open the test
    // records the failure and goes on to the next seed.
    ASSERT_TRUE(f);
    // The header is left out, so byte 0 of a seed is the first byte of the top struct.
    std::fwrite(m.payload(), 1, m.size() - kMessageHeaderSize, f);
    std::fclose(f);
  };
  VideoFrameRef textures = WrapTexturesInVideoFrame(kPixelFormatNV12, Holders(2, 1, true), {},
                                                    {16, 12}, {2, 1, 12, 10}, {24, 20}, 4567);
  textures->set_conversion_info(TextureConversionInfo{1, 2, 3, 4, 5, 6, 7});
  HdrMetadata hdr;
  hdr.mastering_display = HdrMasteringDisplay{{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f},
                                              {0.7f, 0.8f}, 1000.f, 0.05f};
  textures->set_hdr_metadata(hdr);
  seed("frame_textures", Write(*textures));
  seed("frame_end_of_stream", Write(*CreateEndOfStreamVideoFrame()));
  seed("frame_shared_memory", Write(*Nv12Frame()));
  seed("frame_gpu_buffer", Write(*GpuBufferFrame(2)));

  // The validation corpus (<name>.ValidateVideoFramePayload.e<code>): the payload's bytes alone,
  // so its code is the one the bytes get without the message's handles.
  const auto corpus = [](const std::string& name, const Message& m) {
    // Rebuilt from the bytes with an empty handle list, so the code in the file name is what a
    // replay of the file alone can reproduce.
    Message bytes(m.data(), m.size(), {});
    ::ipc::bindings::testing::WriteCorpusFile(
        name + ".ValidateVideoFramePayload.e" + std::to_string(Validate(bytes)), m);
  };
  VideoFrameRef gpu = GpuBufferFrame(2);
  std::unique_ptr<VideoFrameDataValue> no_handle = MakeVideoFrameData(*gpu);
  // The handle is emptied before writing, so the message itself says there is no buffer. In the
  // shared-memory entry below the record still refers to a region, and it is the stripped copy
  // that lacks it.
  no_handle->gpu_buffer.handle = BufferHandleRecord{};
  corpus("video-frame-gpu-buffer-no-handle", WriteWithData(*gpu, no_handle.get()));
  corpus("video-frame-shared-memory-without-its-region", Write(*Nv12Frame()));
}

}  // namespace
}  // namespace media
