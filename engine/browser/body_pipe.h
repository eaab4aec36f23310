// Response bodies through data pipes. The loader side writes a file source's span into a pipe's
// producer as the pipe takes it (`DataPipeFileWriter`); the client side is the remote's: a body
// pipe handed over with the head (`UrlLoaderClientRemote::SendResponse(head, consumer)`) is read
// on the client's sequence into body chunks, and the loader's later calls (its completion) reach
// the client only once the pipe has been read to its end. A client that goes away closes the
// consumer, which ends the loader's writes.
#ifndef BRONTILE_ENGINE_BROWSER_BODY_PIPE_H_
#define BRONTILE_ENGINE_BROWSER_BODY_PIPE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/file_body.h"
#include "engine/common/handle_watcher.h"
#include "ipc/core/core.h"

namespace engine {

// The capacity of a response body's data pipe.
inline constexpr uint32_t kBodyPipeCapacity = 256 * 1024;

// A data pipe for a response body; false (both handles 0) when none can be made.
bool CreateBodyPipe(ipc::core::IpcHandle* producer, ipc::core::IpcHandle* consumer);

// Writes `source`'s span into `producer` (owned, closed at the end) on the current sequence and
// runs `done` once: 0 after the last byte, the read's net error, or net::kErrAborted when the
// consumer was closed.
class DataPipeFileWriter {
 public:
  using DoneCallback = base::BoundCallback<void(int32_t result)>;

  DataPipeFileWriter(std::unique_ptr<FileBodySource> source, ipc::core::IpcHandle producer);
  DataPipeFileWriter(const DataPipeFileWriter&) = delete;
  DataPipeFileWriter& operator=(const DataPipeFileWriter&) = delete;
  ~DataPipeFileWriter();

  void Start(DoneCallback done);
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
  base::WeakReferenceFactory<DataPipeFileWriter> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_BODY_PIPE_H_
