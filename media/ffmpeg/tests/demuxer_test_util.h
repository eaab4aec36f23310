// Running the container demuxer in a test: a message loop as the media sequence, a host that
// records what the demuxer tells it, reads that wait for their answer, and ffprobe's packets of a
// file to compare the buffers with.
#ifndef BRONTILE_MEDIA_FFMPEG_TESTS_DEMUXER_TEST_UTIL_H_
#define BRONTILE_MEDIA_FFMPEG_TESTS_DEMUXER_TEST_UTIL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_split.h"
#include "base/task/message_loop.h"
#include "media/ffmpeg/container_demuxer.h"
#include "media/tests/ffmpeg_test_util.h"

extern "C" {
#include <libavutil/crc.h>
}

namespace media::testing {

class RecordingHost : public MediaDemuxerHost {
 public:
  void StoreBufferedRanges(const std::vector<BufferedRange>& ranges) override { ranges_ = ranges; }
  void ReportDurationChange(int64_t duration_us) override { durations_.push_back(duration_us); }
  void OnDemuxerError(MediaStatus status) override { errors_.push_back(status.code()); }

  const std::vector<BufferedRange>& ranges() const { return ranges_; }
  const std::vector<int64_t>& durations() const { return durations_; }
  const std::vector<int>& errors() const { return errors_; }

 private:
  std::vector<BufferedRange> ranges_;
  std::vector<int64_t> durations_;
  std::vector<int> errors_;
};

struct ReadAnswer {
  DemuxedReadStatus status = DemuxedReadStatus::kReadError;
  std::vector<EncodedBufferRef> buffers;
  bool end_of_stream() const { return buffers.size() == 1 && buffers[0]->end_of_stream(); }
};

// One demuxer over a data source, on this thread's message loop.
class DemuxerRun {
 public:
  explicit DemuxerRun(DataSource* source) : source_(source) {}
  ~DemuxerRun() {
    if (demuxer_) {
      demuxer_->Stop();
      demuxer_.reset();
    }
    base::RunLoop().RunUntilIdle();
  }

  MediaStatus Initialize() {
    demuxer_ = std::make_unique<FfmpegContainerDemuxer>(
        loop_.task_runner(), source_,
        base::BindRepeating([this](int32_t type, std::vector<uint8_t> data) {
          init_data_.emplace_back(type, std::move(data));
        }),
        base::BindRepeating([this](std::shared_ptr<MediaTrackList> tracks) { tracks_ = std::move(tracks); }),
        &log_, /*local_source=*/true);
    MediaStatus result = MakePipelineStatus(1);
    base::RunLoop run;
    demuxer_->Initialize(&host_, base::BindOnce([&](MediaStatus status) {
                           result = std::move(status);
                           run.Quit();
                         }));
    run.Run();
    return result;
  }

  // One read, run until it is answered.
  ReadAnswer Read(DemuxedStream* stream, uint32_t count) {
    ReadAnswer answer;
    base::RunLoop run;
    stream->Read(count, base::BindOnce([&](DemuxedReadStatus status, std::vector<EncodedBufferRef> buffers) {
                   answer.status = status;
                   answer.buffers = std::move(buffers);
                   run.Quit();
                 }));
    run.Run();
    return answer;
  }

  // Every buffer up to the end of stream (which is left out); stops at an answer other than kReadOk.
  std::vector<EncodedBufferRef> ReadAll(DemuxedStream* stream, uint32_t count = 16) {
    std::vector<EncodedBufferRef> all;
    for (;;) {
      ReadAnswer answer = Read(stream, count);
      if (answer.status != DemuxedReadStatus::kReadOk || answer.buffers.empty()) break;
      for (EncodedBufferRef& buffer : answer.buffers) {
        if (buffer->end_of_stream()) return all;
        all.push_back(std::move(buffer));
      }
    }
    return all;
  }

  void RunUntilIdle() { base::RunLoop().RunUntilIdle(); }

  // Runs until the blocking work posted so far has answered.
  void FlushBlockingWork() {
    base::RunLoop run;
    demuxer_->blocking_task_runner()->PostTaskAndReply(base::SourceLocation::Current(), base::BindOnce([] {}),
                                                       run.QuitClosure());
    run.Run();
    RunUntilIdle();
  }

  // Lets the read loop go on until `stream` has met its end (a bounded number of rounds).
  void WaitForEndOfStream(FfmpegDemuxedStream* stream) {
    for (int round = 0; round < 10000 && !stream->end_of_stream(); ++round) FlushBlockingWork();
  }

  base::MessageLoop& loop() { return loop_; }
  FfmpegContainerDemuxer* demuxer() const { return demuxer_.get(); }
  void DestroyDemuxer() { demuxer_.reset(); }
  const RecordingHost& host() const { return host_; }
  const std::shared_ptr<MediaTrackList>& tracks() const { return tracks_; }
  const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& init_data() const { return init_data_; }

 private:
  base::MessageLoop loop_;
  DataSource* source_;
  MediaEventLog log_;
  RecordingHost host_;
  std::unique_ptr<FfmpegContainerDemuxer> demuxer_;
  std::shared_ptr<MediaTrackList> tracks_;
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> init_data_;
};

inline uint32_t Crc32(const uint8_t* data, size_t size) {
  return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), UINT32_MAX, data, size) ^ UINT32_MAX;
}

struct ProbedPacket {
  int stream = 0;
  int64_t pts_us = 0;
  bool has_pts = false;
  int64_t duration_us = 0;
  bool has_duration = false;
  bool key = false;
  size_t size = 0;
  uint32_t crc = 0;
  int64_t skip_front = 0;  // frames, from the skip-samples side data
};

// The packets ffprobe reads from `path` (with `options` before the input), timestamps in
// microseconds of each stream's time base, empty packets left out.
inline std::vector<ProbedPacket> ProbePackets(const std::string& path, const std::string& options = "") {
  const std::string output =
      Capture("ffprobe -v error " + options + " -show_data_hash crc32 -show_entries "
              "stream=index,time_base:packet=stream_index,pts,duration,flags,size,data_hash:"
              "packet_side_data=skip_samples -of compact '" + path + "'");
  std::map<int, std::pair<int64_t, int64_t>> time_bases;
  std::vector<std::map<std::string, std::string>> packets;
  // A side-data section breaks its packet's line; the rest follows on a line of its own.
  std::vector<std::string> lines;
  for (absl::string_view line : absl::StrSplit(output, '\n')) {
    if (line.empty()) continue;
    if (line[0] == '|' && !lines.empty()) {
      lines.back().append(line.data(), line.size());
    } else {
      lines.emplace_back(line);
    }
  }
  for (const std::string& line : lines) {
    std::map<std::string, std::string> fields;
    std::vector<std::string> parts = absl::StrSplit(line, '|');
    if (parts.empty()) continue;
    for (const std::string& part : parts) {
      const size_t eq = part.find('=');
      if (eq != std::string::npos && !fields.count(part.substr(0, eq)))
        fields[part.substr(0, eq)] = part.substr(eq + 1);
    }
    if (parts[0] == "stream") {
      const std::vector<std::string> tb = absl::StrSplit(fields["time_base"], '/');
      if (tb.size() == 2) time_bases[std::stoi(fields["index"])] = {std::stoll(tb[0]), std::stoll(tb[1])};
    } else if (parts[0] == "packet") {
      packets.push_back(std::move(fields));
    }
  }
  std::vector<ProbedPacket> result;
  for (auto& fields : packets) {
    ProbedPacket packet;
    packet.stream = std::stoi(fields["stream_index"]);
    packet.size = std::stoul(fields["size"]);
    if (packet.size == 0) continue;
    const auto [num, den] = time_bases[packet.stream];
    const AVRational time_base{static_cast<int>(num), static_cast<int>(den)};
    if (fields["pts"] != "N/A") {
      packet.has_pts = true;
      packet.pts_us = av_rescale_q(std::stoll(fields["pts"]), time_base, AVRational{1, 1000000});
    }
    if (fields["duration"] != "N/A") {
      packet.has_duration = true;
      packet.duration_us = av_rescale_q(std::stoll(fields["duration"]), time_base, AVRational{1, 1000000});
    }
    packet.key = !fields["flags"].empty() && fields["flags"][0] == 'K';
    const std::string& hash = fields["data_hash"];
    packet.crc = static_cast<uint32_t>(std::stoul(hash.substr(hash.find(':') + 1), nullptr, 16));
    if (fields.count("skip_samples")) packet.skip_front = std::stoll(fields["skip_samples"]);
    result.push_back(packet);
  }
  return result;
}

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_FFMPEG_TESTS_DEMUXER_TEST_UTIL_H_
