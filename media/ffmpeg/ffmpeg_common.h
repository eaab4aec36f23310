// FFmpeg's headers and the owning handles of its objects, for the glue between the media stack and
// libavcodec / libavformat.
#ifndef BRONTILE_MEDIA_FFMPEG_FFMPEG_COMMON_H_
#define BRONTILE_MEDIA_FFMPEG_FFMPEG_COMMON_H_

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include "base/feature_list.h"

namespace media {

struct AvCodecContextFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextFree>;

struct AvFrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;

// The owned packet of one decode call.
struct AvPacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;
inline AvPacketPtr AllocatePacket() { return AvPacketPtr(av_packet_alloc()); }
inline void ReleasePacket(AvPacketPtr& packet) { packet.reset(); }
inline AvPacketPtr MovePacketHolder(AvPacketPtr& from) { return std::move(from); }

// Restricts FFmpeg to the listed demuxers and decoders. On by default: outside media then reaches
// only the parsers that playback needs (--disable-features=FfmpegAllowLists lifts it).
inline constexpr base::Feature kFfmpegAllowListFeature{"FfmpegAllowLists",
                                                       base::FEATURE_ENABLED_BY_DEFAULT};
// Adds the Theora and HEVC decoders to the video decoder list.
inline constexpr base::Feature kFfmpegTheoraDecoderFeature{"FfmpegTheoraDecoder",
                                                           base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kFfmpegHevcDecoderFeature{"FfmpegHevcDecoder",
                                                         base::FEATURE_DISABLED_BY_DEFAULT};

bool FfmpegAllowListsEnabled();

// FFmpeg's text of an error code.
std::string FfmpegErrorText(int error);

// FFmpeg's own messages (its warnings and errors; nothing more talkative) go to the program's log
// as information, "ffmpeg: ..." lines shown only when logging is asked for, instead of straight to
// standard error: a page that hands a decoder bad data learns of it through the decoder, and the
// application's standard error stays its own. Once per process; each place that makes FFmpeg
// objects calls it first.
void RouteFfmpegLogsToProgramLog();

}  // namespace media

#endif  // BRONTILE_MEDIA_FFMPEG_FFMPEG_COMMON_H_
