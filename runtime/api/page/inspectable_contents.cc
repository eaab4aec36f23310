// The developer-tools host of a page (InspectableContents): the front end's page and window, its
// stored bounds, zoom and settings. Its messages are in inspectable_frontend.cc.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "engine/browser/internal_pages.h"
#include "engine/views/screen.h"
#include "render_common/zoom_level.h"
#include "runtime/api/page/frontend_resource_loader.h"
#include "runtime/api/page/frontend_workspace.h"
#include "runtime/api/page/inspectable_frontend_host.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/frontend_page.h"
#include "runtime/browser/inspectable_prefs.h"
#include "runtime/browser/isolate_environment.h"

namespace runtime {
namespace {

// The zoom steps of the front end, ascending.
constexpr double kFrontendZoomFactors[] = {0.25, 1.0 / 3.0, 0.5, 2.0 / 3.0, 0.75, 0.8, 0.9, 1.0,
                                           1.1,  1.25,      1.5, 1.75,      2.0,  2.5, 3.0, 4.0};
static_assert(std::size(kFrontendZoomFactors) == 16);

bool DoublesNearlyEqual(double a, double b) { return std::fabs(a - b) <= 0.001; }

// The protocol version the front end speaks, in its address.
constexpr char kFrontendProtocolVersion[] = "1.3";

// The docking suffix of the front end's address.
constexpr char kFrontendDockSuffix[] = "&dock=true";
static_assert(sizeof(kFrontendDockSuffix) - 1 == 10);

bool Contains(const platform::ScreenRect& rect, int32_t x, int32_t y) {
  return x >= rect.x && y >= rect.y && int64_t{x} < int64_t{rect.x} + rect.width &&
         int64_t{y} < int64_t{rect.y} + rect.height;
}

int32_t SaturatedInt(const Json::Value& value, int32_t fallback) {
  if (value.isInt()) return value.asInt();
  if (value.isNumeric()) {
    const double number = value.asDouble();
    if (std::isnan(number)) return fallback;
    return static_cast<int32_t>(std::clamp(number, double(std::numeric_limits<int32_t>::min()),
                                           double(std::numeric_limits<int32_t>::max())));
  }
  return fallback;
}

}  // namespace

WindowRect FrontendBoundsFromPreference(const Json::Value* stored) {
  WindowRect rect;
  if (!stored || !stored->isObject()) return rect;
  rect.x = SaturatedInt((*stored)["x"], 0);
  rect.y = SaturatedInt((*stored)["y"], 0);
  rect.width = SaturatedInt((*stored)["width"], kDefaultFrontendWidth);
  rect.height = SaturatedInt((*stored)["height"], kDefaultFrontendHeight);
  if (rect.width < 100 || rect.height < 100) {
    rect.width = kDefaultFrontendWidth;
    rect.height = kDefaultFrontendHeight;
  }
  const views::Screen& screen = views::Screen::Get();
  for (const platform::DisplayInfo& display : screen.GetAllDisplays()) {
    if (Contains(display.bounds, rect.x, rect.y)) return rect;
  }
  // Our pages have no native view of their own: the rect goes to the primary display.
  const platform::ScreenRect& display = screen.GetPrimaryDisplay().bounds;
  rect.x = display.x + (display.width - rect.width) / 2;
  rect.y = display.y + (display.height - rect.height) / 2;
  return rect;
}

InspectableContents::InspectableContents(std::unique_ptr<engine::PageContents> page, bool is_guest)
    : owned_(std::move(page)), page_(owned_.get()), is_guest_(is_guest) {
  prefs_ = page_ && page_->browser_context() ? page_->browser_context()->GetPrefs() : nullptr;
  ReadStoredBounds();
}

InspectableContents::InspectableContents(engine::PageContents* page, bool is_guest) : page_(page), is_guest_(is_guest) {
  prefs_ = page_ && page_->browser_context() ? page_->browser_context()->GetPrefs() : nullptr;
  ReadStoredBounds();
}

InspectableContents::InspectableContents(engine::BrowserContext* context, engine::PrefService* prefs, bool forces_view)
    : is_guest_(false), prefs_(prefs), context_(context), forces_view_(forces_view) {
  ReadStoredBounds();
}

InspectableContents::~InspectableContents() {
  if (GetFrontendContents()) FrontendTeardown();
  weak_factory_.InvalidateWeakReferences();
  loaders_.clear();
  workspace_.reset();
  frontend_host_.reset();
  if (agent_host_) {
    agent_host_->DetachClient(this);
    agent_host_ = nullptr;
  }
  InvalidateInspectableViewSource();
  view_.reset();
  external_frontend_ = nullptr;
  ObserveFrontend(nullptr);
  if (owned_frontend_ && owned_frontend_->delegate() == this) owned_frontend_->SetDelegate(nullptr);
  owned_frontend_.reset();
}

FrontendWorkspace* InspectableContents::workspace() {
  if (!workspace_) workspace_ = std::make_unique<FrontendWorkspace>(this);
  return workspace_.get();
}

void InspectableContents::ReadStoredBounds() {
  const Json::Value* stored =
      prefs_ && prefs_->IsRegistered(kFrontendBoundsPref) ? prefs_->GetValue(kFrontendBoundsPref) : nullptr;
  frontend_bounds_ = FrontendBoundsFromPreference(stored);
}

std::unique_ptr<engine::PageContents> InspectableContents::ReleaseInspectedPage() {
  // The front end inspected this page: it goes, and so does the view that showed the page.
  if (GetFrontendContents() || dispatcher_open_) FrontendTeardown();
  InvalidateInspectableViewSource();
  view_.reset();
  page_ = nullptr;
  return std::move(owned_);
}

views::View* InspectableContents::GetInspectableView() {
  if (!page_) return nullptr;
  if (!view_) {
    view_ = std::make_unique<WidgetInspectableView>(this);
    view_->set_target(view_target_);
  }
  return view_.get();
}

void InspectableContents::SetInspectableViewTarget(InspectableViewTarget* target) {
  view_target_ = target;
  if (view_) view_->set_target(target);
}

engine::PageContents* InspectableContents::GetFrontendContents() {
  if (external_frontend_) return external_frontend_;
  return owned_frontend_.get();
}

void InspectableContents::SaveFrontendBounds(const WindowRect& bounds) {
  frontend_bounds_ = bounds;
  if (!prefs_ || !prefs_->IsRegistered(kFrontendBoundsPref)) return;
  Json::Value stored(Json::objectValue);
  stored["x"] = bounds.x;
  stored["y"] = bounds.y;
  stored["width"] = bounds.width;
  stored["height"] = bounds.height;
  prefs_->Set(kFrontendBoundsPref, std::move(stored));
}

void InspectableContents::ChooseDockMode(const std::string& mode) {
  if (mode == kDetachedDockMode) {
    can_dock_ = false;
    return;
  }
  can_dock_ = true;
  dock_state_ = mode;
}

void InspectableContents::SetFrontendTitle(const std::u16string& title) {
  title_ = title;
  if (view_) view_->SetFrontendTitle(title);
}

std::string InspectableContents::FrontendAddress() const {
  std::string address = std::string(kFrontendPageUrlPrefix) + kFrontendPagePath + "?protocol=" + kFrontendProtocolVersion;
  if (can_dock_) address += kFrontendDockSuffix;
  return address;
}

void InspectableContents::ShowFrontend(bool activate) {
  if (dispatcher_open_) {
    if (owned_frontend_ && GetInspectableView()) view_->ShowFrontend(activate);
    return;
  }
  activate_ = activate;
  dispatcher_open_ = true;
  if (!external_frontend_ && page_) {
    engine::PageContents::CreateParams params;
    params.browser_context = page_->browser_context();
    params.kind = engine::PageKind::kDevTools;
    params.hidden = true;
    if (owned_frontend_ && owned_frontend_->delegate() == this) owned_frontend_->SetDelegate(nullptr);
    ObserveFrontend(nullptr);
    owned_frontend_ = CreatePageContents(params);
    if (owned_frontend_) {
      owned_frontend_->SetDelegate(this);
      if (v8::Isolate* isolate = GetScriptIsolate()) {
        v8::HandleScope handles(isolate);
        GetOrCreatePageObject(isolate, owned_frontend_.get());
      }
    }
  }
  engine::PageContents* frontend = GetFrontendContents();
  ObserveFrontend(frontend);
  AttachInspectableToTarget(engine::AgentHost::GetOrCreateForPage(page_));
  if (frontend) {
    if (frontend->main_frame()) CreateFrontendHost(frontend->main_frame());
    frontend->LoadUrl(FrontendAddress());
  }
}

bool InspectableContents::IsFrontendViewShowing() const {
  if (!owned_frontend_) return false;
  return view_ && view_->IsFrontendShown();
}

std::u16string InspectableContents::GetFrontendViewTitle() const {
  return view_ ? view_->GetFrontendTitle() : std::u16string(kFrontendDefaultTitle);
}

bool InspectableContents::SetExternalFrontend(engine::PageContents* page) {
  if (owned_frontend_) return false;
  external_frontend_ = page;
  return true;
}

void InspectableContents::AttachInspectableToTarget(base::RefPtr<engine::AgentHost> host) {
  if (agent_host_) {
    agent_host_->DetachClient(this);
    agent_host_ = nullptr;
  }
  agent_host_ = std::move(host);
  if (agent_host_) agent_host_->AttachClient(this);
}

void InspectableContents::CloseFrontend() {
  if (!GetFrontendContents() && !(call_sink_ && dispatcher_open_)) return;
  frontend_loaded_ = false;
  chunk_arguments_ = {};
  chunk_script_ = std::string();
  if (owned_frontend_) {
    if (view_) view_->CloseFrontend();
    // Its destruction runs the teardown (OnPageDestroyed).
    std::unique_ptr<engine::PageContents> gone = std::move(owned_frontend_);
    gone.reset();
  }
  dispatcher_open_ = false;
  if (!forces_view_ && page_) page_->SetFocused(true);
}

void InspectableContents::FrontendTeardown() {
  const bool was_open = dispatcher_open_ || observed_frontend_ || external_frontend_;
  if (owned_frontend_ && owned_frontend_->delegate() == this) owned_frontend_->SetDelegate(nullptr);
  frontend_loaded_ = false;
  chunk_arguments_ = {};
  chunk_script_ = std::string();
  external_frontend_ = nullptr;
  ObserveFrontend(nullptr);
  if (agent_host_) {
    agent_host_->DetachClient(this);
    agent_host_ = nullptr;
  }
  dispatcher_open_ = false;
  frontend_host_.reset();
  if (was_open && delegate_) delegate_->OnDeveloperToolsClosed();
}

void InspectableContents::ObserveFrontend(engine::PageContents* page) {
  if (observed_frontend_ == page) return;
  if (observed_frontend_) observed_frontend_->RemoveObserver(this);
  observed_frontend_ = page;
  if (observed_frontend_) observed_frontend_->AddObserver(this);
}

void InspectableContents::OnPageDestroyed(engine::PageContents* page) {
  if (page != observed_frontend_) return;
  observed_frontend_->RemoveObserver(this);
  observed_frontend_ = nullptr;
  if (page == external_frontend_) external_frontend_ = nullptr;
  FrontendTeardown();
}

void InspectableContents::OnPageFocused() {
  if (delegate_) delegate_->OnDeveloperToolsFocused();
}

void InspectableContents::CloseContents(engine::PageContents* page) {
  if (page == GetFrontendContents()) CloseFrontend();
}

double InspectableContents::stored_zoom_level() const {
  if (!prefs_ || !prefs_->IsRegistered(kFrontendZoomPref)) return 0.0;
  return prefs_->GetDouble(kFrontendZoomPref);
}

void InspectableContents::SetZoomLevelOnFrontend(double level) {
  engine::PageContents* frontend = GetFrontendContents();
  if (!frontend) return;
  if (PageZoomController* zoom = PageZoomController::GetOrCreateForPage(frontend))
    zoom->SetZoomLevel(level);
}

void InspectableContents::ApplyStoredZoom() { SetZoomLevelOnFrontend(stored_zoom_level()); }

namespace {

// The next (`step` 1) or previous (-1) preset of a zoom level; the level itself when it matches
// no preset or is at the end.
double SteppedZoomLevel(double level, int step) {
  const double factor = render_common::ZoomLevelToFactor(level);
  constexpr size_t kCount = std::size(kFrontendZoomFactors);
  for (size_t i = step > 0 ? 0 : 1; i < (step > 0 ? kCount - 1 : kCount); ++i) {
    if (DoublesNearlyEqual(kFrontendZoomFactors[i], factor))
      return render_common::ZoomFactorToLevel(kFrontendZoomFactors[step > 0 ? i + 1 : i - 1]);
  }
  return level;
}

}  // namespace

void InspectableContents::StepZoomUp() {
  const double level = SteppedZoomLevel(stored_zoom_level(), 1);
  SetZoomLevelOnFrontend(level);
  if (prefs_ && prefs_->IsRegistered(kFrontendZoomPref)) prefs_->SetDouble(kFrontendZoomPref, level);
}

void InspectableContents::StepZoomDown() {
  const double level = SteppedZoomLevel(stored_zoom_level(), -1);
  SetZoomLevelOnFrontend(level);
  if (prefs_ && prefs_->IsRegistered(kFrontendZoomPref)) prefs_->SetDouble(kFrontendZoomPref, level);
}

void InspectableContents::ResetFrontendZoom() {
  SetZoomLevelOnFrontend(0.0);
  if (prefs_ && prefs_->IsRegistered(kFrontendZoomPref)) prefs_->SetDouble(kFrontendZoomPref, 0.0);
}

}  // namespace runtime
