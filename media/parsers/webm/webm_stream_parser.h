// The stream parser of WebM byte streams: it skips the EBML header and the elements it does not
// need, reads Info and Tracks to announce the tracks, and hands each Cluster (one media segment) to
// the cluster parser.
#ifndef BRONTILE_MEDIA_PARSERS_WEBM_WEBM_STREAM_PARSER_H_
#define BRONTILE_MEDIA_PARSERS_WEBM_WEBM_STREAM_PARSER_H_

#include <cstdint>
#include <memory>

#include "media/base/byte_queue.h"
#include "media/parsers/stream_parser.h"
#include "media/parsers/webm/webm_cluster_parser.h"

namespace media {

class WebmStreamParser : public StreamParser {
 public:
  enum State : int32_t {
    kWaitingForInit = 0,
    kParsingHeaders = 1,
    kParsingClusters = 2,
    kError = 3,
  };

  WebmStreamParser();
  ~WebmStreamParser() override;

  void Init(StreamParserCallbacks callbacks, MediaEventLog* log) override;
  void Flush() override;
  bool AppendToParseBuffer(const uint8_t* data, size_t size) override;
  ParseStatus Parse(int max_pending_bytes) override;

  State state() const { return state_; }

 private:
  int ParseInfoAndTracks(const uint8_t* data, int size);
  int ParseHeaders(const uint8_t* data, int size);
  int ParseCluster(const uint8_t* data, int size);

  State state_ = kWaitingForInit;
  StreamParserCallbacks callbacks_;
  MediaEventLog* log_ = nullptr;
  bool unknown_segment_size_ = false;
  std::unique_ptr<WebmClusterParser> cluster_parser_;
  int32_t pending_bytes_ = 0;
  ByteQueue queue_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PARSERS_WEBM_WEBM_STREAM_PARSER_H_
