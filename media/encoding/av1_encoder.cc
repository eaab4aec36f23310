/*
 * Drives libaom as a one-pass software encoder without lookahead and reports each result before
 * the call returns. Initialize must succeed first: it builds the configuration, opens the codec,
 * sets its controls and only then stores the state the other calls read. A frame is converted if
 * needed, checked for a colour change, given a temporal layer and a quantizer, and then submitted;
 * its packets reach the output callback ahead of the frame's done callback. config_ holds the
 * accepted configuration, which ChangeOptions replaces and the quantizer fallback narrows only in
 * a copy.
 */
#include "media/encoding/av1_encoder.h"

#include <algorithm>
#include <cstring>

#include "media/encoding/frame_conversion.h"

namespace media {
namespace {

constexpr int kAv1Main = static_cast<int>(VideoCodecProfile::kAv1Main);
constexpr int kMinQuantizer = 2;
constexpr int kMaxQuantizer = 56;
constexpr int kSvcLayerIdControl = 131;
constexpr int kErrorResilientControl = 38;
// The per-frame quantizer control of newer libaom; without it the frame's quantizer narrows the
// configuration's range for that frame.
constexpr int kPerFrameQuantizerControl = 159;
// Layer of each frame in a repeating pattern, picked by masking the counter, so the lengths must
// stay powers of two. Without layer 2 half of the frames remain, and without layer 1 as well a
// quarter.
constexpr int32_t kThreeLayerIds[4] = {0, 2, 1, 2};
constexpr int32_t kTwoLayerIds[2] = {0, 1};

}  // namespace

// Takes the detail text from codec_ when it is set, so call it before the codec is used again or
// released. The numeric libaom error also goes into the status data, and the defaulted location
// records the caller's line.
MediaStatus Av1VideoEncoder::LibraryStatus(uint16_t code, const char* what, aom_codec_err_t error,
                                           const std::source_location& location) {
  std::string message = std::string(what) + ": " + aom_codec_err_to_string(error);
  const char* detail = codec_ ? aom_codec_error_detail(codec_.get()) : nullptr;
  if (detail && *detail) message += std::string(" (") + detail + ")";
  MediaStatus status = MakeEncoderStatus(code, std::move(message), location);
  status.data()->data.insert_or_assign(kEncoderLibraryErrorKey, MediaValue(static_cast<int>(error)));
  return status;
}

// Overwrites only the fields set here and by the shared rate control. The rest keep what the
// caller passed in: libaom's defaults from Initialize, the running configuration from
// ChangeOptions.
MediaStatus Av1VideoEncoder::Configure(const VideoEncoderOptions& options,
                                       aom_codec_enc_cfg_t& config) const {
  const int width = options.frame_size.width;
  const int height = options.frame_size.height;
  // Negative sizes must be refused before the casts to unsigned would turn them into huge values.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    return MakeEncoderStatus(kEncoderUnsupportedConfig, "Unsupported frame size.");
  }
  config.g_w = static_cast<unsigned>(width);
  config.g_h = static_cast<unsigned>(height);
  config.g_threads = EncoderThreadsFor(width);
  config.g_pass = AOM_RC_ONE_PASS;
  // Without lookahead a frame's packets are ready right after it is submitted, which lets Drain
  // label them with that frame's timestamp and layer.
  config.g_lag_in_frames = 0;
  // One tick is a microsecond, so frame durations in microseconds serve directly as
  // presentation-time steps.
  config.g_timebase = {1, 1000000};
  config.g_profile = 0;
  config.g_bit_depth = AOM_BITS_8;
  config.g_input_bit_depth = 8;
  config.rc_dropframe_thresh = 0;
  config.rc_resize_mode = 0;
  config.rc_buf_initial_sz = 600;
  SetSharedRateControl(options, kMinQuantizer, kMaxQuantizer, AOM_VBR, AOM_CBR, AOM_Q, config);
  config.kf_mode = AOM_KF_AUTO;
  return MediaStatus();
}

void Av1VideoEncoder::Initialize(int32_t profile, const VideoEncoderOptions& options,
                                 InfoCallback info, OutputCallback output, DoneCallback done) {
  if (codec_) return std::move(done).Run(MakeEncoderStatus(kEncoderInitializedTwice));
  if (profile != kAv1Main) {
    MediaStatus status = MakeEncoderStatus(kEncoderUnsupportedProfile);
    status.data()->data.insert_or_assign(kEncoderProfileKey, MediaValue(profile));
    return std::move(done).Run(std::move(status));
  }
  aom_codec_iface_t* iface = aom_codec_av1_cx();
  aom_codec_enc_cfg_t config{};
  if (aom_codec_err_t error = aom_codec_enc_config_default(iface, &config, AOM_USAGE_REALTIME);
      error != AOM_CODEC_OK) {
    return std::move(done).Run(
        LibraryStatus(kEncoderInitializationError, "Failed to get the default config", error));
  }
  if (MediaStatus status = Configure(options, config); !status.is_ok()) {
    return std::move(done).Run(std::move(status));
  }
  auto codec = std::make_unique<aom_codec_ctx_t>();
  if (aom_codec_err_t error = aom_codec_enc_init(codec.get(), iface, &config, 0); error != AOM_CODEC_OK) {
    // LibraryStatus reads its detail from codec_, which is still null here, so this path builds
    // the same kind of message and data by hand.
    std::string message = std::string("Failed to initialize the encoder: ") + aom_codec_err_to_string(error);
    if (codec->err_detail) message += std::string(" (") + codec->err_detail + ")";
    MediaStatus status = MakeEncoderStatus(kEncoderInitializationError, std::move(message));
    status.data()->data.insert_or_assign(kEncoderLibraryErrorKey, MediaValue(static_cast<int>(error)));
    return std::move(done).Run(std::move(status));
  }
  // The context goes to the deleter that calls aom_codec_destroy only once its initialization has
  // succeeded.
  std::unique_ptr<aom_codec_ctx_t, AomCodecDeleter> owned(codec.release());
  aom_codec_control(owned.get(), AOME_SET_CPUUSED, 9);
  aom_codec_control(owned.get(), AV1E_SET_ROW_MT, 1u);
  // The value is the base-2 logarithm of the column count: a width of 1280 gets two tile columns,
  // 1279 gets one.
  aom_codec_control(owned.get(), AV1E_SET_TILE_COLUMNS, config.g_w >= 1280 ? 1 : 0);
  aom_codec_control(owned.get(), AV1E_SET_ENABLE_ORDER_HINT, 0);
  if (config.rc_end_usage == AOM_CBR) aom_codec_control(owned.get(), AV1E_SET_AQ_MODE, 3u);
  if (options.content_hint && *options.content_hint == kContentHintScreen) {
    aom_codec_control(owned.get(), AV1E_SET_TUNE_CONTENT, static_cast<int>(AOM_CONTENT_SCREEN));
  }
  const int layers = TemporalLayersOf(options);
  if (layers > 1) {
    aom_svc_params_t svc{};
    svc.number_spatial_layers = 1;
    svc.number_temporal_layers = layers;
    svc.scaling_factor_num[0] = 1;
    svc.scaling_factor_den[0] = 1;
    // Bitrates are cumulative, each layer's target covering the layers below it. For three layers
    // and a target of 1000 the bitrates are 400, 600 and 1000 and the frame-rate divisors 4, 2 and
    // 1; two layers get 400 and 1000 with divisors 2 and 1.
    for (int i = 0; i < layers; ++i) {
      svc.max_quantizers[i] = static_cast<int>(config.rc_max_quantizer);
      svc.min_quantizers[i] = static_cast<int>(config.rc_min_quantizer);
      svc.framerate_factor[i] = 1 << (layers - 1 - i);
      svc.layer_target_bitrate[i] =
          static_cast<int>(config.rc_target_bitrate * (i + 1 == layers ? 10 : 4 + 2 * i) / 10);
    }
    if (aom_codec_err_t error = aom_codec_control(owned.get(), AV1E_SET_SVC_PARAMS, &svc);
        error != AOM_CODEC_OK) {
      // codec_ is set just long enough for LibraryStatus to read the error detail. Resetting it
      // destroys the codec and lets Initialize be tried again.
      codec_ = std::move(owned);
      MediaStatus status = LibraryStatus(kEncoderInitializationError, "Failed to set the layers", error);
      codec_.reset();
      return std::move(done).Run(std::move(status));
    }
  }
  // State is stored only after the last step that can fail, so a failed Initialize leaves codec_
  // null and Encode, ChangeOptions and Flush keep answering that the encoder is not initialized.
  config_ = config;
  coded_size_ = options.frame_size;
  options_ = options;
  temporal_layers_ = layers;
  temporal_counter_ = 0;
  pts_counter_ = 0;
  quantizer_pinned_ = false;
  output_callback_ = std::move(output);
  codec_ = std::move(owned);
  if (info) {
    EncoderInfo encoder_info;
    encoder_info.implementation_name = "Av1VideoEncoder";
    encoder_info.is_hardware_accelerated = false;
    info.Run(encoder_info);
  }
  std::move(done).Run(MediaStatus());
}

void Av1VideoEncoder::Encode(VideoFrameRef frame, const VideoEncodeOptions& options, DoneCallback done) {
  std::move(done).Run(EncodeFrame(std::move(frame), options));
}

MediaStatus Av1VideoEncoder::EncodeFrame(VideoFrameRef frame, const VideoEncodeOptions& options) {
  if (!codec_) return MakeEncoderStatus(kEncoderNotInitialized);
  if (MediaStatus status = MakeEncoderInputReadable(&frame); !status.is_ok()) return status;
  if (frame->visible_rect().size() != coded_size_ || !IsPlanarYuvEncoderFormat(frame->format())) {
    const MediaSize size = coded_size_;
    // The scratch frame is reused only if its size still matches, which ChangeOptions can alter,
    // and nobody else holds a reference; otherwise the new pixels would overwrite a picture still
    // in use.
    if (!frame_pool_ || frame_pool_->coded_size() != size || !frame_pool_->HasOneRef()) {
      frame_pool_ = CreateVideoFrame(kPixelFormatI420, size, {0, 0, size.width, size.height}, size,
                                     frame->timestamp_us());
    }
    if (!frame_pool_) return MakeEncoderStatus(kEncoderFailedEncode, "Can't allocate a scratch frame.");
    frame_pool_->set_timestamp_us(frame->timestamp_us());
    if (MediaStatus status = ConvertVideoFrameForEncoder(*frame, *frame_pool_, conversion_scratch_);
        !status.is_ok()) {
      MediaStatus failed = MakeEncoderStatus(kEncoderFailedEncode);
      failed.AddCause(std::move(status));
      return failed;
    }
    frame_pool_->set_color_space(frame->color_space());
    frame = frame_pool_;
  }
  const bool nv12 = frame->format() == kPixelFormatNV12 || frame->format() == kPixelFormatNV12A;
  uint8_t* y = const_cast<uint8_t*>(frame->visible_data(0));
  // The wrap derives plane pointers as if the picture were one contiguous block starting at y, so
  // the frame's real pointers and strides must be set after it. image_ only borrows the frame's
  // memory. NV12 interleaves both chroma components in the second plane, hence no V plane.
  aom_img_wrap(&image_, nv12 ? AOM_IMG_FMT_NV12 : AOM_IMG_FMT_I420, static_cast<unsigned>(coded_size_.width),
               static_cast<unsigned>(coded_size_.height), 1, y);
  image_.planes[AOM_PLANE_Y] = y;
  image_.planes[AOM_PLANE_U] = const_cast<uint8_t*>(frame->visible_data(1));
  image_.planes[AOM_PLANE_V] = nv12 ? nullptr : const_cast<uint8_t*>(frame->visible_data(2));
  image_.stride[AOM_PLANE_Y] = frame->stride(0);
  image_.stride[AOM_PLANE_U] = frame->stride(1);
  image_.stride[AOM_PLANE_V] = nv12 ? 0 : frame->stride(2);

  bool key_frame = options.key_frame;
  const int64_t duration = EncoderFrameDurationUs(*frame, options_);
  last_timestamp_ = frame->timestamp_us();
  // AV1 carries the colour description in the sequence header, so a change is paired with a key
  // frame. This has to come before TemporalLayer, which restarts its pattern on a key frame.
  if (frame->color_space() != last_color_space_) {
    last_color_space_ = frame->color_space();
    ApplyColorSpace(last_color_space_);
    key_frame = true;
  }
  int32_t layer_id = 0;
  if (MediaStatus status = TemporalLayer(key_frame, layer_id); !status.is_ok()) return status;
  if (MediaStatus status = ApplyQuantizer(options.quantizer); !status.is_ok()) return status;
  aom_codec_err_t error = AOM_CODEC_OK;
  {
    ScopedEncodeTrace trace("Av1VideoEncoder::Encode", frame->timestamp_us());
    error = aom_codec_encode(codec_.get(), &image_, pts_counter_, static_cast<unsigned long>(duration),
                             key_frame ? AOM_EFLAG_FORCE_KF : 0);
  }
  // Presentation time advances by durations, not input timestamps, so a repeated or backward
  // timestamp does not disturb the codec's clock. Three frames of 33333 microseconds get times 0,
  // 33333 and 66666. The step precedes the error check, so a frame that fails to encode still uses
  // up its slot.
  pts_counter_ += duration;
  if (error != AOM_CODEC_OK) return LibraryStatus(kEncoderFailedEncode, "AV1 encoding error", error);
  Drain(layer_id, frame->timestamp_us(), frame->color_space());
  return MediaStatus();
}

// Picks the coming frame's layer and tells the codec before the frame is submitted. A key frame
// restarts the pattern so that it lands in base layer 0; with three layers the next frames get 2,
// 1, 2 and then 0 again. With a single layer no control is sent.
MediaStatus Av1VideoEncoder::TemporalLayer(bool key_frame, int32_t& layer_id) {
  layer_id = 0;
  if (temporal_layers_ < 2) return MediaStatus();
  if (key_frame) temporal_counter_ = 0;
  if (temporal_layers_ == 3) {
    layer_id = kThreeLayerIds[temporal_counter_ & 3];
  } else if (temporal_layers_ == 2) {
    layer_id = kTwoLayerIds[temporal_counter_ & 1];
  }
  ++temporal_counter_;
  aom_svc_layer_id_t id{0, layer_id};
  // Parentheses around the function name stop a function-like macro of that name from expanding,
  // so an id given as a plain constant reaches the function itself.
  if (aom_codec_err_t error = (aom_codec_control)(codec_.get(), kSvcLayerIdControl, &id);
      error != AOM_CODEC_OK) {
    return LibraryStatus(kEncoderFailedEncode, "Can't set the temporal layer id", error);
  }
  (aom_codec_control)(codec_.get(), kErrorResilientControl, layer_id > 0 ? 1u : 0u);
  return MediaStatus();
}

// Tries the per-frame control first. If the library refuses it, a copy of the configuration with
// minimum and maximum both set to the value is installed, and quantizer_pinned_ makes the next
// frame without a quantizer put config_ back. Requests are clamped to the configured range: with 2
// to 56, a request of 60 becomes 56.
MediaStatus Av1VideoEncoder::ApplyQuantizer(const std::optional<int32_t>& quantizer) {
  if (!quantizer) {
    if (!quantizer_pinned_) return MediaStatus();
    quantizer_pinned_ = false;
    if (aom_codec_err_t error = aom_codec_enc_config_set(codec_.get(), &config_); error != AOM_CODEC_OK) {
      return LibraryStatus(kEncoderFailedEncode, "Failed to restore the quantizer range", error);
    }
    return MediaStatus();
  }
  const int q = std::clamp(*quantizer, static_cast<int>(config_.rc_min_quantizer),
                           static_cast<int>(config_.rc_max_quantizer));
  if ((aom_codec_control)(codec_.get(), kPerFrameQuantizerControl, q) == AOM_CODEC_OK) return MediaStatus();
  aom_codec_enc_cfg_t pinned = config_;
  pinned.rc_min_quantizer = static_cast<unsigned>(q);
  pinned.rc_max_quantizer = static_cast<unsigned>(q);
  if (aom_codec_err_t error = aom_codec_enc_config_set(codec_.get(), &pinned); error != AOM_CODEC_OK) {
    return LibraryStatus(kEncoderFailedEncode, "Failed to set the frame's quantizer", error);
  }
  quantizer_pinned_ = true;
  return MediaStatus();
}

void Av1VideoEncoder::ApplyColorSpace(const VideoColorSpace& color_space) {
  const VideoColorDescription points = ColorSpaceToCodePoints(color_space);
  if (points.primaries != 0) aom_codec_control(codec_.get(), AV1E_SET_COLOR_PRIMARIES, int{points.primaries});
  if (points.transfer != 0) {
    aom_codec_control(codec_.get(), AV1E_SET_TRANSFER_CHARACTERISTICS, int{points.transfer});
  }
  // The skip value is 255 here, not 0 as above, because 0 is itself a valid matrix code
  // (identity).
  if (points.matrix != 255) aom_codec_control(codec_.get(), AV1E_SET_MATRIX_COEFFICIENTS, int{points.matrix});
  if (color_space.range == ColorRangeId::kLimited || color_space.range == ColorRangeId::kFull) {
    aom_codec_control(codec_.get(), AV1E_SET_COLOR_RANGE, color_space.range == ColorRangeId::kFull ? 1 : 0);
  }
}

void Av1VideoEncoder::Drain(int32_t temporal_id, int64_t timestamp_us, const VideoColorSpace& color_space) {
  aom_codec_iter_t iter = nullptr;
  // Packet memory belongs to the codec and lasts only until its next use, so the bytes are copied
  // into the output. Packets of other kinds, such as statistics, are skipped.
  while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(codec_.get(), &iter)) {
    if (packet->kind != AOM_CODEC_CX_FRAME_PKT) continue;
    VideoEncoderOutput output;
    const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
    output.data.assign(bytes, bytes + packet->data.frame.sz);
    output.timestamp_us = timestamp_us;
    output.key_frame = (packet->data.frame.flags & AOM_FRAME_IS_KEY) != 0;
    output.temporal_id = temporal_id;
    output.color_space = color_space;
    if (output_callback_) output_callback_.Run(std::move(output));
  }
}

int Av1VideoEncoder::LastQuantizer() {
  int q = -1;
  if (!codec_ || aom_codec_control(codec_.get(), AOME_GET_LAST_QUANTIZER_64, &q) != AOM_CODEC_OK) return -1;
  return q;
}

void Av1VideoEncoder::ChangeOptions(const VideoEncoderOptions& options, OutputCallback output,
                                    DoneCallback done) {
  if (!codec_) return std::move(done).Run(MakeEncoderStatus(kEncoderNotInitialized));
  // The layer structure is given to the codec only in Initialize, so a different count is refused
  // here.
  if (TemporalLayersOf(options) != temporal_layers_) {
    return std::move(done).Run(MakeEncoderStatus(
        kEncoderUnsupportedConfig, "The number of temporal layers can't change."));
  }
  // Changes are made on a copy, so a refused size or a libaom error leaves config_ and the other
  // members as they were.
  aom_codec_enc_cfg_t config = config_;
  if (MediaStatus status = Configure(options, config); !status.is_ok()) {
    return std::move(done).Run(std::move(status));
  }
  if (aom_codec_err_t error = aom_codec_enc_config_set(codec_.get(), &config); error != AOM_CODEC_OK) {
    return std::move(done).Run(LibraryStatus(kEncoderUnsupportedConfig, "Failed to set the new options", error));
  }
  // With the new size stored, the next Encode scales frames that don't match it. The configuration
  // just installed also replaced any pinned quantizer range, so there is nothing left to restore.
  // An empty output callback keeps the previous one.
  config_ = config;
  coded_size_ = options.frame_size;
  options_ = options;
  quantizer_pinned_ = false;
  if (output) output_callback_ = std::move(output);
  std::move(done).Run(MediaStatus());
}

void Av1VideoEncoder::Flush(DoneCallback done) {
  if (!codec_) return std::move(done).Run(MakeEncoderStatus(kEncoderNotInitialized));
  // A null image tells libaom that no more frames follow. Encode has already delivered the packets
  // of earlier frames.
  if (aom_codec_err_t error = aom_codec_encode(codec_.get(), nullptr, 0, 0, 0); error != AOM_CODEC_OK) {
    return std::move(done).Run(LibraryStatus(kEncoderFailedEncode, "AV1 flushing error", error));
  }
  std::move(done).Run(MediaStatus());
}

}  // namespace media
