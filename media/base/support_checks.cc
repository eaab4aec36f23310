#include "media/base/support_checks.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include <vpx/vp8dx.h>
#include <vpx/vpx_codec.h>
#include <vpx/vpx_decoder.h>

#include "base/logging.h"
#include "base/native_library.h"
#include "media/base/media_features.h"

namespace media {

namespace {

struct ValueList {
  std::mutex lock;
  std::vector<int32_t> values;
};

ValueList& GetValueList() {
  static ValueList* list = new ValueList();
  return *list;
}

std::atomic<int> g_os_version{0};

// libvpx is asked once, by the first question about a high-bit-depth VP9 profile, and not mapped at
// every process start (the decoders over it come with the media module). Without the library no VP9
// decoder takes a high-bit-depth profile.
constexpr char kVpxLibrary[] = "libvpx.so.7";

struct VpxFunctions {
  decltype(&::vpx_codec_get_caps) codec_get_caps;
  decltype(&::vpx_codec_vp9_dx) codec_vp9_dx;
};

bool Vp9DecoderHasHighBitDepth() {
  static const bool has_it = [] {
    const std::unique_ptr<const VpxFunctions> vpx(base::LoadNativeLibraryTable<VpxFunctions>(
        kVpxLibrary, "VP9 high bit depth is unavailable", [](VpxFunctions& f, auto bind) {
          bind(f.codec_get_caps, "vpx_codec_get_caps");
          bind(f.codec_vp9_dx, "vpx_codec_vp9_dx");
        }));
    return vpx && (vpx->codec_get_caps(vpx->codec_vp9_dx()) & VPX_CODEC_CAP_HIGHBITDEPTH) != 0;
  }();
  return has_it;
}

// The colour test that VP9, AV1 and the platform decoders share.
bool IsDecodableColor(const VideoColorDescription& color) {
  return color.primaries != 0 && color.primaries != 22 && color.transfer != 0 &&
         color.matrix != 255 && color.range != 0;
}

// Profiles the platform's decoders take: HEVC Main and Main 10 through the software decoder, and
// whatever the process-wide list adds.
bool PlatformSupportsProfile(VideoCodec codec, VideoCodecProfile profile) {
  if (codec == VideoCodec::kHevc &&
      (profile == VideoCodecProfile::kHevcMain || profile == VideoCodecProfile::kHevcMain10))
    return true;
  ValueList& list = GetValueList();
  std::lock_guard<std::mutex> hold(list.lock);
  return std::find(list.values.begin(), list.values.end(), static_cast<int32_t>(profile)) !=
         list.values.end();
}

bool BuiltInAudioType(const AudioTypeQuery& query) {
  if (query.spatial_rendering) return false;
  switch (query.codec) {
    case AudioCodec::kAac:
      if (query.profile == AudioCodecProfile::kXheAac) return GetPlatformOsVersionValue() >= 23;
      return true;
    case AudioCodec::kMp3:
    case AudioCodec::kPcm:
    case AudioCodec::kVorbis:
    case AudioCodec::kFlac:
    case AudioCodec::kPcmMulaw:
    case AudioCodec::kPcmS16be:
    case AudioCodec::kPcmS24be:
    case AudioCodec::kOpus:
    case AudioCodec::kPcmAlaw:
    case AudioCodec::kAlac:
      return true;
    default:
      // Passthrough-only and unsupported codecs.
      return false;
  }
}

bool BuiltInVideoType(const VideoTypeQuery& query) {
  if (query.hdr_metadata_kind == 2 || query.hdr_metadata_kind == 3) return false;
  if (query.hdr_metadata_kind != 0 && !IsMediaFeatureEnabled(kHdrMetadataFeatureSwitch))
    return false;

  switch (query.codec) {
    case VideoCodec::kVp9:
      if (!IsDecodableColor(query.color)) return false;
      switch (query.profile) {
        case VideoCodecProfile::kVp9Profile0:
        case VideoCodecProfile::kVp9Profile1:
          return true;
        case VideoCodecProfile::kVp9Profile2:
        case VideoCodecProfile::kVp9Profile3:
          return Vp9DecoderHasHighBitDepth();
        default:
          base::ReportNotReached();
          return false;
      }
    case VideoCodec::kH264:
    case VideoCodec::kVp8:
      return true;
    case VideoCodec::kAv1:
      return IsDecodableColor(query.color);
    case VideoCodec::kHevc:
    case VideoCodec::kDolbyVision:
    case VideoCodec::kMpeg4:
    case VideoCodec::kVc1:
    case VideoCodec::kMpeg2:
      return IsDecodableColor(query.color) && PlatformSupportsProfile(query.codec, query.profile);
    case VideoCodec::kTheora:
      return IsMediaFeatureEnabled(kTheoraFeatureSwitch);
    case VideoCodec::kUnknown:
      break;
  }
  base::ReportNotReached();
  return false;
}

}  // namespace

bool IsSupportedAudioType(const AudioTypeQuery& query) {
  if (MediaSupportProvider* provider = GetMediaSupportProvider())
    return provider->IsSupportedAudioType(query);
  return BuiltInAudioType(query);
}

bool IsSupportedVideoType(const VideoTypeQuery& query) {
  if (MediaSupportProvider* provider = GetMediaSupportProvider())
    return provider->IsSupportedVideoType(query);
  return BuiltInVideoType(query);
}

bool IsBuiltInVideoCodec(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::kH264:
    case VideoCodec::kVp8:
    case VideoCodec::kVp9:
    case VideoCodec::kAv1:
      return true;
    case VideoCodec::kTheora:
      return IsMediaFeatureEnabled(kTheoraFeatureSwitch);
    default:
      return false;
  }
}

SupportedVideoDecoderConfig MakeSupportedVideoDecoderConfig(VideoCodecProfile profile_min,
                                                            VideoCodecProfile profile_max,
                                                            MediaSize coded_size_min,
                                                            MediaSize coded_size_max,
                                                            bool allow_encrypted,
                                                            bool require_encrypted) {
  return {profile_min, profile_max, coded_size_min, coded_size_max, allow_encrypted,
          require_encrypted};
}

bool MatchesSupportedVideoDecoderConfig(const SupportedVideoDecoderConfig& supported,
                                        const VideoStreamConfig& config) {
  const auto profile = static_cast<int32_t>(config.profile());
  if (profile < static_cast<int32_t>(supported.profile_min) ||
      profile > static_cast<int32_t>(supported.profile_max))
    return false;
  if (config.is_encrypted() ? !supported.allow_encrypted : supported.require_encrypted)
    return false;
  const MediaSize size = config.coded_size();
  return size.width >= supported.coded_size_min.width &&
         size.height >= supported.coded_size_min.height &&
         size.width <= supported.coded_size_max.width &&
         size.height <= supported.coded_size_max.height;
}

void SetProcessValueList(std::vector<int32_t> values) {
  ValueList& list = GetValueList();
  std::lock_guard<std::mutex> hold(list.lock);
  list.values = std::move(values);
}

std::vector<int32_t> GetProcessValueList() {
  ValueList& list = GetValueList();
  std::lock_guard<std::mutex> hold(list.lock);
  return list.values;
}

void SetPlatformOsVersionValue(int value) { g_os_version.store(value); }
int GetPlatformOsVersionValue() { return g_os_version.load(); }

}  // namespace media
