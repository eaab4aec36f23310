/*
 * Turns compressed video buffers into VideoFrames with libavcodec. Initialize builds and opens a
 * codec context through ConfigureDecoder; Decode then feeds it through DecodeVideoBuffer, whose
 * packet loop hands decoded pictures to OnNewFrame for copying and output. state_ gates this path:
 * Decode requires an earlier successful Initialize, a decoding failure moves it to kError, the end
 * of the stream to kDecodeFinished, and Reset brings either back to kNormal. The configuration
 * saved by Initialize supplies the visible rectangle and natural size for later pictures.
 */
#include "media/ffmpeg/ffmpeg_video_decoder.h"

#include <algorithm>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "media/ffmpeg/ffmpeg_conversions.h"
#include "media/ffmpeg/io_context.h"
#include "media/frames/video_pixel_format.h"

namespace media {

// The Theora and HEVC switches are the same ones AllowedVideoDecoderList() reads. Keep the two in
// step: a codec accepted here but absent from that list fails in avcodec_open2 when the
// allow-lists are on.
bool IsFfmpegVideoCodecSupported(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::kH264:
    case VideoCodec::kVp8:
    case VideoCodec::kVp9:
      return true;
    case VideoCodec::kTheora:
      return base::FeatureList::IsEnabled(kFfmpegTheoraDecoderFeature);
    case VideoCodec::kHevc:
      return base::FeatureList::IsEnabled(kFfmpegHevcDecoderFeature);
    default:
      return false;
  }
}

FfmpegBasedVideoDecoder::FfmpegBasedVideoDecoder(MediaEventLog* log) : media_log_(log) {}

FfmpegBasedVideoDecoder::~FfmpegBasedVideoDecoder() {
  if (state_ != State::kUninitialized) ReleaseFfmpegResources();
}

void FfmpegBasedVideoDecoder::ReleaseFfmpegResources() {
  // The loop was built on a raw pointer to the codec context, so it goes first.
  decoding_loop_.reset();
  codec_context_.reset();
}

bool FfmpegBasedVideoDecoder::ConfigureDecoder(const VideoStreamConfig& config, bool low_delay) {
  ReleaseFfmpegResources();
  RouteFfmpegLogsToProgramLog();
  codec_context_.reset(avcodec_alloc_context3(nullptr));
  CHECK(codec_context_);
  codec_context_->codec_type = AVMEDIA_TYPE_VIDEO;
  codec_context_->codec_id = VideoCodecToFfmpeg(config.codec());
  codec_context_->width = config.coded_size().width;
  codec_context_->height = config.coded_size().height;
  if (!config.extra_data().empty()) {
    const size_t size = config.extra_data().size();
    // FFmpeg's bitstream readers may read past the end of the data, so the copy carries zeroed
    // padding that extradata_size leaves out. The codec context owns this memory and frees it,
    // which is why it comes from FFmpeg's allocator.
    codec_context_->extradata =
        static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    CHECK(codec_context_->extradata);
    memcpy(codec_context_->extradata, config.extra_data().data(), size);
    codec_context_->extradata_size = static_cast<int>(size);
  }
  // Frame threading adds a frame of delay per thread, which low-delay streams cannot afford.
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // hardware_concurrency() may return 0 when the count is unknown; that becomes 1 above and 2
  // here. A machine with 6 processors gets 6 threads, one with 16 gets 8.
  codec_context_->thread_count = std::clamp(processors, 2, 8);
  codec_context_->thread_type = low_delay ? FF_THREAD_SLICE : FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (low_delay) codec_context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Has to be set before avcodec_open2, which checks the decoder's name against the list. The
  // string is duplicated because the context frees it.
  if (FfmpegAllowListsEnabled())
    codec_context_->codec_whitelist = av_strdup(AllowedVideoDecoderList().c_str());
  const AVCodec* codec = avcodec_find_decoder(codec_context_->codec_id);
  if (!codec || avcodec_open2(codec_context_.get(), codec, nullptr) < 0) {
    ReleaseFfmpegResources();
    return false;
  }
  decoding_loop_ = std::make_unique<FfmpegPacketDecodeLoop>(codec_context_.get(), false);
  return true;
}

void FfmpegBasedVideoDecoder::Initialize(const VideoStreamConfig& config, bool low_delay,
                                         DecryptionModuleContext* /*context*/,
                                         DecoderDoneCallback done, OutputCallback output,
                                         DecoderWaitingCallback /*waiting*/) {
  if (config.is_encrypted()) {
    PostStatus(std::move(done), MakeDecoderStatus(203, "encrypted video is not supported"));
    return;
  }
  if (IsFfmpegVideoCodecSupported(config.codec()) && ConfigureDecoder(config, low_delay)) {
    config_ = config;
    low_delay_ = low_delay;
    std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
    // With a task runner, frames arrive as posted tasks on the sequence that called Initialize, so
    // the client is not re-entered from inside Decode. Without one the callback runs directly.
    output_callback_ = runner ? base::BindPostTaskToRunner(runner, std::move(output)) : std::move(output);
    state_ = State::kNormal;
    PostStatus(std::move(done), MediaStatus());
    return;
  }
  PostStatus(std::move(done), MakeDecoderStatus(202, "unsupported video configuration"));
}

void FfmpegBasedVideoDecoder::Decode(EncodedBufferRef buffer, DecoderDoneCallback done) {
  CHECK(state_ != State::kUninitialized);
  if (std::optional<MediaStatus> status = StatusWithoutDecoding(state_)) {
    PostStatus(std::move(done), std::move(*status));
    return;
  }
  if (!DecodeVideoBuffer(*buffer)) {
    state_ = State::kError;
    PostStatus(std::move(done), MakeDecoderStatus(1, "video decoding failed"));
    return;
  }
  // By now the drain in DecodeVideoBuffer has pushed out the pictures still held by the decoder,
  // so the end-of-stream frame follows the last real one.
  if (buffer->end_of_stream()) {
    state_ = State::kDecodeFinished;
    if (output_callback_) output_callback_.Run(CreateEndOfStreamVideoFrame());
  }
  PostStatus(std::move(done), MediaStatus());
}

void FfmpegBasedVideoDecoder::Reset(base::OnceClosure done) {
  // Drops pictures and references held from before a seek. It also takes a drained context out of
  // draining mode; without it, packets after an end of stream would be refused.
  if (codec_context_) avcodec_flush_buffers(codec_context_.get());
  if (state_ != State::kUninitialized) state_ = State::kNormal;
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  CHECK(runner);
  runner->PostTask(base::SourceLocation::Current(), std::move(done));
}

bool FfmpegBasedVideoDecoder::DecodeVideoBuffer(const EncodedMediaBuffer& buffer) {
  AvPacketPtr packet = PacketOverBuffer(buffer);
  const bool has_data = !buffer.end_of_stream();
  if (has_data) {
    // The timestamp travels with the picture through the decoder's reordering.
    codec_context_->reordered_opaque = buffer.timestamp().InMicroseconds();
  }
  // A null packet is FFmpeg's request to drain: the decoder gives out the pictures it kept back
  // for reordering or frame threading. A single call may therefore yield no picture or several.
  const PacketDecodeStatus status = decoding_loop_->RunPacketDecode(
      has_data ? packet.get() : nullptr, [this](AVFrame* frame) { return OnNewFrame(frame); });
  ReleasePacket(packet);
  switch (status) {
    case PacketDecodeStatus::kSendPacketFailed:
      MEDIA_LOG(kError, media_log_) << "Failed to send video packet for decoding: "
                                    << buffer.Describe(false);
      return false;
    case PacketDecodeStatus::kDecodeFrameFailed:
      MEDIA_LOG(kError, media_log_) << DecoderTypeName(GetDecoderType())
                                    << " failed to decode a video frame: "
                                    << FfmpegErrorText(decoding_loop_->last_error()) << ", at "
                                    << buffer.Describe(false);
      return false;
    case PacketDecodeStatus::kFrameProcessingFailed:
      return false;
    case PacketDecodeStatus::kOk:
      return true;
  }
  return false;
}

bool FfmpegBasedVideoDecoder::OnNewFrame(AVFrame* frame) {
  const VideoPixelFormat format = PixelFormatFromFfmpeg(frame->format);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (format == VideoPixelFormat::kPixelFormatUnknown || !descriptor || frame->width <= 0 ||
      frame->height <= 0) {
    MEDIA_LOG(kError, media_log_) << "Unsupported decoded picture format " << frame->format;
    return false;
  }
  const MediaSize coded{frame->width, frame->height};
  // The configured rectangle is used only if it fits the decoded picture, whose size can change in
  // mid-stream. With 1920x1080 configured and a 1280x720 picture, the whole 1280x720 becomes
  // visible.
  MediaRect visible = config_.visible_rect();
  if (visible.width <= 0 || visible.height <= 0 || visible.x + visible.width > coded.width ||
      visible.y + visible.height > coded.height)
    visible = {0, 0, coded.width, coded.height};
  // A configured natural size wins even when the visible rectangle was replaced above.
  MediaSize natural = config_.natural_size();
  if (natural.width <= 0 || natural.height <= 0) natural = visible.size();
  VideoFrameRef out = CreateVideoFrame(format, coded, visible, natural, frame->reordered_opaque);
  if (!out) return false;

  int row_bytes[4] = {};
  if (av_image_fill_linesizes(row_bytes, static_cast<AVPixelFormat>(frame->format), frame->width) < 0)
    return false;
  const int planes = VideoPlaneCount(format);
  for (int p = 0; p < planes && p < 4; ++p) {
    // Only planes 1 and 2 hold subsampled chroma; luma and a fourth plane keep full height. The
    // shift rounds up so that an odd height keeps its last chroma row: 1081 rows with a shift of 1
    // give (1081 + 1) >> 1 = 541.
    const int shift = (p == 1 || p == 2) ? descriptor->log2_chroma_h : 0;
    const int rows = (frame->height + (1 << shift) - 1) >> shift;
    // Limits the copy to what both the picture row and the destination row hold.
    const int bytes = std::min(row_bytes[p], out->stride(p));
    uint8_t* dest = out->writable_data(p);
    if (!dest || !frame->data[p]) return false;
    for (int y = 0; y < rows; ++y) {
      // Rows are copied singly because the two strides can differ through alignment padding.
      // FFmpeg's linesize may also be negative for a bottom-up picture, hence the signed offset on
      // the source side.
      memcpy(dest + static_cast<size_t>(y) * out->stride(p),
             frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p], static_cast<size_t>(bytes));
    }
  }
  out->metadata().key_frame = frame->key_frame != 0;
  if (output_callback_) output_callback_.Run(std::move(out));
  return true;
}

}  // namespace media
