/*
 * Copies software video frames into memfd-backed pool buffers in bands of rows and compares the
 * bytes with ffmpeg's conversion or with values worked out from the source. A fixture test has
 * ffmpeg draw a pattern, loads it into a frame, attaches buffers to a FrameResources, runs the
 * bands on parallel threads and reads the planes back without their padding. The remaining tests
 * need no ffmpeg: they check that a step's done closure runs even when nothing can be copied, and
 * what the pool reports to a memory dump.
 */
#include "media/frames/gpu_frame_copy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/logging.h"
#include "media/frames/video_frame_layout.h"

namespace media {
namespace {

using gpu::ipc::PixelBufferFormat;

// A width of 70 makes row bytes and stride differ in some buffers: a kR8 row of 70 bytes takes 72,
// as the sizes in the pool test show. Code that mixes up the two fails here, which a width such as
// 64 could hide.
constexpr MediaSize kSize{70, 48};
// The 48 rows split into four bands, the count that RunBands returns for one plane. 12 is even, so
// a band never cuts through a pair of luma rows that shares a chroma row.
constexpr int32_t kBandRows = 12;

// Frames and reference conversions come from Debian's ffmpeg.
class GpuFrameCopyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }

  std::string Path(std::string_view name) const { return (dir_.GetPath() / name).value(); }

  // ASSERT_EQ needs a function returning void and leaves this function alone: after a failed
  // command the test is marked failed, but the caller goes on.
  static void Run(const std::string& command) {
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y " + command).c_str()), 0) << command;
  }

  // One frame of the test pattern in `pix_fmt`; with alpha, alpha rises from left to right.
  std::string Pattern(std::string_view pix_fmt) {
    const std::string path = Path(absl::StrFormat("pattern_%s.raw", pix_fmt));
    // The alpha plane is 3*X+20, which runs from 20 at X = 0 to 227 at X = 69. It stays clear of 0
    // and 255, so each pixel is partly transparent and the premultiplication matters everywhere.
    const std::string filter =
        pix_fmt == "yuva420p"
            ? " -vf \"format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='3*X+20'\""
            : "";
    Run(absl::StrFormat("-f lavfi -i testsrc2=size=%dx%d:rate=1 -frames:v 1%s -pix_fmt %s "
                        "-f rawvideo %s",
                        kSize.width, kSize.height, filter, pix_fmt, path));
    return *base::ReadFileToString(base::FilePath(path));
  }

  // ffmpeg's conversion of the raw frame to `to`.
  std::string Convert(const std::string& input, std::string_view from, std::string_view to) {
    // Both names are reused by each call. That works because Run passes -y to overwrite, and the
    // result is returned as a string before another call can replace the file.
    const std::string in = Path("in.raw");
    const std::string out = Path("out.raw");
    EXPECT_TRUE(base::WriteFile(base::FilePath(in), input));
    // Raw video has no header, so the pixel format and size must stand before -i to describe the
    // input; the second -pix_fmt belongs to the output.
    Run(absl::StrFormat("-f rawvideo -pix_fmt %s -s %dx%d -i %s -pix_fmt %s -f rawvideo %s", from,
                        kSize.width, kSize.height, in, to, out));
    return *base::ReadFileToString(base::FilePath(out));
  }

  base::ScopedTempDir dir_;
};

// A frame of its own memory holding the packed planes of `bytes`.
VideoFrameRef MakeFrame(int32_t format, const std::string& bytes) {
  VideoFrameRef frame = CreateVideoFrame(format, kSize, {0, 0, kSize.width, kSize.height}, kSize, 0);
  // The offset runs on through the planes because ffmpeg writes them one after another without
  // padding, while the frame's rows lie a stride apart. Ending exactly at the size of `bytes`
  // shows that the frame and ffmpeg agree on the layout.
  size_t at = 0;
  for (int plane = 0; plane < VideoPlaneCount(format); ++plane) {
    const int32_t rows = PlaneRows(format, plane, kSize);
    const size_t row_bytes = static_cast<size_t>(PlaneColumns(format, plane, kSize)) *
                             VideoPlaneBytesPerElement(format, plane);
    for (int32_t row = 0; row < rows; ++row, at += row_bytes) {
      EXPECT_LE(at + row_bytes, bytes.size());
      std::memcpy(frame->writable_data(plane) + row * frame->stride(plane), bytes.data() + at,
                  row_bytes);
    }
  }
  EXPECT_EQ(at, bytes.size());
  return frame;
}

std::unique_ptr<PoolGpuBuffer> Buffer(uint64_t id, MediaSize size, PixelBufferFormat format) {
  auto buffer = MemfdPoolGpuBuffer::Create(id, {size.width, size.height}, static_cast<uint8_t>(format));
  EXPECT_NE(buffer, nullptr);
  return buffer;
}

// The size is that of the plane in its own samples, so callers halve it for chroma. Buffer ids are
// the plane number plus one, which keeps them distinct within one FrameResources.
void SetPlane(FrameResources* resources, size_t plane, MediaSize size, PixelBufferFormat format) {
  resources->planes[plane].plane_size = {size.width, size.height};
  resources->planes[plane].buffer = Buffer(plane + 1, size, format);
}

// The rows of one plane of a buffer, packed.
std::string ReadPlane(PoolGpuBuffer* buffer, size_t plane, size_t row_bytes, int32_t rows) {
  std::string out;
  for (int32_t row = 0; row < rows; ++row) {
    // Rows are found by stride but only row_bytes are taken, so padding never reaches the
    // comparison.
    const uint8_t* start = buffer->PlaneMemory(plane) + row * buffer->PlaneStride(plane);
    out.append(reinterpret_cast<const char*>(start), row_bytes);
  }
  return out;
}

// Runs every band of the listed planes as bound steps on threads of their own, all at once.
int RunBands(int32_t output_format, const std::vector<size_t>& planes, const VideoFrameRef& frame,
             FrameResources* resources) {
  // Atomic because the done closures run on the worker threads, several possibly at once.
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (size_t plane : planes) {
    // Bands are counted in rows of the whole frame even for a chroma plane of 24 rows, so a plane
    // always gives four steps and the expected total is four times the number of planes listed.
    for (int32_t first = 0; first < kSize.height; first += kBandRows) {
      base::OnceClosure step = BindCopyRowsStep(MakeCopyRowsStep(
          output_format, plane, first, kBandRows, kSize.width, frame, resources,
          base::BindOnce([](std::atomic<int>* count) { ++*count; }, &done)));
      // A OnceClosure can be moved but not copied, and running it uses it up, hence the move into
      // the lambda and the `mutable`.
      workers.emplace_back([step = std::move(step)]() mutable { std::move(step).Run(); });
    }
  }
  // The steps hold pointers to `done` and to the resources, so the threads must end before this
  // function returns and before the caller reads the buffers.
  for (std::thread& worker : workers) worker.join();
  return done.load();
}

double Psnr(const std::string& a, const std::string& b) {
  EXPECT_EQ(a.size(), b.size());
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Plain char may be signed, which would turn 200 into -56; the casts keep the samples in 0 to
    // 255.
    const double d = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
    sum += d * d;
  }
  // Equal inputs would divide by zero below, so they get a fixed high score.
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / a.size()));
}

TEST_F(GpuFrameCopyTest, I420BandsInterleaveLikeFfmpegNv12) {
  const std::string source = Pattern("yuv420p");
  const std::string reference = Convert(source, "yuv420p", "nv12");
  const VideoFrameRef frame = MakeFrame(kPixelFormatI420, source);
  // 70 * 48 = 3360 bytes of luma come first in the NV12 reference; the interleaved chroma fills
  // the rest.
  const size_t luma = kSize.width * kSize.height;

  // One buffer with both planes.
  FrameResources single;
  SetPlane(&single, 0, kSize, PixelBufferFormat::kYUV420Biplanar);
  // Plane 0 alone is listed, since a step for this format writes the luma and the interleaved
  // chroma of its band together. The two-buffer case below works the same way.
  EXPECT_EQ(RunBands(kPoolOutputNV12SingleBuffer, {0}, frame, &single), 4);
  PoolGpuBuffer* buffer = single.planes[0].buffer.get();
  EXPECT_EQ(ReadPlane(buffer, 0, kSize.width, kSize.height) +
                ReadPlane(buffer, 1, kSize.width, kSize.height / 2),
            reference);

  // Luma and chroma in two buffers.
  FrameResources dual;
  SetPlane(&dual, 0, kSize, PixelBufferFormat::kR8);
  SetPlane(&dual, 1, {kSize.width / 2, kSize.height / 2}, PixelBufferFormat::kRG88);
  EXPECT_EQ(RunBands(kPoolOutputNV12DualBuffer, {0}, frame, &dual), 4);
  EXPECT_EQ(ReadPlane(dual.planes[0].buffer.get(), 0, kSize.width, kSize.height),
            reference.substr(0, luma));
  EXPECT_EQ(ReadPlane(dual.planes[1].buffer.get(), 0, kSize.width, kSize.height / 2),
            reference.substr(luma));
}

// The 10-bit source keeps its value in the low bits of each 16-bit sample and P010 in the high
// bits, so 512 is stored as 512 << 6 = 32768.
TEST_F(GpuFrameCopyTest, TenBitBandsRepackLikeFfmpegP010) {
  const std::string source = Pattern("yuv420p10le");
  const std::string reference = Convert(source, "yuv420p10le", "p010le");
  const VideoFrameRef frame = MakeFrame(kPixelFormatYUV420P10, source);
  FrameResources resources;
  SetPlane(&resources, 0, kSize, PixelBufferFormat::kP010);
  EXPECT_EQ(RunBands(kPoolOutputP010, {0}, frame, &resources), 4);
  PoolGpuBuffer* buffer = resources.planes[0].buffer.get();
  // Both planes have rows of 140 bytes: 70 luma samples of two bytes, or 35 chroma pairs of four.
  EXPECT_EQ(ReadPlane(buffer, 0, kSize.width * 2, kSize.height) +
                ReadPlane(buffer, 1, kSize.width * 2, kSize.height / 2),
            reference);
}

TEST_F(GpuFrameCopyTest, AlphaBandsConvertToPremultipliedRgbaCloseToFfmpeg) {
  const std::string source = Pattern("yuva420p");
  std::string reference = Convert(source, "yuva420p", "rgba");
  // ffmpeg's rgba is not premultiplied, while the copy's output is. Adding 127 before dividing by
  // 255 rounds to nearest: value 200 with alpha 100 gives 20127 / 255 = 78.
  for (size_t i = 0; i < reference.size(); i += 4) {
    const int alpha = static_cast<uint8_t>(reference[i + 3]);
    for (size_t c = 0; c < 3; ++c) {
      const int value = static_cast<uint8_t>(reference[i + c]);
      reference[i + c] = static_cast<char>((value * alpha + 127) / 255);
    }
  }
  const VideoFrameRef frame = MakeFrame(kPixelFormatI420A, source);
  for (int32_t output : {int32_t{kPoolOutputRGBA}, int32_t{kPoolOutputBGRA}}) {
    SCOPED_TRACE(output);
    FrameResources resources;
    SetPlane(&resources, 0, kSize,
             output == kPoolOutputRGBA ? PixelBufferFormat::kRGBA8888 : PixelBufferFormat::kBGRA8888);
    EXPECT_EQ(RunBands(output, {0}, frame, &resources), 4);
    std::string pixels = ReadPlane(resources.planes[0].buffer.get(), 0, kSize.width * 4, kSize.height);
    if (output == kPoolOutputBGRA) {
      // Puts red and blue into RGBA order so that one reference serves both outputs.
      for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    }
    const double psnr = Psnr(pixels, reference);
    RecordProperty(output == kPoolOutputRGBA ? "rgba_psnr" : "bgra_psnr", std::to_string(psnr));
    // The conversions may round differently, so a close match is enough: 45 dB is a mean squared
    // error of about 2 per byte.
    EXPECT_GE(psnr, 45.0);
    // Alpha itself passes unchanged.
    for (size_t i = 3; i < pixels.size(); i += 4) ASSERT_EQ(pixels[i], reference[i]) << i;
  }
}

TEST_F(GpuFrameCopyTest, SeparatePlanesCopyEightBitAndScaleTenBitSamples) {
  const struct {
    const char* pix_fmt;
    int32_t format;
  } sources[] = {{"yuv420p", kPixelFormatI420}, {"yuv420p10le", kPixelFormatYUV420P10}};
  for (const auto& s : sources) {
    SCOPED_TRACE(s.pix_fmt);
    const VideoFrameRef frame = MakeFrame(s.format, Pattern(s.pix_fmt));
    FrameResources resources;
    const MediaSize chroma{kSize.width / 2, kSize.height / 2};
    SetPlane(&resources, 0, kSize, PixelBufferFormat::kR8);
    SetPlane(&resources, 1, chroma, PixelBufferFormat::kR8);
    SetPlane(&resources, 2, chroma, PixelBufferFormat::kR8);
    // Unlike NV12, each plane here has steps of its own: three planes of four bands.
    EXPECT_EQ(RunBands(kPoolOutputI420, {0, 1, 2}, frame, &resources), 12);
    for (int plane = 0; plane < 3; ++plane) {
      const MediaSize size = plane == 0 ? kSize : chroma;
      PoolGpuBuffer* buffer = resources.planes[plane].buffer.get();
      for (int32_t row = 0; row < size.height; ++row) {
        for (int32_t column = 0; column < size.width; ++column) {
          const uint8_t* from = frame->data(plane) + row * frame->stride(plane);
          // Ten bits become eight by dropping the low two, without rounding: 1023 gives 255 and
          // 515 gives 128.
          const int expected = s.format == kPixelFormatI420
                                   ? from[column]
                                   : reinterpret_cast<const uint16_t*>(from)[column] >> 2;
          ASSERT_EQ(buffer->PlaneMemory(0)[row * buffer->PlaneStride(0) + column], expected)
              << plane << " " << row << " " << column;
        }
      }
    }
  }
}

TEST_F(GpuFrameCopyTest, TenBitRgbOrdersSwapRedAndBlue) {
  const VideoFrameRef frame = MakeFrame(kPixelFormatYUV420P10, Pattern("yuv420p10le"));
  FrameResources xr30;
  FrameResources xb30;
  SetPlane(&xr30, 0, kSize, PixelBufferFormat::kBGRA1010102);
  SetPlane(&xb30, 0, kSize, PixelBufferFormat::kRGBA1010102);
  EXPECT_EQ(RunBands(kPoolOutputXR30, {0}, frame, &xr30), 4);
  EXPECT_EQ(RunBands(kPoolOutputXB30, {0}, frame, &xb30), 4);
  const std::string a = ReadPlane(xr30.planes[0].buffer.get(), 0, kSize.width * 4, kSize.height);
  const std::string b = ReadPlane(xb30.planes[0].buffer.get(), 0, kSize.width * 4, kSize.height);
  int distinct = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    uint32_t p, q;
    std::memcpy(&p, a.data() + i, 4);
    std::memcpy(&q, b.data() + i, 4);
    // The lowest ten bits of one layout must equal bits 20 to 29 of the other, and the reverse;
    // the middle ten bits stay in place.
    ASSERT_EQ(p & 0x3FFu, (q >> 20) & 0x3FFu) << i;
    ASSERT_EQ((p >> 10) & 0x3FFu, (q >> 10) & 0x3FFu) << i;
    ASSERT_EQ((p >> 20) & 0x3FFu, q & 0x3FFu) << i;
    // On a grey pixel red equals blue and a missing swap would go unseen, so at least one pixel
    // must differ.
    distinct += (p & 0x3FFu) != ((p >> 20) & 0x3FFu);
  }
  EXPECT_GT(distinct, 0) << "the pattern has colour";

  // A BT.2020 frame takes its own matrix.
  frame->set_color_space({ColorPrimaryId::kBt2020, ColorTransferId::kBt2020_10,
                          ColorMatrixId::kBt2020Ncl, ColorRangeId::kLimited});
  EXPECT_EQ(FrameColorClass(*frame), 5);
  FrameResources wide;
  SetPlane(&wide, 0, kSize, PixelBufferFormat::kBGRA1010102);
  EXPECT_EQ(RunBands(kPoolOutputXR30, {0}, frame, &wide), 4);
  // The samples are those of the first XR30 copy and the colour space alone has changed, so equal
  // bytes would mean that it was ignored.
  EXPECT_NE(ReadPlane(wide.planes[0].buffer.get(), 0, kSize.width * 4, kSize.height), a);
}

TEST(GpuFrameCopySteps, TheDoneClosureRunsOncePerStepWhateverHappens) {
  const VideoFrameRef frame = CreateVideoFrame(kPixelFormatI420, kSize,
                                               {0, 0, kSize.width, kSize.height}, kSize, 0);
  FrameResources unmapped;
  SetPlane(&unmapped, 0, kSize, PixelBufferFormat::kYUV420Biplanar);
  // The cast is needed because the plane holds its buffer by the base type. This buffer exists but
  // offers no mapping, whereas `empty` has no buffer at all.
  static_cast<MemfdPoolGpuBuffer*>(unmapped.planes[0].buffer.get())->set_unmapped(true);
  FrameResources empty;
  int runs = 0;
  // A OnceClosure runs once, so each call below needs a new one; they share the counter.
  auto count = [&runs] { return base::BindOnce([](int* value) { ++*value; }, &runs); };
  for (int32_t output : {9, 100, -1, int32_t{kPoolOutputNV12SingleBuffer}, int32_t{kPoolOutputRGBA}}) {
    SCOPED_TRACE(output);
    runs = 0;
    CopyRowsToGpuBuffer(output, 0, 0, kBandRows, kSize.width, *frame, &unmapped, count());
    CopyRowsToGpuBuffer(output, 0, 0, kBandRows, kSize.width, *frame, &empty, count());
    EXPECT_EQ(runs, 2);
  }
  // The undefined format is reported and still completes.
  base::SetLogMessageHandler([](base::LogSeverity, const char*, int, std::string_view) { return true; });
  runs = 0;
  CopyRowsToGpuBuffer(kPoolOutputUndefined, 0, 0, kBandRows, kSize.width, *frame, &empty, count());
  // The handler would outlast this test and go on taking messages, so it is cleared again.
  base::SetLogMessageHandler({});
  EXPECT_EQ(runs, 1);

  // A step destroyed without running drops its closure unrun and lets the frame go.
  runs = 0;
  bool frame_gone = false;
  {
    VideoFrameRef own = CreateVideoFrame(kPixelFormatI420, kSize, {0, 0, kSize.width, kSize.height},
                                         kSize, 0);
    AddVideoFrameDestructionObserver(*own, base::BindOnce([](bool* gone) { *gone = true; }, &frame_gone));
    // The frame is moved in, leaving the step as its one owner here. A reference kept by the test
    // would hold the frame alive and `frame_gone` would stay false.
    auto step = MakeCopyRowsStep(kPoolOutputI420, 0, 0, kBandRows, kSize.width, std::move(own),
                                 &empty, count());
    DestroyCopyRowsStep(std::move(step));
  }
  EXPECT_TRUE(frame_gone);
  EXPECT_EQ(runs, 0);
}

TEST(GpuFrameCopySteps, ThePoolReportsEachPlaneBuffer) {
  std::vector<std::unique_ptr<FrameResources>> pool;
  pool.push_back(std::make_unique<FrameResources>());
  pool.push_back(std::make_unique<FrameResources>());
  // The first entry is in use and the second is left free, which is what decides `free_size`
  // below.
  pool[0]->in_use = true;
  pool[0]->planes[0].plane_size = {kSize.width, kSize.height};
  pool[0]->planes[0].buffer = Buffer(11, kSize, PixelBufferFormat::kYUV420Biplanar);
  pool[1]->planes[0].plane_size = {kSize.width, kSize.height};
  pool[1]->planes[0].buffer = Buffer(12, kSize, PixelBufferFormat::kR8);
  pool[1]->planes[1].plane_size = {kSize.width / 2, kSize.height / 2};
  pool[1]->planes[1].buffer = Buffer(13, {kSize.width / 2, kSize.height / 2}, PixelBufferFormat::kRG88);

  tracing::memory::ProcessDumpRecord dump;
  EXPECT_TRUE(ReportFramePoolMemory(pool, &dump));
  EXPECT_EQ(dump.allocator_dumps.size(), 3u);
  // Sizes follow the stride: the NV12 buffer has 70 * 48 + 70 * 24 = 5040 bytes, while the kR8 and
  // kRG88 rows of 70 bytes are padded to 72. Free entries report their full size as `free_size`,
  // the one in use reports 0.
  const struct {
    uint64_t id;
    uint64_t size;
    uint64_t free_size;
  } expected[] = {{11, 70 * 48 + 70 * 24, 0}, {12, 72 * 48, 72 * 48}, {13, 72 * 24, 72 * 24}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    const auto* record = dump.FindAllocatorDump("gpu/frame_pool/buffer_" + std::to_string(e.id));
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->entries.size(), 2u);
    EXPECT_EQ(record->entries[0].number, e.size);
    EXPECT_EQ(record->entries[1].name, "free_size");
    EXPECT_EQ(record->entries[1].number, e.free_size);
    // Each buffer's dump must also own an edge in the ownership graph, keyed by the dump's guid.
    ASSERT_EQ(dump.ownership.count(record->guid), 1u);
    EXPECT_EQ(dump.ownership.at(record->guid).importance, 2);
  }
}

}  // namespace
}  // namespace media
