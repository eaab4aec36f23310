// A network context's control interface across two real processes: the child holds the proxy of
// the browser's context, binds a loader factory through it and loads a 1 MiB file that
// `python3 -m http.server` serves on 127.0.0.1 (the bytes compared with `cmp`), then asks the
// context's host and proxy lookups.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "base/threading/thread.h"
#include "engine/browser/network_context.h"
#include "engine/browser/network_context_control.h"
#include "engine/browser/tests/child_pipe.h"
#include "engine/common/testing/test_support.h"
#include "ipc/core/core.h"
#include "net/tests/http_test_server.h"

namespace engine {
namespace {

TEST(NetworkContextControlTest, ChildBindsAFactoryThroughTheBrowsersContextAndLoadsAWholeFile) {
  testing::EnsureIpcCoreForTests();
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::filesystem::path root = dir.GetPath().Append("www").value();
  std::filesystem::create_directories(root);
  {
    std::ofstream file(root / "big.bin", std::ios::binary);
    for (int i = 0; i < (1 << 20); ++i) file.put(static_cast<char>((i * 131 + i / 977) & 0xFF));
  }
  const int port = net::testing::FreeLocalPort();
  net::testing::LoggedServer server({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                                     "--directory", root.string()},
                                    dir.GetPath().Append("server.log").value(), port);
  ASSERT_TRUE(server.up());

  base::Thread thread("browser");
  ASSERT_TRUE(thread.Start());
  std::unique_ptr<NetworkContext> context;
  const std::string out = dir.GetPath().Append("received.bin").value();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
  base::Process child;
  const ipc::core::IpcHandle pipe = testing::LaunchChildWithPipe(
      {NETWORK_CONTEXT_CONTROL_CHILD_PATH, "--url=" + url, "--host=127.0.0.1", "--port=" + std::to_string(port),
       "--out=" + out},
      &child);
  ASSERT_NE(pipe, 0u);
  ASSERT_TRUE(child.IsValid());
  testing::RunOnThread(thread, [&] {
    context = std::make_unique<NetworkContext>(NetworkContextParams{});
    // The child's pipe: its factories serve process 5, untrusted.
    context->BindControlReceiver(pipe, FactoryPipeHolder{5, false});
  });
  int code = -1;
  ASSERT_TRUE(child.WaitForExit(&code));
  EXPECT_EQ(code, 0) << "10: the load failed, 11: the host lookup, 12: the proxy lookup";
  base::Process cmp = base::LaunchProcess({"cmp", (root / "big.bin").string(), out}, base::LaunchOptions());
  int same = -1;
  ASSERT_TRUE(cmp.WaitForExit(&same));
  EXPECT_EQ(same, 0);
  EXPECT_EQ(std::filesystem::file_size(out), 1u << 20);
  testing::RunOnThread(thread, [&] {
    EXPECT_TRUE(context->has_control_receiver());
    context.reset();
  });
}

}  // namespace
}  // namespace engine
