// Which byte streams a media source accepts: a fixed table of container types, each with the codec
// strings it takes, answers whether a type and codec list is supported and makes the byte-stream
// parser for it. The codecs asked for are counted in usage histograms.
#ifndef BRONTILE_MEDIA_SOURCE_STREAM_PARSER_FACTORY_H_
#define BRONTILE_MEDIA_SOURCE_STREAM_PARSER_FACTORY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/media_log.h"
#include "media/parsers/stream_parser.h"

namespace media {

enum class ContainerSupport : int32_t { kNotSupported = 0, kSupported = 1, kMaybeSupported = 2 };

using CodecValidator = bool (*)(std::string_view codec, MediaEventLog* log);
using StreamParserFactory = std::unique_ptr<StreamParser> (*)(
    const std::vector<std::string>& codecs, MediaEventLog* log);

// The tags recorded for requested codecs (1 to 18).
enum class CodecTag : uint32_t {
  kVp8 = 1,
  kVp9 = 2,
  kAv1 = 3,
  kH264 = 4,
  kHevc = 5,
  kDolbyVision = 6,
  kVorbis = 7,
  kOpus = 8,
  kMpeg4Aac = 9,
  kMpeg2Aac = 10,
  kMp3 = 11,
  kFlac = 12,
  kAdtsAac = 13,
};
inline constexpr int kCodecTagBoundary = 19;

inline constexpr char kAudioCodecHistogram[] = "Media.MediaSource.AudioCodec";
inline constexpr char kVideoCodecHistogram[] = "Media.MediaSource.VideoCodec";
inline constexpr char kWebmVideoCodecHistogram[] = "Media.MediaSource.VideoCodec.WebM";
inline constexpr char kMp4VideoCodecHistogram[] = "Media.MediaSource.VideoCodec.MP4";

struct CodecPatternInfo {
  // Star and question-mark wildcards; null for the codec a type implies without a codec list.
  const char* pattern = nullptr;
  int32_t kind = 0;  // 1 audio, 2 video
  CodecValidator validator = nullptr;
  CodecTag tag = CodecTag::kVp8;
};

struct SupportedContainerType {
  std::string_view type;
  StreamParserFactory factory;
  std::vector<CodecPatternInfo> codecs;
};

// The rows in search order.
const std::vector<SupportedContainerType>& SupportedContainerTypes();

ContainerSupport CheckContainerTypeAndCodecs(std::string_view type,
                                             const std::vector<std::string>& codecs,
                                             MediaEventLog* log,
                                             StreamParserFactory* factory = nullptr,
                                             std::vector<CodecTag>* audio_tags = nullptr,
                                             std::vector<CodecTag>* video_tags = nullptr);
ContainerSupport IsContainerTypeSupported(std::string_view type,
                                          const std::vector<std::string>& codecs);
// Null unless the answer is supported.
std::unique_ptr<StreamParser> CreateStreamParser(std::string_view type,
                                                 const std::vector<std::string>& codecs,
                                                 MediaEventLog* log);

bool RecordCodecTag(const CodecPatternInfo& info, std::vector<CodecTag>* audio_tags,
                    std::vector<CodecTag>* video_tags);
// The object type of "mp4a.40.N", or -1 with a message.
int32_t ParseAacObjectType(std::string_view codec, MediaEventLog* log);
bool IsSupportedAacCodecId(std::string_view codec, MediaEventLog* log);
bool MatchCodecPattern(std::string_view pattern, std::string_view text);

// What the MP4 parser is told by the codec list.
struct Mp4ParserOptions {
  std::set<int> audio_object_types;
  bool has_sbr = false;
  bool has_flac = false;
};
Mp4ParserOptions Mp4ParserOptionsFromCodecs(const std::vector<std::string>& codecs,
                                            MediaEventLog* log);

std::unique_ptr<StreamParser> BuildMp4StreamParser(const std::vector<std::string>& codecs,
                                                   MediaEventLog* log);
std::unique_ptr<StreamParser> BuildWebmStreamParser(const std::vector<std::string>& codecs,
                                                    MediaEventLog* log);
std::unique_ptr<StreamParser> BuildMpegAudioStreamParser(const std::vector<std::string>& codecs,
                                                         MediaEventLog* log);
std::unique_ptr<StreamParser> BuildAdtsStreamParser(const std::vector<std::string>& codecs,
                                                    MediaEventLog* log);

}  // namespace media

#endif  // BRONTILE_MEDIA_SOURCE_STREAM_PARSER_FACTORY_H_
