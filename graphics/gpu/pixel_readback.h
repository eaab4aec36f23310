// Reading pixels of a GPU image back to memory without waiting: one plane in a requested format,
// or luma and chroma planes (chroma at half resolution) with alpha as an optional fourth. The
// callback runs exactly once per request: at once on a refusal, else when the GPU work completes.
// The back end's transfer, submission and mapping services sit behind ReadbackContext; the CPU
// context here runs them in memory.
#ifndef BRONTILE_GRAPHICS_GPU_PIXEL_READBACK_H_
#define BRONTILE_GRAPHICS_GPU_PIXEL_READBACK_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "base/functional/small_function.h"
#include "graphics/core/geometry.h"
#include "graphics/core/image_description.h"
#include "graphics/core/ref_counted.h"
#include "graphics/core/shared_bytes.h"
#include "graphics/core/transform_matrix.h"

namespace graphics::gpu {

// A buffer the GPU copies pixels into; mapping gives the CPU its bytes.
class TransferBuffer : public RefCountedObject {
 public:
  virtual const void* Map() = 0;  // null when mapping fails
  virtual void Unmap() = 0;
};

// Converts a plane's mapped pixels (source) into the caller's format (destination).
using PlaneConversion = base::SmallFunction<bool(void* destination, const void* source)>;

struct PlaneTransfer {
  RefPtr<TransferBuffer> buffer;
  uint64_t row_bytes = 0;
  PlaneConversion conversion;
};

// Keeps mapped buffers alive for the results that point into them.
class MappedBufferManager {
 public:
  explicit MappedBufferManager(bool setting = false) : setting_(setting) {}
  void Keep(RefPtr<TransferBuffer> buffer) { kept_.push_back(std::move(buffer)); }
  bool setting() const { return setting_; }
  size_t kept_count() const { return kept_.size(); }

 private:
  bool setting_;
  std::vector<RefPtr<TransferBuffer>> kept_;
};

struct ReadbackPlane {
  RefPtr<SharedBytes> bytes;      // converted data, or
  RefPtr<TransferBuffer> mapped;  // the still-mapped buffer `data` points into
  const void* data = nullptr;
  uint64_t row_bytes = 0;
};

struct ReadbackResult {
  absl::InlinedVector<ReadbackPlane, 8> planes;
  bool manager_setting = false;
};

using ReadbackCallback = void (*)(void* context, std::unique_ptr<ReadbackResult> result);

// A GPU image as read-back sees it.
struct GpuImage {
  ImageDescription description;
  uint8_t readback_forbidden = 0;
  // The CPU context's storage: rows of the description's colour type.
  std::vector<uint8_t> pixels;
  uint64_t row_bytes = 0;
};

// A recording of plane draws, inserted into the context before the planes are copied.
class PlaneRecording {
 public:
  virtual ~PlaneRecording() = default;
};

// Creates plane surfaces and records the draws of the YUV read-back.
class PlaneRecorder {
 public:
  virtual ~PlaneRecorder() = default;
  // A surface of one byte a pixel (alpha-only for the alpha plane), or null.
  virtual std::shared_ptr<GpuImage> MakeSurface(int32_t width, int32_t height, bool alpha) = 0;
  // Draws `image` into `surface` through the 4x5 colour matrix `matrix` (only the first row used
  // for the plane's value), placing image point p at `transform`(p).
  virtual void DrawPlane(GpuImage& surface, const GpuImage& image, const float matrix[20],
                         const TransformMatrix& transform) = 0;
  // Fills the whole surface with a paint whose shader is `image` under `transform`, through `matrix`.
  virtual void FillWithImage(GpuImage& surface, const GpuImage& image, const float matrix[20],
                             const TransformMatrix& transform) = 0;
  virtual std::unique_ptr<PlaneRecording> Snap() = 0;
};

class ReadbackContext {
 public:
  virtual ~ReadbackContext() = default;
  virtual bool CanReadBack(const GpuImage& image) const = 0;
  // Copies `rect` of `image` into a transfer buffer; a conversion when the formats differ.
  virtual PlaneTransfer TransferPixels(const GpuImage& image, const IntRect& rect, const ColorInfo& destination) = 0;
  // Runs `action`(success) when the current submission completes; false when refused.
  virtual bool AddCompletionAction(base::SmallFunction<void(bool)> action) = 0;
  virtual bool InsertRecording(std::unique_ptr<PlaneRecording> recording) = 0;
  virtual MappedBufferManager* mapped_buffers() = 0;
};

// The callable that converts with ConvertPixels from the source description and row bytes into the
// destination description at its minimal row bytes.
PlaneConversion MakeConvertingCopy(const ImageDescription& destination, const ImageDescription& source,
                                   uint64_t source_row_bytes);

void ReadPixelsAsync(ReadbackContext& context, const GpuImage* image, const ImageDescription& source,
                     const ColorInfo& destination, const IntRect& rect, void* caller_context,
                     ReadbackCallback callback);
void ReadPixelsYuvAsync(ReadbackContext& context, PlaneRecorder& recorder, const GpuImage* image,
                        int32_t yuv_color_space, bool read_alpha, const IntRect& rect, void* caller_context,
                        ReadbackCallback callback);

// The 4x5 matrix from RGBA to YUVA of a YUV colour space (the numbering of GetYuvToRgbMatrix).
void GetRgbToYuvMatrix(int32_t yuv_color_space, float out[20]);

inline constexpr int32_t kMaxReadbackDimension = (1 << 29) - 1;

// ---- The CPU context

class CpuTransferBuffer : public TransferBuffer {
 public:
  explicit CpuTransferBuffer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  const void* Map() override;
  void Unmap() override { mapped_ = false; }
  bool mapped() const { return mapped_; }
  void set_map_fails(bool fails) { map_fails_ = fails; }

 private:
  std::vector<uint8_t> bytes_;
  bool mapped_ = false;
  bool map_fails_ = false;
};

class CpuReadbackContext : public ReadbackContext {
 public:
  CpuReadbackContext() = default;
  // Pending actions run with failure.
  ~CpuReadbackContext() override;

  bool CanReadBack(const GpuImage& image) const override { return image.description.width > 0; }
  PlaneTransfer TransferPixels(const GpuImage& image, const IntRect& rect, const ColorInfo& destination) override;
  bool AddCompletionAction(base::SmallFunction<void(bool)> action) override;
  bool InsertRecording(std::unique_ptr<PlaneRecording> recording) override;
  MappedBufferManager* mapped_buffers() override { return &manager_; }

  // Completes the current submission: every pending action runs with `success`.
  void Submit(bool success = true);
  void set_refuse_actions(bool refuse) { refuse_actions_ = refuse; }
  void set_refuse_transfers(bool refuse) { refuse_transfers_ = refuse; }
  void set_fail_maps(bool fail) { fail_maps_ = fail; }
  size_t pending_actions() const { return actions_.size(); }

 private:
  std::vector<base::SmallFunction<void(bool)>> actions_;
  MappedBufferManager manager_;
  bool refuse_actions_ = false;
  bool refuse_transfers_ = false;
  bool fail_maps_ = false;
};

// Draws planes in memory: bilinear sampling of the image, the matrix's first row per pixel.
class CpuPlaneRecorder : public PlaneRecorder {
 public:
  std::shared_ptr<GpuImage> MakeSurface(int32_t width, int32_t height, bool alpha) override;
  void DrawPlane(GpuImage& surface, const GpuImage& image, const float matrix[20],
                 const TransformMatrix& transform) override;
  void FillWithImage(GpuImage& surface, const GpuImage& image, const float matrix[20],
                     const TransformMatrix& transform) override;
  std::unique_ptr<PlaneRecording> Snap() override;
  void set_fail_surfaces(bool fail) { fail_surfaces_ = fail; }

 private:
  std::vector<base::SmallFunction<void()>> draws_;
  bool fail_surfaces_ = false;
};

}  // namespace graphics::gpu

#endif  // BRONTILE_GRAPHICS_GPU_PIXEL_READBACK_H_
