/*
 * Runs a set of sources as one demuxer behind a single lock. Initialize posts the open callback,
 * sources are then added, and appended data goes through a source's parser, which calls back to
 * create streams and to report init; the last pending source to report completes initialization.
 * Appends also finish a waiting seek and pass the intersection of the sources' buffered ranges to
 * the host. Functions ending in Locked, and the callbacks given to a source, expect lock_ to be
 * held. An error or Stop() ends appending for good.
 */
#include "media/source/media_source_demuxer.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

#include "base/logging.h"
#include "media/base/media_trace.h"
#include "media/base/mime_registry.h"
#include "media/parsers/encoded_chunk_stream_parser.h"
#include "media/source/stream_parser_factory.h"

namespace media {
namespace {

constexpr uint16_t kPipelineAborted = 5;
constexpr uint16_t kPipelineCouldNotOpen = 12;
constexpr uint16_t kPipelineAppendFailed = 16;

constexpr int64_t kLargestFiniteDurationUs = std::numeric_limits<int64_t>::max() - 1;

// Shared by all demuxers, whose locks differ, so the counter is atomic. It is raised before use,
// making "1" the first track id.
std::atomic<uint32_t> g_media_track_ids{0};

constexpr char kInitTraceName[] = "MediaSourceDemuxer::Initialize";
constexpr char kSeekTraceName[] = "MediaSourceDemuxer::Seek";

// The demuxer's address is the id that pairs a begin event with its end event, so both must be
// given the same key and name.
void BeginTraceSpan(const void* key, const char* name) {
  if (!IsMediaTraceCategoryOn()) return;
  EmitMediaTraceEvent(
      {MediaTracePhase::kNestableAsyncBegin, name, reinterpret_cast<uintptr_t>(key), {}, {}});
}

void EndTraceSpan(const void* key, const char* name, const MediaStatus& status) {
  if (!IsMediaTraceCategoryOn()) return;
  std::ostringstream text;
  text << status;
  EmitMediaTraceEvent({MediaTracePhase::kNestableAsyncEnd, name, reinterpret_cast<uintptr_t>(key),
                       "status", text.str()});
}

std::unique_ptr<StreamParser> CreateSourceParser(std::string_view content_type,
                                                 std::string_view codecs, MediaEventLog* log) {
  std::vector<std::string> names;
  SplitCodecList(codecs, &names);
  return CreateStreamParser(content_type, names, log);
}

std::vector<BufferedRange> ToBufferedRanges(const TimeRangeList& ranges) {
  std::vector<BufferedRange> out;
  for (const TimeRangeList::Range& r : ranges.ranges()) out.push_back({r.start, r.end});
  return out;
}

}  // namespace

std::string ExpectedCodecsFor(std::string_view content_type, std::string_view codecs) {
  if (codecs.empty()) {
    // With no codecs given, these types imply one: "audio/mpeg" yields "mp3". For another type,
    // such as "video/mp4", the result stays empty. The comparison is exact, so letter case counts.
    if (content_type == "audio/aac") return "aac";
    if (content_type == "audio/mp3" || content_type == "audio/mpeg") return "mp3";
  }
  return std::string(codecs);
}

MediaSourceDemuxer::MediaSourceDemuxer(
    OpenCallback open, ProgressCallback progress,
    SourceBufferParserState::EncryptedInitDataCallback encrypted_init_data, MediaEventLog* log)
    : open_(std::move(open)),
      progress_(std::move(progress)),
      encrypted_init_data_(std::move(encrypted_init_data)),
      media_log_(log) {
  if (media_log_) {
    media_log_->AddMessage(MediaLogLevel::kInfo,
                           std::string("Demuxer: ") + kMediaSourceDemuxerName);
  }
}

MediaSourceDemuxer::~MediaSourceDemuxer() {
  std::lock_guard<std::mutex> hold(lock_);
  // Parser states hold plain pointers to the streams: they go first.
  source_states_.clear();
}

// May run once, and on a sequence that has a current task runner. The callback is wrapped so that
// running it posts to that runner; the Locked helpers can therefore run it with lock_ held, where
// a direct call that came back into the demuxer would deadlock on the mutex.
void MediaSourceDemuxer::Initialize(MediaDemuxerHost* host, StatusCallback done) {
  std::lock_guard<std::mutex> hold(lock_);
  CHECK_EQ(static_cast<int32_t>(state_), static_cast<int32_t>(MediaSourceDemuxerState::kWaitingForInit));
  host_ = host;
  media_runner_ = base::GetCurrentSequencedTaskRunner();
  CHECK(media_runner_);
  init_callback_ = base::BindPostTaskToRunner<MediaStatus>(media_runner_, std::move(done));
  BeginTraceSpan(this, kInitTraceName);
  state_ = MediaSourceDemuxerState::kInitializing;
  // Posted rather than called because lock_ is held here and adding a source from the callback
  // takes it again.
  if (open_) {
    OpenCallback open = open_;
    media_runner_->PostTask(base::SourceLocation::Current(),
                            base::BindOnce([](OpenCallback cb) { cb(); }, std::move(open)));
  }
}

// Waiting callbacks are answered with an abort before the streams shut down. kShutdown is final:
// later errors are ignored, appended bytes are discarded and parser runs fail.
void MediaSourceDemuxer::Stop() {
  std::lock_guard<std::mutex> hold(lock_);
  if (init_callback_) RunInitCallbackLocked(MakePipelineStatus(kPipelineAborted, "demuxer stopped"));
  if (seek_callback_) RunSeekCallbackLocked(MakePipelineStatus(kPipelineAborted, "demuxer stopped"));
  state_ = MediaSourceDemuxerState::kShutdown;
  for (MediaSourceStream* stream : AllStreamsLocked()) stream->Shutdown();
}

int64_t MediaSourceDemuxer::GetTimelineOffset() const {
  std::lock_guard<std::mutex> hold(lock_);
  return timeline_offset_;
}

std::vector<DemuxerStreamInfo> MediaSourceDemuxer::GetStreams() const {
  std::vector<DemuxerStreamInfo> out;
  // GetAllDemuxerStreams takes lock_ itself, so this function must not hold it. Enabled streams
  // come first in the result.
  for (MediaSourceStream* stream : GetAllDemuxerStreams()) {
    DemuxerStreamInfo info;
    info.type = stream->GetStreamType();
    if (info.type == StreamType::kAudio) {
      info.audio_config = stream->GetAudioStreamConfig();
    } else {
      info.video_config = stream->GetVideoStreamConfig();
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<DemuxedStream*> MediaSourceDemuxer::GetDemuxedStreams() const {
  std::vector<DemuxedStream*> out;
  for (MediaSourceStream* stream : GetAllDemuxerStreams()) out.push_back(stream);
  return out;
}

void MediaSourceDemuxer::ChangeVideoTrack(const std::vector<std::string>& track_ids,
                                          int64_t current_time_us, base::OnceClosure done) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    MediaSourceStream* selected = nullptr;
    // The first id alone is considered. An empty list, an unknown id or the id of an audio stream
    // selects nothing, and the loop below then disables all the video streams.
    if (!track_ids.empty()) {
      auto it = streams_by_track_id_.find(track_ids.front());
      if (it != streams_by_track_id_.end() && it->second->GetStreamType() == StreamType::kVideo) {
        selected = it->second;
      }
    }
    const MediaTime now = MediaTime::Microseconds(current_time_us);
    for (const auto& stream : video_streams_) {
      if (stream.get() != selected) stream->SetEnabled(false, now);
    }
    if (selected) selected->SetEnabled(true, now);
  }
  // Run after the lock is released, since the closure may call back into the demuxer.
  std::move(done).Run();
}

void MediaSourceDemuxer::Seek(int64_t time_us, StatusCallback done) {
  std::lock_guard<std::mutex> hold(lock_);
  CHECK(!seek_callback_);
  CHECK(media_runner_);
  seek_callback_ = base::BindPostTaskToRunner<MediaStatus>(media_runner_, std::move(done));
  BeginTraceSpan(this, kSeekTraceName);
  if (state_ == MediaSourceDemuxerState::kParseError ||
      state_ == MediaSourceDemuxerState::kShutdown) {
    RunSeekCallbackLocked(MakePipelineStatus(kPipelineAborted, "seek after an error or stop"));
    return;
  }
  // CancelPendingSeek came before this seek. It is answered as a success without moving the
  // sources, and the flag is used up.
  if (cancel_next_seek_) {
    cancel_next_seek_ = false;
    RunSeekCallbackLocked(MediaStatus());
    return;
  }
  const MediaTime time = MediaTime::Microseconds(time_us);
  // Two loops, so that all sources have been sent to the new position before one of them returns
  // data. If a source still lacks data, the callback stays stored and a later append or the end of
  // the stream completes the seek.
  for (auto& [id, source] : source_states_) source->Seek(time);
  for (auto& [id, source] : source_states_) source->StartReturningData();
  // Once ended, no more data comes: the seek completes with what there is.
  if (!IsAnySourceWaitingForSeekDataLocked() || state_ == MediaSourceDemuxerState::kEnded) {
    RunSeekCallbackLocked(MediaStatus());
  }
}

void MediaSourceDemuxer::StartWaitingForSeek(int64_t time_us) {
  std::lock_guard<std::mutex> hold(lock_);
  if (state_ == MediaSourceDemuxerState::kShutdown ||
      state_ == MediaSourceDemuxerState::kParseError) {
    return;
  }
  // An ended demuxer goes back to kInitialized because appends are refused in kEnded, and because
  // Seek would complete at once there instead of waiting for new data.
  if (state_ == MediaSourceDemuxerState::kEnded) {
    state_ = MediaSourceDemuxerState::kInitialized;
    for (MediaSourceStream* stream : AllStreamsLocked()) stream->UnmarkEndOfStream();
  }
  for (MediaSourceStream* stream : AllStreamsLocked()) stream->AbortReads();
  cancel_next_seek_ = false;
}

// With a seek stored, it is completed now as a success. Otherwise the seek has yet to arrive and
// the flag makes the next Seek return at once, unless StartWaitingForSeek clears the flag first.
void MediaSourceDemuxer::CancelPendingSeek(int64_t time_us) {
  std::lock_guard<std::mutex> hold(lock_);
  for (MediaSourceStream* stream : AllStreamsLocked()) stream->AbortReads();
  if (seek_callback_) {
    RunSeekCallbackLocked(MediaStatus());
  } else {
    cancel_next_seek_ = true;
  }
}

void MediaSourceDemuxer::MarkEndOfStream(MediaStatus status) {
  std::lock_guard<std::mutex> hold(lock_);
  if (state_ == MediaSourceDemuxerState::kShutdown ||
      state_ == MediaSourceDemuxerState::kParseError) {
    return;
  }
  if (!status.is_ok()) {
    ReportErrorLocked(std::move(status));
    return;
  }
  // Set before the ranges are computed, because GetDemuxerBufferedRangesLocked derives its ended
  // argument from the state. A seek still waiting completes too, as it has no more data to wait
  // for.
  state_ = MediaSourceDemuxerState::kEnded;
  for (MediaSourceStream* stream : AllStreamsLocked()) stream->MarkEndOfStream();
  if (seek_callback_) RunSeekCallbackLocked(MediaStatus());
  StoreRangesLocked(GetDemuxerBufferedRangesLocked());
}

void MediaSourceDemuxer::UnmarkEndOfStream() {
  std::lock_guard<std::mutex> hold(lock_);
  if (state_ != MediaSourceDemuxerState::kEnded) return;
  state_ = MediaSourceDemuxerState::kInitialized;
  for (MediaSourceStream* stream : AllStreamsLocked()) stream->UnmarkEndOfStream();
}

void MediaSourceDemuxer::SetMemoryLimits(StreamType type, uint64_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& stream : type == StreamType::kAudio ? audio_streams_ : video_streams_) {
    stream->SetMemoryLimit(bytes);
  }
}

void MediaSourceDemuxer::ReportError(MediaStatus status) {
  std::lock_guard<std::mutex> hold(lock_);
  ReportErrorLocked(std::move(status));
}

// During initialization the init callback alone gets the error. Later on, the streams shut down, a
// waiting seek gets a plain abort and the host receives the real status in a posted task, outside
// lock_. That task holds a plain pointer, so the host must outlive it.
void MediaSourceDemuxer::ReportErrorLocked(MediaStatus status) {
  CHECK(!status.is_ok());
  if (state_ == MediaSourceDemuxerState::kShutdown) return;
  state_ = MediaSourceDemuxerState::kParseError;
  if (init_callback_) {
    RunInitCallbackLocked(std::move(status));
    return;
  }
  for (MediaSourceStream* stream : AllStreamsLocked()) stream->Shutdown();
  if (seek_callback_) RunSeekCallbackLocked(MakePipelineStatus(kPipelineAborted));
  if (host_ && media_runner_) {
    MediaDemuxerHost* host = host_;
    media_runner_->PostTask(base::SourceLocation::Current(),
                            base::BindOnce([](MediaDemuxerHost* h, MediaStatus s) {
                              h->OnDemuxerError(std::move(s));
                            }, host, std::move(status)));
  }
}

void MediaSourceDemuxer::RunInitCallbackLocked(MediaStatus status) {
  CHECK(init_callback_);
  // The status is traced before it is moved into the callback. Moving the stored callback out
  // leaves the member empty, which Stop and ReportErrorLocked take to mean that initialization has
  // been answered.
  EndTraceSpan(this, kInitTraceName, status);
  StatusCallback done = std::move(init_callback_);
  std::move(done).Run(std::move(status));
}

void MediaSourceDemuxer::RunSeekCallbackLocked(MediaStatus status) {
  CHECK(seek_callback_);
  EndTraceSpan(this, kSeekTraceName, status);
  StatusCallback done = std::move(seek_callback_);
  std::move(done).Run(std::move(status));
}

AddSourceStatus MediaSourceDemuxer::AddSourceWithCodecs(const std::string& id,
                                                        std::string_view content_type,
                                                        std::string_view codecs) {
  std::lock_guard<std::mutex> hold(lock_);
  // Relies on the order of the state enum: states after kInitializing refuse new sources. A late
  // call and a duplicate id give the same status. kWaitingForInit passes this test, and the CHECK
  // below then catches a call made before Initialize.
  if (static_cast<int32_t>(state_) > static_cast<int32_t>(MediaSourceDemuxerState::kInitializing) ||
      source_states_.contains(id)) {
    return AddSourceStatus::kReachedIdLimit;
  }
  CHECK(init_callback_);
  std::unique_ptr<StreamParser> parser = CreateSourceParser(content_type, codecs, media_log_);
  if (!parser) return AddSourceStatus::kNotSupported;
  AddSourceState(id, std::move(parser), ExpectedCodecsFor(content_type, codecs));
  return AddSourceStatus::kOk;
}

AddSourceStatus MediaSourceDemuxer::AddSourceForAudioConfig(
    const std::string& id, std::unique_ptr<AudioStreamConfig> config) {
  std::lock_guard<std::mutex> hold(lock_);
  // Checked before the id, so a missing or invalid config gives kNotSupported even when the id is
  // taken.
  if (!config || !config->IsValid()) return AddSourceStatus::kNotSupported;
  if (static_cast<int32_t>(state_) > static_cast<int32_t>(MediaSourceDemuxerState::kInitializing) ||
      source_states_.contains(id)) {
    return AddSourceStatus::kReachedIdLimit;
  }
  const std::string codec(AudioCodecName(config->codec()));
  AddSourceState(id, std::make_unique<EncodedChunkStreamParser>(std::move(config)), codec);
  return AddSourceStatus::kOk;
}

AddSourceStatus MediaSourceDemuxer::AddSourceForVideoConfig(
    const std::string& id, std::unique_ptr<VideoStreamConfig> config) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!config || !config->IsValid()) return AddSourceStatus::kNotSupported;
  if (static_cast<int32_t>(state_) > static_cast<int32_t>(MediaSourceDemuxerState::kInitializing) ||
      source_states_.contains(id)) {
    return AddSourceStatus::kReachedIdLimit;
  }
  // Read before the config is moved into the parser, which leaves the pointer null.
  const std::string codec(VideoCodecName(config->codec()));
  AddSourceState(id, std::make_unique<EncodedChunkStreamParser>(std::move(config)), codec);
  return AddSourceStatus::kOk;
}

void MediaSourceDemuxer::AddSourceState(const std::string& id,
                                        std::unique_ptr<StreamParser> parser,
                                        const std::string& expected_codecs) {
  auto processor = std::make_unique<CodedFrameProcessor>(
      [this](MediaTime duration) { IncreaseDurationIfNeededLocked(duration); }, media_log_);
  auto state = std::make_unique<SourceBufferParserState>(
      std::move(parser), std::move(processor),
      [this, id](StreamType type) { return CreateSourceStream(id, type); }, media_log_);
  // The id must be pending before Start, while the source is stored after it. OnSourceInitDone
  // checks for both, so init has to be reported by a later append and not from within Start.
  CHECK(pending_source_ids_.insert(id).second);
  state->Start([this, id](const ParsedStreamInfo& info) { OnSourceInitDone(id, info); },
               expected_codecs, encrypted_init_data_);
  CHECK(source_states_.emplace(id, std::move(state)).second);
}

MediaSourceStream* MediaSourceDemuxer::CreateSourceStream(const std::string& id, StreamType type) {
  const std::string track_id = std::to_string(++g_media_track_ids);
  auto& owner = type == StreamType::kAudio ? audio_streams_ : video_streams_;
  auto stream = std::make_unique<MediaSourceStream>(type);
  stream->set_media_track_id(track_id);
  streams_by_track_id_[track_id] = stream.get();
  streams_by_source_[id].push_back(stream.get());
  // Tested before the new stream joins the list: the first stream of a type is left as it was
  // built, and later ones start disabled. With two video sources, the second stream stays off
  // until ChangeVideoTrack selects it.
  if (!owner.empty()) stream->SetEnabled(false, MediaTime::Zero());
  owner.push_back(std::move(stream));
  return owner.back().get();
}

void MediaSourceDemuxer::UpdateDurationLocked(MediaTime duration) {
  // -1 marks that no user value applies, so GetDurationLocked goes by the stored time again.
  user_specified_duration_ = -1.0;
  duration_ = duration;
  if (host_) host_->ReportDurationChange(duration.InMicroseconds());
}

void MediaSourceDemuxer::IncreaseDurationIfNeededLocked(MediaTime duration) {
  // An unknown duration takes the first known value that comes; a known one can only grow here.
  // With 10 s set, a group end of 9.5 s changes nothing and 10.2 s becomes the duration.
  if (duration_.is_no_time() ? !duration.is_no_time() : duration > duration_) {
    UpdateDurationLocked(duration);
  }
}

void MediaSourceDemuxer::OnSourceInitDone(const std::string& id, const ParsedStreamInfo& info) {
  CHECK(!pending_source_ids_.empty());
  CHECK(source_states_.contains(id));
  CHECK(pending_source_ids_.contains(id));
  CHECK(init_callback_);
  CHECK(state_ == MediaSourceDemuxerState::kInitializing);

  if (audio_streams_.empty() && video_streams_.empty()) {
    ReportErrorLocked(MakePipelineStatus(kPipelineCouldNotOpen, "no streams in the source"));
    return;
  }
  // Zero stands for no duration in the source. The first source that gives one sets it; later
  // sources cannot replace it here.
  if (!info.duration.is_zero() && duration_.is_no_time()) UpdateDurationLocked(info.duration);
  // Zero likewise means no offset, so sources without one can be combined with others. Two
  // different offsets fail initialization, since the demuxer holds a single timeline offset.
  if (info.timeline_offset != 0) {
    if (timeline_offset_ != 0 && timeline_offset_ != info.timeline_offset) {
      if (media_log_) {
        media_log_->AddMessage(MediaLogLevel::kError,
                               "Timeline offset is not the same across all SourceBuffers.");
      }
      ReportErrorLocked(MakePipelineStatus(kPipelineCouldNotOpen, "timeline offsets differ"));
      return;
    }
    timeline_offset_ = info.timeline_offset;
  }
  if (info.liveness != StreamLiveness::kUnknown) {
    // The cast goes through the number, so the two enums must give the same value to the same
    // liveness. The last source to report a known one sets it on all existing streams.
    const auto liveness = static_cast<SourceLiveness>(static_cast<int32_t>(info.liveness));
    for (MediaSourceStream* stream : AllStreamsLocked()) stream->set_liveness(liveness);
  }
  pending_source_ids_.erase(id);
  if (!pending_source_ids_.empty()) return;

  for (auto& [source_id, source] : source_states_) source->Seek(MediaTime::Zero());
  for (auto& [source_id, source] : source_states_) source->StartReturningData();
  // Set directly, without ReportDurationChange, so the host is not told of the infinite default.
  if (duration_.is_no_time()) duration_ = MediaTime::Infinite();
  state_ = MediaSourceDemuxerState::kInitialized;
  RunInitCallbackLocked(MediaStatus());
}

void MediaSourceDemuxer::RemoveSource(const std::string& id) {
  std::lock_guard<std::mutex> hold(lock_);
  CHECK(source_states_.contains(id));
  source_states_.erase(id);
  pending_source_ids_.erase(id);
  for (MediaSourceStream* stream : streams_by_source_[id]) {
    auto take = [&](std::vector<std::unique_ptr<MediaSourceStream>>& list) {
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() != stream) continue;
        // Kept alive instead of destroyed: plain pointers to the stream remain in
        // streams_by_track_id_ and may be held by callers of GetDemuxedStreams.
        removed_streams_.push_back(std::move(*it));
        list.erase(it);
        return true;
      }
      return false;
    };
    CHECK(take(audio_streams_) || take(video_streams_));
  }
  streams_by_source_.erase(id);
}

SourceBufferParserState* MediaSourceDemuxer::SourceLocked(const std::string& id) const {
  auto it = source_states_.find(id);
  // An unknown id ends the process, so callers must pass ids of sources that were added and not
  // removed.
  CHECK(it != source_states_.end());
  return it->second.get();
}

void MediaSourceDemuxer::SetSourceTracksWatcher(const std::string& id,
                                                SourceBufferParserState::TracksWatcher watcher) {
  std::lock_guard<std::mutex> hold(lock_);
  SourceLocked(id)->SetTracksWatcher(std::move(watcher));
}

void MediaSourceDemuxer::SetSourceParseWarningCallback(
    const std::string& id, CodedFrameProcessor::ParseWarningCallback callback) {
  std::lock_guard<std::mutex> hold(lock_);
  SourceLocked(id)->SetParseWarningCallback(std::move(callback));
}

std::vector<MediaSourceStream*> MediaSourceDemuxer::AllStreamsLocked() const {
  std::vector<MediaSourceStream*> out;
  for (const auto& stream : audio_streams_) out.push_back(stream.get());
  for (const auto& stream : video_streams_) out.push_back(stream.get());
  return out;
}

std::vector<MediaSourceStream*> MediaSourceDemuxer::GetAllDemuxerStreams() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<MediaSourceStream*> out;
  // The order is enabled audio, enabled video, disabled audio, disabled video. With one enabled
  // audio stream and two video streams of which the second is on, the result is audio, second
  // video, first video.
  for (bool enabled : {true, false}) {
    for (const auto* list : {&audio_streams_, &video_streams_}) {
      for (const auto& stream : *list) {
        if (stream->enabled() == enabled) out.push_back(stream.get());
      }
    }
  }
  return out;
}

uint64_t MediaSourceDemuxer::GetDemuxerMemoryUsage() const {
  std::lock_guard<std::mutex> hold(lock_);
  uint64_t total = 0;
  for (MediaSourceStream* stream : AllStreamsLocked()) total += stream->GetBufferedBytes();
  return total;
}

bool MediaSourceDemuxer::IsAnySourceWaitingForSeekDataLocked() const {
  for (const auto& [id, source] : source_states_) {
    if (source->IsSeekWaitingForData()) return true;
  }
  return false;
}

bool MediaSourceDemuxer::AppendToSourceParseBuffer(const std::string& id, const uint8_t* data,
                                                   size_t size) {
  if (size == 0) return true;
  std::lock_guard<std::mutex> hold(lock_);
  // Bytes that arrive after an error, the end of stream or a stop are discarded, yet the result is
  // true; a false result comes from the source's own buffer.
  if (state_ != MediaSourceDemuxerState::kInitializing &&
      state_ != MediaSourceDemuxerState::kInitialized) {
    return true;
  }
  return SourceLocked(id)->AppendToParseBuffer(data, size);
}

ParseStatus MediaSourceDemuxer::RunSourceSegmentParser(const std::string& id,
                                                       MediaTime append_window_start,
                                                       MediaTime append_window_end,
                                                       MediaTime* timestamp_offset) {
  // Filled under lock_ and handed out after it is released, so the host and the progress callback
  // may call back into the demuxer from here.
  std::vector<BufferedRange> ranges;
  MediaDemuxerHost* host = nullptr;
  ParseStatus result;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Sampled before the append, so a seek is completed only when this append ended the wait.
    const bool seek_was_waiting = IsAnySourceWaitingForSeekDataLocked();
    if (state_ != MediaSourceDemuxerState::kInitializing &&
        state_ != MediaSourceDemuxerState::kInitialized) {
      return ParseStatus::kFailed;
    }
    result = SourceLocked(id)->RunSegmentParser(append_window_start, append_window_end,
                                                timestamp_offset);
    if (result == ParseStatus::kFailed) {
      // Init failures found while parsing have already been reported by OnSourceInitDone; a second
      // report would send the host a further error.
      if (state_ != MediaSourceDemuxerState::kParseError) {
        ReportErrorLocked(MakePipelineStatus(kPipelineAppendFailed, "append failed"));
      }
      return ParseStatus::kFailed;
    }
    if (seek_was_waiting && !IsAnySourceWaitingForSeekDataLocked() && seek_callback_) {
      RunSeekCallbackLocked(MediaStatus());
    }
    ranges = ToBufferedRanges(GetDemuxerBufferedRangesLocked());
    host = host_;
  }
  if (host) host->StoreBufferedRanges(ranges);
  if (progress_) progress_();
  return result;
}

bool MediaSourceDemuxer::AppendSourceChunks(const std::string& id,
                                            std::unique_ptr<ParsedBufferQueue> chunks,
                                            MediaTime append_window_start,
                                            MediaTime append_window_end,
                                            MediaTime* timestamp_offset) {
  std::vector<BufferedRange> ranges;
  MediaDemuxerHost* host = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const bool seek_was_waiting = IsAnySourceWaitingForSeekDataLocked();
    if (state_ != MediaSourceDemuxerState::kInitializing &&
        state_ != MediaSourceDemuxerState::kInitialized) {
      return false;
    }
    if (!SourceLocked(id)->ProcessChunks(std::move(chunks), append_window_start,
                                         append_window_end, timestamp_offset)) {
      if (state_ != MediaSourceDemuxerState::kParseError) {
        ReportErrorLocked(MakePipelineStatus(kPipelineAppendFailed, "chunk append failed"));
      }
      return false;
    }
    if (seek_was_waiting && !IsAnySourceWaitingForSeekDataLocked() && seek_callback_) {
      RunSeekCallbackLocked(MediaStatus());
    }
    ranges = ToBufferedRanges(GetDemuxerBufferedRangesLocked());
    host = host_;
  }
  if (host) host->StoreBufferedRanges(ranges);
  if (progress_) progress_();
  return true;
}

bool MediaSourceDemuxer::EvictSourceFrames(const std::string& id, MediaTime media_time,
                                           uint64_t new_data_size) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = source_states_.find(id);
  if (it == source_states_.end()) {
    LOG(WARNING) << "Eviction asked for an unknown source id " << id;
    return false;
  }
  return it->second->EvictFrames(media_time, new_data_size);
}

void MediaSourceDemuxer::StoreRangesLocked(const TimeRangeList& ranges) {
  // The host is called with lock_ held here, as it is for ReportDurationChange, so it must not
  // call into the demuxer from either.
  if (host_) host_->StoreBufferedRanges(ToBufferedRanges(ranges));
}

void MediaSourceDemuxer::RemoveSourceRange(const std::string& id, MediaTime start,
                                           MediaTime end) {
  std::lock_guard<std::mutex> hold(lock_);
  SourceBufferParserState* source = SourceLocked(id);
  if (start == duration_) return;
  source->Remove(start, end, duration_);
  StoreRangesLocked(GetDemuxerBufferedRangesLocked());
}

void MediaSourceDemuxer::ChangeSourceType(const std::string& id, std::string_view content_type,
                                          std::string_view codecs) {
  std::lock_guard<std::mutex> hold(lock_);
  SourceBufferParserState* source = SourceLocked(id);
  std::unique_ptr<StreamParser> parser = CreateSourceParser(content_type, codecs, media_log_);
  // The type must be known to be supported before the call: an unsupported one ends the process
  // here, while AddSourceWithCodecs answers it with a status.
  CHECK(parser);
  source->ChangeType(std::move(parser), ExpectedCodecsFor(content_type, codecs));
}

TimeRangeList MediaSourceDemuxer::GetDemuxerBufferedRangesLocked() const {
  const bool ended = state_ == MediaSourceDemuxerState::kEnded;
  std::vector<TimeRangeList> lists;
  for (const auto& [id, source] : source_states_) {
    // The sources are all asked with the same duration and ended flag; a time that one of them
    // lacks drops out in the intersection below.
    lists.push_back(source->GetBufferedRanges(duration_, ended));
  }
  return IntersectSourceRanges(lists, ended);
}

TimeRangeList MediaSourceDemuxer::GetSourceBufferedRanges(const std::string& id) const {
  std::lock_guard<std::mutex> hold(lock_);
  return SourceLocked(id)->GetBufferedRanges(duration_, state_ == MediaSourceDemuxerState::kEnded);
}

MediaTime MediaSourceDemuxer::GetSourceHighestTimestamp(const std::string& id) const {
  std::lock_guard<std::mutex> hold(lock_);
  return SourceLocked(id)->GetHighestPresentationTimestamp();
}

double MediaSourceDemuxer::GetDurationLocked() const {
  if (duration_.is_positive_infinite()) return std::numeric_limits<double>::infinity();
  if (duration_.is_no_time()) return std::numeric_limits<double>::quiet_NaN();
  // The user's own value comes back exactly, where the stored time is rounded or clamped: setting
  // 0 stores 1us, but 0 is returned.
  if (user_specified_duration_ >= 0) return user_specified_duration_;
  return static_cast<double>(duration_.InMicroseconds()) / 1e6;
}

double MediaSourceDemuxer::GetMediaSourceDuration() const {
  std::lock_guard<std::mutex> hold(lock_);
  return GetDurationLocked();
}

void MediaSourceDemuxer::SetMediaSourceDuration(double seconds) {
  // NaN fails this too, since a comparison with NaN is false.
  CHECK(seconds >= 0);
  std::lock_guard<std::mutex> hold(lock_);
  if (!duration_.is_no_time() && seconds == GetDurationLocked()) return;
  MediaTime duration;
  if (std::isinf(seconds)) {
    duration = MediaTime::Infinite();
  } else if (seconds * 1e6 < 1.0) {
    duration = MediaTime::Microseconds(1);
  } else if (seconds * 1e6 > static_cast<double>(kLargestFiniteDurationUs)) {
    duration = MediaTime::Microseconds(kLargestFiniteDurationUs);
  } else {
    // As a double the limit rounds up to 2^63, so a product of exactly 2^63 passes the test above.
    // It then saturates to the int64 maximum, and the minimum brings it back down to the limit.
    duration = MediaTime::Microseconds(
        std::min(SaturatedDoubleToInt64(seconds * 1e6), kLargestFiniteDurationUs));
  }
  // Unlike UpdateDurationLocked, this keeps the user's value and passes the duration on to the
  // sources, after duration_ and the host have the new one.
  user_specified_duration_ = seconds;
  duration_ = duration;
  if (host_) host_->ReportDurationChange(duration.InMicroseconds());
  for (auto& [id, source] : source_states_) source->OnSetDuration(duration);
}

bool MediaSourceDemuxer::IsSourceParsingMediaSegment(const std::string& id) const {
  std::lock_guard<std::mutex> hold(lock_);
  return SourceLocked(id)->parsing_media_segment();
}

bool MediaSourceDemuxer::GetSourceGenerateTimestampsFlag(const std::string& id) const {
  std::lock_guard<std::mutex> hold(lock_);
  return SourceLocked(id)->GeneratesTimestamps();
}

void MediaSourceDemuxer::SetSourceSequenceMode(const std::string& id, bool sequence_mode) {
  std::lock_guard<std::mutex> hold(lock_);
  SourceLocked(id)->SetSequenceMode(sequence_mode);
}

MediaSourceDemuxerState MediaSourceDemuxer::state() const {
  std::lock_guard<std::mutex> hold(lock_);
  // A snapshot: the state can change as soon as the lock is released.
  return state_;
}

MediaTime MediaSourceDemuxer::duration() const {
  std::lock_guard<std::mutex> hold(lock_);
  return duration_;
}

}  // namespace media
