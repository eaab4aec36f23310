// The framework's answers to the extension runtime and management interfaces, and the process's
// extension client with its interface providers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/browser/extensions/api_delegates.h"
#include "engine/browser/extensions/api_provider.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "engine/common/page_url.h"
#include "runtime/browser/extensions/extension_support.h"
#include "runtime/browser/extensions/host_delegates.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;
using ::testing::HasSubstr;

// Parses a minimal manifest from text, with extra members spliced in behind the version. A leading
// comma is added for them, so pass "app": {...} without one; an empty string adds nothing and the
// text stays valid JSON.
std::shared_ptr<const ext::Extension> MakeExtension(const std::string& path, const std::string& members = "") {
  std::string error;
  std::optional<base::VariantValue::Dict> manifest = ext::ParseManifestText(
      R"({"manifest_version": 3, "name": "n", "version": "1")" + (members.empty() ? "" : ", " + members) + "}", &error);
  EXPECT_TRUE(manifest) << error;
  std::shared_ptr<const ext::Extension> extension =
      ext::Extension::Create(base::FilePath(path), ext::kUnpackedLocation, std::move(*manifest), 0, &error);
  EXPECT_TRUE(extension) << error;
  return extension;
}

// Uses one plain extension and one with an app launch entry, because several answers differ
// between the two. No message loop exists here, so every callback that is checked must have run
// inside the call that took it.
TEST(ManagementHostDelegateTest, IconsLaunchesPromptsAndUpdates) {
  ManagementHostDelegate delegate;
  std::shared_ptr<const ext::Extension> extension = MakeExtension("/ext/icons");
  // The arguments end up in the path as size and then match, here "/48/1"; the gray variant
  // differs by its query alone.
  const std::string colour = delegate.GetIconUrl(*extension, 48, 1, false);
  const std::string gray = delegate.GetIconUrl(*extension, 48, 1, true);
  EXPECT_EQ(colour, "brontile://extension-icon/" + extension->id() + "/48/1");
  EXPECT_EQ(gray, colour + "?grayscale=true");
  EXPECT_TRUE(engine::PageUrl::Parse(gray));
  // Size and match are part of the URL, so icons of different sizes do not share one address.
  EXPECT_NE(delegate.GetIconUrl(*extension, 16, 0, false), colour);

  // A launch is counted and reports success; nothing opens.
  const size_t launches = ext::GetAppLaunchRecords().size();
  std::shared_ptr<const ext::Extension> app =
      MakeExtension("/ext/app", R"("app": {"launch": {"local_path": "index.html"}})");
  EXPECT_TRUE(delegate.LaunchAppFunctionDelegate(*app, 3));
  ASSERT_EQ(ext::GetAppLaunchRecords().size(), launches + 1);
  EXPECT_EQ(ext::GetAppLaunchRecords().back().source, kExtensionApiLaunchSource);
  EXPECT_EQ(ext::GetAppLaunchRecords().back().kind, ext::kKindPackagedApp);
  // The launch path is appended to the base URL as it stands. An extension without a launch entry
  // gets an empty string, and so does the update URL of one whose manifest names none.
  EXPECT_EQ(delegate.GetFullLaunchUrl(*app), app->base_url() + "index.html");
  EXPECT_EQ(delegate.GetFullLaunchUrl(*extension), "");
  EXPECT_EQ(delegate.GetEffectiveUpdateUrl(*app), "");

  // An enable request that would need a prompt is refused at once, never left waiting.
  std::optional<ext::EnablePromptResult> answer;
  // The prompt object comes back even though the refusal was already delivered during the call.
  // The callback writes through a raw pointer, so the optional must outlive the prompt.
  std::unique_ptr<ext::EnablePrompt> prompt = delegate.SetEnabledFunctionDelegate(
      extension->id(), true, true,
      base::BindOnce([](std::optional<ext::EnablePromptResult>* answer, ext::EnablePromptResult result) { *answer = result; },
                     &answer));
  EXPECT_TRUE(prompt);
  EXPECT_EQ(answer, ext::EnablePromptResult::kRefused);
  EXPECT_TRUE(delegate.UninstallFunctionDelegate(extension->id(), true));
}

TEST(RuntimeHostDelegateTest, UpdateChecksRestartsAndPlatform) {
  RuntimeHostDelegate delegate(nullptr);
  // Starts empty so that a callback that was never run differs from one that brought a status.
  std::optional<ext::UpdateCheckStatus> status;
  // The false return and the callback are separate answers: no check is started, yet the caller
  // still gets its result before the call returns.
  EXPECT_FALSE(delegate.CheckForUpdates(
      "id", base::BindOnce([](std::optional<ext::UpdateCheckStatus>* status,
                              ext::UpdateCheckResult result) { *status = result.status; },
                           &status)));
  EXPECT_EQ(status, ext::UpdateCheckStatus::kNoUpdate) << "the caller hears that there is nothing new";

  // One string starts filled and the other empty; both must end as the same message, so it
  // replaces the old content and is not appended to it.
  std::string first = "untouched", second;
  EXPECT_FALSE(delegate.RestartDevice(&first));
  EXPECT_FALSE(delegate.RestartDevice(&second));
  EXPECT_EQ(first, kRestartRefusedMessage);
  EXPECT_EQ(second, first);
  EXPECT_THAT(first, HasSubstr("Brontile"));

  ext::PlatformInfo info;
  ASSERT_TRUE(delegate.GetPlatformInfo(&info));
  // The same number as the "linux" rows in the table below. The processor depends on the machine
  // that runs the test, so those two fields are checked just for being set.
  EXPECT_EQ(info.os, 5);
  EXPECT_NE(info.arch, 0);
  EXPECT_NE(info.second_arch, 0);

  // The two processor fields use separate numberings: "x86-64" is 4 as the first and 3 as the
  // second, "x86-32" is 3 and then 2. The failing rows show that fields are filled in order up to
  // the first unknown name: "linux" with "mips" leaves {5, 0, 0}, and "arm64", known as the first
  // but not as the second, leaves {5, 2, 0}.
  const struct {
    const char* os;
    const char* arch;
    const char* second;
    bool filled;
    ext::PlatformInfo info;
  } cases[] = {
      {"mac", "arm", "arm", true, {1, 1, 1}},       {"win", "x86-32", "x86-32", true, {2, 3, 2}},
      {"android", "arm64", "x86-64", true, {6, 2, 3}}, {"linux", "x86-64", "x86-64", true, {5, 4, 3}},
      {"plan9", "x86-64", "x86-64", false, {0, 0, 0}}, {"linux", "mips", "x86-64", false, {5, 0, 0}},
      {"linux", "arm64", "arm64", false, {5, 2, 0}},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so the zeros expected after a failure are defaults and not leftovers
    // from the row before.
    ext::PlatformInfo filled;
    EXPECT_EQ(FillPlatformInfo(c.os, c.arch, c.second, &filled), c.filled) << c.os << " " << c.arch;
    EXPECT_EQ(filled, c.info) << c.os << " " << c.arch << " " << c.second;
  }
}

TEST(ExtensionSupportTest, ProvidersInOrderWithTheirTables) {
  ExtensionSupport support;
  // Fatal on a mismatch, because the lines below index into the list.
  ASSERT_EQ(support.api_providers().size(), 2u);
  // The engine's core provider first, then the framework's.
  EXPECT_TRUE(support.api_providers()[0]->IsApiSchemaGenerated("runtime"));
  EXPECT_FALSE(support.api_providers()[0]->IsApiSchemaGenerated("tabs"));
  // The support object asks across its providers: the first does not know "tabs", yet the combined
  // answer is yes.
  EXPECT_TRUE(support.IsApiSchemaGenerated("tabs"));
  EXPECT_THAT(std::string(support.GetApiSchema("tabs")), HasSubstr("sendMessage"));
  EXPECT_FALSE(support.IsApiSchemaGenerated("bookmarks"));
  ext::PermissionsRegistry permissions;
  // Filled by the framework's provider alone, so the count does not include the core provider's
  // permissions.
  support.api_providers()[1]->RegisterPermissions(&permissions);
  EXPECT_EQ(permissions.size(), 6u);
  EXPECT_TRUE(permissions.Find("viewerPrivate"));
  EXPECT_EQ(support.GetProductName(), "Brontile");
  EXPECT_EQ(support.store_base_url(), "https://add-ons.invalid/");
  EXPECT_EQ(support.store_update_url(), "https://add-ons.invalid/update");

  std::vector<std::string> allowlist = {"a", "b"};
  support.SetScriptingAllowlist(allowlist);
  // Passing the current list back in must leave it whole, whatever form the getter returns it in.
  support.SetScriptingAllowlist(support.GetScriptingAllowlist());
  EXPECT_EQ(support.GetScriptingAllowlist(), allowlist);
}

}  // namespace
}  // namespace runtime
