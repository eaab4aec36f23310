/*
 * Converts bands of rows from CPU-side planar frames into mapped pool buffers, and describes those
 * buffers to a memory dump. CopyRowsToGpuBuffer checks its arguments, then indexes kCopies by
 * output format; the adapters there pick destination buffers out of FrameResources and call a
 * worker that drives libyuv. The workers write nothing when a plane they need has no memory, and
 * the done closure still runs. MakeCopyRowsStep, BindCopyRowsStep and RunCopyRowsStep package the
 * same call for later. A step holds a reference to its source frame but only a raw pointer to the
 * resources, which must outlive it.
 */
#include "media/frames/gpu_frame_copy.h"

#include <libyuv.h>

#include <chrono>
#include <string>
#include <utility>

#include "base/logging.h"
#include "media/base/media_trace.h"
#include "media/frames/video_frame_layout.h"

namespace media {
namespace {

// Runs the closure when the step leaves, whichever way.
class ClosureOnExit {
 public:
  explicit ClosureOnExit(base::OnceClosure closure) : closure_(std::move(closure)) {}
  // An empty closure is skipped, so a step may be made without one.
  ~ClosureOnExit() {
    if (closure_) std::move(closure_).Run();
  }
  ClosureOnExit(const ClosureOnExit&) = delete;
  ClosureOnExit& operator=(const ClosureOnExit&) = delete;

 private:
  base::OnceClosure closure_;
};

// A complete media trace event around one conversion, with the row width and the row count.
class ConversionTrace {
 public:
  // The category is sampled once, so a conversion that starts with tracing off emits nothing even
  // if tracing is switched on midway, and `begin_` is then never read. `name` is kept as a bare
  // pointer and must outlive this object, as the string literals passed in this file do.
  ConversionTrace(const char* name, int32_t width, int32_t rows)
      : name_(name), width_(width), rows_(rows), on_(IsMediaTraceCategoryOn()) {
    if (on_) begin_ = std::chrono::steady_clock::now();
  }
  ~ConversionTrace() {
    if (!on_) return;
    // Named locals keep both texts alive until the event has been emitted.
    const std::string width = std::to_string(width_);
    const std::string rows = std::to_string(rows_);
    MediaTraceEvent event{MediaTracePhase::kComplete, name_, 0, "width", width};
    event.arg2_name = "rows";
    event.arg2_value = rows;
    event.duration_us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - begin_)
                            .count();
    EmitMediaTraceEvent(event);
  }

 private:
  const char* name_;
  int32_t width_;
  int32_t rows_;
  bool on_;
  std::chrono::steady_clock::time_point begin_;
};

// Formats not listed count as 8 bits, which makes CopySeparatePlane copy them byte for byte. A new
// high-depth format has to be added here, or its 16-bit samples would be handled as single bytes.
int32_t FormatBitDepth(int32_t format) {
  switch (format) {
    case kPixelFormatYUV420P9:
    case kPixelFormatYUV422P9:
    case kPixelFormatYUV444P9:
      return 9;
    case kPixelFormatYUV420P10:
    case kPixelFormatYUV422P10:
    case kPixelFormatYUV444P10:
    case kPixelFormatYUV420AP10:
    case kPixelFormatYUV422AP10:
    case kPixelFormatYUV444AP10:
      return 10;
    case kPixelFormatYUV420P12:
    case kPixelFormatYUV422P12:
    case kPixelFormatYUV444P12:
      return 12;
    case kPixelFormatY16:
    case kPixelFormatP016LE:
      return 16;
    default:
      return 8;
  }
}

// The band of one plane: source rows from `first_row` of the frame (halved for 4:2:0 chroma).
struct Band {
  int32_t first = 0;
  int32_t rows = 0;
};
// Rows 0 to 4 (first 0, count 5) give chroma rows 0 to 2. An odd boundary makes neighbouring bands
// share a row: rows 0 to 2 give chroma 0 and 1, and rows 3 and 4 give chroma 1 and 2, so chroma
// row 1 is copied twice rather than missed.
Band ChromaBand(int32_t first_row, int32_t row_count) {
  // Odd bands round up, so that the last chroma row of an odd height is copied.
  return {first_row / 2, (first_row + row_count + 1) / 2 - first_row / 2};
}

// The offset is computed in ptrdiff_t because it can pass the int32_t range: row 40000 at a stride
// of 65536 starts at byte 2621440000. A plane without data stays null, so callers test the result
// instead of the plane.
const uint8_t* SourceRow(const VideoFrame& frame, int plane, int32_t row) {
  const uint8_t* data = frame.data(plane);
  return data == nullptr ? nullptr : data + static_cast<ptrdiff_t>(row) * frame.stride(plane);
}

// A missing buffer and an unmapped plane both come back as null, which lets the workers cover the
// two cases with one test.
uint8_t* DestinationRow(PoolGpuBuffer* buffer, size_t plane, int32_t row) {
  if (buffer == nullptr) return nullptr;
  uint8_t* memory = buffer->PlaneMemory(plane);
  return memory == nullptr
             ? nullptr
             : memory + static_cast<ptrdiff_t>(row) * buffer->PlaneStride(plane);
}

// The matrix of a colour class; the mirrored constants give blue in the high bits when U and V
// are passed the other way round.
// Rows `first_row` of the luma and `first_row / 2` of the two chroma planes of a 4:2:0 source.
struct SourceRows420 {
  // Halving rounds down, so a band from row 6 starts at chroma row 3. Bands should start on even
  // rows: from row 5 the chroma starts at row 2, and libyuv would pair luma rows 5 and 6 with it
  // although row 6 belongs to chroma row 3.
  SourceRows420(const VideoFrame& source, int32_t first_row)
      : y(SourceRow(source, 0, first_row)),
        u(SourceRow(source, 1, first_row / 2)),
        v(SourceRow(source, 2, first_row / 2)) {}
  bool mapped() const { return y != nullptr && u != nullptr && v != nullptr; }
  // The 16-bit views are for sources whose samples fill two bytes. Frame strides stay in bytes, so
  // callers halve them for libyuv functions that count in 16-bit elements.
  const uint16_t* y16() const { return reinterpret_cast<const uint16_t*>(y); }
  const uint16_t* u16() const { return reinterpret_cast<const uint16_t*>(u); }
  const uint16_t* v16() const { return reinterpret_cast<const uint16_t*>(v); }

  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
};

const libyuv::YuvConstants* MatrixOfClass(int32_t color_class, bool mirrored) {
  if (color_class == 5) return mirrored ? &libyuv::kYvu2020Constants : &libyuv::kYuv2020Constants;
  if (color_class == 1) return mirrored ? &libyuv::kYvuI601Constants : &libyuv::kYuvI601Constants;
  return mirrored ? &libyuv::kYvuH709Constants : &libyuv::kYuvH709Constants;
}

// Fills one plane per call, so each plane needs its own step. The plane's vertical subsampling
// decides whether the band is used as given or halved, which lets chroma with full vertical
// resolution keep all its rows.
void CopySeparatePlane(size_t plane, int32_t first_row, int32_t row_count, int32_t coded_width,
                       const VideoFrame& source, FrameResources* resources) {
  const int p = static_cast<int>(plane);
  const bool full = VideoPlaneSubsampling(source.format(), p).vertical == 1;
  const Band band = full ? Band{first_row, row_count} : ChromaBand(first_row, row_count);
  const int32_t columns = PlaneColumns(source.format(), p, MediaSize{coded_width, 1});
  PoolGpuBuffer* buffer = resources->planes[plane].buffer.get();
  // In this layout every plane has a buffer to itself, hence plane 0 of that buffer whatever
  // `plane` is.
  uint8_t* destination = DestinationRow(buffer, 0, full ? first_row : band.first);
  const uint8_t* from = SourceRow(source, p, band.first);
  if (destination == nullptr || from == nullptr) return;
  ConversionTrace trace("CopyRowsToGpuBuffer plane", columns, band.rows);
  const int32_t bit_depth = FormatBitDepth(source.format());
  if (bit_depth == 8) {
    libyuv::CopyPlane(from, source.stride(p), destination, buffer->PlaneStride(0), columns,
                      band.rows);
    return;
  }
  // libyuv multiplies each sample by the scale and drops the low 16 bits. For 10-bit input the
  // scale is 65536 >> 2 = 16384, so 1023 becomes 255; for 16-bit input it is 256, so 65535 also
  // becomes 255.
  libyuv::Convert16To8Plane(reinterpret_cast<const uint16_t*>(from), source.stride(p) / 2,
                            destination, buffer->PlaneStride(0), 65536 >> (bit_depth - 8),
                            columns, band.rows);
}

// The two-plane 4:2:0 cases: luma into `luma`'s plane `luma_plane`, chroma interleaved into
// `chroma`'s plane `chroma_plane`.
void CopyToNv12(int32_t first_row, int32_t row_count, int32_t coded_width,
                const VideoFrame& source, PoolGpuBuffer* luma, size_t luma_plane,
                PoolGpuBuffer* chroma, size_t chroma_plane) {
  // Sizes are taken for the band rather than the whole frame, and in NV12 terms, since the
  // destination layout is what gets filled.
  const MediaSize band_size{coded_width, row_count};
  const int32_t luma_rows = PlaneRows(kPixelFormatNV12, 0, band_size);
  const int32_t luma_bytes =
      PlaneColumns(kPixelFormatNV12, 0, band_size) * VideoPlaneBytesPerElement(kPixelFormatNV12, 0);
  const int32_t chroma_rows = PlaneRows(kPixelFormatNV12, 1, band_size);
  // MergeUVPlane takes its width in U/V pairs, so this is not multiplied by the element size as
  // the luma width is.
  const int32_t chroma_pairs = PlaneColumns(kPixelFormatNV12, 1, band_size);
  uint8_t* y = DestinationRow(luma, luma_plane, first_row);
  uint8_t* uv = DestinationRow(chroma, chroma_plane, first_row / 2);
  const SourceRows420 src(source, first_row);
  // Both destinations and all three source planes are checked before the first write, so luma is
  // never replaced while its chroma is left behind.
  if (y == nullptr || uv == nullptr || !src.mapped()) return;
  ConversionTrace trace("CopyRowsToGpuBuffer NV12", coded_width, row_count);
  libyuv::CopyPlane(src.y, source.stride(0), y, luma->PlaneStride(luma_plane), luma_bytes,
                    luma_rows);
  libyuv::MergeUVPlane(src.u, source.stride(1), src.v, source.stride(2), uv,
                       chroma->PlaneStride(chroma_plane), chroma_pairs, chroma_rows);
}

void CopyToP010(int32_t first_row, int32_t row_count, int32_t coded_width,
                const VideoFrame& source, PoolGpuBuffer* buffer) {
  uint8_t* y = DestinationRow(buffer, 0, first_row);
  uint8_t* uv = DestinationRow(buffer, 1, first_row / 2);
  const SourceRows420 src(source, first_row);
  if (y == nullptr || uv == nullptr || !src.mapped()) return;
  ConversionTrace trace("CopyRowsToGpuBuffer P010", coded_width, row_count);
  // P010 keeps its 10 bits at the top of each 16-bit word, so a sample of 1023 is stored as 1023
  // << 6 = 65472. Every stride is halved, the destination's too, because this function counts in
  // 16-bit elements on both sides.
  libyuv::I010ToP010(src.y16(), source.stride(0) / 2, src.u16(), source.stride(1) / 2, src.v16(),
                     source.stride(2) / 2,
                     reinterpret_cast<uint16_t*>(y), buffer->PlaneStride(0) / 2,
                     reinterpret_cast<uint16_t*>(uv), buffer->PlaneStride(1) / 2, coded_width,
                     row_count);
}

void CopyToRgb10(bool red_high, int32_t first_row, int32_t row_count, int32_t coded_width,
                 const VideoFrame& source, PoolGpuBuffer* buffer) {
  uint8_t* rgb = DestinationRow(buffer, 0, first_row);
  const SourceRows420 src(source, first_row);
  if (rgb == nullptr || !src.mapped()) return;
  ConversionTrace trace("CopyRowsToGpuBuffer RGB10", coded_width, row_count);
  const int32_t color_class = FrameColorClass(source);
  const uint16_t* y16 = src.y16();
  const uint16_t* u16 = src.u16();
  const uint16_t* v16 = src.v16();
  if (red_high) {
    // AR30 is written through a byte pointer, so the destination stride stays in bytes while the
    // source strides are halved.
    libyuv::I010ToAR30Matrix(y16, source.stride(0) / 2, u16, source.stride(1) / 2, v16,
                             source.stride(2) / 2, rgb, buffer->PlaneStride(0),
                             MatrixOfClass(color_class, false), coded_width, row_count);
  } else {
    // The same routine yields the blue-high layout when V is passed in U's place together with the
    // mirrored constants. The two changes belong together; making only one of them gives wrong
    // colours.
    libyuv::I010ToAR30Matrix(y16, source.stride(0) / 2, v16, source.stride(2) / 2, u16,
                             source.stride(1) / 2, rgb, buffer->PlaneStride(0),
                             MatrixOfClass(color_class, true), coded_width, row_count);
  }
}

void CopyToRgba(bool rgba, int32_t first_row, int32_t row_count, int32_t coded_width,
                const VideoFrame& source, PoolGpuBuffer* buffer) {
  uint8_t* out = DestinationRow(buffer, 0, first_row);
  const SourceRows420 src(source, first_row);
  // Alpha has full vertical resolution, so its row is not halved. If plane 3 has no data, the
  // buffer is left untouched.
  const uint8_t* src_a = SourceRow(source, 3, first_row);
  if (out == nullptr || !src.mapped() || src_a == nullptr) return;
  ConversionTrace trace("CopyRowsToGpuBuffer RGBA", coded_width, row_count);
  // Colour values premultiplied by alpha (libyuv's attenuation); bytes R G B A or B G R A.
  auto convert = rgba ? &libyuv::I420AlphaToABGR : &libyuv::I420AlphaToARGB;
  convert(src.y, source.stride(0), src.u, source.stride(1), src.v, source.stride(2), src_a,
          source.stride(3), out, buffer->PlaneStride(0), coded_width, row_count, 1);
}

using CopyFunction = void (*)(int32_t output_format, size_t plane, int32_t first_row,
                              int32_t row_count, int32_t coded_width, const VideoFrame& source,
                              FrameResources* resources);

// Fills slot 0, so that format codes can index the table without an offset.
void CopyUndefined(int32_t, size_t, int32_t, int32_t, int32_t, const VideoFrame&,
                   FrameResources*) {
  base::ReportNotReached();
}

void CopyI420(int32_t, size_t plane, int32_t first_row, int32_t row_count, int32_t coded_width,
              const VideoFrame& source, FrameResources* resources) {
  CopySeparatePlane(plane, first_row, row_count, coded_width, source, resources);
}

// One step writes both planes of the buffer, so the band needs no second step for chroma.
void CopyNv12Single(int32_t, size_t plane, int32_t first_row, int32_t row_count,
                    int32_t coded_width, const VideoFrame& source, FrameResources* resources) {
  PoolGpuBuffer* buffer = resources->planes[plane].buffer.get();
  CopyToNv12(first_row, row_count, coded_width, source, buffer, 0, buffer, 1);
}

// Luma goes to the buffer of `plane` and chroma to resource 1, each at that buffer's own plane 0.
// One step writes both, so it is meant to be made with `plane` 0.
void CopyNv12Dual(int32_t, size_t plane, int32_t first_row, int32_t row_count,
                  int32_t coded_width, const VideoFrame& source, FrameResources* resources) {
  CopyToNv12(first_row, row_count, coded_width, source, resources->planes[plane].buffer.get(), 0,
             resources->planes[1].buffer.get(), 0);
}

// Serves two table slots. Any format other than XR30 is treated as blue-high, so another format
// cannot share this function without changing the test.
void CopyRgb10(int32_t output_format, size_t plane, int32_t first_row, int32_t row_count,
               int32_t coded_width, const VideoFrame& source, FrameResources* resources) {
  CopyToRgb10(output_format == kPoolOutputXR30, first_row, row_count, coded_width, source,
              resources->planes[plane].buffer.get());
}

void CopyRgba(int32_t output_format, size_t plane, int32_t first_row, int32_t row_count,
              int32_t coded_width, const VideoFrame& source, FrameResources* resources) {
  CopyToRgba(output_format == kPoolOutputRGBA, first_row, row_count, coded_width, source,
             resources->planes[plane].buffer.get());
}

void CopyP010(int32_t, size_t plane, int32_t first_row, int32_t row_count, int32_t coded_width,
              const VideoFrame& source, FrameResources* resources) {
  CopyToP010(first_row, row_count, coded_width, source, resources->planes[plane].buffer.get());
}

// The order must follow the FramePoolOutputFormat values. If the count grows without a new entry
// here, the extra slot is a null pointer that CopyRowsToGpuBuffer would call.
constexpr CopyFunction kCopies[kPoolOutputFormatCount] = {
    CopyUndefined, CopyI420, CopyNv12Single, CopyNv12Dual, CopyRgb10,
    CopyRgb10,     CopyRgba, CopyRgba,       CopyP010,
};

}  // namespace

// Works out the whole layout first and allocates last, so a size that is rejected never costs any
// memory. Each early return also frees the half-built object.
std::unique_ptr<MemfdPoolGpuBuffer> MemfdPoolGpuBuffer::Create(uint64_t id,
                                                               gpu::ipc::BufferSize size,
                                                               uint8_t format) {
  if (size.width <= 0 || size.height <= 0) return nullptr;
  const uint32_t planes = gpu::ipc::FormatPlaneCount(format);
  if (planes == 0) return nullptr;
  std::unique_ptr<MemfdPoolGpuBuffer> buffer(new MemfdPoolGpuBuffer(id, size, format));
  uint64_t total = 0;
  for (uint32_t plane = 0; plane < planes; ++plane) {
    uint64_t row = 0;
    uint64_t bytes = 0;
    // Strides are handed out as int32_t, so a row longer than 0x7FFFFFFF bytes is refused before
    // the narrowing cast below.
    if (!gpu::ipc::FormatRowBytesChecked(size.width, format, plane, &row) ||
        !gpu::ipc::FormatPlaneBytesChecked(size, format, plane, &bytes) || row > 0x7FFFFFFFu) {
      return nullptr;
    }
    // The running total is the plane's offset before its own bytes are added: planes of 100 and 50
    // bytes get offsets 0 and 100 and a total of 150.
    buffer->offsets_[plane] = total;
    buffer->strides_[plane] = static_cast<int32_t>(row);
    if (__builtin_add_overflow(total, bytes, &total)) return nullptr;
  }
  if (total == 0 || total > 0x7FFFFFFFu) return nullptr;
  buffer->memory_ = gpu::client::TransferBufferRef::CreateShared(static_cast<uint32_t>(total));
  if (!buffer->memory_) return nullptr;
  return buffer;
}

// The bound is the format's own plane count. Offsets of planes the format lacks stay 0, so without
// this test they would alias plane 0.
uint8_t* MemfdPoolGpuBuffer::PlaneMemory(size_t plane) {
  if (unmapped_ || plane >= gpu::ipc::FormatPlaneCount(format_) || !memory_) return nullptr;
  return memory_.memory() + offsets_[plane];
}

// Bounded by the array rather than the format; a plane the format lacks still has its initial
// stride of 0.
int32_t MemfdPoolGpuBuffer::PlaneStride(size_t plane) const {
  return plane < strides_.size() ? strides_[plane] : 0;
}

void MemfdPoolGpuBuffer::AddOwnershipToDump(tracing::memory::ProcessDumpRecord* dump,
                                            uint64_t owner_guid, int32_t importance) const {
  dump->AddOwnershipEdge(
      owner_guid, gpu::client::TransferBufferDumpGuid(memory_, static_cast<int32_t>(id())),
      importance);
}

void CopyRowsToGpuBuffer(int32_t output_format, size_t plane, int32_t first_row,
                         int32_t row_count, int32_t coded_width, const VideoFrame& source,
                         FrameResources* resources, base::OnceClosure done) {
  // Declared ahead of the checks so that their early returns run the closure as well. After a copy
  // it runs last, when the conversion and its trace event are finished. It carries no result, so
  // it does not tell whether rows were written.
  ClosureOnExit on_exit(std::move(done));
  if (output_format < 0 || output_format >= kPoolOutputFormatCount) return;
  // Only the signs of the row values are tested; the caller must keep the band inside both the
  // frame and the destination buffer.
  if (plane >= static_cast<size_t>(kMaxVideoPlanes) || first_row < 0 || row_count <= 0 ||
      coded_width <= 0) {
    return;
  }
  kCopies[output_format](output_format, plane, first_row, row_count, coded_width, source,
                         resources);
}

// Nothing is validated here; bad values show up only when the step runs, where they turn it into a
// bare run of `done`.
std::unique_ptr<CopyRowsStep> MakeCopyRowsStep(int32_t output_format, size_t plane,
                                               int32_t first_row, int32_t row_count,
                                               int32_t coded_width, VideoFrameRef source,
                                               FrameResources* resources, base::OnceClosure done) {
  auto step = std::make_unique<CopyRowsStep>();
  step->function = &CopyRowsToGpuBuffer;
  step->output_format = output_format;
  step->plane = plane;
  step->first_row = first_row;
  step->row_count = row_count;
  step->coded_width = coded_width;
  step->source = std::move(source);
  step->resources = resources;
  step->done = std::move(done);
  return step;
}

void RunCopyRowsStep(CopyRowsStep* step) {
  // Moving the closure out first leaves the step without one, so destroying the step later cannot
  // affect it.
  base::OnceClosure done = std::move(step->done);
  // The frame is dereferenced in the call below, so an empty reference has to stop here.
  CHECK(step->source) << "a copy step without its source frame";
  step->function(step->output_format, step->plane, step->first_row, step->row_count,
                 step->coded_width, *step->source, step->resources, std::move(done));
}

void DestroyCopyRowsStep(std::unique_ptr<CopyRowsStep> step) { step.reset(); }

// The closure owns the step. A run destroys the step in the same call, so the source reference is
// dropped only after `done` has run. If the closure is discarded without being run, the step is
// freed and `done` does not run.
base::OnceClosure BindCopyRowsStep(std::unique_ptr<CopyRowsStep> step) {
  return base::BindOnce(
      [](std::unique_ptr<CopyRowsStep> bound) {
        RunCopyRowsStep(bound.get());
        DestroyCopyRowsStep(std::move(bound));
      },
      std::move(step));
}

// Empty pool slots and planes without a buffer are skipped. No lock is taken here, so the pool
// must not change during the walk.
bool ReportFramePoolMemory(const std::vector<std::unique_ptr<FrameResources>>& pool,
                           tracing::memory::ProcessDumpRecord* dump) {
  for (const auto& resources : pool) {
    if (!resources) continue;
    for (const FramePlaneResource& plane : resources->planes) {
      if (!plane.buffer) continue;
      tracing::memory::AllocatorDumpRecord* record =
          dump->CreateAllocatorDump("gpu/frame_pool/buffer_" + std::to_string(plane.buffer->id()));
      const uint64_t bytes =
          gpu::ipc::FormatBufferBytes(plane.plane_size, plane.buffer->BufferFormat());
      record->AddScalar(tracing::memory::kEntrySize, tracing::memory::kUnitsBytes, bytes);
      // Usage is tracked per FrameResources, so its buffers turn free together: a 4096-byte buffer
      // reports 4096 free while idle and 0 while in use.
      record->AddScalar("free_size", tracing::memory::kUnitsBytes, resources->in_use ? 0 : bytes);
      // The edge ties this dump entry to the buffer's underlying memory, which lets the dump
      // attribute memory reported in both places to one owner.
      plane.buffer->AddOwnershipToDump(dump, record->guid, 2);
    }
  }
  return true;
}

// Full range gives the even number of each pair and any other range the odd one, so BT.709 yields
// 2 or 3.
int32_t FrameColorClass(const VideoFrame& frame) {
  const VideoColorSpace& space = frame.color_space();
  const bool full = space.range == ColorRangeId::kFull;
  switch (space.matrix) {
    case ColorMatrixId::kBt470BG:
    case ColorMatrixId::kSmpte170M:
      return full ? 0 : 1;
    case ColorMatrixId::kBt709:
      return full ? 2 : 3;
    case ColorMatrixId::kBt2020Ncl:
      return full ? 4 : 5;
    // The range is ignored for other matrices: even a full-range frame gets 3 here.
    default:
      return 3;
  }
}

}  // namespace media
