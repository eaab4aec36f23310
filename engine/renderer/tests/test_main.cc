// The engine's page tests. Started again with the renderer process type, the program is the
// renderer child of the pages its tests open.
#include <gtest/gtest.h>

#include "base/command_line.h"
#include "engine/main/engine_main.h"
#include "engine/main/process_types.h"
#include "engine/renderer/render_thread.h"

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  if (engine::GetProcessType(command_line) == engine::kRendererProcessType)
    return engine::RenderThreadMain(engine::ProcessMainParams(command_line));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
