// Confines a renderer process that runs pages without the script runtime: it can no longer gain
// rights (no-new-privileges) and a seccomp filter refuses, with EPERM, the system calls a page's
// renderer never needs (mounts, modules, reboots, clock changes, kernel keyrings, BPF, performance
// counters, other processes' memory and tracing). /proc then shows the process as filtered, which
// is what the application's process metrics read as sandboxed.
#ifndef BRONTILE_RUNTIME_RENDERER_PROCESS_CONFINEMENT_H_
#define BRONTILE_RUNTIME_RENDERER_PROCESS_CONFINEMENT_H_

namespace runtime {

// For the calling process and every thread it starts later; false (and the process unchanged but
// for no-new-privileges) when the system refuses the filter.
bool ConfineRendererProcess();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_PROCESS_CONFINEMENT_H_
