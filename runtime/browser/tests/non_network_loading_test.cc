// The answers about the extension scheme and the internal pages, and the guarded loader factory
// over the process security policy and the browser's loaders.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/task/message_loop.h"
#include "engine/browser/process_security_policy.h"
#include "engine/browser/renderer_host.h"
#include "engine/browser/url_loader.h"
#include "engine/common/testing/test_support.h"
#include "net/base/net_errors.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/guarded_loader_factory.h"
#include "runtime/renderer/renderer_client_common.h"

namespace runtime {
namespace {

TEST(NonNetworkLoadingTest, FirstPartySchemesAtTopLevel) {
  BrowserHooks hooks;
  const struct {
    std::string scheme;
    bool secure;
    bool first_party;
  } cases[] = {
      {kInternalPagesScheme, true, true},  {kInternalPagesScheme, false, false},
      {kExtensionScheme, true, true},      {kExtensionScheme, false, true},
      {"https", true, false},              {std::string(kExtensionScheme) + "x", true, false},
      {std::string(kInternalPagesScheme).substr(1), true, false}, {"", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hooks.IsFirstPartySchemeAtTopLevel(c.scheme, c.secure), c.first_party) << c.scheme << " " << c.secure;
}

TEST(NonNetworkLoadingTest, ExtensionUrlsNeedAnExtensionProcess) {
  engine::testing::EnsureIpcCoreForTests();
  base::MessageLoop loop;
  BrowserHooks hooks;
  ipc::core::IpcHandle renderer_end = 0;
  std::unique_ptr<engine::RendererHost> host = engine::RendererHost::CreateInProcess(&renderer_end);
  ASSERT_TRUE(host);
  const std::string extension_url = std::string(kExtensionScheme) + "://abcdefghijklmnop/page.html";
  // No process hosts an extension here: extension URLs suit none, everything else suits any.
  EXPECT_FALSE(hooks.IsSuitableProcessForUrl(host.get(), extension_url));
  EXPECT_TRUE(hooks.IsSuitableProcessForUrl(host.get(), "https://a.test/"));
  EXPECT_TRUE(hooks.IsSuitableProcessForUrl(host.get(), "not a url"));
  EXPECT_FALSE(hooks.UsesProcessPerSite(nullptr, extension_url));
  EXPECT_FALSE(hooks.UsesProcessPerSite(nullptr, "https://a.test/"));
  ipc::core::Close(renderer_end);
}

// Records every URL it is asked to load.
class RecordingLoader : public engine::UrlLoader {
 public:
  explicit RecordingLoader(std::vector<std::string>* loads) : loads_(loads) {}
  engine::UrlLoadResult Load(const engine::PageUrl& url) override {
    loads_->push_back(url.spec());
    return {0, "loaded"};
  }

 private:
  std::vector<std::string>* loads_;
};

TEST(NonNetworkLoadingTest, TheGuardedFactoryRefusesWhatThePolicyRefusesBeforeAnyLoader) {
  std::vector<std::string> loads;
  engine::UrlLoaderRegistry::Get()->Register("guarded-test", std::make_unique<RecordingLoader>(&loads));
  engine::ProcessSecurityPolicy* policy = engine::ProcessSecurityPolicy::GetInstance();
  constexpr int32_t kProcess = 9001;
  auto factory = base::MakeRefCounted<GuardedLoaderFactory>(kProcess);

  EXPECT_EQ(factory->Load("guarded-test://host/a").error, net::kErrAccessDenied);
  EXPECT_EQ(factory->Load("no url").error, net::kErrAccessDenied);
  EXPECT_TRUE(loads.empty());

  // An origin grant opens that origin only; a scheme grant all of the scheme; for that process only.
  policy->GrantRequestOrigin(kProcess, "guarded-test://host");
  EXPECT_EQ(factory->Load("guarded-test://host/a").body, "loaded");
  EXPECT_EQ(factory->Load("guarded-test://other/a").error, net::kErrAccessDenied);
  EXPECT_EQ(base::MakeRefCounted<GuardedLoaderFactory>(kProcess + 1)->Load("guarded-test://host/a").error,
            net::kErrAccessDenied);
  policy->GrantRequestScheme(kProcess, "guarded-test");
  EXPECT_EQ(factory->Load("guarded-test://other/a").body, "loaded");
  EXPECT_EQ(loads.size(), 2u);
}

TEST(NonNetworkLoadingTest, AnInsertKeepsAFactoryAlreadyThere) {
  engine::LoaderFactoryMap factories;
  auto application = base::MakeRefCounted<GuardedLoaderFactory>(1);
  EXPECT_TRUE(engine::InsertLoaderFactoryIfAbsent(&factories, kExtensionScheme, application));
  EXPECT_FALSE(engine::InsertLoaderFactoryIfAbsent(&factories, kExtensionScheme,
                                                   base::MakeRefCounted<GuardedLoaderFactory>(2)));
  EXPECT_EQ(factories.at(kExtensionScheme), application);
}

}  // namespace
}  // namespace runtime
