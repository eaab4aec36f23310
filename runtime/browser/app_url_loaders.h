// The framework's URL loaders for pages: "file:" URLs that may name files inside an application
// archive, and "brontile-archive://app/<path>", the application's own files served from its path
// (a directory or an archive). An archive URL never leaves the application: a ".." segment (also
// an escaped one) and links are refused.
#ifndef BRONTILE_RUNTIME_BROWSER_APP_URL_LOADERS_H_
#define BRONTILE_RUNTIME_BROWSER_APP_URL_LOADERS_H_

#include <filesystem>

#include "base/functional/callback.h"
#include "engine/browser/url_loader.h"

namespace runtime {

class ArchiveAwareFileUrlLoader : public engine::UrlLoader {
 public:
  engine::UrlLoadResult Load(const engine::PageUrl& url) override;
};

class AppArchiveUrlLoader : public engine::UrlLoader {
 public:
  // `app_path` answers the application's path when a page loads.
  explicit AppArchiveUrlLoader(base::RepeatingCallback<std::filesystem::path()> app_path)
      : app_path_(std::move(app_path)) {}
  engine::UrlLoadResult Load(const engine::PageUrl& url) override;

 private:
  base::RepeatingCallback<std::filesystem::path()> app_path_;
};

// Registers both, replacing the engine's own "file:" loader.
void RegisterAppUrlLoaders(engine::UrlLoaderRegistry* registry,
                           base::RepeatingCallback<std::filesystem::path()> app_path);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_APP_URL_LOADERS_H_
