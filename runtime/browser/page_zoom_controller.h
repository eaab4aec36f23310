// The zoom of one page: a level kept in one of four modes, a default factor applied when the page
// navigates, a guest page following its embedder, and a report to observers of every change. The
// levels themselves live in the host zoom map of the page's browser context (per host, or
// temporary for the page's main frame); in manual mode the controller keeps the level itself.
// The page's user data; made by the page's script object. UI thread only.
//
// Modes: 0 per host (the level of the page's host; a page without a host, a file: page, has a level
// of its path alone), 1 per page (a temporary level of the page
// alone), 2 manual (the controller's own level, applied by nobody else), 3 disabled (levels
// cannot be set). A navigation returns modes 1 and 2 to mode 0.
#ifndef BRONTILE_RUNTIME_BROWSER_PAGE_ZOOM_CONTROLLER_H_
#define BRONTILE_RUNTIME_BROWSER_PAGE_ZOOM_CONTROLLER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/supports_user_data.h"
#include "engine/browser/host_zoom_map.h"
#include "engine/browser/page_contents.h"
#include "runtime/browser/observer_list.h"

namespace runtime {

class PageZoomController;

// One zoom change of a page.
struct ZoomChangeRecord {
  engine::PageContents* page = nullptr;
  double old_level = 0;
  double new_level = 0;
  bool temporary = false;
  int32_t zoom_mode = 0;
  bool operator==(const ZoomChangeRecord&) const = default;
};

class ZoomObserver : public CheckedObserver {
 public:
  virtual void ZoomChanged(const ZoomChangeRecord& change) = 0;
  virtual void ZoomControllerDestroyed(PageZoomController* controller) = 0;

 protected:
  ~ZoomObserver() = default;
};

class PageZoomController : public base::SupportsUserData::Data, public engine::PageContentsObserver {
 public:
  enum ZoomMode : int32_t { kPerHost = 0, kPerPage = 1, kManual = 2, kDisabled = 3 };
  // The default factor of a page nobody gave one: navigations apply none.
  static constexpr double kDefaultFactorNotSet = 0.001;

  static PageZoomController* FromPage(engine::PageContents* page);
  // The page's controller, made when it has none.
  static PageZoomController* GetOrCreateForPage(engine::PageContents* page);

  explicit PageZoomController(engine::PageContents* page);
  ~PageZoomController() override;
  PageZoomController(const PageZoomController&) = delete;
  PageZoomController& operator=(const PageZoomController&) = delete;

  void AddZoomObserver(ZoomObserver* observer) { observers_.AddObserver(observer); }
  void RemoveZoomObserver(ZoomObserver* observer) { observers_.RemoveObserver(observer); }
  // A guest page's controller follows its embedder's temporary level on navigation.
  void SetEmbedderZoomController(PageZoomController* controller) { embedder_ = controller; }
  PageZoomController* embedder_zoom_controller() const { return embedder_; }

  void SetDefaultZoomFactor(double factor) { default_factor_ = factor; }
  double default_zoom_factor() const { return default_factor_; }
  int32_t zoom_mode() const { return mode_; }
  engine::PageContents* page() const { return page_; }

  // The stored level in manual mode, else the map's level of the page.
  double GetZoomLevel() const;
  // False in mode 3 and while the page's main frame has no live renderer.
  bool SetZoomLevel(double level);
  // A level of this page alone, in any mode.
  void SetTemporaryZoomLevel(double level);
  // Another mode than the current one; the same mode does nothing.
  void SetZoomMode(int32_t mode);
  // The map's change for `host` (empty: a change for no host in particular).
  void OnHostZoomChanged(const std::string& host);

  // engine::PageContentsObserver:
  void DidFinishNavigation(const engine::NavigationInfo& navigation) override;
  void OnPageDestroyed(engine::PageContents* page) override;

 private:
  engine::GlobalFrameId MainFrameId() const;
  bool HasLiveMainFrame() const;
  // The scheme and host of the page's last committed entry; false without one.
  bool CommittedSchemeAndHost(std::string* scheme, std::string* host) const;
  void Report(const ZoomChangeRecord& change);
  void ReportDestroyed();
  void Subscribe();

  engine::PageContents* page_;
  int32_t mode_ = kPerHost;
  double stored_level_ = 0;
  double default_factor_ = kDefaultFactorNotSet;
  engine::GlobalFrameId previous_frame_id_;
  std::unique_ptr<ZoomChangeRecord> pending_;
  PageZoomController* embedder_ = nullptr;
  ObserverList<ZoomObserver> observers_;
  engine::HostZoomMap* map_ = nullptr;
  std::unique_ptr<engine::HostZoomMap::Subscription> subscription_;
  bool destroyed_reported_ = false;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_PAGE_ZOOM_CONTROLLER_H_
