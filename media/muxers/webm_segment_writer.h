// A small WebM (Matroska) segment writer: one video and one audio track, clusters of simple
// blocks, and block groups that carry alpha data as block additional data.
#ifndef BRONTILE_MEDIA_MUXERS_WEBM_SEGMENT_WRITER_H_
#define BRONTILE_MEDIA_MUXERS_WEBM_SEGMENT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace media {

class WebmSegmentWriter {
 public:
  WebmSegmentWriter();
  ~WebmSegmentWriter();

  // Track numbers start at 1. Tracks are added before the first frame.
  uint64_t AddVideoTrack(int32_t width, int32_t height, const std::string& codec_id, bool alpha);
  uint64_t AddAudioTrack(int32_t sample_rate, int32_t channels, const std::string& codec_id,
                         const std::vector<uint8_t>& codec_private);

  // False when the track is unknown, no track was added or the timestamp goes before the
  // segment's first cluster.
  bool AddFrame(const uint8_t* data, size_t size, uint64_t track, int64_t timestamp_ns, bool key);
  bool AddFrameWithAdditional(const uint8_t* data, size_t size, const uint8_t* additional,
                              size_t additional_size, uint64_t additional_id, uint64_t track,
                              int64_t timestamp_ns, bool key);

  int64_t last_timestamp_ns() const { return last_timestamp_ns_; }
  // The whole file so far, with the open cluster closed.
  std::vector<uint8_t> Finish();

 private:
  struct Track {
    uint64_t number;
    bool video;
    std::vector<uint8_t> entry;
  };
  bool StartBlock(uint64_t track, int64_t timestamp_ns, bool key, int16_t* relative);
  void CloseCluster();

  std::vector<Track> tracks_;
  std::vector<uint8_t> clusters_;
  std::vector<uint8_t> cluster_;  // content of the open cluster
  bool cluster_open_ = false;
  uint64_t cluster_ms_ = 0;
  int64_t last_timestamp_ns_ = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_MUXERS_WEBM_SEGMENT_WRITER_H_
