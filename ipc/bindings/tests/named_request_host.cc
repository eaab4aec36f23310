#include "ipc/bindings/tests/named_request_host.h"

#include <memory>
#include <vector>

#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/tests/invitation_pipes.h"

namespace ipc::bindings::testing {
namespace {

class Sink : public EntryListSinkDefaults {
 public:
  explicit Sink(uint32_t* last) : last_(last) {}
  void SetValue(int32_t value) override { *last_ = static_cast<uint32_t>(value); }

 private:
  uint32_t* last_;
};

class Host : public NamedRequestHostDefaults {
 public:
  void set_endpoint(std::shared_ptr<Endpoint> endpoint) { endpoint_ = std::move(endpoint); }
  void Count(FrameText, uint64_t, CountCallback callback) override { std::move(callback).Run(last_); }
  void Resolve(FrameText name, uint64_t value, ResolveCallback callback) override {
    CodeOrRemote result;
    if (name == "remote") {
      PendingAssociated far;
      sinks_.push_back(std::make_unique<Sink>(&last_));
      stubs_.push_back(std::make_unique<EntryListSinkStub>(sinks_.back().get()));
      std::shared_ptr<Endpoint> near = endpoint_->NewAssociated(EntryListSinkInfo(), &far);
      near->Start(stubs_.back().get());
      ends_.push_back(std::move(near));
      MakeRemoteResult(&result, EndpointHandleValue(std::move(far)), static_cast<uint32_t>(value));
    } else if (name == "code") {
      result = std::make_unique<CodeOrRemoteVariant>();
      result->code = 7;
    }
    std::move(callback).Run(std::move(result));
  }

 private:
  std::shared_ptr<Endpoint> endpoint_;
  std::vector<std::unique_ptr<Sink>> sinks_;
  std::vector<std::unique_ptr<EntryListSinkStub>> stubs_;
  std::vector<std::shared_ptr<Endpoint>> ends_;  // destroyed first, before their stubs
  uint32_t last_ = 0;
};

}  // namespace

int RunNamedRequestHost() {
  IpcHandle pipe = 0;
  if (const int failed = AcceptInvitationPipes(1, &pipe)) return failed;
  base::Thread thread("named request host");
  if (!thread.Start()) return 5;
  std::unique_ptr<Host> host;
  std::unique_ptr<NamedRequestHostStub> stub;
  std::shared_ptr<Endpoint> endpoint;
  base::WaitableEvent closed;
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
    host = std::make_unique<Host>();
    stub = std::make_unique<NamedRequestHostStub>(host.get());
    endpoint = Endpoint::Create(pipe, NamedRequestHostInfo(), thread.task_runner());
    host->set_endpoint(endpoint);
    endpoint->set_close_handler([&closed] { closed.Signal(); });
    endpoint->Start(stub.get());
  }));
  closed.Wait();
  base::WaitableEvent done;
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
    host.reset();
    endpoint.reset();
    stub.reset();
    done.Signal();
  }));
  done.Wait();
  return 0;
}

}  // namespace ipc::bindings::testing
