/*
 * Takes a heap snapshot and streams it as JSON to a descriptor, counting it as done only if the
 * serialiser reaches EndOfStream.
 */
#include "runtime/renderer/heap_snapshot.h"

#include <unistd.h>

#include <v8-profiler.h>

#include <cerrno>

namespace runtime {
namespace {

class SnapshotFileStream : public v8::OutputStream {
 public:
  explicit SnapshotFileStream(int fd) : fd_(fd) {}

  bool complete() const { return complete_; }

  int GetChunkSize() override { return 65536; }
  void EndOfStream() override { complete_ = true; }
  // A short write resumes where it stopped: if 40000 of 65536 bytes go out, the next call offers
  // the remaining 25536. An interrupted write is retried; any other error, or a zero result,
  // aborts and leaves complete_ false.
  WriteResult WriteAsciiChunk(char* data, int size) override {
    int written = 0;
    while (written < size) {
      ssize_t result = write(fd_, data + written, static_cast<size_t>(size - written));
      if (result < 0 && errno == EINTR) continue;
      if (result <= 0) return kAbort;
      written += static_cast<int>(result);
    }
    return kContinue;
  }

 private:
  int fd_;
  bool complete_ = false;
};

}  // namespace

bool TakeHeapSnapshotToFile(v8::Isolate* isolate, int fd) {
  if (fd < 0) return false;
  const v8::HeapSnapshot* snapshot = isolate->GetHeapProfiler()->TakeHeapSnapshot();
  if (!snapshot) return false;
  SnapshotFileStream stream(fd);
  snapshot->Serialize(&stream, v8::HeapSnapshot::kJSON);
  // The profiler keeps a snapshot until it is deleted, and Delete is not const, hence the cast.
  const_cast<v8::HeapSnapshot*>(snapshot)->Delete();
  return stream.complete();
}

}  // namespace runtime
