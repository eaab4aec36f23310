// A video frame as its 88-byte payload struct (ipc/bindings/defs/media/video_frame.toml): the
// writers of the frame and its parts (the frame-data union with its four alternatives, the
// texture holders, the HDR metadata) and the reader that turns a received, validated payload
// back into a frame.
//
// The native frame-data value says where a frame's pixels are: nowhere (the end-of-stream
// marker), in a read-only shared memory region (frames in memory; the writer copies them into a
// new sealed region unless they lie in one already), in a GPU memory buffer, or in up to four GPU
// textures.
#ifndef BRONTILE_MEDIA_IPC_VIDEO_FRAME_PAYLOAD_H_
#define BRONTILE_MEDIA_IPC_VIDEO_FRAME_PAYLOAD_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "media/base/video_color.h"
#include "media/frames/gpu_types.h"
#include "media/frames/video_frame.h"
#include "media/ipc/buffer_handle_payload.h"
#include "media/ipc/frame_metadata.h"

namespace media {

inline constexpr uint32_t kVideoFramePayloadSize = 88;

// The union's tags.
enum class VideoFrameDataKind : uint32_t {
  kEndOfStream = 0,
  kSharedMemory = 1,
  kGpuBuffer = 2,
  kTextures = 3,
};

struct TextureFrameDataValue {
  std::vector<TextureHolder> holders;
  std::optional<TextureConversionInfo> conversion;
};

// A frame in a read-only shared memory region: one stride and one offset per plane.
struct SharedMemoryFrameDataValue {
  ::ipc::bindings::SharedRegion region;
  std::vector<int32_t> strides;
  std::vector<uint32_t> offsets;
};

// A frame in a GPU memory buffer: the buffer's handle and the textures that show it.
struct GpuBufferFrameDataValue {
  BufferHandleRecord handle;
  std::vector<TextureHolder> holders;
};

// The native frame-data union: the alternative of `kind` is the one that counts. The
// end-of-stream alternative holds an empty record; one without it is written as a null pointer.
struct VideoFrameDataValue {
  VideoFrameDataKind kind = VideoFrameDataKind::kEndOfStream;
  bool has_end_of_stream_record = true;
  SharedMemoryFrameDataValue shared_memory;
  GpuBufferFrameDataValue gpu_buffer;
  TextureFrameDataValue textures;
};

// The alternative of `frame`, null when its pixels cannot be described:
// - the end-of-stream frame: end of stream;
// - frames in memory (storage 2, 3 and 4) of a mappable format: shared memory. A frame that lies
//   in a shared region already sends a duplicate of it with the planes' distances from plane 0
//   (null when one lies before plane 0 or 4 GiB past it); any other is copied plane by plane
//   (rows x stride each) into a new region that is then sealed read-only;
// - a frame in a GPU memory buffer: a clone of the buffer's handle (the empty handle when the
//   frame has no buffer or one made elsewhere) and the frame's four texture slots;
// - a frame with textures: the four texture slots and the frame's conversion record;
// - anything else: a not-reached report and null.
std::unique_ptr<VideoFrameDataValue> MakeVideoFrameData(const VideoFrame& frame);
// Destroys the value of `kind` with what it owns (the texture holders, the shared-memory
// alternative's region, the GPU-buffer alternative's handle with its region or descriptor) and
// frees the value.
void DestroyVideoFrameDataUnion(std::unique_ptr<VideoFrameDataValue> value);

// The innermost wrapped frame's origin kind byte as it travels: 0 and 1 as they are, else 2.
int32_t WireFrameOriginKind(const VideoFrame& frame);

// Nothing for a null frame. `metadata` is the frame's metadata record as it travels.
void SerializeVideoFrame(const VideoFrameRef& frame, const FrameMetadataRecord& metadata,
                         ::ipc::bindings::PayloadFragment* fragment);
// The frame with the default metadata record.
void SerializeVideoFrame(const VideoFrameRef& frame, ::ipc::bindings::PayloadFragment* fragment);
// The frame's geometry, metadata, colour space and HDR metadata with a frame-data union built
// already (null writes a null union, which validation refuses).
void SerializeVideoFrameWithData(const VideoFrame& frame, const FrameMetadataRecord& metadata,
                                 VideoFrameDataValue* data,
                                 ::ipc::bindings::PayloadFragment* fragment);

// Writes the 16-byte union at `fragment->offset` when `inlined` (16 zero bytes without an
// alternative); otherwise allocates it first (nothing without an alternative). Regions and
// descriptors move into the message.
void SerializeFrameDataUnion(VideoFrameDataValue* value,
                             ::ipc::bindings::PayloadFragment* fragment, bool inlined);
void SerializeSharedMemoryFrameData(SharedMemoryFrameDataValue& value,
                                    ::ipc::bindings::PayloadFragment* fragment);
// More than 0x1ffffffe holders end the process.
void SerializeGpuBufferFrameData(GpuBufferFrameDataValue& value,
                                 ::ipc::bindings::PayloadFragment* fragment);
// More than 0x1ffffffe holders end the process.
void SerializeTextureFrameData(const TextureFrameDataValue& value,
                               ::ipc::bindings::PayloadFragment* fragment);
void SerializeTextureHolder(const TextureHolder& holder, ::ipc::bindings::PayloadFragment* fragment);
void SerializeTextureConversionInfo(const TextureConversionInfo& info,
                                    ::ipc::bindings::PayloadFragment* fragment);
void SerializeHdrMetadata(const HdrMetadata& hdr, ::ipc::bindings::PayloadFragment* fragment);

// The holder array at `at` into `out` (resized to its count; null elements stay empty). A fence
// token with a value must carry its verified bit. False when refused.
bool ReadTextureHolderArray(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                            std::vector<TextureHolder>* out);
// The texture alternative's struct at `at`: exactly four holders, the optional conversion record.
bool ReadTextureFrameData(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                          TextureFrameDataValue* out);
// The shared-memory alternative's struct at `at`: the region (taken out of the message; it must
// be sealed read-only), the strides and the offsets.
bool ReadSharedMemoryFrameData(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                               SharedMemoryFrameDataValue* out);
// The GPU-buffer alternative's struct at `at`: the handle (the empty one when absent) and at most
// four holders.
bool ReadGpuBufferFrameData(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                            GpuBufferFrameDataValue* out);
// The HDR metadata struct at `at`; either part may be absent.
bool ReadHdrMetadataPayload(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                            HdrMetadata* out);

// The validated frame payload struct at `at` into `*frame` (the old frame released) and its
// metadata record into `*metadata` when given. The end-of-stream alternative gives the
// end-of-stream frame and reads nothing else. Refused (false, `*frame` and `*metadata`
// untouched, everything built so far released): a pixel format outside 0 to 39; a negative size;
// a visible rect outside the coded size; a refused part; a frame the pixels cannot make (the
// shared-memory planes are checked by ComputeSharedMemoryPlanes and must hold their picture
// rows); an origin kind other than 0, 1 or 2. A union tag outside 0 to 3, which validation has
// refused already, ends the process.
bool ReadVideoFramePayload(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                           VideoFrameRef* frame, FrameMetadataRecord* metadata = nullptr);

}  // namespace media

#endif  // BRONTILE_MEDIA_IPC_VIDEO_FRAME_PAYLOAD_H_
