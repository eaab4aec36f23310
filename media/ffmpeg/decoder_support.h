// What the two software decoders share: their states, the answer of a decode that needs no
// decoding, and completions posted to the caller's sequence.
#ifndef BRONTILE_MEDIA_FFMPEG_DECODER_SUPPORT_H_
#define BRONTILE_MEDIA_FFMPEG_DECODER_SUPPORT_H_

#include <memory>
#include <optional>

#include "base/task/task_runner.h"
#include "media/base/media_helpers.h"
#include "media/ffmpeg/ffmpeg_common.h"

namespace media {

enum class FfmpegDecoderState : int32_t {
  kUninitialized = 0,
  kNormal = 1,
  kDecodeFinished = 2,
  kError = 3,
};

// Status 1 in the error state, success after the end of stream (nothing more is decoded);
// nothing in the other states, where the buffer is to be decoded.
std::optional<MediaStatus> StatusWithoutDecoding(FfmpegDecoderState state);

// A packet over the buffer's bytes (not copied; the buffer must outlive it), empty for the end of
// stream, which drains the decoder.
AvPacketPtr PacketOverBuffer(const EncodedMediaBuffer& buffer);

// Posts `done` with `status` to the current sequence, else to `fallback`, else runs it.
void PostDecoderStatus(DecoderDoneCallback done, MediaStatus status,
                       const std::shared_ptr<base::SequencedTaskRunner>& fallback = nullptr);

}  // namespace media

#endif  // BRONTILE_MEDIA_FFMPEG_DECODER_SUPPORT_H_
