// A response body in flight between processes: the bytes through a data pipe, and the load's net
// error through a message pipe beside it, written once after the last byte went into the data
// pipe. The writer's ends (`StreamedBodySender`) stay where the load runs; the reader's
// (`StreamedBody`) travel to whoever reads. `BodyPipeReader` reads one on its sequence, a chunk at
// a time, and reads no more while paused: the pipe fills and the writer holds back.
#ifndef BRONTILE_ENGINE_COMMON_STREAMED_BODY_H_
#define BRONTILE_ENGINE_COMMON_STREAMED_BODY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "engine/common/handle_watcher.h"
#include "ipc/core/core.h"

namespace engine {

class PayloadReader;
class PayloadWriter;

// The capacity of a streamed body's data pipe.
inline constexpr uint32_t kStreamedBodyPipeCapacity = 256 * 1024;

namespace internal {

// A streamed body's two ends on one side, owned: closed when dropped.
class StreamedBodyEnds {
 public:
  StreamedBodyEnds() = default;
  StreamedBodyEnds(ipc::core::IpcHandle data, ipc::core::IpcHandle status) : data_(data), status_(status) {}
  StreamedBodyEnds(StreamedBodyEnds&& other) noexcept { *this = std::move(other); }
  StreamedBodyEnds& operator=(StreamedBodyEnds&& other) noexcept;
  ~StreamedBodyEnds() { reset(); }

  bool is_valid() const { return data_ != 0 && status_ != 0; }
  ipc::core::IpcHandle data() const { return data_; }
  ipc::core::IpcHandle status() const { return status_; }
  // Gives both ends up to the caller.
  std::pair<ipc::core::IpcHandle, ipc::core::IpcHandle> Release();
  void reset();

  // As two handles of a channel message (given up to the message); Read fails unless both are
  // there.
  void Write(PayloadWriter* payload);
  bool Read(PayloadReader* payload);

 protected:
  ipc::core::IpcHandle data_ = 0;
  ipc::core::IpcHandle status_ = 0;
};

}  // namespace internal

// The reading ends.
class StreamedBody : public internal::StreamedBodyEnds {
 public:
  using StreamedBodyEnds::StreamedBodyEnds;
};

// The writing ends.
class StreamedBodySender : public internal::StreamedBodyEnds {
 public:
  using StreamedBodyEnds::StreamedBodyEnds;
  // Writes the load's final net error and closes both ends (the data end first, so that a reader
  // sees the end of the bytes). Once; later calls do nothing.
  void Finish(int32_t error);
};

// Makes both pairs of ends; false (both invalid) when the pipes cannot be made.
bool CreateStreamedBody(StreamedBodySender* sender, StreamedBody* body);

// Reads a streamed body on the current sequence. Each chunk goes to `on_chunk` as it is read (never
// while paused); then `on_done` runs once with the load's net error: 0 for a whole body, the
// writer's error, net::kErrFileTooBig past `max_bytes` (the ends are closed at once, which stops
// the writer), or net::kErrAborted when the writer went without a word. Destroying the reader
// closes the ends; nothing runs after that.
class BodyPipeReader {
 public:
  using ChunkCallback = base::RepeatingCallback<void(std::string_view chunk)>;
  using DoneCallback = base::BoundCallback<void(int32_t error)>;

  explicit BodyPipeReader(StreamedBody body, uint64_t max_bytes = UINT64_MAX);
  BodyPipeReader(const BodyPipeReader&) = delete;
  BodyPipeReader& operator=(const BodyPipeReader&) = delete;
  ~BodyPipeReader();

  void Start(ChunkCallback on_chunk, DoneCallback on_done);
  // While paused nothing is read: the pipe fills and its writer waits.
  void Pause();
  void Resume();
  bool is_paused() const { return paused_; }
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  void OnDataReady();
  void OnStatusReady();
  void Finish(int32_t error);

  StreamedBody body_;
  uint64_t max_bytes_;
  uint64_t bytes_read_ = 0;
  bool paused_ = false;
  bool data_done_ = false;
  bool started_ = false;
  ChunkCallback on_chunk_;
  DoneCallback on_done_;
  HandleWatcher data_watcher_;
  HandleWatcher status_watcher_;
  base::WeakReferenceFactory<BodyPipeReader> weak_factory_{this};
};

// Reads a whole streamed body on the current sequence without blocking it, then runs `done` once
// with the net error (as BodyPipeReader's `on_done`) and the body (empty unless the error is 0).
// The read keeps itself alive until then.
using WholeStreamedBodyCallback = base::BoundCallback<void(int32_t error, std::string body)>;
void ReadStreamedBodyInto(StreamedBody body, uint64_t max_bytes, WholeStreamedBodyCallback done);

// Reads a whole streamed body into `out`, blocking the calling thread (for a caller that cannot
// go on without it). Answers the net error as BodyPipeReader's `on_done` would; `out` is empty
// unless the answer is 0.
int32_t ReadStreamedBodyWhole(StreamedBody body, uint64_t max_bytes, std::string* out);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_STREAMED_BODY_H_
