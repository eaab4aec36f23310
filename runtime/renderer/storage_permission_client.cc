/*
 * Each client registers with its frame twice, as observer and as storage client. A request reads
 * the origins of the frame and its top frame anew and passes them to DecideStorageAccessFor, where
 * the first failing check denies. The client deletes itself when its frame is destroyed.
 */
#include "runtime/renderer/storage_permission_client.h"

#include <optional>

#include "base/command_line.h"
#include "engine/common/page_url.h"
#include "engine/common/url_schemes.h"
#include "engine/renderer/renderer_registries.h"

namespace runtime {
namespace {

bool IsOpaqueOrigin(std::string_view origin) { return origin.empty() || origin == "null"; }

}  // namespace

bool IsStandardStorageScheme(std::string_view scheme) {
  for (const char* builtin : {"http", "https", "ws", "wss", "ftp", engine::kFileScheme, engine::kAppArchiveScheme})
    if (scheme == builtin) return true;
  return engine::IsStandardUrlScheme(scheme) ||
         engine::RendererSchemeRegistry::Get()->Contains(&engine::SchemeRegistrations::standard_schemes, scheme);
}

bool DecideStorageAccessFor(engine::StorageKind kind, std::string_view frame_origin, std::string_view top_origin,
                            bool kind_zero_allowed) {
  if (kind == engine::StorageKind::kDatabase && !kind_zero_allowed &&
      !base::CommandLine::ForCurrentProcess()->HasSwitch(kAllowDatabaseStorageSwitch))
    return false;
  if (IsOpaqueOrigin(frame_origin) || IsOpaqueOrigin(top_origin)) return false;
  // An origin that does not parse is denied. Only the frame's own scheme is tested; the top origin
  // counts just for being opaque.
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(frame_origin);
  return url && IsStandardStorageScheme(url->scheme());
}

StoragePermissionClient* StoragePermissionClient::Create(engine::RenderFrame* frame) {
  return new StoragePermissionClient(frame);
}

StoragePermissionClient::StoragePermissionClient(engine::RenderFrame* frame) : frame_(frame) {
  frame_->AddObserver(this);
  frame_->SetStorageAccessClient(this);
}

bool StoragePermissionClient::DecideStorageAccess(engine::StorageKind kind) {
  engine::RenderFrame* top = frame_->top();
  // Without a top frame the text "null" stands in, which is opaque, so the answer is no.
  return DecideStorageAccessFor(kind, frame_->document_origin(), top ? top->document_origin() : "null",
                                frame_->page_preferences().storageKindZeroAllowed);
}

void StoragePermissionClient::OnFrameDestroyed() {
  // Another client may have taken the slot since, so only our own registration is cleared.
  if (frame_->storage_access_client() == this) frame_->SetStorageAccessClient(nullptr);
  delete this;
}

}  // namespace runtime
