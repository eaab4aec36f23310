// Closing what a received network-context setup holds as raw handles.
#ifndef BRONTILE_IPC_BINDINGS_SETUP_HANDLES_H_
#define BRONTILE_IPC_BINDINGS_SETUP_HANDLES_H_

#include "ipc/bindings/records.h"
#include "ipc/core/core.h"

namespace ipc::bindings {

// Closes the raw handles a received setup holds (its receivers, the pair's receiver and the
// locations that are handles); its endpoints close with it.
inline void CloseSetupHandles(NetworkContextSetup* setup) {
  const auto close = [](IpcHandle* handle) {
    if (*handle != 0) core::Close(*handle);
    *handle = 0;
  };
  for (IpcHandle* q : {&setup->q0, &setup->q1, &setup->q2, &setup->q3}) close(q);
  if (setup->p0) close(&setup->p0->receiver);
  if (setup->locations) {
    PathSetRecord& paths = *setup->locations;
    for (LocationValue* location : {paths.k0 ? &*paths.k0 : nullptr, paths.k1 ? &*paths.k1 : nullptr, &paths.k2}) {
      if (location && !location->IsPath()) {
        IpcHandle handle = static_cast<IpcHandle>(location->handle);
        close(&handle);
        location->handle = 0;
      }
    }
  }
}

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SETUP_HANDLES_H_
