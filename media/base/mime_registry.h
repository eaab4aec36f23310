// Media MIME types and codec strings: which container types are known, which codecs a codecs
// parameter names, and whether this process can play the combination.
#ifndef BRONTILE_MEDIA_BASE_MIME_REGISTRY_H_
#define BRONTILE_MEDIA_BASE_MIME_REGISTRY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/audio_stream_config.h"
#include "media/base/video_color.h"
#include "media/base/video_stream_config.h"

namespace media {

enum class MimeCodec : int32_t {
  kUnknown = 0,
  kPcm = 1,
  kMp3 = 2,
  kAc3 = 3,
  kEac3 = 4,
  kMpeg2Aac = 5,
  kMpeg4Aac = 6,
  kMpeg4XheAac = 7,
  kVorbis = 8,
  kOpus = 9,
  kFlac = 10,
  kH264 = 11,
  kHevc = 12,
  kVp8 = 13,
  kVp9 = 14,
  kTheora = 15,
  kDolbyVision = 16,
  kAv1 = 17,
  kMpegHAudio = 18,
  kDts = 19,
  kDtsxP2 = 20,
  kDtsExpress = 21,
  kAc4 = 22,
};
inline constexpr int32_t kMaxMimeCodec = 22;

// A sorted set of distinct codecs.
class MimeCodecSet {
 public:
  MimeCodecSet() = default;
  MimeCodecSet(std::initializer_list<MimeCodec> codecs);
  void Insert(MimeCodec codec);
  void InsertAll(const MimeCodecSet& other);
  bool Contains(MimeCodec codec) const;
  bool empty() const { return codecs_.empty(); }
  const std::vector<MimeCodec>& codecs() const { return codecs_; }

 private:
  std::vector<MimeCodec> codecs_;
};

enum class MediaSupportLevel : int32_t { kNotSupported = 0, kSupported = 1, kMaybe = 2 };

struct ParsedCodecEntry {
  MimeCodec codec = MimeCodec::kUnknown;
  bool ambiguous = false;
  VideoCodecProfile profile = VideoCodecProfile::kUnknown;
  uint8_t level = 0;
  VideoColorDescription color = MakeBt709ColorDescription();
};

// True when the (case-insensitive) type is a container type the media stack plays.
bool IsKnownMediaMimeType(std::string_view type);
// The codec strings of a codecs parameter: quotes trimmed, split at commas, blanks trimmed, empty
// pieces kept; an empty or all-blank parameter gives an empty list.
void SplitCodecList(std::string_view codecs, std::vector<std::string>* out);
// The support answer for a type and its codec strings, for unencrypted content.
MediaSupportLevel CheckMediaFormatSupport(std::string_view type,
                                          const std::vector<std::string>& codecs);
// Parses one codec string in the context of `type` as a video codec; true only for a known video
// codec. Outputs are written whenever the string parsed, even when the result is false.
bool ParseVideoCodecId(std::string_view type, std::string_view codec_id, bool* ambiguous,
                       VideoCodec* codec, VideoCodecProfile* profile, uint8_t* level,
                       VideoColorDescription* color);
bool ParseAudioCodecId(std::string_view type, std::string_view codec_id, bool* ambiguous,
                       AudioCodec* codec);

// The pieces below take lower-case types.
bool ParseCodecList(std::string_view type, const std::vector<std::string>& codecs,
                    std::vector<ParsedCodecEntry>* entries);
bool ParseSingleCodecString(std::string_view type, std::string_view codec,
                            ParsedCodecEntry* entry);
bool GetImpliedCodec(std::string_view type, MimeCodec* codec);
MediaSupportLevel CheckCodecListSupport(const std::vector<ParsedCodecEntry>& entries,
                                        std::string_view type, bool encrypted);
MediaSupportLevel CheckCodecSupport(std::string_view type, MimeCodec codec,
                                    VideoCodecProfile profile, uint8_t level,
                                    const VideoColorDescription& color, bool encrypted);
bool IsKnownH264Level(uint8_t level);

// The codec set of a container type, or null for an unknown type.
const MimeCodecSet* GetContainerCodecs(std::string_view lower_case_type);

AudioCodec MimeCodecToAudioCodec(MimeCodec codec);
VideoCodec MimeCodecToVideoCodec(MimeCodec codec);

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_MIME_REGISTRY_H_
