// A video frame as its 88-byte payload struct (ipc/bindings/defs/media/video_frame.toml) and the
// writers of its parts: the frame-data union, the texture alternative with its holders, and the
// HDR metadata, and the readers of the texture alternative.
//
// The native frame-data value says where a frame's pixels are. What is built here covers the
// end-of-stream marker and frames held in GPU textures; frames in memory or in a GPU memory
// buffer give no value yet (their alternatives are laid out with the frame reader), so they are
// written with a null union, which the receiver's validation refuses.
#ifndef BRONTILE_MEDIA_IPC_VIDEO_FRAME_PAYLOAD_H_
#define BRONTILE_MEDIA_IPC_VIDEO_FRAME_PAYLOAD_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "media/base/video_color.h"
#include "media/frames/gpu_types.h"
#include "media/frames/video_frame.h"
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

// Seven numbers a texture frame may carry for its consumer's conversion; passed through unchanged.
struct TextureConversionInfo {
  int32_t a = 0;
  uint64_t c = 0;
  int32_t b = 0;
  int32_t d = 0;
  int32_t e = 0;
  int32_t f = 0;
  int32_t g = 0;
  bool operator==(const TextureConversionInfo&) const = default;
};

struct TextureFrameDataValue {
  std::vector<TextureHolder> holders;
  std::optional<TextureConversionInfo> conversion;
};

// The native frame-data alternative. The end-of-stream alternative holds an empty record; one
// without it is written as a null pointer.
struct VideoFrameDataValue {
  VideoFrameDataKind kind = VideoFrameDataKind::kEndOfStream;
  bool has_end_of_stream_record = true;
  TextureFrameDataValue textures;
};

// The alternative of `frame`: end of stream for the end-of-stream frame, the texture alternative
// (its first four holders) for a frame with textures; null otherwise.
std::unique_ptr<VideoFrameDataValue> MakeVideoFrameData(const VideoFrame& frame);

// The innermost wrapped frame's origin kind byte as it travels: 0 and 1 as they are, else 2.
int32_t WireFrameOriginKind(const VideoFrame& frame);

// Nothing for a null frame. `metadata` is the frame's metadata record as it travels.
void SerializeVideoFrame(const VideoFrameRef& frame, const FrameMetadataRecord& metadata,
                         ::ipc::bindings::PayloadFragment* fragment);
// The frame with the default metadata record.
void SerializeVideoFrame(const VideoFrameRef& frame, ::ipc::bindings::PayloadFragment* fragment);

// Writes the 16-byte union at `fragment->offset` when `inlined` (16 zero bytes without an
// alternative); otherwise allocates it first (nothing without an alternative).
void SerializeFrameDataUnion(const VideoFrameDataValue* value,
                             ::ipc::bindings::PayloadFragment* fragment, bool inlined);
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

}  // namespace media

#endif  // BRONTILE_MEDIA_IPC_VIDEO_FRAME_PAYLOAD_H_
