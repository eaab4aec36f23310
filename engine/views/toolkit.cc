/*
 * Publishes the most recently constructed process object and delegate through global pointers that
 * their constructors set and their destructors clear.
 */
#include "engine/views/toolkit.h"

namespace views {
namespace {
ToolkitProcess* g_process = nullptr;
ToolkitDelegate* g_delegate = nullptr;
}  // namespace

ToolkitProcess::ToolkitProcess() { g_process = this; }

ToolkitProcess::~ToolkitProcess() {
  // An older object's destruction must not unpublish a newer one.
  if (g_process == this) g_process = nullptr;
}

ToolkitProcess* ToolkitProcess::Get() { return g_process; }

int32_t DefaultFontSizeDelta() { return 0; }

ToolkitDelegate::ToolkitDelegate() { g_delegate = this; }

ToolkitDelegate::~ToolkitDelegate() {
  if (g_delegate == this) g_delegate = nullptr;
}

ToolkitDelegate* ToolkitDelegate::Get() { return g_delegate; }

}  // namespace views
