// Copies a video frame into the frame a software encoder prepared, converting the pixel format
// and scaling to the destination's visible size. Encoders take I420, I420A, NV12 and NV12A; the
// sources may be those or 32-bit RGB. Pixel work is libyuv's, always with the box filter.
#ifndef BRONTILE_MEDIA_ENCODING_FRAME_CONVERSION_H_
#define BRONTILE_MEDIA_ENCODING_FRAME_CONVERSION_H_

#include <cstdint>
#include <vector>

#include "media/base/media_status.h"
#include "media/frames/video_frame.h"

namespace media {

// Encoder status codes of the conversion.
inline constexpr uint16_t kEncoderUnsupportedInput = 10;
inline constexpr uint16_t kEncoderScalingFailed = 11;
inline constexpr uint16_t kEncoderFormatConversionFailed = 12;

// Data keys of the unsupported-pair status.
inline constexpr char kConversionSourceFrameKey[] = "source_frame";
inline constexpr char kConversionDestinationFrameKey[] = "destination_frame";

// `scratch` is the caller's, reused between calls and only ever enlarged: a stream of frames of
// one size allocates nothing after its first conversion. On failure the destination may hold
// partly converted pixels and a changed colour space.
MediaStatus ConvertVideoFrameForEncoder(const VideoFrame& source, VideoFrame& destination,
                                        std::vector<uint8_t>& scratch);

}  // namespace media

#endif  // BRONTILE_MEDIA_ENCODING_FRAME_CONVERSION_H_
