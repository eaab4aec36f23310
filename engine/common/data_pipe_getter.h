// The source of a request body's data-pipe element, served over message pipes as the
// RequestBodyStreamSource interface: each read the peer asks for hands over a data pipe's producer end,
// which the getter fills with the element's bytes, and is answered with a status (0 = success)
// and the body's size. Lives on the sequence of the runner it is given; its pipes close with it.
#ifndef BRONTILE_ENGINE_COMMON_DATA_PIPE_GETTER_H_
#define BRONTILE_ENGINE_COMMON_DATA_PIPE_GETTER_H_

#include <memory>
#include <vector>

#include "base/task/task_runner.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/core/core.h"

namespace engine {

class DataPipeGetter : public ipc::bindings::RequestBodyStreamSource {
 public:
  explicit DataPipeGetter(std::shared_ptr<base::SequencedTaskRunner> runner);
  DataPipeGetter(const DataPipeGetter&) = delete;
  DataPipeGetter& operator=(const DataPipeGetter&) = delete;
  ~DataPipeGetter() override;

  // The remote end of a new pipe whose reads come here; 0 when no pipe can be made.
  ipc::core::IpcHandle BindNewRemote();
  // Serves the receiving end `pipe` (taken over).
  void BindReceiver(ipc::core::IpcHandle pipe);

  // ipc::bindings::RequestBodyStreamSource (ReadIntoPipe is the subclass's):
  void BindAdditionalReceiver(ipc::bindings::InterfaceEndpoint receiver) override;

 protected:
  const std::shared_ptr<base::SequencedTaskRunner>& runner() const { return runner_; }

 private:
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  ipc::bindings::RequestBodyStreamSourceStub stub_{this};
  std::vector<std::shared_ptr<ipc::bindings::Endpoint>> receivers_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_DATA_PIPE_GETTER_H_
