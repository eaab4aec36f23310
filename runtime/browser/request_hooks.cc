// BrowserHooks: window opening, URLs handed to the desktop's handlers and the loader-factory
// parameters of frames.
#include <cctype>
#include <optional>
#include <string>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/browser/controller_window.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/network_context.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/process_security_policy.h"
#include "engine/common/page_url.h"
#include "platform/external_open.h"
#include "platform/shell/app_shell.h"
#include "platform/window/window_model.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/browser_process_core.h"
#include "runtime/browser/extensions/extension_type_map.h"
#include "runtime/browser/extensions/viewer_streams.h"
#include "runtime/browser/net/protocol_registry.h"
#include "runtime/browser/net/process_network_context_holder.h"
#include "runtime/browser/net/session_network_service.h"
#include "runtime/browser/permission_manager.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/web_preferences.h"

namespace runtime {
namespace {

// The URL as an external handler may get it: bytes outside printable ASCII, and the characters
// a handler's own command line could read as syntax, percent-escaped; escapes already there kept.
std::string EscapeExternalHandlerValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // A plain char may be negative for bytes from 0x80 up, which would break the range test and
    // the indexing of `kHex`.
    const auto byte = static_cast<unsigned char>(c);
    // A space becomes %20 and a double quote %22. The percent sign is not listed, so an existing
    // %20 stays as it is and does not turn into %2520.
    if (byte <= 0x20 || byte >= 0x7f || c == '"' || c == '\'' || c == '`' || c == '<' || c == '>' || c == '\\' ||
        c == '^' || c == '{' || c == '|' || c == '}') {
      out.push_back('%');
      // The high four bits come first, then the low four: 0xC3 gives "C3".
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}


// What HandleExternalProtocol hands to the task it posts. It holds no page or frame pointer, since
// either may be destroyed before the task runs.
struct ExternalRequest {
  std::string url;
  // Run only inside the task, and may then give null.
  base::RepeatingCallback<engine::PageContents*()> page_getter;
  bool user_gesture = false;
  // The initiator by id: it may be gone when the task runs.
  int32_t initiator_process_id = 0;
  uint32_t initiator_routing_id = 0;
  // Tells a request without an initiator from one whose ids are merely 0.
  bool has_initiator = false;
};

// A page's permission requests are asked with the page's committed URL as the requesting one.
std::string RequestingUrlOf(engine::PageContents* page) {
  return page->main_frame() ? page->main_frame()->last_committed_url() : std::string();
}

// Runs with the answer to the permission request. `url` is the escaped form bound when the
// question was asked; with any status but granted nothing is opened.
void OpenIfGranted(std::string url, int32_t status) {
  if (status != engine::kPermissionGranted) return;
  platform::OpenExternalAsync(url, platform::OpenExternalOptions(), {});
}

// The second half of HandleExternalProtocol. It looks up page, session and frame afresh and ends
// quietly when the page or session is missing; otherwise the URL is opened only through
// OpenIfGranted, once permission is given.
void RunExternalProtocolTask(ExternalRequest request) {
  engine::PageContents* page = request.page_getter ? request.page_getter.Run() : nullptr;
  if (!page) return;
  // The page's permission requester is its session's permission manager.
  auto* session = dynamic_cast<SessionContext*>(page->browser_context());
  if (!session) return;
  engine::FrameHost* frame =
      request.has_initiator ? engine::FrameHost::FromId(request.initiator_process_id, request.initiator_routing_id)
                            : nullptr;
  // The initiator may have gone since the request was posted; the permission is then asked for the
  // page's main frame.
  if (!frame) frame = page->main_frame();
  // Escaping comes before parsing, so that the scheme tested below belongs to the very URL that is
  // opened.
  std::optional<engine::PageUrl> escaped = engine::PageUrl::Parse(EscapeExternalHandlerValue(request.url));
  // Files are opened by the application's own code if at all, never on a page's say.
  if (!escaped || escaped->scheme() == engine::kFileScheme) return;
  base::VariantValue::Dict details;
  // The details carry the URL as it was requested, while the escaped spec is what OpenIfGranted
  // receives.
  details[kUrlToOpenKey] = base::VariantValue(request.url);
  // The URL to open goes in the details.
  session->GetOrCreatePermissionManager()->AskPermission(
      kPermissionOpenExternal, frame, RequestingUrlOf(page), request.user_gesture,
      base::VariantValue(std::move(details)),
      base::BindOnce(&OpenIfGranted, escaped->spec()));
}

}  // namespace

// Only posts the work and returns true at once. The result therefore says nothing about whether
// permission will be given or a handler started.
bool BrowserHooks::HandleExternalProtocol(const std::string& url,
                                          base::RepeatingCallback<engine::PageContents*()> page_getter,
                                          bool user_gesture, engine::FrameHost* initiator) {
  ExternalRequest request{url, std::move(page_getter), user_gesture};
  if (initiator) {
    request.has_initiator = true;
    // The ids are copied now, while `initiator` is known to exist; the task turns them back into a
    // frame with FrameHost::FromId.
    request.initiator_process_id = initiator->renderer() ? initiator->renderer()->id() : 0;
    request.initiator_routing_id = initiator->routing_id();
  }
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetBrowserThreadTaskRunner();
  // Without a browser-thread runner the task goes to the calling thread's own runner.
  if (!runner) runner = base::GetCurrentTaskRunner();
  runner->PostTask(base::SourceLocation::Current(), base::BindOnce(&RunExternalProtocolTask, std::move(request)));
  return true;
}

void BrowserHooks::OverrideUrlLoaderFactoryParams(engine::BrowserContext* context, const std::string& origin,
                                                  bool is_for_isolated_world, engine::LoaderFactoryParams* params) {
  if (!params->top_frame) return;
  // `top_frame` is a pair of ids, and its frame may be gone by now. In that case a null page is
  // passed on and the result is tested for null below.
  engine::FrameHost* frame = engine::FrameHost::FromId(params->top_frame->first, params->top_frame->second);
  const WebPreferences* preferences = WebPreferences::FromPage(frame ? frame->page() : nullptr);
  // Both parameters are relaxed together, and only for a page whose preferences exist and have
  // `engineFlagE` off. Where no preferences are found, the parameters stay as the caller set them.
  if (preferences && !preferences->engineFlagE) {
    params->skip_cross_origin_read_blocking = true;
    params->disable_web_security = true;
  }
  // No extension relaxes them further.
}

void BrowserHooks::HandleCertificateError(engine::PageContents* page, int32_t error_code, CertificateRef certificate,
                                          const std::string& request_url, bool is_main_frame,
                                          base::BoundCallback<void(int32_t)> callback) {
  // The certificate and the callback are moved to the delegate, which decides and answers; neither
  // may be used here after the call.
  if (delegate_)
    delegate_->OnCertificateError(page, error_code, std::move(certificate), request_url, is_main_frame,
                                  std::move(callback));
}

std::function<void()> BrowserHooks::SelectClientCertificate(engine::PageContents* page,
                                                            const std::string& host_and_port,
                                                            ClientIdentityList identities,
                                                            std::unique_ptr<ClientCertificateDelegate> delegate) {
  // With nothing to choose from, the request continues at once without a certificate or key, and
  // the application is not asked.
  if (identities.empty()) {
    delegate->ContinueWithCertificate(nullptr, nullptr);
  } else if (delegate_) {
    (void)delegate_->OnSelectClientCertificate(page, host_and_port, std::move(identities), std::move(delegate));
  }
  // The function returned is empty, and calling an empty std::function throws, so a caller has to
  // test it first.
  return {};
}

void BrowserHooks::RequestNotificationPermission(engine::FrameHost* frame,
                                                 base::BoundCallback<void(bool, bool)> callback) {
  engine::PageContents* page = frame ? frame->page() : nullptr;
  auto* session = page ? dynamic_cast<SessionContext*>(page->browser_context()) : nullptr;
  if (!session) {
    // Without a session there is no permission manager to ask, so the callback is answered here as
    // not granted.
    std::move(callback).Run(false, false);
    return;
  }
  // Bound into the answer below, so the callback's second argument is false whether or not the
  // permission is granted.
  const bool force_silent = false;
  session->GetOrCreatePermissionManager()->AskPermission(
      kPermissionNotifications, frame, RequestingUrlOf(page), false, base::VariantValue(),
      base::BindOnce(
          [](base::BoundCallback<void(bool, bool)> callback, bool force_silent, int32_t status) {
            // The status is reduced to a yes or no: everything other than kPermissionGranted
            // counts as no.
            std::move(callback).Run(status == engine::kPermissionGranted, force_silent);
          },
          std::move(callback), force_silent));
}

void BrowserHooks::ConfigureNetworkContextParams(engine::BrowserContext* context, engine::NetworkContextParams* params,
                                                 engine::CertVerifierParams* cert_verifier) {
  // A session's parameters come from its own network service, and the return keeps the defaults
  // below from being applied over them.
  if (auto* session = dynamic_cast<SessionContext*>(context)) {
    GetSessionNetworkService(session)->FillNetworkContextParams(params, cert_verifier);
    return;
  }
  // A context that is no session keeps nothing on disk and gets the application's user agent.
  ProcessNetworkContextHolder::ApplyNetworkContextDefaults(params);
  // These assignments must follow ApplyNetworkContextDefaults, so that they win over whatever it
  // filled in.
  params->in_memory = true;
  params->data_path = base::FilePath();
  params->user_agent = GetUserAgent();
}

void BrowserHooks::OnNetworkServiceCreated(engine::NetworkService* service) {
  BrowserProcessCore* core = GetBrowserProcessCore();
  if (!core) return;
  // The core may exist without a holder; the service is then left as it was created.
  if (ProcessNetworkContextHolder* holder = core->GetNetworkContextManager()) holder->ConfigureNetworkService(service);
}

std::unique_ptr<engine::ControllerWindow> BrowserHooks::CreateControllerWindow(engine::WindowController* controller) {
  std::unique_ptr<engine::ControllerWindow> window = engine::CreateWindowForController(controller);
  if (!window) return nullptr;
  AppLifetime* lifetime = GetAppLifetime();
  platform::AppShell* shell = lifetime ? lifetime->GetAppShell() : nullptr;
  // No lifetime, no shell or an empty id all lead to the same result: the window is returned
  // without an id being set.
  const std::u16string id = shell ? shell->GetAppUserModelId() : std::u16string();
  if (!id.empty()) platform::WindowModel::Get().SetAppUserModelId(window->handle(), id);
  return window;
}

engine::RequestThrottleList BrowserHooks::CreateRequestThrottles(const engine::ResourceRequest& request,
                                                                 int32_t frame_tree_node_id,
                                                                 base::RefPtr<engine::UrlLoaderFactory> factory) {
  // Releases this call's reference at the start; the throttle is made from the frame tree node id
  // and a delegate alone.
  factory = nullptr;
  engine::RequestThrottleList throttles;
  // The factory may give null. The test keeps a null entry out of the list, which is then returned
  // empty.
  if (std::unique_ptr<engine::RequestThrottle> throttle =
          engine::RequestThrottleFactory::MaybeCreateThrottleFor(frame_tree_node_id, CreateStatelessDelegate()))
    throttles.push_back(std::move(throttle));
  return throttles;
}

// The list holds exactly one item, which pairs the record's id with `value`.
engine::EngineItemList BrowserHooks::CreateEngineItemList(const engine::EngineItemRecord& record, int32_t value) {
  engine::EngineItemList items;
  items.push_back(std::make_unique<engine::EngineItem>(record.id, value));
  return items;
}

void BrowserHooks::AnswerDeviceIdString(engine::BrowserContext* context,
                                        base::BoundCallback<void(bool, std::string)> reply) {
  // The reply runs once on either path, before this method returns, so a caller must be ready for
  // it during the call. False comes with an empty string.
  auto* session = dynamic_cast<SessionContext*>(context);
  if (!session) {
    std::move(reply).Run(false, std::string());
    return;
  }
  std::move(reply).Run(true, session->GetDeviceIdString());
}

std::set<std::string> BrowserHooks::GetExternallyHandledMimeTypes(engine::BrowserContext* context) {
  // The types the context's type-handler extensions show, and the built-in viewer's own.
  std::set<std::string> types;
  // Kept in a local so that the map outlives the loop over its entries.
  const ExtensionTypeMap handled = BuildExtensionTypeMap(context);
  for (const auto& [type, id] : handled.entries()) types.insert(type);
  // Being a set, the result holds this type once even when an extension handles it too.
  types.insert(kInternalViewerMimeType);
  return types;
}

namespace {

// The type without parameters, lower case.
std::string EssenceOf(const std::string& mime_type) {
  // Without a semicolon find() gives npos and the whole string is taken. "Application/PDF ; a=b"
  // is cut to "Application/PDF ", then trimmed and lowered to "application/pdf".
  std::string essence = mime_type.substr(0, mime_type.find(';'));
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.pop_back();
  // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : essence) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return essence;
}

}  // namespace

// Answers yes only when InterceptNavigationResponse would have all it needs: a page, a stream
// sender and an extension for the type. The two methods must keep the same conditions, or a
// response could be claimed and then not delivered.
bool BrowserHooks::ShouldInterceptNavigationResponse(engine::FrameHost* frame, const std::string& url,
                                                     const std::string& mime_type) {
  engine::PageContents* page = frame ? frame->page() : nullptr;
  if (!page || !GetViewerStreamSender()) return false;
  const std::string type = EssenceOf(mime_type);
  if (type.empty() || !GetExternallyHandledMimeTypes(page->browser_context()).count(type)) return false;
  // The set tested above also holds the built-in viewer's type, which may have no extension behind
  // it, so the extension is looked up as well.
  return !FindExtensionForType(page->browser_context(), type).empty();
}

void BrowserHooks::InterceptNavigationResponse(engine::FrameHost* frame, std::string url, std::string mime_type,
                                               std::string body) {
  engine::PageContents* page = frame ? frame->page() : nullptr;
  ViewerStreamSender sender = GetViewerStreamSender();
  // The conditions are tested again because this call does not rely on an earlier answer. A
  // non-null `page` also proves that `frame` is not null, which the sender call below needs.
  if (!page || !sender) return;
  const std::string type = EssenceOf(mime_type);
  const std::string extension_id = FindExtensionForType(page->browser_context(), type);
  if (extension_id.empty()) return;
  auto loader = std::make_unique<TransferableLoader>();
  // The viewer gets the bare type: "application/pdf" even when the response also named parameters.
  loader->mime_type = type;
  loader->body = std::move(body);
  // The third argument is true for a frame inside a page and false for a main frame. The loader,
  // with the body moved into it, passes to the sender.
  sender(extension_id, NewViewerViewId(), !frame->is_main_frame(), frame->frame_tree_node_id(), std::move(loader),
         url);
}

// A page with preferences may open windows unless they block it or the delegate refuses. Without
// preferences the delegate alone decides, and with no delegate the answer is no.
bool BrowserHooks::CanCreateWindow(engine::FrameHost* opener, const std::string& opener_url,
                                   const std::string& target_url, bool user_gesture, bool* no_script_access) {
  engine::PageContents* page = opener ? opener->page() : nullptr;
  if (const WebPreferences* preferences = WebPreferences::FromPage(page)) {
    // Comes before the delegate, so the application is not asked about a window its preferences
    // already forbid.
    if (preferences->blockNewWindows) return false;
    // Cleared before the delegate is asked, so that a value the delegate sets is kept.
    if (no_script_access) *no_script_access = false;
    // The application hears of the window (its create-window event) and may refuse it.
    return !delegate_ || delegate_->OnCanCreateWindow(opener, opener_url, target_url, user_gesture, no_script_access);
  }
  if (delegate_) return delegate_->OnCanCreateWindow(opener, opener_url, target_url, user_gesture, no_script_access);
  return false;
}

bool BrowserHooks::MayFrameOpenUrl(engine::FrameHost* opener, const std::string& target_url) {
  std::optional<engine::PageUrl> target = engine::PageUrl::Parse(target_url);
  // A null opener gives no document, and the next test then returns before `opener` is
  // dereferenced.
  std::optional<engine::PageUrl> document = opener ? engine::PageUrl::Parse(opener->last_committed_url()) : std::nullopt;
  // A web page's document and an opaque one (a data: or sandboxed frame of a web page) alike.
  if (!target || !document || !opener->UsesWebRules()) return true;
  // A scheme the application serves shows its pages to a web page's window or frame only when the
  // application made it a standard scheme (one the security policy counts as safe for the web).
  auto* session = opener->page() ? dynamic_cast<SessionContext*>(opener->page()->browser_context()) : nullptr;
  ProtocolRegistry* protocols = session ? GetContextProtocolRegistry(session) : nullptr;
  // A registered scheme that is not web-safe is refused here. A registered and web-safe one goes
  // on and is allowed by the scheme test further down.
  if (protocols && protocols->IsProtocolRegistered(target->scheme()) &&
      !engine::ProcessSecurityPolicy::GetInstance()->IsWebSafeScheme(target->scheme())) {
    LOG(WARNING) << document->Origin() << " may not show " << target_url
                 << ": the application's scheme is not registered as standard";
    return false;
  }
  // From here on only extension URLs are left, and they are refused unless every check below
  // succeeds.
  if (target->scheme() != engine::extensions::kExtensionUrlScheme) return true;
  engine::ExtensionRegistry* registry =
      opener->page() ? engine::ExtensionRegistry::FromContext(opener->page()->browser_context()) : nullptr;
  // The URL's host is the extension's id; an extension that is unknown or not enabled gives null.
  std::shared_ptr<const engine::extensions::Extension> extension =
      registry ? registry->GetEnabledExtension(target->host()) : nullptr;
  // The resource is matched by its decoded path, so "%61.html" is judged as "a.html". A path that
  // cannot be decoded leads to refusal.
  std::optional<std::string> path = target->DecodedPath();
  // The resource check uses the frame's own DocumentOrigin(); the origin of the committed URL
  // serves only the log messages.
  if (extension && path && engine::extensions::IsWebAccessibleResource(*extension, *path, opener->DocumentOrigin()))
    return true;
  LOG(WARNING) << document->Origin() << " may not open " << target_url << ": not a web-accessible resource";
  return false;
}

}  // namespace runtime
