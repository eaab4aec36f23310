/*
 * Turns the needs of one page into questions to its session's permission manager. The Request
 * methods pick a permission type, pack any details and wrap the caller's callback, then all go
 * through RequestPagePermission, which reduces the manager's status to a yes or no.
 * CheckMediaAccess goes round that path and asks the manager for an immediate answer. The helper
 * is owned by its page as user data, and a page outside a runtime session gets a refusal.
 */
#include "runtime/browser/page_permission_helper.h"

#include <memory>
#include <utility>

#include "runtime/browser/permission_manager.h"
#include "runtime/browser/session_context.h"

namespace runtime {
namespace {

// The variable's address is the user-data key and its value is unused, so storing and looking up
// must name this same object.
const char kPagePermissionHelperKey = 0;

// The cast gives null for a page without a context or with a context of another class; callers
// take a null manager as a refusal.
PermissionManager* ManagerOf(engine::PageContents* page) {
  auto* session = page ? dynamic_cast<SessionContext*>(page->browser_context()) : nullptr;
  return session ? session->GetOrCreatePermissionManager() : nullptr;
}

std::string CommittedUrlOf(engine::PageContents* page) { return page ? page->GetLastCommittedUrl() : std::string(); }

const char* MediaKindOf(int32_t type) {
  if (type == engine::kDeviceAudioCapture) return kAudioMediaKind;
  if (type == engine::kDeviceVideoCapture) return kVideoMediaKind;
  return kUnknownMediaKind;
}

}  // namespace

PagePermissionHelper* PagePermissionHelper::FromPage(const engine::PageContents* page) {
  // The cast needs no check: the key is private to this file, and only CreateForPage stores under
  // it.
  return page ? static_cast<PagePermissionHelper*>(page->GetUserData(&kPagePermissionHelperKey)) : nullptr;
}

PagePermissionHelper* PagePermissionHelper::CreateForPage(engine::PageContents* page) {
  if (!page) return nullptr;
  if (PagePermissionHelper* helper = FromPage(page)) return helper;
  auto helper = std::make_unique<PagePermissionHelper>(page);
  // Taken before the move, since the page owns the helper from the next line on.
  PagePermissionHelper* made = helper.get();
  page->SetUserData(&kPagePermissionHelperKey, std::move(helper));
  return made;
}

void PagePermissionHelper::RequestPagePermission(engine::FrameHost* frame, int32_t type, Reply reply,
                                                 base::VariantValue details) {
  PermissionManager* manager = ManagerOf(page_);
  if (!manager) {
    // Here the reply runs before this method returns, so callers must be ready for an answer
    // during their own call.
    std::move(reply).Run(false);
    return;
  }
  // The URL given is the page's committed one, even when a subframe asks. Only status 0 counts as
  // granted; any other status replies false.
  manager->AskPermission(type, frame, CommittedUrlOf(page_), /*user_gesture=*/false, std::move(details),
                         base::BindOnce([](Reply reply, int32_t status) { std::move(reply).Run(status == 0); },
                                        std::move(reply)));
}

void PagePermissionHelper::RequestFullscreenPermission(engine::FrameHost* frame, Reply reply) {
  RequestPagePermission(frame, kPermissionFullscreen, std::move(reply));
}

// The page must still be set, as its main frame is read here, ahead of the null check in
// ManagerOf.
void PagePermissionHelper::RequestInputLockWithTwoFlags(
    bool first, bool second, base::BoundCallback<void(engine::PageContents*, bool, bool, bool)> reply) {
  engine::PageContents* page = page_;
  // The page and both flags are bound first, which leaves only `granted` open, and so the callback
  // fits Reply.
  RequestPagePermission(page_->main_frame(), kPermissionPointerLock,
                        base::BindOnce(
                            [](base::BoundCallback<void(engine::PageContents*, bool, bool, bool)> reply,
                               engine::PageContents* page, bool first, bool second, bool granted) {
                              std::move(reply).Run(page, first, second, granted);
                            },
                            std::move(reply), page, first, second));
}

void PagePermissionHelper::RequestInputLockWithOneFlag(
    bool flag, base::BoundCallback<void(engine::PageContents*, bool, bool)> reply) {
  engine::PageContents* page = page_;
  // Same binding as for the pointer lock, with one flag.
  RequestPagePermission(page_->main_frame(), kPermissionKeyboardLock,
                        base::BindOnce(
                            [](base::BoundCallback<void(engine::PageContents*, bool, bool)> reply,
                               engine::PageContents* page, bool flag,
                               bool granted) { std::move(reply).Run(page, flag, granted); },
                            std::move(reply), page, flag));
}

void PagePermissionHelper::RequestFramePermission(engine::FrameHost* frame, Reply reply) {
  // What the manager is asked for is the notifications permission.
  RequestPagePermission(frame, kPermissionNotifications, std::move(reply));
}

void PagePermissionHelper::RequestOpenExternal(engine::FrameHost* frame, Reply reply, const std::string& url) {
  base::VariantValue::Dict details;
  // The URL to open travels in the details, because the URL argument of the manager's call is
  // already the asking page's own.
  details[kUrlToOpenKey] = base::VariantValue(url);
  RequestPagePermission(frame, kPermissionOpenExternal, std::move(reply), base::VariantValue(std::move(details)));
}

// Asks once for the whole request, whatever mix of audio and video it holds, and builds the device
// list only after a grant.
void PagePermissionHelper::RequestMediaAccess(const engine::MediaStreamRequest& request,
                                              engine::MediaResponseCallback callback) {
  // Lists capture devices only: a request for page or desktop capture alone is sent with an empty
  // list.
  base::VariantValue::List kinds;
  if (request.audio_type == engine::kDeviceAudioCapture) kinds.push_back(base::VariantValue(kAudioMediaKind));
  if (request.video_type == engine::kDeviceVideoCapture) kinds.push_back(base::VariantValue(kVideoMediaKind));
  base::VariantValue::Dict details;
  details[kMediaKindsKey] = base::VariantValue(std::move(kinds));
  details[kRequestingOriginKey] = base::VariantValue(request.security_origin);
  engine::FrameHost* frame = engine::FrameHost::FromId(request.render_process_id, request.render_frame_id);
  // Captures nothing: the request is bound by value below, because the caller's reference may be
  // gone by the time the answer comes.
  auto answer = [](engine::MediaStreamRequest request, engine::MediaResponseCallback callback, bool granted) {
    if (!granted) return std::move(callback).Run({}, engine::kMediaPermissionDenied);
    const int32_t audio = request.audio_type, video = request.video_type;
    // One page or desktop type is enough to come here, and only such types get a device. Desktop
    // video with device audio therefore yields the screen alone.
    if (video == engine::kPageVideoCapture || video == engine::kDesktopVideoCapture ||
        audio == engine::kPageAudioCapture || audio == engine::kDesktopAudioCapture) {
      // Page and desktop capture: the devices are named by the request itself.
      std::vector<engine::MediaStreamDevice> devices;
      if (audio == engine::kPageAudioCapture) devices.push_back({engine::kPageAudioCapture, "", ""});
      if (audio == engine::kDesktopAudioCapture)
        devices.push_back({engine::kDesktopAudioCapture, kLoopbackDeviceId, kLoopbackDeviceName});
      if (video == engine::kPageVideoCapture) devices.push_back({engine::kPageVideoCapture, "", ""});
      if (video == engine::kDesktopVideoCapture) {
        // A request that names no screen gets the default one, "screen:-1:0".
        const std::string id =
            request.requested_video_device_id.empty() ? kDefaultScreenMediaId : request.requested_video_device_id;
        devices.push_back({engine::kDesktopVideoCapture, id, kScreenDeviceName});
      }
      // Worked out before the list is moved into the callback.
      const int32_t result = devices.empty() ? engine::kMediaNoHardware : engine::kMediaRequestOk;
      return std::move(callback).Run(std::move(devices), result);
    }
    // Capture devices and display capture need a capture service, which this build has not: the
    // request is answered as one the system does not serve.
    std::move(callback).Run({}, engine::kMediaNotSupported);
  };
  // The audio capture type stands for video as well; a handler tells them apart by the kinds in
  // the details.
  RequestPagePermission(frame, kPermissionAudioCapture,
                        base::BindOnce(answer, request, std::move(callback)),
                        base::VariantValue(std::move(details)));
}

// Always asks for the main frame, with the origin in the details. A type that is neither audio nor
// video device capture is passed as "unknown", not refused here.
bool PagePermissionHelper::CheckMediaAccess(const std::string& origin, int32_t type) {
  PermissionManager* manager = ManagerOf(page_);
  if (!manager) return false;
  base::VariantValue::Dict details;
  details[kRequestingOriginKey] = base::VariantValue(origin);
  details[kMediaKindKey] = base::VariantValue(MediaKindOf(type));
  return manager->CheckPermissionWithDetails(kPermissionAudioCapture, page_->main_frame(), CommittedUrlOf(page_),
                                             base::VariantValue(std::move(details)));
}

}  // namespace runtime
