// How libavformat reads a media resource: an I/O context whose callbacks call an FfmpegByteSource,
// restricted to the allowed demuxers and decoders, and the blocking reader that turns the player's
// asynchronous data source into the blocking reads FFmpeg wants. Everything but construction and
// AbortBlockingSourceReader() runs on the demuxer's blocking sequence.
#ifndef BRONTILE_MEDIA_FFMPEG_IO_CONTEXT_H_
#define BRONTILE_MEDIA_FFMPEG_IO_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/threading/waitable_event.h"
#include "media/ffmpeg/ffmpeg_common.h"
#include "media/playback/data_source.h"

namespace media {

// Detected container formats.
enum class MediaContainerKind : int32_t {
  kUnknown = 0,
  kAac = 1,
  kAmr = 4,
  kAvi = 8,
  kFlac = 16,
  kHls = 22,
  kMov = 25,
  kMp3 = 26,
  kOgg = 30,
  kWav = 35,
  kWebM = 36,
};

// The container that the first bytes of a resource look like.
MediaContainerKind SniffContainer(const uint8_t* data, int size);

class FfmpegByteSource {
 public:
  virtual ~FfmpegByteSource() = default;
  // Bytes read, AVERROR_EOF or AVERROR(EIO).
  virtual int Read(int size, uint8_t* data) = 0;
  virtual bool GetPosition(int64_t* position) = 0;
  virtual bool SetPosition(int64_t position) = 0;
  virtual bool GetSize(int64_t* size) = 0;
  virtual bool IsStreaming() = 0;
};

class BlockingSourceReader : public FfmpegByteSource {
 public:
  using ErrorCallback = base::RepeatingCallback<void()>;

  // `data_source` must outlive the reader or be aborted first.
  BlockingSourceReader(DataSource* data_source, ErrorCallback error_callback);
  ~BlockingSourceReader() override;

  int Read(int size, uint8_t* data) override;
  bool GetPosition(int64_t* position) override;
  // Any position from 0 to the size (when the size is known).
  bool SetPosition(int64_t position) override;
  bool GetSize(int64_t* size) override;
  bool IsStreaming() override { return streaming_; }

  // From the media sequence: a blocked read returns AVERROR(EIO) at once, later reads too.
  void Abort();

 private:
  // What a read in flight shares with the data source's done callback, which holds it only
  // weakly: a completion after the reader is gone finds nothing to touch.
  struct ReadState {
    base::WaitableEvent aborted{base::WaitableEvent::ResetPolicy::MANUAL};
    base::WaitableEvent read_done{base::WaitableEvent::ResetPolicy::AUTOMATIC};
    std::mutex lock;
    int last_read_bytes = 0;
    uint64_t serial = 0;  // of the read in flight; a stale completion is dropped
  };
  using Scratch = std::vector<uint8_t>;
  // `scratch` rides along so that the bytes of a read that ends after an abort land in memory
  // that is still there, never in FFmpeg's buffer.
  static void OnReadDone(std::weak_ptr<ReadState> state, uint64_t serial,
                         std::shared_ptr<Scratch> scratch, int count);

  std::mutex lock_;
  DataSource* data_source_;  // guarded by lock_; null after Abort()
  ErrorCallback error_callback_;
  bool streaming_ = false;
  std::shared_ptr<ReadState> state_ = std::make_shared<ReadState>();
  // What the data source reads into; replaced when an abandoned read still holds it.
  std::shared_ptr<Scratch> scratch_ = std::make_shared<Scratch>();
  int64_t read_position_ = 0;
};

// The names of the allowed FFmpeg decoders and demuxers, comma-separated.
const std::string& AllowedAudioDecoderList();
const std::string& AllowedVideoDecoderList();
const std::string& AllowedDemuxerList();

class FfmpegIoContext {
 public:
  static constexpr int kBufferSize = 0x8000;

  // `source` is not owned and must outlive the context.
  explicit FfmpegIoContext(FfmpegByteSource* source);
  FfmpegIoContext(const FfmpegIoContext&) = delete;
  FfmpegIoContext& operator=(const FfmpegIoContext&) = delete;
  ~FfmpegIoContext();

  // Opens the input. On failure an input FFmpeg cannot read is still sniffed, so that a playlist
  // is known through detected_playlist().
  bool OpenFfmpegInput(bool local_source);

  AVFormatContext* format_context() const { return format_context_; }
  AVIOContext* io_context() const { return io_context_; }
  MediaContainerKind container() const { return container_; }
  bool detected_playlist() const { return detected_playlist_; }

  static int ReadByteSource(void* opaque, uint8_t* buffer, int size);
  static int64_t SeekByteSource(void* opaque, int64_t offset, int whence);

 private:
  void RecordContainer(bool local_source);

  bool open_called_ = false;
  bool detected_playlist_ = false;
  AVFormatContext* format_context_ = nullptr;
  AVIOContext* io_context_ = nullptr;
  MediaContainerKind container_ = MediaContainerKind::kUnknown;
  FfmpegByteSource* source_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_FFMPEG_IO_CONTEXT_H_
