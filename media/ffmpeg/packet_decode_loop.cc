/*
 * Offers one packet to an FFmpeg codec context and hands the frames that come out to the callback.
 * A codec that is full refuses the packet with EAGAIN; it is then offered again after a frame has
 * been taken. The loop ends once the packet is in and no frame is left.
 */
#include "media/ffmpeg/packet_decode_loop.h"

#include "base/logging.h"

namespace media {

FfmpegPacketDecodeLoop::FfmpegPacketDecodeLoop(AVCodecContext* context,
                                               bool continue_on_decoding_errors)
    : continue_on_decoding_errors_(continue_on_decoding_errors),
      context_(context),
      frame_(av_frame_alloc()) {
  CHECK(frame_);
}

PacketDecodeStatus FfmpegPacketDecodeLoop::RunPacketDecode(const AVPacket* packet,
                                                           const FrameReadyCallback& frame_ready) {
  bool sent = false;
  bool frames_remaining = true;
  bool decode_error = false;
  while (!sent || frames_remaining) {
    if (!sent) {
      const int result = avcodec_send_packet(context_, packet);
      if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF)
        return PacketDecodeStatus::kSendPacketFailed;
      // AVERROR_EOF counts as sent: a draining codec takes no more input, so only its remaining
      // frames are collected.
      sent = result != AVERROR(EAGAIN);
    }
    const int result = avcodec_receive_frame(context_, frame_.get());
    if (result == AVERROR(EAGAIN)) {
      // A decoder that takes no packet and has no frame to give breaks FFmpeg's contract.
      CHECK(sent);
      frames_remaining = false;
      continue;
    }
    if (result == AVERROR_EOF) {
      frames_remaining = false;
      continue;
    }
    if (result < 0) {
      last_error_ = result;
      if (!continue_on_decoding_errors_) return PacketDecodeStatus::kDecodeFrameFailed;
      // The loop goes on, so later frames still reach the callback, and the failure is reported in
      // the final status.
      decode_error = true;
      continue;
    }
    const bool keep_going = frame_ready(frame_.get());
    av_frame_unref(frame_.get());
    if (!keep_going) return PacketDecodeStatus::kFrameProcessingFailed;
  }
  return decode_error ? PacketDecodeStatus::kDecodeFrameFailed : PacketDecodeStatus::kOk;
}

}  // namespace media
