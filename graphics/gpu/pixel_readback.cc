/*
 * Copies pixels of a GPU image into transfer buffers and hands them to the caller's callback once
 * the submitted work completes. Both entry points check their input first, obtain a PlaneTransfer
 * for each plane, store them in a shared CompletionRecord and give the context an action that
 * maps, converts and delivers them. The YUV path first draws luma, half-size chroma and optional
 * alpha surfaces through colour matrices, and that recording has to be inserted before the
 * surfaces are transferred. The CPU context and recorder carry out the same steps in memory, with
 * completions held back until Submit.
 */
#include "graphics/gpu/pixel_readback.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/logging.h"
#include "graphics/core/color_type.h"
#include "graphics/core/pixel_conversion.h"
#include "tracing/client/trace_event.h"

namespace graphics::gpu {

namespace {

constexpr char kReadbackTraceCategory[] = "graphics.gpu";

bool ValidColorInfo(const ColorInfo& info) {
  return info.color_type != kUnknownColorType && info.alpha_type != kUnknownAlphaType;
}

ImageDescription DescriptionOfSize(const ColorInfo& info, int32_t width, int32_t height) {
  ImageDescription d;
  d.color_info = info;
  d.width = width;
  d.height = height;
  return d;
}

// Width in the low 32 bits, height in the high 32 bits.
uint64_t PackSize(int32_t width, int32_t height) {
  // The cast through uint32_t keeps a negative width from sign-extending into the half that holds
  // the height.
  return static_cast<uint32_t>(width) | (static_cast<uint64_t>(static_cast<uint32_t>(height)) << 32);
}
int32_t PackedWidth(uint64_t size) { return static_cast<int32_t>(size & 0xFFFFFFFFu); }
int32_t PackedHeight(uint64_t size) { return static_cast<int32_t>(size >> 32); }

// State of one request that has to outlive the entry point, so the completion action shares
// ownership of it. The manager is a raw pointer obtained from the context and must still be valid
// when the action runs. A YUV request fills the slots in the order luma, U, V, alpha; a
// single-plane request uses slot 0 alone.
struct CompletionRecord {
  void* caller_context;
  ReadbackCallback callback;
  uint64_t size;
  MappedBufferManager* manager;
  PlaneTransfer planes[4];
  int32_t plane_count = 1;
};

// Turns one transfer into a plane of the result, or returns false and adds nothing when mapping or
// conversion fails. With a conversion the pixels land in a newly allocated block; without one the
// plane points straight into the mapped memory.
bool CollectReadbackPlane(ReadbackResult& result, PlaneTransfer& transfer, uint64_t size, uint64_t row_bytes,
                          MappedBufferManager* manager) {
  const void* mapped = transfer.buffer->Map();
  if (mapped == nullptr) return false;
  if (transfer.conversion) {
    RefPtr<SharedBytes> block = AllocateSharedBytes(row_bytes * static_cast<uint64_t>(PackedHeight(size)));
    const bool converted = transfer.conversion(block->writable_bytes(), mapped);
    // The conversion was the last reader of the mapping, so unmapping comes before the check and
    // also happens when the conversion failed.
    transfer.buffer->Unmap();
    if (!converted) return false;
    result.planes.push_back({block, nullptr, block->data, row_bytes});
  } else {
    // The plane's data points into the mapping, so the buffer stays mapped, and both the manager
    // and the plane hold a reference to it.
    manager->Keep(transfer.buffer);
    result.planes.push_back({nullptr, transfer.buffer, mapped, row_bytes});
  }
  return true;
}

// Delivers the planes of a finished request: full size for luma, alpha and single planes, half
// size for chroma.
void FinishRead(const std::shared_ptr<CompletionRecord>& record, bool success, bool yuv) {
  std::unique_ptr<ReadbackResult> result;
  if (success) {
    result = std::make_unique<ReadbackResult>();
    result->manager_setting = record->manager->setting();
    const int32_t w = PackedWidth(record->size), h = PackedHeight(record->size);
    // A failed plane resets the result, which also ends the loop, so the caller receives either
    // all planes or null.
    for (int32_t i = 0; i < record->plane_count && result; ++i) {
      const bool half = yuv && (i == 1 || i == 2);
      // A 101 x 51 request has 50 x 25 chroma planes, the same halves the surfaces were made with.
      // The size matters only to a plane with a conversion, where its height sets the allocation.
      const uint64_t size = half ? PackSize(w / 2, h / 2) : record->size;
      if (!CollectReadbackPlane(*result, record->planes[i], size, record->planes[i].row_bytes, record->manager))
        result.reset();
    }
  }
  record->callback(record->caller_context, std::move(result));
  // The context may hold the action, and with it the record, for longer, so the transfers are
  // dropped here. Buffers that a delivered plane refers to keep their own references.
  for (PlaneTransfer& plane : record->planes) plane = PlaneTransfer{};
}

// Adds the completion action; a refusal is logged and reported to the caller at once.
void SubmitCompletion(ReadbackContext& context, std::shared_ptr<CompletionRecord> record, bool yuv) {
  // The flag is shared by the action and this function, so the callback fires once even if the
  // context runs the action twice, or runs it and still returns false.
  auto ran = std::make_shared<bool>(false);
  bool added = context.AddCompletionAction([record, ran, yuv](bool success) {
    if (*ran) return;
    *ran = true;
    FinishRead(record, success, yuv);
  });
  if (!added && !*ran) {
    LOG(ERROR) << "pixel read-back: the context refused the completion action";
    *ran = true;
    record->callback(record->caller_context, nullptr);
  }
}

}  // namespace

// Both descriptions and the source stride are captured by value, so the callable can run after the
// request has returned. The destination memory must hold MinRowBytes(destination) bytes for each
// row, the stride that ReadPixelsAsync records for a converted plane.
PlaneConversion MakeConvertingCopy(const ImageDescription& destination, const ImageDescription& source,
                                   uint64_t source_row_bytes) {
  return [destination, source, source_row_bytes](void* destination_pixels, const void* source_pixels) {
    const uint64_t row_bytes = MinRowBytes(destination);
    if (row_bytes == 0) return false;
    return ConvertPixels(destination, destination_pixels, row_bytes, source, source_pixels, source_row_bytes);
  };
}

// Requests one plane of the rect in the destination format. Refusals invoke the callback before
// this function returns, so the caller's context must be ready for it by the time of the call.
void ReadPixelsAsync(ReadbackContext& context, const GpuImage* image, const ImageDescription& source,
                     const ColorInfo& destination, const IntRect& rect, void* caller_context,
                     ReadbackCallback callback) {
  TRACE_EVENT2(kReadbackTraceCategory, "ReadPixelsAsync", "width", rect.width64(), "height", rect.height64());
  if (image == nullptr || image->readback_forbidden) return callback(caller_context, nullptr);
  // The extents are taken in 64 bits because a difference of two int32_t edges can overflow: from
  // -2147483648 to 2147483647 is 4294967295.
  const int64_t w = rect.width64(), h = rect.height64();
  // A rect inside the source cannot be larger than kMaxReadbackDimension on either side, which
  // makes the later casts to int32_t lossless.
  const bool valid = source.width >= 1 && source.width <= kMaxReadbackDimension && source.height >= 1 &&
                     source.height <= kMaxReadbackDimension && ValidColorInfo(source.color_info) &&
                     ValidColorInfo(destination) && !rect.IsEmpty() && w <= INT32_MAX && h <= INT32_MAX &&
                     rect.left >= 0 && rect.top >= 0 && rect.right <= source.width && rect.bottom <= source.height;
  if (!valid) return callback(caller_context, nullptr);
  // Rows of the destination must have a representable size: a wide rect of large pixels would
  // otherwise put every row at offset 0.
  if (MinRowBytes(DescriptionOfSize(destination, static_cast<int32_t>(w), 1)) == 0)
    return callback(caller_context, nullptr);
  if (!context.CanReadBack(*image)) return callback(caller_context, nullptr);
  // A converting transfer has its row_bytes replaced further down. The CPU context's conversion
  // captured the source stride beforehand, so only the stride of the delivered plane changes.
  PlaneTransfer transfer = context.TransferPixels(*image, rect, destination);
  if (!transfer.buffer) return callback(caller_context, nullptr);

  auto record = std::make_shared<CompletionRecord>();
  record->caller_context = caller_context;
  record->callback = callback;
  record->size = PackSize(static_cast<int32_t>(w), static_cast<int32_t>(h));
  record->manager = context.mapped_buffers();
  // A converted plane is delivered at the destination's minimal row bytes.
  if (transfer.conversion)
    transfer.row_bytes = MinRowBytes(DescriptionOfSize(destination, static_cast<int32_t>(w), 1));
  record->planes[0] = std::move(transfer);
  SubmitCompletion(context, std::move(record), false);
}

// Fills a row-major matrix with four factors and an offset in each row. Even spaces are full range
// and odd ones limited, while space / 2 picks the kr and kb pair, so space 3 takes 0.2126 and
// 0.0722 in limited range. The factors of each chroma row sum to zero, so any grey gives 128/255
// in both.
void GetRgbToYuvMatrix(int32_t space, float out[20]) {
  std::memset(out, 0, 20 * sizeof(float));
  static constexpr double kCoefficients[5][2] = {
      {0.299, 0.114}, {0.2126, 0.0722}, {0.2627, 0.0593}, {0.212, 0.087}, {0.30, 0.11}};
  // Values outside the table get the identity, whose diagonal sits at elements 0, 6, 12 and 18.
  if (space < 0 || space > 9) {
    out[0] = out[6] = out[12] = out[18] = 1;
    return;
  }
  const double kr = kCoefficients[space / 2][0], kb = kCoefficients[space / 2][1], kg = 1 - kr - kb;
  const bool limited = space % 2 == 1;
  // In limited range white has luma 219/255 + 16/255 = 235/255 and black 16/255. Unscaled chroma
  // runs from -0.5 to 0.5, so a scale of 224/255 around 128/255 spans 16/255 to 240/255.
  const double ys = limited ? 219.0 / 255 : 1, cs = limited ? 224.0 / 255 : 1;
  const double yo = limited ? 16.0 / 255 : 0, co = 128.0 / 255;
  // Y = Kr R + Kg G + Kb B; U = (B - Y) / (2 (1 - Kb)); V = (R - Y) / (2 (1 - Kr)).
  const double u = 1 / (2 * (1 - kb)), v = 1 / (2 * (1 - kr));
  const double rows[3][3] = {{kr, kg, kb}, {-kr * u, -kg * u, (1 - kb) * u}, {(1 - kr) * v, -kg * v, -kb * v}};
  const double scale[3] = {ys, cs, cs}, offset[3] = {yo, co, co};
  // Column 3 keeps the zero from memset in these rows, so alpha has no influence on Y, U or V.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[5 * r + c] = static_cast<float>(rows[r][c] * scale[r]);
    out[5 * r + 4] = static_cast<float>(offset[r]);
  }
  out[18] = 1;
}

void ReadPixelsYuvAsync(ReadbackContext& context, PlaneRecorder& recorder, const GpuImage* image,
                        int32_t yuv_color_space, bool read_alpha, const IntRect& rect, void* caller_context,
                        ReadbackCallback callback) {
  TRACE_EVENT2(kReadbackTraceCategory, "ReadPixelsYuvAsync", "width", rect.width64(), "height", rect.height64());
  if (image == nullptr || image->readback_forbidden) return callback(caller_context, nullptr);
  const ImageDescription& source = image->description;
  const bool valid = source.width >= 1 && source.width <= kMaxReadbackDimension && source.height >= 1 &&
                     source.height <= kMaxReadbackDimension && ValidColorInfo(source.color_info) &&
                     !rect.IsEmpty() && rect.width64() <= INT32_MAX && rect.height64() <= INT32_MAX &&
                     rect.left >= 0 && rect.top >= 0 && rect.right <= source.width && rect.bottom <= source.height;
  if (!valid) return callback(caller_context, nullptr);
  const int32_t w = rect.width(), h = rect.height();
  std::shared_ptr<GpuImage> luma = recorder.MakeSurface(w, h, false);
  std::shared_ptr<GpuImage> alpha = read_alpha ? recorder.MakeSurface(w, h, true) : nullptr;
  // The halves round down, so a rect one pixel wide or high asks for an empty chroma surface. The
  // CPU recorder answers that with null and the request ends without a result.
  std::shared_ptr<GpuImage> chroma_u = recorder.MakeSurface(w / 2, h / 2, false);
  std::shared_ptr<GpuImage> chroma_v = recorder.MakeSurface(w / 2, h / 2, false);
  if (!luma || !chroma_u || !chroma_v || (read_alpha && !alpha)) return callback(caller_context, nullptr);

  float yuv[20];
  GetRgbToYuvMatrix(yuv_color_space, yuv);
  const TransformMatrix full = MakeTranslateMatrix(static_cast<float>(-rect.left), static_cast<float>(-rect.top));
  TransformMatrix half = full;
  // For a rect at the origin, the centre (0.5, 0.5) of a chroma pixel maps back to image point (1,
  // 1), where bilinear sampling weighs four texels equally.
  AppendScaleToMatrix(&half, 0.5f, 0.5f);
  GpuImage* planes[3] = {luma.get(), chroma_u.get(), chroma_v.get()};
  for (int p = 0; p < 3; ++p) {
    // A draw takes its value from the first matrix row, so the row of each plane is moved to the
    // front: p = 1 copies elements 5 to 9.
    float row[20] = {};
    std::memcpy(row, yuv + 5 * p, 5 * sizeof(float));
    recorder.DrawPlane(*planes[p], *image, row, p == 0 ? full : half);
  }
  if (read_alpha) {
    // Alpha moves into the output's first (and alpha-only surface's only) channel.
    static constexpr float kAlphaMatrix[20] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    recorder.FillWithImage(*alpha, *image, kAlphaMatrix, full);
  }
  // The draws must reach the context ahead of the transfers below, or the copies would read
  // surfaces that are not drawn yet.
  if (!context.InsertRecording(recorder.Snap())) return callback(caller_context, nullptr);

  auto record = std::make_shared<CompletionRecord>();
  record->caller_context = caller_context;
  record->callback = callback;
  record->size = PackSize(w, h);
  record->manager = context.mapped_buffers();
  // FinishRead halves planes 1 and 2, so this order must match it. Alpha comes last, which lets a
  // request without it simply use a smaller plane_count.
  std::shared_ptr<GpuImage> surfaces[4] = {luma, chroma_u, chroma_v, alpha};
  record->plane_count = read_alpha ? 4 : 3;
  for (int i = 0; i < record->plane_count; ++i) {
    const GpuImage& surface = *surfaces[i];
    record->planes[i] = context.TransferPixels(
        surface, IntRect::FromSize(surface.description.width, surface.description.height),
        surface.description.color_info);
    // No completion action has been added yet, so the callback is called directly and the record
    // releases the buffers gathered so far.
    if (!record->planes[i].buffer) return callback(caller_context, nullptr);
  }
  SubmitCompletion(context, std::move(record), true);
}

// ---- The CPU context

const void* CpuTransferBuffer::Map() {
  if (map_fails_) return nullptr;
  mapped_ = true;
  return bytes_.data();
}

// The body runs before the members are destroyed, so the actions still find a live context, and
// each waiting caller gets its null result.
CpuReadbackContext::~CpuReadbackContext() { Submit(false); }

// Copies the pixels right away instead of on Submit, so later changes to the image do not show.
// Rows come out packed: a 10 x 4 rect of a 4-byte format has a 40-byte stride and 160 bytes,
// whatever the image's stride. The rect must lie inside the image, as the copy does no bounds
// check.
PlaneTransfer CpuReadbackContext::TransferPixels(const GpuImage& image, const IntRect& rect,
                                                 const ColorInfo& destination) {
  if (refuse_transfers_) return {};
  const int32_t bpp = BytesPerPixelForColorType(image.description.color_type());
  const uint64_t row_bytes = static_cast<uint64_t>(bpp) * static_cast<uint64_t>(rect.width());
  std::vector<uint8_t> bytes(row_bytes * static_cast<uint64_t>(rect.height()));
  for (int32_t y = 0; y < rect.height(); ++y) {
    const uint8_t* from = image.pixels.data() + static_cast<uint64_t>(rect.top + y) * image.row_bytes +
                          static_cast<uint64_t>(rect.left) * static_cast<uint64_t>(bpp);
    std::memcpy(bytes.data() + static_cast<uint64_t>(y) * row_bytes, from, row_bytes);
  }
  PlaneTransfer transfer;
  auto buffer = MakeRef<CpuTransferBuffer>(std::move(bytes));
  buffer->set_map_fails(fail_maps_);
  transfer.buffer = std::move(buffer);
  transfer.row_bytes = row_bytes;
  const ColorInfo& from = image.description.color_info;
  // Colour spaces are compared by pointer, so equal spaces held in two objects still get a
  // conversion.
  if (from.color_type != destination.color_type || from.alpha_type != destination.alpha_type ||
      from.color_space.get() != destination.color_space.get()) {
    transfer.conversion = MakeConvertingCopy(DescriptionOfSize(destination, rect.width(), rect.height()),
                                             DescriptionOfSize(from, rect.width(), rect.height()), row_bytes);
  }
  return transfer;
}

bool CpuReadbackContext::AddCompletionAction(base::SmallFunction<void(bool)> action) {
  if (refuse_actions_) return false;
  actions_.push_back(std::move(action));
  return true;
}

bool CpuReadbackContext::InsertRecording(std::unique_ptr<PlaneRecording> recording) { return recording != nullptr; }

void CpuReadbackContext::Submit(bool success) {
  // The list is swapped out first, so an action added from within a callback waits for the next
  // Submit and cannot disturb this loop.
  std::vector<base::SmallFunction<void(bool)>> actions;
  actions.swap(actions_);
  for (auto& action : actions) action(success);
}

namespace {

class CpuPlaneRecording : public PlaneRecording {};

// The colour of `image` at (x, y) in its pixel space, unpremultiplied, with bilinear filtering and
// the edges clamped.
void SampleBilinear(const GpuImage& image, float x, float y, float out[4]) {
  const ImageDescription& d = image.description;
  const int32_t bpp = BytesPerPixelForColorType(d.color_type());
  auto texel = [&](int32_t tx, int32_t ty, float rgba[4]) {
    tx = std::clamp(tx, 0, d.width - 1);
    ty = std::clamp(ty, 0, d.height - 1);
    const uint8_t* p = image.pixels.data() + static_cast<uint64_t>(ty) * image.row_bytes +
                       static_cast<uint64_t>(tx) * static_cast<uint64_t>(bpp);
    if (d.color_type() == kBgra8888ColorType) {
      rgba[0] = p[2] / 255.0f, rgba[1] = p[1] / 255.0f, rgba[2] = p[0] / 255.0f, rgba[3] = p[3] / 255.0f;
    } else {
      rgba[0] = p[0] / 255.0f, rgba[1] = p[1] / 255.0f, rgba[2] = p[2] / 255.0f, rgba[3] = p[3] / 255.0f;
    }
    if (d.alpha_type() == kOpaqueAlphaType || d.color_type() == kRgb888xColorType) rgba[3] = 1;
  };
  // Texel centres lie at half coordinates: x = 1 gives fx = 0.5, x0 = 0 and ax = 0.5, equal parts
  // of texels 0 and 1. Using floor instead of truncation keeps the weights between 0 and 1 for x
  // below 0.5 as well.
  const float fx = x - 0.5f, fy = y - 0.5f;
  const int32_t x0 = static_cast<int32_t>(std::floor(fx)), y0 = static_cast<int32_t>(std::floor(fy));
  const float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
  float c00[4], c10[4], c01[4], c11[4];
  texel(x0, y0, c00);
  texel(x0 + 1, y0, c10);
  texel(x0, y0 + 1, c01);
  texel(x0 + 1, y0 + 1, c11);
  for (int i = 0; i < 4; ++i)
    out[i] = (c00[i] * (1 - ax) + c10[i] * ax) * (1 - ay) + (c01[i] * (1 - ax) + c11[i] * ax) * ay;
  // Filtering works on premultiplied values and the division follows it. Zero alpha skips the
  // division, and min catches rounding that would lift a channel above 1.
  if (d.alpha_type() == kPremulAlphaType && out[3] > 0)
    for (int i = 0; i < 3; ++i) out[i] = std::min(1.0f, out[i] / out[3]);
}

void DrawThroughMatrix(GpuImage& surface, const GpuImage& image, const float matrix[20],
                       const TransformMatrix& transform) {
  TransformMatrix inverse;
  // A transform without an inverse leaves the surface at the zeros MakeSurface gave it.
  if (!InvertMatrix(transform, &inverse)) return;
  const ImageDescription& d = surface.description;
  for (int32_t y = 0; y < d.height; ++y) {
    for (int32_t x = 0; x < d.width; ++x) {
      // Walking the surface and mapping back to the image gives every surface pixel a value,
      // whatever the scale.
      const Point at = MapPointThroughMatrix(inverse, {static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f});
      float c[4];
      SampleBilinear(image, at.x, at.y, c);
      // Only the first matrix row is read. The surface has one byte a pixel, so x is the byte
      // offset, and a value of 0.5 is stored as lround(127.5) = 128.
      const float value = matrix[0] * c[0] + matrix[1] * c[1] + matrix[2] * c[2] + matrix[3] * c[3] + matrix[4];
      surface.pixels[static_cast<uint64_t>(y) * surface.row_bytes + static_cast<uint64_t>(x)] =
          static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
    }
  }
}

}  // namespace

std::shared_ptr<GpuImage> CpuPlaneRecorder::MakeSurface(int32_t width, int32_t height, bool alpha) {
  if (fail_surfaces_ || width <= 0 || height <= 0) return nullptr;
  auto surface = std::make_shared<GpuImage>();
  surface->description.color_info.color_type = alpha ? kAlpha8ColorType : kR8UnormColorType;
  surface->description.color_info.alpha_type = alpha ? kPremulAlphaType : kOpaqueAlphaType;
  surface->description.width = width;
  surface->description.height = height;
  surface->row_bytes = static_cast<uint64_t>(width);
  surface->pixels.assign(static_cast<uint64_t>(width) * static_cast<uint64_t>(height), 0);
  return surface;
}

void CpuPlaneRecorder::DrawPlane(GpuImage& surface, const GpuImage& image, const float matrix[20],
                                 const TransformMatrix& transform) {
  std::vector<float> row(matrix, matrix + 20);
  // The matrix is copied because the caller's array may be gone by the time of Snap. The surface
  // and the image are captured by reference and must live until then.
  draws_.push_back([&surface, &image, row, transform]() { DrawThroughMatrix(surface, image, row.data(), transform); });
}

void CpuPlaneRecorder::FillWithImage(GpuImage& surface, const GpuImage& image, const float matrix[20],
                                     const TransformMatrix& transform) {
  std::vector<float> row(matrix, matrix + 20);
  draws_.push_back([&surface, &image, row, transform]() { DrawThroughMatrix(surface, image, row.data(), transform); });
}

std::unique_ptr<PlaneRecording> CpuPlaneRecorder::Snap() {
  // The CPU runs the draws as they are snapped.
  std::vector<base::SmallFunction<void()>> draws;
  // Swapping empties the recorder, so a second Snap does not repeat these draws.
  draws.swap(draws_);
  for (auto& draw : draws) draw();
  return std::make_unique<CpuPlaneRecording>();
}

}  // namespace graphics::gpu
