// A session's answers to the engine's permission questions: the application's handlers decide,
// each installed by the session module; without them, fixed answers apply. Requests wait for
// every answer of their types (each type's first answer counts; a later one only replaces its
// status), or end when the request handler is removed. UI thread only.
//
// Without a request handler most permissions are granted, but never the process capability (1),
// audio or video capture (8, 9) or opening a URL in an external application (37): those need a
// handler that says yes, and checks of them need a check handler.
#ifndef BRONTILE_RUNTIME_BROWSER_PERMISSION_MANAGER_H_
#define BRONTILE_RUNTIME_BROWSER_PERMISSION_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/values/variant_value.h"
#include "engine/browser/permission_controller.h"

namespace engine {
class PageContents;
}

namespace runtime {

class SessionContext;

// Permission types with rules of their own.
inline constexpr int32_t kPermissionProcessCapability = 1;
inline constexpr int32_t kPermissionNotifications = 3;
inline constexpr int32_t kPermissionReportedGrant = 4;
inline constexpr int32_t kPermissionAudioCapture = 8;
inline constexpr int32_t kPermissionVideoCapture = 9;
inline constexpr int32_t kPermissionPointerLock = 35;
inline constexpr int32_t kPermissionFullscreen = 36;
inline constexpr int32_t kPermissionOpenExternal = 37;
inline constexpr int32_t kPermissionSerialDevice = 38;
inline constexpr int32_t kPermissionHidDevice = 39;
inline constexpr int32_t kPermissionUsbDevice = 40;
inline constexpr int32_t kPermissionKeyboardLock = 41;

// Keys of the details handlers receive.
inline constexpr char kRequestingUrlKey[] = "requestingUrl";
inline constexpr char kIsMainFrameKey[] = "isMainFrame";
inline constexpr char kEmbeddingOriginKey[] = "embeddingOrigin";
inline constexpr char kMediaTypeKey[] = "mediaType";
inline constexpr char kMediaTypeVideo[] = "video";
inline constexpr char kMediaTypeAudio[] = "audio";
inline constexpr char kDevicePermissionKey[] = "permission";
inline constexpr char kDeviceOriginKey[] = "origin";
inline constexpr char kDeviceKey[] = "device";
inline constexpr char kDeviceClassNamesKey[] = "deviceClassNames";
inline constexpr char kConfirmedKey[] = "confirmed";
// The URL a request to open in an external application is about.
inline constexpr char kUrlToOpenKey[] = "urlToOpen";

// Runs on every grant of kPermissionReportedGrant (the start-up stages' control endpoint).
void SetReportedGrantCallback(base::RepeatingClosure callback);

class PermissionManager : public engine::PermissionControllerDelegate {
 public:
  using AnswerCallback = base::RepeatingCallback<void(int32_t status)>;
  using RequestHandler =
      base::RepeatingCallback<void(engine::PageContents* page, int32_t type, AnswerCallback answer,
                                   const base::VariantValue& details)>;
  using CheckHandler = base::RepeatingCallback<bool(engine::PageContents* page, int32_t type,
                                                    const std::string& requesting_url,
                                                    const base::VariantValue& details)>;
  using DeviceHandler = base::RepeatingCallback<bool(const base::VariantValue& details)>;
  using DeviceClassHandler = base::RepeatingCallback<std::vector<uint8_t>(const base::VariantValue& details)>;
  using ConfirmationHandler = base::RepeatingCallback<void(const base::VariantValue& details,
                                                           base::BoundCallback<void(base::VariantValue)> reply)>;

  PermissionManager();
  PermissionManager(const PermissionManager&) = delete;
  PermissionManager& operator=(const PermissionManager&) = delete;
  // Pending requests go without their completions running.
  ~PermissionManager() override;

  // An empty request handler first ends the pending requests with what they have (unanswered
  // types denied); requests of pages being torn down are dropped.
  void InstallRequestHandler(RequestHandler handler);
  void InstallCheckHandler(CheckHandler handler) { check_handler_ = std::move(handler); }
  void InstallDeviceHandler(DeviceHandler handler) { device_handler_ = std::move(handler); }
  void InstallDeviceClassHandler(DeviceClassHandler handler) { device_class_handler_ = std::move(handler); }
  void InstallConfirmationHandler(ConfirmationHandler handler) { confirmation_handler_ = std::move(handler); }

  // engine::PermissionControllerDelegate:
  void AskPermissionsForFrame(engine::FrameHost* frame, const std::vector<int32_t>& types, bool user_gesture,
                              StatusesCallback completion) override;
  engine::PermissionStatus QueryPermissionStatus(int32_t type, const std::string& requesting_url,
                                                 const std::string& embedding_url) override;
  engine::PermissionStatus QueryStatusForDocument(int32_t type, engine::FrameHost* frame) override;
  engine::PermissionStatus QueryStatusForWorker(int32_t type, int32_t process_id,
                                                const std::string& worker_origin) override;
  engine::PermissionStatus QueryStatusForEmbedded(int32_t type, engine::FrameHost* frame,
                                                  const std::string& requesting_origin) override;
  engine::PermissionResult QueryResultWithoutContext(int32_t type, const std::string& requesting_origin,
                                                     const std::string& embedding_origin) override;
  int32_t WatchPermissionStatus(int32_t type, engine::FrameHost* frame, const std::string& requesting_origin,
                                base::RepeatingCallback<void(engine::PermissionStatus)> callback) override;

  // Whether the application's check handler allows `type` for the frame (with details).
  bool CheckPermissionWithDetails(int32_t type, engine::FrameHost* frame, const std::string& requesting_url,
                                  base::VariantValue details) {
    return EvaluatePermissionCheck(type, frame, requesting_url, std::move(details));
  }
  // One type with details (the media requests).
  void AskPermission(int32_t type, engine::FrameHost* frame, const std::string& requesting_url, bool user_gesture,
                     base::VariantValue details, base::BoundCallback<void(int32_t)> completion);

  bool CheckDevicePermission(int32_t type, const std::string& origin, const base::VariantValue& device,
                             SessionContext* context);
  void GrantDevicePermission(int32_t type, const std::string& origin, const base::VariantValue& device,
                             SessionContext* context);
  void RevokeDevicePermission(int32_t type, const std::string& origin, const base::VariantValue& device,
                              SessionContext* context);
  std::vector<uint8_t> FilterProtectedDeviceClasses(const std::vector<uint8_t>& codes);
  void ConfirmDeviceRequest(const base::VariantValue& details, base::BoundCallback<void(base::VariantValue)> reply);

  size_t pending_count() const { return pending_.size(); }

 private:
  struct PendingPermissionRequest {
    int32_t process_id = 0;
    uint32_t routing_id = 0;
    StatusesCallback completion;
    std::vector<int32_t> types;
    std::vector<int32_t> statuses;
    std::vector<bool> answered;
    size_t remaining = 0;
  };

  void AskPermissions(const std::vector<int32_t>& types, engine::FrameHost* frame, base::VariantValue details,
                      StatusesCallback completion);
  bool EvaluatePermissionCheck(int32_t type, engine::FrameHost* frame, const std::string& requesting_url,
                               base::VariantValue details);
  void RecordPermissionAnswer(int32_t request_id, size_t index, int32_t status);
  // The grant's side effect (process capability, the reported grant).
  void ApplyGrant(int32_t type, int32_t process_id);

  RequestHandler request_handler_;
  CheckHandler check_handler_;
  DeviceHandler device_handler_;
  DeviceClassHandler device_class_handler_;
  ConfirmationHandler confirmation_handler_;
  std::map<int32_t, std::unique_ptr<PendingPermissionRequest>> pending_;
  int32_t next_request_id_ = 1;
  base::WeakReferenceFactory<PermissionManager> weak_factory_{this};
};

// The types that need a handler's yes.
bool IsDeniedWithoutHandler(int32_t type);

// The code of a protected device class by its name ("audio", "hid", "mass-storage", "smart-card",
// "video", "audio-video", "wireless-controller"); false for any other text.
bool DeviceClassCodeForName(std::string_view name, uint8_t* code);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_PERMISSION_MANAGER_H_
