// The zoom levels of a browser context: a default level, a level per host (or per scheme and
// host), and temporary levels of single pages kept by their main frame's global id, with
// callbacks for every change. A context that keeps its levels supplies a ZoomLevelDelegate, which fills the map
// when it is made and hears of changes from then on. Level 0 is zoom factor 1. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_HOST_ZOOM_MAP_H_
#define BRONTILE_ENGINE_BROWSER_HOST_ZOOM_MAP_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/supports_user_data.h"

namespace engine {

class BrowserContext;
class HostZoomMap;

// Whether two zoom levels are the same level.
bool ZoomLevelsNearlyEqual(double a, double b);

struct ZoomLevelChange {
  enum Mode : int32_t { kHost = 0, kSchemeAndHost = 1, kPage = 2 };
  Mode mode = kHost;
  std::string host;
  std::string scheme;
  double zoom_level = 0.0;
};

// A frame's global id: {renderer process id, routing id}.
struct GlobalFrameId {
  int32_t process_id = -1;
  int32_t frame_id = -1;
  auto operator<=>(const GlobalFrameId&) const = default;
};

// What a context keeps its levels with.
class ZoomLevelDelegate {
 public:
  virtual ~ZoomLevelDelegate() = default;
  virtual void InitHostZoomMapFromPrefs(HostZoomMap* map) = 0;
};

class HostZoomMap : public base::SupportsUserData::Data {
 public:
  using ChangedCallback = std::function<void(const ZoomLevelChange&)>;

  // Ends its callback's calls when destroyed.
  class Subscription {
   public:
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

   private:
    friend class HostZoomMap;
    Subscription(HostZoomMap* map, int id) : map_(map), id_(id) {}
    HostZoomMap* map_;
    int id_;
  };

  // The context's map, made on first use (with the context's delegate, which fills it).
  static HostZoomMap* GetForBrowserContext(BrowserContext* context);

  HostZoomMap();
  ~HostZoomMap() override;

  double GetDefaultZoomLevel() const { return default_level_; }
  void SetDefaultZoomLevel(double level) { default_level_ = level; }
  // The host's level; the default when it has none.
  double GetZoomLevelForHost(const std::string& host) const;
  bool HasZoomLevelForHost(const std::string& host) const { return levels_.count(host) > 0; }
  // A level equal to the default removes the host's own; callbacks hear of it either way.
  void SetZoomLevelForHost(const std::string& host, double level);
  // A level for a scheme and host together (callbacks hear of it in that mode).
  void SetZoomLevelForHostAndScheme(const std::string& scheme, const std::string& host, double level);
  bool HasZoomLevelForHostAndScheme(const std::string& scheme, const std::string& host) const {
    return scheme_levels_.count({scheme, host}) > 0;
  }
  // The scheme and host's own level, else the host's, else the default.
  double GetZoomLevelForHostAndScheme(const std::string& scheme, const std::string& host) const;
  const std::map<std::string, double>& host_levels() const { return levels_; }

  // A temporary level of one page, by its main frame's id; the callbacks hear of a set or a clear
  // (mode kPage, the level the page has then). Clearing a frame without one does nothing.
  bool UsesTemporaryZoomLevel(const GlobalFrameId& frame) const { return temporary_levels_.count(frame) > 0; }
  double GetTemporaryZoomLevel(const GlobalFrameId& frame) const;
  void SetTemporaryZoomLevel(const GlobalFrameId& frame, double level);
  void ClearTemporaryZoomLevel(const GlobalFrameId& frame);
  // A page's level: its main frame's temporary level when it has one, else that of its URL's
  // scheme and host.
  double GetZoomLevelForPage(const GlobalFrameId& main_frame, const std::string& scheme,
                             const std::string& host) const;

  std::unique_ptr<Subscription> AddZoomLevelChangedCallback(ChangedCallback callback);

 private:
  void Notify(const ZoomLevelChange& change);

  double default_level_ = 0.0;
  std::map<std::string, double> levels_;
  std::map<std::pair<std::string, std::string>, double> scheme_levels_;
  std::map<GlobalFrameId, double> temporary_levels_;
  std::map<int, ChangedCallback> callbacks_;
  int next_id_ = 1;
  std::unique_ptr<ZoomLevelDelegate> delegate_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_HOST_ZOOM_MAP_H_
