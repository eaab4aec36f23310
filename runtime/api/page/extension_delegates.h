// The framework's answers to the extension layer about pages: extension hosts and every page get
// the extension observer, extension hosts also get a page object, and tabs are page objects: a
// tab id is a page object's id, looked up only among the pages of the asking extension's context.
// UI thread only.
#ifndef BRONTILE_RUNTIME_API_PAGE_EXTENSION_DELEGATES_H_
#define BRONTILE_RUNTIME_API_PAGE_EXTENSION_DELEGATES_H_

#include <memory>
#include <optional>
#include <string>

#include "engine/browser/extensions/api_client.h"

namespace engine::extensions {
class ExtensionFunctionRegistry;
}

namespace runtime {

class ExtensionHostDelegate : public engine::extensions::ExtensionHostDelegate {
 public:
  // The page's extension observer, then its page object.
  void OnExtensionHostCreated(engine::PageContents* page) override;
  // Extension hosts show no dialogs: null, after a report.
  engine::ScriptDialogManager* GetDialogManager() override;
  // Extension hosts open no tabs: the page is destroyed, after a report.
  void CreateTab(std::unique_ptr<engine::PageContents> page, int32_t disposition) override;
  void ProcessMediaAccessRequest(engine::PageContents* page, const engine::MediaStreamRequest& request,
                                 engine::MediaResponseCallback reply,
                                 const engine::extensions::Extension* extension) override;
  // Whether the extension holds the permission for the media type.
  bool CheckMediaAccessPermission(engine::FrameHost* frame, const std::string& security_origin, int32_t type,
                                  const engine::extensions::Extension* extension) override;
};

class ExtensionMessagingDelegate : public engine::extensions::MessagingDelegate {
 public:
  // {id, url, title, active: false, audible} of the page's page object.
  std::optional<base::VariantValue::Dict> MaybeGetTabInfo(engine::PageContents* page) override;
  // Only a page object whose page belongs to `context`.
  engine::PageContents* GetPageForTabId(engine::BrowserContext* context, int32_t tab_id) override;
  std::unique_ptr<engine::extensions::ExtensionMessagePort> CreateReceiverForTab(
      base::WeakReference<engine::extensions::MessageChannelDelegate> channel_delegate,
      const std::string& extension_id, uint64_t port_id, engine::PageContents* page, int32_t frame_id,
      const std::string& document_id) override;
  // No apps here: null.
  std::unique_ptr<engine::extensions::ExtensionMessagePort> CreateReceiverForApp(
      base::WeakReference<engine::extensions::MessageChannelDelegate> channel_delegate, const std::string& app_id,
      uint64_t port_id, const std::string& source_extension_id) override;
  // Never: false at once.
  void QueryIncognitoConnectability(engine::BrowserContext* context, const engine::extensions::Extension* extension,
                                    engine::PageContents* source, const std::string& url,
                                    base::BoundCallback<void(bool)> reply) override;
};

class StreamViewerPageDelegate : public engine::extensions::StreamViewerDelegate {
 public:
  // The menu goes to the page object of the frame's page. True.
  bool HandleContextMenu(engine::FrameHost* frame, const engine::ContextMenuParams& params) override;
};

class EmbeddedPageDelegate : public engine::extensions::EmbeddedPageManagerDelegate {
 public:
  // The embedded page gets its page object.
  void OnEmbeddedPageAdded(engine::PageContents* page) override;
};

class ExtensionApiClient : public engine::extensions::ExtensionsApiClient {
 public:
  ExtensionApiClient();
  ~ExtensionApiClient() override;

  // Made on the first request.
  engine::extensions::MessagingDelegate* GetMessagingDelegate() override;
  // The page's extension observer.
  void AttachPageHelpers(engine::PageContents* page) override;
  std::unique_ptr<engine::extensions::ManagementApiDelegate> CreateManagementApiDelegate() const override;
  std::unique_ptr<engine::extensions::StreamViewerDelegate> CreateStreamViewerDelegate() const override;
  std::unique_ptr<engine::extensions::EmbeddedPageManagerDelegate> CreateEmbeddedPageManagerDelegate() const override;

 private:
  std::unique_ptr<ExtensionMessagingDelegate> messaging_delegate_;
};

// The framework's extension calls, into `registry`.
void RegisterFrameworkExtensionCalls(engine::extensions::ExtensionFunctionRegistry* registry);
// Hands the browser's extension hooks what they make of this layer: the API client, the extension
// hosts' delegates and the framework's calls (SetExtensionPageLayer). At start-up.
void InstallExtensionPageLayer();
// The process's API client: the browser hooks' one, else one made on first use (the page objects'
// set-up asks for it); the framework's calls are registered on the first use.
ExtensionApiClient* EnsureExtensionApiClient();
// Lets the extension layer see a page: its observer and helpers (NotifyExtensionsOfPage).
void NotifyExtensionsOfPage(engine::PageContents* page);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_EXTENSION_DELEGATES_H_
