// The brontile executable: one program for every role.
#include <cstdint>

#include "engine/renderer/render_thread.h"
#include "platform/process_arguments.h"
#include "runtime/startup/process_entry.h"

int main(int argc, char** argv) {
  platform::SetProcessMainArguments(argc, argv);
  // Renderer children run the engine's render thread.
  engine::InstallRenderThread();
  return runtime::RunProcessEntry(reinterpret_cast<uintptr_t>(&main));
}
