// Paths of the resource page as a page names them: the input is what follows
// "brontile://resources". Served from a small folder made once, beside a file outside it and links
// that lead in and out; whatever the features, nothing outside the folder is ever served. Shared by
// the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_INTERNAL_PAGES_RESOURCE_PAGE_INPUT_H_
#define BRONTILE_FUZZ_INTERNAL_PAGES_RESOURCE_PAGE_INPUT_H_

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "base/feature_list.h"
#include "engine/common/page_url.h"
#include "fuzz/fuzz_assert.h"
#include "net/base/net_errors.h"
#include "runtime/browser/internal_pages.h"

namespace fuzz {

inline constexpr char kOutsideText[] = "outside the resource folder";

// The folder: <tmp>/brontile-resource-fuzz-<pid>/{outside.txt, pages/{a.html, sub/index.html,
// in -> a.html, out -> ../outside.txt, up -> ..}}.
inline const std::filesystem::path& ResourceFolder() {
  static const std::filesystem::path root = [] {
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("brontile-resource-fuzz-" + std::to_string(getpid()));
    const std::filesystem::path pages = base / "pages";
    std::filesystem::create_directories(pages / "sub");
    std::ofstream(base / "outside.txt") << kOutsideText;
    std::ofstream(pages / "a.html") << "inside a";
    std::ofstream(pages / "sub" / "index.html") << "inside index";
    std::error_code ignored;
    std::filesystem::create_symlink("a.html", pages / "in", ignored);
    std::filesystem::create_symlink("../outside.txt", pages / "out", ignored);
    std::filesystem::create_directory_symlink("..", pages / "up", ignored);
    return pages;
  }();
  return root;
}

inline void FeedResourcePath(const uint8_t* data, size_t size) {
  const std::string text = "brontile://resources" + std::string(reinterpret_cast<const char*>(data), size);
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(text);
  if (!url) return;
  runtime::ResourceDataSource source(runtime::kResourcePageHost, base::FilePath(ResourceFolder().string()));
  for (int features = 0; features < 2; ++features) {
    base::ScopedFeatureList list;
    // The engine's defaults (links followed inside), then the program's (no links, folder index).
    if (features == 0) list.InitFromCommandLine("", "");
    if (features == 1) list.InitFromCommandLine("InternalPageFolderIndex", "InternalPageSymlinks");
    engine::UrlDataResult result = source.StartDataRequest(*url);
    if (result.error != net::kOk) {
      FUZZ_ASSERT(result.body.empty());
      continue;
    }
    FUZZ_ASSERT(result.body == "inside a" || result.body == "inside index");
    FUZZ_ASSERT(!result.mime_type.empty());
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_INTERNAL_PAGES_RESOURCE_PAGE_INPUT_H_
