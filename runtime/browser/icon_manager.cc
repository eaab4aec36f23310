/*
 * Finds the theme's icon for a file, decodes it as PNG and scales it to the asked size, keeping
 * each success in a map keyed by path, size and scale. LoadIcon posts a task to the current
 * thread's runner; that task calls Load, which fills the map that LookupIconFromFilepath reads
 * without loading. A failure gives an empty image and is not kept, so a later request tries again.
 */
#include "runtime/browser/icon_manager.h"

#include <cmath>

#include "base/files/file_util.h"
#include "base/location.h"
#include "base/task/task_runner.h"
#include "engine/common/image/codecs.h"
#include "platform/icon/icon_theme.h"

namespace runtime {
namespace {
// Icon files are small; anything larger is not one.
constexpr size_t kMaxIconFileSize = 4 * 1024 * 1024;
}  // namespace

int32_t IconManager::IconSizeInPixels(IconSize size) {
  switch (size) {
    case kSmall:
      return 16;
    case kLarge:
      return 48;
    case kNormal:
    default:
      return 32;
  }
}

bool IconManager::LookupIconFromFilepath(const base::FilePath& path, IconSize size, float scale,
                                         engine::image::ImageValue* out) const {
  // The scale is part of the key, so the same icon at 1.0 and at 1.25 has two entries. On a miss
  // `out` is left as it was.
  auto it = cache_.find(Key(path, size, scale));
  if (it == cache_.end()) return false;
  *out = it->second;
  return true;
}

void IconManager::LoadIcon(const base::FilePath& path, IconSize size, float scale, IconLoadedCallback done,
                           std::weak_ptr<void> tracker) {
  auto task = base::BindOnce(
      [](IconManager* manager, base::FilePath path, IconSize size, float scale, IconLoadedCallback done,
         std::weak_ptr<void> tracker) {
        if (tracker.expired()) return;
        std::move(done).Run(manager->Load(path, size, scale));
      },
      this, path, size, scale, std::move(done), std::move(tracker));
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  // Without a task runner on the calling thread nothing is posted and `done` is not run.
  if (runner) runner->PostTask(base::SourceLocation::Current(), std::move(task));
}

engine::image::ImageValue IconManager::Load(const base::FilePath& path, IconSize size, float scale) {
  const Key key(path, size, scale);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  // The theme is asked in scaled pixels: kNormal at scale 1.5 looks for an icon of 32 * 1.5 = 48.
  // Rounding keeps a fractional product from being cut down.
  const int32_t pixels = static_cast<int32_t>(std::lround(IconSizeInPixels(size) * scale));
  const base::FilePath icon = platform::FindFileIconPath(path, pixels);
  std::string bytes;
  graphics::Bitmap bitmap;
  if (icon.empty() || !base::ReadFileToString(icon, &bytes, kMaxIconFileSize) ||
      !engine::image::DecodePng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &bitmap))
    return engine::image::ImageValue();
  engine::image::ScaledImageSet set = engine::image::ScaledImageSet::FromBitmap(std::move(bitmap), scale);
  // The wanted edge is the one at scale 1, not the scaled pixel count above, because the set
  // carries its scale.
  const graphics::IntSize wanted{IconSizeInPixels(size), IconSizeInPixels(size)};
  if (set.Size() != wanted) set = set.Resized(wanted, engine::image::ResizeMethod::kBest);
  engine::image::ImageValue image = engine::image::ImageValue::FromImageSet(set);
  cache_.emplace(key, image);
  return image;
}

}  // namespace runtime
