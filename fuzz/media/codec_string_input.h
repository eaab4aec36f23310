// Feeds a MIME type and its codecs parameter, as a page hands them over ("type;codecs"), through
// the codec-string rules. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_MEDIA_CODEC_STRING_INPUT_H_
#define BRONTILE_FUZZ_MEDIA_CODEC_STRING_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/audio_stream_config.h"
#include "media/base/codec_string_parsers.h"
#include "media/base/mime_registry.h"

namespace fuzz {

inline void FeedCodecString(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // "type;codecs": the part before the first ';' is the type.
  const size_t split = input.find(';');
  const std::string_view type = input.substr(0, split);
  const std::string_view codecs = split == std::string_view::npos ? "" : input.substr(split + 1);

  std::vector<std::string> list;
  media::SplitCodecList(codecs, &list);
  media::CheckMediaFormatSupport(type, list);
  media::IsKnownMediaMimeType(type);

  bool ambiguous;
  media::VideoCodec video_codec;
  media::AudioCodec audio_codec;
  media::VideoCodecProfile profile;
  uint8_t level;
  media::VideoColorDescription color;
  media::ParseVideoCodecId(type, codecs, &ambiguous, &video_codec, &profile, &level, &color);
  media::ParseAudioCodecId(type, codecs, &ambiguous, &audio_codec);

  media::ParseVp9CodecString(codecs, &profile, &level, &color);
  media::ParseAv1CodecString(codecs, &profile, &level, &color);
  media::ParseAvcCodecString(codecs, nullptr, nullptr);
  media::ParseHevcCodecString(codecs, &profile, nullptr);
  media::ParseDolbyVisionCodecString(codecs, &profile, &level);
  media::StringToAudioCodec(codecs);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_MEDIA_CODEC_STRING_INPUT_H_
