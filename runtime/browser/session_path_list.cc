/*
 * Holds a session's script paths as user data on its context, and folds a page's drag records into
 * one region. Creating, finding and filtering the list meet at one key, and the context owns the
 * list. Filtering happens on reading, so a relative path stays in the list and is logged again at
 * each read.
 */
#include "runtime/browser/session_path_list.h"

#include <algorithm>
#include <limits>

#include "base/logging.h"

namespace runtime {

void CreateSessionPathList(base::SupportsUserData* context) {
  context->SetUserData(SessionPathList::Key(), std::make_unique<SessionPathList>());
}

SessionPathList* GetSessionPathList(base::SupportsUserData* context) {
  return context ? static_cast<SessionPathList*>(context->GetUserData(SessionPathList::Key())) : nullptr;
}

std::vector<base::FilePath> GetValidSessionPaths(base::SupportsUserData* context) {
  std::vector<base::FilePath> valid;
  const SessionPathList* list = GetSessionPathList(context);
  if (!list) return valid;
  for (const base::FilePath& path : list->paths) {
    if (path.IsAbsolute())
      valid.push_back(path);
    else
      LOG(ERROR) << kRelativeSessionPathMessage << path.value();
  }
  return valid;
}

graphics::Region DraggableRegionsToRegion(const std::vector<DragRegionRecord>& records) {
  graphics::Region region;
  for (const DragRegionRecord& record : records) {
    // The region's edges stop one short of the 32-bit limit.
    auto far_edge = [](int32_t start, int32_t size) {
      // The sum is taken in 64 bits because start + size can overflow int32_t: 2147483000 + 1000
      // gives 2147484000, which is clamped to 2147483646.
      return static_cast<int32_t>(std::clamp<int64_t>(int64_t{start} + size, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max() - 1));
    };
    const graphics::IntRect rect =
        {record.x, record.y, far_edge(record.x, record.width), far_edge(record.y, record.height)};
    graphics::Region piece;
    // An empty or unrepresentable rectangle adds and cuts nothing.
    if (!graphics::RegionSetRect(&piece, rect)) continue;
    // Order counts: a cut affects only the area gathered so far, so a later draggable record can
    // add it back.
    graphics::RegionOpInto(&region, region, piece,
                           record.draggable ? graphics::kRegionOpUnion : graphics::kRegionOpDifference);
  }
  return region;
}

}  // namespace runtime
