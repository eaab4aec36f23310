// URL loads across a pipe. One side serves an engine factory on a factory pipe
// (`BindUrlLoaderFactory`): each create-loader call it receives becomes `CreateLoader` of the
// factory, whose client's reports go back through the call's loader-client pipe (the body through
// a data pipe) and whose loader is steered through the call's loader pipe. The other side holds a
// factory whose loads go through such a pipe (`CreateRemoteUrlLoaderFactory`) and turns the
// loader-client messages back into `UrlLoaderClient` calls.
//
// Both sides run on the sequence that made them. A client that closes its pipe (or the body's
// consumer) ends the served load: its loader is disconnected and its client goes away, so the
// load's writes stop.
#ifndef BRONTILE_ENGINE_BROWSER_URL_LOADER_FACTORY_PIPE_H_
#define BRONTILE_ENGINE_BROWSER_URL_LOADER_FACTORY_PIPE_H_

#include <cstdint>
#include <memory>

#include "base/memory/ref_counted.h"
#include "engine/browser/network_context.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
struct LoaderFactoryParams;
}

namespace engine {

// The engine parameters of a factory made from a received record. Trust comes from who holds the
// pipe, never from what the peer writes: the process is the holder's, and the record's two trust
// flags (B0: trusted with requests naming their own initiator, B1: may skip cross-site read
// checks) and its web-security flag (B2) count only on a trusted holder's pipe, where they may
// lower what the holder grants but never raise it. The record's first value is not read; a
// header client stays in one process, so none is set.
LoaderFactoryParams LoaderFactoryParamsFromRecord(const ipc::bindings::LoaderFactoryParams& record,
                                                  const FactoryPipeHolder& holder);

// Serves one factory pipe; destroying it closes the pipe and ends the loads it serves.
class UrlLoaderFactoryReceiver {
 public:
  virtual ~UrlLoaderFactoryReceiver() = default;
  // Loads started and not yet ended.
  virtual size_t active_loads() const = 0;
};

// Takes over `pipe`.
std::unique_ptr<UrlLoaderFactoryReceiver> BindUrlLoaderFactory(ipc::core::IpcHandle pipe,
                                                               base::RefPtr<UrlLoaderFactory> factory);

// Takes over `pipe`. A request the pipe cannot carry (a streamed body), or a factory pipe that is
// gone, completes the load with net::kErrFailed.
//
// Header clients stay in one process: a load started with kUrlLoadOptionHeaderClient through a
// remote factory completes at once with net::kErrNotImplemented (and logs
// kHeaderClientAcrossPipeMessage), and a served pipe refuses the option likewise. The pipe carries
// no header-client calls, and the serving side's header client keys its requests by ids of its
// own that a peer must not pick. The remote factory offers no header client
// (`CloneWithHeaderClient` gives null), so a factory in front of it stays out of header-client mode.
inline constexpr char kHeaderClientAcrossPipeMessage[] = "A load's header client cannot be used across a factory pipe";
base::RefPtr<UrlLoaderFactory> CreateRemoteUrlLoaderFactory(ipc::core::IpcHandle pipe);

// Asks the far side of a factory made by CreateRemoteUrlLoaderFactory to serve `pipe` (another
// end of the same factory) too. Takes over `pipe`; false, and `pipe` closed, for another factory.
bool CloneRemoteUrlLoaderFactoryOnto(UrlLoaderFactory* factory, ipc::core::IpcHandle pipe);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_URL_LOADER_FACTORY_PIPE_H_
