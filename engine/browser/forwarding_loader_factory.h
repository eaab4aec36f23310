// A URL-loader factory that wraps the remote of another factory and passes its calls on unchanged.
//
// The wrapper may also be bound as the receiving side of a factory pipe of its own. A request
// arriving that way keeps its trusted parameters only when that pipe was bound as trusted: trust
// comes from who holds the pipe, never from what the peer writes.
//
// Everything runs on the sequence of the task runner the wrapper was made with.
#ifndef BRONTILE_ENGINE_BROWSER_FORWARDING_LOADER_FACTORY_H_
#define BRONTILE_ENGINE_BROWSER_FORWARDING_LOADER_FACTORY_H_

#include <memory>

#include "base/task/task_runner.h"
#include "ipc/bindings/records.h"

namespace engine {

class ForwardingLoaderFactory : public ipc::bindings::LoaderFactory {
 public:
  // `remote` is the wrapped factory's pipe (0 for an unbound wrapper, which only closes what it
  // is given).
  ForwardingLoaderFactory(ipc::core::IpcHandle remote,
                          std::shared_ptr<base::SequencedTaskRunner> runner);
  ~ForwardingLoaderFactory() override;
  ForwardingLoaderFactory(const ForwardingLoaderFactory&) = delete;
  ForwardingLoaderFactory& operator=(const ForwardingLoaderFactory&) = delete;

  bool is_bound() const;

  // Sends the call to the wrapped factory when it is bound; the loader and client are closed
  // afterwards in every case when they were not sent.
  void ForwardCreateLoader(ipc::bindings::InterfaceEndpoint loader, int32_t request_id,
                           uint32_t options, ipc::bindings::UrlRequestRecord& request,
                           ipc::bindings::InterfaceEndpoint client,
                           ipc::bindings::LoaderRequestTag& tag);
  // A new wrapper over a new pipe whose receiving end went to the wrapped factory's clone method
  // (when it is bound).
  std::unique_ptr<ForwardingLoaderFactory> CloneForwardingFactory();

  // Receives create-loader and clone calls on `pipe`.
  void BindReceiver(ipc::core::IpcHandle pipe, bool trusted);

  // ipc::bindings::LoaderFactory, as the receiving side.
  void CreateLoader(ipc::bindings::InterfaceEndpoint loader, int32_t request_id, uint32_t options,
                    ipc::bindings::UrlRequestRecord request,
                    ipc::bindings::InterfaceEndpoint client,
                    ipc::bindings::LoaderRequestTag tag) override;
  void Clone(ipc::bindings::InterfaceEndpoint factory) override;

 private:
  ipc::bindings::LoaderFactoryProxy* Proxy();

  std::shared_ptr<base::SequencedTaskRunner> runner_;
  std::shared_ptr<ipc::bindings::Endpoint> remote_;
  std::unique_ptr<ipc::bindings::LoaderFactoryProxy> proxy_;
  ipc::bindings::LoaderFactoryStub stub_{this};
  std::shared_ptr<ipc::bindings::Endpoint> receiver_;
  bool trusted_receiver_ = false;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_FORWARDING_LOADER_FACTORY_H_
