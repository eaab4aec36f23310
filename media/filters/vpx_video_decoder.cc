/*
 * Decodes VP8 and VP9 buffers with libvpx and hands out each picture as a VideoFrame of its own.
 * Initialize opens the contexts, and Decode runs a buffer through DecodeVpxFrame, which decodes
 * colour, then alpha if there is any, and copies both into one frame. The state decides what
 * Decode answers: an error or the end of the stream lasts until a successful Initialize. Pictures
 * go straight to the output callback, before the completion for the same buffer goes through
 * Finish.
 */
#include "media/filters/vpx_video_decoder.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "media/frames/video_pixel_format.h"

namespace media {

namespace {

// Alpha is accepted only with 8-bit 4:2:0, the one case mapped to a format with an alpha plane. An
// unknown result makes CopyImageToFrame return null, which fails the decode.
int32_t FrameFormatOfImage(const vpx_image& image, bool with_alpha) {
  const unsigned depth = image.bit_depth;
  switch (image.fmt) {
    case VPX_IMG_FMT_I420:
      return with_alpha ? kPixelFormatI420A : kPixelFormatI420;
    case VPX_IMG_FMT_I422:
      return with_alpha ? kPixelFormatUnknown : kPixelFormatI422;
    case VPX_IMG_FMT_I444:
      return with_alpha ? kPixelFormatUnknown : kPixelFormatI444;
    case VPX_IMG_FMT_I42016:
      if (with_alpha) return kPixelFormatUnknown;
      // The 16-bit layouts tell only how samples are stored, so the bit depth has to separate
      // 10-bit from 12-bit pictures.
      return depth == 10 ? kPixelFormatYUV420P10 : depth == 12 ? kPixelFormatYUV420P12 : kPixelFormatUnknown;
    case VPX_IMG_FMT_I42216:
      if (with_alpha) return kPixelFormatUnknown;
      return depth == 10 ? kPixelFormatYUV422P10 : depth == 12 ? kPixelFormatYUV422P12 : kPixelFormatUnknown;
    case VPX_IMG_FMT_I44416:
      if (with_alpha) return kPixelFormatUnknown;
      return depth == 10 ? kPixelFormatYUV444P10 : depth == 12 ? kPixelFormatYUV444P12 : kPixelFormatUnknown;
    default:
      return kPixelFormatUnknown;
  }
}

// Copies row by row because the two strides may differ. With strides of 704 and 640, row 2 is read
// at offset 1408 and written at 1280. The offsets are widened before multiplying so that a large
// plane doesn't overflow an int.
void CopyPlane(const uint8_t* source, int source_stride, uint8_t* dest, int dest_stride,
               int row_bytes, int rows) {
  for (int y = 0; y < rows; ++y) {
    std::memcpy(dest + static_cast<ptrdiff_t>(y) * dest_stride,
                source + static_cast<ptrdiff_t>(y) * source_stride, static_cast<size_t>(row_bytes));
  }
}

// Any codec other than VP8 gets the VP9 interface, so callers must have filtered the codec first.
// The returned pointer frees only the struct; what libvpx allocated inside it needs
// vpx_codec_destroy, which CloseVpxDecoder calls.
std::unique_ptr<vpx_codec_ctx> OpenContext(VideoCodec codec, unsigned threads) {
  vpx_codec_iface_t* iface = codec == VideoCodec::kVp8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx();
  vpx_codec_dec_cfg_t config{};
  config.threads = threads;
  auto context = std::make_unique<vpx_codec_ctx>();
  if (vpx_codec_dec_init(context.get(), iface, &config, 0) != VPX_CODEC_OK) return nullptr;
  return context;
}

}  // namespace

// The first three codes are primaries, transfer and matrix in H.273 numbering, where 2 means
// unspecified. For BT.2020 the transfer code depends on depth: 8 bits give 1, 10 bits give 14 and
// 12 bits give 15.
VideoColorDescription VpxImageColorDescription(int vpx_color_space, int vpx_range, int bit_depth) {
  const uint8_t range = vpx_range == VPX_CR_FULL_RANGE ? 2 : 1;
  switch (vpx_color_space) {
    case VPX_CS_BT_601:
    case VPX_CS_SMPTE_170:
      return MakeColorDescriptionFromCodes(6, 6, 6, range);
    case VPX_CS_SMPTE_240:
      return MakeColorDescriptionFromCodes(7, 7, 7, range);
    case VPX_CS_BT_709:
      return MakeColorDescriptionFromCodes(1, 1, 1, range);
    case VPX_CS_BT_2020:
      return MakeColorDescriptionFromCodes(9, bit_depth >= 12 ? 15 : bit_depth >= 10 ? 14 : 1, 9,
                                           range);
    case VPX_CS_SRGB:
      return MakeColorDescriptionFromCodes(1, 13, 0, range);
    default:
      return MakeColorDescriptionFromCodes(2, 2, 2, range);
  }
}

VpxBasedVideoDecoder::VpxBasedVideoDecoder(bool bind_callbacks) : bind_callbacks_(bind_callbacks) {}

VpxBasedVideoDecoder::~VpxBasedVideoDecoder() { CloseVpxDecoder(); }

// Destroys each context before freeing its struct. Null contexts are skipped, so it can run before
// the first initialisation and more than once.
void VpxBasedVideoDecoder::CloseVpxDecoder() {
  if (main_context_) vpx_codec_destroy(main_context_.get());
  main_context_.reset();
  if (alpha_context_) vpx_codec_destroy(alpha_context_.get());
  alpha_context_.reset();
}

// Callers make this their last step, because without a runner `done` runs right here and may call
// back into the decoder. When posted, it runs only after the current call has returned.
void VpxBasedVideoDecoder::Finish(DecoderDoneCallback done, MediaStatus status) {
  std::shared_ptr<base::SequencedTaskRunner> runner =
      bind_callbacks_ ? base::GetCurrentSequencedTaskRunner() : nullptr;
  if (!runner) {
    std::move(done).Run(std::move(status));
    return;
  }
  runner->PostTask(base::SourceLocation::Current(),
                   base::BindOnce(std::move(done), std::move(status)));
}

bool VpxBasedVideoDecoder::ConfigureDecoder(const VideoStreamConfig& config) {
  if (config.codec() != VideoCodec::kVp8 && config.codec() != VideoCodec::kVp9) return false;
  // Wider pictures have more tile columns to share out.
  const int width = config.coded_size().width;
  // A width of 1920 asks for 4 threads, 2048 for 8 and 480 for 1; GetVideoDecoderThreadCount turns
  // that wish into the number used.
  const int desired = width >= 2048 ? 8 : width >= 1024 ? 4 : width >= 512 ? 2 : 1;
  const unsigned threads = static_cast<unsigned>(GetVideoDecoderThreadCount(desired));
  main_context_ = OpenContext(config.codec(), threads);
  if (!main_context_) return false;
  if (config.alpha_mode() == AlphaMode::kHasAlpha) {
    alpha_context_ = OpenContext(config.codec(), 1);
    if (!alpha_context_) {
      // Closing the main context too means that a failed setup leaves neither context open.
      CloseVpxDecoder();
      return false;
    }
  }
  return true;
}

void VpxBasedVideoDecoder::Initialize(const VideoStreamConfig& config, bool /*low_delay*/,
                                      DecryptionModuleContext* /*context*/,
                                      DecoderDoneCallback done, OutputCallback output,
                                      DecoderWaitingCallback /*waiting*/) {
  // The old contexts go before the new configuration is checked, so a refused configuration also
  // ends decoding with the previous one.
  CloseVpxDecoder();
  if (config.is_encrypted()) {
    Finish(std::move(done), MakeDecoderStatus(203, "the VPx decoder takes no encrypted content"));
    return;
  }
  if (!ConfigureDecoder(config)) {
    Finish(std::move(done), MakeDecoderStatus(202, "libvpx could not be set up for this stream"));
    return;
  }
  // These members must be set before Finish, since a completion that runs at once may already call
  // Decode.
  config_ = config;
  state_ = State::kNormal;
  output_callback_ = std::move(output);
  Finish(std::move(done), MediaStatus());
}

void VpxBasedVideoDecoder::Decode(EncodedBufferRef buffer, DecoderDoneCallback done) {
  CHECK(state_ != State::kUninitialized) << "decode before initialisation";
  if (state_ == State::kError) {
    Finish(std::move(done), MakeDecoderStatus(1, "the VPx decoder failed earlier"));
    return;
  }
  // After the end of the stream, further buffers are answered with success but produce no picture.
  if (state_ == State::kDecodeFinished) {
    Finish(std::move(done), MediaStatus());
    return;
  }
  if (buffer->end_of_stream()) {
    // libvpx keeps no pictures back: nothing to drain.
    state_ = State::kDecodeFinished;
    if (output_callback_) output_callback_.Run(CreateEndOfStreamVideoFrame());
    Finish(std::move(done), MediaStatus());
    return;
  }
  VideoFrameRef frame;
  if (!DecodeVpxFrame(*buffer, &frame)) {
    state_ = State::kError;
    Finish(std::move(done), MakeDecoderStatus(1, "VPx decoding failed"));
    return;
  }
  // A null frame is no error: the buffer was consumed without giving a picture to show.
  if (frame && output_callback_) output_callback_.Run(std::move(frame));
  Finish(std::move(done), MediaStatus());
}

bool VpxBasedVideoDecoder::DecodeVpxFrame(const EncodedMediaBuffer& buffer, VideoFrameRef* frame) {
  *frame = nullptr;
  // The context can be null while the state is still kNormal, when a later Initialize failed after
  // an earlier one succeeded. The decode then fails here.
  if (!main_context_ || buffer.end_of_stream()) return false;
  if (vpx_codec_decode(main_context_.get(), buffer.data(), static_cast<unsigned>(buffer.size()),
                       nullptr, 0) != VPX_CODEC_OK)
    return false;
  vpx_codec_iter_t iter = nullptr;
  // The image belongs to the context and is valid only until its next decode call, hence the copy
  // below. Decoding alpha in between doesn't disturb it because alpha has its own context.
  const vpx_image* image = vpx_codec_get_frame(main_context_.get(), &iter);
  if (!image) return true;

  const vpx_image* alpha = nullptr;
  switch (DecodeVpxAlphaPlane(image, &alpha, buffer)) {
    case AlphaDecodeStatus::kError:
      return false;
    // The alpha data was accepted but gave no picture, so the colour picture is dropped instead of
    // being shown opaque.
    case AlphaDecodeStatus::kNoAlphaData:
      return true;
    case AlphaDecodeStatus::kProcessed:
      break;
  }
  VideoFrameRef out = CopyImageToFrame(*image, alpha);
  if (!out) return false;
  out->set_timestamp_us(buffer.timestamp().InMicroseconds());
  out->set_hdr_metadata(config_.hdr_metadata());
  out->metadata().key_frame = buffer.is_key_frame();
  // A valid colour space from the stream configuration wins over what the bitstream says.
  const VideoColorSpace configured = ColorDescriptionToColorSpace(config_.color());
  out->set_color_space(configured.IsValid()
                           ? configured
                           : ColorDescriptionToColorSpace(VpxImageColorDescription(
                                 image->cs, image->range, static_cast<int>(image->bit_depth))));
  *frame = std::move(out);
  return true;
}

// kProcessed with *alpha still null means that the picture has no alpha to apply, and it is output
// as an opaque frame.
VpxBasedVideoDecoder::AlphaDecodeStatus VpxBasedVideoDecoder::DecodeVpxAlphaPlane(
    const vpx_image* image, const vpx_image** alpha, const EncodedMediaBuffer& buffer) {
  const std::optional<EncodedBufferSideData>& side = buffer.side_data();
  if (!alpha_context_ || !side || side->alpha_data.size() < 8) return AlphaDecodeStatus::kProcessed;
  uint64_t id = 0;
  // The first 8 bytes are a big-endian id, and the alpha bitstream follows. Seven zero bytes and a
  // 1 give id 1; with 108 bytes of side data, the remaining 100 go to the alpha context.
  for (int i = 0; i < 8; ++i) id = id << 8 | side->alpha_data[i];
  if (id != 1) return AlphaDecodeStatus::kProcessed;
  if (vpx_codec_decode(alpha_context_.get(), side->alpha_data.data() + 8,
                       static_cast<unsigned>(side->alpha_data.size() - 8), nullptr, 0) != VPX_CODEC_OK)
    return AlphaDecodeStatus::kError;
  vpx_codec_iter_t iter = nullptr;
  const vpx_image* alpha_image = vpx_codec_get_frame(alpha_context_.get(), &iter);
  if (!alpha_image) return AlphaDecodeStatus::kNoAlphaData;
  // The sizes must match because CopyImageToFrame uses the colour picture's dimensions to read the
  // alpha plane.
  if (alpha_image->d_w != image->d_w || alpha_image->d_h != image->d_h)
    return AlphaDecodeStatus::kError;
  *alpha = alpha_image;
  return AlphaDecodeStatus::kProcessed;
}

VideoFrameRef VpxBasedVideoDecoder::CopyImageToFrame(const vpx_image& image,
                                                     const vpx_image* alpha) const {
  const int32_t format = FrameFormatOfImage(image, alpha != nullptr);
  if (format == kPixelFormatUnknown || image.d_w == 0 || image.d_h == 0) return nullptr;
  const MediaSize coded{static_cast<int32_t>(image.d_w), static_cast<int32_t>(image.d_h)};
  MediaRect visible = config_.visible_rect();
  // The configured rectangle may not fit the picture actually decoded. A 1920x1080 rectangle on a
  // 1280x720 picture is replaced by the full 1280x720.
  if (visible.width <= 0 || visible.height <= 0 || visible.x + visible.width > coded.width ||
      visible.y + visible.height > coded.height)
    visible = {0, 0, coded.width, coded.height};
  MediaSize natural = config_.natural_size();
  if (natural.width <= 0 || natural.height <= 0) natural = {visible.width, visible.height};
  VideoFrameRef frame = CreateVideoFrame(format, coded, visible, natural, 0);
  if (!frame) return nullptr;
  const int bytes = (image.fmt & VPX_IMG_FMT_HIGHBITDEPTH) ? 2 : 1;
  for (int plane = 0; plane < 3; ++plane) {
    const int shift_x = plane == 0 ? 0 : static_cast<int>(image.x_chroma_shift);
    const int shift_y = plane == 0 ? 0 : static_cast<int>(image.y_chroma_shift);
    // Chroma sizes round up so that an odd last column or row is kept: a width of 101 with a shift
    // of 1 gives (101 + 1) >> 1 = 51. A shift of 0 leaves the size unchanged.
    const int width = (coded.width + (1 << shift_x) - 1) >> shift_x;
    const int height = (coded.height + (1 << shift_y) - 1) >> shift_y;
    CopyPlane(image.planes[plane], image.stride[plane], frame->writable_data(plane),
              frame->stride(plane), std::min(width * bytes, frame->stride(plane)), height);
  }
  if (alpha && config_.codec() == VideoCodec::kVp8) {
    // For VP8, alpha is copied only inside the visible rectangle, so both offsets point at its
    // top-left sample. With x 16, y 8 and a stride of 640, that is 8 * 640 + 16 = 5136.
    const ptrdiff_t source_at = static_cast<ptrdiff_t>(visible.y) * alpha->stride[0] + visible.x;
    const ptrdiff_t dest_at = static_cast<ptrdiff_t>(visible.y) * frame->stride(3) + visible.x;
    CopyPlane(alpha->planes[0] + source_at, alpha->stride[0], frame->writable_data(3) + dest_at,
              frame->stride(3), visible.width, visible.height);
  } else if (alpha) {
    // Otherwise the whole alpha plane is copied. In both branches the values come from plane 0,
    // the luma of the alpha picture, and land in the frame's plane 3.
    CopyPlane(alpha->planes[0], alpha->stride[0], frame->writable_data(3), frame->stride(3),
              std::min(coded.width, frame->stride(3)), coded.height);
  }
  return frame;
}

}  // namespace media
