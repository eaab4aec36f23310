// Drives one packet (or the drain, with no packet) through FFmpeg's send-packet / receive-frame
// decoding, handing every frame to a callback.
#ifndef BRONTILE_MEDIA_FFMPEG_PACKET_DECODE_LOOP_H_
#define BRONTILE_MEDIA_FFMPEG_PACKET_DECODE_LOOP_H_

#include <functional>

#include "media/ffmpeg/ffmpeg_common.h"

namespace media {

enum class PacketDecodeStatus : int32_t {
  kOk = 0,
  kSendPacketFailed = 1,
  kDecodeFrameFailed = 2,
  kFrameProcessingFailed = 3,
};

class FfmpegPacketDecodeLoop {
 public:
  // The frame is unreferenced after the callback; false stops the loop.
  using FrameReadyCallback = std::function<bool(AVFrame*)>;

  // `context` is not owned and must outlive the loop.
  FfmpegPacketDecodeLoop(AVCodecContext* context, bool continue_on_decoding_errors);
  FfmpegPacketDecodeLoop(const FfmpegPacketDecodeLoop&) = delete;
  FfmpegPacketDecodeLoop& operator=(const FfmpegPacketDecodeLoop&) = delete;

  PacketDecodeStatus RunPacketDecode(const AVPacket* packet, const FrameReadyCallback& frame_ready);

  int last_error() const { return last_error_; }
  AVCodecContext* context() const { return context_; }

 private:
  bool continue_on_decoding_errors_;
  AVCodecContext* context_;
  AvFramePtr frame_;
  int last_error_ = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_FFMPEG_PACKET_DECODE_LOOP_H_
