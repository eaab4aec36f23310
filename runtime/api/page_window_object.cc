#include "runtime/api/page_window_object.h"

#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/browser/browser_context.h"
#include "runtime/browser/session_context.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/window_call.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/browser/window/owner_window_link.h"
#include "runtime/common/color_string.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

constexpr std::string_view kNoOverlayMessage = "Titlebar overlay is not enabled";
static_assert(kNoOverlayMessage.size() == 31);
constexpr std::string_view kBadOverlayColorMessage = "Could not parse the overlay color.";
static_assert(kBadOverlayColorMessage.size() == 34);
constexpr std::string_view kBadSymbolColorMessage = "Could not parse the overlay symbol color.";
static_assert(kBadSymbolColorMessage.size() == 41);
constexpr char kNoRendererMessage[] = "Cannot start the renderer of the page";

// The pages of windows belong to the default session.
engine::BrowserContext* GetDefaultBrowserContext() {
  return GetOrCreateSessionContext(std::string(), /*in_memory=*/false, base::VariantValue());
}

WrappedObjectBase* CreateFromCall(ScriptArguments* args) {
  return PageWindowObject::Create(ScriptErrorThrower(args->isolate()), args);
}

}  // namespace

WrappedObjectBase* PageWindowObject::Create(ScriptErrorThrower thrower, ScriptArguments* args) {
  if (!IsAppReady()) {
    thrower.ThrowError(kPageWindowBeforeReadyMessage);
    return nullptr;
  }
  if (!args->is_property_call() && args->Length() >= 2) {
    // The second argument is the one too many.
    args->Skip();
    SkipArgumentAndThrowError(*args);
    return nullptr;
  }
  v8::Isolate* isolate = args->isolate();
  ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate);
  if (args->Length() > 0) ConvertValueToDictionary(isolate, args->At(0), &options);

  engine::PageContents::CreateParams params;
  params.browser_context = GetDefaultBrowserContext();
  // The page's preferences go on its renderer's command line.
  params.prepare_page = [&options](engine::PageContents* page) {
    ScriptDictionary page_options = ScriptDictionary::CreateEmpty(options.isolate());
    ScriptDictionaryGet(options, kWindowOptionPagePreferences, &page_options);
    WebPreferences::Attach(page, page_options);
  };
  std::unique_ptr<engine::PageContents> page = engine::PageContents::Create(params);
  if (!page) {
    thrower.ThrowError(kNoRendererMessage);
    return nullptr;
  }
  auto* window = new PageWindowObject(isolate, options, std::move(page));
  window->BindToCall(args);
  window->native_window()->InitFromOptions(options);
  return window;
}

PageWindowObject::PageWindowObject(v8::Isolate* isolate, const ScriptDictionary& options,
                                   std::unique_ptr<engine::PageContents> page)
    : WindowObject(isolate, options), page_(std::move(page)) {
  OwnerWindowLink::Attach(page_.get(), native_window());
  v8::HandleScope handles(isolate);
  PageObjectHandle handle = GetOrCreatePageObject(isolate, page_.get(), PageType::kWindow);
  if (handle.object) {
    SetPageOwnerWindow(handle.object, page_.get(), native_window());
    page_wrapper_.Reset(isolate, handle.wrapper);
    handle.object->AddPageObjectObserver(this);
    page_object_ = handle.object->GetWeakReference();
  }
}

// The page goes with the window; the window part closes its native window first.
PageWindowObject::~PageWindowObject() {
  if (PageObject* object = page_object_.get()) object->RemovePageObjectObserver(this);
  CloseImmediately();
  page_.reset();
  page_wrapper_.Reset();
}

void PageWindowObject::OnCloseConfirm(bool* prevent) {
  if (*prevent || !page_ || !page_->delegate() || !page_->renderer() || !page_->renderer()->is_alive()) return;
  *prevent = true;
  page_->DispatchBeforeUnload();
}

void PageWindowObject::OnWindowFocus() {
  WindowObject::OnWindowFocus();
  FollowWindowFocusLater(true);
}

void PageWindowObject::OnWindowBlur() {
  WindowObject::OnWindowBlur();
  FollowWindowFocusLater(false);
}

void PageWindowObject::FollowWindowFocusLater(bool focused) {
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetBrowserThreadTaskRunner();
  if (!runner) return;
  runner->PostTask(base::SourceLocation::Current(),
                   base::BindOnce(
                       [](base::WeakReference<PageWindowObject> window, bool focused) {
                         if (window && window->page_) window->page_->SetFocused(focused);
                       },
                       weak_factory_.GetWeakReference(), focused));
}

void PageWindowObject::OnPageBoundsChangeRequested(const engine::ContentsRect& bounds) {
  NativeWindow* window = native_window();
  if (!window || window->IsWindowClosed()) return;
  // Only what the page gave changes: a move keeps the size, a resize the place.
  WindowRect rect = window->GetBounds();
  if (bounds.width > 0 && bounds.height > 0) {
    rect.width = bounds.width;
    rect.height = bounds.height;
  }
  rect.x = bounds.x;
  rect.y = bounds.y;
  window->SetBounds(rect, /*animate=*/false);
}

void PageWindowObject::OnPageActivationRequested() {
  NativeWindow* window = native_window();
  if (window && !window->IsWindowClosed()) window->Focus(true);
}

void PageWindowObject::SetTitleBarOverlay(ScriptDictionary options, ScriptArguments* args) {
  NativeWindow* window = native_window();
  if (!window->title_bar_overlay()) {
    ThrowArgumentsError(*args, kNoOverlayMessage);
    return;
  }
  uint32_t color = window->overlay_button_color();
  uint32_t symbol_color = window->overlay_symbol_color();
  int32_t height = window->title_bar_overlay_height();
  std::string text;
  if (ScriptDictionaryGet(options, "color", &text) && !TryParseColorString(text, &color)) {
    ThrowArgumentsError(*args, kBadOverlayColorMessage);
    return;
  }
  if (ScriptDictionaryGet(options, "symbolColor", &text) && !TryParseColorString(text, &symbol_color)) {
    ThrowArgumentsError(*args, kBadSymbolColorMessage);
    return;
  }
  ScriptDictionaryGet(options, "height", &height);
  window->SetTitleBarOverlay(color, symbol_color, height);
  window->UpdateFrame();
}

v8::Local<v8::Value> PageWindowObject::GetPage() {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  if (page_wrapper_.IsEmpty()) return v8::Null(isolate);
  return page_wrapper_.Get(isolate);
}

v8::Local<v8::Function> PageWindowObject::CreateConstructor(v8::Isolate* isolate) {
  v8::Local<v8::FunctionTemplate> tmpl = v8::FunctionTemplate::New(
      isolate, &WindowConstructorHandler<&CreateFromCall>, v8::Local<v8::Value>(), v8::Local<v8::Signature>(), 0,
      v8::ConstructorBehavior::kAllow);
  tmpl->SetClassName(StringToScriptSymbol(isolate, kClassName));
  tmpl->InstanceTemplate()->SetInternalFieldCount(1);
  // A page window is a window: the base window's members, events and registry apply to it.
  tmpl->Inherit(WindowObject::GetClassTemplate(isolate));
  ObjectTemplateBuilder builder(isolate, tmpl);
  SetWindowMethod<&PageWindowObject::SetTitleBarOverlay>(builder, "setTitleBarOverlay");
  SetWindowGetter<&PageWindowObject::GetPage>(builder, "page");
  v8::Local<v8::Function> constructor;
  CHECK(tmpl->GetFunction(isolate->GetCurrentContext()).ToLocal(&constructor)) << "cannot make the PageWindow class";
  return constructor;
}

void InitPageWindowModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                          void*) {
  v8::Isolate* isolate = context->GetIsolate();
  ScriptDictionary dictionary(isolate, exports);
  dictionary.SetValue(PageWindowObject::kClassName, PageWindowObject::CreateConstructor(isolate));
}

BRONTILE_LINKED_MODULE(RegisterPageWindowModule, kPageWindowModuleName, InitPageWindowModule)

}  // namespace runtime
