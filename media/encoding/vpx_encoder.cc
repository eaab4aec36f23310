/*
 * Drives libvpx in one pass and without lag, so the packets of a frame are drained in the call
 * that encoded it. A non-null codec_ marks a running encoder: Initialize sets it last, and the
 * other operations refuse to work without it. A frame is made readable, converted if need be,
 * wrapped in or widened into image_, given its colour, layer and quantizer settings, encoded and
 * passed by Drain to the output callback. config_ is the last full configuration the library
 * accepted, and ChangeOptions and the quantizer fallback both work on copies of it.
 */
#include "media/encoding/vpx_encoder.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>

#include "media/encoding/frame_conversion.h"

namespace media {
namespace {

constexpr int kVp8Profile = static_cast<int>(VideoCodecProfile::kVp8Any);
constexpr int kVp9Profile0 = static_cast<int>(VideoCodecProfile::kVp9Profile0);
constexpr int kVp9Profile2 = static_cast<int>(VideoCodecProfile::kVp9Profile2);
constexpr int kMinQuantizer = 2;
constexpr int kMaxQuantizer = 56;
// libvpx's one-pass per-frame quantizer control; libraries without it are served by narrowing the
// quantizer range of the configuration for the frame.
constexpr int kPerFrameQuantizerControl = 75;

// Reference and update flags of the VP8 temporal patterns, by position in the pattern.
constexpr vpx_enc_frame_flags_t kTwoLayerFlags[2] = {
    VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF,
    VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_ARF,
};
// Positions 0 to 3 carry layers 0, 2, 1, 2. Layer 0 refers to and updates only the last frame,
// layer 1 stores its picture in the golden frame, and layer 2 updates no reference. Lower layers
// therefore never predict from higher ones. An entry must stay in step with the layer ids set in
// Configure.
constexpr vpx_enc_frame_flags_t kThreeLayerFlags[4] = {
    VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF,
    VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF,
    VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_ARF,
    VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF,
};

void DestroyCodec(vpx_codec_ctx_t* codec) {
  vpx_codec_destroy(codec);
  delete codec;
}

// Rounds down, and gives 0 for 1 or less: 7 goes to 3, then to 1, so the result is 2.
int Log2(int value) {
  int log = 0;
  while (value > 1) {
    value >>= 1;
    ++log;
  }
  return log;
}

}  // namespace

VpxEncoder::~VpxEncoder() {
  // image_ may own its pixels or merely wrap those of a frame; vpx_img_free releases only pixels
  // the image owns.
  if (image_allocated_) vpx_img_free(&image_);
}

// Also called before codec_ is set, when the default configuration can't be had; the library's
// detail text is then left out.
MediaStatus VpxEncoder::LibraryStatus(uint16_t code, const char* what, vpx_codec_err_t error,
                                      const std::source_location& location) {
  std::string message = std::string(what) + ": " + vpx_codec_err_to_string(error);
  const char* detail = codec_ ? vpx_codec_error_detail(codec_.get()) : nullptr;
  if (detail && *detail) message += std::string(" (") + detail + ")";
  MediaStatus status = MakeEncoderStatus(code, std::move(message), location);
  status.data()->data.insert_or_assign(kEncoderLibraryErrorKey, MediaValue(static_cast<int>(error)));
  return status;
}

// Fills in just what depends on the options, leaving profile and bit depth to Initialize, so
// ChangeOptions can run it on a copy of the live configuration. Odd sizes are refused, as are
// sides above 16384.
MediaStatus VpxEncoder::Configure(const VideoEncoderOptions& options,
                                  vpx_codec_enc_cfg_t& config) const {
  const int width = options.frame_size.width;
  const int height = options.frame_size.height;
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || (width & 1) || (height & 1)) {
    return MakeEncoderStatus(kEncoderUnsupportedConfig, "Unsupported frame size.");
  }
  config.g_w = static_cast<unsigned>(width);
  config.g_h = static_cast<unsigned>(height);
  config.g_threads = EncoderThreadsFor(width);
  config.g_pass = VPX_RC_ONE_PASS;
  // With no lag the library holds no frames back, which lets Drain label packets with the
  // timestamp of the frame just encoded.
  config.g_lag_in_frames = 0;
  config.g_timebase = {1, 1000000};  // durations and times are microseconds
  config.rc_dropframe_thresh = 0;
  config.rc_resize_allowed = 0;
  config.rc_buf_initial_sz = 500;
  // Must come before the layer split below, which is worked out from rc_target_bitrate.
  SetSharedRateControl(options, kMinQuantizer, kMaxQuantizer, VPX_VBR, VPX_CBR, VPX_Q, config);
  config.kf_mode = VPX_KF_AUTO;

  const int layers = TemporalLayersOf(options);
  std::memset(config.ts_target_bitrate, 0, sizeof(config.ts_target_bitrate));
  std::memset(config.ts_rate_decimator, 0, sizeof(config.ts_rate_decimator));
  std::memset(config.ts_layer_id, 0, sizeof(config.ts_layer_id));
  config.ts_number_layers = static_cast<unsigned>(layers);
  config.ss_number_layers = 1;
  if (layers == 2) {
    config.ts_periodicity = 2;
    config.ts_layer_id[0] = 0;
    config.ts_layer_id[1] = 1;
    config.ts_rate_decimator[0] = 2;
    config.ts_rate_decimator[1] = 1;
    // Layer bitrates are cumulative, each including the layers below it: a target of 1000 gives
    // 600 for layer 0 and 1000 for both, so layer 1 adds 400.
    config.ts_target_bitrate[0] = config.rc_target_bitrate * 6 / 10;
    config.ts_target_bitrate[1] = config.rc_target_bitrate;
    config.temporal_layering_mode = VP9E_TEMPORAL_LAYERING_MODE_0101;
    config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
  } else if (layers == 3) {
    config.ts_periodicity = 4;
    const unsigned ids[4] = {0, 2, 1, 2};
    std::copy(ids, ids + 4, config.ts_layer_id);
    // Each layer's frame rate is the full rate divided by its decimator, lower layers included: at
    // 30 frames a second that is 7.5, 15 and 30. A target of 1000 splits into 400, 600 and 1000 in
    // the same cumulative way.
    config.ts_rate_decimator[0] = 4;
    config.ts_rate_decimator[1] = 2;
    config.ts_rate_decimator[2] = 1;
    config.ts_target_bitrate[0] = config.rc_target_bitrate * 4 / 10;
    config.ts_target_bitrate[1] = config.rc_target_bitrate * 6 / 10;
    config.ts_target_bitrate[2] = config.rc_target_bitrate;
    config.temporal_layering_mode = VP9E_TEMPORAL_LAYERING_MODE_0212;
    config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
  } else {
    config.ts_periodicity = 0;
    config.temporal_layering_mode = VP9E_TEMPORAL_LAYERING_MODE_NOLAYERING;
    config.g_error_resilient = 0;
  }
  return MediaStatus();
}

// Builds the codec and its image in locals and moves them into the members only when each checked
// step has worked. A failure thus leaves codec_ null, and Initialize may be called again. Each
// path runs the completion callback once and returns; on success the info callback runs before it.
void VpxEncoder::Initialize(int32_t profile, const VideoEncoderOptions& options, InfoCallback info,
                            OutputCallback output, DoneCallback done) {
  if (codec_) return std::move(done).Run(MakeEncoderStatus(kEncoderInitializedTwice));
  profile_ = profile;
  vpx_codec_iface_t* iface = nullptr;
  if (profile == kVp8Profile) {
    iface = vpx_codec_vp8_cx();
  } else if (profile == kVp9Profile0 || profile == kVp9Profile2) {
    iface = vpx_codec_vp9_cx();
  } else {
    MediaStatus status = MakeEncoderStatus(kEncoderUnsupportedProfile);
    status.data()->data.insert_or_assign(kEncoderProfileKey, MediaValue(profile));
    return std::move(done).Run(std::move(status));
  }
  if (profile == kVp8Profile && options.bitrate &&
      options.bitrate->mode == EncoderBitrateMode::kExternal) {
    return std::move(done).Run(MakeEncoderStatus(
        kEncoderUnsupportedConfig, "VP8 does not support the external mode."));
  }
  vpx_codec_enc_cfg_t config{};
  if (vpx_codec_err_t error = vpx_codec_enc_config_default(iface, &config, 0); error != VPX_CODEC_OK) {
    return std::move(done).Run(
        LibraryStatus(kEncoderInitializationError, "Failed to get the default config", error));
  }
  vpx_img_fmt_t image_format = VPX_IMG_FMT_I420;
  int image_bit_depth = 8;
  if (profile == kVp9Profile2) {
    config.g_profile = 2;
    config.g_bit_depth = VPX_BITS_10;
    config.g_input_bit_depth = 10;
    image_format = VPX_IMG_FMT_I42016;
    image_bit_depth = 16;
  } else {
    config.g_profile = 0;
    config.g_bit_depth = VPX_BITS_8;
    config.g_input_bit_depth = 8;
  }
  if (MediaStatus status = Configure(options, config); !status.is_ok()) {
    return std::move(done).Run(std::move(status));
  }

  std::unique_ptr<vpx_codec_ctx_t, VpxCodecHolder> codec(new vpx_codec_ctx_t{}, VpxCodecHolder{});
  const vpx_codec_flags_t flags = config.g_bit_depth == VPX_BITS_8 ? 0 : VPX_CODEC_USE_HIGHBITDEPTH;
  if (vpx_codec_err_t error = vpx_codec_enc_init(codec.get(), iface, &config, flags);
      error != VPX_CODEC_OK) {
    std::string message = std::string("Failed to initialize the encoder: ") +
                          vpx_codec_err_to_string(error);
    if (codec->err_detail) message += std::string(" (") + codec->err_detail + ")";
    delete codec.release();  // a refused initialisation leaves nothing to destroy
    MediaStatus status = MakeEncoderStatus(kEncoderInitializationError, std::move(message));
    status.data()->data.insert_or_assign(kEncoderLibraryErrorKey, MediaValue(static_cast<int>(error)));
    return std::move(done).Run(std::move(status));
  }
  // DestroyCodec is installed only after the library has accepted the context; from here on an
  // early return has an initialised codec to destroy.
  codec.get_deleter().deleter = &DestroyCodec;

  // Reads the error detail from the local codec, since codec_ is still null and LibraryStatus
  // would find none. It uses up the completion callback, so the caller must return straight after
  // it.
  auto fail = [&](const char* what, vpx_codec_err_t error) {
    std::string message = std::string(what) + ": " + vpx_codec_err_to_string(error);
    if (const char* detail = vpx_codec_error_detail(codec.get()); detail && *detail) {
      message += std::string(" (") + detail + ")";
    }
    MediaStatus status = MakeEncoderStatus(kEncoderInitializationError, std::move(message));
    status.data()->data.insert_or_assign(kEncoderLibraryErrorKey, MediaValue(static_cast<int>(error)));
    std::move(done).Run(std::move(status));
  };
  const int cpu_used = profile == kVp8Profile ? -6 : 7;
  if (vpx_codec_err_t error = vpx_codec_control(codec.get(), VP8E_SET_CPUUSED, cpu_used);
      error != VPX_CODEC_OK) {
    return fail("Failed to set the speed", error);
  }
  // The image stays outside the unique_ptr's care until it is stored in image_, so a failing
  // return after the allocation has to free it by hand.
  vpx_image_t image{};
  if (vpx_img_alloc(&image, image_format, config.g_w, config.g_h, 1) != &image) {
    return std::move(done).Run(
        MakeEncoderStatus(kEncoderInitializationError, "Failed to allocate the image"));
  }
  if (profile != kVp8Profile) {
    // The control takes the base-2 logarithm of the column count: a width of 1920 gives 1920 / 256
    // = 7, then 2, which asks for four columns.
    vpx_codec_control(codec.get(), VP9E_SET_TILE_COLUMNS, std::max(0, Log2(static_cast<int>(config.g_w / 256))));
    vpx_codec_control(codec.get(), VP9E_SET_ROW_MT, 1);
    if (config.ts_number_layers > 1) {
      vpx_svc_extra_cfg_t svc{};
      for (unsigned i = 0; i < config.ts_number_layers; ++i) {
        svc.max_quantizers[i] = static_cast<int>(config.rc_max_quantizer);
        svc.min_quantizers[i] = static_cast<int>(config.rc_min_quantizer);
        svc.scaling_factor_num[i] = 1;
        svc.scaling_factor_den[i] = 1;
      }
      svc.temporal_layering_mode = config.temporal_layering_mode;
      vpx_codec_control(codec.get(), VP9E_SET_SVC_PARAMETERS, &svc);
      if (vpx_codec_err_t error = vpx_codec_control(codec.get(), VP9E_SET_SVC, 1);
          error != VPX_CODEC_OK) {
        vpx_img_free(&image);
        return fail("Failed to turn on scalable coding", error);
      }
    }
    if (config.rc_end_usage == VPX_CBR) vpx_codec_control(codec.get(), VP9E_SET_AQ_MODE, 3);
    if (options.content_hint && *options.content_hint == kContentHintScreen) {
      vpx_codec_control(codec.get(), VP9E_SET_TUNE_CONTENT, 1);
    }
  }

  if (image_allocated_) vpx_img_free(&image_);
  // A shallow copy: ownership of the pixels passes to image_, so the local must not be freed after
  // this.
  image_ = image;
  image_allocated_ = true;
  image_bit_depth_ = image_bit_depth;
  config_ = config;
  options_ = options;
  output_callback_ = std::move(output);
  codec_ = std::move(codec);
  temporal_counter_ = 0;
  quantizer_pinned_ = false;
  if (info) {
    EncoderInfo encoder_info;
    encoder_info.implementation_name = "VpxEncoder";
    encoder_info.is_hardware_accelerated = false;
    info.Run(encoder_info);
  }
  std::move(done).Run(MediaStatus());
}

// The kept frame is reused only if format and size still fit and nobody else holds a reference;
// otherwise a new one takes its place and the old one lives on with its holder. Null when no frame
// can be created. A reused frame carries its previous timestamp, so that is set on each call.
VideoFrameRef VpxEncoder::ScratchFrame(int32_t format, int64_t timestamp_us) {
  const MediaSize size = options_.frame_size;
  if (!frame_pool_ || frame_pool_->format() != format || frame_pool_->coded_size() != size ||
      !frame_pool_->HasOneRef()) {
    frame_pool_ = CreateVideoFrame(format, size, MediaRect{0, 0, size.width, size.height}, size,
                                   timestamp_us);
  }
  if (frame_pool_) frame_pool_->set_timestamp_us(timestamp_us);
  return frame_pool_;
}

void VpxEncoder::Encode(VideoFrameRef frame, const VideoEncodeOptions& options, DoneCallback done) {
  std::move(done).Run(EncodeFrame(std::move(frame), options));
}

MediaStatus VpxEncoder::EncodeFrame(VideoFrameRef frame, const VideoEncodeOptions& options) {
  if (!codec_) return MakeEncoderStatus(kEncoderNotInitialized);
  if (MediaStatus status = MakeEncoderInputReadable(&frame); !status.is_ok()) return status;
  const bool profile2_nv12 = profile_ == kVp9Profile2 && frame->format() == kPixelFormatNV12;
  const bool planar = IsPlanarYuvEncoderFormat(frame->format());
  // A scratch frame is needed when the visible size differs from the configured one, when the
  // format is not planar YUV, or when profile 2 gets NV12, because the 10-bit widening below reads
  // three separate planes. A planar frame that is just the wrong size keeps its format, except
  // NV12 under profile 2.
  if (frame->visible_rect().size() != options_.frame_size || profile2_nv12 || !planar) {
    const int32_t target = profile2_nv12 || !planar ? kPixelFormatI420 : frame->format();
    VideoFrameRef scratch = ScratchFrame(target, frame->timestamp_us());
    if (!scratch) return MakeEncoderStatus(kEncoderFailedEncode, "Can't allocate a scratch frame.");
    if (MediaStatus status = ConvertVideoFrameForEncoder(*frame, *scratch, conversion_scratch_);
        !status.is_ok()) {
      MediaStatus failed = MakeEncoderStatus(kEncoderFailedEncode);
      failed.AddCause(std::move(status));
      return failed;
    }
    scratch->set_color_space(frame->color_space());
    frame = std::move(scratch);
  }

  const bool nv12 = frame->format() == kPixelFormatNV12 || frame->format() == kPixelFormatNV12A;
  if (profile_ != kVp9Profile2) {
    const vpx_img_fmt_t format = nv12 ? VPX_IMG_FMT_NV12 : VPX_IMG_FMT_I420;
    // The image allocated by Initialize owns pixels, which wrapping would leak, so it is freed
    // before the first frame is wrapped.
    if (image_allocated_ && (image_.fmt != format || image_.img_data_owner)) {
      vpx_img_free(&image_);
      image_ = vpx_image_t{};
    }
    uint8_t* y = const_cast<uint8_t*>(frame->visible_data(0));
    if (vpx_img_wrap(&image_, format, config_.g_w, config_.g_h, 1, y) != &image_) {
      return MakeEncoderStatus(kEncoderFailedEncode, "Failed to wrap the frame.");
    }
    image_allocated_ = true;
    // No pixels are copied, so the frame must stay alive until the codec call returns.
    // vpx_img_wrap assumes that the planes lie one after another; the frame's own addresses and
    // strides replace that layout. In NV12 the V samples sit one byte after U in the same plane.
    image_.planes[VPX_PLANE_Y] = y;
    image_.planes[VPX_PLANE_U] = const_cast<uint8_t*>(frame->visible_data(1));
    image_.planes[VPX_PLANE_V] =
        nv12 ? image_.planes[VPX_PLANE_U] + 1 : const_cast<uint8_t*>(frame->visible_data(2));
    image_.stride[VPX_PLANE_Y] = frame->stride(0);
    image_.stride[VPX_PLANE_U] = frame->stride(1);
    image_.stride[VPX_PLANE_V] = frame->stride(nv12 ? 1 : 2);
  } else {
    // Profile 2 copies into the image's own 16-bit planes. Their strides are in bytes while libyuv
    // counts samples, hence the halving: 2560 bytes are 1280 samples.
    libyuv::I420ToI010(frame->visible_data(0), frame->stride(0), frame->visible_data(1),
                       frame->stride(1), frame->visible_data(2), frame->stride(2),
                       reinterpret_cast<uint16_t*>(image_.planes[VPX_PLANE_Y]), image_.stride[VPX_PLANE_Y] / 2,
                       reinterpret_cast<uint16_t*>(image_.planes[VPX_PLANE_U]), image_.stride[VPX_PLANE_U] / 2,
                       reinterpret_cast<uint16_t*>(image_.planes[VPX_PLANE_V]), image_.stride[VPX_PLANE_V] / 2,
                       static_cast<int>(config_.g_w), static_cast<int>(config_.g_h));
  }

  const int64_t duration = EncoderFrameDurationUs(*frame, options_);
  last_timestamp_ = frame->timestamp_us();
  bool key_frame = options.key_frame;
  // New colours start on a key frame. This test has to precede the layer choice, so that the
  // forced key frame also restarts the temporal pattern.
  if (frame->color_space() != last_color_space_) {
    last_color_space_ = frame->color_space();
    ApplyColorSpace(last_color_space_);
    key_frame = true;
  }
  vpx_enc_frame_flags_t flags = 0;
  int32_t layer_id = 0;
  if (config_.ts_number_layers >= 2) {
    // A requested key frame goes to position 0, the base layer. With three layers, a counter of 5
    // gives 5 % 4 = 1, which is layer 2.
    if (key_frame) temporal_counter_ = 0;
    const unsigned position = temporal_counter_ % config_.ts_periodicity;
    layer_id = static_cast<int32_t>(config_.ts_layer_id[position]);
    ++temporal_counter_;
    // VP8 has to be told the references and layer of each frame; VP9 follows the layering mode
    // given in its configuration.
    if (profile_ == kVp8Profile) {
      flags |= config_.ts_number_layers == 2 ? kTwoLayerFlags[position % 2]
                                             : kThreeLayerFlags[position % 4];
      vpx_codec_control(codec_.get(), VP8E_SET_TEMPORAL_LAYER_ID, layer_id);
    }
  }
  if (MediaStatus status = ApplyQuantizer(options.quantizer); !status.is_ok()) return status;
  if (key_frame) flags |= VPX_EFLAG_FORCE_KF;
  vpx_codec_err_t error = VPX_CODEC_OK;
  {
    ScopedEncodeTrace trace("VpxEncoder::Encode", frame->timestamp_us());
    // The library gets time 0 for each frame and paces its rate by the duration, in microseconds
    // as set by the timebase. The real timestamp goes directly to Drain.
    error = vpx_codec_encode(codec_.get(), &image_, 0, static_cast<unsigned long>(duration), flags, VPX_DL_REALTIME);
  }
  if (error != VPX_CODEC_OK) {
    return LibraryStatus(kEncoderFailedEncode, "VPX encoding error", error);
  }
  Drain(layer_id, frame->timestamp_us(), frame->color_space());
  return MediaStatus();
}

// Must run before the frame is encoded. A requested value is clamped to the configured range, so
// 60 becomes 56 when the range is 2 to 56. If the library refuses the per-frame control, a copy of
// config_ with minimum and maximum both at that value is applied; config_ keeps the true range,
// and the next frame without a quantizer puts it back.
MediaStatus VpxEncoder::ApplyQuantizer(const std::optional<int32_t>& quantizer) {
  if (!quantizer) {
    if (!quantizer_pinned_) return MediaStatus();
    quantizer_pinned_ = false;
    if (vpx_codec_err_t error = vpx_codec_enc_config_set(codec_.get(), &config_); error != VPX_CODEC_OK) {
      return LibraryStatus(kEncoderFailedEncode, "Failed to restore the quantizer range", error);
    }
    return MediaStatus();
  }
  const int q = std::clamp(*quantizer, static_cast<int>(config_.rc_min_quantizer),
                           static_cast<int>(config_.rc_max_quantizer));
  if (vpx_codec_control_(codec_.get(), kPerFrameQuantizerControl, q) == VPX_CODEC_OK) return MediaStatus();
  vpx_codec_enc_cfg_t pinned = config_;
  pinned.rc_min_quantizer = static_cast<unsigned>(q);
  pinned.rc_max_quantizer = static_cast<unsigned>(q);
  if (vpx_codec_err_t error = vpx_codec_enc_config_set(codec_.get(), &pinned); error != VPX_CODEC_OK) {
    return LibraryStatus(kEncoderFailedEncode, "Failed to set the frame's quantizer", error);
  }
  quantizer_pinned_ = true;
  return MediaStatus();
}

// Primaries with no case here return early, leaving the codec's colour space and range settings as
// they were. A range that is neither limited nor full leaves just the range alone.
void VpxEncoder::ApplyColorSpace(const VideoColorSpace& color_space) {
  vpx_color_space_t space = VPX_CS_UNKNOWN;
  switch (color_space.primaries) {
    case ColorPrimaryId::kBt709:
      space = color_space.matrix == ColorMatrixId::kRgb ? VPX_CS_SRGB : VPX_CS_BT_709;
      break;
    case ColorPrimaryId::kBt470M:
    case ColorPrimaryId::kBt470BG:
      space = VPX_CS_BT_601;
      break;
    case ColorPrimaryId::kSmpte170M:
      space = VPX_CS_SMPTE_170;
      break;
    case ColorPrimaryId::kSmpte240M:
      space = VPX_CS_SMPTE_240;
      break;
    case ColorPrimaryId::kBt2020:
      space = VPX_CS_BT_2020;
      break;
    default:
      return;
  }
  image_.cs = space;
  if (profile_ != kVp8Profile) vpx_codec_control(codec_.get(), VP9E_SET_COLOR_SPACE, static_cast<int>(space));
  if (color_space.range == ColorRangeId::kLimited || color_space.range == ColorRangeId::kFull) {
    const int full = color_space.range == ColorRangeId::kFull ? 1 : 0;
    image_.range = full ? VPX_CR_FULL_RANGE : VPX_CR_STUDIO_RANGE;
    if (profile_ != kVp8Profile) vpx_codec_control(codec_.get(), VP9E_SET_COLOR_RANGE, full);
  }
}

// The iterator starts at null for each call, and the loop runs until the library has no more
// packets. Packet memory belongs to the codec and lasts only until its next call, so the bytes are
// copied.
void VpxEncoder::Drain(int32_t temporal_id, int64_t timestamp_us, const VideoColorSpace& color_space) {
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(codec_.get(), &iter)) {
    if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    VideoEncoderOutput output;
    const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
    output.data.assign(bytes, bytes + packet->data.frame.sz);
    output.timestamp_us = timestamp_us;
    output.key_frame = (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    // With automatic key frames on, the library may code one at a position of a higher layer; it
    // is still reported as layer 0.
    output.temporal_id = output.key_frame ? 0 : temporal_id;
    output.color_space = color_space;
    if (output_callback_) output_callback_.Run(std::move(output));
  }
}

// Gives -1 without a codec or when the library refuses the query.
int VpxEncoder::LastQuantizer() {
  int q = -1;
  if (!codec_ || vpx_codec_control(codec_.get(), VP8E_GET_LAST_QUANTIZER_64, &q) != VPX_CODEC_OK) return -1;
  return q;
}

// Starts from a copy of config_, so profile and bit depth carry over. Refusals up to and including
// the library's own leave the members unchanged.
void VpxEncoder::ChangeOptions(const VideoEncoderOptions& options, OutputCallback output,
                               DoneCallback done) {
  if (!codec_) return std::move(done).Run(MakeEncoderStatus(kEncoderNotInitialized));
  if (profile_ == kVp8Profile && options.bitrate &&
      options.bitrate->mode == EncoderBitrateMode::kExternal) {
    return std::move(done).Run(MakeEncoderStatus(
        kEncoderUnsupportedConfig, "VP8 does not support the external mode."));
  }
  vpx_codec_enc_cfg_t config = config_;
  if (MediaStatus status = Configure(options, config); !status.is_ok()) {
    return std::move(done).Run(std::move(status));
  }
  if (config.ts_number_layers != config_.ts_number_layers) {
    return std::move(done).Run(MakeEncoderStatus(
        kEncoderUnsupportedConfig, "The number of temporal layers can't change."));
  }
  if (vpx_codec_err_t error = vpx_codec_enc_config_set(codec_.get(), &config); error != VPX_CODEC_OK) {
    return std::move(done).Run(LibraryStatus(kEncoderUnsupportedConfig, "Failed to set the new options", error));
  }
  // Only profile 2 keeps an image sized to the stream; the other profiles wrap each frame at the
  // size then in config_.
  if (profile_ == kVp9Profile2 && (config.g_w != config_.g_w || config.g_h != config_.g_h)) {
    vpx_img_free(&image_);
    if (vpx_img_alloc(&image_, VPX_IMG_FMT_I42016, config.g_w, config.g_h, 1) != &image_) {
      image_allocated_ = false;
      // The library already has the new size but there is no image to match, so the encoder is
      // shut down and later calls report that it is not initialised.
      codec_.reset();
      return std::move(done).Run(
          MakeEncoderStatus(kEncoderInitializationError, "Failed to allocate the image"));
    }
  }
  config_ = config;
  options_ = options;
  // The configuration just set has already replaced a pinned quantizer range.
  quantizer_pinned_ = false;
  if (output) output_callback_ = std::move(output);
  std::move(done).Run(MediaStatus());
}

void VpxEncoder::Flush(DoneCallback done) {
  if (!codec_) return std::move(done).Run(MakeEncoderStatus(kEncoderNotInitialized));
  // A null image is libvpx's signal to finish what it holds.
  if (vpx_codec_err_t error = vpx_codec_encode(codec_.get(), nullptr, -1, 0, 0, 0); error != VPX_CODEC_OK) {
    return std::move(done).Run(LibraryStatus(kEncoderFailedEncode, "VPX flushing error", error));
  }
  Drain(0, 0, VideoColorSpace());
  std::move(done).Run(MediaStatus());
}

}  // namespace media
