/*
 * Streams a body from one process to another over two pipes: a data pipe for the bytes and a
 * message pipe for one final net error. The sender closes the data end and then writes the status;
 * the reader drains the data until it ends and only then asks for the status, so a load cut short
 * is told apart from a complete one. BodyPipeReader does this with watchers on its own sequence,
 * ReadStreamedBodyInto gathers its chunks into one string, and ReadStreamedBodyWhole does the same
 * by blocking. A missing status counts as kErrAborted.
 */
#include "engine/common/streamed_body.h"

#include <algorithm>

#include "base/task/task_runner.h"
#include "engine/common/channel_message.h"
#include "engine/common/pipe_watcher.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

// Peer closed is watched as well, since the end of the data shows up as the writer's end going
// away.
constexpr uint32_t kReadSignals = ipc::core::kSignalReadable | ipc::core::kSignalPeerClosed;
// The most one read takes at a time.
constexpr uint32_t kReadChunkBytes = 64 * 1024;

void CloseIf(ipc::core::IpcHandle* handle) {
  // Zero stands for no handle, and the field is zeroed as it is closed, so a second call does
  // nothing.
  if (*handle) ipc::core::Close(std::exchange(*handle, 0));
}

// One status message: the i32 net error, little-endian.
void WriteStatus(ipc::core::IpcHandle pipe, int32_t error) {
  ipc::core::MessageHandle message = 0;
  if (ipc::core::CreateMessage(nullptr, &message) != ipc::core::kOk) return;
  uint8_t bytes[4];
  // Shifted as unsigned so that negative errors split cleanly: -7 is 0xFFFFFFF9 and goes out as F9
  // FF FF FF.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(error) >> (8 * i));
  if (ipc::core::AppendMessageData(message, bytes, sizeof(bytes), nullptr, 0) != ipc::core::kOk) {
    ipc::core::DestroyMessage(message);
    return;
  }
  // A reader that has gone takes nothing; the message is consumed all the same.
  const uint32_t result = ipc::core::WriteMessage(pipe, message, nullptr);
  if (result == ipc::core::kInvalidArgument || result == ipc::core::kOutOfRange) ipc::core::DestroyMessage(message);
}

// kOk with the status read, kShouldWait while none is there, anything else when none will come
// (`*error` is then net::kErrAborted).
uint32_t ReadStatus(ipc::core::IpcHandle pipe, int32_t* error) {
  *error = net::kErrAborted;
  ipc::core::MessageHandle message = 0;
  const uint32_t result = ipc::core::ReadMessage(pipe, nullptr, &message);
  if (result != ipc::core::kOk) return result;
  const void* bytes = nullptr;
  uint32_t size = 0, handles = 0;
  const uint32_t got = ipc::core::GetMessageData(message, &bytes, &size, nullptr, &handles);
  // A message of another size, or one with handles, still counts as the answer, with the error
  // left at kErrAborted.
  if (got == ipc::core::kOk && size == 4 && handles == 0) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    *error = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
    // A writer does not claim success past its own limits: only net errors and 0 are answers.
    if (*error > 0) *error = net::kErrFailed;
  }
  ipc::core::DestroyMessage(message);
  return ipc::core::kOk;
}

}  // namespace

namespace internal {

StreamedBodyEnds& StreamedBodyEnds::operator=(StreamedBodyEnds&& other) noexcept {
  // Without this test a self-move would close the handles it is meant to keep.
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, 0);
    status_ = std::exchange(other.status_, 0);
  }
  return *this;
}

std::pair<ipc::core::IpcHandle, ipc::core::IpcHandle> StreamedBodyEnds::Release() {
  return {std::exchange(data_, 0), std::exchange(status_, 0)};
}

void StreamedBodyEnds::reset() {
  CloseIf(&data_);
  CloseIf(&status_);
}

void StreamedBodyEnds::Write(PayloadWriter* payload) {
  // Released first, so this object no longer holds handles that now travel with the payload.
  auto [data, status] = Release();
  payload->Handle(data).Handle(status);
}

bool StreamedBodyEnds::Read(PayloadReader* payload) {
  reset();
  // If the second handle fails to read, the first stays here and is closed by the next reset.
  return payload->Handle(&data_) && payload->Handle(&status_);
}

}  // namespace internal

// A second call finds both handles zero and sends nothing.
void StreamedBodySender::Finish(int32_t error) {
  CloseIf(&data_);
  if (status_) WriteStatus(status_, error);
  CloseIf(&status_);
}

bool CreateStreamedBody(StreamedBodySender* sender, StreamedBody* body) {
  *sender = {};
  *body = {};
  ipc::core::IpcHandle producer = 0, consumer = 0, status_write = 0, status_read = 0;
  const ipc::core::DataPipeOptions options{sizeof(ipc::core::DataPipeOptions), 0, 1, kStreamedBodyPipeCapacity};
  if (ipc::core::CreateDataPipe(&options, &producer, &consumer) != ipc::core::kOk) {
    CloseIf(&producer);
    CloseIf(&consumer);
    return false;
  }
  if (ipc::core::CreateMessagePipe(nullptr, &status_write, &status_read) != ipc::core::kOk) {
    CloseIf(&producer);
    CloseIf(&consumer);
    CloseIf(&status_write);
    CloseIf(&status_read);
    return false;
  }
  *sender = StreamedBodySender(producer, status_write);
  *body = StreamedBody(consumer, status_read);
  return true;
}

BodyPipeReader::BodyPipeReader(StreamedBody body, uint64_t max_bytes)
    : body_(std::move(body)),
      max_bytes_(max_bytes),
      data_watcher_(base::SourceLocation::Current(), HandleWatcher::ArmingPolicy::kManual,
                    base::GetCurrentSequencedTaskRunner()),
      status_watcher_(base::SourceLocation::Current(), HandleWatcher::ArmingPolicy::kManual,
                      base::GetCurrentSequencedTaskRunner()) {}

BodyPipeReader::~BodyPipeReader() {
  // Cancelled before any member goes, so neither watcher is still watching a pipe when the body is
  // destroyed.
  data_watcher_.Cancel();
  status_watcher_.Cancel();
}

void BodyPipeReader::Start(ChunkCallback on_chunk, DoneCallback on_done) {
  if (started_) return;
  started_ = true;
  on_chunk_ = std::move(on_chunk);
  on_done_ = std::move(on_done);
  // Ends inside Start, so on_done may run before the caller gets control back.
  if (!body_.is_valid()) return Finish(net::kErrAborted);
  base::WeakReference<BodyPipeReader> weak = weak_factory_.GetWeakReference();
  data_watcher_.Watch(body_.data(), kReadSignals, HandleWatcher::kConditionSatisfied,
                      base::BindRepeating(
                          [](base::WeakReference<BodyPipeReader> reader, uint32_t) {
                            if (reader) reader->OnDataReady();
                          },
                          weak));
  // Set up now but armed only by OnStatusReady, once the data has ended.
  status_watcher_.Watch(body_.status(), kReadSignals, HandleWatcher::kConditionSatisfied,
                        base::BindRepeating(
                            [](base::WeakReference<BodyPipeReader> reader, uint32_t) {
                              if (reader) reader->OnStatusReady();
                            },
                            weak));
  // The first read is made directly, so chunks and even the end can arrive before Start returns.
  // When paused beforehand, Resume makes that read.
  if (!paused_) OnDataReady();
}

void BodyPipeReader::Pause() { paused_ = true; }

void BodyPipeReader::Resume() {
  if (!paused_) return;
  paused_ = false;
  // Before Start there is nothing to read, and an empty on_done_ means the load has finished.
  if (!started_ || !on_done_) return;
  // Read from a task of its own: the caller may be inside a chunk's callback.
  base::GetCurrentSequencedTaskRunner()->PostTask(base::SourceLocation::Current(),
                                                  base::BindOnce(
                                                      [](base::WeakReference<BodyPipeReader> reader) {
                                                        if (reader && !reader->paused_) reader->OnDataReady();
                                                      },
                                                      weak_factory_.GetWeakReference()));
}

void BodyPipeReader::OnDataReady() {
  if (paused_ || !on_done_) return;
  // The data watch is cancelled by then, so a resumed reader goes straight on to the status.
  if (data_done_) return OnStatusReady();
  const ipc::core::DataPipeCallOptions options{sizeof(ipc::core::DataPipeCallOptions), 0};
  base::WeakReference<BodyPipeReader> weak = weak_factory_.GetWeakReference();
  std::string chunk;
  while (!paused_) {
    // The last pass cut the string down to what it read, so it is grown back to full size.
    chunk.resize(kReadChunkBytes);
    uint32_t count = kReadChunkBytes;
    const uint32_t result = ipc::core::ReadData(body_.data(), &options, chunk.data(), &count);
    if (result == ipc::core::kShouldWait) {
      // Arming is manual, so each empty read has to arm again or no later bytes would wake the
      // reader.
      data_watcher_.ArmOrNotify();
      return;
    }
    if (result != ipc::core::kOk) {
      // The writer closed its end after the last byte: the status says how the load ended.
      data_done_ = true;
      data_watcher_.Cancel();
      return OnStatusReady();
    }
    // Subtracting avoids an overflow, as bytes_read_ never passes the limit. With a limit of 100
    // and 90 read, 10 more bytes pass and 11 end the load.
    if (count > max_bytes_ - bytes_read_) return Finish(net::kErrFileTooBig);
    bytes_read_ += count;
    chunk.resize(count);
    on_chunk_.Run(chunk);
    // The chunk callback may have destroyed or finished this reader, so the weak reference is
    // tested before any member.
    if (!weak || !on_done_) return;
  }
}

void BodyPipeReader::OnStatusReady() {
  // The status counts only once every byte before it was read.
  if (!data_done_ || !on_done_) return;
  int32_t error = net::kErrAborted;
  const uint32_t result = ReadStatus(body_.status(), &error);
  if (result == ipc::core::kShouldWait) {
    status_watcher_.ArmOrNotify();
    return;
  }
  Finish(error);
}

void BodyPipeReader::Finish(int32_t error) {
  data_watcher_.Cancel();
  status_watcher_.Cancel();
  // Closes both pipes, so anything still unread is dropped.
  body_.reset();
  if (!on_done_) return;
  // Moved out before it runs: the callback may destroy the reader, and nothing here touches a
  // member afterwards.
  DoneCallback done = std::move(on_done_);
  std::move(done).Run(error);
}

void ReadStreamedBodyInto(StreamedBody body, uint64_t max_bytes, WholeStreamedBodyCallback done) {
  struct Read {
    BodyPipeReader reader;
    std::string whole;
    WholeStreamedBodyCallback done;
    Read(StreamedBody body, uint64_t max_bytes, WholeStreamedBodyCallback done)
        : reader(std::move(body), max_bytes), done(std::move(done)) {}
  };
  // The record owns both the reader and the text and deletes itself at the end. The raw pointers
  // in the callbacks hold because the reader that runs them is its member.
  auto* read = new Read(std::move(body), max_bytes, std::move(done));
  read->reader.Start(base::BindRepeating([](Read* r, std::string_view chunk) { r->whole += chunk; }, read),
                     base::BindOnce(
                         [](Read* r, int32_t error) {
                           std::string whole = error == net::kOk ? std::move(r->whole) : std::string();
                           // Taken out of the record so that running it does not depend on the
                           // record, whose deletion is already posted by then.
                           WholeStreamedBodyCallback callback = std::move(r->done);
                           // The reader is still on the stack; it goes once its call has returned.
                           base::GetCurrentSequencedTaskRunner()->PostTask(
                               base::SourceLocation::Current(), base::BindOnce([](Read* gone) { delete gone; }, r));
                           std::move(callback).Run(error, std::move(whole));
                         },
                         read));
}

int32_t ReadStreamedBodyWhole(StreamedBody body, uint64_t max_bytes, std::string* out) {
  out->clear();
  if (!body.is_valid()) return net::kErrAborted;
  const ipc::core::DataPipeCallOptions options{sizeof(ipc::core::DataPipeCallOptions), 0};
  while (true) {
    const void* bytes = nullptr;
    uint32_t count = 0;
    const uint32_t result = ipc::core::BeginReadData(body.data(), &options, &bytes, &count);
    if (result == ipc::core::kShouldWait) {
      // False means no more data can come, so the loop ends and the status decides the result.
      if (!WaitForPipe(body.data())) break;
      continue;
    }
    if (result != ipc::core::kOk) break;
    if (count > max_bytes - out->size()) {
      // Each successful begin needs its end; 0 consumes nothing, as the body is given up.
      ipc::core::EndReadData(body.data(), 0, &options);
      out->clear();
      return net::kErrFileTooBig;
    }
    out->append(static_cast<const char*>(bytes), count);
    ipc::core::EndReadData(body.data(), count, &options);
  }
  int32_t error = net::kErrAborted;
  while (ReadStatus(body.status(), &error) == ipc::core::kShouldWait) {
    if (!WaitForPipe(body.status())) break;
  }
  // A partial body is never handed out: the text is kept only with kOk.
  if (error != net::kOk) out->clear();
  return error;
}

}  // namespace engine
