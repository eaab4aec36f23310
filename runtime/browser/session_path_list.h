// Three small helpers of sessions and pages. The session path list: the script files the
// application set for a session's pages (the session attaches a fresh list to its context when it
// is made; only the list's absolute paths reach a page). The drag areas a page reports as one
// region. And the storage policy each session context holds. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_SESSION_PATH_LIST_H_
#define BRONTILE_RUNTIME_BROWSER_SESSION_PATH_LIST_H_

#include <memory>
#include <vector>

#include "base/files/file_path.h"
#include "base/supports_user_data.h"
#include "engine/browser/storage_policy.h"
#include "graphics/raster/region.h"
#include "runtime/common/framework_interfaces.h"

namespace runtime {

struct SessionPathList : base::SupportsUserData::Data {
  std::vector<base::FilePath> paths;

  // The list's key: the address of a static.
  static const void* Key() {
    static const char key = 0;
    return &key;
  }
};

// What is logged before a relative path of the list (40 characters).
inline constexpr char kRelativeSessionPathMessage[] = "preload script must have absolute path: ";
static_assert(sizeof(kRelativeSessionPathMessage) - 1 == 40);

// Attaches a new, empty list, replacing an earlier one.
void CreateSessionPathList(base::SupportsUserData* context);
// The context's list; null when none was attached.
SessionPathList* GetSessionPathList(base::SupportsUserData* context);
// The list's absolute paths in order; each relative one is logged (as an error) and left out.
// Empty without a list.
std::vector<base::FilePath> GetValidSessionPaths(base::SupportsUserData* context);

// The drag areas of a page's records in order: a draggable record adds its rectangle, a
// non-draggable one cuts it out of what the records before it added. Far edges saturate one short of
// the 32-bit limit (the region's largest edge).
graphics::Region DraggableRegionsToRegion(const std::vector<DragRegionRecord>& records);

// The storage policy of a session context: made with it (one counted reference, which the context
// holds), with no state of its own; its answers are the engine's.
class SessionContextPolicy : public engine::StoragePolicy {
 public:
  SessionContextPolicy() = default;

 private:
  ~SessionContextPolicy() override = default;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_SESSION_PATH_LIST_H_
