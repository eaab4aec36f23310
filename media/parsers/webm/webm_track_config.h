// The Audio and Video elements of a WebM TrackEntry, with the Colour, mastering-metadata and
// Projection elements, and their conversion into stream configurations.
#ifndef BRONTILE_MEDIA_PARSERS_WEBM_WEBM_TRACK_CONFIG_H_
#define BRONTILE_MEDIA_PARSERS_WEBM_WEBM_TRACK_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/base/audio_stream_config.h"
#include "media/base/media_log.h"
#include "media/base/video_color.h"
#include "media/base/video_stream_config.h"
#include "media/parsers/webm/webm_list_parser.h"

namespace media {

namespace webm {
// Matroska IDs keep their length marker bits: 0xE1 starts with a 1 bit and is one byte long,
// 0x55B0 starts with the bits 01 and takes two bytes.
inline constexpr int32_t kAudio = 0xE1;
inline constexpr int32_t kVideo = 0xE0;
inline constexpr int32_t kColour = 0x55B0;
inline constexpr int32_t kMasteringMetadata = 0x55D0;
inline constexpr int32_t kProjection = 0x7670;
}  // namespace webm

// Collects the values of one Audio element until InitializeConfig turns them into a configuration
// at the end of the TrackEntry. WebmTracksParser uses one object for all entries, so Reset has to
// run between them or values of an earlier track carry over.
class WebmAudioClient : public WebmParserClient {
 public:
  explicit WebmAudioClient(MediaEventLog* log);
  void Reset();

  // The codec id, private data and delays sit in the TrackEntry, outside the Audio element, so the
  // caller passes them in. A delay the entry did not give arrives as -1, and a false result makes
  // the whole Tracks parse fail.
  bool InitializeConfig(const std::string& codec_id, const std::vector<uint8_t>& codec_private,
                        int64_t seek_preroll_ns, int64_t codec_delay_ns,
                        EncryptionScheme scheme, AudioStreamConfig* config);

  bool OnUInt(int32_t id, uint64_t value) override;
  bool OnFloat(int32_t id, double value) override;
  bool OnBinary(int32_t id, const uint8_t* data, int size) override { return true; }

 private:
  // Borrowed, not owned: the log has to outlive this object.
  MediaEventLog* log_;
  // -1 stands for a value that has not been given, here and in the two frequencies below.
  int32_t channels_ = -1;
  double sampling_frequency_ = -1.0;
  double output_sampling_frequency_ = -1.0;
};

// What a Colour element says.
struct WebmColourRecord {
  int32_t bits_per_channel = 8;
  VideoColorDescription color = MakeColorDescriptionFromCodes(2, 2, 2, 0);
  std::optional<HdrMetadata> hdr_metadata;
};

class WebmColourParser : public WebmParserClient {
 public:
  WebmColourParser();
  void Reset();
  WebmColourRecord GetRecord() const;

  WebmParserClient* OnListStart(int32_t id) override;
  bool OnListEnd(int32_t id) override;
  bool OnUInt(int32_t id, uint64_t value) override;
  bool OnFloat(int32_t id, double value) override;

 private:
  // Indexes into values_. kFieldCount sizes that array and must stay last, so a new field goes
  // before it.
  enum Field {
    kMatrix, kBitsPerChannel, kChromaSubsamplingHorz, kChromaSubsamplingVert,
    kCbSubsamplingHorz, kCbSubsamplingVert, kChromaSitingHorz, kChromaSitingVert, kRange,
    kTransfer, kPrimaries, kMaxCll, kMaxFall, kFieldCount,
  };
  int64_t values_[kFieldCount];
  bool mastering_parsed_ = false;
  // Red x/y, green x/y, blue x/y, white x/y, luminance max and min; NaN when unset.
  double mastering_[10];
};

class WebmVideoClient : public WebmParserClient {
 public:
  explicit WebmVideoClient(MediaEventLog* log);
  void Reset();

  // Called for the first video TrackEntry only; later video entries are ignored without their
  // values being converted.
  bool InitializeConfig(const std::string& codec_id, const std::vector<uint8_t>& codec_private,
                        EncryptionScheme scheme, VideoStreamConfig* config);

  WebmParserClient* OnListStart(int32_t id) override;
  bool OnListEnd(int32_t id) override;
  bool OnUInt(int32_t id, uint64_t value) override;
  bool OnFloat(int32_t id, double value) override;
  bool OnBinary(int32_t id, const uint8_t* data, int size) override { return true; }

 private:
  // The Projection element: its type and the three pose angles.
  class ProjectionClient : public WebmParserClient {
   public:
    void Reset();
    bool OnUInt(int32_t id, uint64_t value) override;
    bool OnFloat(int32_t id, double value) override;
    bool OnBinary(int32_t id, const uint8_t* data, int size) override { return true; }
    int64_t type = -1;
    // 0 is a valid angle, so the starting value is -1000, outside the -180 to 180 degrees a pose
    // angle can take.
    double yaw = -1000.0, pitch = -1000.0, roll = -1000.0;
  };

  MediaEventLog* log_;
  int64_t pixel_width_, pixel_height_, crop_bottom_, crop_top_, crop_left_, crop_right_,
      display_width_, display_height_, display_unit_, alpha_mode_, stereo_mode_;
  bool colour_parsed_ = false;
  WebmColourParser colour_parser_;
  ProjectionClient projection_;
  bool projection_parsed_ = false;
};

// The profile of an AV1 codec configuration record, or none when it does not parse.
std::optional<VideoCodecProfile> ReadAv1RecordProfile(const std::vector<uint8_t>& record);

}  // namespace media

#endif  // BRONTILE_MEDIA_PARSERS_WEBM_WEBM_TRACK_CONFIG_H_
