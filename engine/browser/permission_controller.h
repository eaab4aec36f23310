// The engine's permission questions, answered by the embedder's delegate per browser context.
// Permission types are the engine's numbers 1 to 41; statuses are granted (0) or denied (1).
#ifndef BRONTILE_ENGINE_BROWSER_PERMISSION_CONTROLLER_H_
#define BRONTILE_ENGINE_BROWSER_PERMISSION_CONTROLLER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/functional/callback.h"

namespace engine {

class FrameHost;

enum PermissionStatus : int32_t {
  kPermissionGranted = 0,
  kPermissionDenied = 1,
};

inline constexpr int32_t kFirstPermissionType = 1;
inline constexpr int32_t kLastPermissionType = 41;

struct PermissionResult {
  PermissionStatus status = kPermissionDenied;
  int32_t source = 0;
};

class PermissionControllerDelegate {
 public:
  using StatusesCallback = base::BoundCallback<void(std::vector<int32_t>)>;
  virtual ~PermissionControllerDelegate() = default;

  // `completion` gets one status per type, in order.
  virtual void AskPermissionsForFrame(FrameHost* frame, const std::vector<int32_t>& types, bool user_gesture,
                                      StatusesCallback completion) = 0;
  virtual PermissionStatus QueryPermissionStatus(int32_t type, const std::string& requesting_url,
                                                 const std::string& embedding_url) = 0;
  virtual PermissionStatus QueryStatusForDocument(int32_t type, FrameHost* frame) = 0;
  virtual PermissionStatus QueryStatusForWorker(int32_t type, int32_t process_id, const std::string& worker_origin) = 0;
  virtual PermissionStatus QueryStatusForEmbedded(int32_t type, FrameHost* frame,
                                                  const std::string& requesting_origin) = 0;
  virtual PermissionResult QueryResultWithoutContext(int32_t type, const std::string& requesting_origin,
                                                     const std::string& embedding_origin) = 0;
  // A subscription id; 0 when changes are not reported.
  virtual int32_t WatchPermissionStatus(int32_t type, FrameHost* frame, const std::string& requesting_origin,
                                        base::RepeatingCallback<void(PermissionStatus)> callback) = 0;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PERMISSION_CONTROLLER_H_
