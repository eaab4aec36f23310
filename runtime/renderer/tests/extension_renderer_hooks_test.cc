// The renderer's extension hooks: which service-worker scripts get the extension interfaces, and
// the worlds extensions are given.
#include "runtime/renderer/extension_renderer_hooks.h"

#include <gtest/gtest.h>

namespace runtime {
namespace {

TEST(ExtensionRendererHooksTest, OnlyAnExtensionsOwnBackgroundWorkerGetsTheInterfaces) {
  const std::string id(32, 'b');
  const std::string base = "brontile-add-ons://" + id + "/";
  SetRendererExtensionBackground(id, base, "/bg/worker.js");
  const struct {
    std::string scope;
    std::string script;
    bool enabled;
  } cases[] = {
      {base, base + "bg/worker.js", true},
      {base + "bg/", base + "bg/worker.js", false},           // another scope
      {base, base + "bg/other.js", false},                    // another script
      {base, base + "bg/worker.js?x=1", false},               // compared as whole texts
      {base, "https://" + id + "/bg/worker.js", false},       // not the extension scheme
      {"brontile-add-ons://" + std::string(32, 'c') + "/",    // an extension the renderer does not know
       "brontile-add-ons://" + std::string(32, 'c') + "/bg/worker.js", false},
      {base, "not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtensionApiEnabledForServiceWorkerScript(c.scope, c.script), c.enabled) << c.script;
  SetRendererExtensionBackground(id, base, "");
  EXPECT_FALSE(ExtensionApiEnabledForServiceWorkerScript(base, base + "bg/worker.js"));
}

TEST(ExtensionRendererHooksTest, WorldsAndTheDispatcher) {
  ExtensionRendererHooks hooks;
  EXPECT_EQ(hooks.GetLowestIsolatedWorldId(), 1 << 20);
  ASSERT_TRUE(hooks.dispatcher());
  EXPECT_TRUE(hooks.dispatcher()->render_thread_started());
  // Outside a render thread there is no browser to bind.
  EXPECT_EQ(hooks.dispatcher()->host(), nullptr);
}

}  // namespace
}  // namespace runtime
