// What the media module calls of the media stack beyond what the executable calls itself. The
// linker keeps an object of a static library only when something refers to it: this table refers
// to each of them, and the executable is linked with its accessor undefined (media/CMakeLists.txt),
// so their objects stay in the executable, which exports them to the module.
#include <tuple>

#include "media/base/demuxer_support.h"
#include "media/base/support_checks.h"
#include "media/base/track_list.h"
#include "media/parsers/mp4/aac.h"
#include "media/parsers/mp4/boxes.h"
#include "media/parsers/mpeg/mpeg_audio_header.h"
#include "media/parsers/webm/webm_content_encodings.h"
#include "media/playback/config_log_values.h"
#include "media/playback/demuxed_stream.h"
#include "media/playback/time_range_list.h"

namespace media {
namespace {

const auto kMediaModuleImports = std::make_tuple(
    &AddTimeRange, &IntersectTimeRanges, &MediaTrackList::AddAudioTrack, &MediaTrackList::AddVideoTrack,
    &MediaTrackList::GetAudioConfig, &MediaTrackList::GetVideoConfig, &VideoTypeFromConfig,
    static_cast<bool (*)(const AudioTypeQuery&)>(&IsSupportedAudioType),
    static_cast<bool (*)(const VideoTypeQuery&)>(&IsSupportedVideoType), &GetDemuxerMemoryLimit,
    &IsMpegAudioFrameHeader, &CreateWebmDecryptConfig, &DescribeAudioConfigsProperty,
    &DescribeVideoConfigsProperty, &PostingReadCallback,
    // The MP4 protection reader of the container demuxer reads sample entries with the MP4 parsers.
    &mp4::IsAacObjectType, &mp4::HasSupportedScheme, &mp4::AacRecord::GetChannelLayout,
    &mp4::AacRecord::GetOutputSamplesPerSecond, &mp4::Mp4ElementaryStreamDescriptor::ParseDescriptor);

}  // namespace
}  // namespace media

extern "C" const void* BrontileMediaModuleImports() { return &media::kMediaModuleImports; }
