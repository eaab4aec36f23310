/*
 * Drives one OpenH264 instance synchronously: an encoded picture goes to the output callback
 * before the done callback of the same call runs. Initialize must succeed first, since the other
 * calls fail while encoder_ is null. FillParams builds the parameters for initialisation, for a
 * colour change and for new options, so all three follow the same rules. A frame is made readable,
 * converted to I420 at the configured size if needed, encoded, gathered into one buffer and, when
 * a converter exists, rewritten with length prefixes. options_ is replaced only after the encoder
 * has accepted the new values.
 */
#include "media/encoding/h264_encoder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "media/encoding/frame_conversion.h"

namespace media {
namespace {

// Every value other than Main and High maps to Baseline, so unsupported profiles have to be turned
// away before this is called, as Initialize does.
EProfileIdc ProfileIdc(int32_t profile) {
  switch (static_cast<VideoCodecProfile>(profile)) {
    case VideoCodecProfile::kH264Main:
      return PRO_MAIN;
    case VideoCodecProfile::kH264High:
      return PRO_HIGH;
    default:
      return PRO_BASELINE;
  }
}

// Adds the library's return code to an error, replacing a code already stored under the key. The
// status must carry data, because the pointer is dereferenced without a test.
MediaStatus WithResult(MediaStatus status, int result) {
  status.data()->data.insert_or_assign(kEncoderLibraryErrorKey, MediaValue(result));
  return status;
}

}  // namespace

H264VideoEncoder::~H264VideoEncoder() { DestroyEncoder(); }

// Does nothing when there is no encoder, so it can be called at any point. Uninitialize belongs
// only to an instance whose InitializeExt succeeded, which encoder_initialized_ records, and it
// has to come before the instance is destroyed.
void H264VideoEncoder::DestroyEncoder() {
  if (!encoder_) return;
  if (encoder_initialized_) encoder_->Uninitialize();
  WelsDestroySVCEncoder(encoder_);
  encoder_ = nullptr;
  encoder_initialized_ = false;
}

// Expects params to hold the library's defaults already, because fields not set here keep what
// they had.
void H264VideoEncoder::FillParams(int32_t profile, const VideoEncoderOptions& options,
                                  const VideoColorDescription& points, SEncParamExt& params) const {
  const int width = options.frame_size.width;
  const int height = options.frame_size.height;
  const float rate = options.framerate && *options.framerate > 0 ? static_cast<float>(*options.framerate) : 30.f;
  // Without a requested bitrate the target is a tenth of a bit per pixel: 640x480 at 30 frames per
  // second gives 307200 * 30 * 0.1 = 921600 bits per second. The cap of two thousand million keeps
  // the result within an int.
  int target = static_cast<int>(std::min(2e9, width * height * double{rate} * 0.1));
  int peak = UNSPECIFIED_BIT_RATE;
  if (options.bitrate && options.bitrate->target_bps > 0) {
    target = static_cast<int>(std::min<uint32_t>(options.bitrate->target_bps, 2000000000u));
  }
  if (options.bitrate && options.bitrate->mode == EncoderBitrateMode::kConstant) peak = target;
  // A variable-mode peak counts only when it is above the target. With a target of 1000000, a peak
  // of 1500000 is passed on, while a peak of 800000 leaves the maximum unspecified. Constant mode
  // has already made the peak equal to the target.
  if (options.bitrate && options.bitrate->mode == EncoderBitrateMode::kVariable &&
      options.bitrate->peak_bps > static_cast<uint32_t>(target)) {
    peak = static_cast<int>(std::min<uint32_t>(options.bitrate->peak_bps, 2000000000u));
  }
  const bool screen = options.content_hint && *options.content_hint == kContentHintScreen;
  params.iUsageType = screen ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
  params.iPicWidth = width;
  params.iPicHeight = height;
  params.iTargetBitrate = target;
  params.iMaxBitrate = peak;
  params.iRCMode = RC_BITRATE_MODE;
  params.fMaxFrameRate = rate;
  params.bEnableFrameSkip = false;
  params.iTemporalLayerNum = TemporalLayersOf(options);
  params.iSpatialLayerNum = 1;
  // Zero asks for no periodic key frames, which leaves the first frame and the ones forced in
  // EncodeFrame.
  params.uiIntraPeriod = options.keyframe_interval && *options.keyframe_interval > 0
                             ? static_cast<unsigned>(*options.keyframe_interval)
                             : 0;
  // Baseline does not allow CABAC, so it gets CAVLC (0); Main and High use CABAC (1).
  params.iEntropyCodingModeFlag = ProfileIdc(profile) == PRO_BASELINE ? 0 : 1;
  params.iMultipleThreadIdc = 1;
  params.iComplexityMode = LOW_COMPLEXITY;
  params.iMinQp = 10;
  params.iMaxQp = 51;
  // There is one spatial layer, so its size, rate and bitrates must repeat the overall values
  // above.
  SSpatialLayerConfig& layer = params.sSpatialLayers[0];
  layer.iVideoWidth = width;
  layer.iVideoHeight = height;
  layer.fFrameRate = rate;
  layer.iSpatialBitrate = target;
  layer.iMaxSpatialBitrate = peak;
  layer.uiProfileIdc = ProfileIdc(profile);
  layer.uiLevelIdc = LEVEL_UNKNOWN;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  // Primaries and transfer count as unset at 0 but the matrix at 255, because matrix code 0 is a
  // real value, the identity. One known field is enough to write the description: primaries 1 with
  // transfer 0 and matrix 255 gives 1 and two undefined codes. A known range alone sets the signal
  // type without a colour description.
  const bool described = points.primaries != 0 || points.transfer != 0 || points.matrix != 255;
  layer.bVideoSignalTypePresent = described || points.range == 1 || points.range == 2;
  layer.uiVideoFormat = VF_UNDEF;
  layer.bFullRange = points.range == 2;
  layer.bColorDescriptionPresent = described;
  layer.uiColorPrimaries = points.primaries != 0 ? points.primaries : static_cast<uint8_t>(CP_UNDEF);
  layer.uiTransferCharacteristics = points.transfer != 0 ? points.transfer : static_cast<uint8_t>(TRC_UNDEF);
  layer.uiColorMatrix = points.matrix != 255 ? points.matrix : static_cast<uint8_t>(CM_UNDEF);
}

// The new instance stays in a local variable until every library step has succeeded, so each
// failing path has to destroy it before reporting. encoder_ is still null after a failure, which
// lets the caller try again.
void H264VideoEncoder::Initialize(int32_t profile, const VideoEncoderOptions& options, InfoCallback info,
                                  OutputCallback output, DoneCallback done) {
  if (encoder_) return std::move(done).Run(MakeEncoderStatus(kEncoderInitializedTwice));
  if (profile > 3 || profile == 2 || profile < 0) {
    return std::move(done).Run(MakeEncoderStatus(
        kEncoderUnsupportedProfile,
        std::string(VideoCodecProfileName(static_cast<VideoCodecProfile>(profile))) +
            " is not supported yet"));
  }
  profile_ = profile;
  if (options.bitrate && options.bitrate->mode == EncoderBitrateMode::kExternal) {
    return std::move(done).Run(MakeEncoderStatus(kEncoderUnsupportedConfig, "Unsupported bitrate mode"));
  }
  ISVCEncoder* instance = nullptr;
  if (WelsCreateSVCEncoder(&instance) != 0 || !instance) {
    return std::move(done).Run(
        MakeEncoderStatus(kEncoderInitializationError, "Failed to create the OpenH264 encoder"));
  }
  SEncParamExt params;
  std::memset(&params, 0, sizeof(params));
  if (int result = instance->GetDefaultParams(&params); result != 0) {
    WelsDestroySVCEncoder(instance);
    return std::move(done).Run(WithResult(
        MakeEncoderStatus(kEncoderInitializationError, "Failed to get default params"), result));
  }
  if (options.frame_size.width <= 15 || options.frame_size.height < 16) {
    WelsDestroySVCEncoder(instance);
    return std::move(done).Run(MakeEncoderStatus(
        kEncoderUnsupportedConfig, "The frame size must be at least 16x16 pixels"));
  }
  FillParams(profile, options, ColorSpaceToCodePoints(color_space_), params);
  if (int result = instance->InitializeExt(&params); result != 0) {
    WelsDestroySVCEncoder(instance);
    return std::move(done).Run(WithResult(
        MakeEncoderStatus(kEncoderInitializationError, "Failed to initialize the H.264 encoder"), result));
  }
  // The encoder is already initialised here, so a failure of this step needs Uninitialize as well
  // as the destruction.
  int format = videoFormatI420;
  if (int result = instance->SetOption(ENCODER_OPTION_DATAFORMAT, &format); result != 0) {
    instance->Uninitialize();
    WelsDestroySVCEncoder(instance);
    return std::move(done).Run(WithResult(
        MakeEncoderStatus(kEncoderInitializationError, "Failed to set the input format of the encoder"),
        result));
  }
  // EncodeFrame chooses the output form by whether this converter exists, not by looking at the
  // option.
  if (!options.h264_annexb) annexb_converter_ = std::make_unique<AnnexBToAvcConverter>();
  options_ = options;
  output_callback_ = std::move(output);
  DestroyEncoder();
  encoder_ = instance;
  encoder_initialized_ = true;
  if (info) {
    EncoderInfo encoder_info;
    encoder_info.implementation_name = "OpenH264VideoEncoder";
    encoder_info.is_hardware_accelerated = false;
    info.Run(encoder_info);
  }
  std::move(done).Run(MediaStatus());
}

// Everything happens inside this call: done has run by the time it returns.
void H264VideoEncoder::Encode(VideoFrameRef frame, const VideoEncodeOptions& options, DoneCallback done) {
  std::move(done).Run(EncodeFrame(std::move(frame), options));
}

MediaStatus H264VideoEncoder::EncodeFrame(VideoFrameRef frame, const VideoEncodeOptions& options) {
  if (!encoder_) return MakeEncoderStatus(kEncoderNotInitialized);
  // The helper gets the address of the reference and may put another frame there, so the code
  // below must use frame as it is afterwards.
  if (MediaStatus status = MakeEncoderInputReadable(&frame); !status.is_ok()) return status;
  // An I420 frame whose visible size matches goes to the encoder without a copy, even if its coded
  // size is larger, because the planes are read from the visible area.
  if (frame->format() != kPixelFormatI420 || frame->visible_rect().size() != options_.frame_size) {
    const MediaSize size = options_.frame_size;
    // The scratch frame is reused only while this object holds the sole reference; otherwise
    // another holder would see its pixels overwritten. A new configured size also calls for a new
    // frame.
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
    // The colour comparison below must see the source's colour space. With the scratch frame's own
    // value it could re-initialise the encoder although the stream had not changed.
    frame_pool_->set_color_space(frame->color_space());
    frame = frame_pool_;
  }

  bool key_frame = options.key_frame;
  // This also runs for the first frame when its colour space differs from the default-constructed
  // one that Initialize used.
  if (frame->color_space() != color_space_) {
    // The colour description lives in the sequence header: new parameters, and a key frame.
    color_space_ = frame->color_space();
    SEncParamExt params;
    std::memset(&params, 0, sizeof(params));
    encoder_->GetDefaultParams(&params);
    FillParams(profile_, options_, ColorSpaceToCodePoints(color_space_), params);
    // OpenH264 writes the sequence header's colour fields at initialisation only.
    encoder_->Uninitialize();
    // Cleared before the new attempt, so that DestroyEncoder does not uninitialise a second time
    // if InitializeExt fails.
    encoder_initialized_ = false;
    int format = videoFormatI420;
    int result = encoder_->InitializeExt(&params);
    if (result == 0) {
      encoder_initialized_ = true;
      result = encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    }
    if (result != 0) {
      // With the old set-up gone there is nothing to fall back on. The encoder is dropped, and
      // later calls report that it is not initialised until Initialize succeeds again.
      DestroyEncoder();
      return WithResult(MakeEncoderStatus(kEncoderFailedEncode, "Failed to set the colour space"), result);
    }
    key_frame = true;
  }
  if (key_frame) encoder_->ForceIntraFrame(true);

  SSourcePicture picture;
  std::memset(&picture, 0, sizeof(picture));
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = options_.frame_size.width;
  picture.iPicHeight = options_.frame_size.height;
  // The pointers borrow the frame's memory, which stays alive because frame is held until this
  // function returns.
  for (int plane = 0; plane < 3; ++plane) {
    picture.iStride[plane] = frame->stride(plane);
    picture.pData[plane] = const_cast<uint8_t*>(frame->visible_data(plane));
  }
  // OpenH264 counts in milliseconds, so 33366 microseconds becomes 33. The output takes its
  // timestamp from the frame instead and keeps the full precision.
  picture.uiTimeStamp = frame->timestamp_us() / 1000;
  SFrameBSInfo info;
  std::memset(&info, 0, sizeof(info));
  int result = cmResultSuccess;
  {
    ScopedEncodeTrace trace("H264VideoEncoder::Encode", frame->timestamp_us());
    result = encoder_->EncodeFrame(&picture, &info);
  }
  if (result != cmResultSuccess) {
    return WithResult(MakeEncoderStatus(kEncoderFailedEncode, "Failed to encode the frame"), result);
  }
  // A skipped frame is a success without an output, so callers cannot count on one output callback
  // per encode.
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return MediaStatus();

  VideoEncoderOutput output;
  int32_t temporal_id = 0;
  // The units of a layer lie back to back in its buffer, so the sum of their lengths is the
  // layer's size: lengths 12 and 8 copy 20 bytes. The bytes are copied because the buffer belongs
  // to the encoder.
  for (int i = 0; i < info.iLayerNum; ++i) {
    const SLayerBSInfo& layer = info.sLayerInfo[i];
    size_t bytes = 0;
    for (int n = 0; n < layer.iNalCount; ++n) bytes += static_cast<size_t>(layer.pNalLengthInByte[n]);
    output.data.insert(output.data.end(), layer.pBsBuf, layer.pBsBuf + bytes);
    // Layers that hold only parameter sets are left out, so they cannot overwrite the temporal id
    // of the picture.
    if (layer.uiLayerType == VIDEO_CODING_LAYER) temporal_id = layer.uiTemporalId;
  }
  // Only an IDR picture counts, since later pictures cannot refer to anything before it and
  // decoding can start there.
  output.key_frame = info.eFrameType == videoFrameTypeIDR;
  output.temporal_id = temporal_id;
  output.timestamp_us = frame->timestamp_us();
  output.color_space = frame->color_space();
  if (annexb_converter_) {
    std::vector<uint8_t> converted(output.data.size());
    bool config_changed = false;
    size_t required = 0;
    MediaStatus status = annexb_converter_->ConvertAccessUnit(output.data.data(), output.data.size(),
                                                              converted.data(), converted.size(),
                                                              &config_changed, &required);
    // The first try uses a buffer as large as the input. If the converter reports that it needs
    // more, the buffer grows to that size and the whole unit is converted again; other failures
    // are not retried.
    if (!status.is_ok() && required > converted.size()) {
      converted.resize(required);
      status = annexb_converter_->ConvertAccessUnit(output.data.data(), output.data.size(), converted.data(),
                                                    converted.size(), &config_changed, &required);
    }
    if (!status.is_ok()) {
      MediaStatus failed = MakeEncoderStatus(kEncoderFailedEncode, "Failed to convert the output");
      failed.AddCause(std::move(status));
      return failed;
    }
    // Cuts the buffer to the length the converter reported, so no unused bytes follow the last
    // unit.
    converted.resize(required);
    output.data = std::move(converted);
    // The avcC record goes only with outputs that change the configuration, so the receiver has to
    // keep the latest one.
    if (config_changed) {
      std::vector<uint8_t> record;
      if (!mp4::WriteAvcDecoderConfigRecord(annexb_converter_->config(), &record)) {
        return MakeEncoderStatus(kEncoderFailedEncode, "Failed to write the avcC record");
      }
      output.description = std::move(record);
    }
  }
  if (output_callback_) output_callback_.Run(std::move(output));
  return MediaStatus();
}

void H264VideoEncoder::ChangeOptions(const VideoEncoderOptions& options, OutputCallback output,
                                     DoneCallback done) {
  if (!encoder_) return std::move(done).Run(MakeEncoderStatus(kEncoderNotInitialized));
  if (options.bitrate && options.bitrate->mode == EncoderBitrateMode::kExternal) {
    return std::move(done).Run(MakeEncoderStatus(kEncoderUnsupportedConfig, "Unsupported bitrate mode"));
  }
  if (options.frame_size.width <= 15 || options.frame_size.height < 16) {
    return std::move(done).Run(MakeEncoderStatus(
        kEncoderUnsupportedConfig, "The frame size must be at least 16x16 pixels"));
  }
  SEncParamExt params;
  std::memset(&params, 0, sizeof(params));
  encoder_->GetDefaultParams(&params);
  FillParams(profile_, options, ColorSpaceToCodePoints(color_space_), params);
  // Applies the parameters to the running encoder. A failure returns before options_, the
  // converter and the callback are touched, so the object's own settings stay as they were.
  if (int result = encoder_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &params); result != 0) {
    return std::move(done).Run(WithResult(
        MakeEncoderStatus(kEncoderUnsupportedConfig, "Failed to set the new options"), result));
  }
  if (options.h264_annexb) {
    // An existing converter is kept when the output stays length-prefixed, because it holds the
    // current configuration.
    annexb_converter_.reset();
  } else if (!annexb_converter_) {
    annexb_converter_ = std::make_unique<AnnexBToAvcConverter>();
  }
  options_ = options;
  // An empty callback means that the previous one stays in use.
  if (output) output_callback_ = std::move(output);
  std::move(done).Run(MediaStatus());
}

void H264VideoEncoder::Flush(DoneCallback done) {
  // The encoder runs without look-ahead: every frame's output left with its encode.
  if (!encoder_) return std::move(done).Run(MakeEncoderStatus(kEncoderNotInitialized));
  std::move(done).Run(MediaStatus());
}

}  // namespace media
