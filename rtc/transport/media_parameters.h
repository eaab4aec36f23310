// The parameter records a media section's channel gives the media engine's sender and receiver,
// and their text form for log lines (an ordered map of key to value texts).
#ifndef BRONTILE_RTC_TRANSPORT_MEDIA_PARAMETERS_H_
#define BRONTILE_RTC_TRANSPORT_MEDIA_PARAMETERS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rtc/sdp/session_description.h"

namespace rtc {

using ParametersText = std::map<std::string, std::string>;

// "96 VP8/90000", "111 opus/48000/2", with " packetization=X" when set.
std::string CodecLogText(const SectionCodec& codec);
// "{uri: U, id: N}", with ", encrypted" for an encrypted one.
std::string HeaderExtensionLogText(const HeaderExtensionEntry& extension);

class MediaChannelParameters {
 public:
  MediaChannelParameters() = default;
  MediaChannelParameters(const MediaChannelParameters&) = default;
  MediaChannelParameters& operator=(const MediaChannelParameters&) = default;
  virtual ~MediaChannelParameters() = default;

  // "codecs" and "extensions", each a bracketed list: "[a, b]".
  virtual ParametersText ParametersTextMap() const;
  std::string ToString() const;

  std::vector<SectionCodec> codecs;
  std::vector<HeaderExtensionEntry> extensions;
  // Reduced-size RTCP, the remote estimate, and whether the stream is active.
  uint8_t rtcp_reduced_size = 0;
  uint8_t remote_estimate = 0;
  uint8_t is_stream_active = 1;
};

class SenderParametersRecord : public MediaChannelParameters {
 public:
  // Adds "max_bandwidth_bps", "mid" ("<not set>" when empty) and "extmap-allow-mixed".
  ParametersText ParametersTextMap() const override;

  int32_t max_bandwidth_bps = -1;
  std::string mid;
  bool extmap_allow_mixed = false;
};

// The audio processing a sender asks for; the engine reads it, the channel only copies it.
struct AudioOptionsBlock {
  uint8_t echo_cancellation = 0;
  uint8_t auto_gain_control = 0;
  uint8_t noise_suppression = 0;
  int32_t jitter_buffer_max_packets = 0;
  std::optional<std::string> network_adaptor_config;
  uint16_t init_recording_delay_ms = 0;
  bool operator==(const AudioOptionsBlock&) const = default;
};

class AudioSenderParametersRecord : public SenderParametersRecord {
 public:
  AudioOptionsBlock options;
};

class VideoSenderParametersRecord : public SenderParametersRecord {
 public:
  // Screen content: a lower frame rate for sharper frames.
  bool conference_mode = false;
};

class ReceiverParametersRecord : public MediaChannelParameters {};
class AudioReceiverParametersRecord : public ReceiverParametersRecord {};
class VideoReceiverParametersRecord : public ReceiverParametersRecord {};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_MEDIA_PARAMETERS_H_
