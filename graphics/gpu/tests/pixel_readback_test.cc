/*
 * Exercises asynchronous pixel readback on a CPU context: a small picture is built in memory, a
 * request is queued through ReadPixelsAsync or ReadPixelsYuvAsync, and the outcome is read from a
 * Delivery that the callback fills. Accepted requests answer at Submit or when the context is
 * destroyed, while refused ones answer inside the call. A Delivery is passed as a raw pointer, so
 * it has to live as long as its request can still answer. Expected bytes are computed from the
 * picture itself, except in the colour matrix test, which needs an ffmpeg binary on the search
 * path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "graphics/core/color_type.h"
#include "graphics/gpu/pixel_readback.h"

namespace graphics::gpu {
namespace {

// What the callback received.
struct Delivery {
  // Counted rather than flagged, so that a second delivery of the same request shows up as 2.
  int calls = 0;
  // Null both before an answer and after a failed one; only together with the count can the two be
  // told apart.
  std::unique_ptr<ReadbackResult> result;
};
// The context pointer must be the Delivery given with the request. A repeated call would replace
// the earlier result, but the count would still reveal it.
void Receive(void* context, std::unique_ptr<ReadbackResult> result) {
  auto* d = static_cast<Delivery*>(context);
  ++d->calls;
  d->result = std::move(result);
}

// An opaque RGBA picture with smooth ramps and a few sharp steps.
GpuImage MakePicture(int32_t w, int32_t h) {
  GpuImage image;
  image.description.color_info.color_type = kRgba8888ColorType;
  image.description.color_info.alpha_type = kPremulAlphaType;
  image.description.width = w;
  image.description.height = h;
  // Rows are packed without padding, so pixel (x, y) starts at byte (y * w + x) * 4. The tests
  // index the picture with this formula.
  image.row_bytes = static_cast<uint64_t>(w) * 4;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Red runs from 0 to 255 across the width: with w = 8, x = 6 gives 1530 / 7 = 218 and x = 7
      // gives 255. The max keeps a picture one pixel wide from dividing by zero.
      image.pixels.push_back(static_cast<uint8_t>((x * 255) / std::max(1, w - 1)));
      image.pixels.push_back(static_cast<uint8_t>((y * 255) / std::max(1, h - 1)));
      // Blue jumps between 0, 100 and 200 along the diagonals, which gives the sharp steps.
      image.pixels.push_back(static_cast<uint8_t>(((x + y) % 3) * 100));
      image.pixels.push_back(255);
    }
  }
  return image;
}

// The cases start from the same full-size RGBA to BGRA request and spoil one input or one context
// setting, so a failing case points at a single check.
TEST(PixelReadbackTest, EveryFailureCallsTheCallbackOnceWithNothing) {
  struct Case {
    const char* name;
    // Gets the image, source description, destination colours, rect and context, in that order.
    // The source description is a copy, so a case can make it disagree with the image's own.
    std::function<void(GpuImage&, ImageDescription&, ColorInfo&, IntRect&, CpuReadbackContext&)> change;
    bool submit_fails = false;
  } cases[] = {
      {"forbidden", [](GpuImage& i, auto&, auto&, auto&, auto&) { i.readback_forbidden = 1; }},
      {"unknown colour type", [](auto&, ImageDescription& s, auto&, auto&, auto&) { s.color_info.color_type = 0; }},
      {"unknown destination alpha", [](auto&, auto&, ColorInfo& d, auto&, auto&) { d.alpha_type = 0; }},
      {"empty rect", [](auto&, auto&, auto&, IntRect& r, auto&) { r = {2, 2, 2, 3}; }},
      {"negative left", [](auto&, auto&, auto&, IntRect& r, auto&) { r = {-1, 0, 2, 2}; }},
      {"past the corner", [](auto&, auto&, auto&, IntRect& r, auto&) { r = {7, 5, 9, 6}; }},
      {"too wide a source", [](auto&, ImageDescription& s, auto&, auto&, auto&) { s.width = 1 << 29; }},
      {"no transfer buffer", [](auto&, auto&, auto&, auto&, CpuReadbackContext& c) { c.set_refuse_transfers(true); }},
      {"refused completion", [](auto&, auto&, auto&, auto&, CpuReadbackContext& c) { c.set_refuse_actions(true); }},
      {"mapping fails", [](auto&, auto&, auto&, auto&, CpuReadbackContext& c) { c.set_fail_maps(true); }},
      {"failed submission", [](auto&, auto&, auto&, auto&, auto&) {}, true},
  };
  for (const Case& c : cases) {
    GpuImage image = MakePicture(8, 6);
    ImageDescription source = image.description;
    ColorInfo destination{nullptr, kBgra8888ColorType, kPremulAlphaType};
    IntRect rect{0, 0, 8, 6};
    // Declared outside the inner block because the context may still call back while it is being
    // destroyed.
    Delivery delivery;
    {
      CpuReadbackContext context;
      c.change(image, source, destination, rect, context);
      ReadPixelsAsync(context, &image, source, destination, rect, &delivery, &Receive);
      // The first submission carries the outcome under test. The second one succeeds and would
      // bring out a callback that was left queued and fires again.
      context.Submit(!c.submit_fails);
      context.Submit(true);
    }
    // Checked after the context is gone, so a delivery made during its destruction is counted as
    // well.
    EXPECT_EQ(delivery.calls, 1) << c.name;
    EXPECT_EQ(delivery.result, nullptr) << c.name;
  }
  // No image at all.
  CpuReadbackContext context;
  Delivery none;
  // The rect is a valid 1 x 1, so it is not an empty area that causes the refusal. The answer is
  // expected without a submission.
  ReadPixelsAsync(context, nullptr, {}, {}, {0, 0, 1, 1}, &none, &Receive);
  EXPECT_EQ(none.calls, 1);
  // A request the context drops unsubmitted still answers once, with nothing.
  Delivery pending;
  {
    CpuReadbackContext dropped;
    GpuImage image = MakePicture(2, 2);
    ReadPixelsAsync(dropped, &image, image.description, image.description.color_info, {0, 0, 2, 2}, &pending,
                    &Receive);
    // Zero here shows that the request was accepted and is waiting, so the answer counted below
    // comes from the destruction of the context.
    EXPECT_EQ(pending.calls, 0);
  }
  EXPECT_EQ(pending.calls, 1);
  EXPECT_EQ(pending.result, nullptr);
}

TEST(PixelReadbackTest, ARowTooLongForItsByteCountIsRefused) {
  // 2^27 pixels of 16 bytes make a row of 2^31 bytes, which the row-byte count cannot hold.
  GpuImage image;
  image.description.color_info = {nullptr, kRgbaF32ColorType, kPremulAlphaType};
  image.description.width = 1 << 27;
  image.description.height = 2;
  CpuReadbackContext context;
  Delivery delivery;
  // The image holds no pixel data at all; the size check has to refuse the request before anything
  // is read.
  ReadPixelsAsync(context, &image, image.description, image.description.color_info, {0, 0, 1 << 27, 2}, &delivery,
                  &Receive);
  EXPECT_EQ(delivery.calls, 1);
  EXPECT_EQ(delivery.result, nullptr);
  // The refusal leaves nothing queued that could call back later.
  EXPECT_EQ(context.pending_actions(), 0u);
}

TEST(PixelReadbackTest, TheCornerPixelIsReadInTheDestinationFormat) {
  GpuImage image = MakePicture(8, 6);
  CpuReadbackContext context;
  Delivery converted;
  // Right and bottom are exclusive: {7, 5, 8, 6} is the single pixel in the last column and row of
  // the 8 x 6 picture.
  ReadPixelsAsync(context, &image, image.description, {nullptr, kBgra8888ColorType, kPremulAlphaType},
                  {7, 5, 8, 6}, &converted, &Receive);
  Delivery direct;
  ReadPixelsAsync(context, &image, image.description, image.description.color_info, {6, 4, 8, 6}, &direct,
                  &Receive);
  EXPECT_EQ(converted.calls + direct.calls, 0) << "delivered when the work completes";
  context.Submit();
  ASSERT_NE(converted.result, nullptr);
  ASSERT_EQ(converted.result->planes.size(), 1u);
  const ReadbackPlane& plane = converted.result->planes[0];
  ASSERT_NE(plane.bytes, nullptr);
  EXPECT_EQ(plane.row_bytes, 4u);
  // Pixel (7, 5) is number 5 * 8 + 7 = 47 and starts at byte 188. Its red is 255 and its blue is
  // (12 % 3) * 100 = 0, so a missing swap of the two cannot go unnoticed.
  const uint8_t* corner = image.pixels.data() + (5 * 8 + 7) * 4;
  const uint8_t* got = plane.bytes->bytes();
  EXPECT_EQ((std::vector<int>{got[0], got[1], got[2], got[3]}),
            (std::vector<int>{corner[2], corner[1], corner[0], corner[3]}));
  // Without a conversion the plane points into the mapped buffer, which the manager keeps.
  ASSERT_NE(direct.result, nullptr);
  EXPECT_NE(direct.result->planes[0].mapped, nullptr);
  EXPECT_EQ(direct.result->planes[0].row_bytes, 8u);
  // Two requests completed, but just the unconverted one holds on to its mapped buffer; the
  // converted one has bytes of its own.
  EXPECT_EQ(context.mapped_buffers()->kept_count(), 1u);
  // Skipping one row of 8 bytes and one pixel of 4 reaches the second pixel of the second row,
  // again picture pixel (7, 5). Red is still first here.
  EXPECT_EQ(static_cast<const uint8_t*>(direct.result->planes[0].data)[8 + 4], corner[0]);
}

// Copies w bytes per row and steps by row_bytes, which drops any padding at the row ends. It suits
// planes with one byte per sample.
std::vector<uint8_t> Plane(const ReadbackPlane& plane, int32_t w, int32_t h) {
  std::vector<uint8_t> out;
  const auto* base = static_cast<const uint8_t*>(plane.data);
  for (int32_t y = 0; y < h; ++y) out.insert(out.end(), base + y * plane.row_bytes, base + y * plane.row_bytes + w);
  return out;
}

TEST(PixelReadbackTest, YuvPlanesHaveHalfSizeChromaAndAlphaLast) {
  GpuImage image = MakePicture(8, 6);
  // Premultiplied colours with an alpha that changes from pixel to pixel.
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    // Runs from 40 at pixel 0 to 40 + 47 * 3 = 181 at pixel 47, so it never wraps around.
    const uint8_t alpha = static_cast<uint8_t>(40 + (i / 4) * 3);
    // In premultiplied data no colour may exceed its alpha. Pixel 7, for example, has red 255 and
    // alpha 61, and its red becomes 61.
    for (size_t c = 0; c < 3; ++c) image.pixels[i + c] = std::min(image.pixels[i + c], alpha);
    image.pixels[i + 3] = alpha;
  }
  for (bool alpha : {false, true}) {
    CpuReadbackContext context;
    CpuPlaneRecorder recorder;
    Delivery delivery;
    // The rect is 5 x 3 and starts at an odd position, so the rounding of the chroma size becomes
    // visible: 5 / 2 gives rows of 2 bytes.
    ReadPixelsYuvAsync(context, recorder, &image, 1, alpha, {1, 1, 6, 4}, &delivery, &Receive);
    context.Submit();
    ASSERT_NE(delivery.result, nullptr);
    ASSERT_EQ(delivery.result->planes.size(), alpha ? 4u : 3u);
    EXPECT_EQ(delivery.result->planes[0].row_bytes, 5u);
    EXPECT_EQ(delivery.result->planes[1].row_bytes, 2u);
    EXPECT_EQ(delivery.result->planes[2].row_bytes, 2u);
    if (alpha) {
      EXPECT_EQ(delivery.result->planes[3].row_bytes, 5u);
      std::vector<uint8_t> expected;
      for (int32_t y = 1; y < 4; ++y)
        for (int32_t x = 1; x < 6; ++x) expected.push_back(image.pixels[(y * 8 + x) * 4 + 3]);
      // Compared without tolerance, since alpha takes no part in the colour conversion.
      EXPECT_EQ(Plane(delivery.result->planes[3], 5, 3), expected);
    }
  }
  // A missing surface refuses the request at once.
  CpuReadbackContext context;
  CpuPlaneRecorder recorder;
  recorder.set_fail_surfaces(true);
  Delivery refused;
  ReadPixelsYuvAsync(context, recorder, &image, 1, false, {0, 0, 8, 6}, &refused, &Receive);
  EXPECT_EQ(refused.calls, 1);
  EXPECT_EQ(refused.result, nullptr);
  // A 1 x 1 rect has no chroma pixels: there is no surface to make.
  CpuPlaneRecorder other;
  Delivery tiny;
  ReadPixelsYuvAsync(context, other, &image, 1, false, {0, 0, 1, 1}, &tiny, &Receive);
  // Half of 1 rounds down to 0. The refusal comes at once, before any submission.
  EXPECT_EQ(tiny.calls, 1);
  EXPECT_EQ(tiny.result, nullptr);
}

// The planes of `image` converted by the external converter to 4:4:4 with `matrix` and `range`.
bool ReferencePlanes(const GpuImage& image, const char* matrix, const char* range, std::vector<uint8_t>& yuv) {
  // The process id keeps test processes running side by side out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("readback_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto in = dir / "in.rgba", out = dir / "out.yuv";
  // The temporary stream closes at the end of this statement, so the data is on disk before the
  // converter opens the file.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(image.pixels.data()),
                                            static_cast<std::streamsize>(image.pixels.size()));
  // Raw video has no header, so the pixel format and size must be spelled out. The yuv444p output
  // is w * h bytes each of Y, U and V, in that order.
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s " +
                              std::to_string(image.description.width) + "x" +
                              std::to_string(image.description.height) + " -i " + in.string() +
                              " -vf scale=out_color_matrix=" + matrix + ":out_range=" + range +
                              ":flags=accurate_rnd+full_chroma_int,format=yuv444p -f rawvideo " + out.string();
  const int status = std::system(command.c_str());
  std::ifstream file(out, std::ios::binary);
  yuv.assign(std::istreambuf_iterator<char>(file), {});
  std::filesystem::remove_all(dir);
  return status == 0;
}

TEST(PixelReadbackTest, YuvPlanesMatchTheExternalConverter) {
  // Both sizes are even, so every chroma sample covers a complete 2 x 2 block.
  const int32_t w = 16, h = 12;
  GpuImage image = MakePicture(w, h);
  struct Case {
    int32_t space;
    const char* matrix;
    const char* range;
  } cases[] = {{0, "bt601", "pc"}, {1, "bt601", "tv"}, {3, "bt709", "tv"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> reference;
    ASSERT_TRUE(ReferencePlanes(image, c.matrix, c.range, reference)) << c.matrix;
    // Guards the raw indexing below: 16 * 12 * 3 = 576 bytes.
    ASSERT_EQ(reference.size(), static_cast<size_t>(w * h * 3));
    CpuReadbackContext context;
    CpuPlaneRecorder recorder;
    Delivery delivery;
    ReadPixelsYuvAsync(context, recorder, &image, c.space, false, {0, 0, w, h}, &delivery, &Receive);
    context.Submit();
    ASSERT_NE(delivery.result, nullptr);
    const std::vector<uint8_t> y = Plane(delivery.result->planes[0], w, h);
    // One step of difference is allowed because the two converters may round differently.
    for (int32_t i = 0; i < w * h; ++i) EXPECT_NEAR(y[i], reference[i], 1) << c.matrix << " Y " << i;
    // Chroma is the 2 x 2 average of the full-resolution chroma.
    for (int p = 1; p <= 2; ++p) {
      const std::vector<uint8_t> chroma = Plane(delivery.result->planes[p], w / 2, h / 2);
      // With w * h = 192, U starts at byte 192 and V at byte 384.
      const uint8_t* full = reference.data() + p * w * h;
      for (int32_t cy = 0; cy < h / 2; ++cy) {
        for (int32_t cx = 0; cx < w / 2; ++cx) {
          // Chroma sample (3, 2) averages columns 6 and 7 of rows 4 and 5, at offsets 70, 71, 86
          // and 87 of the plane.
          const int sum = full[2 * cy * w + 2 * cx] + full[2 * cy * w + 2 * cx + 1] + full[(2 * cy + 1) * w + 2 * cx] +
                          full[(2 * cy + 1) * w + 2 * cx + 1];
          EXPECT_NEAR(chroma[cy * (w / 2) + cx], sum / 4.0, 1) << c.matrix << " plane " << p;
        }
      }
    }
  }
}

}  // namespace
}  // namespace graphics::gpu
