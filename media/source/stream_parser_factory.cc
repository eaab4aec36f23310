/*
 * Answers whether a container type with a codec list is accepted and makes the parser for it, both
 * from one static table of rows. A query finds the row by exact type, then matches each requested
 * codec against the row's wildcard patterns, with an extra validator for AAC object types.
 * Creating a parser runs the same check, counts the matched codecs in histograms and calls the
 * row's factory function. For MP4 that function reads the codec strings once more to set the
 * parser's options.
 */
#include "media/source/stream_parser_factory.h"

#include <charconv>

#include "base/metrics/histogram.h"
#include "media/parsers/mp4/mp4_stream_parser.h"
#include "media/parsers/mpeg/mpeg_audio_stream_parser.h"
#include "media/parsers/webm/webm_stream_parser.h"

namespace media {
namespace {

constexpr int kObjectTypeMpeg4Audio = 64;    // 0x40
constexpr int kObjectTypeMpeg2AacLc = 103;   // 0x67

void Debug(MediaEventLog* log, const std::string& text) {
  if (log) log->AddMessage(MediaLogLevel::kDebug, text);
}

// The fields are pattern, kind, validator and tag. Matching is case-sensitive, so "opus" and
// "Opus", like "flac" and "fLaC", need separate entries that share a tag.
constexpr CodecPatternInfo kVp8{"vp8", 2, nullptr, CodecTag::kVp8};
constexpr CodecPatternInfo kVp9{"vp9", 2, nullptr, CodecTag::kVp9};
constexpr CodecPatternInfo kVp9Full{"vp09.*", 2, nullptr, CodecTag::kVp9};
constexpr CodecPatternInfo kAv1{"av01.*", 2, nullptr, CodecTag::kAv1};
constexpr CodecPatternInfo kAvc1{"avc1.*", 2, nullptr, CodecTag::kH264};
constexpr CodecPatternInfo kAvc3{"avc3.*", 2, nullptr, CodecTag::kH264};
constexpr CodecPatternInfo kHev1{"hev1.*", 2, nullptr, CodecTag::kHevc};
constexpr CodecPatternInfo kHvc1{"hvc1.*", 2, nullptr, CodecTag::kHevc};
constexpr CodecPatternInfo kDvh1{"dvh1.*", 2, nullptr, CodecTag::kDolbyVision};
constexpr CodecPatternInfo kDvhe{"dvhe.*", 2, nullptr, CodecTag::kDolbyVision};
constexpr CodecPatternInfo kVorbis{"vorbis", 1, nullptr, CodecTag::kVorbis};
constexpr CodecPatternInfo kOpus{"opus", 1, nullptr, CodecTag::kOpus};
constexpr CodecPatternInfo kMp4Opus{"Opus", 1, nullptr, CodecTag::kOpus};
// The pattern takes any tail after "mp4a.40.", so the validator decides which object types are
// accepted: "mp4a.40.2" passes, while "mp4a.40.1" matches the pattern and is then refused.
constexpr CodecPatternInfo kMpeg4Aac{"mp4a.40.*", 1, IsSupportedAacCodecId, CodecTag::kMpeg4Aac};
constexpr CodecPatternInfo kMpeg2Aac{"mp4a.67", 1, nullptr, CodecTag::kMpeg2Aac};
constexpr CodecPatternInfo kFlac{"flac", 1, nullptr, CodecTag::kFlac};
constexpr CodecPatternInfo kFlacFourCc{"fLaC", 1, nullptr, CodecTag::kFlac};
// A null pattern can't be matched by a requested codec. It has to be the first entry of its row,
// where the check looks for it when the codec list is empty.
constexpr CodecPatternInfo kImpliedMp3{nullptr, 1, nullptr, CodecTag::kMp3};
constexpr CodecPatternInfo kImpliedAdts{nullptr, 1, nullptr, CodecTag::kAdtsAac};

}  // namespace

const std::vector<SupportedContainerType>& SupportedContainerTypes() {
  // The row order matters beyond the search: CreateStreamParser takes rows[0] as the WebM video
  // row and rows[3] as the MP4 video row, so inserting or moving rows means changing those indices
  // too. The static lives until the program ends, so row pointers taken from it stay valid.
  static const std::vector<SupportedContainerType> rows = {
      {"video/webm", BuildWebmStreamParser, {kVp8, kVp9, kVp9Full, kAv1, kVorbis, kOpus}},
      {"audio/webm", BuildWebmStreamParser, {kOpus, kVorbis}},
      {"audio/mpeg", BuildMpegAudioStreamParser, {kImpliedMp3}},
      {"video/mp4",
       BuildMp4StreamParser,
       {kAvc1, kAvc3, kHev1, kHvc1, kDvh1, kDvhe, kVp9Full, kAv1, kMpeg4Aac, kMpeg2Aac, kFlac,
        kFlacFourCc, kOpus, kMp4Opus}},
      {"audio/mp4", BuildMp4StreamParser,
       {kMpeg4Aac, kMpeg2Aac, kFlac, kFlacFourCc, kOpus, kMp4Opus}},
      {"audio/aac", BuildAdtsStreamParser, {kImpliedAdts}},
  };
  return rows;
}

bool MatchCodecPattern(std::string_view pattern, std::string_view text) {
  // Greedy matching with one backtrack point for the last star.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  // A mismatch after a star goes back to it and lets it take one more character. For "a*bc"
  // against "abbc" the star first takes nothing, "b" matches and "c" fails on the second "b"; then
  // the star takes the first "b" and the rest matches.
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Only stars may be left over once the text is used up: "vp09.*" matches "vp09." but not "vp09",
  // where the dot remains.
  return p == pattern.size();
}

bool RecordCodecTag(const CodecPatternInfo& info, std::vector<CodecTag>* audio_tags,
                    std::vector<CodecTag>* video_tags) {
  // Either list may be null and the codec still counts as recorded, so a plain support query gets
  // the same answer as a creation. Any other kind gives false, which makes the caller refuse the
  // codec.
  if (info.kind == 1) {
    if (audio_tags) audio_tags->push_back(info.tag);
    return true;
  }
  if (info.kind == 2) {
    if (video_tags) video_tags->push_back(info.tag);
    return true;
  }
  return false;
}

int32_t ParseAacObjectType(std::string_view codec, MediaEventLog* log) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  while (start <= codec.size()) {
    size_t dot = codec.find('.', start);
    if (dot == std::string_view::npos) dot = codec.size();
    if (dot > start) tokens.push_back(codec.substr(start, dot - start));
    start = dot + 1;
  }
  if (tokens.size() == 3 && tokens[0] == "mp4a" && tokens[1] == "40") {
    int32_t value = 0;
    auto [end, error] =
        std::from_chars(tokens[2].data(), tokens[2].data() + tokens[2].size(), value);
    // The whole third token has to be a number that fits: "2" gives 2, while "2x" stops early and
    // "99999999999" is out of range, and both fall through to the message and -1.
    if (error == std::errc() && end == tokens[2].data() + tokens[2].size()) return value;
  }
  Debug(log, "Malformed mimetype codec '" + std::string(codec) + "'");
  return -1;
}

bool IsSupportedAacCodecId(std::string_view codec, MediaEventLog* log) {
  const int32_t type = ParseAacObjectType(codec, log);
  if (type == 2 || type == 5 || type == 29 || type == 42) return true;
  Debug(log, "Unsupported AAC object type " + std::to_string(type) + " in codec '" +
                 std::string(codec) + "'");
  return false;
}

ContainerSupport CheckContainerTypeAndCodecs(std::string_view type,
                                             const std::vector<std::string>& codecs,
                                             MediaEventLog* log, StreamParserFactory* factory,
                                             std::vector<CodecTag>* audio_tags,
                                             std::vector<CodecTag>* video_tags) {
  const SupportedContainerType* row = nullptr;
  for (const SupportedContainerType& candidate : SupportedContainerTypes()) {
    if (candidate.type == type) {
      row = &candidate;
      break;
    }
  }
  if (!row) return ContainerSupport::kNotSupported;

  // With no codec list, only a row whose first entry has a null pattern can answer supported:
  // "audio/mpeg" records kMp3, while "video/webm" gets maybe supported, for which
  // CreateStreamParser returns null.
  if (codecs.empty()) {
    if (!row->codecs.empty() && !row->codecs.front().pattern &&
        RecordCodecTag(row->codecs.front(), audio_tags, video_tags)) {
      if (factory) *factory = row->factory;
      return ContainerSupport::kSupported;
    }
    Debug(log, "A codecs parameter must be given for '" + std::string(type) + "'");
    return ContainerSupport::kMaybeSupported;
  }

  // The first unsupported codec ends the check, so the tag lists may already hold earlier codecs
  // when the answer is not supported. The factory is written only on success.
  for (const std::string& codec : codecs) {
    const CodecPatternInfo* taken = nullptr;
    for (const CodecPatternInfo& info : row->codecs) {
      if (!info.pattern) break;
      if (MatchCodecPattern(info.pattern, codec) &&
          (!info.validator || info.validator(codec, log))) {
        taken = &info;
        break;
      }
    }
    if (!taken || !RecordCodecTag(*taken, audio_tags, video_tags)) {
      Debug(log, "Codec '" + codec + "' is not supported for '" + std::string(type) + "'");
      return ContainerSupport::kNotSupported;
    }
  }
  if (factory) *factory = row->factory;
  return ContainerSupport::kSupported;
}

ContainerSupport IsContainerTypeSupported(std::string_view type,
                                          const std::vector<std::string>& codecs) {
  MediaEventLog quiet;  // its own receiver: the messages are dropped
  return CheckContainerTypeAndCodecs(type, codecs, &quiet);
}

std::unique_ptr<StreamParser> CreateStreamParser(std::string_view type,
                                                 const std::vector<std::string>& codecs,
                                                 MediaEventLog* log) {
  StreamParserFactory factory = nullptr;
  std::vector<CodecTag> audio_tags;
  std::vector<CodecTag> video_tags;
  // Histograms are touched only past this point, so a refused request counts nothing. Success also
  // means that factory has been set from the row, which the call at the end relies on.
  if (CheckContainerTypeAndCodecs(type, codecs, log, &factory, &audio_tags, &video_tags) !=
      ContainerSupport::kSupported) {
    return nullptr;
  }
  const auto& rows = SupportedContainerTypes();
  for (CodecTag tag : audio_tags) {
    base::RecordHistogramEnumeration(kAudioCodecHistogram, static_cast<int>(tag),
                                     kCodecTagBoundary);
  }
  for (CodecTag tag : video_tags) {
    const int sample = static_cast<int>(tag);
    base::RecordHistogramEnumeration(kVideoCodecHistogram, sample, kCodecTagBoundary);
    if (type == rows[0].type) {
      base::RecordHistogramEnumeration(kWebmVideoCodecHistogram, sample, kCodecTagBoundary);
    } else if (type == rows[3].type) {
      base::RecordHistogramEnumeration(kMp4VideoCodecHistogram, sample, kCodecTagBoundary);
    }
  }
  return factory(codecs, log);
}

Mp4ParserOptions Mp4ParserOptionsFromCodecs(const std::vector<std::string>& codecs,
                                            MediaEventLog* log) {
  Mp4ParserOptions options;
  for (const std::string& codec : codecs) {
    if (MatchCodecPattern("flac", codec) || MatchCodecPattern("fLaC", codec)) {
      options.has_flac = true;
    } else if (MatchCodecPattern("mp4a.67", codec)) {
      options.audio_object_types.insert(kObjectTypeMpeg2AacLc);
    } else if (MatchCodecPattern("mp4a.40.*", codec)) {
      const int32_t type = ParseAacObjectType(codec, log);
      // The set gets the constant 64, not the number from the string, which only decides has_sbr.
      // {"avc1.64001f", "mp4a.40.5"} gives {64} with has_sbr; {"mp4a.67", "mp4a.40.2"} gives {64,
      // 103} without it.
      options.audio_object_types.insert(kObjectTypeMpeg4Audio);
      if (type == 5 || type == 29) {
        options.has_sbr = true;
        break;
      }
    }
  }
  return options;
}

std::unique_ptr<StreamParser> BuildMp4StreamParser(const std::vector<std::string>& codecs,
                                                   MediaEventLog* log) {
  Mp4ParserOptions options = Mp4ParserOptionsFromCodecs(codecs, log);
  return std::make_unique<mp4::Mp4StreamParser>(std::move(options.audio_object_types),
                                                options.has_sbr, options.has_flac);
}

std::unique_ptr<StreamParser> BuildWebmStreamParser(const std::vector<std::string>&,
                                                    MediaEventLog*) {
  return std::make_unique<WebmStreamParser>();
}

std::unique_ptr<StreamParser> BuildMpegAudioStreamParser(const std::vector<std::string>&,
                                                         MediaEventLog*) {
  return std::make_unique<Mpeg1AudioStreamParser>();
}

std::unique_ptr<StreamParser> BuildAdtsStreamParser(const std::vector<std::string>&,
                                                    MediaEventLog*) {
  return std::make_unique<AdtsStreamParser>();
}

}  // namespace media
