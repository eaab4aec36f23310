// Response bodies through data pipes. The loader side writes a file source's span into a pipe's
// producer as the pipe takes it (`DataPipeFileWriter`); the client side is the remote's: a body
// pipe handed over with the head (`UrlLoaderClientRemote::SendResponse(head, consumer)`) is read
// on the client's sequence into body chunks, and the loader's later calls (its completion) reach
// the client only once the pipe has been read to its end. A client that goes away closes the
// consumer, which ends the loader's writes.
//
// `PumpBodyIntoPipe` is the other way round: it runs a load in this process and writes its body
// into a streamed body's pipe for a reader elsewhere (a renderer), reading no faster than the pipe
// is emptied.
#ifndef BRONTILE_ENGINE_BROWSER_BODY_PIPE_H_
#define BRONTILE_ENGINE_BROWSER_BODY_PIPE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/file_body.h"
#include "engine/browser/network_context.h"
#include "engine/common/streamed_body.h"
#include "engine/common/handle_watcher.h"
#include "ipc/core/core.h"

namespace engine {

// The capacity of a response body's data pipe.
inline constexpr uint32_t kBodyPipeCapacity = 256 * 1024;

// A data pipe for a response body; false (both handles 0) when none can be made.
bool CreateBodyPipe(ipc::core::IpcHandle* producer, ipc::core::IpcHandle* consumer);

// Writes `source`'s span into `producer` (owned, closed at the end) on the current sequence and
// runs `done` once: 0 after the last byte, the read's net error, or net::kErrAborted when the
// consumer was closed. The writes go as the pipe takes them, and none while the writer is paused:
// a consumer whose own buffer is full holds them (what is in the pipe then is all it gets), the
// resume goes on from where they stopped.
class DataPipeFileWriter {
 public:
  using DoneCallback = base::BoundCallback<void(int32_t result)>;

  DataPipeFileWriter(std::unique_ptr<FileBodySource> source, ipc::core::IpcHandle producer);
  DataPipeFileWriter(const DataPipeFileWriter&) = delete;
  DataPipeFileWriter& operator=(const DataPipeFileWriter&) = delete;
  ~DataPipeFileWriter();

  void Start(DoneCallback done);
  void Pause() { paused_ = true; }
  void Resume();
  const FileBodySource& source() const { return *source_; }

 private:
  void WriteMore();
  void Finish(int32_t result);

  std::unique_ptr<FileBodySource> source_;
  ipc::core::IpcHandle producer_;
  HandleWatcher watcher_;
  std::string pending_;  // read from the source, not yet taken by the pipe
  size_t pending_offset_ = 0;
  DoneCallback done_;
  bool paused_ = false;
  base::WeakReferenceFactory<DataPipeFileWriter> weak_factory_{this};
};

// What a pumped load answered before its body: 0 with the head (the body then goes on into the
// pipe), or the load's net error, or 0 with the redirect's new URL when `on_redirect` stopped the
// load there. In the last two cases the pipe is finished with the error (kErrAborted for the
// redirect) before the callback runs.
struct BodyPipeResponse {
  int32_t error = net::kOk;
  UrlResponseHead head;
  std::optional<PageUrl> redirect;
  // With the head of a pump that makes its pipe at the head (PumpBodyIntoNewPipe): the reading ends,
  // or (no pipe made) the whole body, when it came whole with its head within
  // BodyPipeOptions::whole_bytes.
  StreamedBody body;
  std::optional<std::string> whole_body;
};

struct BodyPipeOptions {
  // A response announcing more, or whose bytes pass it, ends with kErrFileTooBig (before its head
  // when its length says so) and its load is cancelled.
  WholeBodyLimit limit;
  // Asked before each redirect; false stops the load there. Redirects are followed otherwise, up
  // to kMaxFollowedRedirects.
  WholeBodyRedirectCallback on_redirect;
  // The same with the redirect's response head and the changes to make to the request that goes
  // on (its headers); asked in place of `on_redirect` when set.
  base::RepeatingCallback<bool(const RedirectInfo& redirect, const UrlResponseHead& head, FollowRedirectArgs* args)>
      on_redirect_with_head;
  // A body no longer than this is also kept, for `on_done`.
  uint64_t keep_bytes = 0;
  // For PumpBodyIntoNewPipe: a body that came whole with its head and is no longer than this goes
  // with the head in `whole_body`, and no pipe is made (0: every body goes through a pipe).
  uint64_t whole_bytes = 0;
};

// The most a pump holds that the pipe has not taken: past it the load is paused until the pipe is
// emptied below a quarter of it.
inline constexpr size_t kBodyPumpHeldBytes = 1 << 20;

using BodyPipeResponseCallback = base::BoundCallback<void(BodyPipeResponse response)>;
// After the status went into the pipe: the load's final error, and the whole body when it was kept
// (a body of 0 with at most `keep_bytes`; none otherwise).
using BodyPipeDoneCallback = base::BoundCallback<void(int32_t error, std::optional<std::string> kept)>;

// Loads `request` through `factory` on the current sequence and writes its body into `sender`,
// holding at most about kBodyPumpHeldBytes: when the pipe is full the load stops reading. A reader
// that closes its end cancels the load (done with kErrAborted). `on_response` runs once, then
// `on_done` once (it runs for an error before the head too). The pump keeps itself alive until
// it ends.
void PumpBodyIntoPipe(UrlLoaderFactory* factory, ResourceRequest request, StreamedBodySender sender,
                      BodyPipeOptions options, BodyPipeResponseCallback on_response,
                      BodyPipeDoneCallback on_done = {});

// The hold on a pump of PumpBodyIntoNewPipe: Cancel ends its load (its callbacks run no more).
class BodyPumpControl {
 public:
  virtual ~BodyPumpControl() = default;
  virtual void Cancel() = 0;
};

// The same, with the pipe made once the head comes, its reading ends going with the response
// (`response.body`): a load that waits for a connection holds no pipe. Until the head the returned
// control cancels the load (it is cleared when the pump ends); after it, as with PumpBodyIntoPipe,
// a reader that closed its ends ends the load at the next write.
base::WeakReference<BodyPumpControl> PumpBodyIntoNewPipe(UrlLoaderFactory* factory, ResourceRequest request,
                                                         BodyPipeOptions options, BodyPipeResponseCallback on_response,
                                                         BodyPipeDoneCallback on_done = {});

// Writes a body loaded whole elsewhere (`result.body`, or `result.error`) into `sender` as its
// pipe takes it; the pipe is finished with kErrFileTooBig when the body passes `max_bytes`.
void WriteWholeBodyIntoPipe(StreamedBodySender sender, UrlLoadResult result, uint64_t max_bytes = UINT64_MAX);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_BODY_PIPE_H_
