/*
 * Translates between FFmpeg's numeric codes and structures and the media stack's own types, and
 * sends FFmpeg's log output to the program's log. The small conversions are stateless switches and
 * table lookups, and the two larger functions build on them. AudioConfigToCodecContext fills a
 * codec context that the caller owns. StreamToVideoConfig goes the other way: it copies a stream's
 * parameters into a temporary context, derives codec, profile, colour, rotation and HDR data from
 * it, and writes the caller's configuration only after the last check that can fail. The one
 * process-wide effect is the FFmpeg log callback, installed once.
 */
#include "media/ffmpeg/ffmpeg_conversions.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
}

#include "base/logging.h"
#include "media/parsers/mp4/avc.h"

namespace media {

namespace {
constexpr AVRational kMicrosecondBase = {1, 1000000};
}  // namespace

bool FfmpegAllowListsEnabled() { return base::FeatureList::IsEnabled(kFfmpegAllowListFeature); }

// av_strerror writes a generic text with the number even for a code it doesn't know, so its result
// needs no check and the returned string is still usable.
std::string FfmpegErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof(text));
  return text;
}

namespace {

// FFmpeg may call this from its decoding threads, so it works on locals only. Longer messages are
// cut to the 1023 characters that fit in the buffer.
void LogFfmpegMessage(void* object, int level, const char* format, va_list arguments) {
  // FFmpeg's levels grow with verbosity, so a larger number is a less severe message: errors and
  // warnings pass, info and debug stop here.
  if (level > AV_LOG_WARNING) return;
  char line[1024] = {};
  // FFmpeg reads and updates this flag to decide whether a line gets its context prefix. As it
  // starts at 1 on every call, a message that arrives in several pieces is logged as several
  // prefixed lines.
  int print_prefix = 1;
  va_list copy;
  // Formatting consumes a va_list, so it works on a copy and the caller's list stays usable.
  va_copy(copy, arguments);
  av_log_format_line2(object, level, format, copy, line, sizeof(line), &print_prefix);
  va_end(copy);
  // FFmpeg's messages usually carry their own line ending. It is stripped here, and a message that
  // held nothing else becomes empty and is not logged.
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) LOG(INFO) << "ffmpeg: " << text;
}

}  // namespace

// The callback is global to libavutil. call_once lets any thread call this at any time: later
// calls do nothing, and a concurrent first call waits until the callback is in place.
void RouteFfmpegLogsToProgramLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&LogFfmpegMessage); });
}

// av_rescale_q rounds to the nearest unit and avoids overflow in the intermediate product. With a
// time base of 1/90000, 3003 ticks are 33366.67 and become 33367 microseconds. AV_NOPTS_VALUE gets
// no special treatment and would be scaled like a number, so callers must test for it first.
int64_t TimeBaseToMicroseconds(AVRational time_base, int64_t timestamp) {
  return av_rescale_q(timestamp, time_base, kMicrosecondBase);
}

MediaTime TimeBaseToMediaTime(AVRational time_base, int64_t timestamp) {
  return MediaTime::Microseconds(TimeBaseToMicroseconds(time_base, timestamp));
}

// The inverse of TimeBaseToMicroseconds, also rounded to nearest. With 1/90000, 33367 microseconds
// are 3003.03 ticks and give 3003 again; a time base finer than a microsecond can't be restored
// exactly.
int64_t MicrosecondsToTimeBase(AVRational time_base, int64_t microseconds) {
  return av_rescale_q(microseconds, kMicrosecondBase, time_base);
}

SampleFormat SampleFormatFromFfmpeg(int ffmpeg_format, int codec_id) {
  switch (ffmpeg_format) {
    case AV_SAMPLE_FMT_U8: return SampleFormat::kU8;
    case AV_SAMPLE_FMT_S16: return SampleFormat::kS16;
    case AV_SAMPLE_FMT_S32:
      // FFmpeg has no 24-bit sample format and decodes such PCM into 32-bit words, so only the
      // codec id tells the two apart.
      return codec_id == AV_CODEC_ID_PCM_S24LE ? SampleFormat::kS24 : SampleFormat::kS32;
    case AV_SAMPLE_FMT_FLT: return SampleFormat::kF32;
    case AV_SAMPLE_FMT_S16P: return SampleFormat::kPlanarS16;
    case AV_SAMPLE_FMT_FLTP: return SampleFormat::kPlanarF32;
    case AV_SAMPLE_FMT_S32P: return SampleFormat::kPlanarS32;
    default: return SampleFormat::kUnknown;
  }
}

int SampleFormatToFfmpeg(SampleFormat format) {
  switch (format) {
    case SampleFormat::kU8: return AV_SAMPLE_FMT_U8;
    case SampleFormat::kS16: return AV_SAMPLE_FMT_S16;
    case SampleFormat::kS32: return AV_SAMPLE_FMT_S32;
    case SampleFormat::kF32: return AV_SAMPLE_FMT_FLT;
    case SampleFormat::kPlanarS16: return AV_SAMPLE_FMT_S16P;
    case SampleFormat::kPlanarF32: return AV_SAMPLE_FMT_FLTP;
    // 24-bit samples travel in 32-bit words; planar 32-bit has its own FFmpeg format.
    case SampleFormat::kS24: return AV_SAMPLE_FMT_S32;
    // Together with the S24 case above, this makes the mapping lossy: kS24 and kS32 both become
    // AV_SAMPLE_FMT_S32, and SampleFormatFromFfmpeg needs the codec id to get kS24 back.
    case SampleFormat::kPlanarS32: return AV_SAMPLE_FMT_S32P;
    default: return AV_SAMPLE_FMT_NONE;
  }
}

// Looks for an exact match of the speaker mask and falls back to the channel count alone. The mask
// matters because equal counts can mean different speakers: 0x3F and 0x60F both have six channels,
// but the first uses back and the second side speakers. A mask of 0, which FfmpegChannelMask gives
// for non-native orders, matches no row and so takes the fallback.
ChannelLayout ChannelLayoutFromFfmpegMask(uint64_t mask, int channels) {
  struct Row {
    uint64_t mask;
    ChannelLayout layout;
  };
  static constexpr Row kRows[] = {
      {0x4, ChannelLayout::kMono},          {0x3, ChannelLayout::kStereo},
      {0x7, ChannelLayout::kSurround},      {0xB, ChannelLayout::k2Point1},
      {0xF, ChannelLayout::k3_1},           {0x33, ChannelLayout::kQuad},
      {0x37, ChannelLayout::k5_0Back},      {0x3F, ChannelLayout::k5_1Back},
      {0xFF, ChannelLayout::k7_1WideBack},  {0x103, ChannelLayout::k2_1},
      {0x107, ChannelLayout::k4_0},         {0x10F, ChannelLayout::k4_1},
      {0x137, ChannelLayout::kHexagonal},   {0x13F, ChannelLayout::k6_1Back},
      {0x603, ChannelLayout::k2_2},         {0x607, ChannelLayout::k5_0},
      {0x60F, ChannelLayout::k5_1},         {0x637, ChannelLayout::k7_0},
      {0x63F, ChannelLayout::k7_1},         {0x6C3, ChannelLayout::k6_0Front},
      {0x6C7, ChannelLayout::k7_0Front},    {0x6CB, ChannelLayout::k6_1Front},
      {0x6CF, ChannelLayout::k7_1Wide},     {0x707, ChannelLayout::k6_0},
      {0x70F, ChannelLayout::k6_1},         {0x737, ChannelLayout::kOctagonal},
      {0x60000000, ChannelLayout::kStereoDownmix},
  };
  for (const Row& row : kRows) {
    if (row.mask == mask) return row.layout;
  }
  return GuessChannelLayout(channels);
}

uint64_t FfmpegChannelMask(const AVChannelLayout& layout) {
  // The mask shares a union with the channel map pointer of custom layouts, so it may be read as a
  // mask only after the order has been checked.
  return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
}

AVCodecID AudioCodecToFfmpeg(AudioCodec codec, SampleFormat sample_format) {
  switch (codec) {
    case AudioCodec::kAac: return AV_CODEC_ID_AAC;
    case AudioCodec::kMp3: return AV_CODEC_ID_MP3;
    case AudioCodec::kVorbis: return AV_CODEC_ID_VORBIS;
    case AudioCodec::kFlac: return AV_CODEC_ID_FLAC;
    case AudioCodec::kOpus: return AV_CODEC_ID_OPUS;
    case AudioCodec::kAlac: return AV_CODEC_ID_ALAC;
    case AudioCodec::kPcmMulaw: return AV_CODEC_ID_PCM_MULAW;
    case AudioCodec::kPcmAlaw: return AV_CODEC_ID_PCM_ALAW;
    case AudioCodec::kPcmS16be: return AV_CODEC_ID_PCM_S16BE;
    case AudioCodec::kPcmS24be: return AV_CODEC_ID_PCM_S24BE;
    // For kPcm the sample format picks the codec, and the integer and float words wider than a
    // byte are little-endian. Big-endian, mu-law and A-law streams have codec values of their own
    // and ignore the sample format. Planar formats give none.
    case AudioCodec::kPcm:
      switch (sample_format) {
        case SampleFormat::kU8: return AV_CODEC_ID_PCM_U8;
        case SampleFormat::kS16: return AV_CODEC_ID_PCM_S16LE;
        case SampleFormat::kS24: return AV_CODEC_ID_PCM_S24LE;
        case SampleFormat::kS32: return AV_CODEC_ID_PCM_S32LE;
        case SampleFormat::kF32: return AV_CODEC_ID_PCM_F32LE;
        default: return AV_CODEC_ID_NONE;
      }
    default: return AV_CODEC_ID_NONE;
  }
}

VideoCodec VideoCodecFromFfmpeg(AVCodecID codec_id) {
  switch (codec_id) {
    case AV_CODEC_ID_H264: return VideoCodec::kH264;
    case AV_CODEC_ID_MPEG4: return VideoCodec::kMpeg4;
    case AV_CODEC_ID_THEORA: return VideoCodec::kTheora;
    case AV_CODEC_ID_VP8: return VideoCodec::kVp8;
    case AV_CODEC_ID_VP9: return VideoCodec::kVp9;
    case AV_CODEC_ID_HEVC: return VideoCodec::kHevc;
    case AV_CODEC_ID_AV1: return VideoCodec::kAv1;
    default: return VideoCodec::kUnknown;
  }
}

// The counterpart of VideoCodecFromFfmpeg; a codec added to one switch needs its case in the other
// for values to survive the round trip.
AVCodecID VideoCodecToFfmpeg(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::kH264: return AV_CODEC_ID_H264;
    case VideoCodec::kMpeg4: return AV_CODEC_ID_MPEG4;
    case VideoCodec::kTheora: return AV_CODEC_ID_THEORA;
    case VideoCodec::kVp8: return AV_CODEC_ID_VP8;
    case VideoCodec::kVp9: return AV_CODEC_ID_VP9;
    case VideoCodec::kHevc: return AV_CODEC_ID_HEVC;
    case VideoCodec::kAv1: return AV_CODEC_ID_AV1;
    default: return AV_CODEC_ID_NONE;
  }
}

// Replaces the context's format, layout, rate and extra data. It has to run before the codec is
// opened, since decoders read these fields, the extra data above all, while opening.
void AudioConfigToCodecContext(const AudioStreamConfig& config, AVCodecContext* context) {
  context->codec_type = AVMEDIA_TYPE_AUDIO;
  context->codec_id = AudioCodecToFfmpeg(config.codec(), config.sample_format());
  switch (config.sample_format()) {
    case SampleFormat::kU8: context->sample_fmt = AV_SAMPLE_FMT_U8; break;
    case SampleFormat::kS16: context->sample_fmt = AV_SAMPLE_FMT_S16; break;
    case SampleFormat::kS32: context->sample_fmt = AV_SAMPLE_FMT_S32; break;
    case SampleFormat::kF32: context->sample_fmt = AV_SAMPLE_FMT_FLT; break;
    case SampleFormat::kPlanarS16: context->sample_fmt = AV_SAMPLE_FMT_S16P; break;
    case SampleFormat::kPlanarF32: context->sample_fmt = AV_SAMPLE_FMT_FLTP; break;
    default: context->sample_fmt = AV_SAMPLE_FMT_NONE; break;
  }
  // A custom layout may own an allocated map, which has to be released before the default layout
  // for the channel count overwrites it.
  av_channel_layout_uninit(&context->ch_layout);
  av_channel_layout_default(&context->ch_layout, config.channels());
  context->sample_rate = config.sample_rate();
  // av_freep also nulls the pointer, so a configuration without extra data leaves the context with
  // none instead of a stale block.
  av_freep(&context->extradata);
  context->extradata_size = 0;
  if (!config.extra_data().empty()) {
    const size_t size = config.extra_data().size();
    // The context owns this block and frees it with FFmpeg's allocator, so it must come from
    // av_malloc. FFmpeg's bitstream readers may read beyond the end of the data, hence the extra
    // zeroed bytes, which extradata_size does not count.
    context->extradata = static_cast<uint8_t*>(av_malloc(size + AV_INPUT_BUFFER_PADDING_SIZE));
    CHECK(context->extradata);
    memcpy(context->extradata, config.extra_data().data(), size);
    memset(context->extradata + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    context->extradata_size = static_cast<int>(size);
  }
}

namespace {

// Takes either FFmpeg's profile value or the plain profile byte of an AVC configuration record.
// FFmpeg adds flag bits for the constrained and intra variants; clearing them folds constrained
// baseline, 66 with the flag set, into 66.
VideoCodecProfile H264ProfileFromIndication(int profile) {
  switch (profile & ~(FF_PROFILE_H264_CONSTRAINED | FF_PROFILE_H264_INTRA)) {
    case 66: return VideoCodecProfile::kH264Baseline;
    case 77: return VideoCodecProfile::kH264Main;
    case 88: return VideoCodecProfile::kH264Extended;
    case 100: return VideoCodecProfile::kH264High;
    case 110: return VideoCodecProfile::kH264High10;
    case 122: return VideoCodecProfile::kH264High422;
    case 244: return VideoCodecProfile::kH264High444Predictive;
    default: return VideoCodecProfile::kUnknown;
  }
}

VideoCodecProfile HevcProfile(int profile) {
  switch (profile) {
    case FF_PROFILE_HEVC_MAIN: return VideoCodecProfile::kHevcMain;
    case FF_PROFILE_HEVC_MAIN_10: return VideoCodecProfile::kHevcMain10;
    case FF_PROFILE_HEVC_MAIN_STILL_PICTURE: return VideoCodecProfile::kHevcMainStillPicture;
    case FF_PROFILE_HEVC_REXT: return VideoCodecProfile::kHevcRext;
    case 5: return VideoCodecProfile::kHevcHighThroughput;
    case 6: return VideoCodecProfile::kHevcMultiviewMain;
    case 7: return VideoCodecProfile::kHevcScalableMain;
    case 8: return VideoCodecProfile::kHevc3dMain;
    case 9: return VideoCodecProfile::kHevcScreenExtended;
    case 10: return VideoCodecProfile::kHevcScalableRext;
    case 11: return VideoCodecProfile::kHevcHighThroughputScreenExtended;
    // Unlike the H.264 mapping, an unrecognised or absent profile counts as Main here, so the
    // caller never sees kUnknown for HEVC.
    default: return VideoCodecProfile::kHevcMain;
  }
}

// The seq_profile of an AV1 codec configuration record (av1C): marker and version in the first
// byte, then the profile in the top three bits of the second.
bool ParseAv1Profile(const uint8_t* data, int size, VideoCodecProfile* profile) {
  // 0x81 is the marker bit together with version 1. A second byte of 0x20 then gives 0x20 >> 5 =
  // 1, the High profile. On failure the output is left untouched, which the caller relies on for
  // its default.
  if (!data || size < 4 || data[0] != 0x81) return false;
  switch (data[1] >> 5) {
    case 0: *profile = VideoCodecProfile::kAv1Main; return true;
    case 1: *profile = VideoCodecProfile::kAv1High; return true;
    case 2: *profile = VideoCodecProfile::kAv1Pro; return true;
    default: return false;
  }
}

// FFmpeg rationals may arrive with a zero denominator, which would divide to infinity or NaN; they
// become 0. For example 34000/50000 gives 0.68.
float Ratio(AVRational value) {
  return value.den == 0 ? 0.0f : static_cast<float>(av_q2d(value));
}

}  // namespace

// Returns false when the context can't be allocated, the parameters can't be copied or the extra
// data is inconsistent, and in those cases config is not modified. An unknown codec or pixel
// format is not a failure.
bool StreamToVideoConfig(const AVStream* stream, VideoStreamConfig* config) {
  RouteFfmpegLogsToProgramLog();
  // Serves only as a holder for the stream's parameters; no decoder is attached or opened. It owns
  // its copy of the extra data, which is freed on return.
  AvCodecContextPtr context(avcodec_alloc_context3(nullptr));
  if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return false;

  const MediaSize coded_size{std::max(context->width, 0), std::max(context->height, 0)};
  const MediaRect visible_rect{0, 0, coded_size.width, coded_size.height};
  // The container's pixel aspect ratio wins over the codec's. FFmpeg uses a zero numerator for
  // "unknown"; if both are unknown, the natural size stays the coded size.
  AVRational aspect = stream->sample_aspect_ratio.num != 0 ? stream->sample_aspect_ratio
                                                           : context->sample_aspect_ratio;
  AspectRatio aspect_ratio;
  MediaSize natural_size = coded_size;
  if (aspect.num != 0 && aspect.den != 0) {
    aspect_ratio = {AspectRatio::kPixel, av_q2d(aspect)};
    natural_size = NaturalSizeFromAspectRatio(aspect_ratio, visible_rect);
  }

  const VideoCodec codec = VideoCodecFromFfmpeg(context->codec_id);
  VideoColorDescription color = MakeColorDescriptionFromCodes(
      context->color_primaries, context->color_trc, context->colorspace,
      context->color_range == AVCOL_RANGE_JPEG ? 2 : 1);

  AlphaMode alpha_mode = AlphaMode::kIsOpaque;
  // The value must match here, whereas for encryption further down the mere presence of the key is
  // enough.
  if (const AVDictionaryEntry* entry = av_dict_get(stream->metadata, kAlphaModeMetadataKey, nullptr, 0);
      entry && strcmp(entry->value, kAlphaModeMetadataValue) == 0) {
    alpha_mode = AlphaMode::kHasAlpha;
  }

  VideoCodecProfile profile = VideoCodecProfile::kUnknown;
  switch (codec) {
    case VideoCodec::kH264:
      profile = H264ProfileFromIndication(context->profile);
      // Without a usable profile in the stream parameters, the configuration record in the extra
      // data is tried, and if that can't be parsed either, the profile becomes Baseline, so H.264
      // never ends up as kUnknown.
      if (profile == VideoCodecProfile::kUnknown && context->extradata &&
          context->extradata_size > 0) {
        mp4::AvcDecoderConfigRecord record;
        if (record.ParseRecord(context->extradata, context->extradata_size, nullptr))
          profile = H264ProfileFromIndication(record.profile_indication);
      }
      if (profile == VideoCodecProfile::kUnknown) profile = VideoCodecProfile::kH264Baseline;
      break;
    case VideoCodec::kVp9:
      switch (context->profile) {
        case 1: profile = VideoCodecProfile::kVp9Profile1; break;
        case 2: profile = VideoCodecProfile::kVp9Profile2; break;
        case 3: profile = VideoCodecProfile::kVp9Profile3; break;
        default: profile = VideoCodecProfile::kVp9Profile0; break;
      }
      break;
    case VideoCodec::kVp8: profile = VideoCodecProfile::kVp8Any; break;
    case VideoCodec::kTheora: profile = VideoCodecProfile::kTheoraAny; break;
    case VideoCodec::kAv1:
      // Set before parsing, because the parser's result is ignored: a missing or malformed record
      // leaves Main in place.
      profile = VideoCodecProfile::kAv1Main;
      ParseAv1Profile(context->extradata, context->extradata_size, &profile);
      break;
    case VideoCodec::kHevc: profile = HevcProfile(context->profile); break;
    default: profile = H264ProfileFromIndication(context->profile); break;
  }

  VideoTransformation transformation;
  if (const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
    // The matrix is nine 32-bit fixed-point values in rows of three, so the 2x2 part is at 0, 1, 3
    // and 4. The products below are widened to 64 bits because two such values overflow 32.
    const int32_t* m = reinterpret_cast<const int32_t*>(matrix);
    // A negative determinant of the 2x2 part is a mirror.
    const bool mirrored = static_cast<int64_t>(m[0]) * m[4] - static_cast<int64_t>(m[1]) * m[3] < 0;
    // A singular matrix yields NaN, which can't be rounded to an integer meaningfully, so it
    // counts as no rotation.
    double angle = av_display_rotation_get(m);
    if (std::isnan(angle)) angle = 0;
    // FFmpeg's angle is counter-clockwise; rotations are clockwise, in quarter turns.
    int rotation = static_cast<int>(std::lround(-angle / 90.0)) % 4;
    // In C++ the remainder keeps the sign of the dividend. An angle of 90 rounds to -1 quarter
    // turn, stays -1 after % 4 and becomes 3 here, which is 270 degrees clockwise.
    if (rotation < 0) rotation += 4;
    transformation = {rotation * 90, mirrored};
  }

  const VideoPixelFormat pixel_format = PixelFormatFromFfmpeg(context->pix_fmt);
  if (!IsColorDescriptionSpecified(color)) {
    // VP9 and AV1 keep their unspecified description. Other codecs get a guess by natural height:
    // 720 lines or more count as BT.709, so 1280x720 does and 640x480 gets Rec. 601.
    if (codec != VideoCodec::kVp9 && codec != VideoCodec::kAv1) {
      color = natural_size.height >= 720 ? MakeBt709ColorDescription()
                                         : MakeRec601ColorDescription();
    }
  } else if (codec == VideoCodec::kH264 && context->colorspace == AVCOL_SPC_RGB &&
             pixel_format == VideoPixelFormat::kPixelFormatI420) {
    // 4:2:0 frames hold luma and subsampled chroma, so an RGB matrix contradicts the pixel format.
    // The whole description is replaced, not just the matrix.
    color = MakeBt709ColorDescription();
  } else if (codec == VideoCodec::kHevc && pixel_format == VideoPixelFormat::kPixelFormatI420 &&
             (color.primaries == kInvalidPrimaries || color.transfer == kInvalidTransfer ||
              color.matrix == kInvalidMatrix)) {
    // Fill what the stream leaves out from BT.709, the usual guess for such streams.
    const VideoColorDescription guess = MakeBt709ColorDescription();
    // Filled field by field, so that values the stream does state are kept.
    if (color.primaries == kInvalidPrimaries) color.primaries = guess.primaries;
    if (color.transfer == kInvalidTransfer) color.transfer = guess.transfer;
    if (color.matrix == kInvalidMatrix) color.matrix = guess.matrix;
  }

  // A block without a length is treated as a broken stream. This is the last exit with false and
  // must stay ahead of config->Set.
  if (context->extradata && context->extradata_size == 0) return false;
  std::vector<uint8_t> extra_data;
  if (context->extradata && context->extradata_size > 0)
    extra_data.assign(context->extradata, context->extradata + context->extradata_size);
  const EncryptionScheme scheme =
      av_dict_get(stream->metadata, kEncryptionMetadataKey, nullptr, 0) ? EncryptionScheme::kCenc
                                                                        : EncryptionScheme::kUnencrypted;
  config->Set(codec, profile, alpha_mode, color, transformation, coded_size, visible_rect,
              natural_size, extra_data, scheme);

  HdrMetadata hdr;
  for (int i = 0; i < stream->nb_side_data; ++i) {
    const AVPacketSideData& side = stream->side_data[i];
    // The size is checked before the cast below, so that a truncated entry is skipped and not read
    // past its end. If several entries qualify, the last one wins.
    if (side.type != AV_PKT_DATA_MASTERING_DISPLAY_METADATA ||
        side.size < static_cast<int>(sizeof(AVMasteringDisplayMetadata)))
      continue;
    const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(side.data);
    HdrMasteringDisplay display;
    if (mastering->has_primaries) {
      // FFmpeg stores the primaries in red, green, blue order, each as an x and y chromaticity.
      // Groups not flagged as present keep their defaults.
      display.red = {Ratio(mastering->display_primaries[0][0]), Ratio(mastering->display_primaries[0][1])};
      display.green = {Ratio(mastering->display_primaries[1][0]), Ratio(mastering->display_primaries[1][1])};
      display.blue = {Ratio(mastering->display_primaries[2][0]), Ratio(mastering->display_primaries[2][1])};
      display.white = {Ratio(mastering->white_point[0]), Ratio(mastering->white_point[1])};
    }
    if (mastering->has_luminance) {
      display.luminance_max = Ratio(mastering->max_luminance);
      display.luminance_min = Ratio(mastering->min_luminance);
    }
    hdr.mastering_display = display;
  }
  // An entry with neither group present, or with values equal to the defaults, carries no
  // information and is not attached.
  if (hdr.mastering_display && !(*hdr.mastering_display == HdrMasteringDisplay{}))
    config->set_hdr_metadata(hdr);
  return true;
}

VideoPixelFormat PixelFormatFromFfmpeg(int ffmpeg_format) {
  switch (ffmpeg_format) {
    // The J formats have the same plane layout and differ only in full range, which
    // StreamToVideoConfig takes from color_range. Of the deeper formats only the little-endian
    // ones are mapped.
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: return VideoPixelFormat::kPixelFormatI420;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P: return VideoPixelFormat::kPixelFormatI422;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P: return VideoPixelFormat::kPixelFormatI444;
    case AV_PIX_FMT_YUVA420P: return VideoPixelFormat::kPixelFormatI420A;
    case AV_PIX_FMT_YUV420P9LE: return VideoPixelFormat::kPixelFormatYUV420P9;
    case AV_PIX_FMT_YUV420P10LE: return VideoPixelFormat::kPixelFormatYUV420P10;
    case AV_PIX_FMT_YUV420P12LE: return VideoPixelFormat::kPixelFormatYUV420P12;
    case AV_PIX_FMT_YUV422P9LE: return VideoPixelFormat::kPixelFormatYUV422P9;
    case AV_PIX_FMT_YUV422P10LE: return VideoPixelFormat::kPixelFormatYUV422P10;
    case AV_PIX_FMT_YUV422P12LE: return VideoPixelFormat::kPixelFormatYUV422P12;
    case AV_PIX_FMT_YUV444P9LE: return VideoPixelFormat::kPixelFormatYUV444P9;
    case AV_PIX_FMT_YUV444P10LE: return VideoPixelFormat::kPixelFormatYUV444P10;
    case AV_PIX_FMT_YUV444P12LE: return VideoPixelFormat::kPixelFormatYUV444P12;
    default: return VideoPixelFormat::kPixelFormatUnknown;
  }
}

// A null name aborts. The digest is MD5, used as a stable identifier for the name. Assembling the
// bytes with shifts makes the value independent of the machine's byte order: a digest starting 01
// 02 03 04 gives 0x04030201. Each byte is widened to unsigned first, because shifting one of 128
// or more by 24 as an int would run into the sign bit.
uint32_t CodecNameHash32(const char* name) {
  CHECK(name);
  uint8_t digest[16];
  const std::string_view text(name);
  av_md5_sum(digest, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
  return uint32_t{digest[0]} | (uint32_t{digest[1]} << 8) | (uint32_t{digest[2]} << 16) |
         (uint32_t{digest[3]} << 24);
}

}  // namespace media
