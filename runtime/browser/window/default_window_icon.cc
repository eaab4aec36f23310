/*
 * Loads the default window icon by trying the application's icon path, then the executable's; an
 * empty path counts as a failed load and moves on to the next choice.
 */
#include "runtime/browser/window/default_window_icon.h"

#include "base/path_service.h"
#include "engine/common/image/codecs.h"

namespace runtime {
namespace {

platform::IconHandle LoadWindowIconFile(const base::FilePath& path) {
  if (path.empty()) return nullptr;
  return platform::LoadIconFromFile(path, platform::GetSystemIconWidth(platform::IconMetric::kLarge),
                                    &engine::image::DecodePng);
}

}  // namespace

base::FilePath& ApplicationIconPath() {
  // Allocated once and not freed, so the reference stays valid during static destruction.
  static base::FilePath* path = new base::FilePath();
  return *path;
}

base::FilePath GetExecutableIconPath() {
  const std::optional<base::FilePath> executable = base::PathService::Get(base::FILE_EXE);
  if (!executable || executable->empty()) return {};
  // The suffix is appended, not exchanged: app.exe gives app.exe.ico.
  return base::FilePath(executable->value() + ".ico");
}

platform::IconHandle LoadDefaultWindowIcon() {
  if (platform::IconHandle icon = LoadWindowIconFile(ApplicationIconPath())) return icon;
  return LoadWindowIconFile(GetExecutableIconPath());
}

}  // namespace runtime
