#include "runtime/api/page/eye_dropper.h"
#include "runtime/api/page/page_object.h"

#include <algorithm>
#include <climits>

#include "base/environment.h"
#include "base/logging.h"
#include "engine/views/widget.h"
#include "base/task/task_runner.h"
#include "platform/fonts/system_fonts.h"
#include "runtime/api/page/exclusive_access.h"
#include "runtime/api/page/extension_delegates.h"
#include "runtime/api/page/frame_object.h"
#include "runtime/api/page/page_module.h"
#include "runtime/browser/autofill/autofill_page_tracker.h"
#include "runtime/browser/page_permission_helper.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/api/page/page_print_settings.h"
#include "runtime/browser/printing/page_print_manager.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/browser/window/owner_window_link.h"
#include "runtime/common/engine_util_module.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/object_template_builder.h"

namespace runtime {

// The process-wide registry of page objects by id. Ids removed while a walk runs stay in the map,
// excluded from lookups, until the last walk ends.
struct PageObjectRegistry {
  int32_t iteration_depth = 0;
  std::vector<int32_t> excluded_ids;  // sorted, unique
  int32_t reserved = 0;
  int32_t next_id = 1;
  std::unordered_map<int32_t, PageObject*> entries;
};

namespace {

const char kPageObjectLinkKey = 0;

PageObjectRegistry& Registry() {
  static PageObjectRegistry* registry = new PageObjectRegistry();  // for the process's life
  return *registry;
}

bool IsExcluded(const PageObjectRegistry& registry, int32_t id) {
  return std::binary_search(registry.excluded_ids.begin(), registry.excluded_ids.end(), id);
}

int32_t AddToPageObjectRegistry(PageObject* object) {
  PageObjectRegistry& registry = Registry();
  CHECK(registry.next_id != INT32_MAX) << "page object ids exhausted";
  const int32_t id = registry.next_id;
  auto excluded = std::lower_bound(registry.excluded_ids.begin(), registry.excluded_ids.end(), id);
  if (excluded != registry.excluded_ids.end() && *excluded == id) {
    // The entry a walk kept for a removed object gives way.
    registry.excluded_ids.erase(excluded);
    registry.entries[id] = object;
  } else {
    CHECK(registry.entries.emplace(id, object).second) << "page object id " << id << " registered twice";
  }
  ++registry.next_id;
  return id;
}

void RemoveFromPageObjectRegistry(int32_t id) {
  PageObjectRegistry& registry = Registry();
  if (registry.iteration_depth == 0) {
    registry.entries.erase(id);
    return;
  }
  auto at = std::lower_bound(registry.excluded_ids.begin(), registry.excluded_ids.end(), id);
  if (at == registry.excluded_ids.end() || *at != id) registry.excluded_ids.insert(at, id);
}

PageObject* LookUpPageObjectRegistry(const PageObjectRegistry& registry, int32_t id) {
  auto found = registry.entries.find(id);
  if (found == registry.entries.end() || IsExcluded(registry, id)) return nullptr;
  return found->second;
}

// The link from a page to its page object; replaced on every set-up.
struct PageObjectLink : base::SupportsUserData::Data {
  PageObjectLink(base::WeakReference<PageObject> weak, PageObject* object) : weak(std::move(weak)), object(object) {}
  base::WeakReference<PageObject> weak;
  PageObject* object;
};

// The four names creation options may give; a fixed table sorted by name.
struct PageTypeEntry {
  const char* name;
  PageType type;
};
constexpr PageTypeEntry kCreatablePageTypes[] = {
    {"backgroundPage", PageType::kBackgroundPage},  // named, but refused: see below
    {"browserView", PageType::kBrowserView},
    {"webview", PageType::kWebView},
    {"window", PageType::kWindow},
};

bool PageTypeFromName(const std::string& name, PageType* type) {
  for (const PageTypeEntry& entry : kCreatablePageTypes) {
    if (name == entry.name) {
      *type = entry.type;
      return true;
    }
  }
  return false;
}

PageCreator& Creator() {
  static PageCreator* creator = new PageCreator();
  return *creator;
}

std::unique_ptr<engine::PageContents> CreatePage(const engine::PageContents::CreateParams& params) {
  if (Creator()) return Creator()(params);
  return engine::PageContents::Create(params);
}

// The languages the page accepts: the application's locale first, then each preferred language
// that differs from it, comma-separated. Preferred languages come from LANGUAGE (a colon list),
// else LANG; the encoding and modifier of a locale name are dropped and '_' becomes '-'.
std::string BuildAcceptLanguages() {
  auto normalise = [](std::string name) {
    name = name.substr(0, name.find_first_of(".@"));
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
  };
  std::vector<std::string> preferred;
  std::string list;
  base::Environment environment;
  if (environment.GetVar("LANGUAGE", &list) && !list.empty()) {
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      std::string entry = normalise(list.substr(start, end - start));
      if (!entry.empty() && entry != "C" && entry != "POSIX") preferred.push_back(entry);
      start = end + 1;
    }
  } else if (environment.GetVar("LANG", &list)) {
    std::string entry = normalise(list);
    if (!entry.empty() && entry != "C" && entry != "POSIX") preferred.push_back(entry);
  }
  const std::string locale = preferred.empty() ? std::string("en-US") : preferred.front();
  std::string result = locale;
  for (const std::string& language : preferred) {
    if (language != locale) result += "," + language;
  }
  return result;
}

// The desktop's text settings every page's renderer draws with, read once per process.
const platform::FontRenderSettings& ProcessTextSettings() {
  static const platform::FontRenderSettings settings = platform::GetFontRenderSettings();
  return settings;
}

void CopyTextSettings(engine::RendererPreferences* preferences) {
  const platform::FontRenderSettings& text = ProcessTextSettings();
  preferences->should_antialias_text = text.antialias;
  preferences->hinting = static_cast<engine::FontHinting>(std::clamp(text.hint_style, 0, 3));
  preferences->use_autohinter = text.autohint;
  preferences->use_bitmaps = text.embedded_bitmaps;
  preferences->subpixel_rendering = static_cast<engine::SubpixelOrder>(std::clamp(text.subpixel_order, 0, 5));
  preferences->use_subpixel_positioning = text.subpixel_positioning;
}

}  // namespace

const WrapperTypeInfo PageObject::kWrapperInfo = {"WebPage"};

std::unique_ptr<engine::PageContents> CreatePageContents(const engine::PageContents::CreateParams& params) {
  return CreatePage(params);
}

const char* PageTypeName(PageType type) {
  switch (type) {
    case PageType::kBackgroundPage:
      return "backgroundPage";
    case PageType::kWindow:
      return "window";
    case PageType::kBrowserView:
      return "browserView";
    case PageType::kRemote:
      return "remote";
    case PageType::kWebView:
      return "webview";
    case PageType::kOffscreen:
      return "offscreen";
  }
  return "remote";
}

std::string PageTypeToName(int32_t type) {
  if (static_cast<uint32_t>(type) > static_cast<uint32_t>(PageType::kOffscreen)) return std::string();
  return PageTypeName(static_cast<PageType>(type));
}

v8::MaybeLocal<v8::Object> PageObject::GetWrapperHandle() {
  // Every wrapper is an instance of the page class, whoever asks first.
  EnsurePageClassTemplate(isolate_);
  return GetWrapper(isolate_);
}

PageObject::PageObject(v8::Isolate* isolate, PageType type) : isolate_(isolate), type_(type) {
  id_ = AddToPageObjectRegistry(this);
  exclusive_access_ = std::make_unique<ExclusiveAccessManager>(this);
}

const char* PageObject::GetTypeName() { return kWrapperInfo.type_name; }

WrappableTemplateBuilder PageObject::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                              v8::Local<v8::ObjectTemplate> tmpl) {
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = kWrapperInfo.type_name;
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl)
      .SetProperty("id", CreateMethodTemplate(isolate, std::function([](PageObject* self) {
                                                return GetPageObjectId(self);
                                              }),
                                              options));
}

namespace {

// What the suggestion popups of a page ask of its script object.
class PageObjectAutofillHost : public AutofillPageHost {
 public:
  NativeWindow* GetOwnerWindow(engine::PageContents* page) override {
    PageObject* object = FindPageObjectForContents(page);
    return object ? object->owner_window() : nullptr;
  }
  bool IsOffscreen(engine::PageContents* page) override {
    PageObject* object = FindPageObjectForContents(page);
    if (!object) return false;
    if (IsOffscreenContents(object)) return true;
    return object->embedder() && IsOffscreenContents(object->embedder());
  }
  // The position of the widget that shows the page's view (its inspectable view). A page shown in
  // no widget of its own (a guest inside its embedder) is where its embedder is.
  WindowPoint GetViewOrigin(engine::PageContents* page) override {
    PageObject* object = FindPageObjectForContents(page);
    if (std::optional<WindowPoint> own = WidgetOriginOf(object)) return *own;
    if (object && object->embedder()) return WidgetOriginOf(object->embedder()).value_or(WindowPoint{});
    return {};
  }
  void ShowOffscreenPopup(engine::PageContents* page, const AutofillBounds& bounds,
                          std::vector<std::pair<std::string, std::string>> items) override {
    ShowOffscreenSuggestionPopup(page, bounds.x, bounds.y, bounds.width, bounds.height, std::move(items));
  }
  void HideOffscreenPopup(engine::PageContents* page) override { HideOffscreenSuggestionPopup(page); }
  std::optional<WindowPoint> GetEmbedderViewOrigin(engine::PageContents* page) override {
    PageObject* object = FindPageObjectForContents(page);
    if (!object || !object->embedder()) return std::nullopt;
    return WidgetOriginOf(object->embedder()).value_or(WindowPoint{});
  }

 private:
  static std::optional<WindowPoint> WidgetOriginOf(PageObject* object) {
    InspectableContents* inspectable = object ? object->inspectable() : nullptr;
    const views::View* view = inspectable ? inspectable->inspectable_view() : nullptr;
    const views::Widget* widget = view ? view->GetWidget() : nullptr;
    if (!widget) return std::nullopt;
    const views::Rect bounds = widget->GetWindowBoundsInScreen();
    return WindowPoint{bounds.x(), bounds.y()};
  }
};

AutofillPageHost* PageAutofillHost() {
  static PageObjectAutofillHost host;
  return &host;
}

}  // namespace

void PageObject::ObservePage(engine::PageContents* page) {
  if (page_ == page) return;
  if (page_) {
    page_->RemoveObserver(this);
    if (page_->delegate() == this) page_->SetDelegate(nullptr);
  }
  page_ = page;
  if (page_) page_->AddObserver(this);
  AutofillPageTracker::Attach(page_, PageAutofillHost());
}

void PageObject::OnPageDestroyed(engine::PageContents* page) {
  if (page != page_) return;
  frame_subscription_.reset();
  // The frames go after this object stops observing the page: their objects hear it now.
  ReleaseFrameObjectsOfTree(page->main_frame());
  HandlePageDestroyed();
}

void PageObject::HandlePageDestroyed() {
  // Once: the page's end and this object's own (for a page it does not hold) both come here.
  if (FindPageObjectById(id_) != this) return;
  RemoveFromPageObjectRegistry(id_);
  if (guest_delegate_) guest_delegate_->StopZoomObservation();
  ObservePage(nullptr);
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return;
  // The id stays readable on the wrapper (its listeners of `destroyed` look it up, say); every
  // other member raises the destroyed-object error from now on.
  v8::Local<v8::Context> context;
  if (wrapper->GetCreationContext().ToLocal(&context)) {
    v8::Context::Scope scope(context);
    if (wrapper
            ->DefineOwnProperty(context, StringToScriptSymbol(isolate_, "id"), v8::Integer::New(isolate_, id_),
                                static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontEnum))
            .IsNothing())
      LOG(WARNING) << "page " << id_ << " keeps no id once destroyed";
  }
  ClearWrapperNativePointer();
  EmitWithEvent(isolate_, wrapper, kPageDestroyedEvent);
}

bool PageObject::PageIsOwnedElsewhere() const {
  return type_ == PageType::kBackgroundPage || (type_ == PageType::kWebView && attached_);
}

PageObject::~PageObject() {
  // The page's own link to its window stays: the window may outlive this object.
  if (NativeWindow* window = owner_window_.get()) {
    window->DetachPage(this);
    window->UpdateAttachedPageState();
  }
  owner_window_.reset();
  eye_dropper_.reset();
  if (inspectable_) {
    // The developer tools go with the page without telling this object, which is going.
    inspectable_->SetInspectableDelegate(nullptr);
    {
      v8::HandleScope handles(isolate_);
      v8::Local<v8::Object> wrapper = GetExistingWrapper();
      if (!wrapper.IsEmpty()) EmitWithEvent(isolate_, wrapper, kPageDestroyingEvent);
    }
    if (PageIsOwnedElsewhere()) {
      // The page lives on with whoever holds it; an attached webview's page goes to its embedder.
      std::unique_ptr<engine::PageContents> released = inspectable_->ReleaseInspectedPage();
      HandlePageDestroyed();
      if (released && embedder_) embedder_->guest_pages_.push_back(std::move(released));
      // A released page nobody keeps (its embedder went first) goes with this object.
      released.reset();
    }
  } else {
    HandlePageDestroyed();
  }
  weak_factory_.InvalidateWeakReferences();
  zoom_controller_ = nullptr;
  // Destroys an owned page; its destruction reaches OnPageDestroyed while this object still
  // observes it.
  inspectable_.reset();
  if (page_) HandlePageDestroyed();
  browser_context_ = nullptr;
  guest_pages_.clear();
  session_wrapper_.Reset();
  tools_page_wrapper_.Reset();
  self_wrapper_.Reset();
}

void PageObject::AttachInspectableContents(std::unique_ptr<engine::PageContents> owned,
                                           engine::PageContents* page, engine::BrowserContext* context,
                                           bool is_guest) {
  browser_context_ = context;
  page->SetDelegate(this);
  InstallPrintListPainter();
  printing::PagePrintManager::CreateForPage(page);
  inspectable_ = owned ? std::make_unique<InspectableContents>(std::move(owned), is_guest)
                       : std::make_unique<InspectableContents>(page, is_guest);
  // The page's inspectable view tells this object of its layout and asks it for titles.
  inspectable_->SetInspectableViewTarget(this);
  inspectable_->SetInspectableDelegate(this);
}

void PageObject::AttachPageHelpers(engine::PageContents* page, const ScriptDictionary& options) {
  zoom_controller_ = PageZoomController::GetOrCreateForPage(page);
  double factor = 0;
  if (options.Get("zoomFactor", &factor)) zoom_controller_->SetDefaultZoomFactor(factor);
}

void PageObject::StorePageLink(engine::PageContents* page) {
  page->SetUserData(&kPageObjectLinkKey, std::make_unique<PageObjectLink>(weak_factory_.GetWeakReference(), this));
}

void PageObject::InitPageObject(std::unique_ptr<engine::PageContents> owned, Session* session,
                                const ScriptDictionary& options) {
  engine::PageContents* page = owned.get();
  ObservePage(page);
  AttachInspectableContents(std::move(owned), page, page->browser_context(), type_ == PageType::kWebView);
  accept_languages_ = BuildAcceptLanguages();
  engine::RendererPreferences* renderer_preferences = page->GetMutableRendererPreferences();
  renderer_preferences->accept_languages = accept_languages_;
  CopyTextSettings(renderer_preferences);
  // The caret blink interval stays the engine's: the desktop gives no per-user value here.
  if (!WebPreferences::FromPage(page)) WebPreferences::Attach(page, options);
  page->SyncRendererPreferences();
  PagePermissionHelper::CreateForPage(page);
  if (type_ == PageType::kWebView && embedder_) {
    if (WebPreferences* preferences = WebPreferences::FromPage(page)) {
      preferences->SetEmbedderPageGetter(
          [embedder = embedder_->GetWeakReference()]() -> const engine::PageContents* {
            return embedder ? embedder->page() : nullptr;
          });
    }
  }
  AttachPageHelpers(page, options);
  // The extension layer sees the page: its frames' documents and the extension pages it shows.
  NotifyExtensionsOfPage(page);
  ApplyUserAgentOverride(page, GetSessionUserAgent(session));
  // A webview shows in the window of its embedder's page.
  if (type_ == PageType::kWebView && embedder_ && embedder_->page_) {
    if (NativeWindow* window = OwnerWindowLink::GetOwnerWindow(embedder_->page_); window && !window->IsWindowClosed())
      SetPageOwnerWindow(this, page, window);
  }
  StorePageLink(page);
}

struct PageObjectConstruction {
  static PageObject* New(v8::Isolate* isolate, PageType type) { return new PageObject(isolate, type); }
};

PageObjectHandle GetOrCreatePageObject(v8::Isolate* isolate, engine::PageContents* page) {
  return GetOrCreatePageObject(isolate, page, PageType::kRemote);
}

PageObjectHandle GetOrCreatePageObject(v8::Isolate* isolate, engine::PageContents* page, PageType type) {
  if (!page) return {};
  PageObject* object = FindPageObjectForContents(page);
  if (!object) {
    object = PageObjectConstruction::New(isolate, type);
    if (page->page_kind() == engine::PageKind::kBackground) {
      object->type_ = PageType::kBackgroundPage;
      v8::Local<v8::Object> wrapper;
      if (!object->GetWrapperHandle().ToLocal(&wrapper)) return {};  // deleted with the wrapper
      object->self_wrapper_.Reset(isolate, wrapper);
      object->ObservePage(page);
      object->AttachInspectableContents(nullptr, page, page->browser_context(), false);
    }
    object->ObservePage(page);
    NotifyExtensionsOfPage(page);
    // The page object answers for a page nobody else answers for.
    if (!page->delegate()) page->SetDelegate(object);
    SessionHandle session = GetOrCreateSession(isolate, page->browser_context());
    if (session.session) object->session_wrapper_.Reset(isolate, session.wrapper);
    ApplyUserAgentOverride(page, GetSessionUserAgent(session.session));
    object->StorePageLink(page);
    object->AttachPageHelpers(page, ScriptDictionary::CreateEmpty(isolate));
    v8::Local<v8::Object> wrapper;
    if (!object->GetWrapperHandle().ToLocal(&wrapper)) return {};
    CallPageInitMethod(isolate, wrapper);
    return {wrapper, object};
  }
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapperHandle().ToLocal(&wrapper)) return {};
  return {wrapper, object};
}

PageObjectHandle ConstructPageObjectForNewPage(v8::Isolate* isolate, std::unique_ptr<engine::PageContents> page,
                                               PageType type) {
  if (!page) return {};
  PageObject* object = PageObjectConstruction::New(isolate, type);
  SessionHandle session = GetOrCreateSession(isolate, page->browser_context());
  if (session.session) object->session_wrapper_.Reset(isolate, session.wrapper);
  object->InitPageObject(std::move(page), session.session, ScriptDictionary::CreateEmpty(isolate));
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapperHandle().ToLocal(&wrapper)) {
    // Nobody could be handed the page: it goes with its object.
    delete object;
    return {};
  }
  CallPageInitMethod(isolate, wrapper);
  return {wrapper, object};
}

PageObjectHandle ConstructPageObjectFromOptions(v8::Isolate* isolate, const ScriptDictionary& options,
                                                std::string* error) {
  // The object and its id come first; an object the options cannot give a page goes again.
  std::unique_ptr<PageObject> made(PageObjectConstruction::New(isolate, PageType::kWindow));
  // Read in order; a missing or unconvertible value keeps the default.
  bool throttle_when_hidden = true;
  options.Get("throttleWhenHidden", &throttle_when_hidden);
  PageType type = PageType::kWindow;
  std::string type_name;
  if (options.Get("type", &type_name)) PageTypeFromName(type_name, &type);
  bool offscreen = false;
  if (options.Get("offscreen", &offscreen) && offscreen) type = PageType::kOffscreen;
  PageObject* embedder = nullptr;
  v8::Local<v8::Value> embedder_value;
  if (options.Get("embedder", &embedder_value)) embedder = UnwrapScriptObjectAs<PageObject>(isolate, embedder_value);
  bool developer_tools_allowed = true;
  options.Get("developerToolsAllowed", &developer_tools_allowed);
  bool shown = type != PageType::kBrowserView;
  options.Get("shown", &shown);

  // A background page is one the engine made for the application's run, never one of the options.
  if (type == PageType::kBackgroundPage) {
    *error = "A background page cannot be created from options";
    return {};
  }
  // A webview is a guest of its embedder's page: without one there is nothing to make.
  if (type == PageType::kWebView && (!embedder || !embedder->page())) {
    *error = "A webview needs an embedder page";
    return {};
  }

  SessionHandle session;
  v8::Local<v8::Value> session_value;
  if (options.Get("session", &session_value)) {
    if (Session* given = UnwrapScriptObjectAs<Session>(isolate, session_value))
      session = {session_value.As<v8::Object>(), given};
  }
  if (!session.session) {
    std::string partition;
    options.Get("partition", &partition);
    session = SessionFromPartition(isolate, partition);
  }
  if (!session.session) {
    *error = "No session for the page";
    return {};
  }

  engine::PageContents::CreateParams params;
  params.browser_context = session.session->context();
  // An offscreen page has no view of its own here: it is a page that is never shown.
  params.hidden = type == PageType::kOffscreen || (type != PageType::kWebView && !shown);
  if (type == PageType::kWebView) params.kind = engine::PageKind::kGuest;
  // The page's preferences go on its renderer's command line.
  params.prepare_page = [&options](engine::PageContents* page) { WebPreferences::Attach(page, options); };
  std::unique_ptr<engine::PageContents> page = CreatePage(params);
  if (!page) {
    *error = "The page's renderer could not be started";
    return {};
  }

  PageObject* object = made.release();
  object->type_ = type;
  object->throttle_when_hidden_ = throttle_when_hidden;
  object->embedder_ = embedder;
  if (type == PageType::kWebView) object->guest_delegate_ = std::make_unique<GuestPageDelegate>(embedder->page(), object);
  object->developer_tools_allowed_ = developer_tools_allowed;
  object->session_wrapper_.Reset(isolate, session.wrapper);
  object->InitPageObject(std::move(page), session.session, options);
  if (type == PageType::kOffscreen) {
    std::string background_color;
    if (!options.Get("backgroundColor", &background_color) && !options.object().IsEmpty()) {
      // A page window's colour (its backgroundColor option, or the transparent one of a transparent
      // window) is the page's, as it is for the page's background colour.
      v8::Local<v8::Value> window_colour =
          GetHiddenValue(isolate, options.object(), StringToScript(isolate, kWindowBackgroundColorKey));
      if (!window_colour.IsEmpty() && window_colour->IsString())
        (void)ConvertFromScript(isolate, window_colour, &background_color);
    }
    // The page's own background settings win over those colours, as they do for its background.
    bool transparent = IsTransparentOffscreenColor(background_color);
    bool transparent_background = false;
    if (options.Get("transparentBackground", &transparent_background) && transparent_background) transparent = true;
    if (std::string page_colour; options.Get("pageBackgroundColor", &page_colour))
      transparent = IsTransparentOffscreenColor(page_colour);
    AttachOffscreenViews(object, transparent, nullptr);
  } else if (type == PageType::kWebView && embedder->type() == PageType::kOffscreen) {
    AttachOffscreenViews(object, false, embedder);
  }
  if (engine::PageContents* contents = object->page()) {
    contents->SetBackgroundThrottling(throttle_when_hidden);
    contents->SetExemptFromHiddenThrottling(!throttle_when_hidden);
  }
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapperHandle().ToLocal(&wrapper)) {
    *error = "No script object for the page";
    return {};
  }
  return {wrapper, object};
}

PageObjectHandle GetOrCreatePageObjectForOptions(v8::Isolate* isolate, const ScriptDictionary& options,
                                                 std::string* error) {
  v8::Local<v8::Value> existing_value;
  if (options.Get("existingPage", &existing_value)) {
    if (PageObject* existing = UnwrapScriptObjectAs<PageObject>(isolate, existing_value)) {
      if (existing->page()) {
        if (WebPreferences* preferences = WebPreferences::FromPage(existing->page())) {
          preferences->Merge(options);
          existing->page()->SetBackgroundColor(preferences->pageBackgroundColor);
        }
      }
      return {existing_value.As<v8::Object>(), existing};
    }
  }
  return ConstructPageObjectFromOptions(isolate, options, error);
}

PageObject* FindPageObjectForContents(const engine::PageContents* page) {
  if (!page) return nullptr;
  auto* link = static_cast<PageObjectLink*>(page->GetUserData(&kPageObjectLinkKey));
  if (!link || !link->weak) return nullptr;
  return link->object;
}

PageObject* FindPageObjectById(int32_t id) { return LookUpPageObjectRegistry(Registry(), id); }

void WalkPageObjects(const std::function<void(PageObject*)>& visit) {
  PageObjectRegistry& registry = Registry();
  CHECK(registry.iteration_depth != INT32_MAX) << "too many nested page object walks";
  ++registry.iteration_depth;
  std::vector<int32_t> ids;
  ids.reserve(registry.entries.size());
  for (const auto& [id, object] : registry.entries) ids.push_back(id);
  for (int32_t id : ids) {
    if (PageObject* object = LookUpPageObjectRegistry(registry, id)) visit(object);
  }
  CHECK(registry.iteration_depth > 0) << "a page object walk ended twice";
  if (--registry.iteration_depth == 0) {
    for (int32_t id : registry.excluded_ids) registry.entries.erase(id);
    registry.excluded_ids.clear();
  }
}

std::vector<PageObject*> ListPageObjects() {
  std::vector<PageObject*> objects;
  WalkPageObjects([&](PageObject* object) { objects.push_back(object); });
  return objects;
}

bool IsOffscreenContents(const PageObject* object) { return object->type() == PageType::kOffscreen; }
int32_t GetPageObjectId(const PageObject* object) { return object->id(); }

void DestroyPageObject(PageObject* object) {
  if (!object) return;
  if (IsAppShutDown() || object->type() == PageType::kWebView) {
    delete object;
    return;
  }
  // Also when no wrapper can be had: the object must not outlive its last owner.
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetBrowserThreadTaskRunner();
  if (!runner) runner = base::GetCurrentTaskRunner();
  runner->PostTask(base::SourceLocation::Current(),
                   base::BindOnce(
                       [](base::WeakReference<PageObject> weak) {
                         if (PageObject* live = weak.get()) delete live;
                       },
                       object->GetWeakReference()));
}

void SetPageOwnerWindow(PageObject* object, engine::PageContents* page, NativeWindow* window) {
  // The window asks the pages it shows whether it may throttle them while hidden.
  NativeWindow* old_window = object->owner_window_.get();
  if (old_window && old_window != window) {
    old_window->DetachPage(object);
    old_window->UpdateAttachedPageState();
  }
  if (window && window != old_window) {
    window->AttachPage(object);
    window->UpdateAttachedPageState();
  }
  if (window) {
    object->owner_window_ = window->GetNativeWindowWeakReference();
    if (page) OwnerWindowLink::Attach(page, window);
  } else {
    object->owner_window_.reset();
    if (page) OwnerWindowLink::Detach(page);
  }
  SetOffscreenViewWindow(object, window);
}

void SetPageOwnerWindowFromInspectable(PageObject* object, NativeWindow* window) {
  SetPageOwnerWindow(object, object->inspectable() ? object->inspectable()->inspected_page() : object->page(), window);
}

void ApplyUserAgentOverride(engine::PageContents* page, const std::string& user_agent) {
  if (!page || user_agent.empty()) return;
  page->SetUserAgentOverride(user_agent);
}

bool EmitPageEvent(PageObject* object, const char* name) {
  v8::Isolate* isolate = object->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapperHandle().ToLocal(&wrapper)) return false;
  return EmitWithEvent(isolate, wrapper, name);
}

void SetPageCreatorForTesting(PageCreator creator) { Creator() = std::move(creator); }

}  // namespace runtime
