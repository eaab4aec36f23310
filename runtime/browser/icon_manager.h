// File icons for the application object: the desktop icon theme's image for a file's type, kept
// once loaded. Loads run as tasks of the main thread's loop; a load whose tracker has gone by then
// is dropped. Made by BrowserMainStages on first request; main thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_ICON_MANAGER_H_
#define BRONTILE_RUNTIME_BROWSER_ICON_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "engine/common/image/image_value.h"

namespace runtime {

class IconManager {
 public:
  enum IconSize : int32_t { kSmall = 0, kNormal = 1, kLarge = 2 };
  using IconLoadedCallback = base::BoundCallback<void(engine::image::ImageValue)>;

  // Edge lengths in pixels at scale 1.
  static int32_t IconSizeInPixels(IconSize size);

  // True, with the image, when this icon was loaded before.
  bool LookupIconFromFilepath(const base::FilePath& path, IconSize size, float scale,
                              engine::image::ImageValue* out) const;
  // Loads the icon in a task of its own; `done` gets it (empty when the theme has none). Nothing
  // runs when `tracker` has expired by then.
  void LoadIcon(const base::FilePath& path, IconSize size, float scale, IconLoadedCallback done,
                std::weak_ptr<void> tracker);

 private:
  using Key = std::tuple<base::FilePath, int32_t, float>;
  engine::image::ImageValue Load(const base::FilePath& path, IconSize size, float scale);

  std::map<Key, engine::image::ImageValue> cache_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_ICON_MANAGER_H_
