/*
 * Keeps one page's zoom in step with the host zoom map and reports changes to observers. A setter
 * usually describes its change in pending_ and then writes to the map; the map's notification
 * comes back through OnHostZoomChanged, which reports that record, or a plain one when the change
 * began elsewhere. GetZoomLevel depends on mode_, so levels are read before the mode is switched.
 * A navigation to a new document drops the per-page and manual modes. The end of the page or of
 * the controller, whichever is first, is reported once.
 */
#include "runtime/browser/page_zoom_controller.h"

#include "engine/browser/renderer_host.h"
#include "engine/common/page_url.h"
#include "render_common/zoom_level.h"

namespace runtime {
namespace {

// Used by address, as the user-data key shared by FromPage and GetOrCreateForPage.
const char kPageZoomControllerKey = 0;

// The scheme and the host the URL's level is kept under. A page of no host with a path (a file:
// page, a page of a scheme of the application's own without hosts) keeps its level for its path
// alone, its URL without query and fragment: such pages share no site. (The key cannot be a
// host's, which holds no "/".)
bool SchemeAndHostOf(const std::string& url, std::string* scheme, std::string* host) {
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
  // Both outputs stay untouched on failure; callers that ignore the result rely on their strings
  // being empty.
  if (!parsed) return false;
  *scheme = parsed->scheme();
  *host = parsed->host();
  if (host->empty() && parsed->path().starts_with('/'))
    *host = parsed->scheme() + (parsed->has_authority() ? "://" : ":") + parsed->path();
  return true;
}

}  // namespace

PageZoomController* PageZoomController::FromPage(engine::PageContents* page) {
  return page ? static_cast<PageZoomController*>(page->GetUserData(&kPageZoomControllerKey)) : nullptr;
}

PageZoomController* PageZoomController::GetOrCreateForPage(engine::PageContents* page) {
  if (!page) return nullptr;
  if (PageZoomController* controller = FromPage(page)) return controller;
  auto owned = std::make_unique<PageZoomController>(page);
  PageZoomController* controller = owned.get();
  page->SetUserData(&kPageZoomControllerKey, std::move(owned));
  return controller;
}

PageZoomController::PageZoomController(engine::PageContents* page) : page_(page) {
  page_->AddObserver(this);
  // Without a browser context the map stays null, and the setters then do nothing.
  if (page_->browser_context()) map_ = engine::HostZoomMap::GetForBrowserContext(page_->browser_context());
  stored_level_ = map_ ? map_->GetDefaultZoomLevel() : 0;
  Subscribe();
  OnHostZoomChanged(std::string());
}

PageZoomController::~PageZoomController() {
  ReportDestroyed();
  // Null once OnPageDestroyed has run, which has already removed the observer.
  if (page_) page_->RemoveObserver(this);
  subscription_.reset();
  map_ = nullptr;
  pending_.reset();
}

void PageZoomController::Subscribe() {
  if (!map_) return;
  // The callback holds a bare `this`, so the subscription must not outlive the controller; the
  // destructor drops it explicitly.
  subscription_ = map_->AddZoomLevelChangedCallback(
      [this](const engine::ZoomLevelChange& change) { OnHostZoomChanged(change.host); });
}

// Read anew at each call, since a page's main frame can move to another renderer. Without a frame
// or renderer the id is a default one.
engine::GlobalFrameId PageZoomController::MainFrameId() const {
  engine::FrameHost* frame = page_ ? page_->main_frame() : nullptr;
  if (!frame || !frame->renderer()) return {};
  return {frame->renderer()->id(), static_cast<int32_t>(frame->routing_id())};
}

bool PageZoomController::HasLiveMainFrame() const {
  engine::FrameHost* frame = page_ ? page_->main_frame() : nullptr;
  return frame && frame->renderer() && frame->renderer()->is_alive();
}

bool PageZoomController::CommittedSchemeAndHost(std::string* scheme, std::string* host) const {
  const engine::NavigationEntry* entry = page_ ? page_->controller().GetLastCommittedEntry() : nullptr;
  return entry && SchemeAndHostOf(entry->url, scheme, host);
}

double PageZoomController::GetZoomLevel() const {
  if (mode_ == kManual) return stored_level_;
  if (!map_) return 0;
  std::string scheme, host;
  // The result is ignored on purpose: with no committed entry the map is asked with an empty
  // scheme and host.
  CommittedSchemeAndHost(&scheme, &host);
  return map_->GetZoomLevelForPage(MainFrameId(), scheme, host);
}

bool PageZoomController::SetZoomLevel(double level) {
  if (!page_ || mode_ == kDisabled || !HasLiveMainFrame() || !map_) return false;
  if (mode_ == kManual) {
    // A level nearly equal to the stored one still succeeds, but observers hear nothing.
    if (!engine::ZoomLevelsNearlyEqual(level, stored_level_)) {
      const double old_level = stored_level_;
      stored_level_ = level;
      Report({page_, old_level, level, true, kManual});
    }
    return true;
  }
  // Set before any write, because the map's notification consumes it, and while GetZoomLevel still
  // gives the old level.
  pending_ = std::make_unique<ZoomChangeRecord>(ZoomChangeRecord{page_, GetZoomLevel(), level, false, mode_});
  const engine::GlobalFrameId frame = MainFrameId();
  // A frame that already has a temporary level keeps to it even in per-host mode, so the change
  // does not spread to the host's other pages.
  if (mode_ == kPerPage || map_->UsesTemporaryZoomLevel(frame)) {
    map_->SetTemporaryZoomLevel(frame, level);
    Report({page_, stored_level_, level, true, mode_});
    return true;
  }
  std::string scheme, host;
  if (CommittedSchemeAndHost(&scheme, &host)) {
    // The report follows from the map's notification.
    map_->SetZoomLevelForHost(host, level);
    return true;
  }
  // Nothing was written, so no notification will come; a record left here would be reported with
  // some later, unrelated change.
  pending_.reset();
  return false;
}

void PageZoomController::SetTemporaryZoomLevel(double level) {
  if (!page_ || !map_) return;
  map_->SetTemporaryZoomLevel(MainFrameId(), level);
  // Reported at once and with the mode unchanged. Unlike SetZoomLevel, this also works in disabled
  // mode.
  Report({page_, stored_level_, level, true, mode_});
}

void PageZoomController::SetZoomMode(int32_t mode) {
  if (!page_ || mode == mode_ || mode < kPerHost || mode > kDisabled || !map_) return;
  // Read while mode_ is still the old one, which decides whether the stored level or the map's is
  // meant.
  const double level_before = GetZoomLevel();
  pending_ = std::make_unique<ZoomChangeRecord>(ZoomChangeRecord{page_, level_before, level_before, false, mode});
  const engine::GlobalFrameId frame = MainFrameId();
  const int32_t old_mode = mode_;
  switch (mode) {
    case kPerHost: {
      std::string scheme, host;
      if (CommittedSchemeAndHost(&scheme, &host)) {
        // A level the host already has wins over the page's; otherwise the page's becomes the
        // host's. A page at 2 whose host is kept at 1 goes to 1; if the host has none, the host is
        // set to 2.
        if (map_->HasZoomLevelForHostAndScheme(scheme, host) || map_->HasZoomLevelForHost(host)) {
          const double kept = map_->GetZoomLevelForHostAndScheme(scheme, host);
          // Corrected before the write below, whose notification may hand the record to observers.
          if (pending_) pending_->new_level = kept;
          map_->SetTemporaryZoomLevel(frame, kept);
        } else {
          map_->SetZoomLevelForHost(host, level_before);
        }
      }
      // Last, since the page takes its host's level only when its temporary one is gone.
      map_->ClearTemporaryZoomLevel(frame);
      break;
    }
    case kPerPage:
      // Disabled mode already gave the frame a temporary level, so nothing is written to the map
      // and the record is reported from here.
      if (old_mode == kDisabled) {
        Report(*pending_);
        pending_.reset();
      } else {
        map_->SetTemporaryZoomLevel(frame, level_before);
      }
      break;
    case kManual:
      if (old_mode == kDisabled) {
        Report(*pending_);
        pending_.reset();
      } else {
        // The map is put at its default so that it adds no zoom of its own; the page's level lives
        // on in stored_level_.
        map_->SetTemporaryZoomLevel(frame, map_->GetDefaultZoomLevel());
        stored_level_ = level_before;
      }
      break;
    case kDisabled:
      pending_->new_level = map_->GetDefaultZoomLevel();
      map_->SetTemporaryZoomLevel(frame, map_->GetDefaultZoomLevel());
      break;
  }
  // Only now: during the writes above, GetZoomLevel still answers by the old mode.
  mode_ = mode;
}

void PageZoomController::OnHostZoomChanged(const std::string& host) {
  if (!page_) return;
  // A named host concerns this page only if it equals the committed one, which for a file: page is
  // its path key. An empty name skips the test.
  if (!host.empty()) {
    std::string scheme, committed_host;
    if (!CommittedSchemeAndHost(&scheme, &committed_host) || host != committed_host) return;
  }
  if (pending_) {
    // Taken first: an observer may start another change.
    std::unique_ptr<ZoomChangeRecord> change = std::move(pending_);
    Report(*change);
    return;
  }
  // The change began elsewhere and its old level is not known here, so both levels are the current
  // one.
  const double level = GetZoomLevel();
  Report({page_, level, level, false, mode_});
}

void PageZoomController::DidFinishNavigation(const engine::NavigationInfo& navigation) {
  if (!navigation.is_main_frame || !navigation.has_committed || !map_) return;
  // A same-document navigation keeps the mode and any temporary level.
  if (navigation.same_document) return;
  std::string scheme, host;
  SchemeAndHostOf(navigation.url, &scheme, &host);
  const engine::GlobalFrameId frame = MainFrameId();
  // Disabled mode is not in this list and so outlasts navigations.
  if (mode_ == kPerPage || mode_ == kManual) {
    stored_level_ = map_->GetDefaultZoomLevel();
    // Prepared before the temporary level is cleared; if no notification takes the record, the
    // call at the end of this method does.
    pending_ = std::make_unique<ZoomChangeRecord>(
        ZoomChangeRecord{page_, GetZoomLevel(), map_->GetZoomLevelForHostAndScheme(scheme, host), false, kPerHost});
    map_->ClearTemporaryZoomLevel(frame);
    mode_ = kPerHost;
  }
  if (!engine::ZoomLevelsNearlyEqual(default_factor_, kDefaultFactorNotSet)) {
    if (map_->UsesTemporaryZoomLevel(previous_frame_id_)) map_->ClearTemporaryZoomLevel(previous_frame_id_);
    // For a guest, an embedder with a temporary level comes before both the host's level and the
    // default factor.
    if (embedder_ && embedder_->map_ && embedder_->map_->UsesTemporaryZoomLevel(embedder_->MainFrameId())) {
      SetTemporaryZoomLevel(embedder_->GetZoomLevel());
    } else {
      // The default factor serves only hosts without a level of their own.
      const double level = map_->HasZoomLevelForHostAndScheme(scheme, host) || map_->HasZoomLevelForHost(host)
                               ? map_->GetZoomLevelForHostAndScheme(scheme, host)
                               : render_common::ZoomFactorToLevel(default_factor_);
      if (!engine::ZoomLevelsNearlyEqual(level, GetZoomLevel())) SetZoomLevel(level);
    }
  }
  OnHostZoomChanged(std::string());
}

void PageZoomController::OnPageDestroyed(engine::PageContents* page) {
  ReportDestroyed();
  embedder_ = nullptr;
  // The controller goes with the page's user data, after the page's own parts.
  page_->RemoveObserver(this);
  // Later calls, the destructor's included, see null and leave the page alone.
  page_ = nullptr;
}

void PageZoomController::Report(const ZoomChangeRecord& change) {
  observers_.ForEach([&](ZoomObserver* observer) { observer->ZoomChanged(change); });
}

void PageZoomController::ReportDestroyed() {
  if (destroyed_reported_) return;
  // Set before the loop, so an observer that ends up back here causes no second report;
  // OnPageDestroyed and the destructor both call this.
  destroyed_reported_ = true;
  observers_.ForEach([&](ZoomObserver* observer) { observer->ZoomControllerDestroyed(this); });
}

}  // namespace runtime
