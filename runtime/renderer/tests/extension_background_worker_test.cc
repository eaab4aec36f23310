// An extension's background worker in a real render frame of the engine's page harness: the
// browser's start request runs it, it is in the renderer's registry while it runs, its context
// gets the extension's interface, and it leaves the registry when it stops or its document goes.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "engine/browser/extensions/api_client.h"
#include "engine/common/channel_message.h"
#include "engine/common/testing/test_support.h"
#include "engine/renderer/testing/page_harness.h"
#include "net/base/net_errors.h"
#include "runtime/renderer/extension_renderer_hooks.h"
#include "runtime/renderer/renderer_client_common.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

// The files of one extension, by path.
class FilesFactory : public engine::UrlLoaderFactory {
 public:
  explicit FilesFactory(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  void CreateLoader(engine::PendingUrlLoaderReceiver, const engine::UrlLoadStart&, engine::ResourceRequest request,
                    engine::UrlLoaderClientRemote client) override {
    auto found = files_.find(request.url.path());
    engine::AnswerWithWholeBody(std::move(client),
                                found == files_.end() ? engine::UrlLoadResult{net::kErrFileNotFound, {}}
                                                      : engine::UrlLoadResult{net::kOk, found->second},
                                "text/html");
  }

 private:
  ~FilesFactory() override = default;
  const std::map<std::string, std::string> files_;
};

class ExtensionBackgroundWorkerTest : public ::testing::Test {
 protected:
  ExtensionBackgroundWorkerTest() {
    harness_.on_frame_created = [this](engine::RenderFrame* frame) { hooks_.dispatcher()->OnFrameCreated(frame); };
    auto factory = base::MakeRefCounted<FilesFactory>(std::map<std::string, std::string>{
        {std::string("/") + ext::kBackgroundHostPath, "<!DOCTYPE html>"},
        {"/other.html", "<title>other</title>"},
        {"/bg/worker.js",
         "console.log(['worker', typeof addOns, addOns.id === '" + id_ + "', addOns.getURL('/x')].join(' '));"}});
    harness_.add_loader_factories = [factory](engine::LoaderFactoryMap* factories) {
      engine::InsertLoaderFactoryIfAbsent(factories, kExtensionScheme, factory);
    };
  }
  ~ExtensionBackgroundWorkerTest() override {
    harness_.OnBrowser([&] { remote_.Reset(); });
  }

  void Load(const std::string& url) {
    harness_.LoadUrl(url);
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url));
    harness_.OnBrowser([&] {
      remote_ = harness_.page()->main_frame()->BindRendererInterface(ext::kExtensionFrameInterface);
    });
  }
  // The renderer's answer to a start or stop request; none when it gave none.
  std::optional<bool> Ask(uint32_t method, engine::PayloadWriter payload) {
    std::optional<std::string> reply;
    harness_.OnBrowser([&] {
      remote_.Call(method, std::move(payload),
                   base::BindOnce([](std::optional<std::string>* out, std::string bytes) { *out = std::move(bytes); },
                                  &reply));
    });
    if (!engine::testing::RunUntil([&] {
          bool done = false;
          harness_.OnBrowser([&] { done = reply.has_value(); });
          return done;
        }))
      return std::nullopt;
    engine::PayloadReader reader(*reply);
    bool answer = false;
    if (!reader.Bool(&answer) || !reader.AtEnd()) return std::nullopt;
    return answer;
  }
  std::optional<bool> Start(const std::string& id, const std::string& script) {
    return Ask(ext::kStartBackgroundWorkerMethod, std::move(engine::PayloadWriter().String(id).String(script)));
  }
  bool Logged(const std::string& suffix) {
    return engine::testing::RunUntil([&] {
      for (const std::string& line : harness_.browser_log().lines())
        if (line.ends_with(suffix)) return true;
      return false;
    });
  }

  const std::string id_ = std::string(32, 'e');
  const std::string base_ = std::string(kExtensionScheme) + "://" + id_ + "/";
  ExtensionRendererHooks hooks_;
  engine::testing::PageHarness harness_;
  engine::ChannelRemote remote_;
};

TEST_F(ExtensionBackgroundWorkerTest, AWorkerIsInTheRegistryWhileItRuns) {
  Load(base_ + ext::kBackgroundHostPath);
  EXPECT_FALSE(GetRendererExtensionBackground(id_));
  EXPECT_EQ(Start(id_, "/bg/worker.js"), true);
  // Its context asked the registry and got the extension's interface.
  ASSERT_TRUE(Logged("worker object true " + base_ + "x"));
  EXPECT_EQ(GetRendererExtensionBackground(id_), "bg/worker.js");
  EXPECT_TRUE(ExtensionApiEnabledForServiceWorkerScript(base_, base_ + "bg/worker.js"));

  // Stopping it takes it out; a second stop finds none.
  EXPECT_EQ(Ask(ext::kStopBackgroundWorkerMethod, std::move(engine::PayloadWriter().String(id_))), true);
  EXPECT_FALSE(GetRendererExtensionBackground(id_));
  EXPECT_FALSE(ExtensionApiEnabledForServiceWorkerScript(base_, base_ + "bg/worker.js"));
  EXPECT_EQ(Ask(ext::kStopBackgroundWorkerMethod, std::move(engine::PayloadWriter().String(id_))), false);

  // Started again, it goes with its document.
  EXPECT_EQ(Start(id_, "bg/worker.js"), true);
  EXPECT_EQ(GetRendererExtensionBackground(id_), "bg/worker.js");
  Load(base_ + "other.html");
  EXPECT_FALSE(GetRendererExtensionBackground(id_));
}

TEST_F(ExtensionBackgroundWorkerTest, OnlyTheExtensionsBackgroundDocumentRunsIt) {
  // Another extension's id, a script it cannot have, an empty script: nothing runs.
  Load(base_ + ext::kBackgroundHostPath);
  EXPECT_EQ(Start(std::string(32, 'f'), "bg/worker.js"), false);
  EXPECT_EQ(Start(id_, "missing.js"), false);
  ASSERT_TRUE(Logged("Failed to load the background script \"" + base_ + "missing.js\" (error -6)"));
  EXPECT_EQ(Start(id_, ""), false);
  EXPECT_FALSE(GetRendererExtensionBackground(id_));
  // Another page of the extension.
  Load(base_ + "other.html");
  EXPECT_EQ(Start(id_, "bg/worker.js"), false);
  EXPECT_FALSE(GetRendererExtensionBackground(std::string(32, 'f')));
  EXPECT_FALSE(GetRendererExtensionBackground(id_));
}

}  // namespace
}  // namespace runtime
