// The brontile executable: one program for every role.
#include <malloc.h>

#include <cstdint>

#include "engine/renderer/render_thread.h"
#include "platform/process_arguments.h"
#include "platform/shell/desktop_entry.h"
#include "runtime/startup/process_entry.h"

int main(int argc, char** argv) {
  // Large buffers (a page message of a few MiB passes through several) come from the heap and go
  // back to it, not to the system: by default every one above 128 KiB is mapped fresh, faulted in
  // page by page and unmapped when freed, and the heap's top is handed back as soon as it frees,
  // which costs more than the copies themselves. Up to 64 MiB of free heap top is kept.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  platform::SetProcessMainArguments(argc, argv);
  // A start from the application's autostart entry says so in the environment, for this process alone.
  platform::TakeLoginStartFromEnvironment();
  // Renderer children run the engine's render thread.
  engine::InstallRenderThread();
  return runtime::RunProcessEntry(reinterpret_cast<uintptr_t>(&main));
}
