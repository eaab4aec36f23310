// Whether a frame's document may use a storage facility, decided from the frame's origins: never
// for a frame of an opaque origin or under a top frame of one; otherwise exactly for origins of a
// standard scheme (the built-in ones and those the application registered as standard). Database
// storage (kind 0) also needs the process's kAllowDatabaseStorageSwitch or the page's
// storageKindZeroAllowed setting. One per frame, made by the renderer client; it goes with its
// frame. Render thread only.
#ifndef BRONTILE_RUNTIME_RENDERER_STORAGE_PERMISSION_CLIENT_H_
#define BRONTILE_RUNTIME_RENDERER_STORAGE_PERMISSION_CLIENT_H_

#include <string>
#include <string_view>

#include "engine/renderer/render_frame.h"

namespace runtime {

inline constexpr char kAllowDatabaseStorageSwitch[] = "allow-database-storage";

// The decision itself, from the frame's and its top frame's origin texts ("null" is opaque).
bool DecideStorageAccessFor(engine::StorageKind kind, std::string_view frame_origin, std::string_view top_origin,
                            bool kind_zero_allowed);
// Whether the scheme is a standard one here: http, https, ws, wss, ftp, file and the application's
// archive scheme, or one registered as standard.
bool IsStandardStorageScheme(std::string_view scheme);

class StoragePermissionClient : public engine::RenderFrameObserver, public engine::StorageAccessClient {
 public:
  // Registers itself with the frame; deletes itself when the frame goes.
  static StoragePermissionClient* Create(engine::RenderFrame* frame);

  bool DecideStorageAccess(engine::StorageKind kind) override;
  void OnFrameDestroyed() override;

 private:
  explicit StoragePermissionClient(engine::RenderFrame* frame);
  ~StoragePermissionClient() override = default;
  engine::RenderFrame* frame_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_STORAGE_PERMISSION_CLIENT_H_
