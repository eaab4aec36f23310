// The stream parser of fragmented MP4: appended bytes become stream configurations (from the
// movie box) and parsed buffers per track (from each movie fragment's samples).
#ifndef BRONTILE_MEDIA_PARSERS_MP4_MP4_STREAM_PARSER_H_
#define BRONTILE_MEDIA_PARSERS_MP4_MP4_STREAM_PARSER_H_

#include <cstdint>
#include <memory>
#include <set>

#include "media/parsers/mp4/aac.h"
#include "media/parsers/mp4/boxes.h"
#include "media/parsers/mp4/offset_byte_queue.h"
#include "media/parsers/mp4/track_run_iterator.h"
#include "media/parsers/stream_parser.h"

namespace media::mp4 {

class Mp4StreamParser : public StreamParser {
 public:
  enum State : int32_t {
    kWaitingForInit = 0,
    kParsingBoxes = 1,
    kWaitingForSampleData = 2,
    kEmittingSamples = 3,
    kError = 4,
  };

  // `audio_object_types`: the ES object types the codecs parameter allows.
  Mp4StreamParser(std::set<int> audio_object_types, bool has_sbr, bool has_flac);
  ~Mp4StreamParser() override;

  void Init(StreamParserCallbacks callbacks, MediaEventLog* log) override;
  void Flush() override;
  bool AppendToParseBuffer(const uint8_t* data, size_t size) override;
  ParseStatus Parse(int max_pending_bytes) override;

  State state() const { return state_; }

 private:
  // One top-level box: kOk when it was handled, kNeedMoreData to wait for bytes.
  Mp4ParseResult ParseBox();
  bool ParseMovieBox(Mp4BoxReader* reader);
  bool ParseMovieFragment(Mp4BoxReader* reader);
  // One sample or run step of the current fragment.
  Mp4ParseResult EnqueueSample(BufferQueueMap* buffers);
  bool SendAndFlushSamples(BufferQueueMap* buffers);
  void SendInitData(const std::vector<Mp4ProtectionSystemHeader>& pssh);
  bool DiscardMediaDataBoxesUntil(int64_t offset);
  // A limited message: written while `counter` is below `limit`, the last one with the notice.
  void LimitedMessage(int* counter, int limit, const std::string& text);

  State state_ = kWaitingForInit;
  StreamParserCallbacks callbacks_;
  MediaEventLog* log_ = nullptr;
  Mp4OffsetByteQueue queue_;
  int64_t moof_head_ = 0;
  int64_t mdat_tail_ = 0;
  std::unique_ptr<Mp4Movie> movie_;
  std::unique_ptr<TrackRunIterator> runs_;
  bool has_audio_ = false;
  bool has_video_ = false;
  std::set<uint32_t> audio_track_ids_;
  std::set<uint32_t> video_track_ids_;
  // The AAC record of each audio track that has one.
  std::map<uint32_t, AacRecord> aac_records_;
  std::set<int> audio_object_types_;
  bool has_sbr_;
  bool has_flac_;
  int zero_size_samples_ = 0;
  int non_conformant_frames_ = 0;
  int key_frame_mismatches_ = 0;
};

}  // namespace media::mp4

#endif  // BRONTILE_MEDIA_PARSERS_MP4_MP4_STREAM_PARSER_H_
