#include "engine/browser/body_pipe.h"

#include <algorithm>
#include <utility>

#include "base/task/task_runner.h"
#include "net/base/net_errors.h"

namespace engine {

bool CreateBodyPipe(ipc::core::IpcHandle* producer, ipc::core::IpcHandle* consumer) {
  *producer = *consumer = 0;
  const ipc::core::DataPipeOptions options{sizeof(ipc::core::DataPipeOptions), 0, 1, kBodyPipeCapacity};
  if (ipc::core::CreateDataPipe(&options, producer, consumer) == ipc::core::kOk) return true;
  if (*producer) ipc::core::Close(*producer);
  if (*consumer) ipc::core::Close(*consumer);
  *producer = *consumer = 0;
  return false;
}

DataPipeFileWriter::DataPipeFileWriter(std::unique_ptr<FileBodySource> source, ipc::core::IpcHandle producer)
    : source_(std::move(source)),
      producer_(producer),
      watcher_(base::SourceLocation::Current(), HandleWatcher::ArmingPolicy::kManual,
               base::GetCurrentSequencedTaskRunner()) {}

DataPipeFileWriter::~DataPipeFileWriter() {
  watcher_.Cancel();
  if (producer_) ipc::core::Close(producer_);
}

void DataPipeFileWriter::Start(DoneCallback done) {
  done_ = std::move(done);
  watcher_.Watch(producer_, ipc::core::kSignalWritable | ipc::core::kSignalPeerClosed,
                 HandleWatcher::kConditionSatisfied,
                 base::BindRepeating([](base::WeakReference<DataPipeFileWriter> writer,
                                        uint32_t) { if (writer) writer->WriteMore(); },
                                     weak_factory_.GetWeakReference()));
  WriteMore();
}

void DataPipeFileWriter::WriteMore() {
  const ipc::core::DataPipeCallOptions options{sizeof(ipc::core::DataPipeCallOptions), 0};
  while (true) {
    if (pending_offset_ == pending_.size()) {
      pending_.clear();
      pending_offset_ = 0;
      const int32_t error = source_->ReadNextChunk(kFileBodyChunkSize, &pending_);
      if (error != net::kOk) return Finish(error);
      if (pending_.empty()) return Finish(net::kOk);
    }
    uint32_t count = static_cast<uint32_t>(pending_.size() - pending_offset_);
    const uint32_t result = ipc::core::WriteData(producer_, pending_.data() + pending_offset_, &count, &options);
    if (result == ipc::core::kShouldWait) {
      watcher_.ArmOrNotify();
      return;
    }
    if (result != ipc::core::kOk) return Finish(net::kErrAborted);
    pending_offset_ += count;
  }
}

void DataPipeFileWriter::Finish(int32_t result) {
  watcher_.Cancel();
  // The consumer sees the end of the body as the producer's closing.
  if (producer_) ipc::core::Close(std::exchange(producer_, 0));
  if (!done_) return;
  DoneCallback done = std::move(done_);
  std::move(done).Run(result);
}

}  // namespace engine
