#include "runtime/renderer/renderer_client_common.h"

#include <tuple>
#include <utility>

#include "base/command_line.h"
#include "base/logging.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/page_url.h"
#include "engine/common/url_schemes.h"
#include "engine/renderer/render_thread.h"
#include "engine/renderer/renderer_registries.h"
#include "engine/renderer/suggestion_agent.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/common/heap_trim.h"
#include "runtime/common/scheme_switches.h"
#include "runtime/renderer/frontend_host_binding.h"
#include "runtime/renderer/internal_page_binding.h"
#include "runtime/renderer/extension_client.h"
#include "runtime/renderer/extension_renderer_hooks.h"
#include "runtime/renderer/renderer_message_service.h"
#include "runtime/renderer/storage_permission_client.h"
#include "runtime/renderer/text_service.h"
#include "runtime/renderer/text_service_frame_helper.h"
#include "engine/renderer/frame_settings_helper.h"
#include "runtime/renderer/builtin_plugin.h"
#include "runtime/renderer/viewer_plugin.h"

namespace runtime {
namespace {

RendererClientCommon* g_instance = nullptr;

v8::Local<v8::String> Text(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
      .ToLocalChecked();
}

std::vector<std::string> SwitchSchemes(std::string_view name) {
  std::vector<std::string> schemes;
  AppendDelimitedSwitchValues(name, &schemes);
  return schemes;
}

// A frame observer with no state of its own: it only goes with its frame.
class FrameLifetimeObserver : public engine::RenderFrameObserver {
 public:
  explicit FrameLifetimeObserver(engine::RenderFrame* frame) { frame->AddObserver(this); }
  void OnFrameDestroyed() override { delete this; }
};

}  // namespace

v8::Local<v8::Context> GetFrameworkContext(engine::RenderFrame* frame, v8::Isolate* isolate) {
  if (frame && frame->page_preferences().useIsolatedWorld) return frame->ScriptContextOf(kIsolatedWorldId);
  return frame ? frame->ScriptContextOf(engine::kMainWorldId) : v8::Local<v8::Context>();
}

RendererClientCommon::RendererClientCommon() {
  // The schemes the application gave privileges in the browser, in this order.
  engine::SchemeRegistrations schemes;
  schemes.service_worker_schemes = SwitchSchemes(kServiceWorkerSchemesSwitch);
  schemes.standard_schemes = SwitchSchemes(kStandardSchemesSwitch);
  schemes.cors_enabled_schemes = SwitchSchemes(kCorsEnabledSchemesSwitch);
  schemes.streaming_schemes = SwitchSchemes(kStreamingSchemesSwitch);
  schemes.secure_schemes = SwitchSchemes(kSecureSchemesSwitch);
  engine::RendererSchemeRegistry::Get()->Add(schemes);
  // The accepted-origin schemes join the rendering engine's accepted-origin list too.
  for (const std::string& scheme : schemes.service_worker_schemes) engine::AddAcceptedOriginScheme(scheme);
  renderer_client_id_ = base::CommandLine::ForCurrentProcess()->GetSwitchValue(engine::kRendererClientIdSwitch);
  g_instance = this;
  engine::SetPluginScriptClient(this);
}

RendererClientCommon::~RendererClientCommon() {
  if (g_instance == this) g_instance = nullptr;
  if (engine::GetPluginScriptClient() == this) engine::SetPluginScriptClient(nullptr);
  text_service_.reset();
  extension_hooks_.reset();
  DeleteExtensionSupport(std::move(extension_support_));
}

RendererClientCommon* RendererClientCommon::Get() { return g_instance; }

void RendererClientCommon::ExposeInterfacesToBrowser(engine::BinderMap* binders) {
  binders->Add(kTextServiceInterface,
               base::BindRepeating(
                   [](base::WeakReference<RendererClientCommon> client, ipc::core::IpcHandle* pipe) {
                     // A pipe left here is closed: the receiver is dropped.
                     if (!client || !client->text_service_) return;
                     client->text_service_->BindReceiver(std::exchange(*pipe, engine::kNoPipe));
                   },
                   weak_factory_.GetWeakReference()),
               base::GetCurrentSequencedTaskRunner());
}

void RendererClientCommon::OnRenderThreadStarted() {
  DeleteExtensionSupport(std::move(extension_support_));
  extension_support_ = std::make_unique<ExtensionSupport>();
  engine::extensions::SetExtensionsClient(extension_support_.get());
  extension_hooks_.reset();
  extension_hooks_ = std::make_unique<ExtensionRendererHooks>();
  engine::RendererSchemeRegistry* registry = engine::RendererSchemeRegistry::Get();
  // The extension scheme: the fetch interface, its own privilege, and no content security policy.
  engine::SchemeRegistrations extension;
  extension.fetch_schemes = {kExtensionScheme};
  extension.extension_schemes = {kExtensionScheme};
  extension.csp_bypassing_schemes = {kExtensionScheme};
  registry->Add(extension);
  text_service_ = TextService::CreateFromSwitches(this);
  engine::ElementNameList::Get()->Add(kPageElementName);
  engine::ElementNameList::Get()->Add(kPluginElementName);
  engine::SchemeRegistrations from_switches;
  from_switches.fetch_schemes = SwitchSchemes(kFetchSchemesSwitch);
  from_switches.service_worker_schemes = SwitchSchemes(kServiceWorkerSchemesSwitch);
  from_switches.csp_bypassing_schemes = SwitchSchemes(kCspBypassingSchemesSwitch);
  from_switches.code_cache_schemes = SwitchSchemes(kCodeCacheSchemesSwitch);
  registry->Add(from_switches);
  engine::SchemeRegistrations fixed;
  fixed.service_worker_schemes = {kServiceWorkerOnlyScheme};
  fixed.fetch_schemes = {kServiceWorkerOnlyScheme};
  registry->Add(fixed);
  // The application user-model id is a Windows shell setting: nothing to do here.
  ScheduleStartupHeapTrim(StartupRelease::kFreeHeap);
}

bool RendererClientCommon::DecidePluginCreation(engine::RenderFrame* frame, const engine::PluginParams& params,
                                                std::unique_ptr<engine::FramePlugin>* plugin) {
  return ::runtime::DecidePluginCreation(frame, params, plugin);
}

bool RendererClientCommon::HandlePluginElementExternally(engine::RenderFrame* frame, engine::DomNode* element,
                                                         const std::string& url, const std::string& mime_type) {
  return ::runtime::HandlePluginElementExternally(frame, element, url, mime_type);
}

v8::Local<v8::Object> RendererClientCommon::GetPluginElementScriptObject(const engine::DomNode* element,
                                                                       v8::Isolate* isolate) {
  return ::runtime::GetPluginElementScriptObject(element, isolate);
}

void RendererClientCommon::AddRendererPlugins(std::vector<engine::PluginInfo>* plugins) {
  AppendBuiltinPlugin(plugins);
}

void RendererClientCommon::BindBrowserReceiver(const std::string& name, engine::ChannelRemote* endpoint) {
  // A generic named receiver for the browser's process registry.
  if (engine::RenderThread* thread = engine::RenderThread::Get()) *endpoint = thread->BindBrowserInterface(name);
}

void RendererClientCommon::OnFrameCreated(engine::RenderFrame* frame) {
  engine::SuggestionAgent::Create(frame);
  AttachFrameHelpers(frame);
  new FrameLifetimeObserver(frame);
  StoragePermissionClient::Create(frame);
  // The engine's settings helper, with the framework's delegate (which follows each document's
  // text-service flag).
  engine::FrameSettingsHelper::Create(frame, std::make_unique<FrameworkFrameDelegate>(text_service_.get(), this));
  FrontendHostBinding::Attach(frame);
  InternalPageBinding::Attach(frame);
  // Made before the frame's document element exists, so that it sees it.
  RendererMessageService::Create(frame);
  if (extension_hooks_) extension_hooks_->dispatcher()->OnFrameCreated(frame);
  if (frame->page_preferences().textServiceEnabled && text_service_)
    TextServiceFrameHelper::Create(frame, text_service_.get(), this);
}

bool RendererClientCommon::IsTextServiceEnabledForFrame(engine::RenderFrame* frame) {
  return frame && frame->page_preferences().textServiceEnabled;
}

void RendererClientCommon::RunScriptsAtDocumentStart(engine::RenderFrame* frame) {
  if (extension_hooks_) extension_hooks_->RunScriptsAtDocumentStart(frame);
}

void RendererClientCommon::RunScriptsAtDocumentEnd(engine::RenderFrame* frame) {
  if (extension_hooks_) extension_hooks_->RunScriptsAtDocumentEnd(frame);
  // The first document's load leaves much of the isolate's heap behind (a page at rest needs
  // little of the new space and start-up heap it has by then): its garbage goes once the thread
  // is at rest. Before that there is little to collect, and the page's load would grow it again.
  ScheduleStartupHeapTrim(StartupRelease::kScriptGarbageAtRestAndFreeHeap);
}

void RendererClientCommon::RunEmptyScriptInMainWorld(engine::RenderFrame* frame) {
  v8::HandleScope handles(frame->isolate());
  (void)frame->RunScriptInMainWorld(kEmptyWorldScript);
}

bool RendererClientCommon::ShouldSetUpFramework(v8::Local<v8::Context> context, engine::RenderFrame* frame) {
  const engine::PagePreferencesRecord& preferences = frame->page_preferences();
  bool qualifies = frame->is_main_frame() || preferences.runtimeInSubframes;
  if (!qualifies) {
    std::optional<engine::PageUrl> url = engine::PageUrl::Parse(frame->document_url());
    qualifies = url && (url->scheme() == kExtensionScheme || url->scheme() == kFrameworkFrameScheme);
  }
  return qualifies && !IsEmbeddedPageFrame(context, frame);
}

bool RendererClientCommon::IsEmbeddedPageFrame(v8::Local<v8::Context> context, engine::RenderFrame* frame) {
  if (frame->is_main_frame()) return false;
  v8::Isolate* isolate = frame->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> framework = GetFrameworkContext(frame, isolate);
  if (framework.IsEmpty()) return false;
  v8::Context::Scope scope(framework);
  v8::Local<v8::Value> element;
  if (!framework->Global()->Get(framework, Text(isolate, "frameElement")).ToLocal(&element) || !element->IsObject())
    return false;
  v8::Local<v8::Value> marker;
  v8::Local<v8::Private> key = v8::Private::ForApi(isolate, Text(isolate, kEmbeddedPageMarkerKey));
  return element.As<v8::Object>()->GetPrivate(framework, key).ToLocal(&marker) && marker->IsTrue();
}

void RendererClientCommon::BindContextInfo(v8::Isolate* isolate, v8::Local<v8::Object> process,
                                           engine::RenderFrame* frame) {
  const std::string context_id = renderer_client_id_ + "-" + std::to_string(++context_counter_);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  auto define = [&](const char* name, v8::Local<v8::Value> value) {
    std::ignore = process->DefineOwnProperty(context, Text(isolate, name), value, v8::ReadOnly);
  };
  define("mainFrame", v8::Boolean::New(isolate, frame->is_main_frame()));
  define("isolatedWorld", v8::Boolean::New(isolate, frame->page_preferences().useIsolatedWorld));
  define("scriptContextId", Text(isolate, context_id));
}

}  // namespace runtime
