/*
 * Serves one request body source over many pipes at once: a pipe end, made here or passed in, goes
 * through BindReceiver, which starts an endpoint on the shared stub and keeps it until a later
 * binding finds its peer gone or the getter is destroyed.
 */
#include "engine/common/data_pipe_getter.h"

#include <utility>

namespace engine {

DataPipeGetter::DataPipeGetter(std::shared_ptr<base::SequencedTaskRunner> runner) : runner_(std::move(runner)) {}

DataPipeGetter::~DataPipeGetter() {
  // The endpoints were started with a pointer to stub_, a member, so they are closed before the
  // members go.
  for (const auto& receiver : receivers_) receiver->Close();
}

ipc::core::IpcHandle DataPipeGetter::BindNewRemote() {
  ipc::core::IpcHandle remote = 0, receiver = 0;
  if (ipc::core::CreateMessagePipe(nullptr, &remote, &receiver) != ipc::core::kOk) return 0;
  BindReceiver(receiver);
  return remote;
}

void DataPipeGetter::BindReceiver(ipc::core::IpcHandle pipe) {
  std::shared_ptr<ipc::bindings::Endpoint> endpoint =
      ipc::bindings::Endpoint::Create(pipe, ipc::bindings::RequestBodyStreamSourceInfo(), runner_);
  // The pipes whose peers have gone are dropped as new ones come.
  std::erase_if(receivers_, [](const auto& receiver) { return receiver->closed(); });
  endpoint->Start(&stub_);
  receivers_.push_back(std::move(endpoint));
}

void DataPipeGetter::BindAdditionalReceiver(ipc::bindings::InterfaceEndpoint receiver) {
  if (receiver.valid()) BindReceiver(receiver.release());
}

}  // namespace engine
