/*
 * Connects the extension layer to page objects: it gives pages their observers, turns tab ids into
 * pages and opens message ports to frames. InstallExtensionPageLayer hands over factories at
 * start-up, and the API client they make publishes itself in a process-wide pointer.
 * EnsureExtensionApiClient returns that client or makes one when there is none. The client in turn
 * creates the messaging, management, viewer and embedded-page delegates.
 */
#include "runtime/api/page/extension_delegates.h"

#include "base/logging.h"
#include "engine/browser/extensions/page_observer.h"
#include "engine/browser/page_contents.h"
#include "runtime/api/page/extension_actions.h"
#include "runtime/api/page/extension_injection.h"
#include "runtime/api/page/extension_scripts.h"
#include "runtime/api/page/extension_tabs.h"
#include "runtime/api/page/extension_viewer.h"
#include "runtime/api/page/page_object.h"
#include "engine/browser/extensions/extension_function.h"
#include "runtime/browser/extensions/extension_support.h"
#include "runtime/browser/extensions/host_delegates.h"
#include "runtime/browser/isolate_environment.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

// Set by the ExtensionApiClient constructor, so the newest client wins, and cleared by the
// destructor of the client it points to. It does not own the client.
ExtensionApiClient* g_client = nullptr;

void EnsurePageObject(engine::PageContents* page) {
  v8::Isolate* isolate = GetScriptIsolate();
  // Holds the local handles made while the page object is created and releases them on return;
  // callers need no scope of their own.
  v8::HandleScope handles(isolate);
  GetOrCreatePageObject(isolate, page);
}

}  // namespace

void ExtensionHostDelegate::OnExtensionHostCreated(engine::PageContents* page) {
  ext::ExtensionPageObserver::CreateForPage(page);
  EnsurePageObject(page);
}

engine::ScriptDialogManager* ExtensionHostDelegate::GetDialogManager() {
  base::ReportNotReached();
  return nullptr;
}

void ExtensionHostDelegate::CreateTab(std::unique_ptr<engine::PageContents> page, int32_t disposition) {
  base::ReportNotReached();
  page.reset();
}

void ExtensionHostDelegate::ProcessMediaAccessRequest(engine::PageContents* page,
                                                      const engine::MediaStreamRequest& request,
                                                      engine::MediaResponseCallback reply,
                                                      const ext::Extension* extension) {
  // The reply callback is moved on, so answering the request becomes the callee's task and nothing
  // may use it here afterwards.
  ext::GrantMediaAccessForExtension(request, std::move(reply), extension);
}

bool ExtensionHostDelegate::CheckMediaAccessPermission(engine::FrameHost* frame, const std::string& security_origin,
                                                       int32_t type, const ext::Extension* extension) {
  return ext::VerifyMediaAccessPermission(type, extension);
}

std::optional<base::VariantValue::Dict> ExtensionMessagingDelegate::MaybeGetTabInfo(engine::PageContents* page) {
  PageObject* object = FindPageObjectForContents(page);
  // Without a page object there is no tab id to report, so the caller gets no tab at all rather
  // than one with a made-up id.
  if (!page || !object) return std::nullopt;
  TabRecord tab;
  tab.id = object->id();
  tab.url = page->GetLastCommittedUrl();
  tab.title = page->GetTitle();
  tab.audible = page->IsCurrentlyAudible();
  return tab.ToDictionary();
}

engine::PageContents* ExtensionMessagingDelegate::GetPageForTabId(engine::BrowserContext* context, int32_t tab_id) {
  PageObject* object = FindPageObjectById(tab_id);
  engine::PageContents* page = object ? object->page() : nullptr;
  // A tab of another session is no tab of the asking extension's.
  if (!page || !context || page->browser_context() != context) return nullptr;
  return page;
}

// Picks the frame a port opens to. Frame id -1 with no document id means the whole tab: the main
// frame with its child frames. A document id picks one frame, and a frame id given beside it must
// name that same frame. A frame id alone is looked up in the page. Null means there is no
// receiver: no page, a malformed document id, or no matching frame.
std::unique_ptr<ext::ExtensionMessagePort> ExtensionMessagingDelegate::CreateReceiverForTab(
    base::WeakReference<ext::MessageChannelDelegate> channel_delegate, const std::string& extension_id,
    uint64_t port_id, engine::PageContents* page, int32_t frame_id, const std::string& document_id) {
  if (!page) return nullptr;
  engine::FrameHost* frame = nullptr;
  bool include_child_frames = false;
  if (frame_id == -1 && document_id.empty()) {
    frame = page->main_frame();
    include_child_frames = true;
  } else if (!document_id.empty()) {
    std::optional<base::RandomToken> id = ext::DocumentIdRegistry::Parse(document_id);
    // An id that does not parse ends the search; it does not fall back to the frame id.
    if (!id) return nullptr;
    frame = ext::DocumentIdRegistry::Get()->FindFrame(*id);
    // The document must be one of this page's.
    if (frame && frame->page() != page) frame = nullptr;
    // Frame id -1 means that none was given, so there is nothing to compare. With 0 and a
    // subframe's document id, the two lookups differ and no port is made.
    if (frame && frame_id != -1 && ext::FindFrameOfPage(page, frame_id) != frame) return nullptr;
  } else {
    frame = ext::FindFrameOfPage(page, frame_id);
  }
  if (!frame) return nullptr;
  return std::make_unique<ext::ExtensionMessagePort>(std::move(channel_delegate), port_id, extension_id, frame,
                                                     include_child_frames);
}

std::unique_ptr<ext::ExtensionMessagePort> ExtensionMessagingDelegate::CreateReceiverForApp(
    base::WeakReference<ext::MessageChannelDelegate> channel_delegate, const std::string& app_id, uint64_t port_id,
    const std::string& source_extension_id) {
  return nullptr;
}

void ExtensionMessagingDelegate::QueryIncognitoConnectability(engine::BrowserContext* context,
                                                              const ext::Extension* extension,
                                                              engine::PageContents* source, const std::string& url,
                                                              base::BoundCallback<void(bool)> reply) {
  // The reply runs before this method returns, so the caller must be ready for it inside its own
  // call.
  std::move(reply).Run(false);
}

bool StreamViewerPageDelegate::HandleContextMenu(engine::FrameHost* frame, const engine::ContextMenuParams& params) {
  engine::PageContents* page = frame ? frame->page() : nullptr;
  // The page object hears it as the page's delegate.
  if (PageObject* object = page ? FindPageObjectForContents(page) : nullptr)
    static_cast<engine::PageContentsDelegate*>(object)->HandleContextMenu(frame, params);
  // True even when no page object was found, so the menu counts as handled either way.
  return true;
}

void EmbeddedPageDelegate::OnEmbeddedPageAdded(engine::PageContents* page) { EnsurePageObject(page); }

ExtensionApiClient::ExtensionApiClient() { g_client = this; }

ExtensionApiClient::~ExtensionApiClient() {
  // The messaging delegate goes first, while g_client still points at this client.
  messaging_delegate_.reset();
  // A newer client may have taken the pointer over; then it must stay as it is.
  if (g_client == this) g_client = nullptr;
}

ext::MessagingDelegate* ExtensionApiClient::GetMessagingDelegate() {
  // Kept for the client's lifetime, so callers may get the same raw pointer again but do not own
  // it.
  if (!messaging_delegate_) messaging_delegate_ = std::make_unique<ExtensionMessagingDelegate>();
  return messaging_delegate_.get();
}

void ExtensionApiClient::AttachPageHelpers(engine::PageContents* page) {
  // The page's print helper would be attached here; pages here print through their own path.
  ext::ExtensionPageObserver::CreateForPage(page);
}

std::unique_ptr<ext::ManagementApiDelegate> ExtensionApiClient::CreateManagementApiDelegate() const {
  return std::make_unique<ManagementHostDelegate>();
}

std::unique_ptr<ext::StreamViewerDelegate> ExtensionApiClient::CreateStreamViewerDelegate() const {
  return std::make_unique<StreamViewerPageDelegate>();
}

std::unique_ptr<ext::EmbeddedPageManagerDelegate> ExtensionApiClient::CreateEmbeddedPageManagerDelegate() const {
  return std::make_unique<EmbeddedPageDelegate>();
}

// Besides filling the registry, this sets the process-wide sender for viewer streams, so it has an
// effect beyond the registry passed in.
void RegisterFrameworkExtensionCalls(ext::ExtensionFunctionRegistry* registry) {
  RegisterInjectionCalls(registry);
  RegisterContentScriptCalls(registry);
  RegisterActionAndStringCalls(registry);
  RegisterTabsCalls(registry);
  SetViewerStreamSender(&SendViewerStream);
}

void InstallExtensionPageLayer() {
  ExtensionPageLayer layer;
  layer.create_page = &CreatePageContents;
  // The client made here sets g_client in its constructor, which is how EnsureExtensionApiClient
  // later finds it instead of making a second one.
  layer.create_api_client = []() -> std::unique_ptr<ext::ExtensionsApiClient> {
    return std::make_unique<ExtensionApiClient>();
  };
  layer.create_host_delegate = []() -> std::unique_ptr<ext::ExtensionHostDelegate> {
    return std::make_unique<ExtensionHostDelegate>();
  };
  layer.register_extension_calls = &RegisterFrameworkExtensionCalls;
  SetExtensionPageLayer(layer);
}

ExtensionApiClient* EnsureExtensionApiClient() {
  // The browser hooks own the process's client; without them (a process that never made them)
  // one lives for the rest of the process.
  if (!g_client) new ExtensionApiClient();
  static bool registered = false;
  if (!registered) {
    // Set before the calls are registered, so a nested request for the client during registration
    // does not register them again.
    registered = true;
    RegisterFrameworkExtensionCalls(ext::ExtensionFunctionRegistry::GetInstance());
  }
  return g_client;
}

void NotifyExtensionsOfPage(engine::PageContents* page) {
  // The client comes first, so it exists and the calls are registered by the time the page gets
  // its observer.
  EnsureExtensionApiClient();
  ext::ExtensionPageObserver::CreateForPage(page);
}

}  // namespace runtime
