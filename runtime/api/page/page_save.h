// Saving a page's document: the document alone, the document with the resources it names in a
// folder beside it, or one multipart/related archive of both.
#ifndef BRONTILE_RUNTIME_API_PAGE_PAGE_SAVE_H_
#define BRONTILE_RUNTIME_API_PAGE_PAGE_SAVE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "engine/browser/page_contents.h"
#include "runtime/common/script_promise.h"

namespace runtime {

enum class SavePageType : int32_t { kHtmlOnly = 0, kHtmlComplete = 1, kArchive = 2 };

// The script names of the save types ("HTMLOnly", "HTMLComplete", "MHTML"); false for another.
bool SavePageTypeFromName(std::string_view name, SavePageType* type);

// A file name for a resource URL that stays inside the folder it is written to: the last segment
// of the URL's path, with separators, "..", control characters and other unsafe bytes replaced;
// "resource" when nothing usable is left.
std::string ResourceFileName(std::string_view url);

// A resource the document names, loaded.
struct SavedResource {
  std::string url;
  std::string body;
};

// The multipart/related archive of a document (its URL and source) and its resources: the
// document first, then each resource in base64 under its own Content-Location.
std::string BuildPageArchive(const std::string& document_url, const std::string& document,
                             const std::vector<SavedResource>& resources, std::string_view boundary);

// One save of a page, settling `promise` once it has written (or failed to write) everything.
class SavePageRequest {
 public:
  SavePageRequest(engine::PageContents* page, ScriptPromise promise);
  void Start(const base::FilePath& path, SavePageType type);

 private:
  engine::PageContents* page_;
  ScriptPromise promise_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_PAGE_SAVE_H_
