/*
 * Feeds libavformat from the player's data source and identifies the container. FfmpegIoContext
 * gives libavformat an AVIOContext whose static callbacks forward reads and seeks to an
 * FfmpegByteSource. BlockingSourceReader is such a source: Read starts an asynchronous request,
 * then waits until OnReadDone or Abort signals. OpenFfmpegInput opens the input once the context
 * is built, and falls back to SniffContainer on the leading bytes when FFmpeg cannot read the
 * format. The allow-lists limit which demuxers and decoders FFmpeg may pick.
 */
#include "media/ffmpeg/io_context.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/logging.h"
#include "base/metrics/histogram.h"

namespace media {

// ---- BlockingSourceReader ----

BlockingSourceReader::BlockingSourceReader(DataSource* data_source, ErrorCallback error_callback)
    : data_source_(data_source), error_callback_(std::move(error_callback)) {
  // Sampled once, so IsStreaming() still answers after Abort() has cleared the data source.
  streaming_ = data_source_ && data_source_->IsStreaming();
}

BlockingSourceReader::~BlockingSourceReader() = default;

void BlockingSourceReader::OnReadDone(std::weak_ptr<ReadState> weak_state, uint64_t serial,
                                      std::shared_ptr<Scratch> /*scratch*/, int count) {
  const std::shared_ptr<ReadState> state = weak_state.lock();
  if (!state) return;
  std::lock_guard lock(state->lock);
  // The count is stored before the signal and under the same lock, so the woken reader sees the
  // value for its own request.
  if (serial != state->serial) return;
  state->last_read_bytes = count;
  state->read_done.Signal();
}

int BlockingSourceReader::Read(int size, uint8_t* data) {
  {
    // Held while the request is started, so that Abort() cannot clear data_source_ midway, but
    // released before the wait, so that Abort() and GetSize() need not wait for the data to
    // arrive.
    std::lock_guard lock(lock_);
    if (!data_source_ || size < 0 || state_->aborted.IsSignaled()) return AVERROR(EIO);
    if (size == 0) return 0;
    int64_t total = 0;
    // Needed only when the size is known: a position at or past the end reports AVERROR_EOF
    // without asking the source.
    if (data_source_->GetSize(&total) && read_position_ >= total) return AVERROR_EOF;
    uint64_t serial = 0;
    {
      std::lock_guard state_lock(state_->lock);
      serial = ++state_->serial;
    }
    // A second owner means a completion callback still holds the buffer and may yet have bytes
    // written to it. This read then takes a new buffer instead of sharing or resizing that one.
    if (scratch_.use_count() > 1) scratch_ = std::make_shared<Scratch>();
    if (scratch_->size() < static_cast<size_t>(size)) scratch_->resize(static_cast<size_t>(size));
    data_source_->Read(read_position_, size, scratch_->data(),
                       base::BindOnce(&BlockingSourceReader::OnReadDone,
                                      std::weak_ptr<ReadState>(state_), serial, scratch_));
  }
  state_->read_done.Wait();
  // Checked before the count, since Abort() signals read_done too and last_read_bytes may then
  // belong to an earlier read.
  if (state_->aborted.IsSignaled()) return AVERROR(EIO);
  int count = 0;
  {
    std::lock_guard state_lock(state_->lock);
    count = state_->last_read_bytes;
  }
  // An abort reported by the source fails just this read: unlike an error, it neither signals
  // aborted nor runs the error callback.
  if (count == DataSource::kAborted) return AVERROR(EIO);
  if (count < 0) {
    // A read error ends the resource: later reads fail at once.
    state_->aborted.Signal();
    if (error_callback_) error_callback_.Run();
    return AVERROR(EIO);
  }
  // A source that claims more than was asked is not trusted past the request.
  count = std::min(count, size);
  memcpy(data, scratch_->data(), static_cast<size_t>(count));
  read_position_ += count;
  return count;
}

void BlockingSourceReader::Abort() {
  state_->aborted.Signal();
  // Wakes a read waiting for its completion; it then sees the abort.
  state_->read_done.Signal();
  // Data source calls are made under lock_, so taking it waits out a call in progress. Once
  // Abort() returns, the reader no longer calls the source.
  std::lock_guard lock(lock_);
  data_source_ = nullptr;
}

bool BlockingSourceReader::GetPosition(int64_t* position) {
  *position = read_position_;
  return true;
}

bool BlockingSourceReader::SetPosition(int64_t position) {
  if (position < 0) return false;
  int64_t size = 0;
  // The end itself is a valid position: with a size of 1000, 1000 is accepted and the next Read
  // gives AVERROR_EOF, while 1001 is refused. With an unknown size only negative positions are
  // refused.
  if (GetSize(&size) && position > size) return false;
  read_position_ = position;
  return true;
}

bool BlockingSourceReader::GetSize(int64_t* size) {
  std::lock_guard lock(lock_);
  return data_source_ && data_source_->GetSize(size);
}

// ---- allow-lists ----

const std::string& AllowedAudioDecoderList() {
  static const std::string list =
      std::string(
          "aac,alac,flac,mp3float,mp3,pcm_alaw,pcm_f32le,pcm_mulaw,pcm_s16be,pcm_s16le,"
          "pcm_s24be,pcm_s24le,pcm_s32le,pcm_u8,vorbis") +
      ",opus";
  return list;
}

const std::string& AllowedVideoDecoderList() {
  // Built on the first call, so later changes to the feature switches have no effect. With Theora
  // on and HEVC off the result is "theora,vp8,vp9,h264".
  static const std::string list = [] {
    std::string names;
    if (base::FeatureList::IsEnabled(kFfmpegTheoraDecoderFeature)) names += "theora,";
    if (base::FeatureList::IsEnabled(kFfmpegHevcDecoderFeature)) names += "hevc,";
    // The software video decoder also takes VP8 and VP9.
    return names + "vp8,vp9,h264";
  }();
  return list;
}

const std::string& AllowedDemuxerList() {
  // FFmpeg accepts a demuxer when one of its comma-separated names matches, so "matroska" also
  // admits "matroska,webm". AMR, AVI and HLS are left out; SniffContainer can still name them
  // after a refusal.
  static const std::string list = "ogg,matroska,wav,flac,mp3,mov,aac";
  return list;
}

// ---- container sniffing ----

MediaContainerKind SniffContainer(const uint8_t* data, int size) {
  auto starts = [&](int at, const char* text) {
    const int n = static_cast<int>(strlen(text));
    return size >= at + n && memcmp(data + at, text, static_cast<size_t>(n)) == 0;
  };
  // Twelve bytes cover the furthest test below, four characters at offset 8, and the direct reads
  // of data[0] and data[1].
  if (size < 12) return MediaContainerKind::kUnknown;
  int at = 0;
  // A byte-order mark may precede a playlist.
  if (starts(0, "\xEF\xBB\xBF")) at = 3;
  if (starts(at, "#EXTM3U")) return MediaContainerKind::kHls;
  if (starts(0, "\x1A\x45\xDF\xA3")) return MediaContainerKind::kWebM;
  if (starts(0, "OggS")) return MediaContainerKind::kOgg;
  if (starts(0, "fLaC")) return MediaContainerKind::kFlac;
  if (starts(0, "RIFF") && starts(8, "WAVE")) return MediaContainerKind::kWav;
  if (starts(0, "RIFF") && starts(8, "AVI ")) return MediaContainerKind::kAvi;
  if (starts(4, "ftyp") || starts(4, "moov") || starts(4, "mdat")) return MediaContainerKind::kMov;
  if (starts(0, "#!AMR")) return MediaContainerKind::kAmr;
  if (starts(0, "ID3")) return MediaContainerKind::kMp3;
  // Must precede the looser MP3 test, which AAC headers also pass. A second byte of 0xF1 gives
  // 0xF1 & 0xF6 = 0xF0, so AAC; 0xFB gives 0xF2 here and falls through to MP3, where 0xFB & 0xE0 =
  // 0xE0.
  if (data[0] == 0xFF && (data[1] & 0xF6) == 0xF0) return MediaContainerKind::kAac;
  if (data[0] == 0xFF && (data[1] & 0xE0) == 0xE0) return MediaContainerKind::kMp3;
  return MediaContainerKind::kUnknown;
}

// ---- FfmpegIoContext ----

FfmpegIoContext::FfmpegIoContext(FfmpegByteSource* source) : source_(source) {
  RouteFfmpegLogsToProgramLog();
  format_context_ = avformat_alloc_context();
  CHECK(format_context_);
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
  CHECK(buffer);
  io_context_ = avio_alloc_context(buffer, kBufferSize, 0, source_, &FfmpegIoContext::ReadByteSource,
                                   nullptr, &FfmpegIoContext::SeekByteSource);
  CHECK(io_context_);
  // A streaming source is marked unseekable so that libavformat reads it forward instead of
  // planning seeks.
  io_context_->seekable = source_->IsStreaming() ? 0 : AVIO_SEEKABLE_NORMAL;
  io_context_->write_flag = 0;
  // Tells libavformat that pb belongs to the caller, so closing the input leaves io_context_ for
  // the destructor.
  format_context_->flags |= AVFMT_FLAG_CUSTOM_IO;
  format_context_->flags |= AVFMT_FLAG_FAST_SEEK;
  format_context_->error_recognition |= AV_EF_EXPLODE;
  format_context_->pb = io_context_;
  if (FfmpegAllowListsEnabled()) {
    const std::string decoders = AllowedAudioDecoderList() + "," + AllowedVideoDecoderList();
    format_context_->codec_whitelist = av_strdup(decoders.c_str());
    format_context_->format_whitelist = av_strdup(AllowedDemuxerList().c_str());
  }
}

FfmpegIoContext::~FfmpegIoContext() {
  if (format_context_) {
    // avformat_open_input frees the context and nulls the pointer on failure, so a non-null one
    // here was either opened or never tried.
    if (open_called_)
      avformat_close_input(&format_context_);
    else
      avformat_free_context(format_context_);
  }
  if (io_context_) {
    // Freed through the context because libavformat may have replaced the buffer allocated in the
    // constructor; avio_context_free does not release it.
    av_freep(&io_context_->buffer);
    avio_context_free(&io_context_);
  }
}

void FfmpegIoContext::RecordContainer(bool local_source) {
  base::RecordHistogramSample("Media.DetectedContainer", static_cast<int>(container_));
  if (local_source)
    base::RecordHistogramSample("Media.DetectedContainer.Local", static_cast<int>(container_));
}

bool FfmpegIoContext::OpenFfmpegInput(bool local_source) {
  open_called_ = true;
  const int result = avformat_open_input(&format_context_, nullptr, nullptr, nullptr);
  // FFmpeg refuses a format outside the allow-list with EINVAL: to the player that is input it
  // cannot read, like invalid data, and is sniffed the same way.
  const bool unreadable = result == AVERROR_INVALIDDATA ||
                          (result == AVERROR(EINVAL) && FfmpegAllowListsEnabled());
  if (unreadable) {
    std::vector<uint8_t> head(8192);
    // Probing has moved the position, so the sniff starts again from 0. It goes through source_
    // because the failed open has already freed the format context.
    const int64_t position = SeekByteSource(source_, 0, SEEK_SET);
    if (position >= 0) {
      const int count = source_->Read(static_cast<int>(head.size()), head.data());
      // With fewer than 12 bytes nothing is recorded and the container stays kUnknown.
      if (count >= 12) {
        container_ = SniffContainer(head.data(), count);
        RecordContainer(local_source);
        detected_playlist_ = container_ == MediaContainerKind::kHls;
      }
    }
    return false;
  }
  if (result < 0) return false;

  struct Name {
    const char* name;
    MediaContainerKind kind;
  };
  static constexpr Name kNames[] = {
      {"mov,mp4,m4a,3gp,3g2,mj2", MediaContainerKind::kMov},
      {"flac", MediaContainerKind::kFlac},
      {"matroska,webm", MediaContainerKind::kWebM},
      {"ogg", MediaContainerKind::kOgg},
      {"wav", MediaContainerKind::kWav},
      {"aac", MediaContainerKind::kAac},
      {"mp3", MediaContainerKind::kMp3},
      {"amr", MediaContainerKind::kAmr},
      {"avi", MediaContainerKind::kAvi},
  };
  const char* opened = format_context_->iformat ? format_context_->iformat->name : "";
  for (const Name& name : kNames) {
    // Compares the demuxer's whole name list, so an entry must repeat FFmpeg's string exactly. An
    // unmatched name still opens and is recorded as kUnknown.
    if (strcmp(opened, name.name) == 0) {
      container_ = name.kind;
      break;
    }
  }
  RecordContainer(local_source);
  return true;
}

int FfmpegIoContext::ReadByteSource(void* opaque, uint8_t* buffer, int size) {
  return static_cast<FfmpegByteSource*>(opaque)->Read(size, buffer);
}

int64_t FfmpegIoContext::SeekByteSource(void* opaque, int64_t offset, int whence) {
  auto* source = static_cast<FfmpegByteSource*>(opaque);
  // Stays the answer unless each step of the chosen case succeeds.
  int64_t result = AVERROR(EIO);
  int64_t value = 0;
  switch (whence) {
    case AVSEEK_SIZE:
      // Reports the size without moving the position.
      if (source->GetSize(&value)) result = value;
      break;
    case SEEK_SET:
      if (source->SetPosition(offset) && source->GetPosition(&value)) result = value;
      break;
    case SEEK_CUR:
      if (source->GetPosition(&value) && source->SetPosition(value + offset) &&
          source->GetPosition(&value))
        result = value;
      break;
    case SEEK_END:
      // The value is first the size, then the position read back: size 1000 with offset -128 seeks
      // to 872 and returns 872.
      if (source->GetSize(&value) && source->SetPosition(value + offset) &&
          source->GetPosition(&value))
        result = value;
      break;
    default:
      LOG(ERROR) << "FFmpeg seek with unknown whence " << whence;
      break;
  }
  return result;
}

}  // namespace media
