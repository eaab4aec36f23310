// The media-log records of a source's stream configurations: one property change listing the
// audio configurations and one listing the video configurations, each configuration a dictionary
// with fixed keys in a fixed order.
#ifndef BRONTILE_MEDIA_PLAYBACK_CONFIG_LOG_VALUES_H_
#define BRONTILE_MEDIA_PLAYBACK_CONFIG_LOG_VALUES_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/base/audio_stream_config.h"
#include "media/base/media_log.h"
#include "media/base/media_value.h"
#include "media/base/video_stream_config.h"

namespace media {

// An ordered dictionary: the entries in the order they were written.
using OrderedEntries = std::vector<std::pair<std::string, MediaValue>>;

inline constexpr char kAlphaText[] = "has_alpha";
inline constexpr char kOpaqueText[] = "is_opaque";
inline constexpr char kNoHdrMetadataText[] = "unset";
inline constexpr char kMirroredSuffix[] = ", mirrored";
inline constexpr char kMicrosecondSuffix[] = "us";

OrderedEntries AudioConfigToDictionary(const AudioStreamConfig& config);
OrderedEntries VideoConfigToDictionary(const VideoStreamConfig& config);
std::string EncryptionSchemeToText(EncryptionScheme scheme);
std::string TransformationToText(const VideoTransformation& transformation);
OrderedEntries ColorDescriptionToDictionary(const VideoColorDescription& description);
OrderedEntries HdrMetadataToDictionary(const std::optional<HdrMetadata>& metadata);

// The entries as a dictionary value (MediaValue dictionaries keep their keys sorted).
MediaValue EntriesToValue(const OrderedEntries& entries);
MediaValue AudioConfigListToValue(const std::vector<AudioStreamConfig>& configs);
MediaValue VideoConfigListToValue(const std::vector<VideoStreamConfig>& configs);

void DescribeAudioConfigsProperty(std::unique_ptr<MediaEventRecord>* out,
                                  const std::vector<AudioStreamConfig>& configs);
void DescribeVideoConfigsProperty(std::unique_ptr<MediaEventRecord>* out,
                                  const std::vector<VideoStreamConfig>& configs);

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_CONFIG_LOG_VALUES_H_
