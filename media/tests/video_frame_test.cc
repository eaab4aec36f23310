/*
 * Checks how video frames are laid out in memory, made, wrapped, described and destroyed, through
 * gtest cases that call the frame functions directly. Layout sizes are compared with libavutil as
 * an independent reference; the remaining expectations are literal values, many of them at the
 * edge of a limit. Frames over plain memory are tested by where their plane pointers land, and
 * frames over GPU textures by which texture, sync token or callback comes back. Callbacks report
 * by writing to locals of the test, so those locals must outlive the frame that holds the
 * callback.
 */
#include "media/frames/video_frame.h"

#include <gtest/gtest.h>

#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

namespace media {
namespace {

// Pairs a format with one that takes up the same bytes. Only sizes are compared through it, so the
// order of planes or channels need not agree: YV12 shares YUV420P with I420, and a half-float
// format is paired with a 16-bit integer one because both use 8 bytes per pixel.
struct FormatPair {
  int32_t format;
  AVPixelFormat av_format;
};

// Our formats with a libavutil format of the same planes and sample sizes.
constexpr FormatPair kEquivalents[] = {
    {kPixelFormatI420, AV_PIX_FMT_YUV420P},       {kPixelFormatYV12, AV_PIX_FMT_YUV420P},
    {kPixelFormatI422, AV_PIX_FMT_YUV422P},       {kPixelFormatI420A, AV_PIX_FMT_YUVA420P},
    {kPixelFormatI444, AV_PIX_FMT_YUV444P},       {kPixelFormatNV12, AV_PIX_FMT_NV12},
    {kPixelFormatNV21, AV_PIX_FMT_NV21},          {kPixelFormatUYVY, AV_PIX_FMT_UYVY422},
    {kPixelFormatYUY2, AV_PIX_FMT_YUYV422},       {kPixelFormatARGB, AV_PIX_FMT_BGRA},
    {kPixelFormatXRGB, AV_PIX_FMT_BGR0},          {kPixelFormatRGB24, AV_PIX_FMT_BGR24},
    {kPixelFormatYUV420P9, AV_PIX_FMT_YUV420P9LE}, {kPixelFormatYUV420P10, AV_PIX_FMT_YUV420P10LE},
    {kPixelFormatYUV422P9, AV_PIX_FMT_YUV422P9LE}, {kPixelFormatYUV422P10, AV_PIX_FMT_YUV422P10LE},
    {kPixelFormatYUV444P9, AV_PIX_FMT_YUV444P9LE}, {kPixelFormatYUV444P10, AV_PIX_FMT_YUV444P10LE},
    {kPixelFormatYUV420P12, AV_PIX_FMT_YUV420P12LE}, {kPixelFormatYUV422P12, AV_PIX_FMT_YUV422P12LE},
    {kPixelFormatYUV444P12, AV_PIX_FMT_YUV444P12LE}, {kPixelFormatY16, AV_PIX_FMT_GRAY16LE},
    {kPixelFormatABGR, AV_PIX_FMT_RGBA},          {kPixelFormatXBGR, AV_PIX_FMT_RGB0},
    {kPixelFormatP016LE, AV_PIX_FMT_P016LE},      {kPixelFormatXR30, AV_PIX_FMT_X2RGB10LE},
    {kPixelFormatBGRA, AV_PIX_FMT_ARGB},          {kPixelFormatRGBAF16, AV_PIX_FMT_RGBA64LE},
    {kPixelFormatI422A, AV_PIX_FMT_YUVA422P},     {kPixelFormatI444A, AV_PIX_FMT_YUVA444P},
    {kPixelFormatYUV420AP10, AV_PIX_FMT_YUVA420P10LE},
    {kPixelFormatYUV422AP10, AV_PIX_FMT_YUVA422P10LE},
    {kPixelFormatYUV444AP10, AV_PIX_FMT_YUVA444P10LE},
};

// Adds up libavutil's plane sizes for each pair and expects VideoFrameAllocationSize to give the
// same total. The odd sizes matter most, since they show how a half-size chroma plane is rounded.
TEST(VideoFrameLayoutTest, AllocationSizeMatchesLibavutil) {
  const MediaSize kSizes[] = {{1, 1}, {3, 3}, {97, 61}, {1920, 1080}};
  for (const FormatPair& pair : kEquivalents) {
    for (MediaSize size : kSizes) {
      MediaSize sized = size;
      if (IsSubsampledVideoPixelFormat(pair.format)) {
        // libavutil rounds only the chroma planes up, while the function under test rounds the
        // whole frame up to even sides first. For I420 at 3x3 libavutil alone would give 9 + 4 + 4
        // = 17 bytes; at 4x4 it gives 16 + 4 + 4 = 24, which is the expected figure. Likewise
        // 97x61 becomes 98x62.
        sized = {(size.width + 1) / 2 * 2, (size.height + 1) / 2 * 2};
      }
      // Two arrays are needed because av_image_fill_linesizes writes int while
      // av_image_fill_plane_sizes reads ptrdiff_t. Entries of planes a format lacks stay 0, so
      // adding up all four sizes is right for one plane as well as for four.
      ptrdiff_t linesizes[4] = {};
      int linesize_ints[4] = {};
      // libavutil reports failure with a negative number. ASSERT leaves the test at that point, so
      // no total is built from line sizes that were not filled in.
      ASSERT_GE(av_image_fill_linesizes(linesize_ints, pair.av_format, sized.width), 0);
      for (int i = 0; i < 4; ++i) linesizes[i] = linesize_ints[i];
      size_t plane_sizes[4] = {};
      ASSERT_GE(av_image_fill_plane_sizes(plane_sizes, pair.av_format, sized.height, linesizes), 0);
      uint64_t expected = plane_sizes[0] + plane_sizes[1] + plane_sizes[2] + plane_sizes[3];
      EXPECT_EQ(VideoFrameAllocationSize(pair.format, size), expected)
          << VideoPixelFormatToString(pair.format) << " at " << size.width << "x" << size.height;
    }
  }
  // 4x4 luma and two 2x2 chroma planes.
  EXPECT_EQ(VideoFrameAllocationSize(kPixelFormatI420, {3, 3}), 24u);
  // Sizes are 64-bit: an 8-byte format at the largest coded area does not wrap.
  EXPECT_EQ(VideoFrameAllocationSize(kPixelFormatRGBAF16, {16384, 16384}), uint64_t{8} << 28);
}

// Covers the padded layout used when the caller gives no strides, then the refusals, then a layout
// built from the caller's own strides.
TEST(VideoFrameLayoutTest, StridesAndDefaultLayout) {
  // Rows of a format with several planes are padded: 100 luma bytes become 128 and 50 chroma bytes
  // become 64. A format with a single plane is not padded, so ARGB keeps 100 * 4 = 400, which is
  // no multiple of 32.
  EXPECT_EQ(ComputeVideoFrameStrides(kPixelFormatI420, {100, 10}), (std::vector<int32_t>{128, 64, 64}));
  EXPECT_EQ(ComputeVideoFrameStrides(kPixelFormatARGB, {100, 10}), (std::vector<int32_t>{400}));
  // The odd width 99 counts as 100 before padding. The chroma plane holds 50 pairs of 2 bytes,
  // again 100, so both strides come to 128.
  EXPECT_EQ(ComputeVideoFrameStrides(kPixelFormatNV12, {99, 10}), (std::vector<int32_t>{128, 128}));
  EXPECT_TRUE(ComputeVideoFrameStrides(kPixelFormatMJPEG, {100, 10}).empty());

  // A 3x3 request is coded as 4x4. Each plane entry is stride, offset, size: luma takes 32 * 4 =
  // 128 bytes at 0, and each chroma plane takes 32 * 2 = 64 bytes, at 128 and at 128 + 64 = 192.
  std::optional<VideoFrameLayout> layout = DefaultVideoFrameLayout(kPixelFormatI420, {3, 3});
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->coded_size, (MediaSize{4, 4}));
  ASSERT_EQ(layout->planes.size(), 3u);
  EXPECT_EQ(layout->planes[0], (ColorPlaneLayout{32, 0, 128}));
  EXPECT_EQ(layout->planes[1], (ColorPlaneLayout{32, 128, 64}));
  EXPECT_EQ(layout->planes[2], (ColorPlaneLayout{32, 192, 64}));
  EXPECT_EQ(layout->buffer_alignment, 32u);
  EXPECT_EQ(layout->modifier, kNoFormatModifier);

  // The area of 32768x2 is small, so it is the side limit that refuses it. The number 13 has no
  // planes (see PlaneRules), and MJPEG gave no strides above, so neither can have a default
  // layout.
  EXPECT_FALSE(DefaultVideoFrameLayout(kPixelFormatI420, {32768, 2}));
  EXPECT_FALSE(DefaultVideoFrameLayout(13, {16, 16}));
  EXPECT_FALSE(DefaultVideoFrameLayout(kPixelFormatMJPEG, {16, 16}));

  // Only the strides are filled in here. Offsets and sizes stay 0, so this layout can't be used to
  // find a plane inside one shared buffer.
  VideoFrameLayout with_strides = VideoFrameLayoutWithStrides(kPixelFormatNV12, {8, 8}, {8, 8});
  EXPECT_EQ(with_strides.planes, (std::vector<ColorPlaneLayout>{{8, 0, 0}, {8, 0, 0}}));
  EXPECT_FALSE(with_strides.multi_planar);
}

// Each refused row breaks one rule, so a failure points at that rule. 16385x16384 keeps both sides
// under 32767 and fails on area alone, being 16384 pixels over 2^28. In the last row a 32-bit x +
// width would wrap to a negative number and seem to fit inside 16, so the sum must be made in a
// wider type or avoided.
TEST(VideoFrameLayoutTest, FrameGeometry) {
  struct Case {
    MediaSize coded;
    MediaRect visible;
    MediaSize natural;
    bool valid;
  } cases[] = {
      {{16, 16}, {0, 0, 16, 16}, {16, 16}, true},
      {{16384, 16384}, {0, 0, 1, 1}, {1, 1}, true},       // area exactly 2^28
      {{16385, 16384}, {0, 0, 1, 1}, {1, 1}, false},      // area past 2^28
      {{32768, 2}, {0, 0, 1, 1}, {1, 1}, false},          // side past 32767
      {{16, 16}, {-1, 0, 4, 4}, {16, 16}, false},
      {{16, 16}, {8, 8, 9, 8}, {16, 16}, false},          // reaches past the coded width
      {{16, 16}, {0, 0, 16, 16}, {32768, 1}, false},
      {{16, 16}, {2147483647, 0, 1, 1}, {16, 16}, false}, // x + width overflows 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidFrameGeometry(c.coded, c.visible, c.natural), c.valid)
        << c.coded.width << "x" << c.coded.height << " visible " << c.visible.x << "," << c.visible.y;
  }
}

// Ties a plane index to its meaning per format. Alpha is the last plane and has full resolution,
// which puts it at index 2 for NV12A but at index 3 for I420A; code that assumes one fixed alpha
// index breaks on the other.
TEST(VideoPixelFormatTest, PlaneRules) {
  EXPECT_EQ(VideoPlaneCount(kPixelFormatNV12), 2);
  EXPECT_EQ(VideoPlaneCount(kPixelFormatNV12A), 3);
  EXPECT_EQ(VideoPlaneCount(kPixelFormatI420A), 4);
  // Numbers that name no usable format give a count of 0 instead of ending the process, so the
  // count can be asked before the format is known to be good.
  EXPECT_EQ(VideoPlaneCount(40), 0);
  EXPECT_EQ(VideoPlaneCount(13), 0);
  EXPECT_EQ(VideoPlaneSubsampling(kPixelFormatNV12A, 1), (PlaneSubsampling{2, 2}));
  EXPECT_EQ(VideoPlaneSubsampling(kPixelFormatNV12A, 2), (PlaneSubsampling{1, 1}));
  EXPECT_EQ(VideoPlaneSubsampling(kPixelFormatI422, 2), (PlaneSubsampling{2, 1}));
  EXPECT_EQ(VideoPlaneSubsampling(kPixelFormatI420A, 3), (PlaneSubsampling{1, 1}));
  EXPECT_EQ(VideoPlaneBytesPerElement(kPixelFormatP016LE, 0), 2);
  // An element of an interleaved chroma plane is a U and V pair, so two 16-bit samples make 4
  // bytes, against 2 for a single luma sample.
  EXPECT_EQ(VideoPlaneBytesPerElement(kPixelFormatP016LE, 1), 4);
  EXPECT_EQ(VideoPlaneBytesPerElement(kPixelFormatRGBAF16, 0), 8);
  EXPECT_FALSE(IsOpaqueVideoPixelFormat(kPixelFormatI420A));
  EXPECT_FALSE(IsOpaqueVideoPixelFormat(kPixelFormatNV12A));
  EXPECT_TRUE(IsOpaqueVideoPixelFormat(kPixelFormatXRGB));
  EXPECT_EQ(VideoPixelFormatToString(25), "INVALID");
  // A plane index out of range ends the process rather than returning a default. EXPECT_DEATH runs
  // the call in a child process and looks for the text in what it wrote to stderr.
  EXPECT_DEATH(VideoPlaneSubsampling(kPixelFormatI420, 4), "plane 4");
}

// Compares a frame from the factory with one built by the bare constructor, which clips a visible
// rect that is too large and attaches no memory.
TEST(VideoFrameTest, ConstructionClipsVisibleRectAndNumbersFrames) {
  VideoFrameRef first = CreateVideoFrame(kPixelFormatI420, {16, 16}, {0, 0, 16, 16}, {16, 16}, 5);
  ASSERT_TRUE(first);
  // The rect starts at 8,8 and asks for 100x100, but only 16 - 8 = 8 pixels are left each way, so
  // it becomes 8x8. The storage type is just a label at this level: data(0) is still null although
  // it says owned memory.
  VideoFrame* bare = new VideoFrame(*DefaultVideoFrameLayout(kPixelFormatI420, {16, 16}),
                                    kStorageOwnedMemory, {8, 8, 100, 100}, {16, 16}, 0);
  VideoFrameRef second(bare);
  EXPECT_EQ(second->visible_rect(), (MediaRect{8, 8, 8, 8}));
  // Ids grow in order of construction. Only the order is checked, not a step of one, so the test
  // does not depend on how many frames the process made before.
  EXPECT_GT(second->unique_id(), first->unique_id());
  EXPECT_FALSE(second->color_space().IsValid());
  EXPECT_FALSE(second->hdr_metadata());
  EXPECT_TRUE(second->metadata().texture_origin_is_top_left);
  EXPECT_FALSE(second->metadata().end_of_stream);
  EXPECT_EQ(second->data(0), nullptr);
}

// Memory from the caller is taken as tightly packed, without the padding of the default layout:
// strides are 6, 3 and 3, so the chroma planes start at 24 and 24 + 3 * 2 = 30. The buffer is
// declared before the frame and is therefore destroyed after it, which matters because the frame
// only points into it.
TEST(VideoFrameTest, ExternalDataIsCheckedAgainstItsLayout) {
  std::vector<uint8_t> buffer(6 * 4 + 2 * 3 * 2);  // I420 6x4: 24 luma + two 3x2 chroma planes
  VideoFrameRef frame = WrapExternalDataInVideoFrame(kPixelFormatI420, {6, 4}, {0, 0, 6, 4}, {6, 4},
                                                     buffer.data(), buffer.size(), 0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->data(1), buffer.data() + 24);
  EXPECT_EQ(frame->data(2), buffer.data() + 30);
  EXPECT_EQ(frame->stride(1), 3);
  EXPECT_EQ(frame->storage_type(), kStorageUnownedMemory);
  // One byte short of the last plane: refused rather than read past the end.
  EXPECT_FALSE(WrapExternalDataInVideoFrame(kPixelFormatI420, {6, 4}, {0, 0, 6, 4}, {6, 4},
                                            buffer.data(), buffer.size() - 1, 0));
  // RGB24 at 6x4 would take 6 * 4 * 3 = 72 bytes, twice the 36 that the buffer has.
  EXPECT_FALSE(WrapExternalDataInVideoFrame(kPixelFormatRGB24, {6, 4}, {0, 0, 6, 4}, {6, 4},
                                            buffer.data(), buffer.size(), 0));
  // A visible rect 7 wide in a coded width of 6 is refused here, whereas the VideoFrame
  // constructor would clip it.
  EXPECT_FALSE(WrapExternalDataInVideoFrame(kPixelFormatI420, {6, 4}, {0, 0, 7, 4}, {6, 4},
                                            buffer.data(), buffer.size(), 0));

  // NV12A: luma, interleaved chroma, then alpha, each in its own bytes.
  std::vector<uint8_t> nv12a(4 * 2 + 4 * 1 + 4 * 2);
  // Luma fills 4 * 2 = 8 bytes and chroma 4 * 1 = 4, so alpha starts at 12 and its 8 bytes end
  // exactly at the buffer's 20.
  VideoFrameRef with_alpha = WrapExternalDataInVideoFrame(kPixelFormatNV12A, {4, 2}, {0, 0, 4, 2},
                                                          {4, 2}, nv12a.data(), nv12a.size(), 0);
  ASSERT_TRUE(with_alpha);
  EXPECT_EQ(with_alpha->data(1), nv12a.data() + 8);
  EXPECT_EQ(with_alpha->data(2), nv12a.data() + 12);
}

// Makes the first `count` holders distinguishable by giving them names 1, 2 and so on; the others
// stay all zero and are not counted as textures. The count must not exceed 4, the size of the
// array.
std::array<TextureHolder, 4> Textures(int count) {
  std::array<TextureHolder, 4> textures{};
  for (int i = 0; i < count; ++i) textures[i].name[0] = static_cast<uint8_t>(i + 1);
  return textures;
}

// Only the first row is accepted. The others fail on, in turn, a format not taken for textures, a
// natural size without width, a visible rect past the coded width, and an empty visible rect.
TEST(VideoFrameTest, WrapTexturesRefusals) {
  struct Case {
    int32_t format;
    MediaSize coded;
    MediaRect visible;
    MediaSize natural;
    bool made;
  } cases[] = {
      {kPixelFormatNV12, {16, 16}, {0, 0, 16, 16}, {16, 16}, true},
      {kPixelFormatI422, {16, 16}, {0, 0, 16, 16}, {16, 16}, false},
      {kPixelFormatNV12, {16, 16}, {0, 0, 16, 16}, {0, 16}, false},
      {kPixelFormatNV12, {16, 16}, {0, 0, 17, 16}, {16, 16}, false},
      {kPixelFormatARGB, {16, 16}, {0, 0, 0, 16}, {16, 16}, false},
  };
  for (const Case& c : cases) {
    // The callback gets a pointer to this flag, so the flag is declared before the frame and
    // outlives it.
    bool released = false;
    VideoFrameRef frame = WrapTexturesInVideoFrame(
        c.format, Textures(2), base::BindOnce([](bool* r, const GpuSyncToken&) { *r = true; }, &released),
        c.coded, c.visible, c.natural, 0);
    EXPECT_EQ(static_cast<bool>(frame), c.made) << c.format;
    if (frame) {
      EXPECT_EQ(frame->storage_type(), kStorageGpuTextures);
      EXPECT_TRUE(HasVideoFrameReleaseCallback(*frame));
    }
    // Dropping the only reference destroys the frame now, so the flag is final when it is read
    // below. If the frame was refused, this does nothing.
    frame.reset();
    // A refused frame drops its callback unrun; a made one runs it when it goes.
    EXPECT_EQ(released, c.made);
  }
}

// A wrapping frame has its own visible rect and natural size but no textures of its own, so
// texture queries have to go through to the frame it wraps. The description shows the mix: coded
// size 16x16 and timestamp 7 come from the inner frame, 8x8 from the outer.
TEST(VideoFrameTest, TextureQueriesActOnTheInnermostFrame) {
  VideoFrameRef inner = WrapTexturesInVideoFrame(kPixelFormatNV12, Textures(2), {}, {16, 16},
                                                 {0, 0, 16, 16}, {16, 16}, 7);
  ASSERT_TRUE(inner);
  VideoFrameRef outer = WrapVideoFrame(inner, kPixelFormatNV12, {0, 0, 8, 8}, {8, 8});
  ASSERT_TRUE(outer);
  EXPECT_EQ(CountVideoFrameTextures(*outer), 2u);
  EXPECT_TRUE(VideoFrameHasTextures(*outer));
  // Textures() names holder i with i + 1, so 2 proves that index 1 of the inner frame was reached.
  EXPECT_EQ(GetVideoFrameTextureHolder(*outer, 1).name[0], 2);
  EXPECT_EQ(DescribeVideoFrame(*outer),
            "format: NV12 storage: gpu textures coded_size: 16x16 visible_rect: 0,0 8x8 "
            "natural_size: 8x8 timestamp: 7 textures: 2");
  // Wrapping can narrow the visible area but cannot reinterpret NV12 planes as I420.
  EXPECT_FALSE(WrapVideoFrame(inner, kPixelFormatI420, {0, 0, 8, 8}, {8, 8}));

  // One NV12 texture of kind 0 holds both planes; kind 2 always does.
  struct Case {
    int32_t format;
    int textures;
    uint8_t kind;
    bool single;
  } cases[] = {
      {kPixelFormatNV12, 1, 0, true},  {kPixelFormatNV12, 2, 0, false}, {kPixelFormatP016LE, 1, 0, true},
      {kPixelFormatNV12, 1, 1, false}, {kPixelFormatI420, 1, 0, false}, {kPixelFormatI420, 3, 2, true},
  };
  for (const Case& c : cases) {
    VideoFrameRef frame = WrapTexturesInVideoFrame(c.format, Textures(c.textures), {}, {16, 16},
                                                   {0, 0, 16, 16}, {16, 16}, 0);
    ASSERT_TRUE(frame);
    // The kind is set on the inner frame while the question is put to the wrapper, so the right
    // answer depends on reading the kind from the innermost frame.
    frame->set_texture_format_kind(c.kind);
    VideoFrameRef wrapper = WrapVideoFrame(frame, c.format, {0, 0, 16, 16}, {16, 16});
    EXPECT_EQ(UsesSingleMultiPlaneTexture(*wrapper), c.single) << c.format << " " << c.textures;
  }
}

// Two clients release the same frame in turn. Each update waits on the token stored by the one
// before and then stores its own, so whoever waits on the latest token also waits for the earlier
// release.
TEST(VideoFrameTest, ReleaseTokenWaitsOnThePreviousOne) {
  VideoFrameRef frame = WrapTexturesInVideoFrame(kPixelFormatARGB, Textures(1), {}, {4, 4},
                                                 {0, 0, 4, 4}, {4, 4}, 0);
  GpuSyncToken first{false, 1, 10, 1};
  GpuSyncToken second{false, 1, 10, 2};
  SingleTokenSyncClient client1(first);
  GpuSyncToken out;
  UpdateVideoFrameReleaseToken(*frame, &out, &client1);
  EXPECT_EQ(out, first);
  EXPECT_FALSE(client1.waited_token().HasData());  // nothing set yet: no wait
  SingleTokenSyncClient client2(second);
  UpdateVideoFrameReleaseToken(*frame, &out, &client2);
  EXPECT_EQ(client2.waited_token(), first);
  EXPECT_EQ(out, second);
}

// Fixes the order of teardown: release callback, then the GPU buffer, then the observers in the
// order they were added. It runs on another thread because the last reference may be dropped
// anywhere.
TEST(VideoFrameTest, LastReferenceOnAnotherThreadRunsReleaseThenObservers) {
  struct Record {
    std::vector<std::string> order;
    GpuSyncToken token;
  } record;
  VideoFrameRef frame = WrapTexturesInVideoFrame(
      kPixelFormatNV12, Textures(1),
      base::BindOnce(
          [](Record* r, const GpuSyncToken& token) {
            r->order.push_back("release");
            r->token = token;
          },
          &record),
      {16, 16}, {0, 0, 16, 16}, {16, 16}, 0);
  ASSERT_TRUE(frame);
  // The release callback's wrapper gets the buffer and lets it go after the owner heard.
  class RecordingBuffer : public GpuMemoryBuffer {
   public:
    explicit RecordingBuffer(Record* record) : GpuMemoryBuffer(42), record_(record) {}
    // The destructor is the only sign of when the buffer is freed, so it writes its own entry into
    // the shared order.
    ~RecordingBuffer() override { record_->order.push_back("buffer 42 freed"); }

   private:
    // Not owned. The record is declared before the frame, so it is still there when the frame
    // frees this buffer.
    Record* record_;
  };
  frame->set_gpu_memory_buffer(std::make_unique<RecordingBuffer>(&record));
  // The observer is bound to a raw pointer on purpose. Binding a VideoFrameRef would make the
  // frame hold a reference to itself, and it would never be destroyed.
  VideoFrame* raw = frame.get();
  AddVideoFrameDestructionObserver(*frame, base::BindOnce(
                                               [](Record* r, VideoFrame* f) {
                                                 r->order.push_back("observer 1");
                                                 // Runs outside the observer lock: taking it
                                                 // again must not deadlock.
                                                 AddVideoFrameDestructionObserver(*f, {});
                                               },
                                               &record, raw));
  AddVideoFrameDestructionObserver(
      *frame, base::BindOnce([](Record* r) { r->order.push_back("observer 2"); }, &record));
  // Stored after the release callback was bound, yet the callback must receive it, so the token is
  // looked up when the frame dies and not when the callback is attached.
  GpuSyncToken latest{true, 3, 77, 9};
  SingleTokenSyncClient client(latest);
  GpuSyncToken out;
  UpdateVideoFrameReleaseToken(*frame, &out, &client);

  // Moving the reference into the lambda leaves none on this thread, so reset() there is the one
  // that destroys the frame. The lambda is mutable because reset() changes its captured reference.
  // join() must come before the checks: it makes the other thread's writes to the record visible
  // without a lock.
  std::thread([f = std::move(frame)]() mutable { f.reset(); }).join();
  EXPECT_EQ(record.order, (std::vector<std::string>{"release", "buffer 42 freed", "observer 1", "observer 2"}));
  EXPECT_EQ(record.token, latest);
}

// An end-of-stream frame is described by that phrase alone, without sizes or format. A frame in
// plain memory leaves out the texture count that ends the description of a texture frame.
TEST(VideoFrameTest, DescribeEndOfStream) {
  VideoFrameRef end = CreateEndOfStreamVideoFrame();
  EXPECT_EQ(DescribeVideoFrame(*end), "end of stream");
  VideoFrameRef frame = CreateVideoFrame(kPixelFormatI420, {4, 2}, {0, 0, 4, 2}, {4, 2}, 33);
  EXPECT_EQ(DescribeVideoFrame(*frame),
            "format: I420 storage: owned memory coded_size: 4x2 visible_rect: 0,0 4x2 "
            "natural_size: 4x2 timestamp: 33");
}

}  // namespace
}  // namespace media
