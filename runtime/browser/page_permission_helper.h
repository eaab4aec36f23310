// The permission requests of one page: media capture, fullscreen, the pointer and keyboard locks,
// a frame's request of the browser hooks and URLs opened outside the application. Each becomes a
// request to the permission manager of the page's session, whose handlers the application sets.
// Attached to its page (user data) by the page's set-up; browser UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_PAGE_PERMISSION_HELPER_H_
#define BRONTILE_RUNTIME_BROWSER_PAGE_PERMISSION_HELPER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/supports_user_data.h"
#include "base/values/variant_value.h"
#include "engine/browser/page_contents.h"

namespace runtime {

// The details keys of media requests and checks, the media kinds, and the external URL's key.
inline constexpr char kMediaKindsKey[] = "mediaKinds";
inline constexpr char kRequestingOriginKey[] = "requestingOrigin";
inline constexpr char kMediaKindKey[] = "mediaKind";
inline constexpr char kAudioMediaKind[] = "audio";
inline constexpr char kVideoMediaKind[] = "video";
inline constexpr char kUnknownMediaKind[] = "unknown";
// The desktop audio device a granted desktop-audio request opens, and the desktop video device's
// name.
inline constexpr char kLoopbackDeviceId[] = "loopback";
inline constexpr char kLoopbackDeviceName[] = "System Audio";
inline constexpr char kScreenDeviceName[] = "Screen";
// The default screen's desktop-media id (a screen, id -1).
inline constexpr char kDefaultScreenMediaId[] = "screen:-1:0";

class PagePermissionHelper : public base::SupportsUserData::Data {
 public:
  using Reply = base::BoundCallback<void(bool granted)>;

  // The page's helper; null when it has none.
  static PagePermissionHelper* FromPage(const engine::PageContents* page);
  // Attaches one when the page has none; the page's helper either way.
  static PagePermissionHelper* CreateForPage(engine::PageContents* page);

  explicit PagePermissionHelper(engine::PageContents* page) : page_(page) {}

  engine::PageContents* page() const { return page_; }

  // Asks the session's permission manager for `type` (granted: status 0). Without a session the
  // answer is no.
  void RequestPagePermission(engine::FrameHost* frame, int32_t type, Reply reply,
                             base::VariantValue details = base::VariantValue(base::VariantValue::Dict()));
  void RequestFullscreenPermission(engine::FrameHost* frame, Reply reply);
  // The pointer lock: the reply gets the page and both flags back with the answer.
  void RequestInputLockWithTwoFlags(bool first, bool second,
                                    base::BoundCallback<void(engine::PageContents*, bool, bool, bool)> reply);
  // The keyboard lock, likewise with one flag.
  void RequestInputLockWithOneFlag(bool flag, base::BoundCallback<void(engine::PageContents*, bool, bool)> reply);
  void RequestFramePermission(engine::FrameHost* frame, Reply reply);
  void RequestOpenExternal(engine::FrameHost* frame, Reply reply, const std::string& url);
  // Media capture: the devices to open once the application allows it.
  void RequestMediaAccess(const engine::MediaStreamRequest& request, engine::MediaResponseCallback callback);
  // Whether the application's check handler allows media of `type` for `origin`.
  bool CheckMediaAccess(const std::string& origin, int32_t type);

 private:
  engine::PageContents* const page_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_PAGE_PERMISSION_HELPER_H_
