// Decoded video frames: a reference-counted description of one picture (format, plane layout,
// coded size, visible rect, natural size, timestamp, colour space, metadata) and its pixels, held
// in memory planes, in up to four GPU textures, or in another frame this one wraps.
//
// The last reference may go on any thread. Texture and release-token operations act on the
// innermost frame of a wrapping chain. Destruction runs, in order: the release callback (with the
// latest release token and the GPU memory buffer), then the destruction observers (outside the
// observer lock), then drops the wrapped frame.
#ifndef BRONTILE_MEDIA_FRAMES_VIDEO_FRAME_H_
#define BRONTILE_MEDIA_FRAMES_VIDEO_FRAME_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/time/time.h"
#include "media/base/video_color.h"
#include "media/base/video_stream_config.h"
#include "media/frames/gpu_types.h"
#include "media/frames/video_frame_layout.h"
#include "media/frames/video_pixel_format.h"

namespace media {

// Where a frame's pixels live.
enum VideoFrameStorage : int32_t {
  kStorageUnknown = 0,
  kStorageGpuTextures = 1,
  kStorageUnownedMemory = 2,
  kStorageOwnedMemory = 3,
  kStorageSharedMemory = 4,
  kStorageDmabufs = 5,
  kStorageGpuMemoryBuffer = 6,
};
std::string_view VideoFrameStorageToString(int32_t storage);
// Memory storage: the planes can be read and written through plane pointers.
bool IsMappableVideoFrameStorage(int32_t storage);

struct VideoFrameMetadata {
  bool end_of_stream = false;
  // The one flag that starts set: GPU textures have their first row at the top.
  bool texture_origin_is_top_left = true;
  bool key_frame = false;
  std::optional<int64_t> frame_duration_us;
  // How long the frame stays on screen in wall-clock time, written by the video renderer's frame
  // queue (0 while not known).
  std::optional<int64_t> wall_clock_frame_duration_us;
  // Decoded in a power-efficient way (counted by the video renderer).
  bool power_efficient = false;
  // Decoded from encrypted media: the frame may be shown only where output is protected.
  bool protected_video = false;
  // Written by the decoding stream's video policy.
  std::optional<VideoTransformation> transformation;
  std::optional<base::TimeTicks> decode_begin_time;
  std::optional<base::TimeTicks> decode_end_time;
  std::optional<int64_t> processing_time_us;
  // Hardware-protected output on top of protected_video.
  bool hw_protected = false;
  // Compositing: the overlay plane the frame is shown in (nothing is drawn; an underlay shows
  // through), whether the compositor must copy the textures before use, whether they may go to an
  // overlay, whether the frame asks for a stream-texture quad, and two flags handed on with each
  // exported texture as they are.
  std::optional<std::array<uint8_t, 16>> overlay_plane_id;
  bool copy_required = false;
  bool allow_overlay = false;
  bool stream_texture_quad = false;
  std::array<bool, 2> exported_resource_flags{};
};

// Run once when the frame goes: the latest release token and the frame's GPU memory buffer.
using VideoFrameReleaseCallback =
    base::BoundCallback<void(const GpuSyncToken&, std::unique_ptr<GpuMemoryBuffer>)>;
// What texture owners give: told the release token when the frame goes.
using TextureReleaseCallback = base::BoundCallback<void(const GpuSyncToken&)>;

class VideoFrame;
using VideoFrameRef = base::RefPtr<VideoFrame>;

// Shared memory a frame's planes lie in, owned by the layer that mapped it (which knows its
// type); the frame keeps it until it goes.
class SharedFrameMemory {
 public:
  virtual ~SharedFrameMemory() = default;
};

class VideoFrame final : public base::RefCountedThreadSafe<VideoFrame> {
 public:
  // Count 0 (the creator takes the first reference), the layout copied, no wrapped frame, the
  // visible rect clipped to the coded size, no plane data or textures, fresh metadata, the next
  // unique id, an invalid colour space and no HDR metadata.
  VideoFrame(const VideoFrameLayout& layout, int32_t storage_type, const MediaRect& visible_rect,
             MediaSize natural_size, int64_t timestamp_us);

  const VideoFrameLayout& layout() const { return layout_; }
  int32_t format() const { return layout_.format; }
  MediaSize coded_size() const { return layout_.coded_size; }
  int32_t storage_type() const { return storage_type_; }
  const MediaRect& visible_rect() const { return visible_rect_; }
  MediaSize natural_size() const { return natural_size_; }
  int64_t timestamp_us() const { return timestamp_us_; }
  void set_timestamp_us(int64_t timestamp_us) { timestamp_us_ = timestamp_us; }
  uint64_t unique_id() const { return unique_id_; }
  const VideoFrame* wrapped_frame() const { return wrapped_frame_.get(); }

  VideoFrameMetadata& metadata() { return metadata_; }
  const VideoFrameMetadata& metadata() const { return metadata_; }
  const VideoColorSpace& color_space() const { return color_space_; }
  void set_color_space(const VideoColorSpace& color_space) { color_space_ = color_space; }
  const std::optional<HdrMetadata>& hdr_metadata() const { return hdr_metadata_; }
  void set_hdr_metadata(std::optional<HdrMetadata> hdr) { hdr_metadata_ = std::move(hdr); }
  // The GPU memory buffer handed to the release callback when the frame goes.
  bool has_gpu_memory_buffer() const { return gpu_memory_buffer_ != nullptr; }
  GpuMemoryBuffer* gpu_memory_buffer() const { return gpu_memory_buffer_.get(); }
  void set_gpu_memory_buffer(std::unique_ptr<GpuMemoryBuffer> buffer) {
    gpu_memory_buffer_ = std::move(buffer);
  }
  uint8_t texture_format_kind() const { return texture_format_kind_; }
  void set_texture_format_kind(uint8_t kind) { texture_format_kind_ = kind; }
  const std::optional<TextureConversionInfo>& conversion_info() const { return conversion_info_; }
  void set_conversion_info(std::optional<TextureConversionInfo> info) { conversion_info_ = info; }

  // Plane pointers and strides; null / 0 for planes the frame does not hold in memory.
  const uint8_t* data(int plane) const;
  uint8_t* writable_data(int plane);
  int32_t stride(int plane) const;
  // Plane data and stride at the visible rect's origin.
  const uint8_t* visible_data(int plane) const;
  uint8_t* writable_visible_data(int plane);

 private:
  friend class base::RefCountedThreadSafe<VideoFrame>;
  friend VideoFrameRef WrapTexturesInVideoFrame(int32_t, const std::array<TextureHolder, 4>&,
                                                TextureReleaseCallback, MediaSize, const MediaRect&,
                                                MediaSize, int64_t);
  friend VideoFrameRef WrapExternalDataWithLayout(const VideoFrameLayout&, const MediaRect&,
                                                  MediaSize, const uint8_t*, size_t, int64_t);
  friend VideoFrameRef CreateVideoFrame(int32_t, MediaSize, const MediaRect&, MediaSize, int64_t);
  friend VideoFrameRef WrapGpuMemoryBufferInVideoFrame(int32_t, MediaSize, const MediaRect&,
                                                       MediaSize, std::unique_ptr<GpuMemoryBuffer>,
                                                       VideoFrameReleaseCallback, int64_t);
  friend VideoFrameRef WrapVideoFrame(const VideoFrameRef&, int32_t, const MediaRect&, MediaSize);
  friend VideoFrameRef WrapExternalFrameData(const VideoFrameLayout&, const MediaRect&, MediaSize,
                                             const std::array<const uint8_t*, kMaxVideoPlanes>&,
                                             int64_t);
  friend VideoFrameRef WrapGpuMemoryBufferInVideoFrame(int32_t, MediaSize, const MediaRect&,
                                                       MediaSize, std::unique_ptr<GpuMemoryBuffer>,
                                                       const std::array<TextureHolder, 4>&,
                                                       VideoFrameReleaseCallback, int64_t);
  friend void AttachSharedMemoryToFrame(VideoFrame& frame, std::unique_ptr<SharedFrameMemory>);
  friend const SharedFrameMemory* GetVideoFrameSharedMemory(const VideoFrame& frame);
  friend const VideoFrame& InnermostVideoFrame(const VideoFrame& frame);
  friend VideoFrame& InnermostVideoFrame(VideoFrame& frame);
  friend bool HasVideoFrameReleaseCallback(const VideoFrame& frame);
  friend void SetVideoFrameReleaseCallback(VideoFrame& frame, TextureReleaseCallback callback);
  friend void AddVideoFrameDestructionObserver(VideoFrame& frame, base::OnceClosure observer);
  friend void UpdateVideoFrameReleaseToken(VideoFrame& frame, GpuSyncToken* out,
                                           SyncTokenClient* client);
  friend const TextureHolder& GetVideoFrameTextureHolder(const VideoFrame& frame, int index);

  ~VideoFrame();

  struct AlignedFree {
    void operator()(uint8_t* block) const;
  };

  VideoFrameLayout layout_;
  VideoFrameRef wrapped_frame_;
  int32_t storage_type_;
  MediaRect visible_rect_;
  MediaSize natural_size_;
  std::array<uint8_t*, kMaxVideoPlanes> data_{};
  std::array<TextureHolder, kMaxVideoPlanes> textures_{};
  VideoFrameReleaseCallback release_callback_;
  std::unique_ptr<GpuMemoryBuffer> gpu_memory_buffer_;
  std::mutex observer_lock_;
  std::vector<base::OnceClosure> destruction_observers_;
  int64_t timestamp_us_;
  mutable std::mutex release_token_lock_;
  GpuSyncToken release_token_;
  VideoFrameMetadata metadata_;
  const uint64_t unique_id_;
  VideoColorSpace color_space_;
  std::optional<HdrMetadata> hdr_metadata_;
  uint8_t texture_format_kind_ = 0;
  std::optional<TextureConversionInfo> conversion_info_;
  // Pixels a frame allocated for itself.
  std::unique_ptr<uint8_t, AlignedFree> owned_memory_;
  // The shared memory its planes lie in (storage type 4).
  std::unique_ptr<SharedFrameMemory> shared_memory_;
};

// Factories. Each returns null when its arguments do not make a frame.
//
// Textures: the format must be 6 or one of 1, 2, 10, 11, 27, 28, 29, 30, 31, 32, 33, 39, the
// geometry valid and every size non-zero. The callback is dropped on failure.
VideoFrameRef WrapTexturesInVideoFrame(int32_t format, const std::array<TextureHolder, 4>& textures,
                                       TextureReleaseCallback release_callback, MediaSize coded_size,
                                       const MediaRect& visible_rect, MediaSize natural_size,
                                       int64_t timestamp_us);
// Memory the caller keeps alive for the frame's life, holding the planes of formats 1, 6, 39,
// 26, 10, 11, 27 and 28 one after another.
VideoFrameRef WrapExternalDataInVideoFrame(int32_t format, MediaSize coded_size,
                                           const MediaRect& visible_rect, MediaSize natural_size,
                                           const uint8_t* data, size_t data_size,
                                           int64_t timestamp_us);
// The frame layer's external-data factory: refuses a buffer that ends before the layout's last
// plane does.
VideoFrameRef WrapExternalDataWithLayout(const VideoFrameLayout& layout, const MediaRect& visible_rect,
                                         MediaSize natural_size, const uint8_t* data,
                                         size_t data_size, int64_t timestamp_us);
// A frame owning zeroed memory laid out by DefaultVideoFrameLayout.
VideoFrameRef CreateVideoFrame(int32_t format, MediaSize coded_size, const MediaRect& visible_rect,
                               MediaSize natural_size, int64_t timestamp_us);
// A frame showing `frame`'s storage under another visible rect and natural size; it keeps
// `frame` alive. `format` must be the wrapped frame's.
VideoFrameRef WrapVideoFrame(const VideoFrameRef& frame, int32_t format, const MediaRect& visible_rect,
                             MediaSize natural_size);
VideoFrameRef CreateEndOfStreamVideoFrame();
// Planes at the given addresses, which the caller keeps alive for the frame's life (storage 2):
// the layout's plane count must be its format's, the geometry valid, every plane's address set
// and every plane must hold its picture rows (LayoutPlanesHoldPicture).
VideoFrameRef WrapExternalFrameData(const VideoFrameLayout& layout, const MediaRect& visible_rect,
                                    MediaSize natural_size,
                                    const std::array<const uint8_t*, kMaxVideoPlanes>& planes,
                                    int64_t timestamp_us);
// Hands the shared memory the frame's planes lie in to the frame, which keeps it until it goes;
// the frame's storage becomes shared memory. A frame that holds shared memory already keeps its
// own and drops `memory`.
void AttachSharedMemoryToFrame(VideoFrame& frame, std::unique_ptr<SharedFrameMemory> memory);
// The shared memory of the innermost frame; null when it holds none.
const SharedFrameMemory* GetVideoFrameSharedMemory(const VideoFrame& frame);
// A frame whose pixels lie in `buffer` (storage 6, no planes in memory): formats 1 and 6 with a
// valid geometry. `release` gets the buffer when the frame goes; without one the buffer goes with
// the frame.
VideoFrameRef WrapGpuMemoryBufferInVideoFrame(int32_t format, MediaSize coded_size,
                                              const MediaRect& visible_rect, MediaSize natural_size,
                                              std::unique_ptr<GpuMemoryBuffer> buffer,
                                              VideoFrameReleaseCallback release,
                                              int64_t timestamp_us);
// The same, with the textures that show the buffer to the GPU.
VideoFrameRef WrapGpuMemoryBufferInVideoFrame(int32_t format, MediaSize coded_size,
                                              const MediaRect& visible_rect, MediaSize natural_size,
                                              std::unique_ptr<GpuMemoryBuffer> buffer,
                                              const std::array<TextureHolder, 4>& textures,
                                              VideoFrameReleaseCallback release,
                                              int64_t timestamp_us);
// The CPU view of a frame held in a GPU memory buffer: the buffer mapped and its planes (at the
// buffer's own strides) wrapped in a frame of the same format, geometry, timestamp and colour space
// that keeps `frame` alive and unmaps the buffer when it goes. Null when the frame has no buffer
// or the buffer cannot be mapped.
VideoFrameRef MapGpuMemoryBufferFrame(const VideoFrameRef& frame);

// The innermost frame of a wrapping chain.
const VideoFrame& InnermostVideoFrame(const VideoFrame& frame);
VideoFrame& InnermostVideoFrame(VideoFrame& frame);

int32_t VideoFramePlaneRows(const VideoFrame& frame, int plane);
int32_t VideoFramePlaneColumns(const VideoFrame& frame, int plane);
bool IsVideoFrameMappable(const VideoFrame& frame);

bool VideoFrameHasTextures(const VideoFrame& frame);
size_t CountVideoFrameTextures(const VideoFrame& frame);
const TextureHolder& GetVideoFrameTextureHolder(const VideoFrame& frame, int index);
bool UsesSingleMultiPlaneTexture(const VideoFrame& frame);

bool HasVideoFrameReleaseCallback(const VideoFrame& frame);
void SetVideoFrameReleaseCallback(VideoFrame& frame, TextureReleaseCallback callback);
void AddVideoFrameDestructionObserver(VideoFrame& frame, base::OnceClosure observer);
// Under the innermost frame's release-token lock: wait on the token already set, generate a new
// one into the frame and copy it to `out`.
void UpdateVideoFrameReleaseToken(VideoFrame& frame, GpuSyncToken* out, SyncTokenClient* client);

VideoColorSpace GetVideoFrameColorSpace(const VideoFrame& frame);
struct VideoFormatProperties {
  bool opaque = false;
  bool subsampled = false;
  int planes = 0;
};
VideoFormatProperties GetVideoFrameFormatProperty(const VideoFrame& frame);

// "end of stream", or one line with the format, storage, sizes, timestamp and texture count.
std::string DescribeVideoFrame(const VideoFrame& frame);

}  // namespace media

#endif  // BRONTILE_MEDIA_FRAMES_VIDEO_FRAME_H_
