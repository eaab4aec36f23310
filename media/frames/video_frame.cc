/*
 * Turns memory, textures or GPU memory buffers into VideoFrame objects and takes them apart again.
 * A factory checks its arguments first and returns null on a bad one, then builds the frame with
 * the shared constructor and, as a friend, fills in the storage fields it serves. Wrappers copy
 * plane pointers and descriptive fields but leave textures, release callback and buffer with the
 * frame they hold, so helpers walk to the innermost frame to find them. One mutex guards the
 * release token and another the observer list; the other fields have no lock, so they need setting
 * before a frame is shared between threads. The destructor ties it together by handing resources
 * back in a fixed order.
 */
#include "media/frames/video_frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "absl/strings/str_format.h"
#include "base/logging.h"

namespace media {
namespace {

// Relaxed ordering is enough because ids only have to differ; no other data is published through
// the counter. Ids start at 1, and a wrapper takes its own id rather than that of the frame it
// wraps.
std::atomic<uint64_t> g_next_unique_id{1};

// Intersects the rect with the picture. For a 12x8 picture, {-4, 2, 20, 10} has edges 0, 2,
// min(16, 12) and min(12, 8), which gives {0, 2, 12, 6}. A rect with no overlap becomes a default
// MediaRect and loses its position.
MediaRect ClipToCodedSize(const MediaRect& rect, MediaSize coded_size) {
  int64_t left = std::max<int64_t>(rect.x, 0);
  int64_t top = std::max<int64_t>(rect.y, 0);
  // The sum is done in 64 bits because x + width may exceed the int32 range. After clipping, the
  // edges lie between 0 and the coded size, so the casts below lose nothing.
  int64_t right = std::min<int64_t>(int64_t{rect.x} + rect.width, coded_size.width);
  int64_t bottom = std::min<int64_t>(int64_t{rect.y} + rect.height, coded_size.height);
  if (right <= left || bottom <= top) return {};
  return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
          static_cast<int32_t>(bottom - top)};
}

// The two-argument release callback around a texture owner's one-argument one: the owner hears
// the token, then the GPU memory buffer goes.
VideoFrameReleaseCallback WrapReleaseCallback(TextureReleaseCallback callback) {
  // An empty callback has to stay empty: the destructor tests release_callback_, and a wrapper
  // bound around nothing would look set and then run an empty inner callback.
  if (!callback) return {};
  return base::BindOnce(
      [](TextureReleaseCallback inner, const GpuSyncToken& token,
         std::unique_ptr<GpuMemoryBuffer> buffer) {
        // The owner is told while the buffer still exists; resetting first would destroy the
        // buffer before the owner has the token.
        std::move(inner).Run(token);
        buffer.reset();
      },
      std::move(callback));
}

// The list of formats that WrapTexturesInVideoFrame accepts. A new format is refused there until
// it is added here, even if a layout can be made for it.
bool IsTextureFormat(int32_t format) {
  switch (format) {
    case 1: case 2: case 6: case 10: case 11: case 27: case 28: case 29: case 30: case 31:
    case 32: case 33: case 39:
      return true;
    default:
      return false;
  }
}

// An extra condition for texture frames on top of IsValidFrameGeometry; the memory and buffer
// factories do not ask for it. It looks at the visible rect as passed in, before the constructor
// clips it.
bool HasNonZeroSizes(MediaSize coded, const MediaRect& visible, MediaSize natural) {
  return coded.width != 0 && coded.height != 0 && visible.width != 0 && visible.height != 0 &&
         natural.width != 0 && natural.height != 0;
}

}  // namespace

// Takes a plain integer so that a value outside the enum still prints, as "invalid". The views
// point at string literals and so never dangle.
std::string_view VideoFrameStorageToString(int32_t storage) {
  switch (storage) {
    case kStorageUnknown: return "unknown";
    case kStorageGpuTextures: return "gpu textures";
    case kStorageUnownedMemory: return "unowned memory";
    case kStorageOwnedMemory: return "owned memory";
    case kStorageSharedMemory: return "shared memory";
    case kStorageDmabufs: return "dmabufs";
    case kStorageGpuMemoryBuffer: return "gpu memory buffer";
    default: return "invalid";
  }
}

// A GPU memory buffer is left out because its planes have no addresses until it is mapped. The
// view made by MapGpuMemoryBufferFrame has unowned-memory storage and therefore passes.
bool IsMappableVideoFrameStorage(int32_t storage) {
  return storage == kStorageUnownedMemory || storage == kStorageOwnedMemory ||
         storage == kStorageSharedMemory;
}

// The block comes from std::aligned_alloc in CreateVideoFrame, which pairs with std::free; the
// default delete would be undefined behaviour.
void VideoFrame::AlignedFree::operator()(uint8_t* block) const { std::free(block); }

// Sets only what every kind of frame shares. Plane pointers, textures, buffer and callback stay
// empty until the calling factory fills them in.
VideoFrame::VideoFrame(const VideoFrameLayout& layout, int32_t storage_type,
                       const MediaRect& visible_rect, MediaSize natural_size, int64_t timestamp_us)
    : layout_(layout),
      storage_type_(storage_type),
      visible_rect_(ClipToCodedSize(visible_rect, layout.coded_size)),
      natural_size_(natural_size),
      timestamp_us_(timestamp_us),
      unique_id_(g_next_unique_id.fetch_add(1, std::memory_order_relaxed)) {}

// Owned and shared memory are members and are freed after this body ends, so plane pointers into
// them still work in the release callback and the observers.
VideoFrame::~VideoFrame() {
  // 1. The release callback hears the latest token and gets the GPU memory buffer.
  if (release_callback_) {
    // The token is copied out under the lock and the callback runs after the lock is released, so
    // the callback can take its time or reach other frames without holding it.
    GpuSyncToken token;
    {
      std::lock_guard<std::mutex> lock(release_token_lock_);
      token = release_token_;
    }
    // Moving the buffer out leaves the member null, so the reset further down has something to
    // destroy only when no release callback was set.
    std::unique_ptr<GpuMemoryBuffer> buffer = std::move(gpu_memory_buffer_);
    VideoFrameReleaseCallback callback = std::move(release_callback_);
    std::move(callback).Run(token, std::move(buffer));
  }
  // 2. The observers run outside their lock, so one may touch the frame's other state.
  std::vector<base::OnceClosure> observers;
  {
    // Swapping the list out keeps the lock short and lets an observer call back into code that
    // takes observer_lock_ without deadlock.
    std::lock_guard<std::mutex> lock(observer_lock_);
    observers.swap(destruction_observers_);
  }
  // Observers run in the order they were added. Clearing the list afterwards drops whatever the
  // closures still hold before the wrapped frame is let go.
  for (base::OnceClosure& observer : observers) std::move(observer).Run();
  observers.clear();
  // 3. The rest goes with the members; the wrapped frame may go with its last reference here.
  gpu_memory_buffer_.reset();
  wrapped_frame_.reset();
}

// The CHECK covers the array bound only. A plane within the bound that the frame does not hold in
// memory gives null, so callers test the result.
const uint8_t* VideoFrame::data(int plane) const {
  CHECK(plane >= 0 && plane < kMaxVideoPlanes);
  return data_[plane];
}

uint8_t* VideoFrame::writable_data(int plane) {
  CHECK(plane >= 0 && plane < kMaxVideoPlanes);
  return data_[plane];
}

// Answers from the layout and not from the plane pointers. The layout may list fewer planes than
// kMaxVideoPlanes, hence the second test, which yields 0 rather than reading past the vector.
int32_t VideoFrame::stride(int plane) const {
  CHECK(plane >= 0 && plane < kMaxVideoPlanes);
  return static_cast<size_t>(plane) < layout_.planes.size() ? layout_.planes[plane].stride : 0;
}

// Adds the visible origin to the plane start, scaled to the plane's subsampling. With an origin of
// (10, 6), a chroma plane of I420 starts 3 rows down and 5 bytes in.
const uint8_t* VideoFrame::visible_data(int plane) const {
  const uint8_t* base = data(plane);
  if (!base) return nullptr;
  PlaneSubsampling s = VideoPlaneSubsampling(format(), plane);
  int64_t row = visible_rect_.y / s.vertical;
  // Divides before multiplying so that the offset lands on the start of an element. For x = 11 in
  // interleaved NV12 chroma, 11 / 2 * 2 gives byte 10, the U of a pair; multiplying first would
  // give 11, the V.
  int64_t column = visible_rect_.x / s.horizontal * VideoPlaneBytesPerElement(format(), plane);
  return base + row * stride(plane) + column;
}

uint8_t* VideoFrame::writable_visible_data(int plane) {
  // Casting to const selects the const overload's arithmetic; the planes are stored as non-const
  // pointers, so casting the result back restores what data_ holds.
  return const_cast<uint8_t*>(static_cast<const VideoFrame*>(this)->visible_data(plane));
}

// Stores the texture holders and the callback but no plane pointers, so data() is null for the
// planes of this frame. A null return drops the callback without running it, leaving the textures
// with the caller.
VideoFrameRef WrapTexturesInVideoFrame(int32_t format, const std::array<TextureHolder, 4>& textures,
                                       TextureReleaseCallback release_callback, MediaSize coded_size,
                                       const MediaRect& visible_rect, MediaSize natural_size,
                                       int64_t timestamp_us) {
  if (!IsTextureFormat(format)) return nullptr;
  if (!IsValidFrameGeometry(coded_size, visible_rect, natural_size)) return nullptr;
  if (!HasNonZeroSizes(coded_size, visible_rect, natural_size)) return nullptr;
  std::optional<VideoFrameLayout> layout = CreateVideoFrameLayout(format, coded_size);
  if (!layout) return nullptr;
  VideoFrameRef frame(
      new VideoFrame(*layout, kStorageGpuTextures, visible_rect, natural_size, timestamp_us));
  frame->textures_ = textures;
  frame->release_callback_ = WrapReleaseCallback(std::move(release_callback));
  return frame;
}

// Computes offsets for tightly packed planes, then leaves the checks on geometry, pointer and
// buffer size to WrapExternalDataWithLayout.
VideoFrameRef WrapExternalDataInVideoFrame(int32_t format, MediaSize coded_size,
                                           const MediaRect& visible_rect, MediaSize natural_size,
                                           const uint8_t* data, size_t data_size,
                                           int64_t timestamp_us) {
  // Has to come before the casts to unsigned, where a negative size would turn into a huge one.
  if (!IsValidFrameSize(coded_size)) return nullptr;
  const uint64_t w = static_cast<uint64_t>(coded_size.width);
  const uint64_t h = static_cast<uint64_t>(coded_size.height);
  // Halves round up so that an odd last column or row keeps its chroma sample. A 5x3 I420 picture
  // has 15 luma bytes and 3x2 chroma planes, at offsets 0, 15 and 21, and ends at 27.
  const uint64_t half_w = (w + 1) / 2;
  const uint64_t half_h = (h + 1) / 2;
  const int32_t wi = coded_size.width;
  std::vector<ColorPlaneLayout> planes;
  switch (format) {
    case kPixelFormatI420:
      planes = {{wi, 0, w * h},
                {static_cast<int32_t>(half_w), w * h, half_w * half_h},
                {static_cast<int32_t>(half_w), w * h + half_w * half_h, half_w * half_h}};
      break;
    case kPixelFormatNV12:
    case kPixelFormatNV12A: {
      // One U and one V byte per chroma column, so the stride is even when the width is odd. For
      // 5x3 the stride is 6 and the chroma takes 12 bytes from offset 15; with NV12A the alpha
      // plane then starts at 27 and ends at 42.
      const uint64_t uv_stride = half_w * 2;
      planes = {{wi, 0, w * h}, {static_cast<int32_t>(uv_stride), w * h, half_h * uv_stride}};
      // The alpha plane follows the chroma plane in the same buffer.
      if (format == kPixelFormatNV12A) planes.push_back({wi, w * h + half_h * uv_stride, w * h});
      break;
    }
    case kPixelFormatY16:
      planes = {{2 * wi, 0, 2 * w * h}};
      break;
    case kPixelFormatARGB:
    case kPixelFormatXRGB:
    case kPixelFormatABGR:
    case kPixelFormatXBGR:
      planes = {{4 * wi, 0, 4 * w * h}};
      break;
    default:
      return nullptr;
  }
  const std::optional<VideoFrameLayout> layout = MakeFrameLayoutWithPlanes(
      format, coded_size, std::move(planes), kDefaultBufferAlignment, kNoFormatModifier);
  if (!layout) return nullptr;
  return WrapExternalDataWithLayout(*layout, visible_rect, natural_size, data, data_size,
                                    timestamp_us);
}

// The plane count must match the format because later code picks planes by format. Bytes are
// neither copied nor owned, so the caller's buffer must outlive the frame and any wrapper of it.
VideoFrameRef WrapExternalDataWithLayout(const VideoFrameLayout& layout, const MediaRect& visible_rect,
                                         MediaSize natural_size, const uint8_t* data,
                                         size_t data_size, int64_t timestamp_us) {
  if (!IsValidVideoPixelFormat(layout.format)) return nullptr;
  if (layout.planes.size() != static_cast<size_t>(VideoPlaneCount(layout.format))) return nullptr;
  if (!IsValidFrameGeometry(layout.coded_size, visible_rect, natural_size)) return nullptr;
  if (!data) return nullptr;
  std::optional<uint64_t> end = LayoutBufferEnd(layout);
  // Without an end, or with one past data_size, some plane pointer would reach beyond the caller's
  // buffer. An end equal to data_size is accepted.
  if (!end || *end > data_size) return nullptr;
  VideoFrameRef frame(
      new VideoFrame(layout, kStorageUnownedMemory, visible_rect, natural_size, timestamp_us));
  for (size_t plane = 0; plane < layout.planes.size(); ++plane) {
    // The const is dropped because one pointer array serves every kind of storage; writable_data()
    // on such a frame writes into the caller's buffer.
    frame->data_[plane] = const_cast<uint8_t*>(data) + layout.planes[plane].offset;
  }
  return frame;
}

VideoFrameRef CreateVideoFrame(int32_t format, MediaSize coded_size, const MediaRect& visible_rect,
                               MediaSize natural_size, int64_t timestamp_us) {
  if (!IsValidFrameGeometry(coded_size, visible_rect, natural_size)) return nullptr;
  std::optional<VideoFrameLayout> layout = DefaultVideoFrameLayout(format, coded_size);
  if (!layout) return nullptr;
  std::optional<uint64_t> end = LayoutBufferEnd(*layout);
  if (!end) return nullptr;
  // At least one byte is asked for, so a layout that ends at 0 still gets a real block instead of
  // a zero-size allocation with an implementation-defined result.
  uint64_t bytes = std::max<uint64_t>(*end, 1);
  // Rounds up to a multiple of the alignment, as std::aligned_alloc expects of its size. An end
  // one byte past a multiple gets a whole further unit; an exact multiple stays as it is.
  bytes = (bytes + kDefaultBufferAlignment - 1) / kDefaultBufferAlignment * kDefaultBufferAlignment;
  auto* block = static_cast<uint8_t*>(std::aligned_alloc(kDefaultBufferAlignment, bytes));
  if (!block) return nullptr;
  std::memset(block, 0, bytes);
  VideoFrameRef frame(
      new VideoFrame(*layout, kStorageOwnedMemory, visible_rect, natural_size, timestamp_us));
  // From here on the frame frees the block. The plane pointers set next are plain aliases into it
  // and own nothing.
  frame->owned_memory_.reset(block);
  for (size_t plane = 0; plane < layout->planes.size(); ++plane) {
    frame->data_[plane] = block + layout->planes[plane].offset;
  }
  return frame;
}

// The new rect is checked against the coded size, not the old visible rect, so a wrapper may show
// more than the frame it wraps. An end-of-stream frame has no picture and is refused.
VideoFrameRef WrapVideoFrame(const VideoFrameRef& frame, int32_t format, const MediaRect& visible_rect,
                             MediaSize natural_size) {
  if (!frame || frame->metadata().end_of_stream) return nullptr;
  if (format != frame->format()) return nullptr;
  if (!IsValidFrameGeometry(frame->coded_size(), visible_rect, natural_size)) return nullptr;
  VideoFrameRef wrapper(new VideoFrame(frame->layout(), frame->storage_type(), visible_rect,
                                       natural_size, frame->timestamp_us()));
  wrapper->data_ = frame->data_;
  wrapper->color_space_ = frame->color_space_;
  wrapper->hdr_metadata_ = frame->hdr_metadata_;
  // The metadata is a copy: later changes to either frame's metadata, colour space or timestamp do
  // not reach the other.
  wrapper->metadata_ = frame->metadata_;
  wrapper->conversion_info_ = frame->conversion_info_;
  // This reference keeps the pixels alive. Textures, buffer and release callback are deliberately
  // absent from the copies above, so the callback runs once, when the inner frame goes.
  wrapper->wrapped_frame_ = frame;
  return wrapper;
}

// For planes in separate allocations, where no single buffer end could be checked.
// LayoutPlanesHoldPicture examines strides and sizes instead; the caller vouches that each address
// really has that many bytes.
VideoFrameRef WrapExternalFrameData(const VideoFrameLayout& layout, const MediaRect& visible_rect,
                                    MediaSize natural_size,
                                    const std::array<const uint8_t*, kMaxVideoPlanes>& planes,
                                    int64_t timestamp_us) {
  if (!IsValidVideoPixelFormat(layout.format)) return nullptr;
  const size_t count = layout.planes.size();
  if (count == 0 || count != static_cast<size_t>(VideoPlaneCount(layout.format))) return nullptr;
  if (!IsValidFrameGeometry(layout.coded_size, visible_rect, natural_size)) return nullptr;
  if (!LayoutPlanesHoldPicture(layout)) return nullptr;
  for (size_t plane = 0; plane < count; ++plane) {
    if (planes[plane] == nullptr) return nullptr;
  }
  VideoFrameRef frame(
      new VideoFrame(layout, kStorageUnownedMemory, visible_rect, natural_size, timestamp_us));
  for (size_t plane = 0; plane < count; ++plane) {
    frame->data_[plane] = const_cast<uint8_t*>(planes[plane]);
  }
  return frame;
}

// Changes ownership and storage type only, so the plane pointers must already lead into this
// memory. Attach before wrapping: a wrapper copies the storage type when it is made, and
// GetVideoFrameSharedMemory looks only at the innermost frame.
void AttachSharedMemoryToFrame(VideoFrame& frame, std::unique_ptr<SharedFrameMemory> memory) {
  if (!memory || frame.shared_memory_) return;
  frame.shared_memory_ = std::move(memory);
  frame.storage_type_ = kStorageSharedMemory;
}

const SharedFrameMemory* GetVideoFrameSharedMemory(const VideoFrame& frame) {
  return InnermostVideoFrame(frame).shared_memory_.get();
}

// The default layout and unknown storage carry no picture. Readers test metadata().end_of_stream
// before they use sizes or planes, as WrapVideoFrame and DescribeVideoFrame do.
VideoFrameRef CreateEndOfStreamVideoFrame() {
  VideoFrameLayout layout;
  VideoFrameRef frame(new VideoFrame(layout, kStorageUnknown, {}, {}, 0));
  frame->metadata().end_of_stream = true;
  return frame;
}

VideoFrameRef WrapGpuMemoryBufferInVideoFrame(int32_t format, MediaSize coded_size,
                                              const MediaRect& visible_rect, MediaSize natural_size,
                                              std::unique_ptr<GpuMemoryBuffer> buffer,
                                              VideoFrameReleaseCallback release,
                                              int64_t timestamp_us) {
  return WrapGpuMemoryBufferInVideoFrame(format, coded_size, visible_rect, natural_size,
                                         std::move(buffer), std::array<TextureHolder, 4>{},
                                         std::move(release), timestamp_us);
}

VideoFrameRef WrapGpuMemoryBufferInVideoFrame(int32_t format, MediaSize coded_size,
                                              const MediaRect& visible_rect, MediaSize natural_size,
                                              std::unique_ptr<GpuMemoryBuffer> buffer,
                                              const std::array<TextureHolder, 4>& textures,
                                              VideoFrameReleaseCallback release,
                                              int64_t timestamp_us) {
  // The buffer is taken by value, so a null return destroys it and drops the release callback
  // without running it.
  if (!buffer || (format != kPixelFormatI420 && format != kPixelFormatNV12)) return nullptr;
  if (!IsValidFrameGeometry(coded_size, visible_rect, natural_size)) return nullptr;
  // This layout describes the format's default strides, which may differ from the buffer's own.
  // Read the pixels through MapGpuMemoryBufferFrame, whose view carries the real ones.
  std::optional<VideoFrameLayout> layout = DefaultVideoFrameLayout(format, coded_size);
  if (!layout) return nullptr;
  VideoFrameRef frame(
      new VideoFrame(*layout, kStorageGpuMemoryBuffer, visible_rect, natural_size, timestamp_us));
  frame->gpu_memory_buffer_ = std::move(buffer);
  frame->textures_ = textures;
  frame->release_callback_ = std::move(release);
  return frame;
}

// Asks this frame itself for the buffer, not the innermost one. Once Map() has succeeded, each way
// out must be matched by one Unmap(): at once on failure, or from the view's destruction observer.
VideoFrameRef MapGpuMemoryBufferFrame(const VideoFrameRef& frame) {
  GpuMemoryBuffer* buffer = frame ? frame->gpu_memory_buffer() : nullptr;
  if (buffer == nullptr || !buffer->Map()) return nullptr;
  // Plane 0 is the origin for the offsets. With a stride of 64 and 4 rows, an NV12 chroma plane
  // lying at base + 256 with 2 rows becomes {64, 256, 128}.
  const uint8_t* base = buffer->PlaneMemory(0);
  VideoFrameLayout layout;
  layout.format = frame->format();
  layout.coded_size = frame->coded_size();
  const int planes = VideoPlaneCount(frame->format());
  bool usable = base != nullptr && planes > 0;
  for (int plane = 0; usable && plane < planes; ++plane) {
    const uint8_t* memory = buffer->PlaneMemory(static_cast<uint32_t>(plane));
    const int32_t stride = buffer->PlaneStride(static_cast<uint32_t>(plane));
    const int32_t rows = VideoFramePlaneRows(*frame, plane);
    // Offsets are unsigned, so a plane lying below plane 0 cannot be expressed, and a stride or
    // row count below zero would turn huge in the casts that follow.
    if (memory == nullptr || memory < base || stride <= 0 || rows < 0) {
      usable = false;
      break;
    }
    layout.planes.push_back({stride, static_cast<uint64_t>(memory - base),
                             static_cast<uint64_t>(stride) * static_cast<uint64_t>(rows)});
  }
  // The end is derived from the layout just built and passed on as the data size, so a missing end
  // stands for any failure so far and the geometry checks remain for WrapExternalDataWithLayout.
  const std::optional<uint64_t> end = usable ? LayoutBufferEnd(layout) : std::nullopt;
  VideoFrameRef view = end ? WrapExternalDataWithLayout(layout, frame->visible_rect(),
                                                        frame->natural_size(), base, *end,
                                                        frame->timestamp_us())
                           : nullptr;
  if (!view) {
    buffer->Unmap();
    return nullptr;
  }
  // The only descriptive field copied after construction; metadata and HDR metadata stay at their
  // defaults in the view.
  view->set_color_space(frame->color_space());
  // The view keeps the frame, and with it the buffer, until it goes; then the mapping is handed
  // back.
  AddVideoFrameDestructionObserver(
      *view, base::BindOnce([](VideoFrameRef held) { held->gpu_memory_buffer()->Unmap(); }, frame));
  return view;
}

// A frame that wraps nothing is its own innermost frame. The reference returned lives only as long
// as the frame passed in keeps its chain.
const VideoFrame& InnermostVideoFrame(const VideoFrame& frame) {
  const VideoFrame* inner = &frame;
  while (inner->wrapped_frame_) inner = inner->wrapped_frame_.get();
  return *inner;
}

VideoFrame& InnermostVideoFrame(VideoFrame& frame) {
  return const_cast<VideoFrame&>(InnermostVideoFrame(static_cast<const VideoFrame&>(frame)));
}

// Counts rows over the coded size, not the visible rect, so a loop over them also covers the
// hidden margins.
int32_t VideoFramePlaneRows(const VideoFrame& frame, int plane) {
  return PlaneRows(frame.format(), plane, frame.coded_size());
}

int32_t VideoFramePlaneColumns(const VideoFrame& frame, int plane) {
  return PlaneColumns(frame.format(), plane, frame.coded_size());
}

bool IsVideoFrameMappable(const VideoFrame& frame) {
  return IsMappableVideoFrameStorage(frame.storage_type());
}

// The index is checked against the array and not the format, so a slot the format does not use
// gives a holder that may be empty. Callers test IsEmpty().
const TextureHolder& GetVideoFrameTextureHolder(const VideoFrame& frame, int index) {
  CHECK(index >= 0 && index < kMaxVideoPlanes);
  return InnermostVideoFrame(frame).textures_[index];
}

bool VideoFrameHasTextures(const VideoFrame& frame) {
  return !GetVideoFrameTextureHolder(frame, 0).IsEmpty();
}

// Counts filled slots from the front and stops at the first empty one or at the format's plane
// count. An NV12 frame with only slot 0 filled gives 1; with slots 0 and 2 filled, still 1.
size_t CountVideoFrameTextures(const VideoFrame& frame) {
  const VideoFrame& inner = InnermostVideoFrame(frame);
  int planes = std::min(VideoPlaneCount(inner.format()), kMaxVideoPlanes);
  size_t count = 0;
  while (static_cast<int>(count) < planes && !GetVideoFrameTextureHolder(inner, count).IsEmpty()) {
    ++count;
  }
  return count;
}

// Kind 2 settles it whatever the format. Otherwise one of the three listed formats must have
// exactly one texture and kind 0: NV12 with one texture gives true, with a texture per plane
// false.
bool UsesSingleMultiPlaneTexture(const VideoFrame& frame) {
  const VideoFrame& inner = InnermostVideoFrame(frame);
  // The kind is read from the innermost frame because WrapVideoFrame does not copy it, and a
  // wrapper's own value stays 0 unless set.
  if (inner.texture_format_kind() == 2) return true;
  int32_t format = inner.format();
  if (format != kPixelFormatYV12 && format != kPixelFormatNV12 && format != kPixelFormatP016LE) {
    return false;
  }
  return CountVideoFrameTextures(inner) == 1 && inner.texture_format_kind() == 0;
}

bool HasVideoFrameReleaseCallback(const VideoFrame& frame) {
  return static_cast<bool>(InnermostVideoFrame(frame).release_callback_);
}

// Replaces the callback in place and does not run the one it displaces; an empty callback clears
// it. It has no lock, so it must not race with other uses of the frame.
void SetVideoFrameReleaseCallback(VideoFrame& frame, TextureReleaseCallback callback) {
  frame.release_callback_ = WrapReleaseCallback(std::move(callback));
}

// The lock lets several threads register at once. An observer must not hold a reference to this
// same frame, or the count never reaches zero and the observer never runs.
void AddVideoFrameDestructionObserver(VideoFrame& frame, base::OnceClosure observer) {
  std::lock_guard<std::mutex> lock(frame.observer_lock_);
  frame.destruction_observers_.push_back(std::move(observer));
}

void UpdateVideoFrameReleaseToken(VideoFrame& frame, GpuSyncToken* out, SyncTokenClient* client) {
  CHECK(out && client);
  VideoFrame& inner = InnermostVideoFrame(frame);
  std::lock_guard<std::mutex> lock(inner.release_token_lock_);
  // The frame keeps one token, so a new one has to cover its predecessors. With readers A and B,
  // B's token is generated after waiting on A's, and whoever waits on B's has waited for both.
  if (inner.release_token_.HasData()) client->WaitSyncToken(inner.release_token_);
  // The client is called with the lock held, which keeps wait, generate and copy together as one
  // step. It must not call back into a function that takes this frame's token lock.
  client->GenerateSyncToken(&inner.release_token_);
  *out = inner.release_token_;
}

VideoColorSpace GetVideoFrameColorSpace(const VideoFrame& frame) { return frame.color_space(); }

VideoFormatProperties GetVideoFrameFormatProperty(const VideoFrame& frame) {
  int32_t format = frame.format();
  // An unknown format returns the defaults, with 0 planes, before the format helpers are asked
  // about it.
  if (!IsValidVideoPixelFormat(format)) return {};
  return {IsOpaqueVideoPixelFormat(format), IsSubsampledVideoPixelFormat(format),
          VideoPlaneCount(format)};
}

std::string DescribeVideoFrame(const VideoFrame& frame) {
  if (frame.metadata().end_of_stream) return "end of stream";
  const MediaRect& v = frame.visible_rect();
  std::string text = absl::StrFormat(
      "format: %s storage: %s coded_size: %dx%d visible_rect: %d,%d %dx%d natural_size: %dx%d "
      "timestamp: %d",
      VideoPixelFormatToString(frame.format()), VideoFrameStorageToString(frame.storage_type()),
      frame.coded_size().width, frame.coded_size().height, v.x, v.y, v.width, v.height,
      frame.natural_size().width, frame.natural_size().height, frame.timestamp_us());
  // Format, storage and sizes come from the frame given, but the texture count comes from the
  // innermost one, so a wrapper reports the textures it shows.
  if (VideoFrameHasTextures(frame)) {
    absl::StrAppendFormat(&text, " textures: %d", CountVideoFrameTextures(frame));
  }
  return text;
}

}  // namespace media
