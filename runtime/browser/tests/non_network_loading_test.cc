// The answers about the extension scheme and the internal pages, and the guarded loader factory
// over the process security policy and the browser's loaders.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/task/message_loop.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/extension_registry.h"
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

// Calls the browser hooks, the security policy and the guarded factory directly, without a network
// service or a running page, and compares their answers with tables. The hooks take a URL apart
// and then consult records that belong to a browser context: the map of extension processes, or
// the registry of enabled extensions. The guarded factory instead asks the process-wide policy by
// process number and passes a URL on to the registered loader if it is granted. Because that
// policy and the loader registry are shared by the whole process, the loading test uses a scheme
// and a process number of its own.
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

// Suitability works both ways: an extension page needs a process that hosts an extension, and such
// a process takes nothing else. A string that is no URL counts as an ordinary page, so it suits a
// plain process and not an extension one.
TEST(NonNetworkLoadingTest, ExtensionUrlsNeedAnExtensionProcess) {
  engine::testing::EnsureIpcCoreForTests();
  base::MessageLoop loop;
  BrowserHooks hooks;
  engine::BrowserContext context;
  ipc::core::IpcHandle renderer_end = 0;
  // No process is started. The renderer's end of the pipe is handed to the test, which closes it
  // at the end.
  std::unique_ptr<engine::RendererHost> host = engine::RendererHost::CreateInProcess(&renderer_end);
  ASSERT_TRUE(host);
  // The hooks find the process map through the host's context, so without this the Insert calls
  // below would have no effect on the answers.
  host->set_browser_context(&context);
  const int32_t id = host->id();
  const std::string extension_url = std::string(kExtensionScheme) + "://abcdefghijklmnop/page.html";
  engine::ExtensionProcessMap* processes = engine::ExtensionProcessMap::Get(&context);

  const struct {
    const char* hosted;  // the extension the process hosts, null for none
    std::string url;
    bool suitable;
  } cases[] = {
      {nullptr, extension_url, false},
      {nullptr, "https://a.test/", true},
      {nullptr, "not a url", true},
      {"abcdefghijklmnop", extension_url, true},
      // Any extension makes the process an extension process, for other extensions' pages too.
      {"ponmlkjihgfedcba", extension_url, true},
      {"abcdefghijklmnop", "https://a.test/", false},
      {"abcdefghijklmnop", "not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hosted ? c.hosted : "none") + " " + c.url);
    // Empties the process before each row; otherwise the extension of an earlier row would make
    // the later ones extension processes.
    processes->RemoveAllFromProcess(id);
    if (c.hosted) processes->Insert(c.hosted, id);
    EXPECT_EQ(hooks.IsSuitableProcessForUrl(host.get(), c.url), c.suitable);
  }

  // A process's extensions go together, and only its own.
  processes->Insert("abcdefghijklmnop", id);
  processes->Insert("ponmlkjihgfedcba", id);
  // The neighbouring process shares an extension with this one, which shows that the removal goes
  // by process and not by extension.
  processes->Insert("abcdefghijklmnop", id + 1);
  EXPECT_EQ(processes->GetExtensionsInProcess(id).size(), 2u);
  // The removal reports how many entries went: the two of this process, with the third left for
  // its neighbour.
  EXPECT_EQ(processes->RemoveAllFromProcess(id), 2u);
  EXPECT_FALSE(processes->Contains(id));
  EXPECT_TRUE(processes->Contains("abcdefghijklmnop", id + 1));
  EXPECT_TRUE(hooks.IsSuitableProcessForUrl(host.get(), "https://a.test/"));
  // The map is the context's: a host of another context does not see it.
  host->set_browser_context(nullptr);
  // The entry exists in the first context's map, where the table above would make a web page
  // unsuitable. The host no longer points to that context, so the page is suitable again.
  processes->Insert("abcdefghijklmnop", id);
  EXPECT_TRUE(hooks.IsSuitableProcessForUrl(host.get(), "https://a.test/"));
  ipc::core::Close(renderer_end);
}

// Asks first without a registry and without a context, where the answer must be no, and then with
// one enabled extension.
TEST(NonNetworkLoadingTest, OnlyEnabledExtensionsUseAProcessPerSite) {
  BrowserHooks hooks;
  engine::BrowserContext context;
  const std::string extension_url = std::string(kExtensionScheme) + "://abcdefghijklmnop/page.html";
  // No extension support in the context: no registry to ask.
  EXPECT_FALSE(hooks.UsesProcessPerSite(&context, extension_url));
  EXPECT_FALSE(hooks.UsesProcessPerSite(nullptr, extension_url));
  // From here on the context has a registry. The https row below has the enabled id as its host
  // and is still refused, so the scheme counts as well as the id.
  engine::ExtensionRegistry::CreateForContext(&context)->AddEnabled("abcdefghijklmnop");
  const struct {
    std::string url;
    bool per_site;
  } cases[] = {
      {extension_url, true},
      {std::string(kExtensionScheme) + "://ponmlkjihgfedcba/page.html", false},
      {"https://abcdefghijklmnop/page.html", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hooks.UsesProcessPerSite(&context, c.url), c.per_site) << c.url;
}

// Records every URL it is asked to load.
class RecordingLoader : public engine::UrlLoader {
 public:
  // The list is borrowed; the loader writes to it and does not own it.
  explicit RecordingLoader(std::vector<std::string>* loads) : loads_(loads) {}
  engine::UrlLoadResult Load(const engine::PageUrl& url) override {
    loads_->push_back(url.spec());
    return {0, "loaded"};
  }

 private:
  std::vector<std::string>* loads_;
};

// Starts from a process with no grants and widens them step by step. The list of loads is the
// proof that a refusal happens before the loader is reached.
TEST(NonNetworkLoadingTest, TheGuardedFactoryRefusesWhatThePolicyRefusesBeforeAnyLoader) {
  std::vector<std::string> loads;
  engine::UrlLoaderRegistry::Get()->Register("guarded-test", std::make_unique<RecordingLoader>(&loads));
  engine::ProcessSecurityPolicy* policy = engine::ProcessSecurityPolicy::GetInstance();
  // Just a number to the policy: no renderer host has to exist for it.
  constexpr int32_t kProcess = 9001;
  auto factory = base::MakeRefCounted<GuardedLoaderFactory>(kProcess);

  // A process without grants is refused, and a string that cannot be parsed gets the same error as
  // a forbidden URL.
  EXPECT_EQ(factory->Load("guarded-test://host/a").error, net::kErrAccessDenied);
  EXPECT_EQ(factory->Load("no url").error, net::kErrAccessDenied);
  EXPECT_TRUE(loads.empty());

  // An origin grant opens that origin only; a scheme grant all of the scheme; for that process only.
  policy->GrantRequestOrigin(kProcess, "guarded-test://host");
  EXPECT_EQ(factory->Load("guarded-test://host/a").body, "loaded");
  EXPECT_EQ(factory->Load("guarded-test://other/a").error, net::kErrAccessDenied);
  // The second factory asks for the very URL that was just loaded, so the process number is the
  // one thing that differs.
  EXPECT_EQ(base::MakeRefCounted<GuardedLoaderFactory>(kProcess + 1)->Load("guarded-test://host/a").error,
            net::kErrAccessDenied);
  policy->GrantRequestScheme(kProcess, "guarded-test");
  EXPECT_EQ(factory->Load("guarded-test://other/a").body, "loaded");
  // Five loads were tried after the grants and before this line's count, two of which were let
  // through: host/a by the origin grant and other/a by the scheme grant.
  EXPECT_EQ(loads.size(), 2u);
}

// The first factory for a scheme wins. The return value tells the caller whether its factory was
// taken, and the comparison by pointer shows that the refused one replaced nothing.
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
