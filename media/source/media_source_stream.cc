/*
 * Serves encoded frames of one audio or video track to a single reader, from a track buffer that
 * appends fill. One read may be pending at a time; the stream state decides whether it gets
 * frames, an abort or an end-of-stream buffer, and a read that finds no frames waits until an
 * append, a state change or the end of the stream completes it. The track buffer is created by the
 * first configuration update, which must therefore come before appends, seeks and configuration
 * queries. One lock guards the state, the pending read and the track buffer, and methods ending in
 * Locked expect it to be held.
 */
#include "media/source/media_source_stream.h"

#include <atomic>

#include "base/logging.h"
#include "base/task/task_runner.h"

namespace media {
namespace {

// The increment comes before the conversion, so the first id is "1"; the atomic counter keeps ids
// distinct when streams are created on several threads.
std::string NextMediaTrackId() {
  static std::atomic<uint64_t> counter{0};
  return std::to_string(++counter);
}

std::vector<EncodedBufferRef> EndOfStreamList() {
  return {EncodedMediaBuffer::CreateEndOfStream()};
}

}  // namespace

MediaSourceStream::MediaSourceStream(StreamType type)
    : type_(type), media_track_id_(NextMediaTrackId()) {
  CHECK(type == StreamType::kAudio || type == StreamType::kVideo);
}

MediaSourceStream::~MediaSourceStream() {
  // The pending read goes first; the posted wrapper drops its callback unrun.
  read_callback_ = DemuxedReadCallback();
}

// An enabled stream must have left kUninitialized before it is read, or the check in
// CompletePendingReadLocked fails. A disabled stream answers at once with end of stream, so its
// reader finishes instead of waiting.
void MediaSourceStream::Read(uint32_t count, DemuxedReadCallback done) {
  std::lock_guard<std::mutex> hold(lock_);
  CHECK(!read_callback_) << "a read is already pending";
  // Answers are given with the lock held; the wrapper posts the result, so the reader's own code
  // does not run inside the lock.
  read_callback_ = PostingReadCallback(std::move(done));
  requested_count_ = count;
  if (enabled_) {
    CompletePendingReadLocked();
  } else {
    AnswerLocked(DemuxedReadStatus::kReadOk, EndOfStreamList());
  }
}

void MediaSourceStream::AnswerLocked(DemuxedReadStatus status,
                                     std::vector<EncodedBufferRef> buffers) {
  // The member is emptied before the callback runs, because an empty read_callback_ is what marks
  // the stream as free for the next read.
  DemuxedReadCallback callback = std::move(read_callback_);
  read_callback_ = DemuxedReadCallback();
  std::move(callback).Run(status, std::move(buffers));
}

void MediaSourceStream::CompletePendingReadLocked() {
  if (!read_callback_) return;
  switch (state_) {
    case MediaSourceStreamState::kShutdown:
      requested_count_ = 0;
      AnswerLocked(DemuxedReadStatus::kReadOk, EndOfStreamList());
      return;
    case MediaSourceStreamState::kReturningAbort:
      requested_count_ = 0;
      AnswerLocked(DemuxedReadStatus::kReadAborted, {});
      return;
    case MediaSourceStreamState::kReturningData: {
      auto [status, buffers] = GetPendingBuffersLocked();
      // With nothing to deliver, the read and its requested count stay in place for a later call
      // to retry. If some frames were collected first, they are delivered as a short read: with 4
      // requested and 2 buffered, the reader gets 2 and kReadOk.
      if (status == TrackBufferReadStatus::kNeedBuffer && buffers.empty()) return;
      requested_count_ = 0;
      // End of stream is reported as kReadOk too; the reader recognises it by the last buffer in
      // the list.
      AnswerLocked(status == TrackBufferReadStatus::kConfigChange
                       ? DemuxedReadStatus::kReadConfigChanged
                       : DemuxedReadStatus::kReadOk,
                   std::move(buffers));
      return;
    }
    case MediaSourceStreamState::kUninitialized:
      CHECK(false) << "read completed before the stream returns data";
  }
}

// Collects up to requested_count_ frames, stopping early at a configuration change, a gap in the
// data or the end of the stream. With 4 requested and 2 frames left before the end, the list holds
// 3 entries, the last being the end-of-stream buffer.
std::pair<TrackBufferReadStatus, std::vector<EncodedBufferRef>>
MediaSourceStream::GetPendingBuffersLocked() {
  std::vector<EncodedBufferRef> out;
  if (!track_buffer_) return {TrackBufferReadStatus::kNeedBuffer, std::move(out)};
  for (uint32_t i = 0; i < requested_count_; ++i) {
    // Frames of the old configuration go out before the change is reported. The next read then
    // starts with an empty list and receives kConfigChange, so one answer does not mix frames of
    // two configurations.
    if (track_buffer_->NextHasNewConfig() && !out.empty()) {
      return {TrackBufferReadStatus::kSuccess, std::move(out)};
    }
    ParsedBufferRef buffer;
    TrackBufferReadStatus status = track_buffer_->GetNextBuffer(buffer);
    switch (status) {
      case TrackBufferReadStatus::kSuccess:
        out.push_back(std::move(buffer));
        break;
      case TrackBufferReadStatus::kNeedBuffer:
      case TrackBufferReadStatus::kConfigChange:
        return {status, std::move(out)};
      case TrackBufferReadStatus::kEndOfStream:
        out.push_back(EncodedMediaBuffer::CreateEndOfStream());
        return {status, std::move(out)};
    }
  }
  return {TrackBufferReadStatus::kSuccess, std::move(out)};
}

AudioStreamConfig MediaSourceStream::GetAudioStreamConfig() {
  CHECK(type_ == StreamType::kAudio);
  std::lock_guard<std::mutex> hold(lock_);
  CHECK(track_buffer_);
  return track_buffer_->CurrentAudioConfig();
}

VideoStreamConfig MediaSourceStream::GetVideoStreamConfig() {
  CHECK(type_ == StreamType::kVideo);
  std::lock_guard<std::mutex> hold(lock_);
  CHECK(track_buffer_);
  return track_buffer_->CurrentVideoConfig();
}

SourceLiveness MediaSourceStream::GetLiveness() const {
  std::lock_guard<std::mutex> hold(lock_);
  return liveness_;
}

void MediaSourceStream::set_liveness(SourceLiveness liveness) {
  std::lock_guard<std::mutex> hold(lock_);
  liveness_ = liveness;
}

// No read needs completing here: the other states answer or reject a read at once, so one can be
// pending only if data was already being returned.
void MediaSourceStream::StartReturningData() {
  std::lock_guard<std::mutex> hold(lock_);
  state_ = MediaSourceStreamState::kReturningData;
}

void MediaSourceStream::AbortReads() {
  std::lock_guard<std::mutex> hold(lock_);
  // Shutdown is final for aborts: later reads keep getting end of stream, not kReadAborted.
  if (state_ == MediaSourceStreamState::kShutdown) return;
  state_ = MediaSourceStreamState::kReturningAbort;
  CompletePendingReadLocked();
}

void MediaSourceStream::Shutdown() {
  std::lock_guard<std::mutex> hold(lock_);
  state_ = MediaSourceStreamState::kShutdown;
  CompletePendingReadLocked();
}

void MediaSourceStream::MarkEndOfStream() {
  std::lock_guard<std::mutex> hold(lock_);
  if (track_buffer_) track_buffer_->MarkEndOfStream();
  // A read waiting for frames would otherwise hang, since no further append may come to complete
  // it.
  if (state_ == MediaSourceStreamState::kReturningData) CompletePendingReadLocked();
}

void MediaSourceStream::UnmarkEndOfStream() {
  std::lock_guard<std::mutex> hold(lock_);
  if (track_buffer_) track_buffer_->UnmarkEndOfStream();
}

void MediaSourceStream::CompletePendingReadIfPossible() {
  std::lock_guard<std::mutex> hold(lock_);
  if (state_ != MediaSourceStreamState::kUninitialized) CompletePendingReadLocked();
}

bool MediaSourceStream::UpdateAudioConfig(const AudioStreamConfig& config,
                                          bool allow_codec_change, MediaEventLog* log) {
  CHECK(type_ == StreamType::kAudio);
  std::lock_guard<std::mutex> hold(lock_);
  // Only the first configuration creates the buffer and applies the default limit; later ones go
  // to the same buffer and keep its frames and limit.
  if (!track_buffer_) track_buffer_ = std::make_unique<TrackBuffer>(log, kDefaultAudioMemoryLimit);
  return track_buffer_->AddOrSelectAudioConfig(config, allow_codec_change);
}

bool MediaSourceStream::UpdateVideoConfig(const VideoStreamConfig& config,
                                          bool allow_codec_change, MediaEventLog* log) {
  CHECK(type_ == StreamType::kVideo);
  std::lock_guard<std::mutex> hold(lock_);
  if (!track_buffer_) track_buffer_ = std::make_unique<TrackBuffer>(log, kDefaultVideoMemoryLimit);
  return track_buffer_->AddOrSelectVideoConfig(config, allow_codec_change);
}

void MediaSourceStream::Seek(MediaTime time) {
  std::lock_guard<std::mutex> hold(lock_);
  CHECK(track_buffer_);
  track_buffer_->Seek(time);
}

// Without a track buffer this is false, so a stream that has no configuration yet does not hold up
// a seek.
bool MediaSourceStream::IsSeekWaitingForData() const {
  std::lock_guard<std::mutex> hold(lock_);
  return track_buffer_ && track_buffer_->IsSeekPending();
}

// Returns false for an empty queue or when the track buffer refuses the frames. The observer sees
// the queue in either case, and runs before the lock is taken so that it can call the stream's
// locking methods without deadlock.
bool MediaSourceStream::Append(const ParsedBufferQueue& buffers) {
  if (append_observer_) append_observer_(buffers);
  if (buffers.empty()) return false;
  std::lock_guard<std::mutex> hold(lock_);
  CHECK(track_buffer_);
  if (!track_buffer_->Append(buffers)) return false;
  // New frames may satisfy a read that found none earlier.
  if (read_callback_ && state_ != MediaSourceStreamState::kUninitialized) {
    CompletePendingReadLocked();
  }
  return true;
}

void MediaSourceStream::StartFrameGroup(MediaTime decode_timestamp,
                                        MediaTime presentation_timestamp) {
  if (frame_group_observer_) frame_group_observer_(decode_timestamp, presentation_timestamp);
  std::lock_guard<std::mutex> hold(lock_);
  CHECK(track_buffer_);
  track_buffer_->StartFrameGroup(presentation_timestamp);
}

void MediaSourceStream::OnSetDuration(MediaTime duration) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!track_buffer_) return;
  track_buffer_->Remove(duration, MediaTime::Infinite(), duration);
}

void MediaSourceStream::Remove(MediaTime start, MediaTime end, MediaTime duration) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!track_buffer_) return;
  track_buffer_->Remove(start, end, duration);
}

bool MediaSourceStream::EvictFrames(MediaTime media_time, uint64_t new_data_size) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!track_buffer_) return true;
  // Nobody reads a disabled stream, so its read position does not follow playback; it is moved to
  // the media time before collection.
  if (!enabled_) track_buffer_->Seek(media_time);
  return track_buffer_->CollectGarbage(media_time, new_data_size);
}

TimeRangeList MediaSourceStream::GetBufferedRanges(MediaTime duration) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (!track_buffer_) return {};
  TimeRangeList ranges = track_buffer_->GetBufferedRanges();
  // The window below starts at the first range, so there must be one.
  if (ranges.empty()) return ranges;
  MediaTime start = MediaTime::Microseconds(ranges.start(0));
  MediaTime end = duration.is_positive_infinite() ? duration : start + duration;
  TimeRangeList window;
  AddTimeRange(window, start.InMicroseconds(), end.InMicroseconds());
  return IntersectTimeRanges(ranges, window);
}

MediaTime MediaSourceStream::GetHighestPresentationTimestamp() const {
  std::lock_guard<std::mutex> hold(lock_);
  return track_buffer_ ? track_buffer_->GetHighestPresentationTimestamp() : MediaTime::Zero();
}

uint64_t MediaSourceStream::GetBufferedBytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return track_buffer_ ? track_buffer_->GetSize() : 0;
}

// Disabling answers the pending read with end of stream, and Read does the same while disabled, so
// a disabled stream never holds a pending read. Enabling moves the buffer to the given time, since
// playback has gone on without this stream. A call that changes nothing returns early and leaves
// the read position alone.
void MediaSourceStream::SetEnabled(bool enabled, MediaTime time) {
  std::lock_guard<std::mutex> hold(lock_);
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled) {
    if (track_buffer_) track_buffer_->Seek(time);
  } else if (read_callback_) {
    AnswerLocked(DemuxedReadStatus::kReadOk, EndOfStreamList());
  }
}

bool MediaSourceStream::enabled() const {
  std::lock_guard<std::mutex> hold(lock_);
  return enabled_;
}

void MediaSourceStream::SetMemoryLimit(uint64_t limit) {
  std::lock_guard<std::mutex> hold(lock_);
  if (track_buffer_) track_buffer_->set_memory_limit(limit);
}

}  // namespace media
